/*
 * Exercises certificate stores in memory, in files and in the registry: finding, adding, removing,
 * saving and describing. Each test gets its own roots and log from the fixture, and several start
 * from a memory store filled in a fixed order, on which the expected results rest. Openers and
 * finders return objects that the caller owns, so they go straight into a unique_ptr. Tests that
 * look at log text clear the log first, so that earlier calls cannot supply the lines they expect.
 */
#include "crypto/certs/CertificateStore.h"
#include "crypto/certs/Certificate.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/Logger.h"
#include "platform/crypto/KeyContainers.h"
#include "platform/certs/SerializedStore.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/LogText.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace vantrel;

namespace {

std::unique_ptr<Certificate> fixture(const std::string &name) {
    return std::make_unique<Certificate>(test::fixtureContext(name));
}

// A missing certificate becomes the text "(none)", so the tables can expect a miss in the same
// column as a name.
std::string cnOf(const Certificate *cert) {
    StringBuffer cn;
    if (!cert)
        return "(none)";
    cert->getSubjectPart("CN", cn);
    return cn.getString();
}

// The order matters: finders return the first match, and tests address entries by index, such as 2
// for leaf-email.pem. Append new fixtures at the end, and check that they add no earlier or
// additional match.
const char *kStoreFixtures[] = {
    "leaf-good.pem",  "leaf-expired.pem", "leaf-email.pem", "leaf-jimbob.pem",   "leaf-bob.pem",
    "leaf-multi.pem", "leaf-plain.pem",   "leaf-utf8.pem",  "leaf-quotedcn.pem",
};

class CertificateStoreTest : public ::testing::Test {
protected:
    std::unique_ptr<CertificateStore> filled() {
        std::unique_ptr<CertificateStore> store(CertificateStore::openMemoryStore(log));
        for (const char *name : kStoreFixtures) {
            auto cert = fixture(name);
            // EXPECT and not ASSERT, because ASSERT can only be used in functions that return
            // void.
            EXPECT_TRUE(store->addCertificate(cert.get(), log)) << name;
        }
        return store;
    }

    // Built before the test body runs, so that stores opened there find these roots in place.
    test::CryptoRoots roots;
    Logger log;
};

} // namespace

