/*
 * Exercises certificate stores kept as directory trees, in files, in memory and in serialized
 * form. The store tests work below the temporary roots of a CryptoRoots, usually changing a store
 * through one handle and then opening it again to compare what was kept. Failures arrive in two
 * ways: the open functions return an empty pointer and leave the code in getLastError, while the
 * calls that change a store return the code themselves, with 0 for success. Several tests alter
 * file modes, because ownership and write permission decide which roots count and which stores may
 * be changed.
 */
#include "platform/certs/CertStore.h"
#include "platform/system/OsError.h"
#include "platform/certs/SerializedStore.h"
#include "tests/support/CertFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace vantrel::platform;
using vantrel::test::CryptoRoots;
using vantrel::test::fixtureContext;
using vantrel::test::fixtureDer;

namespace {

// A certificate's directory is named by its SHA-1 in upper-case hex, so the paths built in the
// tests need this form. The cast to unsigned char keeps toupper defined for chars with a negative
// value.
std::string hexUpper(const std::vector<uint8_t> &bytes) {
    std::string hex = vantrel::test::toHex(bytes.data(), bytes.size());
    for (char &c : hex)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return hex;
}

// Collects the encoded certificates in the store's own order, so a comparison of two results
// checks the order as well as the content.
std::vector<std::vector<uint8_t>> encodings(const CertStorePtr &store) {
    std::vector<std::vector<uint8_t>> out;
    for (const CertPtr &c : store->certificates())
        out.push_back(c->encoded());
    return out;
}

const std::string kStores = "Software/Microsoft/SystemCertificates";

// GoogleTest builds a new fixture object for each test, so stores written by one test are not seen
// by the next.
class CertStoreTest : public ::testing::Test {
protected:
    CryptoRoots roots;
};

} // namespace

TEST_F(CertStoreTest, RegistryStoresKeepEachCertificateUnderItsThumbprint) {
    CertPtr good = fixtureContext("leaf-good.pem");
    ASSERT_TRUE(good);
    {
        // The scope drops the writable handle before the store is opened again, so the checks
        // below rest on what reached the directory.
        CertStorePtr my = CertStore::openSystem(StoreLocation::CurrentUser, "MY", false);
        ASSERT_TRUE(my);
        CertPtr added;
        ASSERT_EQ(my->addCertificate(*good, CERT_STORE_ADD_NEW, &added), 0u);
        KeyProvInfo link{"my keys", "Microsoft Enhanced Cryptographic Provider v1.0", 1, 0,
                         AT_KEYEXCHANGE};
        // The link is set on the context that the store handed back, not on good, which belongs to
        // no store. That is why it can be read again from the reopened store.
        ASSERT_EQ(added->setKeyProvInfo(&link), 0u);
    }
    const std::string keyDir =
        roots.hkcu + "/" + kStores + "/MY/Certificates/" + hexUpper(good->sha1());
    ASSERT_TRUE(std::filesystem::is_directory(keyDir)) << keyDir;

    CertStorePtr again = CertStore::openSystem(StoreLocation::CurrentUser, "MY", true);
    ASSERT_TRUE(again);
    // This has to stop the test on failure, since the next line takes the first element.
    ASSERT_EQ(again->count(), 1u);
    CertPtr read = again->certificates()[0];
    EXPECT_EQ(read->encoded(), good->encoded());
    KeyProvInfo link;
    ASSERT_TRUE(read->keyProvInfo(link));
    EXPECT_EQ(link.container, "my keys");
    EXPECT_EQ(link.keySpec, AT_KEYEXCHANGE);
    EXPECT_EQ(read->store(), again);
    // A read-only store refuses changes, the stored certificate included.
    EXPECT_EQ(again->addCertificate(*fixtureContext("leaf-plain.pem"), CERT_STORE_ADD_NEW, nullptr),
              kErrorAccessDenied);
    // Passing null would remove the link, which counts as a change just as setting one does.
    EXPECT_EQ(read->setKeyProvInfo(nullptr), kErrorAccessDenied);
    EXPECT_EQ(again->removeCertificate(good->sha1()), kErrorAccessDenied);
}

