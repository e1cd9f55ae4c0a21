#pragma once
#include "foundation/core/ClsBase.h"

namespace vantrel {

class Certificate;
class DataBuffer;
class StringBuffer;
class XString;
namespace platform {
struct SystemTime;
}

// The facade of the public Cert: one loaded certificate (or none) with its names, dates,
// serial number, thumbprint, purposes and chain status. Queries on an empty facade give empty
// texts, false, or the current UTC time for the dates.
class ClsCert : public ClsBase {
public:
    ClsCert();
    // Wraps a certificate: a copy with `clone`, else the facade takes it; null gives an empty
    // facade.
    ClsCert(Certificate *certificate, bool clone);
    ~ClsCert() override;

    // The held certificate (not a copy); null when empty.
    Certificate *getCertificate() const { return m_certificate; }

    bool LoadFromFileX(XString &path);
    bool LoadFromBase64X(XString &text);
    bool LoadFromBinary(DataBuffer &bytes);
    bool SetFromEncodedX(XString &text);
    // Base64 of the DER encoding on one line, appended.
    bool GetEncoded(StringBuffer &out);
    void GetEncodedX(XString &out);
    bool SaveToFile(XString &path);
    bool HasPrivateKey();

    // The subject or issuer part of the key ("CN", "O", "OU", "L", "S", "C", "E").
    void getSubjectPartX(const char *key, XString &out);
    void getIssuerPartX(const char *key, XString &out);
    void get_SubjectDNX(XString &out);
    void get_IssuerDNX(XString &out);
    void get_SerialNumberX(XString &out);
    void get_Sha1Thumbprint(XString &out);
    void get_Rfc822NameX(XString &out);
    void get_VersionX(XString &out);
    void get_ValidFrom(platform::SystemTime &out);
    void get_ValidTo(platform::SystemTime &out);

    bool get_ForSecureEmail();
    bool get_ForServerAuthentication();
    bool get_ForClientAuthentication();
    bool get_ForCodeSigning();
    bool get_ForTimeStamping();
    bool get_SignatureVerified();
    bool get_TrustedRoot();
    bool get_Expired();
    bool get_Revoked();

private:
    // Replaces the certificate; true when the new one has a context (else the facade is
    // left empty).
    bool take(Certificate *certificate);

    Certificate *m_certificate = nullptr;
};

} // namespace vantrel
