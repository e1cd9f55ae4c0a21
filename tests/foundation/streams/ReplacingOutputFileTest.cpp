/*
 * Checks an output file that shows up under its final name only after a successful commit. begin
 * takes the path and whether an existing file may be replaced, write collects the content, and
 * commit puts it in place. Destroying the object without a commit abandons the content and leaves
 * the directory as it was. The tests compare the directory listing as well as the content, so a
 * leftover helper file would also fail them.
 */
#include "foundation/streams/ReplacingOutputFile.h"

#include "foundation/log/Logger.h"
#include "tests/support/LogText.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using vantrel::ReplacingOutputFile;
namespace vt = vantrel::test;
namespace fs = std::filesystem;

namespace {

// The names in the directory.
std::vector<std::string> entries(const vt::TempDir &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    // directory_iterator promises no order, so the names are sorted to make comparisons stable.
    std::sort(names.begin(), names.end());
    return names;
}

bool writeText(ReplacingOutputFile &out, const std::string &text) {
    // With an item size of 1 the returned item count equals the number of bytes.
    return out.write(text.data(), 1, static_cast<uint32_t>(text.size())) == text.size();
}

} // namespace

TEST(ReplacingOutputFile, AppearsOnlyWhenCommitted) {
    struct Case {
        const char *what;
        bool existing;
        bool mayReplace;
        bool commit;
        bool beginOk;
        bool commitOk;
        const char *after; // the file's content afterwards; null: no file
    };
    const Case cases[] = {
        {"new file, committed", false, true, true, true, true, "new"},
        {"new file, abandoned", false, true, false, true, false, nullptr},
        {"existing file replaced", true, true, true, true, true, "new"},
        {"existing file, abandoned: unchanged", true, true, false, true, false, "old"},
        {"new file without replacing", false, false, true, true, true, "new"},
        {"existing file refused without replacing", true, false, true, false, false, "old"},
    };
    for (const auto &c : cases) {
        vt::TempDir dir;
        const std::string path = dir.file("out.dat");
        if (c.existing)
            vt::writeFileBytes(path, "old");
        vantrel::Logger log;
        {
            // The inner block destroys the writer before the directory is examined. For the
            // abandoned cases, that destruction is the step under test.
            ReplacingOutputFile out;
            ASSERT_EQ(out.begin(path.c_str(), c.mayReplace, &log), c.beginOk) << c.what;
            if (c.beginOk) {
                ASSERT_TRUE(writeText(out, "new")) << c.what;
                if (c.commit) {
                    EXPECT_EQ(out.commit(&log), c.commitOk) << c.what;
                }
            }
        }
        if (c.after) {
            EXPECT_EQ(vt::readFileBytes(path), c.after) << c.what;
            // The final name must be the only entry, so nothing else may remain after a commit, an
            // abandoned write or a refusal.
            EXPECT_EQ(entries(dir), std::vector<std::string>{"out.dat"}) << c.what;
        } else {
            EXPECT_TRUE(entries(dir).empty()) << c.what;
        }
        if (!c.beginOk) {
            EXPECT_NE(vt::logText(log).find("The file already exists."), std::string::npos);
        }
    }
}

// A name taken while the file was written is not replaced either; the file's bytes are lost,
// never the other file.
TEST(ReplacingOutputFile, NameTakenMeanwhileIsKept) {
    for (const bool symlink : {false, true}) {
        vt::TempDir dir;
        const std::string path = dir.file("out.dat");
        vantrel::Logger log;
        ReplacingOutputFile out;
        // The name is free at this moment, so begin succeeds; the conflict arises afterwards and
        // only commit can notice it.
        ASSERT_TRUE(out.begin(path.c_str(), false, &log));
        ASSERT_TRUE(writeText(out, "new"));
        if (symlink) {
            // The link's target does not exist, so a check that follows links would wrongly take
            // the name as free.
            ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), path.c_str()), 0);
        } else {
            vt::writeFileBytes(path, "other");
        }
        EXPECT_FALSE(out.commit(&log));
        EXPECT_NE(vt::logText(log).find("Failed to put the output file in place"),
                  std::string::npos);
        if (symlink) {
            EXPECT_TRUE(fs::is_symlink(path));
        } else {
            EXPECT_EQ(vt::readFileBytes(path), "other");
        }
        // The writer is still alive here, so the failed commit itself must have removed the
        // unfinished file.
        EXPECT_EQ(entries(dir), std::vector<std::string>{"out.dat"});
    }
}

TEST(ReplacingOutputFile, RefusesWhatCannotBecomeTheFile) {
    vt::TempDir dir;
    vantrel::Logger log;
    ReplacingOutputFile out;
    EXPECT_FALSE(out.begin("", true, &log));
    EXPECT_FALSE(out.begin(dir.file("missing/out.dat").c_str(), true, &log));
    // The path of an existing directory is refused even though replacing is allowed.
    EXPECT_FALSE(out.begin(dir.path().c_str(), true, &log));
    // A dangling symlink is a name that is taken.
    ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
    EXPECT_FALSE(out.begin(dir.file("link").c_str(), false, &log));
    // Opening through the link would have created its target, so the target's absence shows that
    // begin did not follow it.
    EXPECT_FALSE(fs::exists(dir.file("target")));
    // No begin has succeeded on this object, so there is nothing to commit.
    EXPECT_FALSE(out.commit(&log));
}
