/*
 * Checks which entries a FileList finds for a pattern, in what order, and what its accessors say
 * about the current one. A fixture builds one directory tree with hidden names, mixed case,
 * symlink cycles and a dangling link, and its walk helper configures a list, builds it and
 * collects the relative paths. A walk needs its pattern and options set first, then buildList,
 * then reset, and only then hasMoreFiles and next. Further tests cover bad base directories,
 * patterns without a directory, and the calls that list full paths into an array.
 */
#include "foundation/files/FileList.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "platform/files/File.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using vantrel::ExtPtrArray;
using vantrel::FileList;
using vantrel::StringBuffer;
using vantrel::XString;
using vantrel::test::TempDir;

namespace fs = std::filesystem;

namespace {

// base/
//   a.txt B.TXT b.txt1 c.doc noext .hidden.txt
//   docs/ (d.txt) cvs/ (e.txt) .hiddendir/ (f.txt) Zeta.txt/ (g.doc)
//   docs/deeper/ (h.txt)   loop -> base (a symlink cycle)   docs/up -> .. (another one)
//   dangling -> missing.txt
class FileListTree : public ::testing::Test {
protected:
    void SetUp() override {
        base = tmp.file("base");
        // The empty entry makes base itself. Directories have to exist before the files below are
        // written into them.
        for (const char *d : {"", "/docs", "/docs/deeper", "/cvs", "/.hiddendir", "/Zeta.txt"})
            fs::create_directories(base + d);
        for (const char *f :
             {"/a.txt", "/B.TXT", "/b.txt1", "/c.doc", "/noext", "/.hidden.txt", "/docs/d.txt",
              "/cvs/e.txt", "/.hiddendir/f.txt", "/Zeta.txt/g.doc", "/docs/deeper/h.txt"})
            vantrel::test::writeFileBytes(base + f, "12345");
        // This link and docs/up lead back into the tree. A recursive walk that followed them would
        // come to the same directories again and again.
        fs::create_directory_symlink(base, base + "/loop");
        fs::create_directory_symlink("..", base + "/docs/up");
        // The target is not created, yet the walks list the link like a file, so it appears in the
        // expected results for *.txt.
        fs::create_symlink("missing.txt", base + "/dangling.txt");
    }

    // A case given as {} therefore walks one level, includes hidden files and lists no excluded
    // names.
    struct Options {
        bool recurse = false;
        bool hidden = true;
        bool directories = false;
        bool excludeCvs = false;
    };

    // Relative paths of the walk, in the order found.
    std::vector<std::string> walk(const std::string &spec, Options o, bool *ok = nullptr) {
        FileList list;
        XString x;
        x.setFromUtf8(spec.c_str());
        list.setPattern(x);
        list.setRecurse(o.recurse);
        list.setIncludeHidden(o.hidden);
        list.setDirectoriesMode(o.directories);
        ExtPtrArray excl;
        XString cvs;
        // The directory is called cvs in lower case, so the cases with excludeCvs also show that
        // exclusions ignore case.
        cvs.setFromUtf8("CVS");
        excl.append(&cvs);
        list.setExclusions(o.excludeCvs ? &excl : nullptr);
        bool built = list.buildList();
        if (ok)
            *ok = built;
        std::vector<std::string> out;
        // buildList alone leaves no current entry, so the iteration has to begin with reset.
        for (list.reset(); list.hasMoreFiles(); list.next())
            out.emplace_back(list.getRelativePathUtf8());
        return out;
    }

