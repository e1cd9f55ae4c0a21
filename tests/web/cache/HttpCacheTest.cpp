/*
 * Checks that the disk cache finds documents by their full key, restarts full files, survives
 * damaged ones and keeps host-name marks. The fixture gives each test a fresh directory and one
 * file per directory, which sends the keys of CacheKeys.h to the same file. Tests add entries,
 * then look them up as one string of header, bar and body, and several also read or patch the
 * bytes on disk. The last test uses caches without the fixture, because it is about the roots
 * themselves.
 */
#include "web/cache/HttpCache.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/text/StringBuffer.h"
#include "tests/support/TestSupport.h"
#include "tests/web/cache/CacheKeys.h"
#include "web/cache/CacheEntry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>

using namespace vantrel;

namespace {

DataBuffer bytes(const std::string &s) {
    DataBuffer b;
    b.append(s);
    return b;
}

// Built from pointer and size so that zero bytes in a body survive.
std::string str(const DataBuffer &b) {
    return std::string(reinterpret_cast<const char *>(b.getData2()), b.getSize());
}

// The document of a key, or "miss" / "marked".
std::string lookUp(const HttpCache &cache, const char *key) {
    bool marked = false;
    CacheEntrySummary summary;
    std::unique_ptr<CacheEntry> entry(cache.getEntry(key, marked, summary));
    // A null entry has two meanings, told apart by `marked`. An entry that loads but is empty
    // gives "|", not "miss".
    if (!entry)
        return marked ? "marked" : "miss";
    return entry->getHeaderText().getString() + std::string("|") + str(entry->getBody());
}

std::string pathOf(const HttpCache &cache, const char *key) {
    StringBuffer path;
    cache.pathForKey(key, path);
    return path.getString();
}

class HttpCacheFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_cache.setRoot(0, m_dir.path().c_str());
        m_cache.setFilesPerDirectory(1);
    }
    // The header stored here has to match header(), from which the tests build the text they
    // expect back.
    bool add(const char *key, const std::string &body, bool marked = false) {
        return m_cache.addEntry(key, (std::string("HTTP/1.1 200 OK\r\nX-Key: ") + key).c_str(),
                                bytes(body), marked, 0, 2, 0, "Nothing");
    }
    static std::string header(const char *key) {
        return std::string("HTTP/1.1 200 OK\r\nX-Key: ") + key;
    }

    test::TempDir m_dir;
    HttpCache m_cache;
};

} // namespace

TEST_F(HttpCacheFiles, EntriesComeBackByTheirOwnKey) {
    const char *first = test::kSameFileKeys[0];
    // The rest of the test rests on this: if the two keys went to different files, a mix-up
    // between them could not show.
    ASSERT_EQ(pathOf(m_cache, first), pathOf(m_cache, test::kCrcTwin));
    ASSERT_TRUE(add(first, "first body"));
    ASSERT_TRUE(add(test::kCrcTwin, "twin body"));
    // The length of 8 is explicit because the body has a zero byte after "GIF89a"; without it the
    // string would stop at 6 bytes.
    ASSERT_TRUE(add("http://cache.test/image.GIF", std::string("GIF89a\0\x01", 8)));
    // Keys that share a CRC-32 and a file keep their own documents.
    EXPECT_EQ(lookUp(m_cache, first), header(first) + "|first body");
    EXPECT_EQ(lookUp(m_cache, test::kCrcTwin), header(test::kCrcTwin) + "|twin body");
    EXPECT_EQ(lookUp(m_cache, "http://cache.test/image.GIF"),
              header("http://cache.test/image.GIF") + "|" + std::string("GIF89a\0\x01", 8));
    // This key belongs to the same file but was not stored, so finding the file is not enough for
    // a hit.
    EXPECT_EQ(lookUp(m_cache, test::kSameFileKeys[1]), "miss");
    EXPECT_EQ(lookUp(m_cache, "http://cache.test/never"), "miss");

    CacheEntrySummary summary;
    ASSERT_TRUE(m_cache.lookupInfo(first, summary));
    EXPECT_EQ(summary.mark, 0);
    // The text body is stored compressed and the .GIF entry below is not; both came back unchanged
    // above.
    EXPECT_EQ(summary.flags & CacheEntry::kCompressedFlag, CacheEntry::kCompressedFlag);
    EXPECT_FALSE(summary.secondStamp.isZero());
    ASSERT_TRUE(m_cache.lookupInfo("http://cache.test/image.GIF", summary));
    EXPECT_EQ(summary.flags & CacheEntry::kCompressedFlag, 0);

    // The cache's directories and files are the user's alone.
    const std::string file = pathOf(m_cache, first);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file-type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.substr(0, file.rfind('/')).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(HttpCacheFiles, EleventhEntryRestartsTheFile) {
    // Ten entries fit into one file and all stay readable. The eleventh empties it first, so that
    // only the new one is left.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(add(test::kSameFileKeys[i], "body " + std::to_string(i)));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(lookUp(m_cache, test::kSameFileKeys[i]),
                  header(test::kSameFileKeys[i]) + "|body " + std::to_string(i));
    ASSERT_TRUE(add(test::kSameFileKeys[10], "body 10"));
    EXPECT_EQ(lookUp(m_cache, test::kSameFileKeys[10]),
              header(test::kSameFileKeys[10]) + "|body 10");
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(lookUp(m_cache, test::kSameFileKeys[i]), "miss") << i;

    // Replacing an entry leaves a file that holds it alone.
    ASSERT_TRUE(add(test::kSameFileKeys[0], "again"));
    // Key 10 shared the file until now. Its miss below shows that replacing drops the neighbours
    // too, not just the old version of the key.
    ASSERT_TRUE(m_cache.replaceEntry(test::kSameFileKeys[0], "HTTP/1.1 404 Not Found",
                                     bytes("gone"), false, 0, 2, 0, "Nothing"));
    EXPECT_EQ(lookUp(m_cache, test::kSameFileKeys[0]), "HTTP/1.1 404 Not Found|gone");
    EXPECT_EQ(lookUp(m_cache, test::kSameFileKeys[10]), "miss");
}

