/*
 * Writes entries from memory with AltData and reads them back by other means: a walker over the
 * finished archive, zlib, and the pipeline's decryption stages. One table of cases covers the
 * methods and ciphers, another the writes that have to fail. The remaining tests follow the state
 * an AltData keeps between calls: its data, a time that is fixed once, and the CRC and sizes left
 * by an earlier write or inflate.
 */
#include "compress/zip/entries/AltData.h"
#include "compress/pipeline/ZipPipeline.h"
#include "compress/zip/WinZipAes.h"
#include "compress/zip/ZipCryptParams.h"
#include "compress/zipformat/ZipCentralHeader.h"
#include "compress/zipformat/ZipLocalHeader.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/log/Logger.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "platform/files/File.h"
#include "tests/support/AltDataArchive.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/LogText.h"
#include "tests/support/SampleData.h"
#include "tests/support/TestStreams.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipWalkSummary.h"
#include "tests/support/ZlibReference.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

using vantrel::AltData;
using vantrel::DataBuffer;
using vantrel::Logger;
using vantrel::ZipCryptParams;
namespace vt = vantrel::test;

namespace {

// The length 8 is given because the bytes hold zeros, at which a plain C string would end. "AE"
// stands in a literal of its own, or the escape \x00 would take A and E as further hex digits. The
// method is written low byte first with the high byte fixed at 0, so it has to be below 256.
std::string extraAes(uint8_t strength, uint16_t method) {
    return std::string("\x01\x99\x07\x00\x02\x00"
                       "AE",
                       8) +
           static_cast<char>(strength) + static_cast<char>(method) + '\0';
}

std::string extraOwn(uint32_t kind, uint32_t bits) {
    std::string f("\x77\xF2\x39\xAB\0\0\0\0", 8);
    // Each value is written low byte first: 256 becomes 00 01 00 00. With the third value, 0, the
    // field is 8 + 12 = 20 bytes long.
    for (uint32_t v : {kind, bits, 0u})
        for (int i = 0; i < 4; ++i)
            f += static_cast<char>(v >> (8 * i));
    return f;
}

// parse gets a pointer and no length, so 'pos' must be the start of a whole central record, as the
// walker reports it. EXPECT_TRUE is used because ASSERT_TRUE can't stand in a function that
// returns a value.
vantrel::ZipCentralHeader centralOf(const std::string &archive, uint32_t pos) {
    vantrel::ZipCentralHeader h;
    EXPECT_TRUE(h.parse(reinterpret_cast<const unsigned char *>(archive.data()) + pos));
    return h;
}

// A monitor sink that adds up what it is told is done.
struct CountingMonitor {
    vantrel::ProgressEvent sink;
    vantrel::ProgressMonitor monitor{&sink, 1000000};
};

} // namespace

