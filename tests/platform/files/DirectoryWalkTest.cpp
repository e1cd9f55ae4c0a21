#include "platform/files/DirectoryWalk.h"
#include "platform/files/File.h"
#include "platform/system/OsError.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using namespace vantrel::platform;
using vantrel::test::TempDir;
using vantrel::test::writeFileBytes;

namespace fs = std::filesystem;

namespace {

// dir/
//   b.txt (3 bytes)  .hidden (1 byte)  Zed/ (empty)  sub/ (x)
//   link-dir -> sub   link-file -> b.txt   dangling -> missing
class DirectoryListingTree : public ::testing::Test {
protected:
    void SetUp() override {
        dir = tmp.file("dir");
        fs::create_directories(dir + "/sub");
        fs::create_directories(dir + "/Zed");
        writeFileBytes(dir + "/b.txt", "abc");
        writeFileBytes(dir + "/.hidden", "h");
        writeFileBytes(dir + "/sub/x", "x");
        fs::create_directory_symlink("sub", dir + "/link-dir");
        fs::create_symlink("b.txt", dir + "/link-file");
        fs::create_symlink("missing", dir + "/dangling");
    }

    TempDir tmp;
    std::string dir;
};

// Kinds taken from the directory and kinds found by examining every entry give one listing:
// byte order, symlinks described by their targets, a dangling link by itself.
TEST_F(DirectoryListingTree, KindsAndStatusesDoNotDependOnRecordedTypes) {
    struct Want {
        const char *name;
        bool isDirectory;
        bool isLink;
        uint32_t attributes;
        uint64_t size;
    };
    const Want want[] = {
        {".hidden", false, false, kFileAttributeArchive | kFileAttributeHidden, 1},
        {"Zed", true, false, kFileAttributeDirectory, 0},
        {"b.txt", false, false, kFileAttributeArchive, 3},
        // The link itself: its size is the length of the text it holds.
        {"dangling", false, true, kFileAttributeReparsePoint, 7},
        {"link-dir", true, true, kFileAttributeDirectory | kFileAttributeReparsePoint, 0},
        {"link-file", false, true, kFileAttributeArchive | kFileAttributeReparsePoint, 3},
        {"sub", true, false, kFileAttributeDirectory, 0},
    };
    for (bool useEntryTypes : {true, false}) {
        SCOPED_TRACE(useEntryTypes ? "kinds from the directory" : "every entry examined");
        DirectoryListing listing(useEntryTypes);
        ASSERT_TRUE(listing.read(dir.c_str(), false));
        ASSERT_EQ(listing.size(), std::size(want));
        for (size_t i = 0; i < listing.size(); ++i) {
            SCOPED_TRACE(want[i].name);
            EXPECT_STREQ(listing.name(i), want[i].name);
            EXPECT_EQ(listing.isDirectory(i), want[i].isDirectory);
            EXPECT_EQ(listing.isLink(i), want[i].isLink);
            FileStatus st;
            ASSERT_TRUE(listing.status(i, st));
            EXPECT_EQ(st.attributes, want[i].attributes);
            EXPECT_EQ(st.isDirectory, want[i].isDirectory);
            EXPECT_EQ(st.isSymlink, want[i].isLink);
            if (!want[i].isDirectory) {
                EXPECT_EQ(st.size, want[i].size);
            }
        }
    }
}

TEST_F(DirectoryListingTree, RefusalsAndVanishedEntries) {
    DirectoryListing listing;
    ASSERT_TRUE(listing.read(dir.c_str(), false));
    EXPECT_FALSE(listing.read((dir + "/missing").c_str(), false));
    EXPECT_EQ(getLastError(), kErrorFileNotFound);
    EXPECT_EQ(listing.size(), 0u) << "a failed read leaves nothing of the earlier one";
    EXPECT_FALSE(listing.read((dir + "/b.txt").c_str(), false));
    EXPECT_FALSE(listing.read("", false));

    // A walker refuses a subdirectory that is a symlink; the caller's own start may be one.
    EXPECT_FALSE(listing.read((dir + "/link-dir").c_str(), true));
    ASSERT_TRUE(listing.read((dir + "/link-dir").c_str(), false));
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_STREQ(listing.name(0), "x");

    // The status of a plain entry is read when asked for: one removed after the read is gone.
    ASSERT_TRUE(listing.read((dir + "/sub").c_str(), true));
    ASSERT_EQ(listing.size(), 1u);
    fs::remove(dir + "/sub/x");
    FileStatus st;
    EXPECT_FALSE(listing.status(0, st));
}

} // namespace
