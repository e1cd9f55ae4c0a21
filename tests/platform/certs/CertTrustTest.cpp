/*
 * Checks how a certificate's chain is judged: which trust bits it gets, where its issuers are
 * looked for, and how CRLs in the stores decide revocation. The tests fill temporary stores
 * through CryptoRoots and ask again after each change, so they also show that results follow the
 * stores' present content.
 */
#include "platform/certs/CertTrust.h"
#include "platform/certs/CertStore.h"
#include "platform/system/OsError.h"
#include "tests/support/CertFixtures.h"

#include <gtest/gtest.h>

#include <string>

using namespace vantrel::platform;
using vantrel::test::CryptoRoots;
using vantrel::test::fixtureContext;

namespace {

constexpr uint32_t kTime = CERT_TRUST_IS_NOT_TIME_VALID;
constexpr uint32_t kSignature = CERT_TRUST_IS_NOT_SIGNATURE_VALID;
constexpr uint32_t kUntrusted = CERT_TRUST_IS_UNTRUSTED_ROOT;
constexpr uint32_t kPartial = CERT_TRUST_IS_PARTIAL_CHAIN;

uint32_t statusOf(const CertPtr &cert) {
    // The start value has all bits set, so a status that was never written cannot pass for 0, the
    // result of a chain without faults.
    uint32_t status = 0xFFFFFFFF;
    EXPECT_TRUE(certChainStatus(*cert, status));
    return status;
}

} // namespace

TEST(CertTrust, ChainFaultsMapOntoTrustBits) {
    CryptoRoots roots;
    roots.trustTestRoot();
    struct Case {
        const char *fixture;
        uint32_t status;
    };
    // The comparison is exact, so an additional bit fails a case too. The two self-signed
    // certificates form complete chains that end in an untrusted root, while the issuer of
    // other-leaf.pem is not found and its chain stays partial.
    const Case cases[] = {
        {"leaf-good.pem", 0},
        {"inter-ca.pem", 0},
        {"root-ca.pem", 0},
        {"leaf-expired.pem", kTime},
        {"leaf-notyet.pem", kTime},
        {"leaf-badsig.pem", kSignature},
        {"self-signed.pem", kUntrusted},
        {"other-root.pem", kUntrusted},
        {"other-leaf.pem", kPartial},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fixture);
        EXPECT_EQ(statusOf(fixtureContext(c.fixture)), c.status);
    }
}

TEST(CertTrust, IssuersComeFromTheCaStoresAndTheCertificatesOwnStore) {
    CryptoRoots roots;
    roots.add(StoreLocation::LocalMachine, "ROOT", {"root-ca.pem"});
    CertPtr leaf = fixtureContext("leaf-good.pem");
    // The root is trusted, but the intermediate between it and the leaf is in no store yet.
    EXPECT_EQ(statusOf(leaf), kPartial);

    CertStorePtr memory = CertStore::openMemory();
    CertPtr inStore;
    ASSERT_EQ(memory->addCertificate(*leaf, CERT_STORE_ADD_NEW, &inStore), 0u);
    EXPECT_EQ(statusOf(inStore), kPartial);
    ASSERT_EQ(memory->addCertificate(*fixtureContext("inter-ca.pem"), CERT_STORE_ADD_NEW, nullptr),
              0u);
    // Only the copy in the memory store can find this intermediate, since a certificate's own
    // store is searched for issuers; leaf belongs to no such store.
    EXPECT_EQ(statusOf(inStore), 0u);

    // A root that is only in an untrusted store is not trusted; the engine sees store changes.
    CryptoRoots others;
    // The new roots take the place of the first ones: if the first ROOT store still counted, the
    // chain would give 0 here.
    others.add(StoreLocation::CurrentUser, "CA", {"inter-ca.pem", "root-ca.pem"});
    EXPECT_EQ(statusOf(leaf), kUntrusted);
    others.add(StoreLocation::CurrentUser, "ROOT", {"root-ca.pem"});
    EXPECT_EQ(statusOf(leaf), 0u);
}

TEST(CertTrust, RevocationComesFromTheStoresCrls) {
    CryptoRoots roots;
    roots.trustTestRoot();
    CertPtr revoked = fixtureContext("leaf-revoked.pem");
    CertPtr good = fixtureContext("leaf-good.pem");
    // Without a CRL from the issuer the answer is that no check was possible, which is kept apart
    // from the 0 for a certificate known not to be revoked.
    EXPECT_EQ(certRevocationStatus(*revoked), kCryptENoRevocationCheck);
    EXPECT_EQ(certRevocationStatus(*fixtureContext("other-leaf.pem")), kCryptENoRevocationCheck);

    const std::vector<uint8_t> crl = vantrel::test::fixtureDer("inter.crl");
    CertStorePtr ca = CertStore::openSystem(StoreLocation::LocalMachine, "CA", false);
    ASSERT_EQ(ca->addCrl(crl.data(), crl.size()), 0u);
    EXPECT_EQ(certRevocationStatus(*revoked), kCryptERevoked);
    EXPECT_EQ(certRevocationStatus(*good), 0u);
    // The CRL speaks only for its issuer's certificates.
    EXPECT_EQ(certRevocationStatus(*fixtureContext("inter-ca.pem")), kCryptENoRevocationCheck);
    // One byte is missing, so the encoding is incomplete and the store refuses it.
    EXPECT_EQ(ca->addCrl(crl.data(), crl.size() - 1), kCryptEAsn1BadTag);
}
