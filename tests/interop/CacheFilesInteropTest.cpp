// The files of the response store (".dat") and of the disk cache (".caf") read by a reader of
// their layout written in Python (struct, bz2, hashlib, zlib): names from the MD5 digest,
// headers, slots, records, stamps, flags and bodies.
#include <Vantrel/Cache.h>

#include "binding/runtime/NativeAccess.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"
#include "include/web/ClsCache2.h"
#include "platform/time/SysTime.h"
#include "tests/support/TestSupport.h"
#include "tests/web/cache/CacheKeys.h"
#include "web/cache/HttpCache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using Vantrel::ByteArray;
using Vantrel::Cache;
using vantrel::DataBuffer;
using Vantrel::DateTime;
using vantrel::HttpCache;
using Vantrel::NativeAccess;
using vantrel::StringBuffer;
namespace vt = vantrel::test;

namespace {

// Requests on standard input, one per line, fields in hex where they are texts:
//   dat <roots, comma-separated> <level> <key>
//   caf <roots> <files per directory> <key>
//   files <directory>
// Answers, one line each:
//   dat <key> <N> <version> <marker> <expiration> <etag> <nul after it> <body>
//   caf <key> <capacity> <count> <slot> <offset> <tag crc> <mark> <flags> <b10> <b11> <stamp 1>
//       <stamp 2> <stamp 1 recent> <header text> <body> <body crc right>
//   missing <key> | absent <key> | file <path below the directory>
const char *kReaderScript = R"(
import bz2, datetime, hashlib, os, struct, sys, zlib
h = lambda b: b.hex() or "-"
u = lambda s: bytes.fromhex("" if s == "-" else s)
def unpack_vb(b):
    if not b:
        return b""
    magic, n = struct.unpack_from("<II", b)
    assert magic == 0xB394A7E1, "bzip2 buffer magic"
    data = bz2.decompress(b[8:])
    assert len(data) == n, "bzip2 buffer length"
    return data
now = datetime.datetime.now(datetime.timezone.utc)
def recent(stamp):
    y, m, d, hr = stamp
    try:
        t = datetime.datetime(2000 + y, m, d, hr, tzinfo=datetime.timezone.utc)
    except ValueError:
        return "0"
    return "1" if datetime.timedelta(0) <= now - t <= datetime.timedelta(hours=2) else "0"
for line in sys.stdin.read().splitlines():
    f = line.split()
    if f[0] == "files":
        top = u(f[1]).decode()
        for dirpath, _, names in os.walk(top):
            for n in names:
                print("file", h(os.path.relpath(os.path.join(dirpath, n), top).encode()))
        continue
    roots = [u(r).decode() for r in f[1].split(",")]
    key = u(f[3])
    d = hashlib.md5(key).digest()
    root = roots[d[0] % len(roots)]
    if f[0] == "dat":
        level = int(f[2])
        sub = "".join("%d/" % d[1 + i] for i in range(level))
        path = root + sub + d.hex().upper() + ".dat"
        if not os.path.exists(path):
            print("missing", h(key)); continue
        b = open(path, "rb").read()
        n, version, marker, z1, z2, exp, elen = struct.unpack_from("<IHHBBdH", b)
        etag = b[20:20 + elen]
        nul = "1" if n == 21 + elen and b[20 + elen] == 0 else "0"
        assert n in (20 + elen, 21 + elen) and z1 == z2 == 0, "header"
        print("dat", h(key), n, version, "%04x" % marker, repr(exp), h(etag), nul, h(b[n:]))
        continue
    divisor = int(f[2])
    path = "%s%d/%d/%d.caf" % (root, d[1], d[2], struct.unpack_from("<I", d, 3)[0] % divisor)
    if not os.path.exists(path):
        print("missing", h(key)); continue
    b = open(path, "rb").read()
    capacity, count = struct.unpack_from("<II", b)
    slots = [struct.unpack_from("<II", b, 8 + 8 * i) for i in range(count)]
    found = False
    for i, (offset, crc) in enumerate(slots):
        tag, bcrc, mark, flags, b10, b11 = struct.unpack_from("<IIBBBB", b, offset)
        s1, s2 = b[offset + 12:offset + 16], b[offset + 16:offset + 20]
        klen, hlen, blen = struct.unpack_from("<III", b, offset + 20)
        k = b[offset + 32:offset + 32 + klen]
        assert k[-1] == 0, "key NUL"
        if k[:-1] != key:
            continue
        assert crc == zlib.crc32(key), "slot CRC"
        at = offset + 32 + klen
        header = unpack_vb(b[at:at + hlen])
        assert header[-1] == 0, "header NUL"
        body = b[at + hlen:at + hlen + blen]
        if flags & 2:
            body = unpack_vb(body)
        ok = "1" if zlib.crc32(body) == bcrc else "0"
        print("caf", h(key), capacity, count, i, offset, "%08x" % tag, mark, flags, b10, b11,
              h(s1), h(s2), recent(tuple(s1)), h(header[:-1]), h(body), ok)
        found = True
        break
    if not found:
        print("absent", h(key))
)";

