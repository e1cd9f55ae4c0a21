/*
 * Builds certificate chains from a leaf and checks which certificates they hold, leaf first.
 * Issuers come from system stores that a test fills beforehand, or from an array of candidates
 * passed to the call. The roots member must exist before any store is opened, and the store flags,
 * which are shared by all chains, are reset before each test.
 */
#include "crypto/certs/CertChain.h"

#include "crypto/certs/Certificate.h"
#include "tests/support/Pkcs7Fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vantrel;

namespace {

std::vector<std::string> names(const CertChain &chain) {
    std::vector<std::string> out;
    for (int i = 0; i < chain.getCount(); ++i) {
        StringBuffer cn;
        chain.getCertificate(i)->getSubjectPart("CN", cn);
        out.push_back(cn.getString());
    }
    return out;
}

// A failed ASSERT leaves only this helper; the calling test goes on.
void addTo(platform::StoreLocation where, const char *store, const char *fixture) {
    platform::CertStorePtr s = platform::CertStore::openSystem(where, store, false);
    ASSERT_TRUE(s);
    ASSERT_EQ(
        s->addCertificate(*test::pkcs7Context(fixture), platform::CERT_STORE_ADD_ALWAYS, nullptr),
        0u);
}

struct CertChainTest : ::testing::Test {
    test::CryptoRoots roots;
    void SetUp() override { CertChain::resetStoreFlags(); }
};

} // namespace

TEST_F(CertChainTest, BuildsUpToButNotIncludingTheRoot) {
    test::trustPkcs7Root(roots);
    struct Case {
        const char *leaf;
        std::vector<std::string> chain;
    };
    // The issuing root is left out, but a leaf that is itself a root stays as the only entry. A
    // leaf with no issuer in the chain also counts as built.
    const Case cases[] = {
        {"signer", {"Signer", "Vantrel PKCS7 Intermediate"}},
        {"selfsigned", {"Self Signed"}},
        {"stranger", {"Stranger"}},
        {"root", {"Vantrel PKCS7 Root"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.leaf);
        CertChain chain;
        std::unique_ptr<Certificate> leaf = test::pkcs7Cert(c.leaf);
        EXPECT_TRUE(chain.buildChain(*leaf));
        EXPECT_EQ(names(chain), c.chain);
        // An index of getCount() or -1 gives null.
        EXPECT_FALSE(chain.getCertificate(chain.getCount()));
        EXPECT_FALSE(chain.getCertContext(-1));
        // The copy belongs to the caller, while getCertificate returns the chain's own object.
        std::unique_ptr<Certificate> copy(chain.getCertificateCopy(0));
        ASSERT_TRUE(copy);
        EXPECT_NE(copy.get(), chain.getCertificate(0));
    }
}

TEST_F(CertChainTest, TakesOnlyAValidIssuerThatSignedTheCertificateBelow) {
    // The first stores hold an impostor of the intermediate's name and the intermediate in an
    // expired form; the valid one sits in a later store.
    addTo(platform::StoreLocation::CurrentUser, "CA", "impostor");
    addTo(platform::StoreLocation::LocalMachine, "CA", "inter-expired");
    addTo(platform::StoreLocation::LocalMachine, "MY", "inter");
    CertChain chain;
    std::unique_ptr<Certificate> leaf = test::pkcs7Cert("signer");
    chain.buildChain(*leaf);
    ASSERT_EQ(names(chain), (std::vector<std::string>{"Signer", "Vantrel PKCS7 Intermediate"}));
    // The names alone could also match the impostor or the expired form, so the encoded bytes
    // decide.
    EXPECT_EQ(chain.getCertContext(1)->encoded(), test::pkcs7Context("inter")->encoded());
}

TEST_F(CertChainTest, CandidatesComeFirstAndMayEndInTheRoot) {
    ExtPtrArray candidates;
    // The root is added before the intermediate; the chain still comes out in issuing order.
    candidates.append(test::pkcs7Cert("root").release());
    candidates.append(test::pkcs7Cert("inter").release());
    CertChain chain;
    std::unique_ptr<Certificate> leaf = test::pkcs7Cert("signer");
    chain.buildChainWith(*leaf, candidates);
    EXPECT_EQ(names(chain), (std::vector<std::string>{"Signer", "Vantrel PKCS7 Intermediate",
                                                      "Vantrel PKCS7 Root"}));
    chain.clear();
    EXPECT_EQ(chain.getCount(), 0);
    candidates.removeAllObjects();
}
