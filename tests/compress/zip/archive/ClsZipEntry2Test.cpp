/*
 * Drives zip entries through the kinds they can take: none, file, memory and mapped. Bare entries
 * and mapped entries built from a hand-made walk record stand alone, while file and memory entries
 * come from a scratch archive that lists them. Each test sets values through the entry, then reads
 * them back from the entry, from the raw header bytes or from the reopened archive. Names and
 * times get the closest look, since both can change form between what is stored and what is handed
 * out.
 */
#include "include/compress/ClsZipEntry2.h"

#include "compress/zip/ZipCryptParams.h"
#include "compress/zip/ZipWalkEntry.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/files/FileInfo.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/compress/ClsZip2.h"
#include "platform/files/FileTime.h"
#include "platform/time/SysTime.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TimeTestSupport.h"
#include "tests/support/ZipArchiveObject.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utime.h>
#include <vector>

using vantrel::ClsZipEntry2;
using vantrel::StringBuffer;
using vantrel::XString;
using vantrel::ZipWalkEntry;
namespace platform = vantrel::platform;
namespace vt = vantrel::test;

namespace {

// The return type makes a copy of the characters, which matters because the local buffer they come
// from is gone once the function returns.
std::string nameOf(const ClsZipEntry2 &e) {
    StringBuffer out;
    e.get_FileName(out);
    return out.getString();
}

// Fixed-width fields let two times be compared as plain strings, to the second. A four-digit year
// gives 19 characters plus the terminator, well inside the buffer.
std::string show(const platform::SystemTime &t) {
    char text[40];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond);
    return text;
}

// A walked entry as the walker makes one: the local header's method and time, the central
// record's external attributes.
ZipWalkEntry *walked(const std::string &name, uint16_t method, uint32_t attributes) {
    // Method and time go into the local header and not into the central record, so a test that
    // reads them back from an entry also shows which header they came from.
    auto *w = new ZipWalkEntry();
    vantrel::store32le(w->localHeader, 0x04034B50);
    vantrel::store16le(w->localHeader + 8, method);
    vantrel::store16le(w->localHeader + 10, 6 << 11);                  // 06:00:00
    vantrel::store16le(w->localHeader + 12, (44 << 9) | (7 << 5) | 1); // 2024-07-01
    vantrel::store32le(w->dirEntry, 0x02014B50);
    vantrel::store32le(w->dirEntry + 38, attributes);
    w->fileName.setString(name.c_str());
    return w;
}

} // namespace

