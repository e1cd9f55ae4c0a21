#pragma once
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/VantrelObject.h"
#include "platform/certs/CertContext.h"

namespace vantrel {

class Certificate;

// The certificates above a signing certificate, looked up in the current user's "CA" store and
// the local machine's "CA", "AUTHROOT", "MY" and "ROOT" stores: the signing certificate first,
// then each issuer of the one before, at most 20 issuers. An issuer is taken only when it
// signed the certificate below it. A store that fails to open is not tried again in the
// process.
class CertChain : public VantrelObject {
public:
    CertChain();
    ~CertChain() override;
    CertChain(const CertChain &) = delete;
    CertChain &operator=(const CertChain &) = delete;

    // Only unexpired issuers (validity compared in UTC); a self-signed issuer (the root) ends
    // the chain without being added.
    bool buildChain(Certificate &signer);
    // Looks among the candidates (simple subject name equal to the simple issuer name) before
    // the stores, takes expired issuers too, and appends a self-signed issuer as the last one.
    bool buildChainWith(Certificate &signer, ExtPtrArray &candidates);

    int getCount() const { return m_certs.getSize(); }
    Certificate *getCertificate(int index) const;
    Certificate *getCertificateCopy(int index) const;
    platform::CertPtr getCertContext(int index) const;
    void clear();

    // Lets every store be tried again (for tests that start from a new process's state).
    static void resetStoreFlags();

private:
    bool build(Certificate &signer, ExtPtrArray *candidates);

    ExtPtrArray m_certs;
};

} // namespace vantrel