// The records of each kind of entry, as the walker reads them back, and the data through the
// decryption stages.
TEST(AltData, RecordsOfEveryKind) {
    const std::string data = vt::mixedSample(30000, 21);
    const uint32_t crc = vt::crcOf(data);
    // The fields after 'entry' are what the records must hold, which is not always what was asked
    // for. The extra fields are kept apart because the own ciphers have theirs in the local header
    // only.
    struct Case {
        vt::AltDataEntry entry;
        uint16_t method;
        uint16_t flags;
        std::string localExtra;
        std::string centralExtra;
    };
    auto entry = [&](const char *what, std::string bytes, uint32_t method, int32_t enc,
                     int32_t bits, bool traditional) {
        vt::AltDataEntry e;
        e.what = what;
        e.data = std::move(bytes);
        e.method = method;
        e.encryption = enc;
        e.keyLength = bits;
        e.traditional = traditional;
        return e;
    };
    // Method and flags follow from the data as well as from the request. Empty data is recorded as
    // stored and unencrypted, except under AES, which keeps method 99 and flag 1. AES data is
    // deflated even when method 0 is asked, so its extra field names 8. An own cipher wins over
    // ZipCrypto and leaves the flags at 0.
    const Case cases[] = {
        {entry("stored", data, 0, 0, 0, false), 0, 0, "", ""},
        {entry("deflated", data, 8, 0, 0, false), 8, 0, "", ""},
        {entry("empty, deflate asked", "", 8, 0, 0, false), 0, 0, "", ""},
        {entry("ZipCrypto stored", data, 0, 0, 0, true), 0, 1, "", ""},
        {entry("ZipCrypto deflated", data, 8, 0, 0, true), 8, 1, "", ""},
        {entry("ZipCrypto empty", "", 8, 0, 0, true), 0, 0, "", ""},
        {entry("AES-128 stored", data, 0, 4, 128, false), 99, 1, extraAes(1, 8), extraAes(1, 8)},
        {entry("AES-192 deflated", data, 8, 4, 192, false), 99, 1, extraAes(2, 8), extraAes(2, 8)},
        {entry("AES-256 deflated", data, 8, 4, 256, false), 99, 1, extraAes(3, 8), extraAes(3, 8)},
        {entry("AES-256 empty", "", 8, 4, 256, false), 99, 1, extraAes(3, 0), extraAes(3, 0)},
        {entry("own AES with ZipCrypto asked", data, 0, 1, 256, true), 8, 0, extraOwn(1, 256), ""},
        {entry("own Twofish", data, 8, 2, 128, false), 8, 0, extraOwn(2, 128), ""},
        {entry("own Blowfish empty", "", 8, 3, 128, false), 0, 0, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry.what);
        const auto archive = vt::altDataArchive(c.entry);
        ASSERT_TRUE(archive.ok) << archive.log;
        const auto walk = vt::walkMemory(archive.bytes);
        ASSERT_TRUE(walk.ok) << walk.log;
        ASSERT_EQ(walk.entries.size(), 1u);
        const auto &w = walk.entries[0];
        EXPECT_EQ(w.name, c.entry.name);
        EXPECT_EQ(w.method, c.method);
        EXPECT_EQ(w.localFlags, c.flags);
        EXPECT_EQ(w.centralFlags, c.flags);
        EXPECT_EQ(vt::toHex(w.localExtra), vt::toHex(c.localExtra));
        EXPECT_EQ(vt::toHex(w.centralExtra), vt::toHex(c.centralExtra));
        const auto central = centralOf(archive.bytes, w.dirEntryPos);
        EXPECT_EQ(central.versionMadeBy, 0);
        EXPECT_EQ(central.versionNeeded, 20);
        EXPECT_EQ(central.externalFileAttr, 0x80u);
        EXPECT_EQ(central.crc32, w.crc);
        EXPECT_EQ(central.compressedSize, w.compressedSize);
        EXPECT_EQ(central.uncompressedSize, w.uncompressedSize);

        const std::string stored = archive.bytes.substr(w.dataPos, w.compressedSize);
        // There is no plain data to compare here. An empty AES entry still carries the bytes that
        // the encryption adds; strength 3 fits because the table's one empty AES case is AES-256.
        if (c.entry.data.empty()) {
            EXPECT_EQ(w.crc, 0u);
            EXPECT_EQ(w.uncompressedSize, 0u);
            EXPECT_EQ(stored.size(), c.method == 99 ? vantrel::WinZipAes::overheadSize(3) : 0u);
            continue;
        }
        // Back through the pipeline's decryption stages.
        vantrel::ZipPipeline p;
        p.setSourceData(stored.data(), static_cast<uint32_t>(stored.size()));
        // Stays false only for method 0 with no cipher or with ZipCrypto. The AES-128 case asks
        // for method 0 too, yet its bytes are deflated, so the pipeline has to be told to inflate
        // them.
        p.setSourceCompressed(c.entry.method == 8 || c.entry.encryption != 0);
        p.setSourcePassword(c.entry.password.c_str());
        if (c.entry.encryption != 0) {
            p.setSourceEncrypted(true);
            p.setSourceEncryption(c.entry.encryption, c.entry.keyLength);
        } else if (c.entry.traditional) {
            p.setSourcePwdProtect(true, w.crc, 0, false);
        }
        DataBuffer plain;
        vantrel::OutputDataBuffer out(&plain);
        p.setOutput(&out);
        Logger log;
        uint32_t unused = 0;
        ASSERT_TRUE(p.run(unused, &log)) << vt::logText(log);
        EXPECT_TRUE(vt::bytesOf(plain) == data);
        if (c.method == 99) {
            EXPECT_EQ(w.crc, 0u);
        } else if (c.entry.encryption != 0) {
            // The records describe the encrypted middle layer.
            const auto middle = vt::zlibRawInflate(stored, true);
            // Inflating once, without a password, gives bytes that match the recorded CRC and
            // size. A reader that knows nothing of the cipher can thus unpack the entry as plain
            // deflate, and gets the encrypted bytes.
            ASSERT_TRUE(middle.has_value());
            EXPECT_EQ(w.crc, vt::crcOf(*middle));
            EXPECT_EQ(w.uncompressedSize, middle->size());
        } else {
            EXPECT_EQ(w.crc, crc);
            EXPECT_EQ(w.uncompressedSize, data.size());
        }
    }
}

