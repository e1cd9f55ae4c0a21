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

// One X.509 certificate: loaded from a file, base64 or PEM text, DER bytes or a PKCS#7
// certificate bag; its names, dates, serial number, thumbprint, purposes and chain status; and
// its DER encoding written back out. Queries on an empty object give empty texts, false, or
// the current UTC time for the dates.
class VANTREL_API Cert {
public:
    Cert();
    Cert(const Cert &) = delete;
    Cert &operator=(const Cert &) = delete;
    ~Cert();

    // A file that cannot be read keeps the certificate loaded before; any other failure leaves
    // the object empty.
    bool LoadFromFile(const String &path);
    bool LoadFromBase64(const String &text);
    bool LoadFromBinary(const ByteArray &bytes);
    // Base64 of DER only.
    bool SetFromEncoded(const String &text);
    // Base64 of the DER encoding on one line; empty on failure.
    String GetEncoded();
    bool SaveToFile(const String &path);
    bool HasPrivateKey();

    String get_SubjectCN();
    String get_SubjectO();
    String get_SubjectOU();
    String get_SubjectL();
    String get_SubjectS();
    String get_SubjectC();
    String get_SubjectE();
    String get_IssuerCN();
    String get_IssuerO();
    String get_IssuerOU();
    String get_IssuerL();
    String get_IssuerS();
    String get_IssuerC();
    String get_IssuerE();
    String get_SubjectDN();
    String get_IssuerDN();
    // Lower-case hexadecimal, most significant byte first.
    String get_SerialNumber();
    // Upper-case hexadecimal, 40 characters.
    String get_Sha1Thumbprint();
    // UTC, to the second.
    DateTime get_ValidFrom();
    DateTime get_ValidTo();
    String get_Rfc822Name();
    String get_Version();
    bool get_ForSecureEmail();
    bool get_ForServerAuthentication();
    bool get_ForClientAuthentication();
    bool get_ForCodeSigning();
    bool get_ForTimeStamping();
    bool get_SignatureVerified();
    bool get_TrustedRoot();
    // The chain's time status computed when the certificate was loaded.
    bool get_Expired();
    bool get_Revoked();

    String get_LastErrorText();
    String get_LastErrorXml();
    String get_LastErrorHtml();
    bool SaveLastError(const String &path);
    // Kept for symmetry with the other classes: it releases nothing.
    void Dispose();

private:
    friend struct NativeAccess;
    VANTREL_LOCAL explicit Cert(vantrel::ClsCert *native);
    VANTREL_LOCAL vantrel::ClsCert *native() const noexcept { return m_cert.get(); }

    FacadePtr<vantrel::ClsCert> m_cert;
};

} // namespace Vantrel
