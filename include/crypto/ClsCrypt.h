#pragma once
#include "crypto/provider/CryptoSettings.h"
#include "foundation/charsets/Charset.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/ClsBase.h"
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

class Certificate;
class ClsCert;
class ClsCertStore;
class ClsCSP;
class CryptoPtr;
class LogBase;
class SymmetricAlgorithm2;
class VT_Crypt;
class XString;

// The facade of the public Crypt and Crypt2 classes: symmetric encryption (AES, Blowfish,
// Twofish) and PKCS#7 public-key encryption of bytes, texts and files, bzip2 compression, the
// zip-and-encrypt pair, digests, detached signatures and the text encodings, all driven by the
// settings below.
//
// Key material (the secret key, the IV) is wiped whenever it is replaced or cleared and when
// the object dies; it never goes into the log. Results that are new buffers belong to the
// caller; null means failure, with the reason in the log.
class ClsCrypt : public ClsBase {
public:
    // Algorithm codes (codes 2, 3, 4 and 6 are also CryptoPtr's cipher numbers).
    static constexpr int32_t kAlgPki = 1;
    static constexpr int32_t kAlgAes = 2;
    static constexpr int32_t kAlgBlowfish = 3;
    static constexpr int32_t kAlgTwofish = 4;
    static constexpr int32_t kAlgNone = 5;
    static constexpr int32_t kAlgBlowfish2 = 6;
    // Hash codes.
    static constexpr int32_t kHashSha1 = 1;
    static constexpr int32_t kHashSha384 = 2;
    static constexpr int32_t kHashSha512 = 3;
    static constexpr int32_t kHashMd2 = 4;
    static constexpr int32_t kHashMd5 = 5;
    static constexpr int32_t kHashHaval = 6;
    static constexpr int32_t kHashSha256 = 7;
    // Encoding codes of the ENC members.
    static constexpr int32_t kEncBase64 = 1;
    static constexpr int32_t kEncQp = 2;
    static constexpr int32_t kEncHex = 3;
    static constexpr int32_t kEncUrl = 4;
    static constexpr int32_t kEncHtml = 5;
    static constexpr int32_t kEncAnsi = 6;
    // Files are processed in chunks of this many bytes.
    static constexpr uint32_t kFileChunk = 800000;

    ClsCrypt();
    ~ClsCrypt() override;

    // Settings. Name setters normalise the text and fall back to the setting's default for a
    // name they do not know; none of them fails.
    void put_CryptAlgorithm(const char *nameUtf8);
    void get_CryptAlgorithm(XString &out);
    void SetAlgorithmRijndael();
    void SetAlgorithmBlowfish();
    void SetAlgorithmTwofish();
    void SetAlgorithmRSA();
    // A text beginning with "cb" selects CBC, every other text ECB.
    void put_CipherModeX(XString &mode);
    void get_CipherModeX(XString &out);
    // 0 CBC, 1 ECB.
    void put_CipherMode(int32_t mode);
    void put_PaddingScheme(int32_t scheme);
    int32_t get_PaddingScheme() const;
    void put_KeyLength(int32_t bits);
    int32_t get_KeyLength() const;
    void put_EncodingModeX(XString &name);
    void get_EncodingModeX(XString &out);
    void put_HashAlgorithm(const char *nameUtf8);
    void get_HashAlgorithm(XString &out);
    // Always "bzip2"; the setter changes nothing.
    void put_CompressionAlgorithmX(XString &name);
    void get_CompressionAlgorithmX(XString &out);
    // An unknown name selects the ANSI code page.
    void put_Charset(XString &name);
    void get_Charset(XString &out);

