/*
 * Checks the registry that owns archives and entries: process-wide ids, lookup by id with a
 * position hint, and deletion by reference count. The counted subclasses raise g_deleted in their
 * destructors, which shows when release frees what was registered. Registered objects must come
 * from new and must not be used after the count has dropped to 0.
 */
#include "compress/zip/ZipSystem.h"
#include "include/compress/ClsZipEntry2.h"
#include "include/compress/ClsZip2.h"

#include <gtest/gtest.h>

using vantrel::ClsZip2;
using vantrel::ClsZipEntry2;
using vantrel::ZipSystem;

namespace {

// Shared by the tests below, so each one that counts deletions resets it first.
int g_deleted = 0;

struct CountedZip : ClsZip2 {
    explicit CountedZip(ZipSystem *s) : ClsZip2(s) {}
    ~CountedZip() override { ++g_deleted; }
};

struct CountedEntry : ClsZipEntry2 {
    ~CountedEntry() override { ++g_deleted; }
};

} // namespace

TEST(ZipSystem, IdsComeFromProcessWideCounters) {
    ClsZip2 a(nullptr), b(nullptr);
    EXPECT_GE(a.getZipId(), 1);
    // Holds only while nothing else creates an archive between the two constructors.
    EXPECT_EQ(b.getZipId(), a.getZipId() + 1);
    ClsZipEntry2 e1, e2;
    EXPECT_GE(e1.getEntryId(), 1);
    EXPECT_EQ(e2.getEntryId(), e1.getEntryId() + 1);
}

// Registering, finding with hints, and the reference count that deletes the registry with
// everything it owns.
TEST(ZipSystem, RegistersFindsAndReleases) {
    g_deleted = 0;
    auto *sys = new ZipSystem();
    EXPECT_EQ(sys->release(), 0) << "a count of 0 stays and deletes nothing";
    EXPECT_EQ(sys->addRef(), 1);
    EXPECT_EQ(sys->addRef(), 2);

    auto *zip = new CountedZip(sys);
    EXPECT_EQ(zip->getZipSystem(), sys);
    EXPECT_EQ(sys->addZip(nullptr), 0);
    EXPECT_EQ(sys->addZip(zip), 0);
    EXPECT_EQ(sys->addZip(zip), 0) << "already registered";
    EXPECT_EQ(sys->getZipCount(), 1);

    auto *e1 = new CountedEntry();
    auto *e2 = new CountedEntry();
    auto *e3 = new CountedEntry();
    EXPECT_EQ(sys->addEntry(e1), 0);
    EXPECT_EQ(sys->addEntry(e2), 1);
    EXPECT_EQ(sys->addEntry(e3), 2);

    struct Case {
        const char *what;
        int32_t id;
        int hintIn;
        ClsZipEntry2 *found;
        int hintOut;
    };
    const Case cases[] = {
        {"hint right", e2->getEntryId(), 1, e2, 1},
        {"hint elsewhere", e3->getEntryId(), 0, e3, 2},
        {"hint out of range", e1->getEntryId(), 99, e1, 0},
        {"negative hint", e2->getEntryId(), -5, e2, 1},
        {"unknown id", -7, 2, nullptr, 2},
    };
    // A hint that is wrong or out of range only costs a search. On success it becomes the position
    // found, and for an unknown id it keeps its value, here 2.
    for (const auto &c : cases) {
        int hint = c.hintIn;
        EXPECT_EQ(sys->findEntry(c.id, hint), c.found) << c.what;
        EXPECT_EQ(hint, c.hintOut) << c.what;
    }
    int hint = 5;
    EXPECT_EQ(sys->findZip(zip->getZipId(), hint), zip);
    EXPECT_EQ(hint, 0);
    EXPECT_EQ(sys->findZip(zip->getZipId() + 1000, hint), nullptr);

    EXPECT_EQ(sys->release(), 1);
    EXPECT_EQ(g_deleted, 0);
    // The last release deletes the registry too, so sys must not be touched after this.
    EXPECT_EQ(sys->release(), 0);
    EXPECT_EQ(g_deleted, 4) << "the archive and its three entries went with the registry";
}

// The same entry registered twice is held twice, and deleted once with the registry.
TEST(ZipSystem, DuplicateEntries) {
    g_deleted = 0;
    auto *sys = new ZipSystem();
    sys->addRef();
    auto *e = new CountedEntry();
    EXPECT_EQ(sys->addEntry(e), 0);
    EXPECT_EQ(sys->addEntry(e), 1);
    EXPECT_EQ(sys->getEntryCount(), 2);
    // The hint names the second registration. A search from the front would report 0, so getting 1
    // back shows that the hint is tried first.
    int hint = 1;
    EXPECT_EQ(sys->findEntry(e->getEntryId(), hint), e);
    EXPECT_EQ(hint, 1);
    EXPECT_EQ(sys->release(), 0);
    EXPECT_EQ(g_deleted, 1);
}
