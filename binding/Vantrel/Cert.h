#pragma once
#include <Vantrel/ByteArray.h>
#include <Vantrel/DateTime.h>
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>

namespace vantrel {
class ClsCert;
}

namespace Vantrel {

/// One X.509 certificate: loaded from a file, base64 or PEM text, DER bytes or a PKCS#7
/// certificate bag; its names, dates, serial number, thumbprint, purposes and chain status; and
/// its DER encoding written back out.
///
/// Other classes return certificates as `std::unique_ptr<Cert>`, which the caller owns; each
/// holds its own reference to the certificate. Queries on an empty object give empty texts,
/// false, or the current UTC time for the dates. A load or save that fails returns false (an
/// encoding, an empty text); the error log (LastErrorText and the other LastError members)
/// then says why.
class VANTREL_API Cert {
public:
    /// An empty object: no certificate.
    Cert();
    Cert(const Cert &) = delete;
    Cert &operator=(const Cert &) = delete;
    /// Frees the object and its reference to the certificate.
    ~Cert();

    /// Loads the file: DER, PEM ("-----BEGIN CERTIFICATE-----" or "-----BEGIN PKCS7-----"),
    /// or a PKCS#7 bag (its first certificate). A file that cannot be read keeps the
    /// certificate loaded before; any other failure leaves the object empty.
    bool LoadFromFile(const String &path);
    /// Loads PEM text or bare base64 of a certificate or a PKCS#7 bag.
    bool LoadFromBase64(const String &text);
    /// Loads bytes in any form LoadFromFile reads.
    bool LoadFromBinary(const ByteArray &bytes);
    /// Loads base64 of DER only.
    bool SetFromEncoded(const String &text);
    /// Base64 of the DER encoding on one line; empty on failure.
    String GetEncoded();
    /// Writes the DER encoding as the whole file.
    bool SaveToFile(const String &path);
    /// Whether a private key that matches the certificate is available.
    bool HasPrivateKey();

    /// The subject's common name (CN); empty when the name has none.
    String get_SubjectCN();
    /// The subject's organisation (O); empty when the name has none.
    String get_SubjectO();
    /// The subject's organisational unit (OU); empty when the name has none.
    String get_SubjectOU();
    /// The subject's locality (L); empty when the name has none.
    String get_SubjectL();
    /// The subject's state or province (S); empty when the name has none.
    String get_SubjectS();
    /// The subject's country (C); empty when the name has none.
    String get_SubjectC();
    /// The subject's e-mail address (E); empty when the name has none.
    String get_SubjectE();
    /// The issuer's common name (CN); empty when the name has none.
    String get_IssuerCN();
    /// The issuer's organisation (O); empty when the name has none.
    String get_IssuerO();
    /// The issuer's organisational unit (OU); empty when the name has none.
    String get_IssuerOU();
    /// The issuer's locality (L); empty when the name has none.
    String get_IssuerL();
    /// The issuer's state or province (S); empty when the name has none.
    String get_IssuerS();
    /// The issuer's country (C); empty when the name has none.
    String get_IssuerC();
    /// The issuer's e-mail address (E); empty when the name has none.
    String get_IssuerE();
    /// The subject's distinguished name as X.500 text.
    String get_SubjectDN();
    /// The issuer's distinguished name as X.500 text.
    String get_IssuerDN();
    /// Lower-case hexadecimal, most significant byte first.
    String get_SerialNumber();
    /// Upper-case hexadecimal, 40 characters.
    String get_Sha1Thumbprint();
    /// The start of validity, UTC, to the second.
    DateTime get_ValidFrom();
    /// The end of validity, UTC, to the second.
    DateTime get_ValidTo();
    /// The last RFC 822 name (e-mail address) of the subject alternative name; empty when none.
    String get_Rfc822Name();
    /// The component's version number as text (not the certificate's X.509 version).
    String get_Version();
    /// Whether the certificate serves secure e-mail: by its extended key usage, else by a
    /// subject e-mail address.
    bool get_ForSecureEmail();
    /// Whether the certificate serves server authentication: true without an extended key
    /// usage, else as that usage says.
    bool get_ForServerAuthentication();
    /// Whether the certificate serves client authentication: true without an extended key
    /// usage, else as that usage says.
    bool get_ForClientAuthentication();
    /// Whether the certificate serves code signing: true without an extended key
    /// usage, else as that usage says.
    bool get_ForCodeSigning();
    /// Whether the certificate serves time stamping: true without an extended key
    /// usage, else as that usage says.
    bool get_ForTimeStamping();
    /// Whether the signatures of the certificate's chain verify. The chain is built once, on
    /// the first of the chain queries.
    bool get_SignatureVerified();
    /// Whether the chain ends in a trusted root.
    bool get_TrustedRoot();
    /// Whether the chain's time check fails (a certificate of it is not yet or no longer
    /// valid).
    bool get_Expired();
    /// Whether the chain or a store's CRL marks the certificate revoked; an unknown status
    /// answers false and is logged.
    bool get_Revoked();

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
    VANTREL_LOCAL explicit Cert(vantrel::ClsCert *native);
    VANTREL_LOCAL vantrel::ClsCert *native() const noexcept { return m_cert.get(); }

    FacadePtr<vantrel::ClsCert> m_cert;
};

} // namespace Vantrel
