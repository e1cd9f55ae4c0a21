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

/// The certificates of one store (as CreateCS opens it): counted, listed, found, added and
/// removed.
///
/// Certificates come back as new Cert objects that the caller owns; they stay valid after the
/// store is gone. An object made with the public constructor has no store: counts give 0 and
/// the other members fail with "No certificate store has been opened.". A member that fails
/// returns false or null; the error log (LastErrorText and the other LastError members) then
/// says why. The finders trim the text they are given.
class VANTREL_API CertStore {
public:
    /// An object without a store.
    CertStore();
    CertStore(const CertStore &) = delete;
    CertStore &operator=(const CertStore &) = delete;
    /// Closes the store.
    ~CertStore();

    /// The number of certificates in the store.
    int32_t get_NumCertificates();
    /// The number of certificates for secure e-mail (Cert::get_ForSecureEmail).
    int32_t get_NumEmailCerts();
    /// The component's version number as text.
    String get_Version();
    /// The certificate at the index (from 0) in the store's order; null when out of range.
    std::unique_ptr<Cert> GetCertificate(int32_t index);
    /// The index-th certificate for secure e-mail; the index counts those only.
    std::unique_ptr<Cert> GetEmailCert(int32_t index);
    /// The first unexpired certificate whose subject CN, e-mail address, O, OU, L, S or C
    /// equals the text (in that order of tries); null, logged, when none.
    std::unique_ptr<Cert> FindCertBySubject(const String &text);
    /// The first unexpired certificate whose subject CN equals the name (ASCII case ignored).
    std::unique_ptr<Cert> FindCertBySubjectCN(const String &name);
    /// The first unexpired certificate whose subject O equals the name.
    std::unique_ptr<Cert> FindCertBySubjectO(const String &name);
    /// The first unexpired certificate with the e-mail address (subject E or an RFC 822 name).
    std::unique_ptr<Cert> FindCertBySubjectE(const String &address);
    /// The certificate with the serial number: hexadecimal, case ignored.
    std::unique_ptr<Cert> FindCertBySerial(const String &serial);
    /// A certificate for secure e-mail with the address (or, for a text without "@", whose
    /// subject contains it): unexpired certificates first, then expired ones. A miss is not
    /// logged.
    std::unique_ptr<Cert> FindCertForEmail(const String &address);
    /// Adds the certificate (one already present counts as success); a file store is saved.
    /// False for null or an empty Cert.
    bool AddCertificate(Cert *cert);
    /// Removes the store's certificate with the same SHA-1 thumbprint; a file store is saved.
    /// False for null or an empty Cert.
    bool RemoveCertificate(Cert *cert);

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
    VANTREL_LOCAL explicit CertStore(vantrel::ClsCertStore *native);
    VANTREL_LOCAL vantrel::ClsCertStore *native() const noexcept { return m_store.get(); }

    FacadePtr<vantrel::ClsCertStore> m_store;
};

} // namespace Vantrel