// The reader splits its lines at white space, so an empty field would vanish and shift the ones
// after it; "-" holds its place.
std::string hex(const std::string &s) {
    return s.empty() ? "-" : vt::toHex(s);
}

ByteArray bytes(const std::string &s) {
    return ByteArray(s.begin(), s.end());
}

// The reader's answers, one per request (a "files" request answers one line per file).
std::vector<std::vector<std::string>> read(const std::string &requests) {
    // The requests go in as standard input and are answered in order, so callers find an answer by
    // the position of its request. The script's asserts on magic, lengths, NULs and slot CRCs end
    // it with an exit code other than 0, which is how a broken layout shows up here.
    const auto result = vt::runCommand({"python3", "-c", kReaderScript}, requests);
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return vt::fieldsPerLine(result.output);
}

} // namespace

TEST(CacheFilesInterop, StoreFilesAsPythonReadsThem) {
    VT_REQUIRE_TOOL("python3", "python3");
    vt::TempDir one, two;
    // The reader joins root and file path without adding a separator, so each root must end in a
    // slash here.
    const std::string roots = hex(one.path() + "/") + "," + hex(two.path() + "/");
    Cache cache;
    cache.AddRoot(one.path());
    // The first root was given without a separator and this one with a backslash; the reader looks
    // for both with a single "/".
    cache.AddRoot(two.path() + "\\");
    std::string requests;
    // One saved entry. http chooses the client's writer, which is given a date in every case, so
    // such a row must also set expires: the check of the date further down looks at expires alone.
    struct Row {
        int level;
        std::string url;
        std::string etag;
        bool expires;
        bool http;
        std::string body;
    };
    // The first body has its length given because a plain literal would end at the NUL inside it.
    // Levels 0 and 2 occur twice and level 1 once, which the counts from DeleteAll rely on.
    const Row rows[] = {
        {0, "http://a.test/zero", "\"e0\"", true, false, std::string("body\0zero", 9)},
        {1, "http://a.test/one", "", false, false, "one"},
        {2, "http://a.test/two?x=\xc3\xa4", "W/\"e2\"", true, false, ""},
        {0, "http://a.test/http", "\"h\"", true, true, "stored by the client"},
        {2, "http://a.test/http2", "", true, true, "x"},
    };
    for (const Row &row : rows) {
        // Must be set before the save, since the level is the number of directories between root
        // and file. At level 2 the reader looks under two directories, named by the second and
        // third bytes of the key's MD5 digest.
        cache.put_Level(row.level);
        if (row.http) {
            DataBuffer body;
            body.append(row.body);
            vantrel::Logger log;
            // Goes past the public class to the native object. The time is the same moment as the
            // DateTime in the next branch, with an extra 0 between month and day.
            ASSERT_TRUE(NativeAccess::native(cache)->saveForHttp(
                StringBuffer(row.url.c_str()),
                vantrel::platform::SystemTime{2030, 4, 0, 5, 6, 7, 8, 0},
                StringBuffer(row.etag.c_str()), body, log));
        } else if (row.expires) {
            ASSERT_TRUE(cache.SaveToCache(row.url, DateTime(2030, 4, 5, 6, 7, 8), row.etag,
                                          bytes(row.body)));
        } else {
            ASSERT_TRUE(cache.SaveToCacheNoExpire(row.url, row.etag, bytes(row.body)));
        }
        // The request carries the row's own level, because the cache's level has changed again by
        // the time the files are read.
        requests += "dat " + roots + " " + std::to_string(row.level) + " " + hex(row.url) + "\n";
    }
    // A file that is not the cache's own stays through DeleteAll.
    vt::writeFileBytes(one.file("notes.txt"), "mine");
    auto seen = read(requests);
    ASSERT_EQ(seen.size(), std::size(rows));
    for (size_t i = 0; i < seen.size(); ++i) {
        const Row &row = rows[i];
        const auto &f = seen[i];
        // A "dat" answer has nine fields and a "missing" one only two, so a file that is not where
        // the reader looks stops the test here.
        ASSERT_EQ(f.size(), 9u) << row.url;
        EXPECT_EQ(f[0], "dat");
        EXPECT_EQ(f[3], "1");
        EXPECT_EQ(f[4], "9afe");
        // 2030-04-05 06:07:08 as an OLE Automation date: 47578 days and 22028 seconds.
        EXPECT_NEAR(std::stod(f[5]), row.expires ? 47578 + 22028 / 86400.0 : 0.0, 1e-9) << row.url;
        EXPECT_EQ(vt::fromHex(f[6]), row.etag);
        // The public writer ends the ETag with a NUL, the client's writer does not.
        EXPECT_EQ(f[7], row.http ? "0" : "1");
        // The header is 20 fixed bytes, the ETag and the NUL if there is one. The first row has a
        // 4-byte ETag and a NUL, which gives 25; the first http row has 3 bytes and no NUL, which
        // gives 23.
        EXPECT_EQ(f[2], std::to_string(20 + row.etag.size() + (row.http ? 0 : 1)));
        EXPECT_EQ(vt::fromHex(f[8]), row.body);
    }

    // Each DeleteAll is expected to remove just the entries saved at the level now set, in both
    // roots together: two at level 0, one at level 1 and two at level 2, which makes all five
    // rows.
    cache.put_Level(0);
    EXPECT_EQ(cache.DeleteAll(), 2);
    cache.put_Level(1);
    EXPECT_EQ(cache.DeleteAll(), 1);
    cache.put_Level(2);
    EXPECT_EQ(cache.DeleteAll(), 2);
    // The reader lists files only, so directories left empty by the deletion would not show.
    seen = read("files " + hex(one.path()) + "\nfiles " + hex(two.path()) + "\n");
    std::vector<std::string> left;
    // A listing line is the word "file" and one path. Any other shape becomes "?", which makes the
    // comparison fail.
    for (const auto &fields : seen)
        left.push_back(fields.size() == 2 ? vt::fromHex(fields[1]) : "?");
    EXPECT_EQ(left, std::vector<std::string>{"notes.txt"});
}