TEST_F(HttpCacheFiles, DamagedFilesAreMissesAndAreNotRewritten) {
    const char *key = test::kSameFileKeys[0];
    ASSERT_TRUE(add(key, "a body that bzip2 packs"));
    const std::string file = pathOf(m_cache, key);
    const std::string good = test::readFileBytes(file);
    // The first record starts at byte 88. The cases patch the capacity at 0, the count at 4 and
    // the first slot's offset at 8; inside the record they patch the key length at +20, the header
    // length at +24, the body length at +28 and the key's text from +32.
    const uint32_t record = 88;
    // Overwrites four bytes in place, little-endian, so the file keeps its size and only the
    // chosen field changes.
    auto put32 = [](std::string &s, size_t at, uint32_t v) {
        unsigned char b[4];
        store32le(b, v);
        s.replace(at, 4, reinterpret_cast<const char *>(b), 4);
    };
    struct Case {
        const char *what;
        std::function<void(std::string &)> damage;
        // Whether the directory at the front of the file still makes sense, which decides if
        // another entry can be added to the file.
        bool directoryReadable;
    };
    // The first three cases break the directory itself, the others a slot or the record behind it.
    // The damaged stream byte is found by adding up: the key has 24 characters, so it is 88 + 32 +
    // 24 + 1 + 12 = 157.
    const Case cases[] = {
        {"shorter than the directory", [](std::string &s) { s.resize(4); }, false},
        {"count past the capacity", [&](std::string &s) { put32(s, 4, 11); }, false},
        {"capacity past the file", [&](std::string &s) { put32(s, 0, 1000); }, false},
        {"slot offset past the end", [&](std::string &s) { put32(s, 8, 1u << 30); }, true},
        {"record cut short", [](std::string &s) { s.resize(s.size() - 3); }, true},
        {"key length past the end", [&](std::string &s) { put32(s, record + 20, 1u << 20); }, true},
        {"header length past the end", [&](std::string &s) { put32(s, record + 24, 0xFFFFFFF0u); },
         true},
        {"body length past the end", [&](std::string &s) { put32(s, record + 28, 1u << 24); },
         true},
        {"damaged header stream",
         [&](std::string &s) { s[record + 32 + std::string(key).size() + 1 + 12] ^= 0x55; }, true},
        {"another key in the record", [&](std::string &s) { s[record + 32] = 'H'; }, true},
    };
    for (const Case &c : cases) {
        // Each case starts from the good bytes, because the add further down changes the file on
        // disk.
        std::string damaged = good;
        c.damage(damaged);
        test::writeFileBytes(file, damaged);
        EXPECT_EQ(lookUp(m_cache, key), "miss") << c.what;
        // An unreadable directory is never written over; a readable one takes the new entry.
        EXPECT_EQ(add(test::kSameFileKeys[1], "second"), c.directoryReadable) << c.what;
        if (!c.directoryReadable)
            EXPECT_EQ(test::readFileBytes(file), damaged) << c.what;
        else
            EXPECT_EQ(lookUp(m_cache, test::kSameFileKeys[1]),
                      header(test::kSameFileKeys[1]) + "|second")
                << c.what;
    }
    // A record whose header and body fields are empty loads as an empty entry.
    std::string empty = good;
    // With both lengths at zero the lookup is still a hit, with an empty header and an empty body.
    put32(empty, record + 24, 0);
    put32(empty, record + 28, 0);
    test::writeFileBytes(file, empty);
    EXPECT_EQ(lookUp(m_cache, key), "|");
}

