/*
 * Checks the text that describes where a certificate store lies: a kind, a location and a path in
 * base64, separated by commas. Descriptions are written, read back and copied, then joined into
 * lists, and finally used to open stores. The last test needs its roots set up before any store is
 * opened, since the expected counts depend on the certificate placed there.
 */
#include "crypto/certs/CertStoreDescription.h"
#include "crypto/certs/CertificateStore.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/Logger.h"
#include "tests/support/CertFixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using namespace vantrel;

namespace {

std::string serialized(const CertStoreSpec &spec) {
    StringBuffer out;
    spec.serialize(out);
    return out.getString();
}

} // namespace

TEST(CertStoreSpec, TextFormsAndReadingBack) {
    struct Case {
        const char *what;
        std::function<void(CertStoreSpec &)> set;
        const char *text;
        const char *plain;
        int kind, location;
    };
    // The path is encoded because it may contain the separator: "/tmp/a,b.sst" would add a fourth
    // part to the text, while its base64 form has no comma. The plain form keeps the path
    // readable.
    const Case cases[] = {
        {"fresh", [](CertStoreSpec &) {}, "0,0,", "0,0,", 0, 0},
        {"user MY", [](CertStoreSpec &s) { s.setCurrentUserMy(); }, "1,1,", "1,1,", 1, 1},
        {"machine MY", [](CertStoreSpec &s) { s.setLocalMachineMy(); }, "2,2,", "2,2,", 2, 2},
        {"file", [](CertStoreSpec &s) { s.setFile("/tmp/a,b.sst"); }, "3,0,L3RtcC9hLGIuc3N0",
         "3,0,/tmp/a,b.sst", 3, 0},
        {"library store", [](CertStoreSpec &s) { s.setLibraryMachineStore(); },
         "4,2,U29mdHdhcmUvVmFudHJlbC9TeXN0ZW1DZXJ0aWZpY2F0ZXM=",
         "4,2,Software/Vantrel/SystemCertificates", 4, 2},
        {"address book", [](CertStoreSpec &s) { s.setAddressBook(); },
         "4,1,U29mdHdhcmUvTWljcm9zb2Z0L1N5c3RlbUNlcnRpZmljYXRlcy9BZGRyZXNzQm9vaw==",
         "4,1,Software/Microsoft/SystemCertificates/AddressBook", 4, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CertStoreSpec spec;
        c.set(spec);
        EXPECT_EQ(serialized(spec), c.text);
        StringBuffer plain;
        spec.serializePlain(plain);
        EXPECT_STREQ(plain.getString(), c.plain);
        CertStoreSpec back;
        // Filled beforehand so that reading must replace the old kind and path, also where the new
        // path is empty.
        back.setFile("stale");
        back.deserialize(StringBuffer(c.text));
        // The object still describes the stale file here, so the comparisons below would not
        // apply.
        if (c.kind == 0) {
            EXPECT_EQ(back.getKind(), 3) << "kind 0 changes nothing";
            continue;
        }
        EXPECT_EQ(back.getKind(), c.kind);
        EXPECT_EQ(back.getLocation(), c.location);
        EXPECT_STREQ(back.getPath(), spec.getPath());
        CertStoreSpec copy;
        copy.copyFrom(back);
        EXPECT_EQ(serialized(copy), c.text);
    }
    // A kind-4 description of another location is the machine's; a path holding a zero byte
    // reads as empty.
    CertStoreSpec odd;
    odd.deserialize(StringBuffer("4,9,QUJD"));
    EXPECT_EQ(odd.getLocation(), 2);
    EXPECT_STREQ(odd.getPath(), "ABC");
    // QQBC decodes to the bytes 41 00 42. The path becomes empty instead of being cut to "A", and
    // the earlier "ABC" is gone.
    odd.deserialize(StringBuffer("3,0,QQBC"));
    EXPECT_EQ(odd.getKind(), 3);
    EXPECT_STREQ(odd.getPath(), "");
}

TEST(CertStoreSpec, ListsSkipUnknownKinds) {
    ExtPtrArray specs;
    CertStoreSpec::deserializeList(specs, StringBuffer(""));
    EXPECT_EQ(specs.getSize(), 0);
    // Read in threes: "1,1," with an empty path, then kind 7, which is skipped with its path, then
    // "4,1,QUJD". The single 2 at the end is no complete description and adds nothing.
    CertStoreSpec::deserializeList(specs, StringBuffer("1,1,,7,2,QUJD,4,1,QUJD,2"));
    ASSERT_EQ(specs.getSize(), 2);
    EXPECT_EQ(specs.elementAtT<CertStoreSpec>(0)->getKind(), 1);
    EXPECT_STREQ(specs.elementAtT<CertStoreSpec>(1)->getPath(), "ABC");
    StringBuffer out;
    CertStoreSpec::serializeList(specs, out);
    EXPECT_STREQ(out.getString(), "1,1,,4,1,QUJD");
    specs.removeAllObjects();
    // An empty list leaves the text already in the buffer as it was.
    CertStoreSpec::serializeList(specs, out);
    EXPECT_STREQ(out.getString(), "1,1,,4,1,QUJD");
}

TEST(CertStoreSpec, OpensTheDescribedStore) {
    test::CryptoRoots roots;
    // The only certificate in these roots. It is counted once through the user's MY store and once
    // through the registry path of the same store; the machine's MY store has none.
    roots.add(platform::StoreLocation::CurrentUser, "MY", {"leaf-good.pem"});
    const std::string file = roots.dir.file("s.sst");
    struct Case {
        const char *what;
        // One row captures the file path, which a plain function pointer could not hold.
        std::function<void(CertStoreSpec &)> set;
        bool opens;
        const char *description;
        int count;
    };
    const Case cases[] = {
        {"nothing", [](CertStoreSpec &) {}, false, "", 0},
        {"user MY", [](CertStoreSpec &s) { s.setCurrentUserMy(); }, true,
         "(registry) HKEY_CURRENT_USER/[Current User Certificate Store]", 1},
        {"machine MY", [](CertStoreSpec &s) { s.setLocalMachineMy(); }, true,
         "(registry) HKEY_LOCAL_MACHINE/[Local Machine Certificate Store]", 0},
        {"a missing file, read-only", [&](CertStoreSpec &s) { s.setFile(file.c_str()); }, false, "",
         0},
        {"the user's registry store",
         [](CertStoreSpec &s) { s.setUserRegistry("Software/Microsoft/SystemCertificates/MY"); },
         true, "(registry) HKEY_CURRENT_USER/Software/Microsoft/SystemCertificates/MY", 1},
        {"a missing machine key", [](CertStoreSpec &s) { s.setLibraryMachineStore(); }, false, "",
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CertStoreSpec spec;
        c.set(spec);
        Logger log;
        // Opened read-only, so a file or key that does not exist gives null and is not created.
        // The caller owns the store returned.
        std::unique_ptr<CertificateStore> store(spec.openStore(true, log));
        ASSERT_EQ(store != nullptr, c.opens);
        if (!store)
            continue;
        StringBuffer where;
        store->describe(where);
        EXPECT_STREQ(where.getString(), c.description);
        EXPECT_EQ(store->getNumCertificates(), c.count);
        StringBuffer spec2;
        store->getSpecString(spec2);
        EXPECT_EQ(std::string(spec2.getString()), serialized(store->getSpec()));
    }
}
