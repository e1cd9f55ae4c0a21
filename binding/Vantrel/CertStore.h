#pragma once
#include <Vantrel/Cert.h>
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>

#include <cstdint>
#include <memory>

namespace vantrel {
class ClsCertStore;
}

namespace Vantrel {

// The certificates of one store (as CreateCS opens it): counted, listed, found, added and
// removed. An object made with the public constructor has no store: counts give 0 and the
// other members fail with "No certificate store has been opened.".
class VANTREL_API CertStore {
public:
    CertStore();
    CertStore(const CertStore &) = delete;
    CertStore &operator=(const CertStore &) = delete;
    ~CertStore();

    int32_t get_NumCertificates();
    int32_t get_NumEmailCerts();
    String get_Version();
    std::unique_ptr<Cert> GetCertificate(int32_t index);
    // The index counts the certificates for secure e-mail only.
    std::unique_ptr<Cert> GetEmailCert(int32_t index);
    std::unique_ptr<Cert> FindCertBySubject(const String &text);
    std::unique_ptr<Cert> FindCertBySubjectCN(const String &name);
    std::unique_ptr<Cert> FindCertBySubjectO(const String &name);
    std::unique_ptr<Cert> FindCertBySubjectE(const String &address);
    // Hexadecimal, case ignored.
    std::unique_ptr<Cert> FindCertBySerial(const String &serial);
    // Unexpired certificates first, then expired ones.
    std::unique_ptr<Cert> FindCertForEmail(const String &address);
    bool AddCertificate(Cert *cert);
    bool RemoveCertificate(Cert *cert);

    String get_LastErrorText();
    String get_LastErrorXml();
    String get_LastErrorHtml();
    bool SaveLastError(const String &path);

private:
    friend struct NativeAccess;
    VANTREL_LOCAL explicit CertStore(vantrel::ClsCertStore *native);
    VANTREL_LOCAL vantrel::ClsCertStore *native() const noexcept { return m_store.get(); }

    FacadePtr<vantrel::ClsCertStore> m_store;
};

} // namespace Vantrel
