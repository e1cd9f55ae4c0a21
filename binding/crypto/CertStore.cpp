/*
 * Public face of a native certificate store. Text arguments become XString, the call goes to
 * m_store, and native certificates come back as Cert wrappers that the caller owns. Counting,
 * index access, searching and changing the store share that native object, and the last-error
 * members read from it too.
 */
#include <Vantrel/CertStore.h>

#include "binding/runtime/LastError.h"
#include "binding/runtime/NativeAccess.h"
#include "binding/runtime/VtMarshal.h"
#include "foundation/text/XString.h"
#include "include/crypto/ClsCert.h"
#include "include/crypto/ClsCertStore.h"

namespace Vantrel {

CertStore::CertStore() : m_store(new vantrel::ClsCertStore()) {}

// Wraps a store that already exists, such as one opened through CreateCS, instead of creating a
// new one.
CertStore::CertStore(vantrel::ClsCertStore *native) : m_store(native) {}

CertStore::~CertStore() = default;

int32_t CertStore::get_NumCertificates() {
    return m_store->get_NumCertificates();
}

int32_t CertStore::get_NumEmailCerts() {
    return m_store->get_NumEmailCerts();
}

String CertStore::get_Version() {
    vantrel::XString x;
    m_store->get_VersionX(x);
    return VtMarshal::XToString(&x);
}

std::unique_ptr<Cert> CertStore::GetCertificate(int32_t index) {
    return adoptResult<Cert>(m_store->GetCertificate(index));
}

std::unique_ptr<Cert> CertStore::GetEmailCert(int32_t index) {
    return adoptResult<Cert>(m_store->GetEmailCert(index));
}

// The argument is used twice: FindCertBySerial defines CertStore::FindCertBySerial and, through
// the pasted X, calls m_store->FindCertBySerialX. A new search therefore needs a native method
// with that suffix.
#define VANTREL_STORE_FIND(Member)                                                                 \
    std::unique_ptr<Cert> CertStore::Member(const String &text) {                                  \
        vantrel::XString x = VtMarshal::ToX(text);                                                 \
        return adoptResult<Cert>(m_store->Member##X(x));                                           \
    }
VANTREL_STORE_FIND(FindCertBySubject)
VANTREL_STORE_FIND(FindCertBySubjectCN)
VANTREL_STORE_FIND(FindCertBySubjectO)
VANTREL_STORE_FIND(FindCertBySubjectE)
VANTREL_STORE_FIND(FindCertBySerial)
VANTREL_STORE_FIND(FindCertForEmail)
#undef VANTREL_STORE_FIND

bool CertStore::AddCertificate(Cert *cert) {
    // The pointer is unwrapped to reach the native certificate; the Cert wrapper stays with the
    // caller.
    return m_store->AddCertificate(NativeAccess::native(cert));
}

bool CertStore::RemoveCertificate(Cert *cert) {
    return m_store->RemoveCertificate(NativeAccess::native(cert));
}

String CertStore::get_LastErrorText() {
    return lastErrorText(*m_store);
}

String CertStore::get_LastErrorXml() {
    return lastErrorXml(*m_store);
}

String CertStore::get_LastErrorHtml() {
    return lastErrorHtml(*m_store);
}

bool CertStore::SaveLastError(const String &path) {
    return saveLastError(*m_store, path);
}

// Releases nothing, so the native store lives on until the wrapper is destroyed.
void CertStore::Dispose() {}

} // namespace Vantrel
