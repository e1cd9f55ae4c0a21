/*
 * Tests the list of certificates that can serve as a client's identity, those whose private key is
 * at hand, and the search for one that a server would accept. The store comes either from a PEM
 * file set with setPersonalStoreFile or, without a file, from the user's MY store and its key
 * containers. The setting has to be made before PersonalStore::open, so the fixture's helper does
 * both in that order.
 */
#include "platform/certs/PersonalStore.h"

#include "platform/certs/CertStore.h"
#include "platform/crypto/KeyContainers.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TlsServers.h"

#include <string>
#include <vector>

using namespace vantrel;
using platform::PersonalStore;

namespace {

class PersonalStoreFile : public ::testing::Test {
protected:
    void SetUp() override { VT_REQUIRE_TLS_CERTS(); }
    // The path is a setting of the whole process and would reach later tests. TearDown also runs
    // after a failed assertion, so the path is cleared in that case too.
    void TearDown() override { platform::setPersonalStoreFile(nullptr); }

    std::unique_ptr<PersonalStore> openWith(const std::string &path) {
        platform::setPersonalStoreFile(path.c_str());
        return PersonalStore::open();
    }
    test::TempDir dir;
};

} // namespace

TEST_F(PersonalStoreFile, AbsentOrUnreadableStoresOpenEmpty) {
    // With no file set, open falls back to the user's MY store; the temporary roots make that an
    // empty one instead of the store of whoever runs the tests.
    test::CryptoRoots roots;
    platform::setPersonalStoreFile(nullptr);
    auto none = PersonalStore::open();
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->count(), 0);
    EXPECT_EQ(none->findClientChain({}, -1), -1);

    const std::string garbage = dir.file("garbage.pem");
    test::writeFileBytes(garbage, "-----BEGIN CERTIFICATE-----\nnot base64\n");
    // A missing file, damaged PEM and a directory in place of a file all give an empty store, so
    // callers get an object to ask and not a null pointer.
    for (const std::string &path : {dir.file("missing.pem"), garbage, dir.path()}) {
        SCOPED_TRACE(path);
        auto store = openWith(path);
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(store->count(), 0);
    }
}

TEST_F(PersonalStoreFile, OnlyCertificatesWithTheirKeyAreListed) {
    const std::string client = test::readFileBytes(test::tlsCertPath("client.pem"));
    const std::string clientKey = test::readFileBytes(test::tlsCertPath("client.key"));
    const std::string otherKey = test::readFileBytes(test::tlsCertPath("other-client.key"));
    const std::string ca = test::readFileBytes(test::tlsCertPath("client-ca.pem"));
    struct Case {
        const char *what;
        std::string pem;
        int count;
    };
    // Key and certificate are paired by whether they fit, not by their order in the file. A
    // certificate without its key is left out, so adding the CA does not raise the count from 1 to
    // 2.
    const Case cases[] = {
        {"certificate and key", client + clientKey, 1},
        {"key before certificate", clientKey + client, 1},
        {"someone else's key", client + otherKey, 0},
        {"a CA certificate without key", ca, 0},
        {"a certificate, its key and its CA", client + clientKey + ca, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("store.pem");
        test::writeFileBytes(path, c.pem);
        auto store = openWith(path);
        EXPECT_EQ(store->count(), c.count);
        if (c.count == 1) {
            EXPECT_EQ(store->subject(0), "O = Vantrel Tests, CN = vantrel-client");
        }
    }
}

TEST_F(PersonalStoreFile, ClientChainsNeedTheClientAuthenticationUsage) {
    // other-client (clientAuth), client-serverusage (serverAuth only), client (clientAuth).
    auto store = openWith(test::tlsCertPath("store-client.pem"));
    ASSERT_EQ(store->count(), 3);
    EXPECT_EQ(store->subject(0), "O = Vantrel Tests, CN = vantrel-other-client");
    EXPECT_EQ(store->subject(1), "O = Vantrel Tests, CN = vantrel-client-serverusage");
    EXPECT_EQ(store->subject(2), "O = Vantrel Tests, CN = vantrel-client");
    // The valid indexes are 0 to 2; one past the end gives an empty string.
    EXPECT_EQ(store->subject(3), "");
    const std::vector<std::string> any;
    // The second argument is the index of the previous match and the search goes on behind it: -1
    // finds 0, 0 passes over 1 and finds 2, and 2 finds nothing more, which is reported as -1.
    EXPECT_EQ(store->findClientChain(any, -1), 0);
    EXPECT_EQ(store->findClientChain(any, 0), 2) << "the serverAuth-only certificate is passed";
    EXPECT_EQ(store->findClientChain(any, 2), -1);
    // The length is given because the literal contains a null byte, at which the string would
    // otherwise end.
    EXPECT_EQ(store->findClientChain({std::string("\x30\x00", 2)}, -1), -1)
        << "an issuer name nobody carries";
}

// Without a file the store is the user's MY store: a certificate counts when its key link names
// a container holding its key; MY and the CA stores give the issuers.
TEST(PersonalStore, ReadsTheUsersMyStoreAndItsKeyContainers) {
    test::CryptoRoots roots;
    platform::setPersonalStoreFile(nullptr);
    using platform::StoreLocation;
    // A container is created first and its key written in a second step.
    ASSERT_EQ(platform::keyContainerCreate(false, "tls client"), 0u);
    ASSERT_EQ(
        platform::keyContainerWriteKey(false, "tls client", test::fixtureDer("leaf-good.key")), 0u);
    ASSERT_EQ(platform::keyContainerCreate(false, "wrong key"), 0u);
    ASSERT_EQ(
        platform::keyContainerWriteKey(false, "wrong key", test::fixtureDer("leaf-email.key")), 0u);
    roots.add(StoreLocation::CurrentUser, "CA", {"inter-ca.pem"});
    platform::CertStorePtr my =
        platform::CertStore::openSystem(StoreLocation::CurrentUser, "MY", false);
    ASSERT_TRUE(my);
    struct Entry {
        const char *fixture;
        const char *container;
    };
    // Each of the first three entries misses in its own way: no key link, a link to a container
    // whose key belongs to another certificate, and a link to a container that does not exist.
    // Only the last one has its own key, so the count below is 1.
    const Entry entries[] = {
        {"leaf-plain.pem", nullptr},
        {"leaf-highserial.pem", "wrong key"},
        {"leaf-email.pem", "no such container"},
        {"leaf-good.pem", "tls client"},
    };
    for (const Entry &e : entries) {
        platform::CertPtr added;
        ASSERT_EQ(my->addCertificate(*test::fixtureContext(e.fixture), platform::CERT_STORE_ADD_NEW,
                                     &added),
                  0u);
        if (e.container) {
            platform::KeyProvInfo link;
            link.container = e.container;
            ASSERT_EQ(added->setKeyProvInfo(&link), 0u);
        }
    }
    auto store = PersonalStore::open();
    ASSERT_EQ(store->count(), 1);
    EXPECT_EQ(store->subject(0), "C = DE, O = Vantrel Tests, CN = good.example");
    // This is the issuer named in the intermediate, that is the root's name. The leaf names only
    // the intermediate as its issuer, so a match needs the step through the CA store; the root
    // itself was put in no store.
    const std::vector<uint8_t> root = test::fixtureContext("inter-ca.pem")->issuerDer();
    EXPECT_EQ(store->findClientChain({std::string(root.begin(), root.end())}, -1), 0)
        << "the chain reaches the root through the intermediate of the CA store";
}
