/*
 * Builds a certificate's issuer chain by repeatedly looking for the certificate that signed the
 * last one found, starting from a copy of the signer. Issuers come from the caller's candidates,
 * if given, and then from five system stores. A match needs both the right name and a signature
 * that verifies against it. The chain owns its certificates, runs from the signer upwards and is
 * emptied before each build. Which stores could be opened is remembered for the whole process,
 * across all chains.
 */
#include "crypto/certs/CertChain.h"

#include "crypto/certs/Certificate.h"
#include "crypto/certs/CertificateStore.h"
#include "foundation/log/LogNull.h"
#include "platform/certs/CertTrust.h"

#include <atomic>
#include <memory>

namespace vantrel {

namespace {

constexpr int kMaxIssuers = 20;
constexpr int kStoreCount = 5;

// Indexed like the cases of openChainStore. A store that once fails to open is skipped by later
// builds until resetStoreFlags runs; the flags are atomic because chains on different threads
// share them.
std::atomic<bool> g_storeUsable[kStoreCount] = {true, true, true, true, true};

CertificateStore *openChainStore(int which, LogBase &log) {
    switch (which) {
    case 0:
        return CertificateStore::openCurrentUserCaStore(true, log);
    case 1:
        return CertificateStore::openLocalMachineCaStore(true, log);
    case 2:
        return CertificateStore::openLocalMachineAuthRootStore(true, log);
    case 3:
        return CertificateStore::openLocalMachineStore(true, log);
    default:
        return CertificateStore::openLocalMachineRootStore(true, log);
    }
}

// The first certificate of the store whose X.500 subject is `issuerDn` and that signed `below`
// (and, with `unexpiredOnly`, has not expired), or null.
Certificate *issuerIn(const CertificateStore &store, const StringBuffer &issuerDn,
                      const Certificate &below, bool unexpiredOnly) {
    ExtPtrArray all;
    store.getAllCertificates(all);
    Certificate *found = nullptr;
    for (int i = 0; i < all.getSize(); ++i) {
        Certificate *c = all.elementAtT<Certificate>(i);
        if (found || !c || !c->getContext())
            continue;
        StringBuffer subject;
        c->getSubjectX500(subject);
        if (!subject.equals(issuerDn.getString()) || (unexpiredOnly && c->isExpired()) ||
            !platform::certSignedBy(*below.getContext(), *c->getContext()))
            continue;
        // The match is taken out of the array so that the clean-up below does not remove it too;
        // the caller then owns it.
        found = static_cast<Certificate *>(all.removeAt(i--));
    }
    all.removeAllObjects();
    return found;
}

} // namespace

CertChain::CertChain() = default;

CertChain::~CertChain() {
    clear();
}

void CertChain::resetStoreFlags() {
    for (auto &flag : g_storeUsable)
        flag.store(true);
}

Certificate *CertChain::getCertificate(int index) const {
    return m_certs.elementAtT<Certificate>(index);
}

Certificate *CertChain::getCertificateCopy(int index) const {
    Certificate *c = getCertificate(index);
    return c ? c->clone() : nullptr;
}

platform::CertPtr CertChain::getCertContext(int index) const {
    Certificate *c = getCertificate(index);
    return c ? c->getContext() : nullptr;
}

void CertChain::clear() {
    m_certs.removeAllObjects();
}

bool CertChain::buildChain(Certificate &signer) {
    return build(signer, nullptr);
}

bool CertChain::buildChainWith(Certificate &signer, ExtPtrArray &candidates) {
    return build(signer, &candidates);
}

bool CertChain::build(Certificate &signer, ExtPtrArray *candidates) {
    clear();
    LogNull quiet;
    std::unique_ptr<CertificateStore> stores[kStoreCount];
    for (int i = 0; i < kStoreCount; ++i) {
        if (!g_storeUsable[i].load())
            continue;
        stores[i].reset(openChainStore(i, quiet));
        if (!stores[i])
            g_storeUsable[i].store(false);
    }
    Certificate *first = signer.clone();
    if (!first)
        return true;
    // The signer's copy is always element 0, even when it is self-signed and the search ends at
    // once.
    m_certs.append(first);
    // The limit also ends a search that goes in circles, as when two certificates have signed each
    // other. The chain holds at most 21 certificates, the signer and 20 issuers.
    for (int step = 0; step < kMaxIssuers; ++step) {
        Certificate *last = getCertificate(getCount() - 1);
        if (last->isSelfSigned())
            break;
        Certificate *issuer = nullptr;
        if (candidates) {
            StringBuffer issuerName;
            last->getIssuerName(issuerName);
            for (int i = 0; !issuer && i < candidates->getSize(); ++i) {
                Certificate *c = candidates->elementAtT<Certificate>(i);
                StringBuffer subject;
                if (c && c->getContext())
                    c->getSubjectName(subject);
                if (c && c->getContext() && subject.equals(issuerName.getString()) &&
                    platform::certSignedBy(*last->getContext(), *c->getContext()))
                    issuer = c->clone();
            }
        }
        if (!issuer) {
            StringBuffer issuerDn;
            last->getIssuerX500(issuerDn);
            // Stores are tried in index order and the first match wins. Expired issuers are passed
            // over only when no candidates were given.
            for (int i = 0; !issuer && i < kStoreCount; ++i)
                if (stores[i])
                    issuer = issuerIn(*stores[i], issuerDn, *last, candidates == nullptr);
        }
        if (!issuer)
            break;
        // Without candidates the self-signed root is left out of the chain; with them it is
        // appended, and the next turn stops at it.
        if (!candidates && issuer->isSelfSigned()) {
            delete issuer;
            break;
        }
        m_certs.append(issuer);
    }
    // A missing issuer is not an error: the result is true however short the chain is, so its
    // completeness has to be judged from the certificates in it.
    return true;
}

} // namespace vantrel
