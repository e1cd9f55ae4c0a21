// The public Zip and ZipEntry classes: writing, reopening, extracting and copying through them
// alone, and their members' conversions.
#include <Vantrel/Zip.h>
#include <Vantrel/ZipEntry.h>

#include "tests/support/Pe32Builder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

using Vantrel::ByteArray;
using Vantrel::DateTime;
using Vantrel::Zip;
using Vantrel::ZipEntry;
namespace fs = std::filesystem;
namespace vt = vantrel::test;

namespace {

ByteArray bytes(const std::string &s) {
    return ByteArray(s.begin(), s.end());
}

std::string str(const ByteArray &b) {
    return std::string(b.begin(), b.end());
}

// A substring search of the log text, so callers need only give the part of a message that matters
// to them.
bool logHas(Zip &zip, const std::string &text) {
    return zip.get_LastErrorText().utf8().find(text) != std::string::npos;
}

// A small tree: two files at the top, one in a subdirectory.
void makeTree(const std::string &root) {
    // Creates the root as well as the subdirectory, so the writes below find both in place.
    fs::create_directories(root + "/sub");
    vt::writeFileBytes(root + "/a.txt", "alpha alpha alpha alpha\n");
    // 5003 bytes, nearly all one repeated value, so the entry deflates well. The copy test further
    // down needs it compressed, and the different tail would show up a lost end.
    vt::writeFileBytes(root + "/b.bin", std::string(5000, '\x07') + "end");
    vt::writeFileBytes(root + "/sub/c.txt", "gamma\n");
}

// Walks the archive from FirstEntry through NextEntry until a null handle. The set sorts the names
// and merges duplicates, so a test that cares about repeated names has to check the entry count as
// well.
std::set<std::string> entryNames(Zip &zip) {
    std::set<std::string> names;
    // The next handle is fetched while the current one still exists; the assignment frees the old
    // one only afterwards.
    for (std::unique_ptr<ZipEntry> e = zip.FirstEntry(); e; e = e->NextEntry())
        names.insert(e->get_FileName().utf8());
    return names;
}

} // namespace

