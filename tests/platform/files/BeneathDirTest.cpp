/*
 * Exercises writing files beneath an opened root directory. BeneathDir resolves relative paths and
 * makes directories; BeneathFile creates a file under such a path, takes its content through
 * file() and puts it in place with commit(), while one dropped or abandoned earlier leaves the
 * directory as it was. The first two tests run once for each way of resolving paths, openat2 and a
 * walk per component, because both must give the same answers.
 */
#include "platform/files/BeneathDir.h"

#include "platform/files/FileTime.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

namespace fs = std::filesystem;
namespace vt = vantrel::test;
using vantrel::platform::BeneathDir;
using vantrel::platform::BeneathFile;

namespace {

// Gives one relative path per line, sorted because directory iteration has no fixed order. Hidden
// entries are included, so a leftover temporary file shows up as an extra line.
std::string listing(const std::string &dir) {
    std::vector<std::string> paths;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        paths.push_back(fs::relative(e.path(), dir).string());
    std::sort(paths.begin(), paths.end());
    std::string out;
    for (const auto &p : paths)
        out += p + "\n";
    return out;
}

} // namespace

TEST(BeneathDir, RefusesSymlinksOnEitherResolver) {
    for (bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "per component" : "openat2");
        vantrel::platform::beneathForceComponentWalk(walk);
        vt::TempDir tmp;
        fs::create_directories(tmp.file("root/real"));
        // The link leads to the parent of the root. If it were followed, "link/a" and
        // "link/escaped" would appear as "a" and "escaped" directly in the temporary directory,
        // which the checks at the end look for.
        fs::create_directory_symlink(tmp.path(), tmp.file("root/link"));
        BeneathDir root;
        ASSERT_TRUE(root.open(tmp.file("root").c_str()));
        EXPECT_TRUE(root.makeDirs("real/a/b"));
        EXPECT_FALSE(root.makeDirs("link/a"));
        // ".." is refused even where the path would still end inside the root.
        EXPECT_FALSE(root.makeDirs("real/../x"));
        BeneathFile f;
        EXPECT_FALSE(f.create(root, "link/escaped"));
        // Here the link is the last component, not a directory on the way; it is neither followed
        // nor replaced.
        EXPECT_FALSE(f.create(root, "link"));
        ASSERT_TRUE(f.create(root, "real/a/b/file"));
        ASSERT_TRUE(f.file().writeAll("data", 4));
        EXPECT_TRUE(f.commit(true, nullptr));
        EXPECT_EQ(vt::readFileBytes(tmp.file("root/real/a/b/file")), "data");
        // The first argument of commit() asks for a read-only file, so no write bit may be left
        // for anyone.
        EXPECT_EQ(fs::status(tmp.file("root/real/a/b/file")).permissions() &
                      (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write),
                  fs::perms::none);
        EXPECT_FALSE(fs::exists(tmp.file("a")));
        EXPECT_FALSE(fs::exists(tmp.file("escaped")));
        EXPECT_EQ(listing(tmp.file("root/real/a/b")), "file\n");
    }
    // The choice of resolver outlasts the test, so it is set back for the tests that run later in
    // this process.
    vantrel::platform::beneathForceComponentWalk(false);
}