TEST_F(CertStoreTest, AMissingSystemStoreOpensEmptyAndIsCreatedOnlyForWriting) {
    CertStorePtr ca = CertStore::openSystem(StoreLocation::LocalMachine, "CA", true);
    ASSERT_TRUE(ca);
    EXPECT_EQ(ca->count(), 0u);
    // This must be checked before the writable open below creates the tree. A read-only open
    // leaves even the top directory unmade.
    EXPECT_FALSE(std::filesystem::exists(roots.hklm));
    CertStorePtr writable = CertStore::openSystem(StoreLocation::LocalMachine, "CA", false);
    ASSERT_TRUE(writable);
    EXPECT_TRUE(std::filesystem::is_directory(roots.hklm + "/" + kStores + "/CA"));
    // The store's name becomes a directory name, so one with a slash is refused as an invalid
    // parameter instead of reaching into a subdirectory.
    EXPECT_FALSE(CertStore::openSystem(StoreLocation::CurrentUser, "a/b", true));
    EXPECT_EQ(getLastError(), kErrorInvalidParameter);
}

TEST_F(CertStoreTest, AddDispositionsAndRemoval) {
    CertStorePtr store = CertStore::openSystem(StoreLocation::CurrentUser, "CA", false);
    ASSERT_TRUE(store);
    CertPtr inter = fixtureContext("inter-ca.pem");
    CertPtr first;
    ASSERT_EQ(store->addCertificate(*inter, CERT_STORE_ADD_NEW, &first), 0u);
    struct Case {
        uint32_t disposition;
        uint32_t code;
        bool sameContext;
    };
    // The store already holds the same certificate in each case. NEW and NEWER refuse it, as an
    // equal certificate is not newer; USE_EXISTING returns the context already there;
    // REPLACE_EXISTING and ALWAYS succeed with another context. Even ALWAYS leaves the count at 1,
    // because a thumbprint has one place in the store. The value 5 is no accepted disposition.
    const Case cases[] = {
        {CERT_STORE_ADD_NEW, kCryptEExists, false}, {CERT_STORE_ADD_NEWER, kCryptEExists, false},
        {CERT_STORE_ADD_USE_EXISTING, 0, true},     {CERT_STORE_ADD_REPLACE_EXISTING, 0, false},
        {CERT_STORE_ADD_ALWAYS, 0, false},          {5, kErrorInvalidParameter, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.disposition);
        CertPtr added;
        // Fetched anew on each pass, because a replacing case changes the context that the store
        // holds for the next one.
        CertPtr before = store->certificates()[0];
        EXPECT_EQ(store->addCertificate(*inter, c.disposition, &added), c.code);
        EXPECT_EQ(store->count(), 1u);
        if (c.code == 0) {
            EXPECT_EQ(added == before, c.sameContext);
        }
    }
    // A second certificate shows that the removal takes away only the one whose thumbprint it was
    // given.
    ASSERT_EQ(store->addCertificate(*fixtureContext("root-ca.pem"), CERT_STORE_ADD_NEW, nullptr),
              0u);
    EXPECT_EQ(store->removeCertificate(inter->sha1()), 0u);
    // The first removal returned 0, so the same thumbprint is now unknown and gives a code of its
    // own rather than success.
    EXPECT_EQ(store->removeCertificate(inter->sha1()), kCryptENotFound);
    EXPECT_FALSE(std::filesystem::exists(roots.hkcu + "/" + kStores + "/CA/Certificates/" +
                                         hexUpper(inter->sha1())));
    CertStorePtr again = CertStore::openSystem(StoreLocation::CurrentUser, "CA", true);
    EXPECT_EQ(encodings(again), (std::vector<std::vector<uint8_t>>{fixtureDer("root-ca.pem")}));
}