// The level and method maps, the new entry's values and the kinds of the creators.
TEST(ClsZipEntry2, SettingsAndKinds) {
    ClsZipEntry2 e;
    EXPECT_EQ(e.get_EntryType(), ClsZipEntry2::kNone);
    EXPECT_EQ(e.get_CompressionMethod(), 8);
    EXPECT_EQ(e.get_CompressionLevel(), 6);
    EXPECT_EQ(e.getRefCount(), 0u);
    EXPECT_EQ(nameOf(e), "");
    // 0, 7, 8 and 9 are kept and the other values here become 6. The order helps: 10 comes right
    // after 9, so reading 6 shows that an out-of-range level resets the setting instead of leaving
    // the old one.
    const std::pair<int, int> levels[] = {{0, 0}, {1, 6}, {3, 6},  {5, 6},  {6, 6},  {7, 7},
                                          {8, 8}, {9, 9}, {10, 6}, {-1, 6}, {255, 6}};
    for (auto [given, stored] : levels) {
        e.put_CompressionLevel(given);
        EXPECT_EQ(e.get_CompressionLevel(), stored) << given;
    }
    // The setter keeps 0 and turns the other values here into 8, even 99, which a mapped entry
    // does report when its header holds it.
    const std::pair<int, int> methods[] = {{0, 0}, {8, 8}, {12, 8}, {99, 8}, {-1, 8}};
    for (auto [given, stored] : methods) {
        e.put_CompressionMethod(given);
        EXPECT_EQ(e.get_CompressionMethod(), stored) << given;
    }

    // Declared before the archive, the directory is destroyed after it, so the file behind the
    // file entry exists for the archive's whole life.
    vt::TempDir dir;
    vt::writeFileBytes(dir.file("f.bin"), std::string(1234, 'x'));
    vt::ArchiveObject a;
    ClsZipEntry2 *file = a.addFile("a\\b\\f.bin", dir.file("f.bin"));
    ClsZipEntry2 *memory = a.addData("m/data", "twelve bytes");
    EXPECT_EQ(file->get_EntryType(), ClsZipEntry2::kFile);
    EXPECT_EQ(memory->get_EntryType(), ClsZipEntry2::kMemory);
    EXPECT_EQ(nameOf(*file), "a\\b\\f.bin") << "stored with slashes, handed out with backslashes";
    EXPECT_EQ(file->get_UncompressedLength(), 1234u);
    EXPECT_EQ(memory->get_UncompressedLength(), 12u);
    EXPECT_EQ(file->get_CompressedLength(), 0u);
    EXPECT_EQ(file->getRefCount(), 1u) << "the list's reference";
    EXPECT_TRUE(memory->isWritten()) << "a memory entry is due for the directory from the start";
    EXPECT_EQ(file->getZip(), &a.zip());

    // Writing does not give a file entry a compressed length.
    bool written = false;
    a.toMemory(&written);
    ASSERT_TRUE(written) << a.log();
    EXPECT_EQ(file->get_CompressedLength(), 0u);

    XString renamed = vt::xs("x\\y.txt");
    memory->put_FileName(renamed);
    EXPECT_EQ(nameOf(*memory), "x\\y.txt");
    memory->put_Comment("note");
    StringBuffer comment;
    memory->get_Comment(comment);
    EXPECT_STREQ(comment.getString(), "note");

    // Encryption settings are put on the archive after the entry was added and still show up in
    // the entry's parameters, so they are not fixed at the time of adding.
    vantrel::ZipCryptParams cp;
    a->put_Encryption(4);
    a->put_EncryptKeyLength(192);
    a->SetPassword("pw");
    memory->getCryptParams(cp);
    EXPECT_EQ(cp.encryption, 4);
    EXPECT_EQ(cp.keyLength, 192);
    EXPECT_STREQ(cp.password.getString(), "pw");

    // With the list's reference alone, the count runs 1, 2, 1, 0 and the last call leaves it at 0.
    // The entry is still used afterwards, so reaching 0 must not delete it.
    memory->incRefCount();
    memory->decRefCount();
    memory->decRefCount();
    memory->decRefCount();
    EXPECT_EQ(memory->getRefCount(), 0u) << "never below 0";
    memory->clearData();
    EXPECT_TRUE(memory->isKindNone());
    EXPECT_EQ(nameOf(*memory), "");
    EXPECT_EQ(memory->getZip(), nullptr);
    EXPECT_EQ(memory->get_UncompressedLength(), 0u);
}

// Ids come from one process-wide counter, unique across threads.
TEST(ClsZipEntry2, IdsAreUniqueAcrossThreads) {
    // Each thread fills its own list, so the lists need no lock. The vector has its full size
    // before the threads start, which keeps the captured references valid.
    std::vector<std::vector<int32_t>> ids(4);
    std::vector<std::thread> threads;
    for (auto &list : ids)
        threads.emplace_back([&list] {
            for (int i = 0; i < 500; ++i) {
                ClsZipEntry2 e;
                list.push_back(e.get_EntryID());
            }
        });
    for (auto &t : threads)
        t.join();
    // A repeated id would collapse in the set and leave fewer than 4 × 500 = 2000. Each entry dies
    // before the next is made, so this also shows that ids are not reused.
    std::set<int32_t> all;
    for (const auto &list : ids)
        all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), 2000u);
    EXPECT_GE(*all.begin(), 1);
}