TEST(BeneathDir, ExistingFilesAreReplacedOnlyWhenCommitted) {
    for (bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "per component" : "openat2");
        vantrel::platform::beneathForceComponentWalk(walk);
        vt::TempDir tmp;
        vt::writeFileBytes(tmp.file("old.txt"), "old");
        BeneathDir root;
        ASSERT_TRUE(root.open(tmp.path().c_str()));
        {
            // The inner scope destroys the file without a commit before the directory is checked.
            BeneathFile abandoned;
            ASSERT_TRUE(abandoned.create(root, "old.txt"));
            ASSERT_TRUE(abandoned.file().writeAll("partial", 7));
        }
        EXPECT_EQ(vt::readFileBytes(tmp.file("old.txt")), "old");
        EXPECT_EQ(listing(tmp.path()), "old.txt\n");
        BeneathFile f;
        ASSERT_TRUE(f.create(root, "old.txt"));
        ASSERT_TRUE(f.file().writeAll("new", 3));
        const vantrel::platform::FileTime when = vantrel::platform::fileTimeFromUnix(946684800, 0);
        ASSERT_TRUE(f.commit(false, &when));
        EXPECT_EQ(vt::readFileBytes(tmp.file("old.txt")), "new");
        struct stat st {};
        ASSERT_EQ(stat(tmp.file("old.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, 946684800);
        EXPECT_EQ(listing(tmp.path()), "old.txt\n");
        vantrel::platform::FileTime seen;
        EXPECT_TRUE(root.lastWriteTime("old.txt", seen));
        EXPECT_FALSE(root.lastWriteTime("missing", seen));
    }
    vantrel::platform::beneathForceComponentWalk(false);
}

TEST(BeneathDir, FilesInSeveralDirectoriesAtOnceGetTheOrdinaryMode) {
    // umask() can only report the mask by setting a new one, so the old one is put back at once.
    const mode_t mask = umask(022);
    umask(mask);
    // With a umask of 022 this gives 0666 & ~022 = 0644.
    const mode_t ordinary = 0666 & ~mask;
    vt::TempDir tmp;
    BeneathDir root;
    ASSERT_TRUE(root.open(tmp.path().c_str()));
    ASSERT_TRUE(root.makeDirs("a"));
    ASSERT_TRUE(root.makeDirs("b"));
    // A default ACL decides the mode instead of the umask: the file still gets the ordinary one.
    fs::create_directory(tmp.file("acl"));
    // The binary form that Linux takes for this attribute: a version, then entries of tag,
    // permissions and id. The fields leave no padding, 4 + 3 * 8 = 28 bytes, so the struct can be
    // passed as it is.
    struct {
        uint32_t version = 2;
        struct {
            uint16_t tag, perm;
            uint32_t id;
        } entries[3] = {{0x01, 7, 0xFFFFFFFF}, {0x04, 7, 0xFFFFFFFF}, {0x20, 7, 0xFFFFFFFF}};
    } acl;
    const bool haveAcl =
        setxattr(tmp.file("acl").c_str(), "system.posix_acl_default", &acl, sizeof acl, 0) == 0;

    // Each file holds its own relative path, so content that landed in the wrong file is noticed
    // below. A failed ASSERT leaves only this lambda, not the test.
    auto write = [&](BeneathFile &f, const std::string &rel) {
        ASSERT_TRUE(f.create(root, rel)) << rel;
        ASSERT_TRUE(f.file().writeAll(rel.data(), rel.size()));
    };
    {
        // While one file is open in a directory, another one or the same can take a second.
        BeneathFile one, two, three, dropped;
        write(one, "a/one");
        write(two, "b/two");
        write(three, "a/three");
        write(dropped, "b/dropped");
        // The commits come in another order than the creations, and with "b/dropped" given up in
        // between, so no file may depend on the one opened before it.
        EXPECT_TRUE(two.commit(false, nullptr));
        dropped.abandon();
        EXPECT_TRUE(one.commit(true, nullptr));
        EXPECT_TRUE(three.commit(false, nullptr));
    }
    for (const char *rel : {"b/four", "a/five", "a/six", "b/seven", "acl/eight"}) {
        BeneathFile f;
        write(f, rel);
        EXPECT_TRUE(f.commit(false, nullptr));
    }
    EXPECT_EQ(listing(tmp.path()), "a\na/five\na/one\na/six\na/three\nacl\nacl/eight\nb\nb/four\n"
                                   "b/seven\nb/two\n");
    for (const char *rel :
         {"a/one", "b/two", "a/three", "b/four", "a/five", "a/six", "b/seven", "acl/eight"}) {
        SCOPED_TRACE(rel);
        EXPECT_EQ(vt::readFileBytes(tmp.file(rel)), rel);
        struct stat st {};
        ASSERT_EQ(stat(tmp.file(rel).c_str(), &st), 0);
        // Only "a/one" was committed as read-only: an ordinary 0644 becomes 0444.
        const mode_t expected =
            std::string(rel) == "a/one" ? ordinary & ~static_cast<mode_t>(0222) : ordinary;
        EXPECT_EQ(st.st_mode & 07777, expected);
    }
    // Where the file system takes no ACL, "acl" is a plain directory like the others.
    RecordProperty("defaultAcl", haveAcl ? "set" : "not supported");
}
