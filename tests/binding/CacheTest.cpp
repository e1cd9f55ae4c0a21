/*
 * Checks a disk cache that maps a URL to a file below a root directory and keeps an expiration and
 * an ETag with the body. The tests go from naming to saving and fetching, then to damaged files
 * and bulk deletion. GetFilename links the API to the disk: tests use it to inspect permissions,
 * plant foreign bytes where a fetch will look, and find the directory of an entry. A root must be
 * added before anything can be stored, and Level must be the same when an entry is looked up as
 * when it was saved.
 */
#include <Vantrel/Cache.h>

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

using Vantrel::ByteArray;
using Vantrel::Cache;
using Vantrel::DateTime;
namespace vt = vantrel::test;

namespace {

ByteArray bytes(const std::string &s) {
    return ByteArray(s.begin(), s.end());
}

std::string str(const ByteArray &b) {
    return std::string(b.begin(), b.end());
}

bool logHas(Cache &c, const char *text) {
    return c.get_LastErrorText().utf8().find(text) != std::string::npos;
}

// A failed stat gives 0, so a missing file fails the comparison with 0600 or 0700 instead of
// passing unnoticed. The mask drops the file type bits.
unsigned modeOf(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

} // namespace

TEST(Cache, LevelsRootsAndNames) {
    Cache cache;
    // Level is clamped to 0..2, not refused: 5 becomes 2 and -1 becomes 0.
    cache.put_Level(5);
    EXPECT_EQ(cache.get_Level(), 2);
    cache.put_Level(-1);
    EXPECT_EQ(cache.get_Level(), 0);

    // Without a root the members fail in the form of their own result: no name, false, no bytes,
    // or a count of 0.
    EXPECT_EQ(cache.GetFilename("http://a.test/").utf8(), "");
    EXPECT_TRUE(
        logHas(cache, "No cache roots have been set.  Need to call AddRoot at least once."));
    EXPECT_FALSE(cache.SaveToCacheNoExpire("http://a.test/", "", bytes("x")));
    EXPECT_TRUE(cache.FetchFromCache("http://a.test/").empty());
    EXPECT_FALSE(cache.IsCached("http://a.test/"));
    EXPECT_EQ(cache.DeleteAll(), 0);

    cache.AddRoot("  ");
    EXPECT_EQ(cache.get_NumRoots(), 0);
    EXPECT_TRUE(logHas(cache, "The cache root is empty."));
    // Backslashes become slashes and a closing slash is added. The second root then differs from
    // the first in letter case alone and counts as a duplicate, so one root remains, in its first
    // spelling.
    cache.AddRoot("/Var\\Cache\\Vt");
    cache.AddRoot("/var/cache/vt/");
    ASSERT_EQ(cache.get_NumRoots(), 1);
    EXPECT_EQ(cache.GetRoot(0).utf8(), "/Var/Cache/Vt/");
    EXPECT_TRUE(cache.GetRoot(1).isNull());
    EXPECT_TRUE(logHas(cache, "Failed to get root at index"));

    const std::string name = cache.GetFilename("http://a.test/").utf8();
    // Level is still 0 from the clamping above, so the file lies directly below the root. Its name
    // has 36 characters: 32 and then ".dat".
    ASSERT_EQ(name.size(), std::string("/Var/Cache/Vt/").size() + 36);
    EXPECT_EQ(name.rfind("/Var/Cache/Vt/", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 4), ".dat");
    cache.put_Level(2);
    const std::string deeper = cache.GetFilename("http://a.test/").utf8();
    // Level 2 puts two decimal directory names between the root and the same file name.
    EXPECT_EQ(deeper.substr(deeper.size() - 36), name.substr(name.size() - 36));
    // Each directory name takes at least one digit and a slash, so two of them add 4 characters or
    // more.
    EXPECT_GT(deeper.size(), name.size() + 3);
}

TEST(Cache, SavedResourcesComeBackWithTheirDates) {
    vt::TempDir dir;
    Cache cache;
    cache.AddRoot(dir.path());
    cache.put_Level(2);
    // The checks for an unexpired hit need this date to lie in the future. Its fields all differ,
    // so two of them swapped in storage would show.
    const DateTime later(2031, 5, 6, 7, 8, 9);
    ASSERT_TRUE(cache.SaveToCache("http://a.test/one", later, "\"tag-1\"",
                                  bytes(std::string("one\0two", 7))));
    EXPECT_EQ(str(cache.FetchFromCache("http://a.test/one")), std::string("one\0two", 7));
    EXPECT_EQ(cache.get_LastResourceFetched().utf8(), "http://a.test/one");
    EXPECT_EQ(cache.get_LastEtagFetched().utf8(), "\"tag-1\"");
    EXPECT_EQ(cache.get_LastExpirationFetched(), later);
    EXPECT_FALSE(cache.get_LastHitExpired());
    EXPECT_EQ(cache.GetEtag("http://a.test/one").utf8(), "\"tag-1\"");
    EXPECT_EQ(cache.GetExpiration("http://a.test/one"), later);

    // Private to the user: the file and each directory made for it.
    const std::string file = cache.GetFilename("http://a.test/one").utf8();
    EXPECT_EQ(modeOf(file), 0600u);
    // At Level 2 the file's parent and grandparent are both made by the save, so both are checked;
    // the root above them already existed.
    const std::filesystem::path level2 = std::filesystem::path(file).parent_path();
    EXPECT_EQ(modeOf(level2.string()), 0700u);
    EXPECT_EQ(modeOf(level2.parent_path().string()), 0700u);

    ASSERT_TRUE(cache.SaveToCacheNoExpire("http://a.test/two", "", bytes("2")));
    EXPECT_EQ(str(cache.FetchFromCache("http://a.test/two")), "2");
    // A default DateTime means that no expiration was stored, and it must not be taken for a date
    // long past: the hit is not expired.
    EXPECT_EQ(cache.get_LastExpirationFetched(), DateTime());
    EXPECT_FALSE(cache.get_LastHitExpired());
    EXPECT_EQ(cache.GetExpiration("http://a.test/two"), DateTime());
    EXPECT_EQ(cache.GetEtag("http://a.test/two").utf8(), "");

    ASSERT_TRUE(cache.SaveToCache("http://a.test/old", DateTime(2001, 1, 1), "", bytes("old")));
    cache.FetchFromCache("http://a.test/old");
    EXPECT_TRUE(cache.get_LastHitExpired());
    // The date changes in place, without the body being saved again.
    ASSERT_TRUE(cache.UpdateExpiration("http://a.test/old", later));
    EXPECT_EQ(cache.GetExpiration("http://a.test/old"), later);

    // A failed fetch leaves nothing of the one before.
    EXPECT_TRUE(cache.FetchFromCache("http://a.test/never").empty());
    EXPECT_EQ(cache.get_LastResourceFetched().utf8(), "");
    EXPECT_EQ(cache.get_LastEtagFetched().utf8(), "");
    EXPECT_EQ(cache.get_LastExpirationFetched(), DateTime());
    // Null means there is no entry, while the entry saved above without an ETag gave an empty
    // string that is not a failure.
    EXPECT_TRUE(cache.GetEtag("http://a.test/never").isNull());
    EXPECT_TRUE(logHas(cache, "Failed to load cache file header"));
    EXPECT_EQ(cache.GetExpiration("http://a.test/never"), DateTime());

    // Deleting an entry that does not exist counts as success; the wanted state is already there.
    EXPECT_TRUE(cache.DeleteFromCache("http://a.test/never"));
    EXPECT_TRUE(cache.DeleteFromCache("http://a.test/two"));
    EXPECT_FALSE(cache.IsCached("http://a.test/two"));
    EXPECT_TRUE(cache.IsCached("http://a.test/one"));
}

TEST(Cache, FilesThatAreNoCacheFilesAreRefused) {
    vt::TempDir dir;
    Cache cache;
    cache.AddRoot(dir.path());
    const std::string url = "http://a.test/foreign";
    // The name can be computed before anything is saved, which lets the test plant its own bytes
    // exactly where the fetch will look.
    const std::string file = cache.GetFilename(url).utf8();
    // Builds the 20 fixed header bytes: the header length at offset 0, the marker at 6 and the
    // ETag length at 18, each copied in the machine's own byte order. Byte 4 is set to 1 and the
    // rest stays zero.
    auto header = [](uint32_t length, uint16_t marker, uint16_t etagLength) {
        std::string h(20, '\0');
        std::memcpy(&h[0], &length, 4);
        h[4] = 1;
        std::memcpy(&h[6], &marker, 2);
        std::memcpy(&h[18], &etagLength, 2);
        return h;
    };
    struct Row {
        const char *what;
        std::string bytes;
        const char *logged;
    };
    // Each row breaks one check. Forty "x" bytes read as a length of 0x78787878, far past the
    // file. A length of 400 exceeds the 24 bytes present. A length of 8001 fits its file of 9020
    // bytes, so the limit of 8000 is what refuses it. A header of 22 leaves 2 bytes after the
    // fixed part, too few for an ETag of 30.
    const Row rows[] = {
        {"not a cache file at all", std::string(40, 'x'), "Invalid header size"},
        {"no marker", header(20, 0x1234, 0) + "body", "Not a valid cache file."},
        {"a header past the file", header(400, 0x9AFE, 0) + "body", "Invalid header size"},
        {"a header over 8000 bytes", header(8001, 0x9AFE, 0) + std::string(9000, 'b'),
         "Invalid header size"},
        {"an ETag past the header", header(22, 0x9AFE, 30) + "tgbody", "Not a valid cache file."},
    };
    for (const Row &row : rows) {
        vt::writeFileBytes(file, row.bytes);
        EXPECT_TRUE(cache.FetchFromCache(url).empty()) << row.what;
        EXPECT_TRUE(logHas(cache, row.logged)) << row.what << cache.get_LastErrorText().utf8();
        EXPECT_EQ(cache.get_LastResourceFetched().utf8(), "") << row.what;
        EXPECT_TRUE(cache.GetEtag(url).isNull()) << row.what;
    }
    // Only a cache file takes a new expiration.
    vt::writeFileBytes(file, header(20, 0x1234, 0) + "body");
    EXPECT_FALSE(cache.UpdateExpiration(url, DateTime(2030, 1, 1)));
    EXPECT_TRUE(logHas(cache, "Not a valid cache file."));
    // The refusal must come before any write, so the foreign file keeps its bytes exactly.
    EXPECT_EQ(vt::readFileBytes(file), header(20, 0x1234, 0) + "body");
}

TEST(Cache, BulkDeletionsTouchOnlyCacheFiles) {
    vt::TempDir dir;
    Cache cache;
    cache.AddRoot(dir.path());
    cache.put_Level(1);
    ASSERT_TRUE(cache.SaveToCacheNoExpire("http://a.test/keep", "", bytes("k")));
    ASSERT_TRUE(cache.SaveToCache("http://a.test/expired", DateTime(2001, 1, 1), "", bytes("e")));
    ASSERT_TRUE(cache.SaveToCache("http://a.test/fresh", DateTime(2099, 1, 1), "", bytes("f")));
    // Beside them: a file of another name, and one named like a cache file without its marker.
    const std::string sub = std::filesystem::path(cache.GetFilename("http://a.test/keep").utf8())
                                .parent_path()
                                .string();
    vt::writeFileBytes(sub + "/notes.txt", "mine");
    // 32 hex digits and ".dat" have the form of a cache file name, so the missing marker in the
    // content is what must spare this file.
    const std::string lookalike = sub + "/0123456789ABCDEF0123456789ABCDEF.dat";
    vt::writeFileBytes(lookalike, std::string(30, '\0'));

    // One of three goes: "fresh" expires in 2099, and "keep" has no expiration and so never counts
    // as expired.
    EXPECT_EQ(cache.DeleteAllExpired(), 1);
    EXPECT_FALSE(cache.IsCached("http://a.test/expired"));
    EXPECT_TRUE(cache.IsCached("http://a.test/keep"));
    EXPECT_EQ(cache.DeleteOlder(DateTime(2001, 1, 1)), 0);
    // The walk follows Level: at Level 0 the files one directory down are not seen.
    cache.put_Level(0);
    EXPECT_EQ(cache.DeleteAll(), 0);
    cache.put_Level(1);
    // The two are "keep" and "fresh"; the cutoff also takes in an entry that has no expiration.
    EXPECT_EQ(cache.DeleteOlder(DateTime(9000, 1, 1)), 1 + 1);
    EXPECT_TRUE(logHas(cache, "NumFilesDeleted"));
    // Level is 1 again, so the walk does reach the directory. A count of 0 means that the two
    // foreign files there were passed over, not that they were missed.
    EXPECT_EQ(cache.DeleteAll(), 0);
    EXPECT_EQ(vt::readFileBytes(sub + "/notes.txt"), "mine");
    EXPECT_TRUE(std::filesystem::exists(lookalike));
}