    TempDir tmp;
    std::string base;
};

TEST_F(FileListTree, WalksSelectAndOrderEntries) {
    using V = std::vector<std::string>;
    struct Case {
        const char *what;
        std::string spec;
        Options opts;
        V expected;
    };
    // Within a level files come before directories, each group in byte order: '.' before 'B', 'Z'
    // before 'a'. Subdirectories are searched whether or not their names match, but are listed
    // only if they do. With *.txt, docs/d.txt turns up without docs, while the directory Zeta.txt
    // is listed itself. The pattern *.* also matches noext, which has no dot.
    const Case cases[] = {
        {"extension filter ignores case and refuses .txt1",
         "/*.txt",
         {},
         {".hidden.txt", "B.TXT", "a.txt", "dangling.txt"}},
        {"backslash separates too", "\\*.doc", {}, {"c.doc"}},
        {"a directory without wildcards lists its files",
         "",
         {},
         {".hidden.txt", "B.TXT", "a.txt", "b.txt1", "c.doc", "dangling.txt", "noext"}},
        {"question mark matches one character", "/?.TXT", {}, {"B.TXT", "a.txt"}},
        {"hidden files left out on request",
         "/*.txt",
         {.hidden = false},
         {"B.TXT", "a.txt", "dangling.txt"}},
        {"recursion: level by level, symlinked directories listed but not searched",
         "/*.*",
         {.recurse = true, .excludeCvs = true},
         {".hidden.txt", "B.TXT", "a.txt", "b.txt1", "c.doc", "dangling.txt", "noext", ".hiddendir",
          "Zeta.txt", "docs", "loop", ".hiddendir/f.txt", "Zeta.txt/g.doc", "docs/d.txt",
          "docs/deeper", "docs/up", "docs/deeper/h.txt"}},
        {"recursive *.txt searches docs without listing it",
         "/*.txt",
         {.recurse = true, .excludeCvs = true},
         {".hidden.txt", "B.TXT", "a.txt", "dangling.txt", "Zeta.txt", ".hiddendir/f.txt",
          "docs/d.txt", "docs/deeper/h.txt"}},
        {"without exclusions cvs is searched",
         "/*.txt",
         {.recurse = true},
         {".hidden.txt", "B.TXT", "a.txt", "dangling.txt", "Zeta.txt", ".hiddendir/f.txt",
          "cvs/e.txt", "docs/d.txt", "docs/deeper/h.txt"}},
        {"a hidden directory is still searched",
         "/*.txt",
         {.recurse = true, .hidden = false, .excludeCvs = true},
         {"B.TXT", "a.txt", "dangling.txt", "Zeta.txt", ".hiddendir/f.txt", "docs/d.txt",
          "docs/deeper/h.txt"}},
        {"directories mode",
         "/*",
         {.directories = true},
         {".hiddendir", "Zeta.txt", "cvs", "docs", "loop"}},
        {"directories mode, recursive",
         "/d*",
         {.recurse = true, .directories = true, .excludeCvs = true},
         {"docs", "docs/deeper"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bool ok = false;
        EXPECT_EQ(walk(base + c.spec, c.opts, &ok), c.expected);
        EXPECT_TRUE(ok);
    }
}

TEST_F(FileListTree, MissingBaseFailsInsteadOfWalkingTheCurrentDirectory) {
    // Starting from true shows that the failing walk really reports false.
    bool ok = true;
    EXPECT_TRUE(walk(base + "/nosuchdir/*.txt", {}, &ok).empty());
    EXPECT_FALSE(ok);
    // The base exists here but is a regular file, which cannot be walked either.
    EXPECT_TRUE(walk(base + "/a.txt/*", {}, &ok).empty());
    EXPECT_FALSE(ok);
}

TEST_F(FileListTree, PatternWithoutSeparatorSearchesTheCurrentDirectoryAndLeavesItAlone) {
    // The current directory belongs to the whole process, so it is put back before the results are
    // compared.
    std::string before = vantrel::platform::currentDirectory();
    ASSERT_EQ(chdir((base + "/docs").c_str()), 0);
    std::vector<std::string> got = walk("*.TXT", {.recurse = true});
    // Read before going back, to show that the walk itself did not change the directory.
    std::string during = vantrel::platform::currentDirectory();
    ASSERT_EQ(chdir(before.c_str()), 0);
    EXPECT_EQ(got, (std::vector<std::string>{"d.txt", "deeper/h.txt"}));
    // canonical resolves symlinks that may lie in the temporary directory's own path.
    EXPECT_EQ(during, fs::canonical(base + "/docs").string());
}

TEST_F(FileListTree, AccessorsOfTheCurrentEntry) {
    FileList list;
    XString spec;
    spec.setFromUtf8((base + "/docs/*.*").c_str());
    list.setPattern(spec);
    list.setRecurse(true);
    EXPECT_EQ(list.getFullPathUtf8(), nullptr);
    ASSERT_TRUE(list.buildList());
    EXPECT_EQ(list.getFullPathUtf8(), nullptr) << "iteration starts only at reset";
    EXPECT_STREQ(list.getBaseDirUtf8(), (base + "/docs").c_str());
    // The entries are d.txt, then the directories deeper and up, then deeper/h.txt. The link up is
    // counted, but what lies behind it is not.
    EXPECT_EQ(list.getCount(), 4);
    list.reset();
    EXPECT_STREQ(list.getFilenameUtf8(), "d.txt");
    EXPECT_STREQ(list.getFullPathUtf8(), (base + "/docs/d.txt").c_str());
    EXPECT_STREQ(list.getFullPathAnsi(), (base + "/docs/d.txt").c_str());
    EXPECT_FALSE(list.isDirectory());
    EXPECT_EQ(list.getFileSize(), 5u);
    uint16_t date = 0, time = 0;
    EXPECT_TRUE(list.getDosDateTime(&date, &time));
    // The top seven bits hold the years since 1980, so a file written in 2020 or later gives at
    // least 40.
    EXPECT_GE(date >> 9, 2020 - 1980);
    ASSERT_TRUE(list.next());
    EXPECT_STREQ(list.getRelativePathUtf8(), "deeper");
    EXPECT_TRUE(list.isDirectory());
    ASSERT_TRUE(list.next());
    EXPECT_STREQ(list.getRelativePathAnsi(), "up");
    EXPECT_TRUE(list.getAttributes() & vantrel::platform::kFileAttributeReparsePoint);
    ASSERT_TRUE(list.next());
    EXPECT_STREQ(list.getRelativePathUtf8(), "deeper/h.txt");
    // Stepping past the last entry leaves no current one, and the accessors return null again, as
    // before reset.
    EXPECT_FALSE(list.next());
    EXPECT_FALSE(list.hasMoreFiles());
    EXPECT_EQ(list.getFilenameAnsi(), nullptr);
    // A second build appends to the list.
    ASSERT_TRUE(list.buildList());
    // The same four entries are added once more: duplicates are not filtered out.
    EXPECT_EQ(list.getCount(), 8);
}

TEST_F(FileListTree, ListingsAreSortedFullPaths) {
    struct Case {
        const char *what;
        bool directories;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"files, upper case first, no directories",
         false,
         {"/.hidden.txt", "/B.TXT", "/a.txt", "/dangling.txt"}},
        {"directories", true, {"/Zeta.txt"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FileList list;
        ExtPtrArray out;
        // Recursion is on, yet the expected lists hold nothing from a subdirectory, such as
        // docs/d.txt. These calls stay in the directory of the pattern.
        list.setRecurse(true);
        std::string pattern = base + "/*.txt";
        ASSERT_TRUE(c.directories ? list.listDirectories(pattern.c_str(), &out)
                                  : list.listFiles(pattern.c_str(), &out));
        std::vector<std::string> got;
        for (int i = 0; i < out.getSize(); ++i)
            got.emplace_back(out.elementAtT<StringBuffer>(i)->getString());
        // The texts were copied into got first, because the elements are gone from out after this.
        out.removeAllObjects();
        std::vector<std::string> want;
        for (const auto &e : c.expected)
            want.push_back(base + e);
        EXPECT_EQ(got, want);
    }
}

} // namespace