    // At most 16 IV bytes are kept. A cipher whose block is longer than the IV sees zero bytes
    // after it.
    void put_IV(const DataBuffer &iv);
    // Nothing while no IV was set, else at most its first 16 bytes.
    void get_IV(DataBuffer &out);
    bool get_HasIV() const;
    // KeyLength / 8 random bytes from the kernel's generator.
    bool RandomizeIV();
    // 16 random bytes from the kernel's generator.
    bool GenerateRandomIV();
    void put_SecretKey(const DataBuffer &key);
    void get_SecretKey(DataBuffer &out);
    // The 32 bytes derived from the pass phrase become the key.
    void PassPhraseToSecretKeyAnsi(const char *phrase);
    // The bytes derived from the pass phrase in the charset, cut to KeyLength / 8; the key is
    // not changed.
    bool GenerateSecretKey(XString &phrase, DataBuffer &out);
    // Key or IV from text in the named encoding (an unknown name gives no bytes).
    void SetEncodedKey(XString &text, XString &encoding);
    void SetEncodedIV(XString &text, XString &encoding);
    void GetEncodedKey(XString &encoding, XString &out);
    void GetEncodedIV(XString &encoding, XString &out);

    bool SetCSP(ClsCSP *csp);
    // Each keeps its own copy of the certificate; a facade without one empties the role.
    bool SetSigningCertificate2(ClsCert *cert);
    bool SetVerifyCertificate(ClsCert *cert);
    bool SetEncryptCertificate2(ClsCert *cert);
    // The subject by which the certificate of the role is looked up (at once, when not empty).
    void put_SigningCertSubjectX(XString &subject);
    void get_SigningCertSubjectX(XString &out);
    void put_EncryptCertSubjectX(XString &subject);
    void get_EncryptCertSubjectX(XString &out);
    void get_LastAlgorithmX(XString &out);
    void get_LastCertSubjectX(XString &out);
    // A new facade over a copy of the certificate of the last PKCS#7 decryption or
    // verification; null when there is none.
    ClsCert *get_LastCert();
    bool AddSearchCertStore(ClsCertStore *store);
    // With false, certificate searches use the stores added by AddSearchCertStore.
    bool get_UseStandardSearchCertStores() const;
    void put_UseStandardSearchCertStores(bool use);
    void get_VersionX(XString &out);

    // Encryption and decryption by the settings.
    bool Encrypt(const DataBuffer &in, DataBuffer &out);
    bool Decrypt(const DataBuffer &in, DataBuffer &out);
    DataBuffer *EncryptBytes(const DataBuffer &in);
    DataBuffer *DecryptBytes(const DataBuffer &in);
    // EncryptBytes and DecryptBytes with the result replacing the output's content (false,
    // output empty, on failure). The symmetric ciphers write straight into the output's block
    // when it has room for the input's size + 32 bytes.
    bool EncryptBytesInto(const DataBuffer &in, DataBuffer &out);
    bool DecryptBytesInto(const DataBuffer &in, DataBuffer &out);
    // The room those two write their result of an n-byte input straight into; 0 for the
    // public-key algorithm, which builds its result elsewhere.
    uint64_t cryptResultRoom(uint64_t n) const { return m_cryptAlgorithm == kAlgPki ? 0 : n + 32; }
    bool EncryptBytesENC(const DataBuffer &in, XString &out);
    DataBuffer *DecryptBytesENC(XString &in);
    DataBuffer *EncryptX(XString &text);
    bool EncryptXENC(XString &text, XString &out);
    bool DecryptX(const DataBuffer &in, XString &out);
    bool DecryptXENC(XString &in, XString &out);
    bool EncryptStringX(XString &text, DataBuffer &out);
    bool DecryptToStringX(const DataBuffer &in, XString &out);

    // bzip2 in the library's buffer format.
    DataBuffer *CompressBytes(const DataBuffer &in);
    // Null for data that is not in the buffer format or does not expand.
    DataBuffer *InflateBytes(const DataBuffer &in);
    bool CompressBytesENC(const DataBuffer &in, XString &out);
    DataBuffer *InflateBytesENC(XString &in);
    DataBuffer *CompressX(XString &text);
    bool InflateX(const DataBuffer &in, XString &out);
    void CompressXENC(XString &text, XString &out);
    bool InflateXENC(XString &in, XString &out);

    // The data deflated as a zip entry would store it, then encrypted; and back.
    bool ZipAndEncrypt(const DataBuffer &in, DataBuffer &out);
    bool ZipAndEncryptStrX(XString &text, DataBuffer &out);
    bool DecryptAndUnzip(const DataBuffer &in, DataBuffer &out);
    bool DecryptAndUnzipStrX(const DataBuffer &in, XString &out);