TEST(Zip, WritesReopensExtractsAndCopies) {
    vt::TempDir dir;
    makeTree(dir.file("src"));
    const std::string path = dir.file("out.zip");

    Zip zip;
    ASSERT_TRUE(zip.NewZip(path)) << zip.get_LastErrorText().utf8();
    // The base directory has to be set before AppendFiles, because the pattern is matched beneath
    // it and entry names are relative to it: src/sub/c.txt becomes sub\c.txt.
    zip.put_AppendFromDir(dir.file("src"));
    ASSERT_TRUE(zip.AppendFiles("*", true)) << zip.get_LastErrorText().utf8();
    ASSERT_TRUE(zip.AppendData("mem/data.bin", bytes("from memory")));
    ASSERT_TRUE(zip.AppendUnicode("u.txt", u"\u00e9t\u00e9"));
    ASSERT_TRUE(zip.WriteZip()) << zip.get_LastErrorText().utf8();

    // Info-ZIP agrees that the archive is sound.
    if (!vt::findTool("unzip").empty()) {
        const vt::CommandResult r = vt::runCommand({"unzip", "-t", "-q", path});
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }

    // A second object reads the archive from disk, so the checks below cannot be met by state left
    // in the writer.
    Zip reopened;
    ASSERT_TRUE(reopened.OpenZip(path)) << reopened.get_LastErrorText().utf8();
    // Entry names read back with backslashes.
    EXPECT_EQ(entryNames(reopened), (std::set<std::string>{"a.txt", "b.bin", "sub\\", "sub\\c.txt",
                                                           "mem\\data.bin", "u.txt"}));
    // Four entries come from the tree, counting the directory entry for sub, and two from memory.
    // FileCount leaves the directory out and gives 5.
    EXPECT_EQ(reopened.get_NumEntries(), 6);
    EXPECT_EQ(reopened.get_FileCount(), 5);
    std::unique_ptr<ZipEntry> u = reopened.GetEntryByName("u.txt");
    ASSERT_TRUE(u);
    // The text is stored as UTF-16 little-endian without a byte order mark: three characters, six
    // bytes. The explicit length is needed because the expected value contains zero bytes, where a
    // plain C string would end.
    EXPECT_EQ(str(u->Inflate()), std::string("\xe9\x00t\x00\xe9\x00", 6));
    EXPECT_EQ(u->get_UncompressedLength(), 6u);

    // The returned count includes the directory entry, so it matches NumEntries and not FileCount.
    EXPECT_EQ(reopened.Unzip(dir.file("x")), 6) << reopened.get_LastErrorText().utf8();
    EXPECT_EQ(vt::readFileBytes(dir.file("x/b.bin")), vt::readFileBytes(dir.file("src/b.bin")));
    // Names that read back with backslashes still extract into real subdirectories.
    EXPECT_EQ(vt::readFileBytes(dir.file("x/sub/c.txt")), "gamma\n");
    EXPECT_EQ(vt::readFileBytes(dir.file("x/mem/data.bin")), "from memory");

    // An entry's stored bytes copied into another archive in memory inflate to the same data.
    std::unique_ptr<ZipEntry> b = reopened.GetEntryByName("b.bin");
    ASSERT_TRUE(b);
    // Method 8 is deflate. Only a name and the raw bytes are handed to AppendCompressed below, not
    // the method, so the test stops here if the entry was stored some other way.
    ASSERT_EQ(b->get_CompressionMethod(), 8);
    Zip copy;
    ASSERT_TRUE(copy.AppendCompressed("copy.bin", b->Copy()));
    // No file name was given to this archive; the image exists only in memory, and an empty array
    // means the write failed.
    const ByteArray image = copy.WriteToMemory();
    ASSERT_FALSE(image.empty()) << copy.get_LastErrorText().utf8();
    Zip fromMemory;
    ASSERT_TRUE(fromMemory.OpenFromMemory(image)) << fromMemory.get_LastErrorText().utf8();
    std::unique_ptr<ZipEntry> c = fromMemory.FirstEntry();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->get_FileName().utf8(), "copy.bin");
    EXPECT_EQ(str(c->Inflate()), vt::readFileBytes(dir.file("src/b.bin")));
    EXPECT_EQ(c->CopyToBase64().isNullOrEmpty(), false);
}

TEST(Zip, AppendData2TakesTheCountOrTheWholeArray) {
    const ByteArray ten = bytes("0123456789");
    // A count of 0 means the whole array, and a count past the end is cut to the array's length:
    // 20 asked of 10 bytes gives 10, while 3 gives "012".
    const struct {
        uint32_t count;
        std::string expected;
    } cases[] = {{3, "012"}, {0, "0123456789"}, {10, "0123456789"}, {20, "0123456789"}};
    for (const auto &c : cases) {
        Zip zip;
        std::unique_ptr<ZipEntry> e = zip.AppendData2("n", ten, c.count);
        ASSERT_TRUE(e);
        // Nothing has been written yet, so Inflate has to serve the data straight from the pending
        // entry.
        EXPECT_EQ(str(e->Inflate()), c.expected) << c.count;
    }
}

TEST(Zip, NullArgumentsAndEmptyEntriesGiveNeutralResults) {
    Zip zip;
    EXPECT_FALSE(zip.DeleteEntry(nullptr));
    EXPECT_FALSE(zip.AppendMultiple(nullptr, true));
    // There is no result to check; the call only has to return normally when given null.
    zip.SetExclusions(nullptr);
    EXPECT_FALSE(zip.GetEntryByName("missing"));

    // A default-constructed entry belongs to no archive. Its getters give empty or zero values,
    // its actions fail, and DeleteEntry refuses it.
    ZipEntry none;
    EXPECT_EQ(none.get_FileName(), Vantrel::String());
    EXPECT_EQ(none.get_UncompressedLength(), 0u);
    EXPECT_TRUE(none.Inflate().empty());
    EXPECT_FALSE(none.NextEntry());
    EXPECT_FALSE(none.Extract("."));
    EXPECT_FALSE(zip.DeleteEntry(&none));
}

