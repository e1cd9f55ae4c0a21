/*
 * Checks that listing by wildcard pattern returns full paths, keeps files and directories apart
 * and sorts by byte value. The tests build a small directory with mixed-case names, list it once
 * for each kind and compare the complete result in order. The caller owns the returned list, hence
 * the unique_ptr around each call.
 */
#include "foundation/files/ClsFileList.h"
#include "foundation/text/XString.h"
#include "include/foundation/ClsStringArray.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

using vantrel::ClsFileList;
using vantrel::ClsStringArray;
using vantrel::test::TempDir;

namespace {

std::vector<std::string> entries(ClsStringArray &list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.get_Count(); ++i) {
        vantrel::XString s;
        list.GetStringX(i, s);
        out.push_back(s.getUtf8());
    }
    return out;
}

} // namespace

TEST(ClsFileList, ListsFilesAndDirectoriesSortedByBytes) {
    TempDir dir;
    for (const char *name : {"b.txt", "B.txt", "a.TXT", "c.log"})
        vantrel::test::writeFileBytes(dir.file(name), "x");
    // The name matches *.txt on purpose: only its being a directory keeps it out of the file list.
    ASSERT_EQ(mkdir(dir.file("sub.txt").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.file("Other").c_str(), 0700), 0);

    const std::string pattern = dir.path() + "/*.txt";
    std::unique_ptr<ClsStringArray> files(ClsFileList::getFiles(pattern.c_str()));
    ASSERT_TRUE(files);
    EXPECT_TRUE(files->get_Unique());
    // In bytes "B" is 0x42, "a" 0x61 and "b" 0x62, which gives this order.
    const std::vector<std::string> expectedFiles = {dir.file("B.txt"), dir.file("a.TXT"),
                                                    dir.file("b.txt")};
    EXPECT_EQ(entries(*files), expectedFiles) << "patterns ignore case; upper case sorts first";

    const std::string all = dir.path() + "/*";
    std::unique_ptr<ClsStringArray> dirs(ClsFileList::getDirectories(all.c_str()));
    ASSERT_TRUE(dirs);
    const std::vector<std::string> expectedDirs = {dir.file("Other"), dir.file("sub.txt")};
    EXPECT_EQ(entries(*dirs), expectedDirs);

    const std::string missing = dir.path() + "/none/*";
    // A directory that does not exist gives an empty list, not null.
    std::unique_ptr<ClsStringArray> none(ClsFileList::getFiles(missing.c_str()));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->get_Count(), 0);
}
