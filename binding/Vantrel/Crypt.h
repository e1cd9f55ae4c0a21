#pragma once
#include <Vantrel/ByteArray.h>
#include <Vantrel/Cert.h>
#include <Vantrel/CertStore.h>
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

/// The older cryptography interface: AES (the default), Blowfish, Twofish or PKCS#7 public-key
/// encryption of byte arrays and strings, zip compression with encryption, SHA-1, MD2 and MD5
/// digests, detached PKCS#7 signatures and base64, quoted-printable and hex texts.
///
/// Texts are converted into the Charset before they are encrypted, hashed or signed. The key
/// and IV are never logged and are wiped when replaced. Results are new values the caller
/// owns. A method that fails returns false, an empty array or an empty text; the error log
/// (LastErrorText and the other LastError members) then says why.
class VANTREL_API Crypt {
public:
    /// AES with 128-bit keys, CBC, the ANSI code page; no key or IV set.
    Crypt();
    /// Wipes the key material and frees the object.
    ~Crypt();
    Crypt(const Crypt &) = delete;
    Crypt &operator=(const Crypt &) = delete;

    /// In bits: 128, 192 or 256 for AES and Twofish; 32 to 448 for Blowfish.
    /// @{
    int32_t get_KeyLength();
    void put_KeyLength(int32_t bits);
    /// @}
    /// The charset of texts; an unknown name selects the ANSI code page.
    /// @{
    String get_Charset();
    void put_Charset(const String &name);
    /// @}
    /// At most 16 bytes; empty until an IV was set. A shorter IV is completed with zero bytes.
    /// @{
    ByteArray get_IV();
    void put_IV(const ByteArray &iv);
    /// @}
    /// The secret key of the symmetric ciphers.
    /// @{
    ByteArray get_SecretKey();
    void put_SecretKey(const ByteArray &key);
    /// @}
    /// With false, certificates are searched in the stores given to AddSearchCertStore only.
    /// @{
    bool get_UseStandardSearchCertStores();
    void put_UseStandardSearchCertStores(bool use);
    /// @}
    /// The subject of the encryption certificate; setting one looks the certificate up at
    /// once.
    /// @{
    String get_EncryptCertSubject();
    void put_EncryptCertSubject(const String &subject);
    /// @}
    /// The subject of the signing certificate; setting one looks the certificate up at once.
    /// @{
    String get_SigningCertSubject();
    void put_SigningCertSubject(const String &subject);
    /// @}
    /// The algorithm of the last operation ("rijndael" at first).
    String get_LastAlgorithm();
    /// The subject of the certificate of the last PKCS#7 operation.
    String get_LastCertSubject();
    /// The certificate of the last PKCS#7 decryption or verification; null when none.
    std::unique_ptr<Cert> get_LastCert();
    /// The component's version number as text.
    String get_Version();

    /// Selects AES.
    void SetAlgorithmRijndael();
    /// Selects Blowfish.
    void SetAlgorithmBlowfish();
    /// Selects Twofish.
    void SetAlgorithmTwofish();
    /// Selects PKCS#7 encryption to the encryption certificate.
    void SetAlgorithmRSA();
    /// Selects ECB mode.
    void SetModeECB();
    /// Selects CBC mode.
    void SetModeCBC();
    /// The key becomes the 32 bytes derived from the pass phrase (its ANSI form).
    void SetSecretKeyViaPassPhrase(const String &phrase);
    /// 16 random bytes from the kernel's generator as the IV.
    void GenerateRandomIV();
    /// The provider whose preferences the PKCS#7 operations use.
    bool SetCSP(Csp *csp);
    /// The certificate that signs (a copy is kept; an empty Cert clears it).
    void SetSigningCertificate(Cert *cert);
    /// The certificate that PKCS#7 encryption encrypts to (a copy is kept).
    void SetEncryptCertificate(Cert *cert);
    /// Adds a store to those certificate searches look in.
    bool AddSearchCertStore(CertStore *store);

    /// The bytes encrypted.
    ByteArray Encrypt(const ByteArray &data);
    /// The bytes decrypted.
    ByteArray Decrypt(const ByteArray &data);
    /// The text in the Charset, encrypted.
    ByteArray EncryptStr(const String &text);
    /// The bytes decrypted and read as text in the Charset; the text ends at its first zero
    /// character.
    String DecryptStr(const ByteArray &data);
    /// The data deflated (as a zip entry stores it), then encrypted.
    ByteArray ZipAndEncrypt(const ByteArray &data);
    /// The data of ZipAndEncrypt decrypted and inflated.
    ByteArray DecryptAndUnzip(const ByteArray &data);
    /// ZipAndEncrypt of the text in the Charset.
    ByteArray ZipAndEncryptStr(const String &text);
    /// DecryptAndUnzip read as text in the Charset.
    String DecryptAndUnzipStr(const ByteArray &data);

    /// The SHA-1 digest of the bytes.
    ByteArray HashSHA1(const ByteArray &data);
    /// The SHA-1 digest of the text in the Charset.
    ByteArray HashSHA1Str(const String &text);
    /// The MD2 digest of the bytes.
    ByteArray DigestMD2(const ByteArray &data);
    /// The MD2 digest of the text in the Charset.
    ByteArray DigestMD2Str(const String &text);
    /// The MD5 digest of the bytes.
    ByteArray DigestMD5(const ByteArray &data);
    /// The MD5 digest of the text in the Charset.
    ByteArray DigestMD5Str(const String &text);
    /// A detached PKCS#7 signature of the bytes with the signing certificate.
    ByteArray CreateSignature(const ByteArray &data);
    /// A detached PKCS#7 signature of the text in the Charset.
    ByteArray CreateSignatureStr(const String &text);
    /// Whether the detached signature verifies for the bytes.
    bool VerifySignature(const ByteArray &data, const ByteArray &signature);
    /// Whether the detached signature verifies for the text in the Charset.
    bool VerifySignatureStr(const String &text, const ByteArray &signature);
    /// The bytes as base64 text.
    String EncodeBase64(const ByteArray &data);
    /// The text in the Charset as base64 text.
    String EncodeBase64Str(const String &text);
    /// The bytes of base64 text; empty when it does not decode.
    ByteArray DecodeBase64(const String &text);
    /// The bytes as quoted-printable text.
    String EncodeQuotedPrintable(const ByteArray &data);
    /// The text in the Charset as quoted-printable text.
    String EncodeQuotedPrintableStr(const String &text);
    /// The bytes of quoted-printable text; empty when it does not decode.
    ByteArray DecodeQuotedPrintable(const String &text);
    /// Upper-case hexadecimal, two digits a byte.
    String EncodeHex(const ByteArray &data);
    /// The bytes of hexadecimal text.
    ByteArray DecodeHex(const String &text);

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
    VANTREL_LOCAL explicit Crypt(vantrel::ClsCrypt *native);
    VANTREL_LOCAL vantrel::ClsCrypt *native() const noexcept { return m_crypt.get(); }

    FacadePtr<vantrel::ClsCrypt> m_crypt;
};

} // namespace Vantrel
