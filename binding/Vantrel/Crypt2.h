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

/// Encryption by setting: CryptAlgorithm "aes" (the default), "blowfish", "blowfish2",
/// "twofish", "pki" (PKCS#7 to the encryption certificate) or "none", with CipherMode "cbc" or
/// "ecb", PaddingScheme, KeyLength, SecretKey and IV; digests by HashAlgorithm ("sha1",
/// "sha256", "sha384", "sha512", "md2", "md5", "haval"); bzip2 compression; detached PKCS#7
/// signatures; and the encodings ("base64", "qp", "hex", "url", "ansi").
///
/// The ENC members encode their output, or decode their input, by EncodingMode. Texts are
/// converted into the Charset before they are encrypted, hashed or signed, and decrypted bytes
/// are read back from it. The key and IV are never logged and are wiped when replaced. A name
/// setter given a name it does not know selects that setting's default.
///
/// Results are new values the caller owns. File methods write the output beside its final name
/// and rename it when complete: a failure leaves no partial output and an existing file as it
/// was. A method that fails returns false, an empty array or an empty text; the error log
/// (LastErrorText and the other LastError members) then says why.
class VANTREL_API Crypt2 {
public:
    /// AES with 128-bit keys, CBC, PKCS#7 padding, SHA-1, base64, the ANSI code page; no key
    /// or IV set.
    Crypt2();
    /// Wipes the key material and frees the object.
    ~Crypt2();
    Crypt2(const Crypt2 &) = delete;
    Crypt2 &operator=(const Crypt2 &) = delete;

    /// The cipher: "aes", "blowfish", "blowfish2", "twofish", "pki" or "none".
    /// @{
    String get_CryptAlgorithm();
    void put_CryptAlgorithm(const String &name);
    /// @}
    /// "cbc" or "ecb"; a text beginning with "cb" selects CBC, every other one ECB.
    /// @{
    String get_CipherMode();
    void put_CipherMode(const String &mode);
    /// @}
    /// 0 PKCS#7, 1 random bytes and a count, 2 random bytes, 3 zeros, 4 blanks.
    /// @{
    int32_t get_PaddingScheme();
    void put_PaddingScheme(int32_t scheme);
    /// @}
    /// The key length in bits.
    /// @{
    int32_t get_KeyLength();
    void put_KeyLength(int32_t bits);
    /// @}
    /// The encoding of the ENC members' texts ("base64", "qp", "hex", "url", "ansi").
    /// @{
    String get_EncodingMode();
    void put_EncodingMode(const String &name);
    /// @}
    /// The digest of the Hash members ("sha1", "sha256", "sha384", "sha512", "md2", "md5",
    /// "haval").
    /// @{
    String get_HashAlgorithm();
    void put_HashAlgorithm(const String &name);
    /// @}
    /// Always "bzip2"; setting it changes nothing.
    /// @{
    String get_CompressionAlgorithm();
    void put_CompressionAlgorithm(const String &name);
    /// @}
    /// The charset of texts; an unknown name selects the ANSI code page.
    /// @{
    String get_Charset();
    void put_Charset(const String &name);
    /// @}
    /// The IV: at most 16 bytes, empty until one was set. A shorter IV is completed with zero
    /// bytes.
    /// @{
    ByteArray get_IV();
    void put_IV(const ByteArray &iv);
    /// @}
    /// The secret key of the symmetric ciphers.
    /// @{
    ByteArray get_SecretKey();
    void put_SecretKey(const ByteArray &key);
    /// @}
    /// The component's version number as text.
    String get_Version();

    /// KeyLength / 8 random bytes from the kernel's generator as the IV (at most 16 are kept).
    void RandomizeIV();
    /// The key bytes derived from the pass phrase in the Charset (KeyLength / 8 of them);
    /// SecretKey stays.
    ByteArray GenerateSecretKey(const String &phrase);
    /// The key from text in the named encoding ("base64", "hex" ...); an unknown name gives
    /// no bytes.
    void SetEncodedKey(const String &key, const String &encoding);
    /// The IV from text in the named encoding.
    void SetEncodedIV(const String &iv, const String &encoding);
    /// The key as text in the named encoding.
    String GetEncodedKey(const String &encoding);
    /// The IV as text in the named encoding.
    String GetEncodedIV(const String &encoding);
    /// The provider whose preferences the PKCS#7 operations use.
    bool SetCSP(Csp *csp);
    /// The certificate that signs (a copy is kept; an empty Cert clears it).
    void SetSigningCert(Cert *cert);
    /// The certificate that "pki" encrypts to (a copy is kept).
    void SetEncryptCert(Cert *cert);
    /// The signer that VerifyBytes requires (a copy is kept).
    void SetVerifyCert(Cert *cert);
    /// The certificate of the last PKCS#7 decryption or verification; null when none.
    std::unique_ptr<Cert> GetLastCert();