    // Whole files in chunks; the output appears only when complete (an existing one is kept
    // on failure) and may be the input itself.
    bool VT_EncryptFile(XString &inPath, XString &outPath);
    bool VT_DecryptFile(XString &inPath, XString &outPath);
    bool ReadFileX(XString &path, DataBuffer &out);
    bool WriteFileX(XString &path, const DataBuffer &data);

    // Digests by the HashAlgorithm setting; false when the digest failed.
    bool HashBytes(const DataBuffer &in, DataBuffer &out);
    bool HashX(XString &text, DataBuffer &out);
    bool HashBytesENC(const DataBuffer &in, XString &out);
    bool HashXENC(XString &text, XString &out);
    bool CalcSha1Hash(const DataBuffer &in, DataBuffer &out);
    bool CalcMd2Hash(const DataBuffer &in, DataBuffer &out);
    bool CalcDigestMD5(const DataBuffer &in, DataBuffer &out);
    bool CalcSha1HashStrX(XString &text, DataBuffer &out);
    bool CalcMd2HashStrX(XString &text, DataBuffer &out);
    bool CalcDigestMD5StrX(XString &text, DataBuffer &out);

    // Detached PKCS#7 signatures and their verification.
    bool CreateSignature(const DataBuffer &in, DataBuffer &out);
    bool CreateSignatureFromStr(XString &text, DataBuffer &out);
    DataBuffer *SignBytes(const DataBuffer &in);
    DataBuffer *SignX(XString &text);
    bool SignBytesENC(const DataBuffer &in, XString &out);
    bool SignXENC(XString &text, XString &out);
    bool VerifySignature(const DataBuffer &data, const DataBuffer &signature);
    bool VerifyBytes(const DataBuffer &data, const DataBuffer &signature);
    bool VerifyX(XString &text, const DataBuffer &signature);
    bool VerifySignatureStr(XString &text, const DataBuffer &signature);
    bool VerifyBytesENC(const DataBuffer &data, XString &signature);
    bool VerifyXENC(XString &text, XString &signature);

    // Encodings by name ("base64", "qp", "hex", "url" and their aliases).
    bool Encode(const DataBuffer &in, XString &encoding, XString &out);
    bool Decode(XString &in, XString &encoding, DataBuffer &out);
    bool Base64EncodeX(const DataBuffer &in, XString &out);
    bool Base64EncodeStrX(XString &text, XString &out);
    bool Base64DecodeX(XString &in, DataBuffer &out);
    bool QuotedPrintableEncodeX(const DataBuffer &in, XString &out);
    bool QuotedPrintableEncodeStrX(XString &text, XString &out);
    bool QuotedPrintableDecodeX(XString &in, DataBuffer &out);

    // Encoding by the EncodingMode setting: replaces `out` with the encoded bytes; false for
    // a mode that does not encode.
    bool encodeBySetting(const DataBuffer &in, XString &out);
    // Appends the decoded bytes; false for text that does not decode.
    bool decodeBySetting(XString &in, DataBuffer &out);

    // Shared by the operations of the facade.

