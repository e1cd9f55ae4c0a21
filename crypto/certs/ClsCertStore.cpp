/*
 * Offers a CertificateStore to callers in terms of ClsCert objects and XString texts, and deletes
 * that store with itself. The Find methods share one template that checks for a store, trims the
 * text, runs the given search and wraps the result. Without a store, counts are 0, lookups give
 * null and changes return false.
 */
#include "include/crypto/ClsCertStore.h"

#include "crypto/certs/Certificate.h"
#include "crypto/certs/CertificateStore.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/crypto/ClsCert.h"

namespace vantrel {

namespace {

const char *const kNoStore = "No certificate store has been opened.";

// Passing false for clone moves ownership into the new ClsCert, so the pointer must not be deleted
// afterwards. Null stays null, which lets callers wrap a failed lookup directly.
ClsCert *wrap(Certificate *cert) {
    return cert ? new ClsCert(cert, false) : nullptr;
}

} // namespace

ClsCertStore::ClsCertStore() = default;

ClsCertStore::ClsCertStore(CertificateStore *store) : m_store(store) {}

ClsCertStore::~ClsCertStore() {
    delete m_store;
}

void ClsCertStore::get_VersionX(XString &out) {
    out.setFromUtf8("3.3.0");
}

int ClsCertStore::get_NumCertificates() {
    return m_store ? m_store->getNumCertificates() : 0;
}

ClsCert *ClsCertStore::GetCertificate(int index) {
    FacadeContext frame(*this, "GetCertificate");
    if (!m_store) {
        getLog().logError(kNoStore);
        return nullptr;
    }
    return wrap(m_store->getCertificate(index));
}

int ClsCertStore::get_NumEmailCerts() {
    if (!m_store)
        return 0;
    ExtPtrArray all;
    m_store->getAllCertificates(all);
    int count = 0;
    for (int i = 0; i < all.getSize(); ++i)
        if (auto *c = all.elementAtT<Certificate>(i); c && c->forSecureEmail())
            ++count;
    // Frees the objects that getAllCertificates allocated for this count.
    all.removeAllObjects();
    return count;
}

// The index counts certificates for secure e-mail, not store positions. If the second and third of
// three qualify, index 1 gives the third: the second compares 0 with 1 and raises seen to 1, then
// the third compares equal. A negative or too large index gives null.
ClsCert *ClsCertStore::GetEmailCert(int index) {
    FacadeContext frame(*this, "GetEmailCert");
    if (!m_store) {
        getLog().logError(kNoStore);
        return nullptr;
    }
    ExtPtrArray all;
    m_store->getAllCertificates(all);
    Certificate *found = nullptr;
    int seen = 0;
    for (int i = 0; !found && i < all.getSize(); ++i) {
        auto *c = all.elementAtT<Certificate>(i);
        // The match must leave the array before removeAllObjects runs, or it would be freed while
        // being returned.
        if (c && c->forSecureEmail() && seen++ == index)
            found = static_cast<Certificate *>(all.removeAt(i));
    }
    all.removeAllObjects();
    return wrap(found);
}

// The finder runs after the store test, so the lambdas below may use m_store without checking it.
// It receives a pointer into a local trimmed copy, which must not be kept beyond the call.
template <class Find>
ClsCert *ClsCertStore::find(const char *context, XString &text, bool logMiss, Find finder) {
    FacadeContext frame(*this, context);
    if (!m_store) {
        getLog().logError(kNoStore);
        return nullptr;
    }
    StringBuffer search;
    search.setString(text.getUtf8());
    search.trim();
    Certificate *cert = finder(search.getString());
    if (!cert && logMiss) {
        getLog().logError("Certificate not found");
        getLog().logData("search_string", search.getString());
    }
    return wrap(cert);
}

ClsCert *ClsCertStore::FindCertBySubjectX(XString &text) {
    return find("FindCertBySubject", text, true,
                [this](const char *s) { return m_store->findBySubject(s); });
}

ClsCert *ClsCertStore::FindCertBySubjectCNX(XString &text) {
    return find("FindCertBySubjectCN", text, true,
                [this](const char *s) { return m_store->findBySubjectCN(s); });
}

ClsCert *ClsCertStore::FindCertBySubjectOX(XString &text) {
    return find("FindCertBySubjectO", text, true,
                [this](const char *s) { return m_store->findBySubjectO(s); });
}

ClsCert *ClsCertStore::FindCertBySubjectEX(XString &text) {
    return find("FindCertBySubjectE", text, true,
                [this](const char *s) { return m_store->findByEmail(s); });
}

ClsCert *ClsCertStore::FindCertBySerialX(XString &text) {
    return find("FindCertBySerial", text, true,
                [this](const char *s) { return m_store->findBySerial(s); });
}

ClsCert *ClsCertStore::FindCertForEmailX(XString &text) {
    // Passing false for logMiss makes a miss return null without an error in the log. The first
    // pass takes unexpired certificates and the second admits expired ones, so a valid date wins
    // wherever the certificate stands in the store.
    return find("FindCertForEmail", text, false, [this](const char *s) {
        Certificate *cert = m_store->findForSecureEmail(s, false);
        return cert ? cert : m_store->findForSecureEmail(s, true);
    });
}

// The ClsCert keeps its Certificate, since the store is given the platform context. An empty
// ClsCert returns false before the store is looked at, without a log line.
bool ClsCertStore::AddCertificate(ClsCert *cert) {
    FacadeContext frame(*this, "AddCertificate");
    if (!cert || !cert->getCertificate())
        return false;
    if (!m_store) {
        getLog().logError(kNoStore);
        return false;
    }
    return m_store->addCertificate(cert->getCertificate(), getLog());
}

// Removal goes by thumbprint, so the ClsCert stays loaded and usable after the store has dropped
// its entry.
bool ClsCertStore::RemoveCertificate(ClsCert *cert) {
    FacadeContext frame(*this, "RemoveCertificate");
    if (!cert || !cert->getCertificate())
        return false;
    if (!m_store) {
        getLog().logError(kNoStore);
        return false;
    }
    return m_store->removeCertificate(cert->getCertificate(), getLog());
}

} // namespace vantrel
