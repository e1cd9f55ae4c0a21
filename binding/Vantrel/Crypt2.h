#pragma once
#include <Vantrel/ByteArray.h>
#include <Vantrel/Cert.h>
#include <Vantrel/Csp.h>
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>

#include <cstdint>
#include <memory>

namespace vantrel {
class ClsCrypt;
}

namespace Vantrel {

// Encryption by setting: CryptAlgorithm "aes" (the default), "blowfish", "blowfish2",
// "twofish", "pki" (PKCS#7 to the encryption certificate) or "none", with CipherMode "cbc" or
// "ecb", PaddingScheme, KeyLength, SecretKey and IV; digests by HashAlgorithm ("sha1",
// "sha256", "sha384", "sha512", "md2", "md5", "haval"); bzip2 compression; detached PKCS#7
// signatures; and the encodings ("base64", "qp", "hex", "url", "ansi"). The ENC members encode
// their output, or decode their input, by EncodingMode.
//
// Texts are converted into the Charset before they are encrypted, hashed or signed, and
// decrypted bytes are read back from it. The key and IV are never logged. File methods write
// the output beside its final name and rename it when complete: a failure leaves no partial
// output and an existing file as it was. A method that returns bytes returns an empty array
// when it fails; the error log then says why.
class VANTREL_API Crypt2 {
public:
    Crypt2();
    ~Crypt2();
    Crypt2(const Crypt2 &) = delete;
    Crypt2 &operator=(const Crypt2 &) = delete;

    String get_CryptAlgorithm();
    void put_CryptAlgorithm(const String &name);
    String get_CipherMode();
    void put_CipherMode(const String &mode);
    // 0 PKCS#7, 1 random bytes and a count, 2 random bytes, 3 zeros, 4 blanks.
    int32_t get_PaddingScheme();
    void put_PaddingScheme(int32_t scheme);
    int32_t get_KeyLength();
    void put_KeyLength(int32_t bits);
    String get_EncodingMode();
    void put_EncodingMode(const String &name);
    String get_HashAlgorithm();
    void put_HashAlgorithm(const String &name);
    // Always "bzip2".
    String get_CompressionAlgorithm();
    void put_CompressionAlgorithm(const String &name);
    String get_Charset();
    void put_Charset(const String &name);
    // At most 16 bytes. A shorter IV is completed with zero bytes.
    ByteArray get_IV();
    void put_IV(const ByteArray &iv);
    ByteArray get_SecretKey();
    void put_SecretKey(const ByteArray &key);
    String get_Version();

    // KeyLength / 8 random bytes as the IV.
    void RandomizeIV();
    // The key bytes derived from the pass phrase (KeyLength / 8 of them); SecretKey stays.
    ByteArray GenerateSecretKey(const String &phrase);
    void SetEncodedKey(const String &key, const String &encoding);
    void SetEncodedIV(const String &iv, const String &encoding);
    String GetEncodedKey(const String &encoding);
    String GetEncodedIV(const String &encoding);
    bool SetCSP(Csp *csp);
    void SetSigningCert(Cert *cert);
    void SetEncryptCert(Cert *cert);
    // The signer that VerifyBytes requires.
    void SetVerifyCert(Cert *cert);
    // The certificate of the last PKCS#7 decryption or verification; null when none.
    std::unique_ptr<Cert> GetLastCert();

    ByteArray EncryptBytes(const ByteArray &data);
    ByteArray DecryptBytes(const ByteArray &data);
    String EncryptBytesENC(const ByteArray &data);
    ByteArray DecryptBytesENC(const String &text);
    ByteArray EncryptString(const String &text);
    String DecryptString(const ByteArray &data);
    String EncryptStringENC(const String &text);
    String DecryptStringENC(const String &text);
    // The library's bzip2 buffer form: an 8-byte header, then a bzip2 stream.
    ByteArray CompressBytes(const ByteArray &data);
    ByteArray InflateBytes(const ByteArray &data);
    String CompressBytesENC(const ByteArray &data);
    ByteArray InflateBytesENC(const String &text);
    ByteArray CompressString(const String &text);
    String InflateString(const ByteArray &data);
    String CompressStringENC(const String &text);
    String InflateStringENC(const String &text);
    // The output may be the input file itself.
    bool VtEncryptFile(const String &inPath, const String &outPath);
    bool VtDecryptFile(const String &inPath, const String &outPath);
    ByteArray ReadFile(const String &path);
    bool WriteFile(const String &path, const ByteArray &data);

    ByteArray HashBytes(const ByteArray &data);
    ByteArray HashString(const String &text);
    String HashBytesENC(const ByteArray &data);
    String HashStringENC(const String &text);
    // Detached PKCS#7 signatures with the signing certificate.
    ByteArray SignBytes(const ByteArray &data);
    ByteArray SignString(const String &text);
    String SignBytesENC(const ByteArray &data);
    String SignStringENC(const String &text);
    bool VerifyBytes(const ByteArray &data, const ByteArray &signature);
    bool VerifyString(const String &text, const ByteArray &signature);
    bool VerifyBytesENC(const ByteArray &data, const String &signature);
    bool VerifyStringENC(const String &text, const String &signature);
    String Encode(const ByteArray &data, const String &encoding);
    ByteArray Decode(const String &text, const String &encoding);

    // Each group of four bytes reversed.
    ByteArray ByteSwap4321(const ByteArray &data);
    // The data without its last `numBytes` bytes.
    ByteArray Shorten(const ByteArray &data, int32_t numBytes);

    // The error log of the last call as text, XML and HTML, with CR LF line ends.
    String get_LastErrorText();
    String get_LastErrorXml();
    String get_LastErrorHtml();
    bool SaveLastError(const String &path);

    // Kept for symmetry with the other classes: it releases nothing.
    void Dispose();

private:
    friend struct NativeAccess;
    VANTREL_LOCAL explicit Crypt2(vantrel::ClsCrypt *native);
    VANTREL_LOCAL vantrel::ClsCrypt *native() const noexcept { return m_crypt.get(); }

    FacadePtr<vantrel::ClsCrypt> m_crypt;
};

} // namespace Vantrel