// Handles must keep the archive's data alive by themselves once the Zip is destroyed, including
// the step from one entry to the next.
TEST(Zip, EntryOutlivesItsZip) {
    std::unique_ptr<ZipEntry> first;
    std::unique_ptr<ZipEntry> second;
    {
        Zip zip;
        zip.AppendData("one", bytes("1"));
        zip.AppendData("two", bytes("22"));
        first = zip.FirstEntry();
        // Indexes start at 0, so this is the entry "two".
        second = zip.GetEntryByIndex(1);
    }
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->get_FileName().utf8(), "one");
    EXPECT_EQ(str(second->Inflate()), "22");
    std::unique_ptr<ZipEntry> next = first->NextEntry();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->get_FileName().utf8(), "two");
    // Releasing one handle must not end the data that another one still uses.
    first.reset();
    EXPECT_EQ(str(next->Inflate()), "22");
}

TEST(Zip, FileDateTimeDropsMilliseconds) {
    Zip zip;
    std::unique_ptr<ZipEntry> e = zip.AppendData("t", bytes("x"));
    ASSERT_TRUE(e);
    // The 89 milliseconds are lost on the way through the entry. The second is even, so it also
    // fits the two-second steps of the DOS time used in zip files.
    e->put_FileDateTime(DateTime(2006, 3, 4, 5, 6, 8, 89));
    const DateTime back = e->get_FileDateTime();
    EXPECT_EQ(back, DateTime(2006, 3, 4, 5, 6, 8));
    EXPECT_EQ(back.millisecond(), 0);
}

TEST(Zip, DeleteEntryAndExclusionsThroughThePublicLists) {
    vt::TempDir dir;
    makeTree(dir.file("src"));
    vt::writeFileBytes(dir.file("src/old.bak"), "bak");
    Zip zip;
    zip.put_AppendFromDir(dir.file("src"));
    Vantrel::StringArray exclusions;
    exclusions.Append("*.bak");
    zip.SetExclusions(&exclusions);
    // The caller receives a list object of its own, separate from the one passed to SetExclusions.
    std::unique_ptr<Vantrel::StringArray> back = zip.GetExclusions();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->get_Count(), 1);
    // Exclusions act while files are being collected, so they must be in place before AppendFiles.
    // Leaving out sub drops its directory entry too, not just c.txt.
    zip.ExcludeDir("sub");
    ASSERT_TRUE(zip.AppendFiles("*", true)) << zip.get_LastErrorText().utf8();
    EXPECT_EQ(entryNames(zip), (std::set<std::string>{"a.txt", "b.bin"}));
    std::unique_ptr<ZipEntry> a = zip.GetEntryByName("a.txt");
    // The deleted entry disappears from the walk at once, without a WriteZip in between.
    ASSERT_TRUE(zip.DeleteEntry(a.get()));
    EXPECT_EQ(entryNames(zip), (std::set<std::string>{"b.bin"}));
}