TEST_F(HttpCacheFiles, HostNameMarks) {
    // Starts as true so that the failed lookup has to clear it.
    bool marked = true;
    CacheEntrySummary summary;
    EXPECT_FALSE(m_cache.dnsLookup("Gone.Example", marked, summary));
    EXPECT_FALSE(marked);
    // Only a host that already has an entry can be marked resolved.
    EXPECT_FALSE(m_cache.dnsMarkResolved("gone.example"));

    // Host names are matched without regard to case: marked here in mixed case, looked up in lower
    // case.
    ASSERT_TRUE(m_cache.dnsMarkInvalid("Gone.Example"));
    ASSERT_TRUE(m_cache.dnsLookup("gone.example", marked, summary));
    EXPECT_TRUE(marked);
    EXPECT_TRUE(summary.secondStamp.isZero());
    // A marked entry is never handed out as a document.
    EXPECT_EQ(lookUp(m_cache, "dns://gone.example"), "marked");

    // Marking again renews the entry in a file of its own.
    ASSERT_TRUE(m_cache.dnsMarkInvalid("gone.example"));
    const std::string file = pathOf(m_cache, "dns://gone.example");
    // Byte 4 holds the number of entries. A count of 1 shows that the second mark did not add a
    // second entry beside the first.
    EXPECT_EQ(
        load32le(reinterpret_cast<const unsigned char *>(test::readFileBytes(file).data()) + 4),
        1u);
    ASSERT_TRUE(m_cache.dnsLookup("gone.example", marked, summary));
    EXPECT_TRUE(marked);

    EXPECT_TRUE(m_cache.dnsMarkResolved("gone.example"));
    ASSERT_TRUE(m_cache.dnsLookup("gone.example", marked, summary));
    EXPECT_FALSE(marked);
    EXPECT_FALSE(summary.secondStamp.isZero());
    // An unmarked entry stays unmarked.
    EXPECT_TRUE(m_cache.dnsMarkInvalid("gone.example"));
    ASSERT_TRUE(m_cache.dnsLookup("gone.example", marked, summary));
    EXPECT_FALSE(marked);
}

TEST(HttpCache, RootsAndPaths) {
    HttpCache cache;
    StringBuffer out;
    // Without a root there is no path, and adding an entry fails too.
    EXPECT_FALSE(cache.pathForKey("http://a.test/", out));
    EXPECT_FALSE(cache.addEntry("http://a.test/", "", DataBuffer(), false, 0, 2, 0, "Nothing"));

    // An index past the end appends: 3 becomes root 0 here, and the next call adds root 1. The
    // path is trimmed, its backslashes become slashes and it ends in exactly one slash.
    cache.setRoot(3, "  c:\\cache\\one\\\\ ");
    cache.setRoot(1, "/var/cache/two");
    ASSERT_EQ(cache.getNumRoots(), 2);
    ASSERT_TRUE(cache.getRoot(0, out));
    EXPECT_STREQ(out.getString(), "c:/cache/one/");
    ASSERT_TRUE(cache.getRoot(1, out));
    EXPECT_STREQ(out.getString(), "/var/cache/two/");
    // A bad index also clears the output, which still held the path of root 1.
    EXPECT_FALSE(cache.getRoot(2, out));
    EXPECT_STREQ(out.getString(), "");
    // An index already in use replaces that root.
    cache.setRoot(0, "/var/cache/one");
    ASSERT_TRUE(cache.getRoot(0, out));
    EXPECT_STREQ(out.getString(), "/var/cache/one/");

    // Only a root made from an empty path gives no file.
    HttpCache empty;
    // The blank root is counted all the same, so the number of roots does not tell whether the
    // cache can store anything.
    empty.setRoot(0, "  ");
    EXPECT_EQ(empty.getNumRoots(), 1);
    EXPECT_FALSE(empty.pathForKey("http://a.test/", out));
    EXPECT_FALSE(empty.dnsMarkInvalid("a.test"));
}
