#pragma once
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ClsBase.h"
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

class CryptHeader;

// A small AES component that the XML object and the black list make on the stack for one job:
// a password, the key derived from it, an IV and the AES settings. Encryption is AES with the
// key length (128 bits), the mode (0 CBC, else ECB) and the padding scheme of DataBuffer;
// decryption also takes header-prefixed data (CryptHeader) of AES, Blowfish or Twofish.
//
// Until a non-empty password is set the key is 16 zero bytes; callers rely on that default,
// so it stays, and every encryption under an all-zero key logs a warning. Password, key and
// IV are wiped whenever they are replaced and when the object dies; none is ever logged.
// The operations that log clear the log first and open a context named after themselves.
class ClsAesInterop : public ClsBase {
public:
    ClsAesInterop();
    ~ClsAesInterop() override;

    // Stores the text (null counts as empty); a non-empty one replaces the key by the 32
    // bytes of the cipher's pass-phrase derivation, an empty one leaves the key as it is.
    void setPassword(const char *password);
    void getPassword(StringBuffer &out) const;
    // Replace the output's content by the bytes.
    void getKey(DataBuffer &out) const;
    void getIv(DataBuffer &out) const;
    // Replaces the IV by n bytes; a null pointer changes nothing. Ciphers take its first 16
    // bytes, zero-filled where it is shorter.
    void setIv(const unsigned char *iv, int32_t n);
    // "1.2.0".
    void getVersion(StringBuffer &out) const;

    int32_t getKeyLength() const { return m_keyLength; }
    int32_t getDerivationOption() const { return m_derivationOption; }
    int32_t getPaddingScheme() const { return m_paddingScheme; }
    int32_t getMode() const { return m_mode; }
    // The derivation ignores the option; a changed value derives the key again.
    void setDerivationOption(int32_t option);
    void setPaddingScheme(int32_t scheme) { m_paddingScheme = scheme; }
    void setMode(int32_t mode) { m_mode = mode; }

    // AES with the object's settings; the output's content is replaced. An empty input leaves
    // the output alone and succeeds. False, with the reason logged, when the cipher refuses
    // (a padding scheme it does not know).
    bool encryptData(const DataBuffer &in, DataBuffer &out);
    // Data that starts with "vantrel" goes to decryptWithHeader; other data is AES with the
    // object's settings, its pad removed. An empty input does nothing and succeeds. A bad pad
    // (a wrong key, as a rule) fails with the output emptied.
    bool decryptData(const DataBuffer &in, DataBuffer &out);
    // Header-prefixed data: the cipher, its key length and mode from the header, the object's
    // key, the cipher's default IV; the result cut to the header's plain length. Input shorter
    // than the header, a plain length beyond the ciphertext, an unknown algorithm and a
    // ciphertext the cipher cannot take are refused with the output unchanged.
    bool decryptWithHeader(const DataBuffer &in, DataBuffer &out);

    // The whole input file through encryptData / decryptData, written to the output path (a
    // temporary file renamed over it). An empty input succeeds and writes nothing.
    bool encryptFile(const char *inPathUtf8, const char *outPathUtf8);
    bool decryptFile(const char *inPathUtf8, const char *outPathUtf8);

    // The digests of the crypt facade. SHA-1 and MD2 through the provider replace the output
    // (empty input is refused); SHA-384 and SHA-512 are appended to it; MD5 and HAVAL replace
    // it. HAVAL takes 128, 160, 192, 224 or 256 bits, the count rounded down (below 160: 128).
    bool hashSha1(const DataBuffer &in, DataBuffer &out);
    bool hashMd2(const DataBuffer &in, DataBuffer &out);
    void hashSha384(const DataBuffer &in, DataBuffer &out);
    void hashSha512(const DataBuffer &in, DataBuffer &out);
    void hashMd5(const DataBuffer &in, DataBuffer &out);
    void hashHaval(const DataBuffer &in, DataBuffer &out, int32_t bits);

    // Blowfish without padding under the object's key and key length; a partial last block is
    // completed with zeros. The output's content is replaced.
    bool blowfishEncrypt(const DataBuffer &in, DataBuffer &out);

private:
    void deriveKey();
    // The operations without a log context of their own, for the file operations.
    bool encryptCore(const DataBuffer &in, DataBuffer &out);
    bool decryptCore(const DataBuffer &in, DataBuffer &out);
    bool decryptHeaderCore(const DataBuffer &in, DataBuffer &out);
    bool processFile(bool encrypt, const char *inPathUtf8, const char *outPathUtf8);
    // Logs the warning when the key is all zero bytes.
    void warnOnZeroKey();

    StringBuffer m_password;
    DataBuffer m_key;
    DataBuffer m_iv;
    int32_t m_keyLength = 128;
    int32_t m_derivationOption = 0;
    int32_t m_paddingScheme = 0;
    int32_t m_mode = 0;
};

} // namespace vantrel
