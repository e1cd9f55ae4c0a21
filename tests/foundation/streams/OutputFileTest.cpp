/*
 * Checks one file writer over three kinds of target: a file it creates itself, an open File lent
 * by the caller, and a stdio stream. The same write, seek and tell calls run against each, and the
 * bytes are then read back from disk. An OutputFile over a lent File or a stream leaves it open,
 * so the caller closes it before checking the content.
 */
#include "foundation/streams/OutputFile.h"
#include "platform/files/File.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

using vantrel::OutputFile;
using vantrel::platform::File;
using vantrel::test::readFileBytes;
using vantrel::test::TempDir;
using vantrel::test::writeFileBytes;

TEST(OutputFile, WritesSeeksAndOverwrites) {
    TempDir dir;
    const std::string path = dir.file("out");
    std::unique_ptr<OutputFile> out(OutputFile::createFileUtf8(path.c_str(), nullptr));
    ASSERT_TRUE(out);
    // Two items of four bytes: the return value counts items, while tell counts bytes.
    EXPECT_EQ(out->write("abcdefgh", 4, 2), 2u);
    EXPECT_EQ(out->tell(), 8u);
    ASSERT_TRUE(out->seek(2));
    EXPECT_EQ(out->tell(), 2u);
    EXPECT_EQ(out->write("XY", 1, 2), 2u);
    ASSERT_TRUE(out->seekToEnd());
    EXPECT_EQ(out->tell64(), 8u);
    EXPECT_EQ(out->writeWithProgress("!", 1, 1, nullptr), 1u);
    EXPECT_EQ(out->write(nullptr, 1, 1), 0u);
    EXPECT_EQ(out->write("x", 0, 1), 0u);
    // Destroying the writer finishes the file before its bytes are read back.
    out.reset();
    EXPECT_EQ(readFileBytes(path), "abXYefgh!");

    EXPECT_FALSE(OutputFile::createFileUtf8(dir.file("no/such/dir/f").c_str(), nullptr));
}

// Positions past 4 GiB are carried in both halves (a sparse file, so no space is used).
TEST(OutputFile, SixtyFourBitPositions) {
    TempDir dir;
    const std::string path = dir.file("big");
    std::unique_ptr<OutputFile> out(OutputFile::createFileUtf8(path.c_str(), nullptr));
    ASSERT_TRUE(out);
    // The low word comes first: 5 and 1 make 0x100000005, of which tell returns only the low 32
    // bits.
    ASSERT_TRUE(out->seek64(5, 1));
    EXPECT_EQ(out->tell64(), 0x100000005ull);
    EXPECT_EQ(out->tell(), 5u);
    ASSERT_EQ(out->write("z", 1, 1), 1u);
    EXPECT_EQ(out->tell64(), 0x100000006ull);
    out.reset();
    vantrel::platform::FileStatus st;
    ASSERT_TRUE(vantrel::platform::getFileStatus(path.c_str(), st));
    EXPECT_EQ(st.size, 0x100000006ull);
}

TEST(OutputFile, AppendingToALentFile) {
    TempDir dir;
    const std::string path = dir.file("log");
    writeFileBytes(path, "first;");
    bool ok = false;
    File f = OutputFile::openForAppendUtf8(path.c_str(), &ok, nullptr);
    ASSERT_TRUE(ok);
    {
        // The position starts behind the six bytes already in the file, so six more bring tell to
        // 12.
        OutputFile out(&f, true);
        EXPECT_EQ(out.tell64(), 6u);
        EXPECT_EQ(out.write("second", 1, 6), 6u);
        EXPECT_EQ(out.tell(), 12u);
    }
    // The writer is gone at this point, yet the lent file must still be open.
    EXPECT_TRUE(f.isOpen());
    f.close();
    EXPECT_EQ(readFileBytes(path), "first;second");

    // A lent file not opened: every operation fails.
    File closed;
    OutputFile none(&closed);
    EXPECT_FALSE(none.seekToEnd());
    EXPECT_FALSE(none.seek(1));
    EXPECT_FALSE(none.seek64(1, 0));
    EXPECT_EQ(none.write("a", 1, 1), 0u);
    EXPECT_EQ(none.tell(), 0u);
}

TEST(OutputFile, OverAStream) {
    TempDir dir;
    const std::string path = dir.file("s");
    FILE *fp = vantrel::platform::openStdioFile(path.c_str(), "wb");
    ASSERT_TRUE(fp);
    {
        OutputFile out(fp);
        EXPECT_EQ(out.getStream(), fp);
        EXPECT_EQ(out.write("abcdef", 3, 2), 2u);
        EXPECT_EQ(out.tell(), 6u);
        ASSERT_TRUE(out.seek(1));
        // Overwriting offset 1 does not shorten the stream: seekToEnd still finds 6.
        EXPECT_EQ(out.write("Q", 1, 1), 1u);
        ASSERT_TRUE(out.seekToEnd());
        EXPECT_EQ(out.tell(), 6u);
        // Streams have no 64-bit positions.
        EXPECT_FALSE(out.seek64(0, 0));
        EXPECT_EQ(out.tell64(), 0u);
    }
    vantrel::platform::closeStdioFile(fp);
    EXPECT_EQ(readFileBytes(path), "aQcdef");
}