// Look-ups by index and name through the public classes while the archive is renamed into,
// deleted from, rewritten and reopened; a handle of a deleted entry ends with the rewrite.
TEST(Zip, LookUpsFollowTheArchiveAndDeletedEntriesEnd) {
    vt::TempDir dir;
    Zip zip;
    ASSERT_TRUE(zip.NewZip(dir.file("look.zip")));
    zip.put_TempDir(dir.path());
    // The name b.txt occurs twice, at indexes 1 and 3, with docs/b.txt between them. Each entry's
    // data repeats the name exactly as given here, so the content shows which entry a look-up
    // found.
    for (const char *name : {"docs\\read.txt", "b.txt", "docs/b.txt", "b.txt"})
        ASSERT_TRUE(zip.AppendData(name, bytes(std::string("data of ") + name)));
    ASSERT_TRUE(zip.WriteZip()) << zip.get_LastErrorText().utf8();

    std::unique_ptr<ZipEntry> first = zip.GetEntryByName("b.txt");
    ASSERT_TRUE(first);
    EXPECT_EQ(str(first->Inflate()), "data of b.txt");
    // Added with a backslash and found with a forward slash: look-ups treat the two alike. They do
    // distinguish case, as B.TXT shows below.
    std::unique_ptr<ZipEntry> read = zip.GetEntryByName("docs/read.txt");
    ASSERT_TRUE(read);
    EXPECT_EQ(str(read->Inflate()), "data of docs\\read.txt");
    EXPECT_FALSE(zip.GetEntryByName("B.TXT"));
    EXPECT_TRUE(logHas(zip, "File not found in zip archive"));

    // The rename takes effect for look-ups immediately, before any write. The equal IDs show that
    // the new handle refers to the same entry.
    read->put_FileName("docs/renamed.txt");
    EXPECT_FALSE(zip.GetEntryByName("docs/read.txt"));
    std::unique_ptr<ZipEntry> renamed = zip.GetEntryByName("docs\\renamed.txt");
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->get_EntryID(), read->get_EntryID());

    ASSERT_TRUE(zip.DeleteEntry(first.get()));
    // With the first b.txt deleted, the same name now finds the later duplicate. Its index has
    // moved from 3 to 2, which the look-up by index confirms.
    std::unique_ptr<ZipEntry> second = zip.GetEntryByName("b.txt");
    ASSERT_TRUE(second);
    EXPECT_NE(second->get_EntryID(), first->get_EntryID());
    std::unique_ptr<ZipEntry> last = zip.GetEntryByIndex(2);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->get_EntryID(), second->get_EntryID());

    // Until this rewrite the deleted entry's handle could still report its ID. Afterwards it
    // behaves like an entry of no archive: no data, no name, no successor, and it cannot be
    // deleted again.
    ASSERT_TRUE(zip.WriteZip()) << zip.get_LastErrorText().utf8();
    EXPECT_TRUE(first->Inflate().empty());
    EXPECT_TRUE(first->CopyToBase64().isNullOrEmpty());
    EXPECT_EQ(first->get_FileName().utf8(), "");
    EXPECT_FALSE(first->NextEntry());
    EXPECT_FALSE(zip.DeleteEntry(first.get()));
    EXPECT_EQ(entryNames(zip),
              (std::set<std::string>{"docs\\renamed.txt", "docs\\b.txt", "b.txt"}));
    // The surviving duplicate must still be readable from the rewritten archive, where its
    // position in the file may have changed.
    std::unique_ptr<ZipEntry> reopened = zip.GetEntryByName("b.txt");
    ASSERT_TRUE(reopened);
    EXPECT_EQ(str(reopened->Inflate()), "data of b.txt");
}

