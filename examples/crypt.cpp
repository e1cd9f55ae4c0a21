// Crypt2: AES-256 encryption of a text and of a file with a key derived from a pass phrase,
// and SHA-256 digests checked against the published test vectors.
#include "examples/ExampleSupport.h"

#include <Vantrel/ByteBuffer.h>
#include <Vantrel/Crypt2.h>

#include <cctype>
#include <cstdio>
#include <string>

using example::fail;

// The texts are compared without regard to case.
static bool sameHex(const std::string &a, const std::string &b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

int main() {
    example::TempDir dir("vantrel-crypt");

    // AES in CBC mode with a 256-bit key from a pass phrase and a random IV. The key and the
    // IV are all the other side needs (with the same settings).
    Vantrel::Crypt2 crypt;
    crypt.put_CryptAlgorithm("aes");
    crypt.put_CipherMode("cbc");
    crypt.put_KeyLength(256);
    const Vantrel::ByteArray key = crypt.GenerateSecretKey("correct horse battery staple");
    if (key.size() != 32)
        fail("GenerateSecretKey", crypt.get_LastErrorText());
    crypt.put_SecretKey(key);
    crypt.RandomizeIV();
    crypt.put_Charset("utf-8");
    crypt.put_EncodingMode("base64");

    const Vantrel::String secret = u8"Gr\u00FC\u00DFe aus Z\u00FCrich";
    const Vantrel::String sealed = crypt.EncryptStringENC(secret);
    if (sealed.isNullOrEmpty())
        fail("EncryptStringENC", crypt.get_LastErrorText());
    std::printf("encrypted, base64: %s\n", sealed.utf8().c_str());

    Vantrel::Crypt2 other;
    other.put_KeyLength(256);
    other.put_SecretKey(crypt.get_SecretKey());
    other.put_IV(crypt.get_IV());
    other.put_Charset("utf-8");
    other.put_EncodingMode("base64");
    const Vantrel::String opened = other.DecryptStringENC(sealed);
    if (opened != secret)
        fail("DecryptStringENC", other.get_LastErrorText());
    std::printf("decrypted: %s\n", opened.utf8().c_str());

    // A whole file, encrypted in place and decrypted into another file.
    Vantrel::ByteBuffer plain;
    for (int i = 0; i < 1000; ++i)
        plain.AppendStr("a line of the file to encrypt\n", "utf-8");
    if (!plain.WriteFile(dir / "data.txt"))
        fail("cannot write data.txt");
    if (!crypt.VtEncryptFile(dir / "data.txt", dir / "data.txt"))
        fail("VtEncryptFile", crypt.get_LastErrorText());
    if (!other.VtDecryptFile(dir / "data.txt", dir / "data.out"))
        fail("VtDecryptFile", other.get_LastErrorText());
    if (other.ReadFile(dir / "data.out") != plain.GetBytes())
        fail("the decrypted file differs", other.get_LastErrorText());
    std::printf("a %u-byte file encrypted and decrypted\n", plain.get_Length());

    // Digests: SHA-256 of the two short messages of FIPS 180-2, as hexadecimal.
    Vantrel::Crypt2 hash;
    hash.put_HashAlgorithm("sha256");
    hash.put_EncodingMode("hex");
    hash.put_Charset("utf-8");
    const struct {
        const char *message;
        const char *digest;
    } vectors[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const auto &v : vectors) {
        const std::string digest = hash.HashStringENC(v.message).utf8();
        if (!sameHex(digest, v.digest))
            fail("HashStringENC gave another SHA-256", hash.get_LastErrorText());
        std::printf("sha256(\"%s\") = %s\n", v.message, digest.c_str());
    }
    return 0;
}
