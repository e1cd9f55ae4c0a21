/*
 * Extracts archives to disk and to memory and checks what is left behind, from plain unzipping to
 * damaged, encrypted and awkwardly named entries. Most tests build an archive from a list of
 * entries, open it through Opened, extract into a directory beside it and compare the sorted tree
 * that listing returns. Some patch header bytes between building and opening, to get archives that
 * a normal writer would not produce. The pattern for a bad entry is the same throughout: the call
 * fails and logs a reason, nothing is made for that entry, and the good entries beside it are
 * still extracted and counted.
 */
#include "include/compress/ClsZip2.h"

#include "compress/zip/ZipCallback.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/compress/ClsZipEntry2.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipArchiveObject.h"
#include "tests/support/ZipBuilder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
namespace vt = vantrel::test;
using vantrel::ClsZipEntry2;
using vantrel::DataBuffer;
using vantrel::StringBuffer;
using vantrel::XString;

namespace {

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// A 32-bit field as the records hold it.
std::string le32(uint32_t v) {
    // The lowest byte comes first, so 0x0314 gives 14 03 00 00. The first two bytes alone
    // therefore serve as a 16-bit field, which UnixModeDecidesWhatIsADirectory uses.
    unsigned char b[4];
    vantrel::store32le(b, v);
    return std::string(reinterpret_cast<const char *>(b), 4);
}

// Tests address these entries by index and expect their exact bytes. The first mixes both kinds of
// line end for the text conversions, the second has a directory part, the third does not match
// *.TXT, and the last is a directory, which also counts as an entry.
std::vector<vt::ZipBuilderEntry> fourEntries() {
    std::vector<vt::ZipBuilderEntry> e(4);
    e[0].name = "x.txt";
    e[0].data = "one\ntwo\r\nthree\n";
    e[1].name = "sub/y.txt";
    e[1].data = "why";
    e[2].name = "z.doc";
    e[2].data = "abc";
    e[3].name = "dir/";
    return e;
}

// Paths are sorted because directory iteration has no fixed order. A directory that does not exist
// gives an empty string, the same as an empty one, so tests can expect "" without caring whether
// the target was made.
std::string listing(const std::string &dir) {
    std::vector<std::string> paths;
    if (fs::exists(dir))
        for (const auto &e : fs::recursive_directory_iterator(dir))
            paths.push_back(fs::relative(e.path(), dir).string());
    std::sort(paths.begin(), paths.end());
    std::string out;
    for (const auto &p : paths)
        out += p + "\n";
    return out;
}

// An archive opened from a file in a temporary directory.
struct Opened {
    // Members are destroyed in reverse order, so the archive goes before the directory that holds
    // its file. Keep tmp declared first.
    vt::TempDir tmp;
    vt::ArchiveObject a;
    // A constructor cannot use ASSERT, which returns a value of its own kind from the function, so
    // a failed open is reported here and the test goes on.
    explicit Opened(const std::vector<vt::ZipBuilderEntry> &entries) {
        vt::writeFileBytes(tmp.file("a.zip"), vt::buildZip(entries));
        EXPECT_TRUE(a.open(tmp.file("a.zip"))) << a.log();
    }
    // The target lies beside a.zip and not around it, so the archive file does not show up in a
    // listing of the target.
    std::string out(const std::string &name = "out") const { return tmp.file(name); }
};

// Both flags are read at the time of each callback, so a test sets them before it starts the
// unzip. With both false, entries are neither excluded nor the run aborted.
class Excluder : public vantrel::ZipCallback {
public:
    bool excludeAll = false;
    bool abortFirst = false;
    void ToBeUnzipped(const char *, uint32_t, uint32_t, bool, bool *exclude) override {
        *exclude = excludeAll;
    }
    void AbortCheck(bool *abort) override { *abort = abortFirst; }
};

} // namespace