TEST_F(CertificateStoreTest, FindersWalkTheStoreInOrder) {
    auto store = filled();
    ASSERT_EQ(store->getNumCertificates(), static_cast<int>(std::size(kStoreFixtures)));
    // The serial and the subject text are read from the fixtures, so the table stays right if the
    // certificates are generated anew. The lambdas refer to these variables, which must outlive
    // the table.
    StringBuffer expiredSerial;
    fixture("leaf-expired.pem")->getSerialNumber(expiredSerial);
    StringBuffer utf8Subject;
    fixture("leaf-utf8.pem")->getSubjectX500(utf8Subject);
    const std::string utf8Dn = utf8Subject.getString();
    struct Case {
        const char *what;
        std::function<Certificate *(const CertificateStore &)> find;
        const char *cn; // "(none)" when nothing is found
    };
    const Case cases[] = {
        {"serial, ignoring case", [](auto &s) { return s.findBySerial("0102"); }, "Plain Leaf"},
        {"an expired certificate by serial",
         [&](auto &s) { return s.findBySerial(expiredSerial.getString()); }, "expired.example"},
        {"CN ignoring case and blanks", [](auto &s) { return s.findBySubjectCN(" GOOD.example "); },
         "good.example"},
        {"no expired certificate by CN",
         [](auto &s) { return s.findBySubjectCN("expired.example"); }, "(none)"},
        {"a CN the X.500 text quotes", [](auto &s) { return s.findBySubjectCN("doe, jane"); },
         "Doe, Jane"},
        {"the first of two CNs", [](auto &s) { return s.findBySubjectCN("Bob"); }, "Bob"},
        {"e-mail: an E part", [](auto &s) { return s.findByEmail("JIMBOB@x.org"); }, "Jim Bob"},
        {"e-mail: the first of two RFC 822 names",
         [](auto &s) { return s.findByEmail("alice@example.org"); }, "Alice Smith"},
        {"e-mail: the second of two RFC 822 names",
         [](auto &s) { return s.findByEmail("alice.smith@example.net"); }, "Alice Smith"},
        {"e-mail: part of an address is no address",
         [](auto &s) { return s.findByEmail("smith@example.net"); }, "(none)"},
        {"O", [](auto &s) { return s.findBySubjectO("smith, jones & co"); }, "Bob"},
        {"subject: an OU", [](auto &s) { return s.findBySubject("sales+marketing"); }, "Bob"},
        {"subject: a country", [](auto &s) { return s.findBySubject("DE"); }, "good.example"},
        {"subject: a CN first", [](auto &s) { return s.findBySubject("Plain Leaf"); },
         "Plain Leaf"},
        {"subject text: a whole address",
         [](auto &s) { return s.findBySubjectText("bob@x.org", false); }, "Bob"},
        {"subject text: a piece of the name",
         [](auto &s) { return s.findBySubjectText("jim", false); }, "Jim Bob"},
        {"subject text: expired only when allowed",
         [](auto &s) { return s.findBySubjectText("expired.ex", false); }, "(none)"},
        {"subject text: expired allowed",
         [](auto &s) { return s.findBySubjectText("expired.ex", true); }, "expired.example"},
        {"subject DN exactly", [&](auto &s) { return s.findBySubjectDN(utf8Dn.c_str(), false); },
         "J\xC3\xBCrgen M\xC3\xBCller"},
        {"subject DN is case-sensitive",
         [](auto &s) { return s.findBySubjectDN("C=de, O=Vantrel Tests, CN=good.example", false); },
         "(none)"},
        {"secure e-mail: a whole address",
         [](auto &s) { return s.findForSecureEmail("bob@x.org", false); }, "Bob"},
        {"secure e-mail: a name", [](auto &s) { return s.findForSecureEmail("alice", false); },
         "Alice Smith"},
        {"secure e-mail: an E part without the usage extension",
         [](auto &s) { return s.findForSecureEmail("plain@example.org", false); }, "Plain Leaf"},
        {"secure e-mail: not for a server certificate",
         [](auto &s) { return s.findForSecureEmail("good.example", false); }, "(none)"},
        {"secure e-mail: an empty text names nobody",
         [](auto &s) { return s.findForSecureEmail("", true); }, "(none)"},
        {"subject text: an empty text names nobody",
         [](auto &s) { return s.findBySubjectText("", true); }, "(none)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each finder hands over an object of its own, which is freed at the end of the round.
        std::unique_ptr<Certificate> found(c.find(*store));
        EXPECT_EQ(cnOf(found.get()), c.cn);
    }
    auto good = fixture("leaf-good.pem");
    std::unique_ptr<Certificate> byIssuer(
        store->findByCertInfo(good->getContext()->issuerDer(), good->getContext()->serialNumber()));
    EXPECT_EQ(cnOf(byIssuer.get()), "good.example");
    // The serial is right but the subject stands in the issuer's place, so there is no match: both
    // values have to agree.
    EXPECT_FALSE(store->findByCertInfo(good->getContext()->subjectDer(),
                                       good->getContext()->serialNumber()));
    std::unique_ptr<Certificate> third(store->getCertificate(2));
    EXPECT_EQ(cnOf(third.get()), "Alice Smith");
    // An index past the end gives null.
    EXPECT_FALSE(store->getCertificate(99));
    ExtPtrArray all;
    store->getAllCertificates(all);
    // Expired certificates are included, unlike in the search by CN.
    EXPECT_EQ(all.getSize(), store->getNumCertificates());
    all.removeAllObjects();
}

TEST_F(CertificateStoreTest, AddingAndRemoving) {
    // False asks for a writable store; the read-only case comes at the end of the test.
    std::unique_ptr<CertificateStore> my(CertificateStore::openCurrentUserStore(false, log));
    std::unique_ptr<CertificateStore> ca(CertificateStore::openCurrentUserCaStore(false, log));
    ASSERT_TRUE(my && ca);
    auto inter = fixture("inter-ca.pem");
    log.clearLog();
    EXPECT_TRUE(my->addCertificate(inter.get(), log));
    EXPECT_TRUE(test::appearsInOrder(
        test::logText(log), {"adding_cert: DE, Vantrel Tests, Vantrel Test Intermediate",
                             "cert_store_location: (registry) HKEY_CURRENT_USER/[Current User "
                             "Certificate Store]",
                             "Successfully added certificate to certificate store."}));
    log.clearLog();
    // Adding a certificate that the store already has counts as success. Only the log tells the
    // two cases apart.
    EXPECT_TRUE(my->addCertificate(inter.get(), log));
    EXPECT_NE(test::logText(log).find("Certificate already exists in store, no need to add."),
              std::string::npos);
    EXPECT_FALSE(my->addCertificate(nullptr, log));
    EXPECT_NE(test::logText(log).find("NULL value passed to addCertificate"), std::string::npos);
    ASSERT_TRUE(ca->addCertificate(inter.get(), log));

    // A certificate handed out by the CA store, removed from MY, leaves CA as it was.
    std::unique_ptr<Certificate> fromCa(ca->getCertificate(0));
    // The object came from the other store, so the entry to remove has to be found by what the
    // certificate is, not by which store handed it out.
    ASSERT_TRUE(my->removeCertificate(fromCa.get(), log));
    EXPECT_EQ(my->getNumCertificates(), 0);
    EXPECT_EQ(ca->getNumCertificates(), 1);
    // Opened anew, so the count comes from what was stored and not from the state held by the
    // first CA object.
    std::unique_ptr<CertificateStore> caAgain(CertificateStore::openCurrentUserCaStore(true, log));
    EXPECT_EQ(caAgain->getNumCertificates(), 1);
    log.clearLog();
    // The certificate is already gone from MY, so a second removal fails and the log gives the
    // reason.
    EXPECT_FALSE(my->removeCertificate(fromCa.get(), log));
    EXPECT_NE(test::logText(log).find("Cannot find object or property."), std::string::npos);
    EXPECT_FALSE(my->removeCertificate(nullptr, log));

    // A read-only store refuses with the reason.
    log.clearLog();
    // This certificate is not in the store yet. One that is already there could succeed without
    // any writing, as above, and would not show the refusal.
    EXPECT_FALSE(caAgain->addCertificate(fixture("root-ca.pem").get(), log));
    EXPECT_NE(test::logText(log).find("(addCertificate) Access is denied."), std::string::npos);
}

TEST_F(CertificateStoreTest, OpenersDescribeThemselves) {
    struct Case {
        const char *what;
        std::function<CertificateStore *(LogBase &)> open;
        const char *description;
        const char *spec;
    };
    const std::string file = roots.dir.file("store.sst");
    // The spec text records the location but not which store was opened there: machine MY, CA,
    // ROOT and AUTHROOT all give "2,2,". Only the description tells them apart. A registry path is
    // kept in base64 after kind 4.
    const Case cases[] = {
        {"user CA", [](LogBase &l) { return CertificateStore::openCurrentUserCaStore(true, l); },
         "(registry) HKEY_CURRENT_USER/[CA Current User Certificate Store]", "1,1,"},
        {"machine MY", [](LogBase &l) { return CertificateStore::openLocalMachineStore(true, l); },
         "(registry) HKEY_LOCAL_MACHINE/[Local Machine Certificate Store]", "2,2,"},
        {"machine CA",
         [](LogBase &l) { return CertificateStore::openLocalMachineCaStore(true, l); },
         "(registry) HKEY_LOCAL_MACHINE/[CA Local Machine Certificate Store]", "2,2,"},
        {"machine ROOT",
         [](LogBase &l) { return CertificateStore::openLocalMachineRootStore(true, l); },
         "(registry) HKEY_LOCAL_MACHINE/[ROOT Local Machine Certificate Store]", "2,2,"},
        {"machine AUTHROOT",
         [](LogBase &l) { return CertificateStore::openLocalMachineAuthRootStore(true, l); },
         "(registry) HKEY_LOCAL_MACHINE/[AuthRoot Local Machine Certificate Store]", "2,2,"},
        {"a created registry path",
         [](LogBase &l) {
             return CertificateStore::openOrCreateHkcuRegistryStore("Software/A/B", l);
         },
         "(registry) HKEY_CURRENT_USER/Software/A/B", "4,1,U29mdHdhcmUvQS9C"},
        {"memory", [](LogBase &l) { return CertificateStore::openMemoryStore(l); },
         "[In-Memory Certificate Store]", "0,0,"},
        {"a new file",
         [&](LogBase &l) { return CertificateStore::createFileStore(file.c_str(), l); }, nullptr,
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<CertificateStore> store(c.open(log));
        ASSERT_TRUE(store) << test::logText(log);
        // A duplicate must give the same description and spec as the store it came from, so both
        // go through the same checks.
        std::unique_ptr<CertificateStore> copy(store->duplicate(log));
        for (CertificateStore *s : {store.get(), copy.get()}) {
            StringBuffer where, spec;
            s->describe(where);
            s->getSpecString(spec);
            // A null description marks the file row, whose text contains a path known only at run
            // time. The joined string lives until the end of this statement, long enough for the
            // comparison.
            EXPECT_STREQ(where.getString(),
                         c.description ? c.description : ("(file) " + file).c_str());
            // Null here means that the row does not check the spec.
            if (c.spec) {
                EXPECT_STREQ(spec.getString(), c.spec);
            }
        }
    }
    // The library's store: read-only on a machine without the key gives null and creates
    // nothing; for writing it is created.
    EXPECT_FALSE(CertificateStore::openLibraryStore(true, log));
    // Looks at the parent key, so that a path created only in part would be noticed too.
    EXPECT_FALSE(std::filesystem::exists(roots.hklm + "/Software/Vantrel"));
    std::unique_ptr<CertificateStore> library(CertificateStore::openLibraryStore(false, log));
    ASSERT_TRUE(library);
    EXPECT_TRUE(std::filesystem::is_directory(roots.hklm + "/Software/Vantrel/SystemCertificates"));
    // Read-only opening of a missing key or file gives null, as with the library's store.
    EXPECT_FALSE(CertificateStore::openHkcuRegistryStore("Software/Missing", true, log));
    EXPECT_FALSE(CertificateStore::openFileStore(roots.dir.file("missing.sst").c_str(), true, log));
}

TEST_F(CertificateStoreTest, SavingAFileStoreReplacesItWhole) {
    const std::string path = roots.dir.file("store.sst");
    // The file does not exist yet; opening it for writing is enough to get a store.
    std::unique_ptr<CertificateStore> store(
        CertificateStore::openFileStore(path.c_str(), false, log));
    ASSERT_TRUE(store);
    for (const char *name : {"leaf-good.pem", "inter-ca.pem", "root-ca.pem"})
        ASSERT_TRUE(store->addCertificate(fixture(name).get(), log));
    // No save is called between the additions and this line, so each change must have reached the
    // file by itself. The size is kept to compare with the shorter file later.
    const auto full = std::filesystem::file_size(path);
    auto good = fixture("leaf-good.pem");
    auto inter = fixture("inter-ca.pem");
    // Two of the three certificates go, and the one added last stays. Data that stood before it in
    // the file must therefore be replaced, not just cut off at the end.
    ASSERT_TRUE(store->removeCertificate(good.get(), log));
    ASSERT_TRUE(store->removeCertificate(inter.get(), log));
    // No bytes of the removed certificates stay behind the shorter store.
    const std::string bytes = test::readFileBytes(path);
    EXPECT_LT(bytes.size(), full);
    std::vector<platform::StoreContext> contexts;
    // The whole file has to parse as one store, so leftovers behind the new content would not go
    // unnoticed.
    ASSERT_TRUE(platform::parseSerializedStore(reinterpret_cast<const uint8_t *>(bytes.data()),
                                               bytes.size(), contexts));
    ASSERT_EQ(contexts.size(), 1u);
    EXPECT_EQ(contexts[0].encoded, test::fixtureDer("root-ca.pem"));
    const std::vector<uint8_t> der = test::fixtureDer("leaf-good.pem");
    // Searches for 60 bytes from the middle of the removed certificate, from offset 200 to 259.
    // The fixture must be at least 260 bytes long for this.
    EXPECT_EQ(bytes.find(std::string(der.begin() + 200, der.begin() + 260)), std::string::npos);

    // Memory and registry stores keep what they have without saving.
    std::unique_ptr<CertificateStore> memory(CertificateStore::openMemoryStore(log));
    EXPECT_TRUE(memory->saveStore(log));
    // The duplicate of a file store can be saved as well.
    std::unique_ptr<CertificateStore> copy(store->duplicate(log));
    EXPECT_TRUE(copy->saveStore(log));
}

TEST_F(CertificateStoreTest, AFailedSaveKeepsTheOldFile) {
    // The test depends on file modes denying a write. They do not hold back root, for whom the
    // save would succeed.
    VT_RUN_UNPRIVILEGED();
    const std::string dir = roots.dir.file("locked");
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    const std::string path = dir + "/store.sst";
    std::unique_ptr<CertificateStore> store(
        CertificateStore::openFileStore(path.c_str(), false, log));
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->addCertificate(fixture("root-ca.pem").get(), log));
    // Taken after the first successful save, this is the content that the failed one must leave
    // untouched.
    const std::string before = test::readFileBytes(path);
    chmod(path.c_str(), 0444);
    // Both modes are needed. The read-only file prevents writing in place, and the read-only
    // directory prevents creating a new file beside it and renaming it over the old one.
    chmod(dir.c_str(), 0555);
    log.clearLog();
    // The failed save makes the addition itself report failure.
    EXPECT_FALSE(store->addCertificate(fixture("inter-ca.pem").get(), log));
    EXPECT_TRUE(test::appearsInOrder(test::logText(log),
                                     {"(savingCertStore) ", "Failed to save cert store"}))
        << test::logText(log);
    // Deleting a file needs write permission on its directory, so this lets the directory be
    // removed later. The checks above use EXPECT, so this line is reached even when they fail.
    chmod(dir.c_str(), 0700);
    EXPECT_EQ(test::readFileBytes(path), before);
}

TEST_F(CertificateStoreTest, LogsTheCertificatesThatHaveAKeyExchangeKey) {
    auto store = filled();
    // The two differ only in the kind of key they name. No key is created; the test sets just the
    // property on the certificates.
    platform::KeyProvInfo exchange{"c", "", 1, 0, platform::AT_KEYEXCHANGE};
    platform::KeyProvInfo signature{"c", "", 1, 0, platform::AT_SIGNATURE};
    // These are the store's own entries in the order they were added, so properties set through
    // them are seen by the logging below.
    std::vector<platform::CertPtr> all = store->getStore()->certificates();
    // Of the three, only the first is to be logged: the second has an exchange key but is expired,
    // and the third is current but has a signature key.
    ASSERT_EQ(all[0]->setKeyProvInfo(&exchange), 0u);  // leaf-good
    ASSERT_EQ(all[1]->setKeyProvInfo(&exchange), 0u);  // leaf-expired
    ASSERT_EQ(all[2]->setKeyProvInfo(&signature), 0u); // leaf-email
    log.clearLog();
    store->logCertsWithPrivateKeys(log);
    const std::string text = test::logText(log);
    EXPECT_TRUE(test::appearsInOrder(
        text, {"certStore:", "certStoreLocation: [In-Memory Certificate Store]",
               "certDN: C=DE, O=Vantrel Tests, CN=good.example"}))
        << text;
    // Each absent name stands for one reason to leave a certificate out: expiry here, the
    // signature key in the next check.
    EXPECT_EQ(text.find("expired.example"), std::string::npos);
    EXPECT_EQ(text.find("Alice"), std::string::npos);
}