// Mapped entries: the walked name until one is set, directories by attribute or by a final
// slash, the stored method.
TEST(ClsZipEntry2, MappedEntriesFromTheWalk) {
    struct Case {
        const char *name;
        uint16_t method;
        uint32_t attributes;
        bool directory;
    };
    // Either sign of a directory is enough alone: 0x10 without a final slash, or a final slash
    // with attributes 0. The 0x20 case shows that a nonzero attribute value does not by itself
    // make a directory.
    const Case cases[] = {
        {"d/file.txt", 8, 0x20, false},
        {"d/by-attribute", 0, 0x10, true},
        {"d/by-slash/", 0, 0, true},
        {"d/aes.bin", 99, 0, false},
    };
    for (const auto &c : cases) {
        std::unique_ptr<ClsZipEntry2> e(
            ClsZipEntry2::createFromWalkEntry(nullptr, walked(c.name, c.method, c.attributes)));
        EXPECT_EQ(e->get_EntryType(), ClsZipEntry2::kMapped) << c.name;
        EXPECT_EQ(e->get_IsDirectory(), c.directory) << c.name;
        EXPECT_EQ(e->get_CompressionMethod(), c.method) << c.name;
        StringBuffer expected(c.name);
        expected.replaceChar('/', '\\');
        EXPECT_EQ(nameOf(*e), expected.getString());
    }
    std::unique_ptr<ClsZipEntry2> e(
        ClsZipEntry2::createFromWalkEntry(nullptr, walked("old/name", 8, 0)));
    XString renamed = vt::xs("new/name");
    e->put_FileName(renamed);
    EXPECT_EQ(nameOf(*e), "new\\name");
    EXPECT_STREQ(e->getWalkEntry()->fileName.getString(), "old/name") << "the walk is kept";
}

// Entry times of each kind: a mapped entry's DOS time is local time and comes out as UTC; a
// date set on it lands in both stored headers; file entries take an explicit date; memory
// entries keep their clock values.
TEST(ClsZipEntry2, TimesOfEveryKind) {
    // Mapped times are converted through the local zone, so the zone is pinned before the first
    // conversion; otherwise the expected hours would depend on the machine.
    vt::EnvGuard tz("TZ", "Europe/Berlin");
    std::unique_ptr<ClsZipEntry2> mapped(
        ClsZipEntry2::createFromWalkEntry(nullptr, walked("m", 8, 0)));
    platform::SystemTime t;
    mapped->get_FileDateTime(t);
    EXPECT_EQ(show(t), "2024-07-01 04:00:00") << "06:00 summer time in Berlin";
    // The given time is stored unchanged as local time, and reading it back takes off Berlin's
    // winter hour: 18:30:14 becomes 17:30:14. DOS times count in steps of two seconds, so the even
    // 14 survives exactly.
    mapped->put_FileDateTime(vt::record(2021, 12, 24, 18, 30, 14));
    const ZipWalkEntry *w = mapped->getWalkEntry();
    // The time field sits at offset 10 in the local header and 12 in the central record, with the
    // date two bytes after it in both.
    for (const unsigned char *p : {w->localHeader + 10, w->dirEntry + 12}) {
        platform::SystemTime stored;
        vantrel::FileInfo::dosDateTimeToSystemTime(vantrel::load16le(p + 2), vantrel::load16le(p),
                                                   stored);
        EXPECT_EQ(show(stored), "2021-12-24 18:30:14");
    }
    mapped->get_FileDateTime(t);
    EXPECT_EQ(show(t), "2021-12-24 17:30:14");

    vt::TempDir dir;
    vt::writeFileBytes(dir.file("f"), "data");
    struct utimbuf times {
        1600000000, 1600000000
    };
    ASSERT_EQ(utime(dir.file("f").c_str(), &times), 0);
    vt::ArchiveObject a;
    ClsZipEntry2 *file = a.addFile("f", dir.file("f"));
    // Berlin is two hours ahead on that date, so a local result would read 14:26:40.
    file->get_FileDateTime(t);
    EXPECT_EQ(show(t), "2020-09-13 12:26:40") << "the file's own time, UTC";
    // Unlike on the mapped entry, the date set here reads back with no zone shift.
    file->put_FileDateTime(vt::record(2010, 5, 6, 7, 8, 10));
    file->get_FileDateTime(t);
    EXPECT_EQ(show(t), "2010-05-06 07:08:10");

    ClsZipEntry2 *memory = a.addData("m", "x");
    memory->put_FileDateTime(vt::record(2019, 1, 2, 3, 4, 6));
    memory->get_FileDateTime(t);
    EXPECT_EQ(show(t), "2019-01-02 03:04:06");

    // Written and reopened, both keep their dates in the DOS fields.
    ASSERT_TRUE(a.writeTo(dir.file("t.zip"))) << a.log();
    // Stops the test before the loop indexes entries that might not be there.
    ASSERT_EQ(a->get_NumEntries(), 2);
    // Entries are fetched anew by index and keep the order of adding: the file at 0, the memory
    // entry at 1.
    for (int i = 0; i < 2; ++i) {
        const ZipWalkEntry *we = a->entryAt(i)->getWalkEntry();
        platform::SystemTime stored;
        vantrel::FileInfo::dosDateTimeToSystemTime(vantrel::load16le(we->localHeader + 12),
                                                   vantrel::load16le(we->localHeader + 10), stored);
        EXPECT_EQ(show(stored), i == 0 ? "2010-05-06 07:08:10" : "2019-01-02 03:04:06");
    }
}

