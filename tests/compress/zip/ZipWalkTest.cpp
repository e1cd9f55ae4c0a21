#include "compress/zip/ZipWalk.h"

#include "compress/zipformat/ZipExtraField.h"
#include "compress/zipformat/ZipFormat.h"
#include "foundation/digests/ZipCRC.h"
#include "tests/support/CipherVectors.h"
#include "tests/support/ZipBuilder.h"
#include "tests/support/ZipWalkSummary.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

using vantrel::ZipFormat;
using vantrel::test::buildZip;
using vantrel::test::describe;
using vantrel::test::WalkResult;
using vantrel::test::ZipBuilderEntry;
using vantrel::test::ZipBuilderOptions;

namespace {

std::string store16(uint16_t v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string store32(uint32_t v) {
    return store16(static_cast<uint16_t>(v)) + store16(static_cast<uint16_t>(v >> 16));
}

std::vector<ZipBuilderEntry> threeEntries() {
    std::mt19937 rng(161);
    std::vector<ZipBuilderEntry> v(3);
    v[0].name = "a.txt";
    v[0].data = "hello";
    v[1].name = "dir/";
    v[2].name = "dir/b.bin";
    v[2].data = vantrel::test::randomBytes(rng, 1000);
    v[2].comment = "entry note";
    return v;
}

std::vector<ZipBuilderEntry> streamed(std::vector<ZipBuilderEntry> v) {
    for (auto &e : v)
        e.streamed = true;
    return v;
}

// Where each entry's local header starts when the archive is written from `offset`.
std::vector<uint32_t> localOffsets(const std::vector<ZipBuilderEntry> &v, uint32_t offset) {
    std::vector<uint32_t> out;
    for (const auto &e : v) {
        out.push_back(offset);
        offset += static_cast<uint32_t>(30 + e.name.size() + e.localExtra.size() + e.data.size() +
                                        (e.streamed ? 16 : 0));
    }
    return out;
}

// Walks the bytes from memory and from a file; both must agree.
WalkResult walkBoth(const std::string &archive, int codePage = 437) {
    WalkResult memory = vantrel::test::walkMemory(archive, codePage);
    vantrel::test::TempDir dir;
    vantrel::test::writeFileBytes(dir.file("a.zip"), archive);
    WalkResult file = vantrel::test::walkFile(dir.file("a.zip"), codePage);
    EXPECT_EQ(memory.ok, file.ok);
    EXPECT_EQ(memory.entries, file.entries);
    EXPECT_EQ(memory.comment, file.comment);
    EXPECT_EQ(memory.endRecord, file.endRecord);
    return memory;
}

// The archive with the end record's signature broken: no central directory can be found.
std::string withoutEndRecord(std::string archive) {
    const size_t at = archive.rfind("PK\x05\x06");
    archive[at + 3] = '\x07';
    return archive;
}

std::string concatenated(const std::vector<ZipBuilderEntry> &inner) {
    return buildZip(inner);
}

// The name of entry `i` of manyEntries.
std::string manyName(uint32_t i) {
    char name[16];
    std::snprintf(name, sizeof name, "e%06u", i);
    return name;
}

// `n` one-byte stored entries written record by record (the library's writer refuses more than
// 65535). The end record gives `count` in both 16-bit counts and a directory size that covers
// the first `covered` central records.
std::string manyEntries(uint32_t n, uint16_t count, uint32_t covered) {
    std::string locals, centrals;
    uint32_t coveredSize = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const std::string name = manyName(i);
        const char data = static_cast<char>('a' + i % 26);
        const uint32_t crc =
            vantrel::ZipCRC::calcCRC(reinterpret_cast<const unsigned char *>(&data), 1, nullptr);
        const std::string sizes = store32(crc) + store32(1) + store32(1);
        const std::string nameLength = store16(static_cast<uint16_t>(name.size()));
        const uint32_t offset = static_cast<uint32_t>(locals.size());
        locals += store32(ZipFormat::kLocalSignature) + store16(10) + store16(0) + store16(0) +
                  store32(0x5a216000) + sizes + nameLength + store16(0) + name + data;
        const std::string record = store32(ZipFormat::kCentralSignature) + store16(20) +
                                   store16(10) + store16(0) + store16(0) + store32(0x5a216000) +
                                   sizes + nameLength + store16(0) + store16(0) + store16(0) +
                                   store16(0) + store32(0x20) + store32(offset) + name;
        centrals += record;
        if (i < covered)
            coveredSize += static_cast<uint32_t>(record.size());
    }
    const std::string end = store32(ZipFormat::kEndSignature) + store16(0) + store16(0) +
                            store16(count) + store16(count) + store32(coveredSize) +
                            store32(static_cast<uint32_t>(locals.size())) + store16(0);
    return locals + centrals + end;
}

} // namespace

