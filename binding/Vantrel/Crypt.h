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

// The older cryptography interface: AES (the default), Blowfish, Twofish or PKCS#7 public-key
// encryption of byte arrays and strings, zip compression with encryption, SHA-1, MD2 and MD5
// digests, detached PKCS#7 signatures and base64, quoted-printable and hex texts.
//
// Texts are converted into the Charset before they are encrypted, hashed or signed. The key and
// IV are never logged. A method that returns bytes returns an empty array when it fails; the
// error log then says why.
class VANTREL_API Crypt {
public:
    Crypt();
    ~Crypt();
    Crypt(const Crypt &) = delete;
    Crypt &operator=(const Crypt &) = delete;

    // In bits: 128, 192 or 256 for AES and Twofish; 32 to 448 for Blowfish.
    int32_t get_KeyLength();
    void put_KeyLength(int32_t bits);
    // The charset of texts; an unknown name selects the ANSI code page.
    String get_Charset();
    void put_Charset(const String &name);
    // At most 16 bytes; empty until an IV was set. A shorter IV is completed with zero bytes.
    ByteArray get_IV();
    void put_IV(const ByteArray &iv);
    ByteArray get_SecretKey();
    void put_SecretKey(const ByteArray &key);
    // With false, certificates are searched in the stores given to AddSearchCertStore.
    bool get_UseStandardSearchCertStores();
    void put_UseStandardSearchCertStores(bool use);
    // Setting a subject looks the certificate up at once.
    String get_EncryptCertSubject();
    void put_EncryptCertSubject(const String &subject);
    String get_SigningCertSubject();
    void put_SigningCertSubject(const String &subject);
    String get_LastAlgorithm();
    String get_LastCertSubject();
    // The certificate of the last PKCS#7 decryption or verification; null when none.
    std::unique_ptr<Cert> get_LastCert();
    String get_Version();

    void SetAlgorithmRijndael();
    void SetAlgorithmBlowfish();
    void SetAlgorithmTwofish();
    // PKCS#7 encryption to the encryption certificate.
    void SetAlgorithmRSA();
    void SetModeECB();
    void SetModeCBC();
    // The key becomes the 32 bytes derived from the pass phrase (its ANSI form).
    void SetSecretKeyViaPassPhrase(const String &phrase);
    // 16 random bytes.
    void GenerateRandomIV();
    bool SetCSP(Csp *csp);
    void SetSigningCertificate(Cert *cert);
    void SetEncryptCertificate(Cert *cert);
    bool AddSearchCertStore(CertStore *store);

    ByteArray Encrypt(const ByteArray &data);
    ByteArray Decrypt(const ByteArray &data);
    ByteArray EncryptStr(const String &text);
    // The text ends at its first zero character.
    String DecryptStr(const ByteArray &data);
    // The data deflated (as a zip entry stores it), then encrypted; and back.
    ByteArray ZipAndEncrypt(const ByteArray &data);
    ByteArray DecryptAndUnzip(const ByteArray &data);
    ByteArray ZipAndEncryptStr(const String &text);
    String DecryptAndUnzipStr(const ByteArray &data);

    ByteArray HashSHA1(const ByteArray &data);
    ByteArray HashSHA1Str(const String &text);
    ByteArray DigestMD2(const ByteArray &data);
    ByteArray DigestMD2Str(const String &text);
    ByteArray DigestMD5(const ByteArray &data);
    ByteArray DigestMD5Str(const String &text);
    // A detached PKCS#7 signature with the signing certificate.
    ByteArray CreateSignature(const ByteArray &data);
    ByteArray CreateSignatureStr(const String &text);
    bool VerifySignature(const ByteArray &data, const ByteArray &signature);
    bool VerifySignatureStr(const String &text, const ByteArray &signature);
    String EncodeBase64(const ByteArray &data);
    String EncodeBase64Str(const String &text);
    ByteArray DecodeBase64(const String &text);
    String EncodeQuotedPrintable(const ByteArray &data);
    String EncodeQuotedPrintableStr(const String &text);
    ByteArray DecodeQuotedPrintable(const String &text);
    // Upper-case hexadecimal, two digits a byte.
    String EncodeHex(const ByteArray &data);
    ByteArray DecodeHex(const String &text);

    // The error log of the last call as text, XML and HTML, with CR LF line ends.
    String get_LastErrorText();
    String get_LastErrorXml();
    String get_LastErrorHtml();
    bool SaveLastError(const String &path);

    // Kept for symmetry with the other classes: it releases nothing.
    void Dispose();

private:
    friend struct NativeAccess;
    VANTREL_LOCAL explicit Crypt(vantrel::ClsCrypt *native);
    VANTREL_LOCAL vantrel::ClsCrypt *native() const noexcept { return m_crypt.get(); }

    FacadePtr<vantrel::ClsCrypt> m_crypt;
};

} // namespace Vantrel