// The writes that fail, so that no central record is written: each with its reason.
TEST(AltData, WriteLocalFailures) {
    const std::string data = vt::mixedSample(5000, 3);
    struct Case {
        const char *what;
        uint32_t method;
        int32_t encryption;
        const char *name;
        uint64_t offset;
        uint32_t outputLimit;
        const char *logged;
    };
    // A limit of 1u << 30 is far above what 5000 bytes need. The last two rows run out of 32 bits
    // in different places: 0xFFFFFFFF - 1000 still fits as a start, but 5000 stored bytes end past
    // the limit, while 0x100000000 does not fit at all. Method 0 keeps the data from shrinking
    // into the 1000 bytes left.
    const Case cases[] = {
        {"imploded", 6, 0, "a", 0, 1u << 30, "Cannot extract Imploded data. (3)"},
        {"method 12", 12, 0, "a", 0, 1u << 30, "Unsupported compression method"},
        {"own cipher 9", 8, 9, "a", 0, 1u << 30, "must be 1 (AES)"},
        {"no name", 8, 0, "", 0, 1u << 30, ""},
        {"output full", 8, 0, "a", 0, 100, "Failed to write the entry data"},
        {"offset past 4 GiB", 0, 0, "a", 0xFFFFFFFFull - 1000, 1u << 30, "entry data"},
        {"offset at 4 GiB", 0, 0, "a", 0x100000000ull, 1u << 30, "relativeOffset"},
    };
    for (const auto &c : cases) {
        AltData alt;
        alt.setData(data.data(), static_cast<uint32_t>(data.size()));
        ZipCryptParams cp;
        cp.encryption = c.encryption;
        cp.password.setString("pw");
        vt::LimitedOutput out(c.outputLimit);
        Logger log;
        // writeLocal takes the offset by reference and moves it on when it succeeds. A failed
        // write has to leave it alone, so it gets a copy that is compared afterwards.
        uint64_t offset = c.offset;
        vantrel::ProgressEvent sink;
        vantrel::ProgressMonitor monitor(&sink, 1000000);
        EXPECT_FALSE(alt.writeLocal(&out, offset, c.name, c.method, 6, &monitor, &log, cp, 437))
            << c.what;
        EXPECT_EQ(offset, c.offset) << c.what;
        EXPECT_NE(vt::logText(log).find(c.logged), std::string::npos) << c.what << "\n"
                                                                      << vt::logText(log);
        if (*c.name == '\0') {
            EXPECT_EQ(monitor.getAmountConsumed(), 5000) << "the size still counts as done";
        }
    }
    AltData alt;
    ZipCryptParams cp;
    uint64_t offset = 0;
    EXPECT_FALSE(alt.writeLocal(nullptr, offset, "a", 8, 6, nullptr, nullptr, cp, 437));
    Logger log;
    DataBuffer sink;
    vantrel::OutputDataBuffer out(&sink);
    EXPECT_FALSE(alt.writeCentral(nullptr, offset, "a", nullptr, cp, log, 437));
    EXPECT_FALSE(alt.writeCentral(&out, offset, "", nullptr, cp, log, 437));
    EXPECT_NE(vt::logText(log).find("Failed to write AltData dir entry (1)"), std::string::npos);
    EXPECT_NE(vt::logText(log).find("Failed to write AltData dir entry (2)"), std::string::npos);
}

