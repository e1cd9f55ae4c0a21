/*
 * Builds a random directory tree and checks that a recursive FileList walk returns exactly the
 * paths that the find tool prints for it. Each case pairs FileList settings with a find command
 * line meant to select the same entries. Both sides start their paths with the same root, so the
 * results are compared as plain strings. The generator uses a fixed seed, and its links pointing
 * back up the tree would trap a walk that followed them.
 */
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/files/FileList.h"
#include "foundation/text/XString.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using vantrel::ExtPtrArray;
using vantrel::FileList;
using vantrel::XString;
using vantrel::test::runCommand;
using vantrel::test::TempDir;

namespace fs = std::filesystem;

namespace {

// A random tree with dot files, mixed-case extensions, "cvs" directories in several spellings,
// symlinks back to ancestors (cycles), symlinks to files and dangling symlinks.
void makeTree(const std::string &root, std::mt19937 &rng) {
    const char *stems[] = {"a", "B", ".dot", "Read Me", "x.y", "cvs", ""};
    const char *exts[] = {".txt", ".TXT", ".Txt", ".txt1", ".doc", "", ".txt.bak"};
    std::vector<std::string> dirs = {root};
    for (int i = 0; i < 40; ++i) {
        const std::string parent = dirs[rng() % dirs.size()];
        const char *dirNames[] = {"sub", "CVS", "cvs", "Cvs", ".hid", "d.TXT", "deep"};
        // A third of the rounds share the suffix 0, so a name such as sub0 can be drawn again
        // under the same parent; create_directories accepts that, and dirs then holds the path
        // twice. The suffix also turns CVS into CVS4, which the exclusion must not match, so
        // directories named exactly cvs come only from the branch below.
        std::string d = parent + "/" + dirNames[rng() % 7] + std::to_string(i % 3 == 0 ? 0 : i);
        if (rng() % 4 == 0)
            d = parent + "/" + (rng() % 2 ? "CVS" : "cvs");
        fs::create_directories(d);
        dirs.push_back(d);
    }
    for (int i = 0; i < 300; ++i) {
        const std::string dir = dirs[rng() % dirs.size()];
        std::string name = std::string(stems[rng() % 7]) + std::to_string(i) + exts[rng() % 7];
        vantrel::test::writeFileBytes(dir + "/" + name, "x");
    }
    for (int i = 0; i < 10; ++i) {
        const std::string dir = dirs[rng() % dirs.size()];
        // With an error code, a link that cannot be made is skipped instead of throwing. The loop
        // links end in .txt and lead to directories, while the dangling ones end in .TXT and lead
        // nowhere, so both kinds match *.txt by name alone.
        std::error_code ec;
        fs::create_directory_symlink(root, dir + "/loop" + std::to_string(i) + ".txt", ec);
        fs::create_directory_symlink("..", dir + "/up" + std::to_string(i), ec);
        fs::create_symlink("missing", dir + "/dangling" + std::to_string(i) + ".TXT", ec);
    }
}

std::set<std::string> findSet(const std::vector<std::string> &argv) {
    auto r = runCommand(argv);
    EXPECT_EQ(r.exitCode, 0);
    std::set<std::string> out;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);)
        out.insert(line);
    return out;
}

TEST(FileListInterop, RecursiveWalkEqualsFind) {
    VT_REQUIRE_TOOL("find", "findutils");
    TempDir tmp;
    std::mt19937 rng(20261227);
    const std::string root = tmp.file("tree");
    makeTree(root, rng);

    struct Case {
        const char *what;
        const char *pattern;
        bool directories;
        bool excludeCvs;
        std::vector<std::string> find;
    };
    // In find, a real directory named cvs in any case satisfies the group, so it is not entered,
    // and the -o keeps the tail from seeing it. The tail needs its own -print: without one, find
    // would print whatever makes the whole expression true, the pruned directories included.
    const std::vector<std::string> prune = {"(",   "-type",  "d", "-iname",
                                            "cvs", "-prune", ")", "-o"};
    auto withPrune = [&](std::vector<std::string> tail) {
        std::vector<std::string> v = {"find", root, "-mindepth", "1"};
        v.insert(v.end(), prune.begin(), prune.end());
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    // With the directories flag false the walk still lists directories, as the plain find does;
    // true narrows it to directories. The pattern *.* stands for every entry, even names without a
    // dot. The test -xtype d looks at a link's target, so loop and up links count as directories
    // and dangling ones do not.
    const Case cases[] = {
        {"*.txt without regard to case, cvs excluded", "*.txt", false, true,
         withPrune({"-iname", "*.txt", "-print"})},
        {"every entry", "*", false, false, {"find", root, "-mindepth", "1"}},
        {"every entry, cvs excluded", "*.*", false, true, withPrune({"-print"})},
        {"directories, symlinked ones included, cvs excluded", "*", true, true,
         withPrune({"-xtype", "d", "-print"})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FileList list;
        XString spec;
        spec.setFromUtf8((root + "/" + c.pattern).c_str());
        list.setPattern(spec);
        list.setRecurse(true);
        list.setDirectoriesMode(c.directories);
        ExtPtrArray excl;
        XString cvs;
        // One spelling is given, yet cvs must be excluded too, because the find side matches with
        // -iname.
        cvs.setFromUtf8("CVS");
        excl.append(&cvs);
        if (c.excludeCvs)
            list.setExclusions(&excl);
        ASSERT_TRUE(list.buildList());
        std::set<std::string> got;
        // The vector keeps repeats that the set would swallow, so a size difference reveals an
        // entry listed twice.
        std::vector<std::string> all;
        for (list.reset(); list.hasMoreFiles(); list.next())
            all.emplace_back(list.getFullPathUtf8());
        got.insert(all.begin(), all.end());
        EXPECT_EQ(got.size(), all.size()) << "an entry was listed twice";
        std::set<std::string> want = findSet(c.find);
        // Guards against a comparison that passes because both sides are nearly empty.
        EXPECT_GT(want.size(), 10u);
        EXPECT_EQ(got, want);
    }
}

} // namespace