// The embedded-archive members reach the executable editor: on a file that is no executable
// each fails with the loader's reason and leaves it alone.
TEST(Zip, ExecutableMembersOnANonExecutable) {
    vt::TempDir dir;
    const std::string exe = dir.file("app");
    vt::writeFileBytes(exe, "not touched");
    Zip zip;
    zip.AppendData("a", bytes("a"));
    // Each row is a call with the reason expected in the log. The lambdas capture nothing, so they
    // convert to plain function pointers. OpenMyEmbedded takes no path and its row ignores the one
    // passed.
    const struct {
        const char *name;
        bool (*call)(Zip &, const std::string &);
        const char *reason;
    } cases[] = {
        {"AddEmbedded", [](Zip &z, const std::string &p) { return z.AddEmbedded(p, "zip", p); },
         "Failed to find DOS signature"},
        {"ReplaceEmbedded",
         [](Zip &z, const std::string &p) { return z.ReplaceEmbedded(p, "zip", p); },
         "Failed to find DOS signature"},
        {"RemoveEmbedded", [](Zip &z, const std::string &p) { return z.RemoveEmbedded(p, "zip"); },
         "Failed to find DOS signature"},
        {"OpenEmbedded", [](Zip &z, const std::string &p) { return z.OpenEmbedded(p, "zip"); },
         "Failed to open EXE"},
        {"OpenMyEmbedded", [](Zip &z, const std::string &) { return z.OpenMyEmbedded("zip"); },
         "Failed to open my EXE"},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(c.call(zip, exe)) << c.name;
        // The log has to name the method called as well as the reason, which also ties the text to
        // this row and not to an earlier one.
        EXPECT_TRUE(logHas(zip, c.name)) << c.name;
        EXPECT_TRUE(logHas(zip, c.reason)) << c.name << zip.get_LastErrorText().utf8();
    }
    EXPECT_EQ(vt::readFileBytes(exe), "not touched");
    EXPECT_FALSE(fs::exists(exe + ".exe"));
    // The file itself is the single item left in the directory, so the failed calls left no
    // temporary or backup file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    // A failed open must not discard the entries the object already held.
    EXPECT_EQ(zip.get_NumEntries(), 1);
}

// An archive carried in an executable through the public class: added, opened by its name
// (case-sensitively), replaced and removed.
TEST(Zip, EmbeddedArchiveRoundTrip) {
    vt::TempDir dir;
    const std::string exe = dir.file("app.exe");
    vt::Pe32Options options;
    // The program starts with a resource of its own, so the embedded archive is not the only one
    // in it.
    options.resources.push_back(vt::Pe32Resource{3, u"", 1, u"", 1033, std::string(100, 'i')});
    vt::writeFileBytes(exe, vt::buildPe32(options));
    Zip maker;
    maker.AppendData("inside.txt", bytes("carried in the executable"));
    const std::string zipPath = dir.file("z.zip");
    // AddEmbedded takes the archive as a path, so it has to be written to disk first.
    maker.put_FileName(zipPath);
    ASSERT_TRUE(maker.WriteZip()) << maker.get_LastErrorText().utf8();

    Zip zip;
    ASSERT_TRUE(zip.AddEmbedded(exe, "data", zipPath)) << zip.get_LastErrorText().utf8();
    ASSERT_TRUE(zip.OpenEmbedded(exe, "data")) << zip.get_LastErrorText().utf8();
    ASSERT_EQ(zip.get_NumEntries(), 1);
    EXPECT_EQ(str(zip.GetEntryByName("inside.txt")->Inflate()), "carried in the executable");
    EXPECT_FALSE(zip.OpenEmbedded(exe, "DATA"));
    EXPECT_TRUE(logHas(zip, "Resource not found within EXE"));

    // The same file is rewritten with a second entry. Finding two entries after ReplaceEmbedded
    // proves that the new image took the old one's place.
    maker.AppendData("second.txt", bytes("two"));
    ASSERT_TRUE(maker.WriteZip());
    ASSERT_TRUE(zip.ReplaceEmbedded(exe, "data", zipPath)) << zip.get_LastErrorText().utf8();
    ASSERT_TRUE(zip.OpenEmbedded(exe, "data"));
    EXPECT_EQ(zip.get_NumEntries(), 2);
    ASSERT_TRUE(zip.RemoveEmbedded(exe, "data")) << zip.get_LastErrorText().utf8();
    EXPECT_FALSE(zip.OpenEmbedded(exe, "data"));
}

TEST(Zip, OpenFromWebLogsTheProxyPortAndFails) {
    Zip zip;
    zip.put_Proxy("h:8080");
    EXPECT_EQ(zip.get_Proxy().utf8(), "h:8080");
    // A URL that does not parse fails before the proxy is asked.
    EXPECT_FALSE(zip.OpenFromWeb("not a url"));
    // The port must reach the log even though the call fails on its URL.
    EXPECT_TRUE(logHas(zip, "8080")) << zip.get_LastErrorText().utf8();
    EXPECT_EQ(zip.get_NumEntries(), 0);
}