// An entry is newer than a file unless a file at its name is at least as new.
TEST(ClsZipEntry2, NewerThanTheFileAtItsName) {
    vt::TempDir dir;
    const std::string path = dir.file("probe.txt");
    vt::ArchiveObject a;
    // The entry is named by the probe's own path, so the comparison looks at the very file this
    // test creates and ages.
    ClsZipEntry2 *memory = a.addData(path, "x");
    memory->put_FileDateTime(vt::record(2015, 6, 1, 0, 0, 0));
    EXPECT_TRUE(memory->isNewerThanFile()) << "no file there";
    vt::writeFileBytes(path, "on disk");
    EXPECT_FALSE(memory->isNewerThanFile()) << "the file is newer";
    struct utimbuf old {
        1000000000, 1000000000
    };
    // Must follow the write, which would otherwise set the file's time back to now.
    ASSERT_EQ(utime(path.c_str(), &old), 0);
    EXPECT_TRUE(memory->isNewerThanFile()) << "the file is from 2001";
}

// The entry's log is its archive's; without an archive there is none.
TEST(ClsZipEntry2, LogsAreTheArchives) {
    vt::ArchiveObject a;
    ClsZipEntry2 *e = a.addData("e", "x");
    // One entry makes index 7 invalid; the failed lookup puts a known text into the archive's log,
    // which the entry must then show.
    EXPECT_EQ(a->GetEntryByIndex(7), nullptr);
    XString text;
    e->GetLogText(text, true);
    EXPECT_NE(std::string(text.getUtf8()).find("Bad index"), std::string::npos);
    EXPECT_NE(std::string(text.getUtf8()).find("\r\n"), std::string::npos);
    vt::TempDir dir;
    XString path = vt::xs(dir.file("log.xml"));
    EXPECT_TRUE(e->SaveXmlLog(path));
    EXPECT_NE(vt::readFileBytes(dir.file("log.xml")).find("Bad index"), std::string::npos);

    ClsZipEntry2 orphan;
    XString none;
    orphan.GetLogXml(none, false);
    EXPECT_EQ(none.getSizeUtf8(), 0);
    // The directory is one the test never creates, yet the call succeeds: with no archive, having
    // no log to save does not count as a failure.
    XString nowhere = vt::xs(dir.file("missing/log.xml"));
    EXPECT_TRUE(orphan.SaveXmlLog(nowhere));
}