TEST_F(CertStoreTest, RootStoresReadOnlyKeysThatOnlyTheirOwnerMayChange) {
    roots.add(StoreLocation::CurrentUser, "ROOT", {"root-ca.pem", "other-root.pem"});
    roots.add(StoreLocation::CurrentUser, "MY", {"root-ca.pem"});
    CertPtr root = fixtureContext("root-ca.pem");
    const std::string hex = hexUpper(root->sha1());
    // Both stores get the same group-writable key, so the different results below come from the
    // rule for ROOT and not from the files.
    for (const char *store : {"ROOT", "MY"}) {
        const std::string key = roots.hkcu + "/" + kStores + "/" + store + "/Certificates/" + hex;
        ASSERT_EQ(chmod(key.c_str(), 0770), 0) << key;
    }
    CertStorePtr rootStore = CertStore::openSystem(StoreLocation::CurrentUser, "ROOT", true);
    // Of the two roots only the one with the changed key drops out; its neighbour with untouched
    // modes is still listed.
    EXPECT_EQ(encodings(rootStore),
              (std::vector<std::vector<uint8_t>>{fixtureDer("other-root.pem")}));
    CertStorePtr my = CertStore::openSystem(StoreLocation::CurrentUser, "MY", true);
    // MY has no such rule: the certificate under the key with mode 0770 still counts.
    EXPECT_EQ(my->count(), 1u);
    // A writable directory above the keys disqualifies every certificate below it.
    ASSERT_EQ(chmod((roots.hkcu + "/" + kStores).c_str(), 0777), 0);
    // The key of other-root.pem was never changed, yet the count falls from 1 to 0, because the
    // directories above a key are checked too.
    EXPECT_EQ(CertStore::openSystem(StoreLocation::CurrentUser, "ROOT", true)->count(), 0u);
    chmod((roots.hkcu + "/" + kStores).c_str(), 0700);
}

TEST_F(CertStoreTest, TheMachineRootStoreShowsTheCaBundleReadOnly) {
    const std::string bundle = roots.dir.file("bundle.pem");
    vantrel::test::writeFileBytes(
        bundle, vantrel::test::readFileBytes(vantrel::test::certPath("root-ca.pem")) +
                    vantrel::test::readFileBytes(vantrel::test::certPath("other-root.pem")));
    // The mode is set explicitly so that the umask has no say; a bundle that its group may write
    // is ignored, as the 0664 case below shows.
    chmod(bundle.c_str(), 0644);
    // This root is also in the bundle, which lets the test see how a certificate present in both
    // places is listed.
    roots.add(StoreLocation::LocalMachine, "ROOT", {"other-root.pem"});
    setSystemCaBundle(bundle.c_str());
    CertStorePtr root = CertStore::openSystem(StoreLocation::LocalMachine, "ROOT", false);
    ASSERT_TRUE(root);
    // One registry entry and two bundle entries give two certificates: the shared root appears
    // once, and the registry's come before those of the bundle.
    EXPECT_EQ(encodings(root), (std::vector<std::vector<uint8_t>>{fixtureDer("other-root.pem"),
                                                                  fixtureDer("root-ca.pem")}));
    // Index 1 is root-ca.pem, which only the bundle supplies. The store was opened for writing, so
    // the refusals below concern the certificate's origin and not the handle.
    CertPtr fromBundle = root->certificates()[1];
    EXPECT_EQ(root->removeCertificate(fromBundle->sha1()), kErrorAccessDenied);
    // The letter x and its terminator as UTF-16, little-endian, the form in which a friendly name
    // is kept.
    std::vector<uint8_t> name = {'x', 0, 0, 0};
    EXPECT_EQ(fromBundle->setProperty(CERT_FRIENDLY_NAME_PROP_ID, &name), kErrorAccessDenied);
    // The bundle adds to the machine's roots only; the user's ROOT store stays empty.
    EXPECT_EQ(CertStore::openSystem(StoreLocation::CurrentUser, "ROOT", true)->count(), 0u);

    chmod(bundle.c_str(), 0664);
    // With a group-writable bundle only the registry's certificate is left, so the count falls
    // from 2 to 1.
    EXPECT_EQ(CertStore::openSystem(StoreLocation::LocalMachine, "ROOT", true)->count(), 1u);
    chmod(bundle.c_str(), 0644);
    setSystemCaBundle(nullptr);
    // The mode is back at 0644, so the count of 1 now comes from the cleared bundle path and not
    // from the file's permissions.
    EXPECT_EQ(CertStore::openSystem(StoreLocation::LocalMachine, "ROOT", true)->count(), 1u);
}

