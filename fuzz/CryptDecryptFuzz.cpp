// libFuzzer target: bytes decrypted by the crypt facade under every algorithm, mode and padding
// scheme (the first byte picks them and the encoding), raw and as encoded text. Nothing may
// crash, and a symmetric decryption that succeeds must encrypt back to the input.
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "fuzz/FuzzWorkDir.h"
#include "include/crypto/ClsCrypt.h"
#include "platform/crypto/KeyContainers.h"
#include "platform/system/Registry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // PKCS#7 decryption searches the certificate stores: keep them in a private directory.
    const std::string &root = vantrel::fuzz::makeWorkDir("crypt");
    vantrel::platform::setRegistryRoots((root + "/hkcu").c_str(), (root + "/hklm").c_str());
    vantrel::platform::setKeyContainerRoots((root + "/keys-user").c_str(),
                                            (root + "/keys-machine").c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace vantrel;
    if (size < 1)
        return 0;
    static const char *const kAlgorithms[] = {"aes",  "blowfish", "blowfish2", "twofish",
                                              "none", "pki",      "aes",       "twofish"};
    static const char *const kEncodings[] = {"base64", "qp",   "hex",    "url",
                                             "html",   "ansi", "base64", "hex"};
    const uint8_t pick = data[0];
    const char *algorithm = kAlgorithms[pick & 7];
    ClsCrypt crypt;
    crypt.put_CryptAlgorithm(algorithm);
    crypt.put_CipherMode((pick >> 3) & 1);
    crypt.put_PaddingScheme((pick >> 4) % 5);
    crypt.put_KeyLength(128 + 64 * ((pick >> 6) & 3));
    DataBuffer key;
    key.append("fuzzing key bytes, 32 of them..", 32);
    crypt.put_SecretKey(key);
    DataBuffer iv;
    iv.append("0123456789abcdef", 1 + (pick % 16));
    crypt.put_IV(iv);

    DataBuffer in;
    in.append(data + 1, static_cast<uint32_t>(size - 1));
    std::unique_ptr<DataBuffer> plain(crypt.DecryptBytes(in));
    // Scheme 0 removes exactly the pad that encryption adds back (to a multiple of 16 bytes).
    const int scheme = (pick >> 4) % 5;
    if (plain && plain->getSize() != 0 && in.getSize() % 16 == 0 &&
        std::strcmp(algorithm, "pki") != 0 && std::strcmp(algorithm, "none") != 0 && scheme == 0) {
        std::unique_ptr<DataBuffer> again(crypt.EncryptBytes(*plain));
        if (!again || again->getSize() != in.getSize() ||
            std::memcmp(again->getData2(), in.getData2(), in.getSize()) != 0)
            std::abort();
    }

    XString mode;
    mode.setFromUtf8(kEncodings[(pick >> 5) & 7]);
    crypt.put_EncodingModeX(mode);
    XString text;
    text.setFromAnsiN(reinterpret_cast<const char *>(data + 1), static_cast<int>(size - 1));
    delete crypt.DecryptBytesENC(text);
    XString out;
    crypt.DecryptXENC(text, out);
    return 0;
}
