/*
 * Checks reads at absolute offsets and the search for four-byte signatures in a small file whose
 * letters make each offset easy to follow.
 */
#include "foundation/files/FileAccess.h"
#include "foundation/containers/DataBuffer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using vantrel::DataBuffer;
using vantrel::FileAccess;

TEST(FileAccess, ReadsAtOffsets) {
    vantrel::test::TempDir dir;
    vantrel::test::writeFileBytes(dir.file("f"), "abcdefghij");
    FileAccess fa;
    EXPECT_FALSE(fa.openUtf8("", nullptr));
    EXPECT_FALSE(fa.openUtf8(dir.file("missing").c_str(), nullptr));
    ASSERT_TRUE(fa.openUtf8(dir.file("f").c_str(), nullptr));
    EXPECT_TRUE(fa.isOpen());

    DataBuffer out;
    ASSERT_TRUE(fa.readAt(3, 4, &out));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.getData2()), 4), "defg");
    EXPECT_FALSE(fa.readAt(8, 4, &out)); // short
    // Only offsets 8 and 9 remain, so 2 bytes arrive. The buffer is replaced by each read, not
    // appended to.
    ASSERT_TRUE(fa.readUpTo(8, 4, &out));
    EXPECT_EQ(out.getSize(), 2u);
    ASSERT_TRUE(fa.readUpTo(20, 4, &out));
    EXPECT_EQ(out.getSize(), 0u);

    // The offset is both start and result: a failed search leaves it at 2, a successful one moves
    // it to the match.
    uint32_t offset = 2;
    EXPECT_FALSE(fa.findSignature(&offset, 0x31313131, &out));
    EXPECT_EQ(offset, 2u);
    // The value is compared as a little-endian word, so 0x6a696867 stands for the bytes 67 68 69
    // 6a, and "g" lies at offset 6.
    ASSERT_TRUE(fa.findEitherSignature(&offset, 0x31313131, 0x6a696867, &out)); // "ghij"
    EXPECT_EQ(offset, 6u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.getData2()), out.getSize()), "ghij");

    fa.close();
    EXPECT_FALSE(fa.isOpen());
    EXPECT_FALSE(fa.readUpTo(0, 4, &out));
}