    /// The bytes encrypted.
    ByteArray EncryptBytes(const ByteArray &data);
    /// The bytes decrypted.
    ByteArray DecryptBytes(const ByteArray &data);
    /// The bytes encrypted, encoded by EncodingMode.
    String EncryptBytesENC(const ByteArray &data);
    /// The text decoded by EncodingMode, then decrypted.
    ByteArray DecryptBytesENC(const String &text);
    /// The text in the Charset, encrypted.
    ByteArray EncryptString(const String &text);
    /// The bytes decrypted and read as text in the Charset.
    String DecryptString(const ByteArray &data);
    /// EncryptString, encoded by EncodingMode.
    String EncryptStringENC(const String &text);
    /// The text decoded by EncodingMode, then DecryptString.
    String DecryptStringENC(const String &text);
    /// The bytes compressed in the library's bzip2 buffer form: an 8-byte header, then a bzip2
    /// stream.
    ByteArray CompressBytes(const ByteArray &data);
    /// The bytes of CompressBytes expanded; empty for data not in that form.
    ByteArray InflateBytes(const ByteArray &data);
    /// CompressBytes, encoded by EncodingMode.
    String CompressBytesENC(const ByteArray &data);
    /// The text decoded by EncodingMode, then InflateBytes.
    ByteArray InflateBytesENC(const String &text);
    /// The text in the Charset, compressed.
    ByteArray CompressString(const String &text);
    /// The bytes expanded and read as text in the Charset.
    String InflateString(const ByteArray &data);
    /// CompressString, encoded by EncodingMode.
    String CompressStringENC(const String &text);
    /// The text decoded by EncodingMode, then InflateString.
    String InflateStringENC(const String &text);
    /// Encrypts a whole file in chunks; the output may be the input file itself.
    bool VtEncryptFile(const String &inPath, const String &outPath);
    /// Decrypts a whole file in chunks; the output may be the input file itself.
    bool VtDecryptFile(const String &inPath, const String &outPath);
    /// The whole file; empty on failure.
    ByteArray ReadFile(const String &path);
    /// Writes the bytes as the whole file.
    bool WriteFile(const String &path, const ByteArray &data);

    /// The digest of the bytes by HashAlgorithm.
    ByteArray HashBytes(const ByteArray &data);
    /// The digest of the text in the Charset.
    ByteArray HashString(const String &text);
    /// HashBytes, encoded by EncodingMode.
    String HashBytesENC(const ByteArray &data);
    /// HashString, encoded by EncodingMode.
    String HashStringENC(const String &text);
    /// A detached PKCS#7 signature of the bytes with the signing certificate.
    ByteArray SignBytes(const ByteArray &data);
    /// A detached PKCS#7 signature of the text in the Charset.
    ByteArray SignString(const String &text);
    /// SignBytes, encoded by EncodingMode.
    String SignBytesENC(const ByteArray &data);
    /// SignString, encoded by EncodingMode.
    String SignStringENC(const String &text);
    /// Whether the detached signature verifies for the bytes (by the verify certificate, when
    /// one is set).
    bool VerifyBytes(const ByteArray &data, const ByteArray &signature);
    /// VerifyBytes for the text in the Charset.
    bool VerifyString(const String &text, const ByteArray &signature);
    /// VerifyBytes with the signature encoded by EncodingMode.
    bool VerifyBytesENC(const ByteArray &data, const String &signature);
    /// VerifyString with the signature encoded by EncodingMode.
    bool VerifyStringENC(const String &text, const String &signature);
    /// The bytes as text in the named encoding ("base64", "qp", "hex", "url" ...).
    String Encode(const ByteArray &data, const String &encoding);
    /// The bytes of a text in the named encoding; empty when it does not decode.
    ByteArray Decode(const String &text, const String &encoding);

    /// The data with each group of four bytes reversed.
    ByteArray ByteSwap4321(const ByteArray &data);
    /// The data without its last `numBytes` bytes.
    ByteArray Shorten(const ByteArray &data, int32_t numBytes);

    /// The error log of the last call as text, with CR LF line ends.
    String get_LastErrorText();
    /// The error log of the last call as XML, with CR LF line ends.
    String get_LastErrorXml();
    /// The error log of the last call as HTML, with CR LF line ends.
    String get_LastErrorHtml();
    /// Writes the XML error log to the file; false for an empty path or when it cannot be
    /// written.
    bool SaveLastError(const String &path);

    /// Kept for symmetry with the other classes: it releases nothing.
    void Dispose();

private:
    friend struct NativeAccess;
    VANTREL_LOCAL explicit Crypt2(vantrel::ClsCrypt *native);
    VANTREL_LOCAL vantrel::ClsCrypt *native() const noexcept { return m_crypt.get(); }

    FacadePtr<vantrel::ClsCrypt> m_crypt;
};

} // namespace Vantrel