// Fills three caches and collects one request per key, then reads them all in a single run.
// Answers 0 to 10 belong to oneFile, 11 to 14 to twins and 15 to 17 to spread, so adding a request
// shifts the indexes used below.
TEST(CacheFilesInterop, DiskCacheFilesAsPythonReadsThem) {
    VT_REQUIRE_TOOL("python3", "python3");
    vt::TempDir dir, other, third;
    HttpCache oneFile;
    oneFile.setRoot(0, dir.path().c_str());
    // The file number is a remainder by this value, so with 1 it is 0 for every key. The two
    // directories above it still come from the digest, and keys share a file only if those two
    // bytes agree.
    oneFile.setFilesPerDirectory(1);
    const std::string oneRoot = hex(dir.path() + "/");
    std::string requests;
    // Only notes the request. The files are read after the last write, so the answers show the
    // final state and not the one at the time of the call.
    auto ask = [&](const std::string &roots, int divisor, const std::string &key) {
        requests += "caf " + roots + " " + std::to_string(divisor) + " " + hex(key) + "\n";
    };
    // The key is part of the header text, so a header stored with the wrong entry would be
    // noticed.
    auto header = [](const std::string &key) { return "HTTP/1.1 200 OK\r\nX-Key: " + key; };
    auto add = [&](HttpCache &c, const std::string &key, const std::string &body) {
        DataBuffer b;
        b.append(body);
        return c.addEntry(key.c_str(), header(key).c_str(), b, false, 0, 2, 0, "Nothing");
    };
    // Eleven keys of one file: the eleventh restarts it.
    for (int i = 0; i < 11; ++i) {
        // Bodies are numbered, so the one that survives can be told from the ten before it.
        ASSERT_TRUE(add(oneFile, vt::kSameFileKeys[i], "body " + std::to_string(i)));
        ask(oneRoot, 1, vt::kSameFileKeys[i]);
    }
    // Two keys of one CRC-32 in another file of the same place, and a raw ".gif" body.
    HttpCache twins;
    // Uses a directory of its own, so the restarts of the first cache's file do not touch these
    // entries.
    twins.setRoot(0, other.path().c_str());
    twins.setFilesPerDirectory(1);
    ASSERT_TRUE(add(twins, vt::kSameFileKeys[0], "first"));
    ASSERT_TRUE(add(twins, vt::kCrcTwin, "twin"));
    // The length is given because the bytes after the signature include NULs: 6 + 4 = 10.
    const std::string gif = std::string("GIF89a\x01\x00\x01\x00", 10);
    // The capitals in the extension check that it is recognised whatever its case.
    ASSERT_TRUE(add(twins, "http://a.test/pic.Gif", gif));
    ASSERT_TRUE(twins.dnsMarkInvalid("Gone.Test"));
    ask(hex(other.path() + "/"), 1, vt::kSameFileKeys[0]);
    ask(hex(other.path() + "/"), 1, vt::kCrcTwin);
    ask(hex(other.path() + "/"), 1, "http://a.test/pic.Gif");
    ask(hex(other.path() + "/"), 1, "dns://gone.test");
    // Two roots and the default of 1000 files per directory.
    HttpCache spread;
    // The indexes must follow the order of the roots in spreadRoots, as the reader picks a root by
    // the first digest byte modulo their number.
    spread.setRoot(0, third.path().c_str());
    // The second root lies inside the first. The names cannot clash, since the cache's own
    // directories there are numbers.
    spread.setRoot(1, (third.path() + "/second").c_str());
    const std::string spreadRoots = hex(third.path() + "/") + "," + hex(third.path() + "/second/");
    for (const char *key : {"http://b.test/1", "http://b.test/2", "http://b.test/3"}) {
        ASSERT_TRUE(add(spread, key, key));
        ask(spreadRoots, 1000, key);
    }

    const auto seen = read(requests);
    // Eleven requests for the first cache, four for the second and three for the third.
    ASSERT_EQ(seen.size(), 18u);
    // The reader says "absent" when the file exists but holds no record with the key, so these ten
    // were dropped by the restart and not put elsewhere.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(seen[i][0], "absent") << i;
    // The eleventh key is the only one left, in the first slot of the restarted file.
    const auto &last = seen[10];
    ASSERT_EQ(last.size(), 17u);
    EXPECT_EQ(last[2], "10");       // capacity
    EXPECT_EQ(last[3], "1");        // count
    EXPECT_EQ(last[4], "0");        // slot
    // The first record follows the two counts and the whole slot table, used or not: 8 + 10 * 8 =
    // 88.
    EXPECT_EQ(last[5], "88");       // offset
    EXPECT_EQ(last[6], "ed94b74b"); // CRC-32 of "Nothing"
    EXPECT_EQ(last[7], "0");
    // Bit 2 of the flags tells the reader that the body is a bzip2 buffer to unpack.
    EXPECT_EQ(last[8], "2");
    // A new entry carries the same stamp twice. Stamps hold year, month, day and hour, and the
    // next check accepts one up to two hours old.
    EXPECT_EQ(last[11], last[12]);
    EXPECT_EQ(last[13], "1");
    EXPECT_EQ(vt::fromHex(last[14]), header(vt::kSameFileKeys[10]));
    EXPECT_EQ(vt::fromHex(last[15]), "body 10");
    // The CRC is taken over the unpacked body, not over the bytes in the file.
    EXPECT_EQ(last[16], "1");

    // Both slots hold the same CRC, so only the key in the record tells the entries apart. Finding
    // both bodies shows that the second add did not replace the first.
    const auto &first = seen[11];
    const auto &twin = seen[12];
    ASSERT_EQ(first.size(), 17u);
    ASSERT_EQ(twin.size(), 17u);
    EXPECT_EQ(first[4], "0");
    EXPECT_EQ(twin[4], "1");
    EXPECT_EQ(vt::fromHex(first[15]), "first");
    EXPECT_EQ(vt::fromHex(twin[15]), "twin");
    const auto &picture = seen[13];
    ASSERT_EQ(picture.size(), 17u);
    EXPECT_EQ(picture[8], "0"); // stored as it is
    EXPECT_TRUE(vt::fromHex(picture[15]) == gif);
    // A host mark is a record whose mark byte is 1, with no tag CRC and a zero second stamp; only
    // its first stamp holds the time.
    const auto &mark = seen[14];
    ASSERT_EQ(mark.size(), 17u);
    EXPECT_EQ(mark[6], "00000000");
    EXPECT_EQ(mark[7], "1");
    EXPECT_EQ(mark[12], "00000000");
    EXPECT_EQ(mark[13], "1");
    // Index 15 is the key ending in 1, hence i - 14. All 17 fields are there only if the reader
    // found the key's file by its own choice of root and its remainder by 1000.
    for (size_t i = 15; i < 18; ++i) {
        ASSERT_EQ(seen[i].size(), 17u) << i;
        EXPECT_EQ(vt::fromHex(seen[i][15]), "http://b.test/" + std::to_string(i - 14));
    }
}