// The time is fixed by the first of setting, reading or writing; later writes keep it.
TEST(AltData, TimeAndData) {
    AltData alt;
    vantrel::platform::SystemTime t;
    t.wYear = 2021;
    t.wMonth = 6;
    t.wDay = 30;
    t.wHour = 23;
    t.wMinute = 59;
    t.wSecond = 59;
    ASSERT_TRUE(alt.setFileTime(t));
    // A DOS date packs the years since 1980, the month and the day into 7, 4 and 5 bits, so 2021
    // gives 41. Seconds are kept in steps of two: 59 is stored as 29 and read back below as 58.
    EXPECT_EQ(alt.getDosDate(), (41 << 9) | (6 << 5) | 30);
    EXPECT_EQ(alt.getDosTime(), (23 << 11) | (59 << 5) | 29);
    vantrel::platform::FileTime ft;
    alt.getFileTime(ft);
    vantrel::platform::SystemTime back;
    ASSERT_TRUE(vantrel::platform::fileTimeToSystemTime(ft, back));
    EXPECT_EQ(back.wYear, 2021);
    EXPECT_EQ(back.wHour, 23) << "local clock values, no time-zone change";
    EXPECT_EQ(back.wSecond, 58);
    // DOS dates begin in 1980, so this year can't be stored; the call has to fail and keep the
    // earlier date.
    t.wYear = 1979;
    EXPECT_FALSE(alt.setFileTime(t));
    EXPECT_EQ(alt.getDosDate(), (41 << 9) | (6 << 5) | 30);

    AltData fresh;
    vantrel::platform::FileTime first;
    fresh.getFileTime(first);
    EXPECT_NE(fresh.getDosDate(), 0) << "reading fixes the time";

    // Two writes keep one time; appends build the data; an empty setData empties it.
    AltData two;
    ASSERT_TRUE(two.appendData("abc", 3));
    // A null pointer adds nothing and still succeeds, whatever the length says.
    ASSERT_TRUE(two.appendData(nullptr, 5));
    ASSERT_TRUE(two.appendData("def", 3));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(two.getData()), two.getDataSize()),
              "abcdef");
    DataBuffer copy;
    copy.append("<", 1);
    ASSERT_TRUE(two.appendTo(copy));
    EXPECT_EQ(vt::bytesOf(copy), "<abcdef");
    ZipCryptParams cp;
    DataBuffer a;
    vantrel::OutputDataBuffer outA(&a);
    uint64_t offset = 0;
    ASSERT_TRUE(two.writeLocal(&outA, offset, "x", 8, 6, nullptr, nullptr, cp, 437));
    const uint16_t date = two.getDosDate(), time = two.getDosTime();
    EXPECT_EQ(two.getCrc(), vt::crcOf("abcdef"));
    two.setData("", 0);
    EXPECT_EQ(two.getDataSize(), 0u);
    EXPECT_EQ(two.getCrc(), vt::crcOf("abcdef")) << "describes the last write";
    DataBuffer b;
    vantrel::OutputDataBuffer outB(&b);
    offset = 0;
    ASSERT_TRUE(two.writeLocal(&outB, offset, "x", 8, 6, nullptr, nullptr, cp, 437));
    EXPECT_EQ(two.getDosDate(), date);
    EXPECT_EQ(two.getDosTime(), time);
    vantrel::ZipLocalHeader h;
    ASSERT_TRUE(h.parse(b.getData2()));
    EXPECT_EQ(h.compressionMethod, 0);
    EXPECT_EQ(h.compressedSize, 0u);
    EXPECT_EQ(h.crc32, 0u);
    // The fixed part of a local header is 30 bytes and the name is one, so an entry without data
    // ends at 31.
    EXPECT_EQ(offset, 31u) << "header and name only";
}