TEST_F(CertStoreTest, MachineStoresAnswerAccessDeniedToUsersWhoMayNotWriteThem) {
    VT_RUN_UNPRIVILEGED();
    // Opened while the directories are still writable and kept until after the change, to show
    // that permission matters at each write and not just when the store is opened.
    CertStorePtr early = CertStore::openSystem(StoreLocation::LocalMachine, "MY", false);
    ASSERT_TRUE(early);
    ASSERT_EQ(early->addCertificate(*fixtureContext("leaf-good.pem"), CERT_STORE_ADD_NEW, nullptr),
              0u);
    // Now the machine's registry belongs to someone else, as /var/lib/vantrel does.
    for (const auto &e : std::filesystem::recursive_directory_iterator(roots.hklm))
        if (e.is_directory())
            chmod(e.path().c_str(), 0555);
    // The iterator visits only what lies below hklm, so the top directory needs a call of its own.
    // Mode 0555 still lets the walk above and the later read-only open list and enter the
    // directories.
    chmod(roots.hklm.c_str(), 0555);
    EXPECT_FALSE(CertStore::openSystem(StoreLocation::LocalMachine, "MY", false));
    EXPECT_EQ(getLastError(), kErrorAccessDenied);
    EXPECT_FALSE(CertStore::openSystem(StoreLocation::LocalMachine, "ROOT", false));
    EXPECT_EQ(getLastError(), kErrorAccessDenied);
    EXPECT_EQ(early->addCertificate(*fixtureContext("leaf-plain.pem"), CERT_STORE_ADD_NEW, nullptr),
              kErrorAccessDenied);
    EXPECT_EQ(early->removeCertificate(fixtureContext("leaf-good.pem")->sha1()),
              kErrorAccessDenied);
    // Reading needs no write permission, and the count of 1 also shows that the refused add and
    // the refused removal left nothing half done.
    CertStorePtr readable = CertStore::openSystem(StoreLocation::LocalMachine, "MY", true);
    ASSERT_TRUE(readable);
    EXPECT_EQ(readable->count(), 1u);
    // Changing a mode takes ownership of the directory, not write permission in its parent, so
    // this works while the tree is still read-only.
    for (const auto &e : std::filesystem::recursive_directory_iterator(roots.hklm))
        if (e.is_directory())
            chmod(e.path().c_str(), 0700);
}

TEST_F(CertStoreTest, FileStoresRoundTripAndRefuseOtherContent) {
    const std::string path = roots.dir.file("store.sst");
    // With true as the second argument a missing file is an error and is not created; the same
    // path opened with false below makes an empty file.
    EXPECT_FALSE(CertStore::openFile(path.c_str(), true, false));
    EXPECT_EQ(getLastError(), kErrorFileNotFound);
    CertStorePtr store = CertStore::openFile(path.c_str(), false, false);
    ASSERT_TRUE(store);
    EXPECT_TRUE(std::filesystem::exists(path));
    for (const char *name : {"leaf-good.pem", "inter-ca.pem", "root-ca.pem"})
        ASSERT_EQ(store->addCertificate(*fixtureContext(name), CERT_STORE_ADD_NEW, nullptr), 0u);
    EXPECT_EQ(std::filesystem::file_size(path), 0u) << "a file store changes only when saved";
    const std::string crl = vantrel::test::readFileBytes(vantrel::test::certPath("inter.crl"));
    const std::vector<uint8_t> crlDer = vantrel::test::pemBody(crl);
    ASSERT_EQ(store->addCrl(crlDer.data(), crlDer.size()), 0u);
    // Adding the same CRL twice succeeds both times, yet the reopened store below lists it once.
    ASSERT_EQ(store->addCrl(crlDer.data(), crlDer.size()), 0u);
    ASSERT_EQ(store->saveToFile(path.c_str()), 0u);

    CertStorePtr again = CertStore::openFile(path.c_str(), true, false);
    ASSERT_TRUE(again);
    EXPECT_EQ(encodings(again), encodings(store));
    EXPECT_EQ(again->crls(), (std::vector<std::vector<uint8_t>>{crlDer}));
    // With true as the third argument the file must be new, so the one just saved is refused.
    EXPECT_FALSE(CertStore::openFile(path.c_str(), false, true));
    EXPECT_EQ(getLastError(), kErrorFileExists);

    const std::string other = roots.dir.file("other.sst");
    vantrel::test::writeFileBytes(
        other, vantrel::test::readFileBytes(vantrel::test::certPath("leaf-good.pem")));
    // The file holds a certificate as PEM text, which is not the store format. The open is for
    // writing, so the test also checks that the refusal left the file's bytes alone.
    EXPECT_FALSE(CertStore::openFile(other.c_str(), false, false));
    EXPECT_EQ(getLastError(), kCryptEFileError);
    EXPECT_EQ(vantrel::test::readFileBytes(other),
              vantrel::test::readFileBytes(vantrel::test::certPath("leaf-good.pem")));
}