// Archives as writers lay them out: the entries in file order with their sizes, offsets and
// comments, from memory and from a file alike.
TEST(ZipWalk, WalksTheLayoutsOfWriters) {
    const auto three = threeEntries();
    const std::string prefix(100, 'M');
    auto withInnerZip = streamed(threeEntries());
    withInnerZip.insert(withInnerZip.begin() + 1, ZipBuilderEntry{});
    withInnerZip[1].name = "inner.zip";
    withInnerZip[1].data = concatenated(three);
    withInnerZip[1].streamed = true;

    struct Case {
        const char *what;
        std::vector<ZipBuilderEntry> entries;
        ZipBuilderOptions options;
        uint32_t firstOffset;
    };
    const Case cases[] = {
        {"plain", three, {"", true, false, "archive \xe9 comment"}, 0},
        {"streamed", streamed(three), {}, 0},
        {"a prefix the offsets count", three, {prefix, true, false, ""}, 100},
        {"a prefix the offsets do not count", three, {prefix, false, false, "c"}, 100},
        {"central records in reverse order", three, {"", true, true, ""}, 0},
        {"a streamed stored zip", withInnerZip, {}, 0},
        {"no entries", {}, {"", true, false, "only a comment"}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = buildZip(c.entries, c.options);
        const WalkResult r = walkBoth(archive);
        ASSERT_TRUE(r.ok) << r.log;
        EXPECT_EQ(r.log.find("error"), std::string::npos) << r.log;
        EXPECT_EQ(r.comment, c.options.comment);
        EXPECT_EQ(r.endRecord.substr(0, 4), "PK\x05\x06");
        ASSERT_EQ(r.entries.size(), c.entries.size());
        const auto offsets = localOffsets(c.entries, c.firstOffset);
        for (size_t i = 0; i < c.entries.size(); ++i) {
            const auto &want = c.entries[i];
            const auto &got = r.entries[i];
            SCOPED_TRACE(describe(got));
            EXPECT_EQ(got.name, want.name);
            EXPECT_EQ(got.localHeaderPos, offsets[i]);
            EXPECT_EQ(got.dataPos, offsets[i] + 30 + want.name.size());
            EXPECT_EQ(got.compressedSize, want.data.size());
            EXPECT_EQ(got.uncompressedSize, want.data.size());
            EXPECT_EQ(got.crc,
                      vantrel::ZipCRC::calcCRC(vantrel::test::zipBytes(want.data),
                                               static_cast<int32_t>(want.data.size()), nullptr));
            EXPECT_NE(got.dirEntryPos, 0u);
            EXPECT_EQ(got.comment, want.comment);
        }
    }
}

// Without a usable central directory the local headers are walked forwards, and the central
// records that follow them are matched by name, a directory part stripped where needed.
TEST(ZipWalk, RecoversWithoutTheDirectory) {
    auto renamed = threeEntries();
    renamed[0].centralName = "x/a.txt";
    std::string overlong = buildZip(threeEntries(), {"", true, false, "abc"});
    overlong[overlong.size() - 3 - 2] = '\x10';

    struct Case {
        const char *what;
        std::string archive;
        std::vector<std::string> names;
        const char *comment;
    };
    const Case cases[] = {
        {"end record with a wrong signature",
         withoutEndRecord(buildZip(threeEntries(), {"", true, false, "lost"})),
         {"a.txt", "dir/", "dir/b.bin"},
         ""},
        {"end record with an overlong comment", overlong, {"a.txt", "dir/", "dir/b.bin"}, ""},
        {"a central name with a directory part",
         buildZip(renamed),
         {"a.txt", "dir/", "dir/b.bin"},
         ""},
        {"reverse central order, no end record",
         withoutEndRecord(buildZip(threeEntries(), {"", true, true, ""})),
         {"a.txt", "dir/", "dir/b.bin"},
         ""},
        {"streamed entries, no end record",
         withoutEndRecord(buildZip(streamed(threeEntries()))),
         {"a.txt", "dir/", "dir/b.bin"},
         ""},
        {"a four-byte marker in front, no end record",
         withoutEndRecord(buildZip(threeEntries(), {"MARK", true, false, ""})),
         {"a.txt", "dir/", "dir/b.bin"},
         ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const WalkResult r = walkBoth(c.archive);
        ASSERT_TRUE(r.ok) << r.log;
        EXPECT_EQ(r.comment, c.comment);
        ASSERT_EQ(r.entries.size(), c.names.size());
        for (size_t i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(r.entries[i].name, c.names[i]);
            EXPECT_NE(r.entries[i].dirEntryPos, 0u) << c.names[i];
        }
        if (std::string(c.what).find("streamed") != std::string::npos) {
            // The descriptors in front of the next records give the sizes.
            EXPECT_EQ(r.entries[2].compressedSize, 1000u);
            EXPECT_EQ(r.entries[0].uncompressedSize, 5u);
        }
    }
}

// Damaged and truncated archives fail with the walk's messages and the position, and no size
// field makes the walk loop or read outside the archive.
TEST(ZipWalk, DamagedArchivesFail) {
    const std::string good = buildZip(threeEntries(), {"", true, false, "comment"});
    const size_t central = good.find("PK\x01\x02");
    const size_t end = good.rfind("PK\x05\x06");
    auto patched = [&](size_t at, const std::string &bytes) {
        std::string s = good;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    auto nameless = threeEntries();
    nameless[1].centralName = "zzz";
    std::string noCentralName = buildZip(threeEntries());
    // The second central record's name length becomes 0.
    noCentralName.replace(noCentralName.find("PK\x01\x02", central + 4) + 28, 2, store16(0));

    struct Case {
        const char *what;
        std::string archive;
        const char *message;
    };
    const Case cases[] = {
        {"shorter than 16 bytes", good.substr(0, 10), "Failed to read Zip (11)"},
        {"no signature at all", std::string(100, 'x'), "Zip file is corrupt"},
        {"cut inside the second local header", good.substr(0, 30 + 5 + 5 + 10),
         "Failed to get file header"},
        {"cut inside a local name", good.substr(0, 32), "Failed to get filename after file header"},
        {"cut inside the central directory", good.substr(0, central + 50),
         "Failed to get directory entry filename"},
        {"cut after the last central record", good.substr(0, end), "Failed to read Zip (13)"},
        {"end record cut short", good.substr(0, end + 10),
         "Failed to get end-of-directory record."},
        {"a central name that matches nothing", withoutEndRecord(buildZip(nameless)),
         "Failed to match directory entry with file header (1)"},
        {"a central record without a name", noCentralName, "No filename for directory entry."},
        {"a huge compressed size", patched(18, store32(0xFFFFFF00)), "Failed to read Zip (10)"},
        {"a compressed size that wraps 32 bits", patched(18, store32(0xFFFFFFFF - 34)),
         "Failed to read Zip (10)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const WalkResult r = walkBoth(c.archive);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.log.find(c.message), std::string::npos) << r.log;
        if (std::string(c.message) != "Zip file is corrupt") {
            EXPECT_NE(r.log.find("filePosition"), std::string::npos) << r.log;
        }
    }

    vantrel::test::TempDir dir;
    EXPECT_FALSE(vantrel::test::walkFile(dir.file("missing.zip")).ok);
}

// The encryption an entry announces: the AE field of a method-99 entry (exactly 11 bytes, the
// strength in its ninth byte), the own-cipher field, and the 12-byte header of traditional
// encryption when the entry's data holds one.
TEST(ZipWalk, EncryptionOfEntries) {
    auto ae = [](uint8_t strength) {
        vantrel::DataBuffer f;
        vantrel::ZipExtraField::appendAesField(f, strength, 8);
        return vantrel::test::bytesOf(f);
    };
    vantrel::DataBuffer own;
    vantrel::ZipExtraField::appendOwnCipherField(own, 2, 256);
    struct Case {
        const char *what;
        uint16_t method;
        uint16_t flags;
        std::string extra;
        size_t dataLength;
        int32_t encryption;
        int32_t keyLength;
        bool encHeader;
    };
    const Case cases[] = {
        {"AES-128", 99, 1, ae(1), 40, 4, 128, false},
        {"AES-192", 99, 1, ae(2), 40, 4, 192, false},
        {"AES-256", 99, 1, ae(3), 40, 4, 256, false},
        {"unknown strength", 99, 1, ae(9), 40, 4, 128, false},
        {"AE field and one more byte", 99, 1, ae(3) + "x", 40, 0, 0, false},
        {"AE field without method 99", 8, 1, ae(3), 40, 0, 0, true},
        {"own cipher", 8, 0, vantrel::test::bytesOf(own), 40, 2, 256, false},
        {"traditional", 8, 1, "", 40, 0, 0, true},
        {"traditional, data shorter than its header", 0, 1, "", 5, 0, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ZipBuilderEntry> v(2);
        v[0].name = "e";
        v[0].method = c.method;
        v[0].flags = c.flags;
        v[0].localExtra = c.extra;
        v[0].data = std::string(c.dataLength, 'd');
        v[1].name = "next";
        v[1].data = "tail";
        const std::string archive = buildZip(v);
        for (const std::string &a : {archive, withoutEndRecord(archive)}) {
            const WalkResult r = walkBoth(a);
            ASSERT_TRUE(r.ok) << r.log;
            EXPECT_EQ(r.entries[0].encryption, c.encryption);
            EXPECT_EQ(r.entries[0].keyLength, c.keyLength);
            EXPECT_EQ(r.entries[0].localExtra, c.extra);
            // The walk without a directory takes 12 bytes wherever they can be read.
            if (a == archive || c.encHeader) {
                EXPECT_EQ(r.entries[0].hasEncHeader, c.encHeader);
            }
        }
    }
}

// Names: UTF-8 under flag bit 11, the Unicode Path field whose CRC matches the stored name, the
// archive's code page otherwise.
TEST(ZipWalk, NamesBecomeUtf8) {
    auto unicodePath = [](const std::string &stored, const std::string &utf8, bool goodCrc) {
        const uint32_t crc = vantrel::ZipCRC::calcCRC(vantrel::test::zipBytes(stored),
                                                      static_cast<int32_t>(stored.size()), nullptr);
        const std::string data = std::string(1, '\x01') + store32(goodCrc ? crc : crc ^ 1) + utf8;
        return store16(0x5455) + store16(1) + "x" + store16(0x7075) +
               store16(static_cast<uint16_t>(data.size())) + data;
    };
    struct Case {
        const char *what;
        std::string stored;
        uint16_t flags;
        std::string localExtra;
        std::string centralExtra;
        int codePage;
        std::string name;
    };
    const Case cases[] = {
        {"UTF-8 flag", "h\xc3\xa9.txt", 0x800, "", "", 437, "h\xc3\xa9.txt"},
        {"UTF-8 flag on bytes that are not UTF-8", "h\xff", 0x800, "", "", 437, "h\xc2\xa0"},
        {"code page 437", "h\x82.txt", 0, "", "", 437, "h\xc3\xa9.txt"},
        {"code page 1252", "h\xe9.txt", 0, "", "", 1252, "h\xc3\xa9.txt"},
        {"code page 866", "\x8f\xe0", 0, "", "", 866, "\xd0\x9f\xd1\x80"},
        {"Unicode Path field", "h\x82.txt", 0, unicodePath("h\x82.txt", "h\xe2\x82\xac.txt", true),
         "", 437, "h\xe2\x82\xac.txt"},
        {"Unicode Path field in the central record", "h\x82.txt", 0, "",
         unicodePath("h\x82.txt", "h\xe2\x82\xac.txt", true), 437, "h\xe2\x82\xac.txt"},
        {"Unicode Path field with a wrong CRC", "h\x82.txt", 0,
         unicodePath("h\x82.txt", "h\xe2\x82\xac.txt", false), "", 437, "h\xc3\xa9.txt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ZipBuilderEntry> v(1);
        v[0].name = c.stored;
        v[0].flags = c.flags;
        v[0].localExtra = c.localExtra;
        v[0].centralExtra = c.centralExtra;
        v[0].data = "x";
        const WalkResult r = walkBoth(buildZip(v), c.codePage);
        ASSERT_TRUE(r.ok) << r.log;
        ASSERT_EQ(r.entries.size(), 1u);
        EXPECT_EQ(vantrel::test::toHex(r.entries[0].name), vantrel::test::toHex(c.name));
    }
}

// Local headers that no central record names do not become entries when a directory decides;
// records pointing outside the entries, at one shared header, or at a header of another name
// send the walk to the local headers instead.
TEST(ZipWalk, TheDirectoryDecides) {
    auto v = threeEntries();
    std::string archive = buildZip(v);
    // Drop the second central record: fix counts and size in the end record.
    const size_t c1 = archive.find("PK\x01\x02");
    const size_t c2 = archive.find("PK\x01\x02", c1 + 4);
    const size_t c3 = archive.find("PK\x01\x02", c2 + 4);
    std::string dropped = archive;
    dropped.erase(c2, c3 - c2);
    const size_t end = dropped.rfind("PK\x05\x06");
    dropped.replace(end + 8, 4, store16(2) + store16(2));
    dropped.replace(end + 12, 4, store32(static_cast<uint32_t>(end - c1)));
    WalkResult r = walkBoth(dropped);
    ASSERT_TRUE(r.ok) << r.log;
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.entries[0].name, "a.txt");
    EXPECT_EQ(r.entries[1].name, "dir/b.bin");
    EXPECT_EQ(r.log.find("No usable central directory"), std::string::npos);

    // The second central record points at the first local header: the forward walk then keeps
    // all three local entries and matches the records by name.
    std::string shared = archive;
    shared.replace(c2 + 42, 4, store32(0));
    r = walkBoth(shared);
    EXPECT_NE(r.log.find("No usable central directory"), std::string::npos);
    EXPECT_NE(r.log.find("share a local header"), std::string::npos);
}

// The directory holds every record its size covers: the end record's 16-bit count wraps past
// 65535 entries, and a count that is lower or higher than the records is only noted. A record
// right behind the covered bytes sends the walk to the local headers, which find them all.
TEST(ZipWalk, EveryRecordTheDirectorySizeCovers) {
    struct Case {
        const char *what;
        uint32_t entries;
        uint16_t count;
        uint32_t covered;
        const char *logged;
    };
    const Case cases[] = {
        {"70000 entries, the count wrapped", 70000, 70000 & 0xFFFF, 70000,
         "More entries than the end record's 16-bit count can hold"},
        {"70000 entries, a count below the wrapped one", 70000, 4000, 70000,
         "does not match the central directory"},
        {"70000 entries, a count above the wrapped one", 70000, 5000, 70000,
         "does not match the central directory"},
        {"65536 entries counted 0", 65536, 0, 65536,
         "More entries than the end record's 16-bit count can hold"},
        {"a count that is too low", 5, 3, 5, "does not match the central directory"},
        {"a count that is too high", 5, 9, 5, "does not match the central directory"},
        {"a directory size that leaves records out", 5, 5, 3,
         "central records follow the directory its size covers"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const WalkResult r = walkBoth(manyEntries(c.entries, c.count, c.covered));
        ASSERT_TRUE(r.ok) << r.log;
        EXPECT_NE(r.log.find(c.logged), std::string::npos) << r.log;
        ASSERT_EQ(r.entries.size(), c.entries);
        for (uint32_t i = 0; i < c.entries; ++i) {
            const auto &e = r.entries[i];
            if (e.name != manyName(i) || e.dirEntryPos == 0 || e.uncompressedSize != 1) {
                ADD_FAILURE() << "entry " << i << ": " << describe(e);
                break;
            }
        }
    }
}