// The four forms combine a pattern or none with paths kept or dropped. The count takes in the
// directory entry, so UnzipInto reports 4 while making three files and no directory. The pattern
// *.TXT also matches names in lower case and inside sub.
TEST(ClsZip2Unzip, FormsCountAndChoose) {
    struct Case {
        const char *label;
        const char *pattern; // null: none
        bool withoutPaths;
        int count;
        const char *tree;
    };
    const Case cases[] = {
        {"Unzip", nullptr, false, 4, "dir\nsub\nsub/y.txt\nx.txt\nz.doc\n"},
        {"UnzipInto", nullptr, true, 4, "x.txt\ny.txt\nz.doc\n"},
        {"UnzipMatching *.TXT", "*.TXT", false, 2, "sub\nsub/y.txt\nx.txt\n"},
        {"UnzipMatchingInto *.TXT", "*.TXT", true, 2, "x.txt\ny.txt\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Opened o(fourEntries());
        XString dir = vt::xs(o.out());
        XString pattern = vt::xs(c.pattern ? c.pattern : "");
        // Starting at -1 shows a count that the call never set.
        int count = -1;
        bool ok = false;
        if (c.pattern == nullptr)
            ok = c.withoutPaths ? o.a->UnzipInto(dir, nullptr, count)
                                : o.a->Unzip(dir, nullptr, count);
        else
            ok = c.withoutPaths ? o.a->UnzipMatchingInto(dir, pattern, false, nullptr, count)
                                : o.a->UnzipMatching(dir, pattern, false, nullptr, count);
        EXPECT_TRUE(ok) << o.a.log();
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(listing(o.out()), c.tree);
    }
}

TEST(ClsZip2Unzip, NewerOnlyAfterAFullUnzip) {
    Opened o(fourEntries());
    XString dir = vt::xs(o.out());
    int count = 0;
    ASSERT_TRUE(o.a->Unzip(dir, nullptr, count)) << o.a.log();
    EXPECT_EQ(count, 4);
    // The extracted files carry the entries' times, so none is newer now.
    ASSERT_TRUE(o.a->UnzipNewer(dir, nullptr, count)) << o.a.log();
    EXPECT_EQ(count, 0);
    // With one extracted file gone, that entry alone is written again. The others are still as new
    // as their entries, and the directory entry adds nothing to the count.
    fs::remove(o.out() + "/x.txt");
    ASSERT_TRUE(o.a->UnzipNewer(dir, nullptr, count)) << o.a.log();
    EXPECT_EQ(count, 1);
    EXPECT_EQ(vt::readFileBytes(o.out() + "/x.txt"), "one\ntwo\r\nthree\n");
}

TEST(ClsZip2Unzip, SinkExcludesOrAborts) {
    {
        Opened o(fourEntries());
        Excluder sink;
        // Excluding each entry is not an error: the call succeeds with a count of 0. The empty
        // listing shows that no directories were made for the excluded entries either.
        sink.excludeAll = true;
        XString dir = vt::xs(o.out());
        int count = -1;
        EXPECT_TRUE(o.a->Unzip(dir, &sink, count)) << o.a.log();
        EXPECT_EQ(count, 0);
        EXPECT_EQ(listing(o.out()), "");
    }
    {
        Opened o(fourEntries());
        Excluder sink;
        // An abort, by contrast, makes the call fail, and it takes effect before the first entry
        // leaves anything on disk.
        sink.abortFirst = true;
        XString dir = vt::xs(o.out());
        int count = -1;
        EXPECT_FALSE(o.a->Unzip(dir, &sink, count));
        EXPECT_TRUE(contains(o.a.log(), "Unzip aborted by application")) << o.a.log();
        EXPECT_EQ(listing(o.out()), "");
    }
}

TEST(ClsZip2Unzip, CurrentDirectoryIsNeverChanged) {
    const std::string before = fs::current_path().string();
    Opened o(fourEntries());
    // A regular file stands where the second target needs a directory, so file/below cannot be
    // made.
    vt::writeFileBytes(o.tmp.file("file"), "x");
    struct Target {
        std::string dir;
        bool ok;
    };
    // One target has to be created two levels deep, the other cannot be created. The working
    // directory of the process is compared after both, because a failed unzip must leave it alone
    // as well.
    const Target targets[] = {{o.out("new/deep"), true}, {o.tmp.file("file/below"), false}};
    for (const Target &t : targets) {
        XString dir = vt::xs(t.dir);
        int count = 0;
        EXPECT_EQ(o.a->Unzip(dir, nullptr, count), t.ok) << o.a.log();
        if (!t.ok) {
            EXPECT_TRUE(contains(o.a.log(), "Cannot set current directory")) << o.a.log();
        }
        EXPECT_EQ(fs::current_path().string(), before);
    }
}

TEST(ClsZip2Unzip, UndecodableMethodsAreNamed) {
    struct Case {
        uint16_t method;
        const char *name;
    };
    const Case cases[] = {{9, "deflate64"}, {12, "bzip2"}, {14, "LZMA"}, {98, "PPMd"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<vt::ZipBuilderEntry> e(2);
        e[0].name = "m.bin";
        // The bytes are plain text and not a stream of the method claimed, so the refusal has to
        // come from the method number in the headers.
        e[0].data = "whatever";
        e[0].method = c.method;
        e[1].name = "ok.txt";
        e[1].data = "fine";
        Opened o(e);
        DataBuffer out;
        EXPECT_FALSE(o.a->GetEntryByIndex(0)->Inflate(out));
        EXPECT_TRUE(contains(o.a.log(), c.name)) << o.a.log();
        XString dir = vt::xs(o.out());
        int count = 0;
        // The unreadable entry makes the whole call fail, yet the second one is extracted and is
        // the 1 in the count.
        EXPECT_FALSE(o.a->Unzip(dir, nullptr, count));
        EXPECT_EQ(count, 1);
        EXPECT_EQ(listing(o.out()), "ok.txt\n");
    }
}

TEST(ClsZipEntry2Read, TextForms) {
    Opened o(fourEntries());
    ClsZipEntry2 *e = o.a->GetEntryByIndex(0);
    struct Case {
        bool crlf;
        const char *text;
    };
    // Line ends are made uniform whichever way they were stored. With CRLF asked for, the \r\n
    // after "two" is not doubled; without it, that pair shrinks to \n.
    const Case cases[] = {{true, "one\r\ntwo\r\nthree\r\n"}, {false, "one\ntwo\nthree\n"}};
    for (const Case &c : cases) {
        // The buffer starts with old text to show that this form replaces what is there.
        StringBuffer out("old");
        ASSERT_TRUE(e->InflateToStringAnsi(c.crlf, out)) << o.a.log();
        EXPECT_STREQ(out.getString(), c.text);
    }
    // The second form appends to the buffer and leaves the line ends as they are in the entry.
    StringBuffer appended("old:");
    ASSERT_TRUE(e->InflateToStringAnsi2(appended));
    EXPECT_STREQ(appended.getString(), "old:one\ntwo\r\nthree\n");
    XString unicode;
    ASSERT_TRUE(e->InflateToUnicode("us-ascii", unicode)) << o.a.log();
    EXPECT_STREQ(unicode.getUtf8(), "one\ntwo\r\nthree\n");
}

TEST(ClsZipEntry2Read, FileAndMemoryEntries) {
    vt::TempDir tmp;
    vt::writeFileBytes(tmp.file("source.bin"), "from the source path");
    vt::ArchiveObject a;
    // The name in the archive and the source path differ on purpose: the data must come from
    // source.bin while the extracted file is called named.bin.
    ClsZipEntry2 *file = a.addFile("deep/named.bin", tmp.file("source.bin"));
    ClsZipEntry2 *memory = a.addData("deep/mem.txt", "held bytes");
    ASSERT_NE(file, nullptr);
    ASSERT_NE(memory, nullptr);
    DataBuffer out;
    ASSERT_TRUE(file->Inflate(out)) << a.log();
    EXPECT_EQ(vt::bytesOf(out), "from the source path");
    // ExtractInto drops the directory part, so both files land directly in the target. Extract
    // further down keeps it, and the same files appear under deep.
    XString into = vt::xs(tmp.file("into"));
    EXPECT_TRUE(file->ExtractInto(into)) << a.log();
    EXPECT_TRUE(memory->ExtractInto(into)) << a.log();
    EXPECT_EQ(listing(tmp.file("into")), "mem.txt\nnamed.bin\n");
    XString with = vt::xs(tmp.file("with"));
    EXPECT_TRUE(file->Extract(with)) << a.log();
    EXPECT_TRUE(memory->Extract(with)) << a.log();
    EXPECT_EQ(vt::readFileBytes(tmp.file("with/deep/named.bin")), "from the source path");
    EXPECT_EQ(vt::readFileBytes(tmp.file("with/deep/mem.txt")), "held bytes");

    // Copy of a stored mapped entry, and the data changes.
    Opened o(fourEntries());
    // The entry holds the three bytes abc, which are 61 62 63 in hex and YWJj in Base64.
    ClsZipEntry2 *abc = o.a->GetEntryByIndex(2);
    StringBuffer text;
    ASSERT_TRUE(abc->CopyToHex(text));
    EXPECT_STREQ(text.getString(), "616263");
    text.clear();
    ASSERT_TRUE(abc->CopyToBase64(text));
    EXPECT_STREQ(text.getString(), "YWJj");
    DataBuffer more;
    more.append(std::string("def"));
    // Appending cannot change the archive file, so the entry stops being mapped and holds its own
    // data from here on: 3 bytes from the archive and 3 added make 6.
    ASSERT_TRUE(abc->AppendData(more));
    EXPECT_EQ(abc->get_EntryType(), ClsZipEntry2::kMemory);
    EXPECT_EQ(abc->get_UncompressedLength(), 6u);
    // Empty data is a valid replacement and leaves an entry of length 0.
    DataBuffer none;
    ASSERT_TRUE(o.a->GetEntryByIndex(1)->ReplaceData(none));
    EXPECT_EQ(o.a->GetEntryByIndex(1)->get_UncompressedLength(), 0u);
}

TEST(ClsZipEntry2Read, MappedExtractWithAndWithoutPaths) {
    Opened o(fourEntries());
    // The entry is sub/y.txt. One target gets y.txt alone, the other gets it under sub.
    ClsZipEntry2 *y = o.a->GetEntryByIndex(1);
    XString into = vt::xs(o.out("into"));
    ASSERT_TRUE(y->ExtractInto(into)) << o.a.log();
    EXPECT_EQ(listing(o.out("into")), "y.txt\n");
    XString with = vt::xs(o.out("with"));
    ASSERT_TRUE(y->Extract(with)) << o.a.log();
    EXPECT_EQ(vt::readFileBytes(o.out("with") + "/sub/y.txt"), "why");
    // A directory entry without paths makes nothing and succeeds.
    XString none = vt::xs(o.out("none"));
    int count = 0;
    std::vector<vt::ZipBuilderEntry> dirOnly(1);
    dirOnly[0].name = "only/";
    Opened d(dirOnly);
    EXPECT_TRUE(d.a->UnzipInto(none, nullptr, count)) << d.a.log();
    EXPECT_EQ(listing(o.out("none")), "");
}

TEST(ClsZipEntry2Read, WrongCrcAndSizeAreRefused) {
    struct Case {
        const char *label;
        int64_t crc;
        int64_t size;
        bool streamed;
        const char *message;
    };
    // A value of -1 marks a field that the case does not falsify. The data is 16 bytes long, so a
    // stored size of 3 makes it too long and one of 30 makes it too short.
    const Case cases[] = {
        {"crc", 0x12345678, -1, false, "does not match its stored CRC-32"},
        {"crc in descriptor", 0x12345678, -1, true, "does not match its stored CRC-32"},
        {"size too small", -1, 3, false, "longer than its stored size"},
        {"size too large", -1, 30, false, "shorter than its stored size"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<vt::ZipBuilderEntry> e(1);
        e[0].name = "f.txt";
        e[0].data = "some stored data";
        e[0].crc = c.crc;
        e[0].uncompressedSize = c.size;
        e[0].streamed = c.streamed;
        Opened o(e);
        vt::writeFileBytes(o.out() + "-keep", "");
        fs::create_directories(o.out());
        // A file of the same name is already in the target. The failed unzip must neither replace
        // its contents nor leave a partial file beside it, which the last two checks of the loop
        // confirm.
        vt::writeFileBytes(o.out() + "/f.txt", "previous");
        DataBuffer out;
        EXPECT_FALSE(o.a->GetEntryByIndex(0)->Inflate(out));
        EXPECT_TRUE(contains(o.a.log(), c.message)) << o.a.log();
        XString dir = vt::xs(o.out());
        int count = 0;
        EXPECT_FALSE(o.a->Unzip(dir, nullptr, count));
        EXPECT_EQ(vt::readFileBytes(o.out() + "/f.txt"), "previous");
        EXPECT_EQ(listing(o.out()), "f.txt\n");
    }
}

TEST(ClsZip2Unzip, OwnCipherArchivesNeedTheirPassword) {
    for (int encryption : {1, 2, 3}) {
        SCOPED_TRACE(encryption);
        vt::TempDir tmp;
        {
            // The writing object lives in a block of its own, so it is gone before the archive is
            // opened for reading.
            vt::ArchiveObject w;
            w.addData("secret.txt", "the plain text of a secret");
            w->put_Encryption(encryption);
            w->put_EncryptKeyLength(256);
            w->SetPassword("pw");
            ASSERT_TRUE(w.writeTo(tmp.file("own.zip"))) << w.log();
        }
        vt::ArchiveObject a;
        // These archives check their password on opening, so the right one is set first. The table
        // then changes it on the open archive, which tests the separate check that unzipping
        // makes.
        a->SetPassword("pw");
        ASSERT_TRUE(a.open(tmp.file("own.zip"))) << a.log();
        struct Case {
            const char *password;
            bool ok;
            const char *message;
        };
        const Case cases[] = {{"", false, "This Zip is encrypted and requires a password."},
                              {"wrong", false, "Invalid password (5)"},
                              {"pw", true, ""}};
        for (const Case &c : cases) {
            SCOPED_TRACE(c.password);
            a->SetPassword(c.password);
            // Each password has its own target, out- for the empty one and out-pw for the right
            // one, so files from one case cannot be mistaken for those of another.
            XString dir = vt::xs(tmp.file(std::string("out-") + c.password));
            int count = -1;
            EXPECT_EQ(a->Unzip(dir, nullptr, count), c.ok) << a.log();
            // The successful case has an empty message, which is found in whatever was logged, so
            // this line tests just the two refusals.
            EXPECT_TRUE(contains(a.log(), c.message)) << a.log();
            EXPECT_EQ(listing(tmp.file(std::string("out-") + c.password)),
                      c.ok ? "secret.txt\n" : "");
        }
        EXPECT_EQ(vt::readFileBytes(tmp.file("out-pw/secret.txt")), "the plain text of a secret");
    }
}

TEST(ClsZip2Unzip, EntryThatCannotBeCreatedFails) {
    // An empty entry and a full one whose names are taken by directories.
    std::vector<vt::ZipBuilderEntry> e(3);
    e[0].name = "empty";
    e[1].name = "full";
    e[1].data = "data";
    e[2].name = "other.txt";
    e[2].data = "fine";
    Opened o(e);
    // The directories take the names of the first two entries, so neither file can be opened for
    // writing. An empty entry has no data to write, but it must fail in the same way, and
    // other.txt is the one entry counted.
    fs::create_directories(o.out() + "/empty");
    fs::create_directories(o.out() + "/full");
    XString dir = vt::xs(o.out());
    int count = 0;
    EXPECT_FALSE(o.a->Unzip(dir, nullptr, count));
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(contains(o.a.log(), "Failed to open file for write")) << o.a.log();
    EXPECT_EQ(listing(o.out()), "empty\nfull\nother.txt\n");
}

// A NUL inside a name would end it early on disk ("good\0evil.txt" would become "good"), so
// such an entry is refused, logged, whatever the name's encoding or the extraction form, and
// the other entries are extracted.
TEST(ClsZip2Unzip, NamesHoldingNulAreRefused) {
    struct Case {
        const char *what;
        std::string name;
        uint16_t flags;
    };
    // The names are built with an explicit length, because a std::string made from a plain literal
    // would stop at the NUL: "good\0evil.txt" needs its 13. The code page 437 literal is split so
    // that the letters b and e are not read as part of the \x81 escape.
    const Case cases[] = {
        {"ASCII", std::string("good\0evil.txt", 13), 0},
        {"code page 437",
         std::string("good\0\x81"
                     "ber.txt",
                     13),
         0},
        {"UTF-8 under bit 11", std::string("good\0\xc3\xbc.txt", 12),
         vantrel::ZipFormat::kFlagUtf8},
        {"in a directory part", std::string("d\0x/good", 9), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<vt::ZipBuilderEntry> e(3);
        // This entry has the very name that a shortened one would get, so if the NUL ended the
        // name early, "evil" would overwrite "the good file".
        e[0].name = "good";
        e[0].data = "the good file";
        e[1].name = c.name;
        e[1].flags = c.flags;
        e[1].data = "evil";
        e[2].name = "after.txt";
        e[2].data = "after";
        Opened o(e);
        for (bool withoutPaths : {false, true}) {
            SCOPED_TRACE(withoutPaths);
            const std::string out = o.out(withoutPaths ? "into" : "with");
            XString dir = vt::xs(out);
            int count = -1;
            EXPECT_FALSE(withoutPaths ? o.a->UnzipInto(dir, nullptr, count)
                                      : o.a->Unzip(dir, nullptr, count));
            // The two good entries are counted even though the call as a whole fails.
            EXPECT_EQ(count, 2);
            EXPECT_TRUE(contains(o.a.log(), "Refused an entry whose name holds a NUL character"))
                << o.a.log();
            EXPECT_EQ(vt::readFileBytes(out + "/good"), "the good file");
            EXPECT_EQ(listing(out), "after.txt\ngood\n");
            // Extracting the refused entry directly, without the archive's loop over its entries,
            // has to fail too and must not touch the file called good.
            EXPECT_FALSE(o.a->GetEntryByIndex(1)->ExtractInto(dir));
            EXPECT_EQ(vt::readFileBytes(out + "/good"), "the good file");
        }
    }
}

// A local header whose CRC-32 or sizes are not those of its central record (and no data
// descriptor stands in for it) leaves the entry's data in doubt: every read of it fails,
// logged, nothing is made for it, and writing the archive again does not carry it on.
TEST(ClsZipEntry2Read, HeadersThatDisagreeAreRefused) {
    const std::string data(50000, 'd');
    struct Case {
        const char *what;
        size_t at; // offset in the local header
        std::string bytes;
        const char *field;
    };
    // The offsets are those of the CRC-32 (14), the compressed size (18) and the uncompressed size
    // (22) in a ZIP local header. The first case blanks bytes 14 to 25, so all three fields at
    // once, and expects the log to name the CRC.
    const Case cases[] = {
        {"local CRC and sizes zero", 14, std::string(12, '\0'), "crc32"},
        {"local compressed size zero", 18, le32(0), "compressedSize"},
        {"local uncompressed size zero", 22, le32(0), "uncompressedSize"},
        {"local CRC another", 14, le32(0x12345678), "crc32"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<vt::ZipBuilderEntry> e(2);
        e[0].name = "big.bin";
        e[0].data = data;
        e[1].name = "ok.txt";
        e[1].data = "fine";
        std::string archive = vt::buildZip(e);
        // The first local header starts at byte 0 of the archive, so an offset in the header is
        // also an offset in the file. The replacement has the same length as what it covers, so
        // the positions recorded in the central directory stay right.
        archive.replace(c.at, c.bytes.size(), c.bytes);
        vt::TempDir tmp;
        vt::writeFileBytes(tmp.file("a.zip"), archive);
        vt::ArchiveObject a;
        // Opening still succeeds; the disagreement comes to light when the entry's data is read.
        ASSERT_TRUE(a.open(tmp.file("a.zip"))) << a.log();
        ClsZipEntry2 *entry = a->GetEntryByIndex(0);
        DataBuffer out;
        EXPECT_FALSE(entry->Inflate(out));
        EXPECT_TRUE(contains(a.log(), "The local header and the central directory disagree"))
            << a.log();
        EXPECT_TRUE(contains(a.log(), c.field)) << a.log();
        StringBuffer hex;
        EXPECT_FALSE(entry->CopyToHex(hex));
        // The target and its subdirectory sub exist beforehand, which is why sub is in the listing
        // below. Nothing named big.bin may join it.
        fs::create_directories(tmp.file("out/sub"));
        XString dir = vt::xs(tmp.file("out"));
        EXPECT_FALSE(entry->Extract(dir));
        int count = -1;
        EXPECT_FALSE(a->Unzip(dir, nullptr, count));
        EXPECT_EQ(count, 1);
        EXPECT_EQ(listing(tmp.file("out")), "ok.txt\nsub\n");
        // Starts as true, so the check passes only if toMemory reports the failure itself.
        bool written = true;
        a.toMemory(&written);
        EXPECT_FALSE(written) << a.log();
    }
}

// Entries made by Unix are directories by the file type of their mode (high word) when there
// is one; the low MS-DOS word decides otherwise. A low word of 0xFFFF, as some writers leave
// it, no longer turns a file into an empty directory.
TEST(ClsZip2Unzip, UnixModeDecidesWhatIsADirectory) {
    struct Case {
        const char *what;
        uint16_t madeBy;
        uint32_t attributes;
        bool directory;
    };
    // The high byte of madeBy is the system that made the entry, 3 for Unix and 0 for MS-DOS. A
    // Unix mode sits in the upper 16 bits of the attributes: 040755 shifted up gives 0x41ED0000, a
    // directory, while 0100644 is a regular file. In the low word, 0x10 is the MS-DOS directory
    // bit.
    const Case cases[] = {
        {"Unix file, low word 0xFFFF", 0x0314, 0100644u << 16 | 0xFFFF, false},
        {"Unix file, low word 0x10", 0x0314, 0100644u << 16 | 0x10, false},
        {"Unix directory, low word 0", 0x0314, 040755u << 16, true},
        {"Unix without a mode, directory bit", 0x0314, 0x10, true},
        {"MS-DOS directory bit", 0x0014, 0x10, true},
        {"MS-DOS, mode-like high word ignored", 0x0014, 040755u << 16 | 0x20, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<vt::ZipBuilderEntry> e(1);
        // The name has no slash at its end, so it gives no hint and the attributes have to decide.
        e[0].name = "entry";
        e[0].data = c.directory ? "" : "the data of the entry";
        std::string archive = vt::buildZip(e);
        // With a single entry, the first central signature found is its record. Made-by stands at
        // offset 4 of that record with 2 bytes, the external attributes at offset 38 with 4. Both
        // are overwritten in place, so the archive keeps its length.
        const size_t central = archive.find("PK\x01\x02");
        archive.replace(central + 4, 2, le32(c.madeBy).substr(0, 2));
        archive.replace(central + 38, 4, le32(c.attributes));
        vt::TempDir tmp;
        vt::writeFileBytes(tmp.file("a.zip"), archive);
        vt::ArchiveObject a;
        ASSERT_TRUE(a.open(tmp.file("a.zip"))) << a.log();
        EXPECT_EQ(a->GetEntryByIndex(0)->get_IsDirectory(), c.directory);
        XString dir = vt::xs(tmp.file("out"));
        int count = 0;
        EXPECT_TRUE(a->Unzip(dir, nullptr, count)) << a.log();
        EXPECT_EQ(fs::is_directory(tmp.file("out/entry")), c.directory);
        if (!c.directory) {
            EXPECT_EQ(vt::readFileBytes(tmp.file("out/entry")), "the data of the entry");
        }
    }
}

// A write the system refuses (here a file-size limit, as a full disk would) names the
// system's reason, for stored and deflated data alike; it runs in a child, whose limit cannot
// disturb the test run.
TEST(ClsZip2Unzip, AFailedWriteLogsTheSystemsReason) {
    // In this style the child starts the test binary again and runs this test up to its
    // EXPECT_EXIT, so the temporary directory and the archive are set up in the child as well.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    vt::TempDir tmp;
    std::string data;
    // The text grows to at least 300000 bytes, three times the limit set below, so extracting
    // either entry has to run into it.
    for (int i = 0; data.size() < 300000; ++i)
        data += "line " + std::to_string(i * 7919 % 100003) + " of the entry\n";
    {
        vt::ArchiveObject w;
        w.addData("stored.txt", data)->put_CompressionMethod(0);
        w.addData("deflated.txt", data);
        ASSERT_TRUE(w.writeTo(tmp.file("a.zip"))) << w.log();
    }
    // The text for EFBIG is taken from the system and not written out here, since its wording
    // differs between platforms.
    const std::string reason = std::strerror(EFBIG);
    auto limited = [&](int index) {
        // By default SIGXFSZ ends the process when a file grows past its limit. Ignored, it lets
        // the write return with EFBIG, which is the error the log has to name.
        signal(SIGXFSZ, SIG_IGN);
        vt::ArchiveObject a;
        const bool opened = a.open(tmp.file("a.zip"));
        // The limit of 100000 bytes is set after the archive has been opened, so it bears on the
        // extraction that follows. It holds for the whole process, which is why this runs in a
        // child.
        struct rlimit limit {};
        limit.rlim_cur = 100000;
        limit.rlim_max = RLIM_INFINITY;
        setrlimit(RLIMIT_FSIZE, &limit);
        XString dir = vt::xs(tmp.file("out"));
        const bool failed = opened && !a->GetEntryByIndex(index)->Extract(dir);
        const std::string log = a.log();
        const bool named = contains(log, "Failed to write the extracted file") &&
                           contains(log, "osErrorInfo") && contains(log, reason);
        // The parent sees little more of the child than its exit code, so the log goes to stderr
        // to explain a failure.
        if (!failed || !named)
            std::fprintf(stderr, "failed %d\n%s", failed, log.c_str());
        // The exit code carries the result to EXPECT_EXIT: 0 when the extraction failed and its
        // log held the message, the error field and the system's reason, otherwise 1.
        vt::exitChild(failed && named ? 0 : 1);
    };
    // Index 0 is the stored entry and index 1 the deflated one, each tried in a child of its own.
    EXPECT_EXIT(limited(0), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(limited(1), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(listing(tmp.file("out")), "");
}