// One valid file is written and each case damages a copy of it in a single place, so a refusal can
// be traced to that change. The tests of single contexts after it use the same certificate and
// property.
TEST(SerializedStore, RefusesLayoutsThatDoNotHold) {
    const std::vector<uint8_t> der = fixtureDer("root-ca.pem");
    StoreContext context;
    context.encoded = der;
    // Twenty bytes is the length of a SHA-1 hash. The content is not the certificate's real hash,
    // and the parser still accepts it, so it hands properties on as they are.
    context.properties[CERT_SHA1_HASH_PROP_ID] = std::vector<uint8_t>(20, 7);
    std::vector<uint8_t> file;
    writeSerializedStore({context}, file);
    std::vector<uint8_t> blob;
    writeSerializedContext(context, blob);

    // Takes the bytes by value, so the original stays whole for the next case, and writes v with
    // its low byte first: 0x54524544 is stored as 44 45 52 54.
    auto withU32 = [](std::vector<uint8_t> bytes, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
        return bytes;
    };
    // The end element takes up the last 12 bytes, the size of an element header. A file that stops
    // right after its last certificate is still accepted.
    std::vector<uint8_t> noEnd(file.begin(), file.end() - 12);
    // The file header has 8 bytes, the first element's header 12 and the hash 20. The cut at byte
    // 40 therefore falls exactly after the property, where its certificate should follow.
    std::vector<uint8_t> propertyOnly(file.begin(), file.begin() + 8 + 12 + 20);
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        bool ok;
    };
    // The version is at offset 0, the magic at 4, the first element's id at 8 and its length at
    // 16. In 32-bit arithmetic, the data offset 20 plus 0xFFFFFFF0 would wrap to 4 and look as if
    // it fitted. The id 0x10003 would turn into 3 if it were cut to 16 bits. The last two cases
    // end inside a header, after 6 of its 8 bytes and after 6 of its 12.
    const Case cases[] = {
        {"as written", file, true},
        {"without the end element", noEnd, true},
        {"a wrong version", withU32(file, 0, 1), false},
        {"a wrong magic", withU32(file, 4, 0x54524544), false},
        {"a length past the end", withU32(file, 8 + 8, 0xFFFFFFF0), false},
        {"a property without its certificate", propertyOnly, false},
        {"a property id beyond 0xFFFF", withU32(file, 8, 0x10003), false},
        {"a cut header", std::vector<uint8_t>(file.begin(), file.begin() + 6), false},
        {"a cut element header", std::vector<uint8_t>(file.begin(), file.begin() + 14), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<StoreContext> out;
        EXPECT_EQ(parseSerializedStore(c.bytes.data(), c.bytes.size(), out), c.ok);
        if (c.ok) {
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].encoded, der);
            EXPECT_EQ(out[0].properties, context.properties);
        }
    }
    StoreContext one;
    EXPECT_TRUE(parseSerializedContext(blob.data(), blob.size(), one));
    EXPECT_EQ(one.encoded, der);
    std::vector<uint8_t> two = blob;
    two.insert(two.end(), blob.begin(), blob.end());
    // A single context must fill its buffer exactly: a second one behind it is refused, and so is
    // a blob that lacks its last byte.
    EXPECT_FALSE(parseSerializedContext(two.data(), two.size(), one));
    EXPECT_FALSE(parseSerializedContext(blob.data(), blob.size() - 1, one));
    // A memory store refuses a certificate element that holds no certificate.
    StoreContext junk;
    junk.encoded = {0x30, 0x03, 0x02, 0x01, 0x01};
    writeSerializedStore({junk}, file);
    EXPECT_FALSE(CertStore::openSerialized(file.data(), file.size()));
}