TEST(AltData, InflateFrom) {
    const std::string plain = vt::mixedSample(100000, 5);
    const std::string deflated = vt::zlibRawDeflate(plain, 6);
    AltData alt;
    Logger log;
    ASSERT_TRUE(alt.inflateFrom(deflated.data(), static_cast<uint32_t>(deflated.size()), log));
    EXPECT_TRUE(std::string(reinterpret_cast<const char *>(alt.getData()), alt.getDataSize()) ==
                plain);
    EXPECT_EQ(alt.getCompressedSize(), deflated.size());

    AltData bad;
    // The sample itself is no deflate stream. A failed inflate must leave no partial output
    // behind, so both sizes stay 0.
    EXPECT_FALSE(bad.inflateFrom(plain.data(), 5000, log));
    EXPECT_NE(vt::logText(log).find("Failed to inflate data"), std::string::npos);
    EXPECT_EQ(bad.getDataSize(), 0u);
    EXPECT_EQ(bad.getCompressedSize(), 0u);
    EXPECT_TRUE(bad.inflateFrom(nullptr, 0, log));
}

// saveToFile writes the whole file or nothing, never through a symlink, and reports the size.
TEST(AltData, SaveToFile) {
    vt::TempDir dir;
    AltData alt;
    alt.setData("payload", 7);
    Logger log;
    vantrel::ProgressEvent sink;
    vantrel::ProgressMonitor monitor(&sink, 1000);
    EXPECT_FALSE(alt.saveToFile(&log, dir.file("missing/f.txt").c_str(), false, &monitor));
    EXPECT_EQ(monitor.getAmountConsumed(), 7) << "reported even when nothing was written";
    EXPECT_NE(vt::logText(log).find("Failed to create file"), std::string::npos);

    // Without its directories the name lands in the current directory.
    {
        const std::string before = vantrel::platform::currentDirectory();
        // The current directory belongs to the whole process, so it is put back before the result
        // is checked; stopping in between would leave later tests in the wrong place.
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        // Both kinds of slash end a directory part, so only bare.txt is left and /nowhere need not
        // exist.
        const bool ok = alt.saveToFile(&log, "/nowhere/dirs\\bare.txt", true, nullptr);
        ASSERT_EQ(chdir(before.c_str()), 0);
        EXPECT_TRUE(ok);
        EXPECT_EQ(vt::readFileBytes(dir.file("bare.txt")), "payload");
    }
    const std::string target = dir.file("f.txt");
    ASSERT_TRUE(alt.saveToFile(&log, target.c_str(), false, nullptr));
    EXPECT_EQ(vt::readFileBytes(target), "payload");

    const std::string victim = dir.file("victim"), link = dir.file("link");
    vt::writeFileBytes(victim, "victim");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_TRUE(alt.saveToFile(&log, link.c_str(), false, nullptr));
    struct stat st {};
    // The save has to replace the link itself and leave its target's bytes alone. lstat looks at
    // the link's own name, where stat would follow a link and report a regular file in either
    // case.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(vt::readFileBytes(victim), "victim");

    EXPECT_TRUE(alt.saveToFile(&log, nullptr, false, nullptr)) << "a null path writes nothing";
}