    // The text in the charset's code page.
    bool textToBytes(XString &text, DataBuffer &out);
    // Bytes in the charset's code page as the text (replacing it).
    bool bytesToText(const DataBuffer &in, XString &out);
    // The certificate of the subject from the search stores (new, the caller's), or null.
    Certificate *findCertBySubject(const char *subject, LogBase &log);
    // The entries of a failed look-up: the failure, the subject and every store searched.
    void logCertNotFound(const char *subject, LogBase &log);
    // The stores that certificate searches use (the standard ones opened on first use).
    ExtPtrArray &searchStores(LogBase &log);
    // Hands the provider preferences to the message layer when SetCSP set any.
    void applyPreferences(VT_Crypt &msg, LogBase &log);
    // LastCertSubject and LastAlgorithm from the certificate of a PKCS#7 operation.
    void noteCertificate(const Certificate &cert);
    // The last certificate becomes a facade owning `cert` (null clears it).
    void setLastCert(Certificate *cert);
    ClsCert *signingCert() const { return m_signingCert; }
    ClsCert *verifyCert() const { return m_verifyCert; }
    const char *signingCertSubject() const { return m_signingCertSubject.getString(); }
    int32_t hashAlgorithm() const { return m_hashAlgorithm; }
    void setHashAlgorithmCode(int32_t code) { m_hashAlgorithm = code; }
    int32_t encodingMode() const { return m_encodingMode; }
    const Charset &charset() const { return m_charset; }
    void setLastAlgorithm(const char *name) { m_lastAlgorithm.setString(name); }
    void setLastCertSubject(const char *subject) { m_lastCertSubject.setString(subject); }

private:
    // The dispatchers behind every encrypting and decrypting member.
    DataBuffer *encryptData(const DataBuffer &in, LogBase &log);
    DataBuffer *decryptData(const DataBuffer &in, LogBase &log);
    bool encryptDataInto(const DataBuffer &in, DataBuffer &out, LogBase &log);
    bool decryptDataInto(const DataBuffer &in, DataBuffer &out, LogBase &log);
    DataBuffer *encryptPki(const DataBuffer &in, LogBase &log);
    DataBuffer *decryptPki(const DataBuffer &in, LogBase &log);
    // A dispatcher's result into `out` with the entries of Encrypt and Decrypt.
    bool cryptInto(const DataBuffer &in, DataBuffer &out, bool encrypt);
    // A fresh cipher of the algorithm code prepared from the settings; null for other codes.
    SymmetricAlgorithm2 *newCipher(int32_t code);
    // Sets a cipher of the algorithm code up from the settings.
    void prepareCipher(int32_t code, SymmetricAlgorithm2 &cipher);
    // The first `count` IV bytes, zero-padded.
    void ivBlock(unsigned char *out, uint32_t count) const;
    // The name of a symmetric algorithm code.
    static const char *algorithmName(int32_t code);
    // The file operations; see VT_EncryptFile.
    bool cryptFile(XString &inPath, XString &outPath, bool encrypt);
    // One chunk of a file of several chunks.
    DataBuffer *cryptChunk(CryptoPtr &cp, const DataBuffer &chunk, bool encrypt, bool first,
                           bool last, DataBuffer &ivChain, unsigned char chain[16], LogBase &log);
    // The zip pair's compression and expansion of one "data.dat" entry.
    bool zipDeflate(const DataBuffer &in, DataBuffer &out, LogBase &log);
    bool zipInflate(const DataBuffer &in, DataBuffer &out, LogBase &log);
    // Decrypted bytes in the charset as text ending at the first zero character.
    void bytesToTextZ(const DataBuffer &in, XString &out);
    // Replaces the certificate of a role by a copy of the facade's.
    bool setRoleCert(ClsCert *&role, ClsCert *cert, const char *context);
    // Wipes key material held in a buffer and empties it.
    static void wipe(DataBuffer &buffer);

    CryptoSettings m_cspSettings;
    ExtPtrArray m_standardSearchStores;
    ExtPtrArray m_addedSearchStores;
    bool m_useStandardSearchStores = true;
    int32_t m_keyLength = 128;
    int32_t m_cryptAlgorithm = kAlgAes;
    int32_t m_hashAlgorithm = kHashSha1;
    int32_t m_encodingMode = kEncBase64;
    int32_t m_cipherMode = 0;
    Charset m_charset;
    ClsCert *m_encryptCert = nullptr;
    ClsCert *m_signingCert = nullptr;
    ClsCert *m_verifyCert = nullptr;
    ClsCert *m_lastCert = nullptr;
    bool m_hasIV = false;
    DataBuffer m_iv;
    int32_t m_paddingScheme = 0;
    DataBuffer m_secretKey;
    StringBuffer m_lastAlgorithm;
    StringBuffer m_lastCertSubject;
    StringBuffer m_encryptCertSubject;
    StringBuffer m_signingCertSubject;

    // hashing, signatures and encodings
};

} // namespace vantrel
