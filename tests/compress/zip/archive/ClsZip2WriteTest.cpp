// Writing archives with the archive object: the records of every kind of entry, the settings
// that shape them, the events, the three targets and what a failure leaves behind.
#include "include/compress/ClsZip2.h"

#include "compress/zip/ZipCallback.h"
#include "compress/zip/ZipWalkEntry.h"
#include "compress/zipformat/ZipCentralHeader.h"
#include "compress/zipformat/ZipEndRecord.h"
#include "compress/zipformat/ZipFormat.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/digests/ZipCRC.h"
#include "foundation/text/XString.h"
#include "include/compress/ClsZipEntry2.h"
#include "tests/support/SampleData.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipArchiveObject.h"
#include "tests/support/ZipBuilder.h"
#include "tests/support/ZipTestArchive.h"
#include "tests/support/ZipWalkSummary.h"
#include "tests/support/ZlibReference.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

using vantrel::ClsZipEntry2;
using vantrel::XString;
using vantrel::ZipCallback;
using vantrel::ZipCentralHeader;
using vantrel::ZipFormat;
namespace fs = std::filesystem;
namespace vt = vantrel::test;

namespace {

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// A central record as written, with its name and extra field.
struct Central {
    // The parsed fixed part sits beside the raw bytes of the name and extra field. No code page is
    // applied to the name, so tests can tell a name stored in code page 437 from the same name
    // stored in UTF-8.
    ZipCentralHeader header;
    std::string name;
    std::string extra;
};

// The central directory of an archive, found through its last end record.
std::vector<Central> centralRecords(const std::string &archive) {
    std::vector<Central> out;
    // Searching from the back passes over any end signature inside entry data. It holds as long as
    // the archive comment does not contain the same four bytes.
    const size_t endAt = archive.rfind(std::string("PK\x05\x06", 4));
    vantrel::ZipEndRecord end;
    // An empty result stands for an end record that is absent or does not parse.
    if (endAt == std::string::npos || !end.parse(vt::zipBytes(archive) + endAt))
        return out;
    // The offset is applied from the first byte of the string. An archive behind a stub is
    // therefore read correctly only if its offsets count from the start of the whole file, which
    // is how WriteAppend writes them.
    size_t at = end.directoryOffset;
    // A central header has 46 fixed bytes. The loop ends at the recorded count or as soon as no
    // whole fixed part fits, so a wrong count gives fewer records and no read past the end.
    for (uint32_t i = 0; i < end.totalEntries && at + 46 <= archive.size(); ++i) {
        Central c;
        if (!c.header.parse(vt::zipBytes(archive) + at))
            break;
        // The name starts right behind the fixed part and the extra field behind the name: with a
        // name of 5 bytes the extra field begins 51 bytes into the record.
        c.name = archive.substr(at + 46, c.header.fileNameLen);
        c.extra = archive.substr(at + 46 + c.header.fileNameLen, c.header.extraFieldLen);
        // The step has to cover the variable fields as well as the 46 fixed bytes, because the
        // next header is parsed exactly where it lands.
        at += c.header.recordLength();
        out.push_back(c);
    }
    return out;
}

std::vector<std::string> listing(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // A directory iterator gives names in no particular order, so they are sorted to be comparable
    // with a fixed list. Names of subdirectories are in the list too, but not what those hold.
    std::sort(names.begin(), names.end());
    return names;
}

unsigned modeOf(const std::string &path) {
    // The structure starts zeroed, so a path that cannot be examined gives mode 0, which no test
    // expects. The mask drops the file type and keeps the permission and special bits.
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Records every event of a write and answers with the exclusions and the abort asked for.
class Recorder : public ZipCallback {
public:
    void WriteZipBegin() override { events.push_back("begin"); }
    void WriteZipEnd() override { events.push_back("end"); }
    void ToBeZipped(const char *name, uint32_t size, bool *exclude) override {
        events.push_back("to-be-zipped " + std::string(name) + " " + std::to_string(size));
        // The flag is only ever raised, so an entry that is not excluded keeps the value the
        // writer passed in. The name must match exactly as the event reports it.
        if (exclude != nullptr && name == excluded)
            *exclude = true;
    }
    void FileZipped(const char *name, uint32_t size, uint32_t compressed, bool *abort) override {
        // The compressed size is reduced to whether there is any, so the expected events do not
        // depend on how well the compressor does.
        events.push_back("zipped " + std::string(name) + " " + std::to_string(size) +
                         (compressed > 0 ? " +" : " 0"));
        if (abort != nullptr && name == abortAfter)
            *abort = true;
    }
    void WriteZipPercentDone(int32_t percent, bool *) override {
        // A run of progress events is kept as one, since their number depends on the amount of
        // data. The value itself goes into lastPercent, and the abort argument is left alone.
        if (events.empty() || events.back().rfind("percent", 0) != 0)
            events.push_back("percent");
        lastPercent = percent;
    }

    std::vector<std::string> events;
    std::string excluded;
    std::string abortAfter;
    // The value -1 means that no progress was reported, as 0 could be a real percentage.
    int32_t lastPercent = -1;
};

// An archive object holding two files and a memory entry, written to `dir`/old.zip first, so
// that the failure tests have an old archive to keep.
struct Scene {
    vt::TempDir dir;
    std::string oldBytes;
    std::string path;
    std::string temp;

    Scene() {
        path = dir.file("old.zip");
        // Temporary files get a directory of their own, so that an empty listing of it proves that
        // none was left behind.
        temp = dir.file("tmp");
        fs::create_directories(temp);
        vt::writeFileBytes(dir.file("one.txt"), vt::mixedSample(30000, 1));
        vt::writeFileBytes(dir.file("two.txt"), vt::mixedSample(20000, 2));
        vt::ArchiveObject a;
        a.addFile("one.txt", dir.file("one.txt"));
        a.addData("memory.bin", "held in memory");
        // A constructor cannot use the ASSERT macros, which return from the function they stand
        // in, so a failed write is reported and the constructor runs on.
        EXPECT_TRUE(a.writeTo(path)) << a.log();
        // The bytes are taken from the finished file, and the failure tests compare against
        // exactly these.
        oldBytes = vt::readFileBytes(path);
    }
    // The object for a further write: the old archive opened, one more file and memory entry.
    void prepare(vt::ArchiveObject &a) {
        // After this method the entries are, by index, 0 one.txt, 1 memory.bin, 2 two.txt and 3
        // more.bin; later checks use these numbers. A failing ASSERT here leaves only this method,
        // and the calling test goes on.
        ASSERT_TRUE(a.open(path)) << a.log();
        a.addFile("two.txt", dir.file("two.txt"));
        a.addData("more.bin", vt::mixedSample(5000, 3));
        XString t = vt::xs(temp);
        a->put_TempDir(t);
    }
    void expectOldKept(vt::ArchiveObject &a) {
        // The checks fit an object as prepare left it, with four entries and the 5000 bytes of
        // more.bin at index 3. A test that adds entries of its own has to check the file and the
        // temporary directory itself.
        EXPECT_EQ(vt::readFileBytes(path), oldBytes)
            << "the old archive is byte for byte as it was";
        EXPECT_TRUE(listing(temp).empty()) << "no temporary file is left";
        EXPECT_EQ(a->get_NumEntries(), 4) << "the object keeps its entries";
        EXPECT_EQ(a->entryAt(3)->get_UncompressedLength(), 5000u) << "and its memory data";
    }
};

} // namespace

// An archive without entries is its end record and comment.
TEST(ClsZip2Write, EmptyArchiveIsTheEndRecord) {
    vt::ArchiveObject a;
    bool ok = false;
    // With neither entries nor comment only the fixed part of the end record is left, 22 bytes;
    // the five letters of the comment then make 27.
    EXPECT_EQ(a.toMemory(&ok).size(), 22u);
    EXPECT_TRUE(ok);
    XString comment = vt::xs("hello");
    a->put_Comment(comment);
    const std::string bytes = a.toMemory(&ok);
    ASSERT_EQ(bytes.size(), 27u);
    // With no local or central records before it, the end record starts at byte 0.
    EXPECT_EQ(vantrel::load32le(vt::zipBytes(bytes)), ZipFormat::kEndSignature);
    EXPECT_EQ(bytes.substr(22), "hello");
}

// The records of file, directory and memory entries under the settings that shape them.
TEST(ClsZip2Write, RecordsOfEachKindAndSetting) {
    vt::TempDir dir;
    fs::create_directories(dir.file("tree/sub"));
    vt::writeFileBytes(dir.file("tree/empty"), "");
    vt::writeFileBytes(dir.file("tree/data.bin"), vt::mixedSample(4000, 9));
    vt::writeFileBytes(dir.file("tree/README.TXT"), "read me");
    vt::writeFileBytes(dir.file("tree/letter.doc"), "letter");

    struct Case {
        const char *what;
        std::string name;
        std::string source;
        // Rows with 0 are written without encryption although the loop sets a password for each of
        // them.
        int encryption = 0;
        int keyLength = 0;
        bool discardPaths = false;
        std::string prefix;
        // Expected: local name, method, version, local and central flags, CRC zero, extra
        // fields (hex), internal and external attribute checks.
        std::string stored;
        uint16_t method;
        uint16_t version;
        uint16_t flags;
        bool crcZero;
        std::string localExtra;
        std::string centralExtra;
        // A value of -1 leaves the internal attribute unchecked for rows that are about something
        // else.
        int internal = -1;
        // Only the bits named here must be set, so 0 asks for nothing and other attribute bits may
        // be present.
        uint32_t externalBits = 0;
    };
    const std::string aesField8 = "0199070002004145030800";
    const std::string ownField = "77f239ab000000000200000000010000"
                                 "00000000";
    // An empty file is stored, and a directory needs only version 10 and ends in a slash. WinZip
    // AES shows as method 99 with flag bit 0 and no CRC, while the own cipher keeps method 8, a
    // CRC and clear flags and is told only by its local extra field. DiscardPaths cuts at either
    // kind of slash, and the prefix goes on afterwards: a\b\d.bin becomes pre/d.bin.
    const std::vector<Case> cases = {
        {"empty file", "e", "tree/empty", 0, 0, false, "", "e", 0, 20, 0, true, "", ""},
        {"directory", "tree\\sub", "tree/sub", 0, 0, false, "", "tree/sub/", 0, 10, 0, true, "", "",
         0, 0x10},
        {"WinZip AES file", "d.bin", "tree/data.bin", 4, 256, false, "", "d.bin", 99, 20, 1, true,
         aesField8, aesField8},
        {"own Twofish file", "d.bin", "tree/data.bin", 2, 256, false, "", "d.bin", 8, 20, 0, false,
         ownField, ""},
        {"text by its capital extension", "README.TXT", "tree/README.TXT", 0, 0, false, "",
         "README.TXT", 8, 20, 0, false, "", "", 1},
        {"not text", "letter.doc", "tree/letter.doc", 0, 0, false, "", "letter.doc", 8, 20, 0,
         false, "", "", 0},
        {"paths discarded", "a/b/d.bin", "tree/data.bin", 0, 0, true, "", "d.bin", 8, 20, 0, false,
         "", ""},
        {"paths discarded, prefix", "a\\b\\d.bin", "tree/data.bin", 0, 0, true, "pre/", "pre/d.bin",
         8, 20, 0, false, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vt::ArchiveObject a;
        // The entry is added before any setting is made. The settings still shape its record,
        // because they are applied when the archive is written.
        a.addFile(c.name, dir.file(c.source));
        a->put_Encryption(c.encryption);
        a->put_EncryptKeyLength(c.keyLength);
        // The password is set even for rows without encryption, whose expected flags are 0: a
        // password alone does not encrypt.
        a->SetPassword("pw");
        a->put_DiscardPaths(c.discardPaths);
        XString prefix = vt::xs(c.prefix);
        a->put_PathPrefix(prefix);
        bool ok = false;
        const std::string bytes = a.toMemory(&ok);
        ASSERT_TRUE(ok) << a.log();
        const auto walk = vt::walkMemory(bytes);
        ASSERT_TRUE(walk.ok) << walk.log;
        ASSERT_EQ(walk.entries.size(), 1u);
        const auto &e = walk.entries[0];
        EXPECT_EQ(e.name, c.stored);
        EXPECT_EQ(e.method, c.method);
        EXPECT_EQ(e.localFlags, c.flags);
        EXPECT_EQ(e.centralFlags, c.flags);
        // Only whether the CRC is zero is compared. Zero is right for data of no length and for
        // the WinZip AES row, and wrong for the others.
        EXPECT_EQ(e.crc == 0, c.crcZero);
        EXPECT_EQ(vt::toHex(e.localExtra), c.localExtra);
        EXPECT_EQ(vt::toHex(e.centralExtra), c.centralExtra);
        const auto central = centralRecords(bytes);
        ASSERT_EQ(central.size(), 1u);
        EXPECT_EQ(central[0].header.versionNeeded, c.version);
        // The version stands 4 bytes into a local header, and the single entry puts that header at
        // the first byte of the archive.
        EXPECT_EQ(vantrel::load16le(vt::zipBytes(bytes) + 4), c.version) << "local version";
        if (c.internal >= 0) {
            EXPECT_EQ(central[0].header.internalFileAttr, c.internal);
        }
        EXPECT_EQ(central[0].header.externalFileAttr & c.externalBits, c.externalBits);
        // An empty deflate stream would still take two bytes, so a compressed size of 0 shows that
        // no compressor was run on the file.
        if (c.source == "tree/empty") {
            EXPECT_EQ(e.compressedSize, 0u);
            EXPECT_EQ(e.uncompressedSize, 0u);
        }
    }

    // Under DiscardPaths a directory is neither written nor listed.
    vt::ArchiveObject a;
    // Of the two entries only the file remains, under its bare name: tree/empty is written as
    // empty.
    a.addFile("tree/sub", dir.file("tree/sub"));
    a.addFile("tree/empty", dir.file("tree/empty"));
    a->put_DiscardPaths(true);
    bool ok = false;
    const auto walk = vt::walkMemory(a.toMemory(&ok));
    ASSERT_TRUE(ok) << a.log();
    ASSERT_EQ(walk.entries.size(), 1u);
    EXPECT_EQ(walk.entries[0].name, "empty");
}

// Names the archive's code page cannot hold go out as UTF-8 with flag bit 11 in both headers,
// for file, memory and mapped entries; others in the code page, unflagged.
TEST(ClsZip2Write, NamesBeyondTheCodePageAreUtf8) {
    vt::TempDir dir;
    vt::writeFileBytes(dir.file("f"), "data");
    // The euro sign has no place in code page 437, while the accented letter does, as byte 0x82.
    // One name therefore needs UTF-8 and the other does not.
    const std::string euro = "\xe2\x82\xac.txt", accent = "\xc3\xa9t\xc3\xa9.txt";
    vt::ArchiveObject a;
    // The order matters to the loop below: even indexes hold the euro name and odd ones the
    // accented name, with the two file entries before the two memory entries.
    a.addFile("file-" + euro, dir.file("f"));
    a.addFile("file-" + accent, dir.file("f"));
    a.addData("memory-" + euro, "x");
    a.addData("memory-" + accent, "x");
    bool ok = false;
    const std::string first = a.toMemory(&ok);
    ASSERT_TRUE(ok) << a.log();
    // Opening the first result turns the same four entries into mapped ones, so the second write
    // covers the third kind of entry with the same expectations.
    vt::ArchiveObject reopened;
    ASSERT_TRUE(reopened.openMemory(first)) << reopened.log();
    const std::string second = reopened.toMemory(&ok);
    ASSERT_TRUE(ok) << reopened.log();
    for (const std::string *bytes : {&first, &second}) {
        const auto walk = vt::walkMemory(*bytes);
        ASSERT_EQ(walk.entries.size(), 4u);
        const auto central = centralRecords(*bytes);
        for (size_t i = 0; i < 4; ++i) {
            const bool beyond = i % 2 == 0;
            const auto &e = walk.entries[i];
            EXPECT_EQ(e.localFlags & ZipFormat::kFlagUtf8, beyond ? ZipFormat::kFlagUtf8 : 0)
                << e.name;
            EXPECT_EQ(e.centralFlags & ZipFormat::kFlagUtf8, beyond ? ZipFormat::kFlagUtf8 : 0)
                << e.name;
            EXPECT_EQ(e.name, (i < 2 ? "file-" : "memory-") + (beyond ? euro : accent))
                << "read back as the name it was";
            // The stored bytes are checked apart from the name read back: unflagged names must be
            // in the code page, with 0x82 for each accented letter, and flagged ones must be the
            // UTF-8 itself.
            EXPECT_EQ(central[i].name,
                      beyond ? e.name
                             : (i < 2 ? "file-" : "memory-") + std::string("\x82t\x82.txt"));
        }
    }
}

// Names beyond ASCII as readers on Linux take them. A name read with flag bit 11 keeps it, a
// new name of an entry not made by MS-DOS goes in UTF-8 under the flag, and a name read
// without the flag keeps its bytes; MS-DOS entries keep the code page, and a Unicode Path field
// in the central record gives the UTF-8 of any name known to be right that is not UTF-8 under
// the flag in a non-MS-DOS entry. A code page the caller sets is written as before.
TEST(ClsZip2Write, NamesStayReadableWhereTheyAreExtracted) {
    // Both strings spell the same name, the two letters beyond ASCII being 0x81 and 0xE1 in code
    // page 437. The literals are split before the e because it is a hexadecimal digit and would be
    // taken into the escape in front of it.
    const std::string utf8 = "gr\xc3\xbc\xc3\x9f"
                             "e.txt",
                      cp437 = "gr\x81\xe1"
                              "e.txt";
    // The high byte names the system that made the entry, 3 for Unix and 0 for MS-DOS; the low
    // byte is the format version, 0x14 or 20 in both.
    constexpr uint16_t kUnix = 0x0314, kDos = 0x0014;
    struct Source {
        std::string name; // as stored
        uint16_t flags;
        uint16_t madeBy;
        const char *renamed; // null: kept
    };
    // The table below keeps pointers into this string, so it must live, unchanged, as long as the
    // table is used.
    const std::string newName = "neu-" + utf8;
    // The position in this table is the entry's index in the archive, and the first seven
    // expectations of each case follow the same order.
    const Source sources[] = {
        {utf8, ZipFormat::kFlagUtf8, kUnix, nullptr},
        {cp437, 0, kUnix, nullptr},
        {"plain.txt", ZipFormat::kFlagUtf8, kUnix, nullptr},
        {utf8, ZipFormat::kFlagUtf8, kDos, nullptr},
        {cp437, 0, kDos, nullptr},
        {"old.txt", 0, kUnix, newName.c_str()},
        {"old.txt", 0, kDos, newName.c_str()},
    };
    std::vector<vt::ZipBuilderEntry> entries;
    for (const Source &src : sources) {
        entries.emplace_back();
        entries.back().name = src.name;
        entries.back().flags = src.flags;
        entries.back().data = "data";
    }
    std::string archive = vt::buildZip(entries);
    // The made-by field is patched in the finished archive, at bytes 4 and 5 of each central
    // record, low byte first: 0x0314 becomes 0x14, 0x03. Central records come in the order of the
    // entries, so the nth signature belongs to the nth source. Names and data must not contain the
    // signature.
    for (size_t at = archive.find("PK\x01\x02"), i = 0; at != std::string::npos;
         at = archive.find("PK\x01\x02", at + 4), ++i) {
        archive[at + 4] = static_cast<char>(sources[i].madeBy & 0xFF);
        archive[at + 5] = static_cast<char>(sources[i].madeBy >> 8);
    }
    // The Unicode Path field of a stored name.
    auto pathField = [](const std::string &stored, const std::string &name) {
        // The zero bytes hold the places of the size at offset 2 and the CRC at offset 5. The size
        // counts what follows it, one version byte, four CRC bytes and the name, so the 11 UTF-8
        // bytes of the sample name give 16. The CRC is that of the stored name, which ties the
        // field to exactly those bytes.
        std::string f = "\x75\x70" + std::string(2, '\0') + "\x01" + std::string(4, '\0') + name;
        vantrel::store16le(reinterpret_cast<unsigned char *>(&f[2]),
                           static_cast<uint16_t>(5 + name.size()));
        vantrel::store32le(reinterpret_cast<unsigned char *>(&f[5]),
                           vantrel::ZipCRC::calcCRC(vt::zipBytes(stored),
                                                    static_cast<int32_t>(stored.size()), nullptr));
        return f;
    };
    struct Written {
        // The name is what a reader gets in the end and stored is what the central record holds;
        // the two differ where the code page is used.
        std::string name; // read back
        std::string stored;
        bool flagged;
        bool field;
    };
    struct Case {
        const char *what;
        bool chooseCodePage;
        std::vector<Written> want; // the mapped entries, then a memory and a file entry
    };
    const std::string memory = "mem-" + utf8, file = "file-" + utf8;
    // Row 4 of either case gets no field, since a name read without the flag is not known to be
    // right. The plain ASCII name gets none because its bytes are the same in UTF-8. With the
    // default code page the renamed entries part ways: the Unix one is flagged, the MS-DOS one
    // stays in the code page with a field. Once the caller has chosen a code page no entry is
    // flagged, and the field alone carries the UTF-8.
    const Case cases[] = {
        {"the default code page",
         false,
         {{utf8, utf8, true, false},
          {utf8, cp437, false, false},
          {"plain.txt", "plain.txt", true, false},
          {utf8, utf8, true, true},
          {utf8, cp437, false, false},
          {newName, newName, true, false},
          {newName, "neu-" + cp437, false, true},
          {memory, "mem-" + cp437, false, true},
          {file, "file-" + cp437, false, true}}},
        {"a code page the caller set",
         true,
         {{utf8, cp437, false, true},
          {utf8, cp437, false, false},
          {"plain.txt", "plain.txt", false, false},
          {utf8, cp437, false, true},
          {utf8, cp437, false, false},
          {newName, "neu-" + cp437, false, true},
          {newName, "neu-" + cp437, false, true},
          {memory, "mem-" + cp437, false, true},
          {file, "file-" + cp437, false, true}}},
    };
    vt::TempDir dir;
    vt::writeFileBytes(dir.file("f"), "file data");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vt::ArchiveObject a;
        // Both cases expect the same bytes for names in the code page, so setting 437 changes no
        // encoding. What it changes is that the choice is now the caller's, which rules out the
        // flag.
        if (c.chooseCodePage)
            a->put_OemCodePage(437);
        ASSERT_TRUE(a.openMemory(archive)) << a.log();
        for (size_t i = 0; i < std::size(sources); ++i) {
            // Renaming comes after opening, so the writer has to treat these two as new names on
            // old entries.
            if (sources[i].renamed != nullptr) {
                XString renamed = vt::xs(sources[i].renamed);
                a->entryAt(static_cast<int>(i))->put_FileName(renamed);
            }
        }
        // These two follow the seven mapped entries and so answer to expectations 7 and 8.
        a.addData(memory, "x");
        a.addFile(file, dir.file("f"));
        bool ok = false;
        const std::string again = a.toMemory(&ok);
        ASSERT_TRUE(ok) << a.log();
        const auto walk = vt::walkMemory(again);
        const auto central = centralRecords(again);
        ASSERT_EQ(walk.entries.size(), c.want.size());
        ASSERT_EQ(central.size(), c.want.size());
        for (size_t i = 0; i < c.want.size(); ++i) {
            const Written &w = c.want[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(walk.entries[i].name, w.name);
            EXPECT_EQ(central[i].name, w.stored);
            const uint16_t flag = w.flagged ? ZipFormat::kFlagUtf8 : 0;
            EXPECT_EQ(walk.entries[i].localFlags & ZipFormat::kFlagUtf8, flag);
            EXPECT_EQ(walk.entries[i].centralFlags & ZipFormat::kFlagUtf8, flag);
            // The expected field is built from the stored bytes, not from the name read back,
            // because its CRC covers what is in the header. These entries are not encrypted, and
            // the field is the same in the central and the local record.
            EXPECT_EQ(central[i].extra, w.field ? pathField(w.stored, w.name) : "");
            EXPECT_EQ(walk.entries[i].localExtra, w.field ? pathField(w.stored, w.name) : "");
        }
    }

    // An encrypted entry's local extra field stays its cipher field alone; the central record
    // adds the name's field behind it, and the entry reads back.
    vt::ArchiveObject a;
    a.addData(memory, "secret data");
    a->put_Encryption(4);
    a->put_EncryptKeyLength(256);
    a->SetPassword("pw");
    bool ok = false;
    const std::string aes = a.toMemory(&ok);
    ASSERT_TRUE(ok) << a.log();
    const auto walk = vt::walkMemory(aes);
    ASSERT_EQ(walk.entries.size(), 1u);
    EXPECT_EQ(walk.entries[0].localExtra.size(), ZipFormat::kAesExtraSize);
    EXPECT_EQ(walk.entries[0].centralExtra,
              walk.entries[0].localExtra + pathField("mem-" + cp437, memory));
    vt::ArchiveObject back;
    // The password is in place before the archive is opened, and the entry is then inflated with
    // it.
    back->SetPassword("pw");
    ASSERT_TRUE(back.openMemory(aes)) << back.log();
    vantrel::DataBuffer plain;
    ASSERT_TRUE(back->entryAt(0)->Inflate(plain)) << back.log();
    EXPECT_EQ(vt::bytesOf(plain), "secret data");
}

// Entries of an opened archive written again without a change of encryption keep their stored
// bytes, CRC, sizes, time and attributes; a streamed one loses its descriptor; a method the
// library cannot decode is copied, or refused where it would have to be re-encoded.
TEST(ClsZip2Write, MappedEntriesCopiedAsTheyAre) {
    const std::string text = vt::mixedSample(20000, 5);
    const std::string deflated = vt::zlibRawDeflate(text, 9);
    std::vector<vt::ZipBuilderEntry> entries(4);
    entries[0].name = "deflated.txt";
    entries[0].data = deflated;
    entries[0].method = 8;
    // A deflate option bit that nothing here needs for decoding; it shows later that flags are
    // carried over.
    entries[0].flags = 0x0002;
    entries[0].crc = vt::crcOf(text);
    entries[0].uncompressedSize = static_cast<int64_t>(text.size());
    // The streamed entry is a copy of the first, so the two differ only in name and in where their
    // sizes are recorded.
    entries[1] = entries[0];
    entries[1].name = "streamed.txt";
    entries[1].streamed = true;
    entries[2].name = "stored.bin";
    entries[2].data = "stored bytes";
    entries[3].name = "bzip2.bin";
    entries[3].data = "pretend bzip2 data";
    // Method 12 is bzip2, but the data, CRC and size are made up. That is enough for a copy, which
    // does not decode the data and must hand on even values that do not fit it.
    entries[3].method = 12;
    entries[3].crc = 0x12345678;
    entries[3].uncompressedSize = 100;
    const std::string original = vt::buildZip(entries);
    // What the reader finds in the source is the yardstick, rather than the builder's input.
    const auto before = vt::readZipEntries(original);

    vt::ArchiveObject a;
    ASSERT_TRUE(a.openMemory(original)) << a.log();
    bool ok = false;
    const std::string again = a.toMemory(&ok);
    ASSERT_TRUE(ok) << a.log();
    const auto after = vt::readZipEntries(again);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        SCOPED_TRACE(before[i].name);
        EXPECT_EQ(after[i].name, before[i].name);
        EXPECT_EQ(after[i].method, before[i].method);
        EXPECT_EQ(after[i].crc, before[i].crc);
        EXPECT_EQ(after[i].compressedSize, before[i].compressedSize);
        EXPECT_EQ(after[i].uncompressedSize, before[i].uncompressedSize);
        EXPECT_EQ(after[i].dosDateTime, before[i].dosDateTime);
        EXPECT_TRUE(after[i].data == before[i].data) << "the stored bytes themselves";
        EXPECT_EQ(after[i].flags & ZipFormat::kFlagDataDescriptor, 0);
    }
    const auto walk = vt::walkMemory(again);
    EXPECT_EQ(walk.entries[1].localFlags, 0x0002) << "bit 3 cleared, the sizes in the header";
    // The compressed size stands 18 bytes into a local header. It must be the real size, since no
    // descriptor follows the data any more to supply it.
    EXPECT_EQ(vantrel::load32le(vt::zipBytes(again) + walk.entries[1].localHeaderPos + 18),
              deflated.size());
    EXPECT_EQ(centralRecords(again)[0].header.externalFileAttr, ZipFormat::kAttributeNormal);
    EXPECT_EQ(centralRecords(again)[0].header.versionMadeBy, 20);

    // Under ZipCrypto every entry must be re-encoded: the bzip2 one cannot be.
    a->put_PasswordProtect(true);
    a->SetPassword("pw");
    // The failure is reported through ok, yet the bytes returned are a complete archive of the
    // three entries that could be encrypted.
    const std::string encrypted = a.toMemory(&ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(contains(a.log(), "Cannot re-encode entry data of this compression method"))
        << a.log();
    EXPECT_TRUE(contains(a.log(), "FailedFile: bzip2.bin")) << a.log();
    const auto partial = vt::walkMemory(encrypted);
    EXPECT_TRUE(partial.ok) << partial.log;
    ASSERT_EQ(partial.entries.size(), 3u) << "written without the failed entry";
    for (const auto &e : partial.entries)
        EXPECT_EQ(e.localFlags & ZipFormat::kFlagEncrypted, ZipFormat::kFlagEncrypted) << e.name;
}

// A WinZip AES entry holding stored data (as 7-Zip writes them) is decoded by the method in
// its AE field; written without encryption it is the plain data again.
TEST(ClsZip2Write, WinZipAesSourceByItsRealMethod) {
    const std::string plain = vt::mixedSample(9000, 4);
    // A stored entry written again under WinZip AES stays stored inside.
    vt::ArchiveObject source;
    // Storing is asked for on the entry itself, so the two entries have equal contents and differ
    // in method.
    source.addData("stored-under-aes", plain)->put_CompressionMethod(0);
    source.addData("deflated-under-aes", plain);
    bool ok = false;
    const std::string clearSource = source.toMemory(&ok);
    ASSERT_TRUE(ok) << source.log();
    vt::ArchiveObject a;
    // Opening the unencrypted archive first makes both entries mapped ones, each bringing its own
    // method to the encrypted write.
    ASSERT_TRUE(a.openMemory(clearSource)) << a.log();
    a->put_Encryption(4);
    a->put_EncryptKeyLength(128);
    a->SetPassword("pw");
    const std::string aes = a.toMemory(&ok);
    ASSERT_TRUE(ok) << a.log();
    const auto walked = vt::walkMemory(aes);
    ASSERT_EQ(walked.entries.size(), 2u);
    // The two fields differ only in the byte for the real method, 0 for the stored entry and 8 for
    // the deflated one. The method in the header cannot tell them apart, as it is 99 for both.
    EXPECT_EQ(vt::toHex(walked.entries[0].localExtra), "0199070002004145010000");
    EXPECT_EQ(vt::toHex(walked.entries[1].localExtra), "0199070002004145010800");

    vt::ArchiveObject b;
    b->SetPassword("pw");
    ASSERT_TRUE(b.openMemory(aes)) << b.log();
    // The setting was not made on this object: it comes from the opened archive, and only changing
    // it to 0 makes the next write decrypt.
    EXPECT_EQ(b->get_Encryption(), 4);
    b->put_Encryption(0);
    const std::string clear = b.toMemory(&ok);
    ASSERT_TRUE(ok) << b.log();
    const auto entries = vt::readZipEntries(clear);
    ASSERT_EQ(entries.size(), 2u);
    for (const auto &e : entries) {
        SCOPED_TRACE(e.name);
        // Removing the encryption re-encodes the data, so the entry that was stored inside comes
        // out deflated like the other one.
        EXPECT_EQ(e.method, 8);
        EXPECT_EQ(e.flags & ZipFormat::kFlagEncrypted, 0);
        // A WinZip AES record can hold a CRC of zero, so the right value here has to come from the
        // decrypted data.
        EXPECT_EQ(e.crc, vt::crcOf(plain));
        // Data that does not inflate is replaced by a dash, which makes the comparison fail
        // instead of reading an empty optional.
        EXPECT_EQ(vt::zlibRawInflate(e.data, true).value_or("-"), plain);
    }
}

// Own-cipher archives need a usable key length and a password; their comment is the marker.
TEST(ClsZip2Write, OwnCipherSettingsAndMarker) {
    vt::TempDir dir;
    struct Case {
        const char *what;
        int keyLength;
        const char *password;
        const char *logged;
    };
    // Each row breaks one condition and meets the other: a usable length without a password, then
    // a password with a length of 100.
    const Case cases[] = {
        {"no password", 256, "", "A password must be specified for encrypted Zips."},
        {"key length 100", 100, "pw", "The key length for encrypted Zips must be 128, 192, or 256"},
    };
    for (const auto &c : cases) {
        vt::ArchiveObject a;
        a.addData("x", "y");
        a->put_Encryption(2);
        a->put_EncryptKeyLength(c.keyLength);
        a->SetPassword(c.password);
        EXPECT_FALSE(a.writeTo(dir.file("never.zip"))) << c.what;
        EXPECT_TRUE(contains(a.log(), c.logged)) << a.log();
        // The refusal comes before anything is written, so there is not even an empty file at the
        // target.
        EXPECT_FALSE(fs::exists(dir.file("never.zip"))) << c.what;
    }

    // Opening an unencrypted archive sets the key length to 0, which own ciphers refuse.
    vt::ArchiveObject plain;
    plain.addData("x", "y");
    ASSERT_TRUE(plain.writeTo(dir.file("plain.zip"))) << plain.log();
    vt::ArchiveObject reopened;
    ASSERT_TRUE(reopened.open(dir.file("plain.zip")));
    // Only the cipher and password are set. The key length is left as opening made it, and that is
    // the reason for the refusal.
    reopened->put_Encryption(1);
    reopened->SetPassword("pw");
    EXPECT_FALSE(reopened.writeTo(dir.file("own.zip")));
    EXPECT_TRUE(contains(reopened.log(), "must be 128, 192, or 256")) << reopened.log();

    vt::ArchiveObject a;
    a.addData("x", "y");
    XString comment = vt::xs("replaced by the marker");
    a->put_Comment(comment);
    a->put_Encryption(3);
    a->put_EncryptKeyLength(192);
    a->SetPassword("pw");
    ASSERT_TRUE(a.writeTo(dir.file("own.zip"))) << a.log();
    vantrel::StringBuffer marked;
    // The comment is read from the object after the write, where the marker has taken the place of
    // the one set above.
    a->get_Comment(marked);
    const std::string text = marked.getString();
    EXPECT_EQ(text.rfind("This Zip has been encrypted with Vantrel Zip", 0), 0u) << text;
    // The marker ends in a bracketed part whose contents are left open here; only its two leading
    // blanks and the closing bracket are required.
    EXPECT_EQ(text.back(), ']');
    EXPECT_TRUE(contains(text, "  ["));
    EXPECT_EQ(a->get_Encryption(), 3) << "reopened with the password";
}

// The events in order; an entry excluded in ToBeZipped is in neither data nor directory.
TEST(ClsZip2Write, EventsInOrderAndExclusion) {
    vt::TempDir dir;
    vt::writeFileBytes(dir.file("f.txt"), vt::mixedSample(3000, 7));
    fs::create_directories(dir.file("d"));
    vt::ArchiveObject a;
    // A directory, a file and two memory entries, with the excluded one between others so that a
    // gap or a stray record would show.
    a.addFile("d", dir.file("d"));
    a.addFile("f.txt", dir.file("f.txt"));
    a.addData("skip.bin", "not written");
    a.addData("m.bin", "written");
    Recorder sink;
    sink.excluded = "skip.bin";
    ASSERT_TRUE(a.writeTo(dir.file("e.zip"), &sink)) << a.log();
    std::vector<std::string> withoutPercent;
    // Where progress events fall among the others is not fixed, so they are taken out before the
    // order is compared and checked separately.
    for (const auto &e : sink.events)
        if (e != "percent")
            withoutPercent.push_back(e);
    // The directory is announced with size 0 but has no event for being done, and neither has the
    // excluded entry, since it is not written.
    const std::vector<std::string> expected = {
        "begin",
        "to-be-zipped d 0",
        "to-be-zipped f.txt 3000",
        "zipped f.txt 3000 +",
        "to-be-zipped skip.bin 11",
        "to-be-zipped m.bin 7",
        "zipped m.bin 7 +",
        "end",
    };
    EXPECT_EQ(withoutPercent, expected);
    EXPECT_EQ(sink.lastPercent, 100);
    EXPECT_NE(std::find(sink.events.begin(), sink.events.end(), "percent"), sink.events.end());
    // After the write the object lists what the new file holds: the excluded entry is gone, and
    // the directory's name has a trailing backslash.
    EXPECT_EQ(a.names(), (std::vector<std::string>{"d\\", "f.txt", "m.bin"}));
    const auto walk = vt::walkFile(dir.file("e.zip"));
    // Entry 1 is f.txt and entry 2 is m.bin. The header of the second must start at the very byte
    // where the data of the first ends.
    ASSERT_EQ(walk.entries.size(), 3u);
    EXPECT_EQ(walk.entries[2].localHeaderPos,
              walk.entries[1].dataPos + walk.entries[1].compressedSize)
        << "nothing of the excluded entry between";
}

// The three targets: the file replaced and reopened (or left closed), memory (twice the same
// bytes, the list unchanged, appended after what the buffer held) and the end of a file.
TEST(ClsZip2Write, FileMemoryAndAppendTargets) {
    vt::TempDir dir;
    vt::writeFileBytes(dir.file("f.txt"), vt::mixedSample(6000, 8));
    auto fill = [&](vt::ArchiveObject &a) {
        a.addFile("f.txt", dir.file("f.txt"));
        a.addData("m.txt", "memory");
    };
    {
        vt::ArchiveObject a;
        fill(a);
        // The umask belongs to the whole process, so it is set for this one write and put back at
        // once. New files get 0666 less 022, which is 0644.
        const mode_t old = umask(022);
        EXPECT_TRUE(a.writeTo(dir.file("new.zip"))) << a.log();
        umask(old);
        EXPECT_EQ(modeOf(dir.file("new.zip")), 0644u) << "0666 less the umask, not 0600";
        EXPECT_STREQ(a->getOpenedPathUtf8(), dir.file("new.zip").c_str());
        // Both entries now come from the written file and no longer from the source file and the
        // memory they were added with.
        EXPECT_EQ(a->entryAt(0)->get_EntryType(), ClsZipEntry2::kMapped);
        // A mode other than the 0644 of a new file is needed to tell a kept mode from a freshly
        // made one.
        chmod(dir.file("new.zip").c_str(), 0640);
        a.addData("third", "3");
        // The archive is replaced while two of its three entries are read from the file being
        // replaced.
        EXPECT_TRUE(a->WriteZip(nullptr)) << a.log() << "its own file rewritten";
        EXPECT_EQ(modeOf(dir.file("new.zip")), 0640u) << "the replaced file's mode";
        EXPECT_EQ(a->get_NumEntries(), 3);
        // Closing empties the list but not the file, which still holds the three entries.
        EXPECT_TRUE(a->WriteZipAndClose(nullptr)) << a.log();
        EXPECT_EQ(a->get_NumEntries(), 0);
        EXPECT_EQ(vt::walkFile(dir.file("new.zip")).entries.size(), 3u);
        EXPECT_TRUE(listing(dir.path()) == (std::vector<std::string>{"f.txt", "new.zip"}))
            << "no temporary file";
    }
    {
        vt::ArchiveObject a;
        // This block opens the file that the block above left behind, so the order of the two
        // matters.
        ASSERT_TRUE(a.open(dir.file("new.zip")));
        bool ok = false;
        const std::string first = a.toMemory(&ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(a.toMemory(), first) << "two writes give the same bytes";
        EXPECT_EQ(a->get_NumEntries(), 3);
        vantrel::DataBuffer buffer;
        // The six bytes already in the buffer must stay. The archive behind them equals the one
        // written into an empty buffer, so no offset in it was moved by 6.
        buffer.append(std::string("prefix"));
        ASSERT_TRUE(a->WriteToMemory(buffer));
        const std::string held = vt::bytesOf(buffer);
        EXPECT_EQ(held.substr(0, 6), "prefix");
        EXPECT_EQ(held.substr(6), first) << "offsets count from the archive's first byte";
    }
    {
        // The stub is 17 bytes long, so the first local header must be at 17 and the central
        // directory must say 17 as well. This is the opposite of writing to memory, where offsets
        // leave out what comes before.
        const std::string stub = "#!/bin/sh\nexit 0\n";
        vt::writeFileBytes(dir.file("stub"), stub);
        vt::ArchiveObject a;
        fill(a);
        XString target = vt::xs(dir.file("stub"));
        ASSERT_TRUE(a->WriteAppend(target, nullptr)) << a.log();
        // Appending does not turn the object into the written archive: its two entries remain and
        // serve for another append further down.
        EXPECT_EQ(a->get_NumEntries(), 2);
        const std::string appended = vt::readFileBytes(dir.file("stub"));
        EXPECT_EQ(appended.substr(0, stub.size()), stub);
        const auto walk = vt::walkFile(dir.file("stub"));
        ASSERT_TRUE(walk.ok) << walk.log;
        ASSERT_EQ(walk.entries.size(), 2u);
        EXPECT_EQ(walk.entries[0].localHeaderPos, stub.size()) << "offsets from the file's start";
        EXPECT_EQ(centralRecords(appended)[0].header.relativeOffset, stub.size());

        // A target that does not exist yet is created, and the result is an ordinary archive.
        XString fresh = vt::xs(dir.file("fresh.zip"));
        ASSERT_TRUE(a->WriteAppend(fresh, nullptr)) << a.log();
        EXPECT_EQ(vt::walkFile(dir.file("fresh.zip")).entries.size(), 2u);
    }
}

TEST(ClsZip2Write, WriteNZipSplitsTheEntries) {
    vt::TempDir dir;
    vt::ArchiveObject a;
    for (int i = 0; i < 5; ++i)
        a.addData("e" + std::to_string(i), std::string(100 * (i + 1), 'a' + i));
    XString base = vt::xs(dir.file("part"));
    // The number is the count of entries per archive, not of archives: five entries by twos give
    // part1.zip and part2.zip with two each and part3.zip with the last one.
    ASSERT_TRUE(a->WriteNZip(base, 2)) << a.log();
    EXPECT_EQ(a->get_NumEntries(), 5) << "the archive keeps its entries";
    const std::vector<std::vector<std::string>> expected = {{"e0", "e1"}, {"e2", "e3"}, {"e4"}};
    for (size_t n = 0; n < expected.size(); ++n) {
        const auto walk = vt::walkFile(dir.file("part" + std::to_string(n + 1) + ".zip"));
        ASSERT_TRUE(walk.ok) << walk.log;
        std::vector<std::string> names;
        for (const auto &e : walk.entries)
            names.push_back(e.name);
        EXPECT_EQ(names, expected[n]);
    }
    // Nothing is left for a fourth archive, and no empty one is made.
    EXPECT_FALSE(fs::exists(dir.file("part4.zip")));

    // One archive that cannot be written makes the whole operation false.
    fs::create_directories(dir.file("bad2.zip"));
    XString bad = vt::xs(dir.file("bad"));
    EXPECT_FALSE(a->WriteNZip(bad, 2));
    EXPECT_TRUE(contains(a.log(), "bad2.zip")) << a.log();
    EXPECT_TRUE(fs::exists(dir.file("bad1.zip")));
    EXPECT_TRUE(fs::exists(dir.file("bad3.zip")));
    // A count of zero entries per archive is refused.
    EXPECT_FALSE(a->WriteNZip(bad, 0));
}

// What the 32-bit records cannot hold is refused before the target is touched.
TEST(ClsZip2Write, LimitsRefusedBeforeWriting) {
    Scene scene;
    {
        vt::ArchiveObject a;
        scene.prepare(a);
        // The comment's length field has 16 bits, so 65536 bytes is the smallest length that does
        // not fit.
        XString comment = vt::xs(std::string(65536, 'c'));
        a->put_Comment(comment);
        EXPECT_FALSE(a.writeTo(scene.path));
        EXPECT_TRUE(contains(a.log(), "cannot exceed 65535 bytes")) << a.log();
        scene.expectOldKept(a);
    }
    {
        vt::ArchiveObject a;
        scene.prepare(a);
        // With the four entries of the scene this makes 65536, one more than the 16-bit entry
        // count can hold. The object no longer has four entries, so the file and the temporary
        // directory are checked directly.
        for (int i = 0; i < 65532; ++i)
            a.addData("n", "");
        EXPECT_FALSE(a.writeTo(scene.path));
        EXPECT_TRUE(contains(a.log(), "cannot hold more than 65535 entries")) << a.log();
        EXPECT_EQ(vt::readFileBytes(scene.path), scene.oldBytes);
        EXPECT_TRUE(listing(scene.temp).empty());
    }
    // A source of 4 GiB (a sparse file), and an append onto a file of that length.
    const std::string big = scene.dir.file("big.bin");
    {
        std::ofstream(big).close();
        // The file takes up next to no disk space, yet its length of 4294967296 is one more than a
        // 32-bit size field can hold.
        fs::resize_file(big, uint64_t{1} << 32);
        vt::ArchiveObject a;
        scene.prepare(a);
        a.addFile("big.bin", big);
        EXPECT_FALSE(a.writeTo(scene.path));
        EXPECT_TRUE(contains(a.log(), "cannot reach 4 GiB")) << a.log();
        EXPECT_EQ(vt::readFileBytes(scene.path), scene.oldBytes);
        EXPECT_TRUE(listing(scene.temp).empty());
    }
    {
        vt::ArchiveObject a;
        scene.prepare(a);
        // Here the entries are small, but the first of them would start at an offset of 4 GiB.
        XString target = vt::xs(big);
        EXPECT_FALSE(a->WriteAppend(target, nullptr));
        EXPECT_TRUE(contains(a.log(), "cannot reach 4 GiB")) << a.log();
        // The target keeps its exact length, so nothing was appended before the refusal.
        EXPECT_EQ(fs::file_size(big), uint64_t{1} << 32);
    }
    fs::remove(big);
}

// Failures while writing leave the old archive byte for byte, no temporary file and the object
// with its entries: a vanished source (the rest is still written: false), a failing pipeline,
// a directory or a read-only file at the target.
TEST(ClsZip2Write, FailuresKeepTheOldArchive) {
    Scene scene;
    {
        SCOPED_TRACE("vanished source");
        vt::ArchiveObject a;
        scene.prepare(a);
        // The file was there when it was added, so its absence is only found during the write.
        fs::remove(scene.dir.file("two.txt"));
        // The archive goes to another file, which lets it be written without the lost entry and
        // leaves old.zip alone for the blocks that follow.
        XString other = vt::xs(scene.dir.file("other.zip"));
        a->put_FileName(other);
        EXPECT_FALSE(a->WriteZip(nullptr));
        EXPECT_TRUE(contains(a.log(), "FailedFile: two.txt")) << a.log();
        EXPECT_TRUE(contains(a.log(), "Failed to obtain file information")) << a.log();
        EXPECT_EQ(a.names(), (std::vector<std::string>{"one.txt", "memory.bin", "more.bin"}))
            << "written without it and reopened";
        // The source is put back, as the remaining blocks add it again through prepare.
        vt::writeFileBytes(scene.dir.file("two.txt"), vt::mixedSample(20000, 2));
    }
    {
        SCOPED_TRACE("directory at the target");
        vt::ArchiveObject a;
        scene.prepare(a);
        // The directory has something in it, so the check below can show that the failed move did
        // not remove it.
        fs::create_directories(scene.dir.file("dir.zip/inside"));
        XString target = vt::xs(scene.dir.file("dir.zip"));
        a->put_FileName(target);
        EXPECT_FALSE(a->WriteZip(nullptr));
        EXPECT_TRUE(contains(a.log(), "Failed to move Zip file")) << a.log();
        EXPECT_TRUE(fs::is_directory(scene.dir.file("dir.zip/inside")));
        scene.expectOldKept(a);
    }
    {
        SCOPED_TRACE("read-only target");
        vt::ArchiveObject a;
        scene.prepare(a);
        // On Linux the mode of a file does not stop its removal, so refusing a read-only target is
        // a rule of the library and not an error from the system.
        chmod(scene.path.c_str(), 0444);
        EXPECT_FALSE(a.writeTo(scene.path));
        EXPECT_TRUE(contains(a.log(), "Failed to delete existing Zip file")) << a.log();
        // The mode is restored because the blocks below use the same path and must fail for their
        // own reason.
        chmod(scene.path.c_str(), 0644);
        scene.expectOldKept(a);
    }
    {
        SCOPED_TRACE("aborted by the sink");
        vt::ArchiveObject a;
        scene.prepare(a);
        Recorder sink;
        // The abort comes once two.txt is done, so the temporary file already has data in it while
        // more.bin has not been reached.
        sink.abortAfter = "two.txt";
        EXPECT_FALSE(a.writeTo(scene.path, &sink));
        EXPECT_TRUE(contains(a.log(), "Zip aborted.")) << a.log();
        // The closing event is sent even after an abort, so a sink can rely on it to finish its
        // own work.
        EXPECT_EQ(sink.events.back(), "end");
        scene.expectOldKept(a);
        XString target = vt::xs(scene.path);
        // The sink still asks for the same abort. The target is the old archive itself, so what
        // was appended up to then has to be taken off again for the comparison of bytes to hold.
        EXPECT_FALSE(a->WriteAppend(target, &sink)) << "an aborted append";
        scene.expectOldKept(a);
    }
}

// A pipeline that fails fails its entry: the output goes back to its header, no central record
// names it. Rewriting the archive it comes from keeps the old file, which holds its only copy.
TEST(ClsZip2Write, FailingPipelineFailsTheEntry) {
    vt::TempDir dir;
    const std::string text = vt::mixedSample(8000, 6);
    std::string broken = vt::zlibRawDeflate(text, 6);
    // XOR with a value other than zero is certain to change both bytes. They lie in the middle, so
    // the stream begins well and the failure comes after part of it has been read.
    broken[broken.size() / 2] ^= 0x55;
    broken[broken.size() / 2 + 1] ^= 0x55;
    std::vector<vt::ZipBuilderEntry> entries(3);
    entries[0].name = "good-first";
    entries[0].data = "first";
    entries[1].name = "broken.txt";
    entries[1].data = broken;
    entries[1].method = 8;
    // This is the CRC of the undamaged text, so a broken stream that still happens to inflate is
    // caught by its CRC.
    entries[1].crc = vt::crcOf(text);
    entries[1].uncompressedSize = static_cast<int64_t>(text.size());
    entries[2].name = "good-last";
    entries[2].data = "last";
    const std::string original = vt::buildZip(entries);
    const std::string path = dir.file("broken.zip");
    vt::writeFileBytes(path, original);

    // Re-encoding needs the data inflated, and it does not inflate (or fails its CRC).
    vt::ArchiveObject a;
    ASSERT_TRUE(a.open(path)) << a.log();
    // Without encryption the broken data would be copied as it is and nothing would fail; the
    // password setting is what makes the writer inflate it.
    a->put_PasswordProtect(true);
    a->SetPassword("pw");
    // Temporary files go beside the archive, so the listing further down would show one that was
    // left.
    XString temp = vt::xs(dir.path());
    a->put_TempDir(temp);
    // Starting from true makes the check meaningful, as the write has to set it to false.
    bool ok = true;
    const std::string partial = a.toMemory(&ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(contains(a.log(), "FailedFile: broken.txt")) << a.log();
    const auto walk = vt::walkMemory(partial);
    EXPECT_TRUE(walk.ok) << walk.log;
    ASSERT_EQ(walk.entries.size(), 2u);
    EXPECT_EQ(walk.entries[1].name, "good-last");
    // The two good entries lie directly one behind the other, the second in the place where the
    // failed one had begun.
    EXPECT_EQ(walk.entries[1].localHeaderPos,
              walk.entries[0].dataPos + walk.entries[0].compressedSize)
        << "the failed entry's bytes were overwritten";

    // The target is now the file the entries come from. Leaving the broken entry out, as was done
    // in memory, would destroy it for good, so the whole write is given up.
    EXPECT_FALSE(a->WriteZip(nullptr));
    EXPECT_TRUE(contains(a.log(), "left as it was")) << a.log();
    EXPECT_EQ(vt::readFileBytes(path), original);
    EXPECT_EQ(a->get_NumEntries(), 3);
    EXPECT_TRUE(listing(dir.path()) == (std::vector<std::string>{"broken.zip"}));

    // Into another file the archive is written without it, and the result is false.
    XString other = vt::xs(dir.file("other.zip"));
    a->put_FileName(other);
    EXPECT_FALSE(a->WriteZip(nullptr));
    // The object has moved on to the new file and lists its two entries. The broken one is still
    // in broken.zip, so nothing is lost here.
    EXPECT_EQ(a.names(), (std::vector<std::string>{"good-first", "good-last"}));
}

// A file-size limit (as a full disk) in a child process: the write into the temporary file
// fails, and the old archive, the object and the temporary directory are as they were; an
// append is cut back to the old length.
TEST(ClsZip2Write, FileSizeLimitInAChild) {
    // In this style the child runs the test binary again from the start of this test, so it builds
    // a scene of its own, and the limits set there do not touch the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Scene scene;
    auto limited = [&](bool append) {
        // By default this signal ends the process. Ignored, it lets the write that crosses the
        // limit return an error, which the library can then handle.
        signal(SIGXFSZ, SIG_IGN);
        vt::ArchiveObject a;
        scene.prepare(a);
        a.addData("noise.bin", vt::mixedSample(600000, 11));
        // The entry is stored so that compression cannot shrink it. Its 600000 bytes are certain
        // to cross the limit of 300000.
        a->entryAt(4)->put_CompressionMethod(0);
        struct rlimit limit {};
        limit.rlim_cur = 300000;
        limit.rlim_max = RLIM_INFINITY;
        // The limit is set only after the scene and the old archive exist, so it strikes the
        // tested write and none of the preparation.
        setrlimit(RLIMIT_FSIZE, &limit);
        bool failed = false;
        if (append) {
            XString target = vt::xs(scene.path);
            failed = !a->WriteAppend(target, nullptr);
        } else {
            failed = !a.writeTo(scene.path);
        }
        // Failed expectations in a child do not reach the parent, so the state is gathered into
        // one value. Five entries are the four from prepare and the noise at index 4.
        const bool kept = vt::readFileBytes(scene.path) == scene.oldBytes &&
                          listing(scene.temp).empty() && a->get_NumEntries() == 5 &&
                          a->entryAt(4)->get_UncompressedLength() == 600000;
        if (!failed || !kept)
            std::fprintf(stderr, "failed %d kept %d entries %d temp %zu\n%s", failed, kept,
                         a->get_NumEntries(), listing(scene.temp).size(), a.log().c_str());
        // The exit code is the only result the parent checks: 0 needs both a failed write and an
        // unchanged state. The details printed to stderr are for reading when it is 1.
        vt::exitChild(failed && kept ? 0 : 1);
    };
    EXPECT_EXIT(limited(false), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(limited(true), ::testing::ExitedWithCode(0), "");
}
