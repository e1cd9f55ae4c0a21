/*
 * Checks loading a file whole into memory and reading just its first bytes. The cases rewrite one
 * file with content of different sizes, including none and embedded zeros, and compare it by
 * length.
 */
#include "foundation/files/FileData.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using vantrel::FileData;

TEST(FileData, LoadsWholeFilesWithATerminator) {
    struct Case {
        const char *what;
        std::string content;
    };
    const Case cases[] = {
        {"empty file", ""},
        {"text", "hello world"},
        {"binary with zeros", std::string("\0\1\2\0", 4)},
        {"larger than one read", std::string(100000, 'q')},
    };
    vantrel::test::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vantrel::test::writeFileBytes(dir.file("f"), c.content);
        std::unique_ptr<FileData> fd(FileData::loadFileUtf8(dir.file("f").c_str(), nullptr));
        ASSERT_TRUE(fd);
        ASSERT_EQ(fd->getSize(), c.content.size());
        ASSERT_TRUE(fd->getData());
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(fd->getData()), fd->getSize()),
                  c.content);
        // One zero byte follows the data and is not counted in the size, so even an empty file has
        // a byte to point to.
        EXPECT_EQ(fd->getData()[fd->getSize()], 0);
    }
    EXPECT_FALSE(FileData::loadFileUtf8(dir.file("missing").c_str(), nullptr));
    // A directory is refused with null, just like a missing file.
    EXPECT_FALSE(FileData::loadFileUtf8(dir.path().c_str(), nullptr));
}

TEST(FileData, ReadFilePrefix) {
    vantrel::test::TempDir dir;
    vantrel::test::writeFileBytes(dir.file("f"), "abcdef");
    vantrel::test::writeFileBytes(dir.file("empty"), "");
    char buf[4];
    EXPECT_EQ(FileData::readFilePrefix(dir.file("f").c_str(), buf, 4, nullptr), 4u);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    // An empty and a missing file both give 0, so the return value alone cannot tell them apart.
    EXPECT_EQ(FileData::readFilePrefix(dir.file("empty").c_str(), buf, 4, nullptr), 0u);
    EXPECT_EQ(FileData::readFilePrefix(dir.file("missing").c_str(), buf, 4, nullptr), 0u);
}
