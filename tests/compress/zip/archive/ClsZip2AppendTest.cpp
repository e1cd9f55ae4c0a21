// Adding entries: directory walks with exclusions and events, single files, data in memory and
// the entries of another archive.
#include "include/compress/ClsZip2.h"

#include "compress/zip/ZipCallback.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "include/foundation/ClsStringArray.h"
#include "include/compress/ClsZipEntry2.h"
#include "platform/files/File.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipArchiveObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using vantrel::ClsZipEntry2;
using vantrel::DataBuffer;
using vantrel::XString;
using vantrel::ZipCallback;
namespace fs = std::filesystem;
namespace vt = vantrel::test;

namespace {

// A tree: a.txt, b.bak, old/file.BAK, old/keep.txt, obj/x.o, src/obj/y.o, src/m.c
struct Tree {
    vt::TempDir dir;
    Tree() {
        // create_directories makes missing parents as well, so "src/obj" also provides the "src"
        // that src/m.c needs.
        for (const char *d : {"old", "obj", "src/obj"})
            fs::create_directories(dir.file(d));
        for (const char *f : {"a.txt", "b.bak", "old/file.BAK", "old/keep.txt", "obj/x.o",
                              "src/obj/y.o", "src/m.c"})
            vt::writeFileBytes(dir.file(f), std::string("data of ") + f);
    }
};

// Names with the separator they are stored with.
std::vector<std::string> sorted(std::vector<std::string> v) {
    // Turns "dir\two.txt" into "dir/two.txt" before sorting, so expected lists can be written with
    // forward slashes and in the order these give. The vector is a copy, and the caller's order
    // stays as it was.
    for (std::string &n : v)
        std::replace(n.begin(), n.end(), '\\', '/');
    std::sort(v.begin(), v.end());
    return v;
}

// Records the adding events and answers from a table.
class Recorder : public ZipCallback {
public:
    std::vector<std::string> seen;
    // Compared with the last path component, so a directory of this name matches at whatever depth
    // it is reported.
    std::string excludeDir;
    // Also a last component. The abort is requested once the file has been added, so that file
    // itself stays in the archive.
    std::string abortAfter;
    void AddFilesBegin() override { seen.push_back("begin"); }
    void AddFilesEnd() override { seen.push_back("end"); }
    // Records the file and leaves `exclude` untouched, so this sink turns down no files.
    void ToBeAdded(const char *path, uint32_t, bool *exclude) override {
        seen.push_back(std::string("file ") + fs::path(path).filename().string());
        (void)exclude;
    }
    void DirToBeAdded(const char *path, bool *exclude) override {
        const std::string name = fs::path(path).filename().string();
        seen.push_back("dir " + name);
        // The flag is written just to refuse; otherwise the value the caller put there stands.
        if (name == excludeDir)
            *exclude = true;
    }
    void FileAdded(const char *path, uint32_t, bool *abort) override {
        if (fs::path(path).filename().string() == abortAfter)
            *abort = true;
    }
};

TEST(ClsZip2Append, RecursiveWalkHonoursExclusionsWithoutChangingDirectory) {
    Tree tree;
    const fs::path before = fs::current_path();
    vt::ArchiveObject zip;
    XString from = vt::xs(tree.dir.path());
    // The base directory against which the relative pattern "*" below is resolved, in place of the
    // process's current directory.
    zip->put_AppendFromDir(from);
    vantrel::ClsStringArray patterns;
    patterns.appendString("*.bak");
    zip->SetExclusions(&patterns);
    XString obj = vt::xs("obj");
    zip->ExcludeDir(obj);
    XString all = vt::xs("*");
    // Starts at a value no count can have, so a call that leaves it unset would fail the check.
    int count = -1;
    ASSERT_TRUE(zip->AppendFiles(all, true, nullptr, count));
    EXPECT_EQ(fs::current_path(), before);
    // Both "*.bak" files are gone, b.bak and old/file.BAK, which shows that exclusion patterns
    // ignore case. ExcludeDir("obj") removes the top-level obj and the nested src/obj alike, and
    // neither leaves a directory entry.
    const std::vector<std::string> want = {"a.txt", "old", "old/keep.txt", "src", "src/m.c"};
    EXPECT_EQ(sorted(zip.names()), want);
    // Directory entries are counted in a recursive walk: three files plus "old" and "src".
    EXPECT_EQ(count, 5);
    EXPECT_NE(zip.log().find("FilePattern"), std::string::npos);
}

TEST(ClsZip2Append, PatternsAndNames) {
    Tree tree;
    struct Case {
        std::string pattern;
        bool recurse;
        bool saveExtraPath;
        std::vector<std::string> names; // sorted
        int count;
    };
    // The absolute path without its leading slash, which is the form in which stored names carry
    // it.
    const std::string full = tree.dir.path().substr(1);
    const std::vector<Case> cases = {
        // One existing file: its last component, no count.
        {"old/keep.txt", false, false, {"keep.txt"}, 0},
        {"old/keep.txt", false, true, {"old/keep.txt"}, 0},
        {"../" + fs::path(tree.dir.path()).filename().string() + "/a.txt",
         false,
         true,
         {fs::path(tree.dir.path()).filename().string() + "/a.txt"},
         0},
        // A relative directory part: its levels first, then the matches below it.
        {"src/*.c", false, false, {"src", "src/m.c"}, 1},
        {"src/*.c", false, true, {full + "/src/m.c"}, 1},
        // A directory names all of it.
        {"old", false, false, {"file.BAK", "keep.txt"}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        // A fresh archive for each case, since names() lists everything an archive holds.
        vt::ArchiveObject zip;
        XString from = vt::xs(tree.dir.path());
        zip->put_AppendFromDir(from);
        XString pattern = vt::xs(c.pattern);
        int count = -1;
        ASSERT_TRUE(zip->AppendFilesEx(pattern, c.recurse, c.saveExtraPath, false, true, true,
                                       nullptr, count));
        EXPECT_EQ(sorted(zip.names()), c.names);
        EXPECT_EQ(count, c.count);
    }
}

TEST(ClsZip2Append, MissingDirectoryFails) {
    vt::TempDir dir;
    vt::ArchiveObject zip;
    XString pattern = vt::xs(dir.file("nothing") + "/*.txt");
    int count = -1;
    EXPECT_FALSE(zip->AppendFiles(pattern, true, nullptr, count));
    EXPECT_NE(zip.log().find("Failed to add files, source directory may not exist."),
              std::string::npos);
    // The failed call leaves no partial result behind.
    EXPECT_EQ(zip->get_NumEntries(), 0);
}

TEST(ClsZip2Append, SinkExcludesDirectoryEntryAndAborts) {
    Tree tree;
    {
        vt::ArchiveObject zip;
        Recorder sink;
        sink.excludeDir = "old";
        // The pattern is the directory itself, with no wildcard, and the stored names are relative
        // to it: "old/keep.txt", not the full path.
        XString pattern = vt::xs(tree.dir.path());
        int count = 0;
        ASSERT_TRUE(zip->AppendFiles(pattern, true, &sink, count));
        const auto names = sorted(zip.names());
        // Refusing a directory through the event drops its own entry but not what lies below it,
        // unlike ExcludeDir, which removes the whole subtree.
        EXPECT_EQ(std::count(names.begin(), names.end(), "old"), 0);
        EXPECT_EQ(std::count(names.begin(), names.end(), "old/keep.txt"), 1);
        // The begin and end events enclose all the others.
        EXPECT_EQ(sink.seen.front(), "begin");
        EXPECT_EQ(sink.seen.back(), "end");
    }
    {
        vt::ArchiveObject zip;
        Recorder sink;
        sink.abortAfter = "a.txt";
        XString pattern = vt::xs(tree.dir.path());
        int count = 0;
        // An abort from the sink is not reported as a failure: the call returns true and keeps
        // what was added so far.
        ASSERT_TRUE(zip->AppendFiles(pattern, true, &sink, count));
        // The names are compared unsorted and must be this single one, so the check also relies on
        // a.txt being the first thing the walk adds.
        EXPECT_EQ(zip.names(), std::vector<std::string>{"a.txt"});
        EXPECT_EQ(count, 1);
    }
}

TEST(ClsZip2Append, MemoryEntriesAndTheirErrors) {
    vt::ArchiveObject zip;
    XString empty;
    XString name = vt::xs("n.txt");
    DataBuffer data;
    data.append("hello", 5);
    // An empty name is refused with a null entry and a logged reason.
    EXPECT_EQ(zip->AppendData("AppendData", empty, data), nullptr);
    EXPECT_NE(zip.log().find("No filename was provided"), std::string::npos);
    ClsZipEntry2 *e = zip->AppendData("AppendData", name, data);
    ASSERT_NE(e, nullptr);
    DataBuffer back;
    // Reading the entry back works straight from the object, before any archive has been written.
    ASSERT_TRUE(e->Inflate(back));
    EXPECT_EQ(vt::bytesOf(back), "hello");

    // "hello" as raw deflate, stored block.
    const std::string deflated = vt::fromHex("010500faff68656c6c6f");
    struct Encoded {
        const char *kind;
        std::string text;
        const char *message; // null: success with "hello"
    };
    // The first two texts are encodings meant to yield "hello" after inflating. The remaining ones
    // must give no entry, and the empty text has a different message for each encoding.
    const std::vector<Encoded> cases = {
        {"hex", vt::toHex(deflated), nullptr},   {"base64", "AQUA+v9oZWxsbw==", nullptr},
        {"base64", "", "Base64 data size is 0"}, {"base64", "!!!!", "Base64 data is invalid"},
        {"hex", "", "Data size is 0"},
    };
    for (const Encoded &c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.text);
        XString text = vt::xs(c.text);
        // Both calls take data that is already compressed and only decode the text, which is why
        // Inflate below returns "hello" and not the deflate bytes. The name is the one used above:
        // duplicate names are accepted.
        ClsZipEntry2 *got = std::string(c.kind) == "hex" ? zip->AppendHex(name, text)
                                                         : zip->AppendBase64(name, text);
        if (c.message != nullptr) {
            EXPECT_EQ(got, nullptr);
            EXPECT_NE(zip.log().find(c.message), std::string::npos) << zip.log();
            continue;
        }
        ASSERT_NE(got, nullptr) << zip.log();
        DataBuffer out;
        ASSERT_TRUE(got->Inflate(out));
        EXPECT_EQ(vt::bytesOf(out), "hello");
    }
    // Zero length with a valid pointer and a null pointer with a non-zero length are separate
    // refusals, each with its own message.
    EXPECT_EQ(zip->AppendCompressed(name, deflated.data(), 0), nullptr);
    EXPECT_NE(zip.log().find("Data length must be > 0"), std::string::npos);
    EXPECT_EQ(zip->AppendCompressed(name, nullptr, 4), nullptr);
    EXPECT_NE(zip.log().find("null parameter"), std::string::npos);

    const int before = zip->get_NumEntries();
    XString newName = vt::xs("new.bin");
    ClsZipEntry2 *fresh = zip->InsertNew(newName, 0);
    ASSERT_NE(fresh, nullptr);
    // Indices start at 0, so the old entry count is the index of an entry added at the end: with 3
    // entries before, the new one is entryAt(3).
    EXPECT_EQ(zip->entryAt(before), fresh);
    EXPECT_EQ(fresh->get_UncompressedLength(), 0u);
    EXPECT_EQ(zip->InsertNew(empty, 0), nullptr);
    EXPECT_NE(zip.log().find("empty filename"), std::string::npos);

    // The written archive holds every entry.
    bool ok = false;
    const std::string bytes = zip.toMemory(&ok);
    ASSERT_TRUE(ok);
    vt::ArchiveObject reread;
    ASSERT_TRUE(reread.openMemory(bytes));
    // The count includes the empty new.bin and the entries sharing one name, so none of these may
    // be lost or merged in writing.
    EXPECT_EQ(reread->get_NumEntries(), zip->get_NumEntries());
}

TEST(ClsZip2Append, AppendZipCopiesDecodedEntriesAndRefusesEncrypted) {
    vt::TempDir dir;
    vt::ArchiveObject source;
    source.addData("one.txt", std::string(5000, 'x'));
    // A name ending in a slash with no data makes a directory entry, as the isDirectory check on
    // the copied entry confirms.
    source.addData("dir/", "");
    source.addData("dir/two.txt", "two");
    ASSERT_TRUE(source.writeTo(dir.file("src.zip")));

    vt::ArchiveObject zip;
    zip.addData("first", "1");
    XString path = vt::xs(dir.file("src.zip"));
    ASSERT_TRUE(zip->AppendZip(path)) << zip.log();
    // Compared without `sorted`, so this fixes the order as well: existing entries first, then
    // those of the source in their own order. Separators come out as backslashes, including the
    // trailing one of the directory.
    EXPECT_EQ(zip.names(), (std::vector<std::string>{"first", "one.txt", "dir\\", "dir\\two.txt"}))
        << zip.log();
    DataBuffer out;
    // Index 0 is "first", so the copied entries begin at 1. Inflating to 5000 bytes shows that the
    // content came across and not just the name.
    ASSERT_TRUE(zip->entryAt(1)->Inflate(out));
    EXPECT_EQ(out.getSize(), 5000u);
    EXPECT_TRUE(zip->entryAt(2)->isDirectory());

    vt::ArchiveObject locked;
    locked.addData("secret.txt", "secret");
    locked->put_PasswordProtect(true);
    locked->SetPassword("pw");
    ASSERT_TRUE(locked.writeTo(dir.file("locked.zip")));
    vt::ArchiveObject target;
    XString lockedPath = vt::xs(dir.file("locked.zip"));
    // The target is given the right password, so the refusal that follows is due to the encryption
    // itself and not to a failed decryption.
    target->SetPassword("pw");
    EXPECT_FALSE(target->AppendZip(lockedPath));
    EXPECT_NE(target.log().find("Encrypted entries"), std::string::npos) << target.log();
    // The refusal adds nothing to the target.
    EXPECT_EQ(target->get_NumEntries(), 0);

    XString missing = vt::xs(dir.file("none.zip"));
    EXPECT_FALSE(target->AppendZip(missing));
}

} // namespace
