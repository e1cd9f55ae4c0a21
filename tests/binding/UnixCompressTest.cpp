/*
 * Checks compression and decompression in the Unix compress format between memory and files, in
 * each combination of source and target. One object does all the work, and the file written first
 * serves as the reference for the later results.
 */
#include <Vantrel/UnixCompress.h>

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

using Vantrel::ByteArray;
using Vantrel::UnixCompress;
namespace vt = vantrel::test;

namespace {

ByteArray bytes(const std::string &s) {
    return ByteArray(s.begin(), s.end());
}

std::string str(const ByteArray &b) {
    return std::string(b.begin(), b.end());
}

} // namespace

TEST(UnixCompress, MemoryAndFiles) {
    UnixCompress z;
    // Empty input gives the three header bytes alone. For "a" a single 9-bit code, 0x61, follows
    // with its low bits first, filling the two bytes 61 00.
    EXPECT_EQ(vt::toHex(str(z.CompressMemory(ByteArray()))), "1f9d90");
    EXPECT_EQ(vt::toHex(str(z.CompressMemory(bytes("a")))), "1f9d906100");
    EXPECT_TRUE(z.UncompressMemory(bytes("\x1f\x9d\x90")).empty());
    // Empty output is also the right answer for the valid empty stream above, so only the log
    // tells the failure apart.
    EXPECT_TRUE(z.UncompressMemory(bytes("no magic")).empty());
    EXPECT_NE(z.get_LastErrorText().utf8().find("Invalid compressed data"), std::string::npos);

    vt::TempDir dir;
    const std::string data(100000, 'q');
    vt::writeFileBytes(dir.file("in"), data);
    ASSERT_TRUE(z.CompressFile(dir.file("in"), dir.file("in.Z")));
    ASSERT_TRUE(z.UncompressFile(dir.file("in.Z"), dir.file("out")));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing 100000 characters.
    EXPECT_TRUE(vt::readFileBytes(dir.file("out")) == data);
    const ByteArray packed = z.CompressFileToMem(dir.file("in"));
    EXPECT_EQ(str(packed), vt::readFileBytes(dir.file("in.Z")));
    EXPECT_TRUE(str(z.UncompressFileToMem(dir.file("in.Z"))) == data);
    ASSERT_TRUE(z.CompressMemToFile(bytes("m"), dir.file("m.Z")));
    ASSERT_TRUE(z.UncompressMemToFile(packed, dir.file("m.out")));
    EXPECT_TRUE(vt::readFileBytes(dir.file("m.out")) == data);

    EXPECT_FALSE(z.UncompressFile(dir.file("missing.Z"), dir.file("never")));
    // A missing source must not leave an empty output file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("never")));
    EXPECT_FALSE(z.CompressFile(dir.file("in"), dir.file("no/such/dir/x.Z")));
    EXPECT_TRUE(z.SaveLastError(dir.file("log.xml")));
    EXPECT_FALSE(z.get_LastErrorHtml().utf8().empty());
    z.Dispose();
}
