#pragma once
#include "foundation/core/ClsBase.h"

namespace vantrel {

class CertificateStore;
class ClsCert;
class XString;

// The facade of the public CertStore: counts, lists, finds, adds and removes the certificates
// of one open store. A facade made empty has no store and every member that needs one fails.
// Certificates handed out are new facades owned by the caller.
class ClsCertStore : public ClsBase {
public:
    ClsCertStore();
    // Owns the store.
    explicit ClsCertStore(CertificateStore *store);
    ~ClsCertStore() override;

    CertificateStore *getStore() const { return m_store; }

    int get_NumCertificates();
    int get_NumEmailCerts();
    ClsCert *GetCertificate(int index);
    ClsCert *GetEmailCert(int index);
    ClsCert *FindCertBySubjectX(XString &text);
    ClsCert *FindCertBySubjectCNX(XString &text);
    ClsCert *FindCertBySubjectOX(XString &text);
    ClsCert *FindCertBySubjectEX(XString &text);
    ClsCert *FindCertBySerialX(XString &text);
    ClsCert *FindCertForEmailX(XString &text);
    bool AddCertificate(ClsCert *cert);
    bool RemoveCertificate(ClsCert *cert);
    void get_VersionX(XString &out);

private:
    // The trimmed text's certificate; a miss logs "Certificate not found" when asked to.
    template <class Find>
    ClsCert *find(const char *context, XString &text, bool logMiss, Find find);

    CertificateStore *m_store = nullptr;
};

} // namespace vantrel
