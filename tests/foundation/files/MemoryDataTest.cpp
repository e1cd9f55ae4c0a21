/*
 * Checks that a byte view answers alike over a memory block and over a file. A parameterised
 * fixture builds the view in one mode or the other over the same 24-byte text, and the range and
 * signature tests run once per mode. Separate tests cover what belongs to a single mode: the
 * window kept in file mode and the freeing of owned blocks.
 */
#include "foundation/files/MemoryData.h"
#include "foundation/core/Memory.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using vantrel::MemoryData;
using vantrel::test::TempDir;
using vantrel::test::writeFileBytes;

namespace {

// Offsets the tests rely on: digits and letters at 0 to 15, the PK signature at 16 to 19, "tail"
// at 20 to 23.
const std::string kContent = "0123456789abcdefPK\x01\x02tail";

std::string str(const unsigned char *p, uint32_t n) {
    return p ? std::string(reinterpret_cast<const char *>(p), n) : std::string("<null>");
}

// The same view over memory and over a file must answer alike.
class MemoryDataModes : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) {
            writeFileBytes(m_dir.file("f"), kContent);
            ASSERT_TRUE(m_view.setDataFromFileUtf8(m_dir.file("f").c_str(), nullptr));
            EXPECT_STREQ(m_view.getFilePath().getString(), m_dir.file("f").c_str());
        } else {
            // The bytes belong to kContent, so ownership is switched off before the view gets
            // them.
            m_view.setOwnsMemory(false);
            m_view.setDataFromMemory(kContent.data(), static_cast<uint32_t>(kContent.size()));
        }
    }
    TempDir m_dir;
    MemoryData m_view;
};

} // namespace

TEST_P(MemoryDataModes, GetData) {
    struct Case {
        const char *what;
        uint32_t offset, len;
        std::string expected;
    };
    const uint32_t size = static_cast<uint32_t>(kContent.size());
    // One view serves the rows in order, so a row also meets the state left by the row before. A
    // range must fit whole: 20 + 5 = 25 exceeds 24 and gives null, not a shortened block.
    const Case cases[] = {
        {"start", 0, 4, "0123"},
        {"same offset again", 0, 2, "01"},
        {"inside", 10, 6, "abcdef"},
        {"up to the end", size - 4, 4, "tail"},
        {"offset at the size", size, 1, "<null>"},
        {"length past the end", size - 4, 5, "<null>"},
        {"far beyond", 1000, 1, "<null>"},
        {"after a failure, the start again", 0, 3, "012"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(str(m_view.getData(c.offset, c.len), c.len), c.expected);
    }
}

TEST_P(MemoryDataModes, GetDataUpTo) {
    uint32_t got = 0;
    const unsigned char *p = m_view.getDataUpTo(20, 100, &got);
    EXPECT_EQ(str(p, got), "tail");
    p = m_view.getDataUpTo(2, 3, &got);
    EXPECT_EQ(str(p, got), "234");
    // Offset 24 is the end: null comes back, and the count, still 3 from the call before, is reset
    // to 0.
    EXPECT_EQ(m_view.getDataUpTo(24, 10, &got), nullptr);
    EXPECT_EQ(got, 0u);
}

TEST_P(MemoryDataModes, FindSignature) {
    uint32_t offset = 3;
    // The value is matched in little-endian order, 50 4b 01 02. The search starts at 3, and offset
    // becomes the absolute position 16, not the distance 13.
    const unsigned char *p = m_view.findSignature(&offset, 0x02014b50);
    ASSERT_TRUE(p);
    EXPECT_EQ(offset, 16u);
    EXPECT_EQ(str(p, 4), "PK\x01\x02");

    offset = 0;
    p = m_view.findEitherSignature(&offset, 0x11111111, 0x6c696174); // "tail"
    ASSERT_TRUE(p);
    EXPECT_EQ(offset, 20u);

    // One byte past the match at 16, so a search that looked backwards would be caught.
    offset = 17;
    EXPECT_EQ(m_view.findSignature(&offset, 0x02014b50), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Modes, MemoryDataModes, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "File" : "Memory"; });

// In file mode the window answers repeated requests without touching the file.
TEST(MemoryData, WindowServesRepeatedRequests) {
    TempDir dir;
    writeFileBytes(dir.file("f"), "abcdefgh");
    MemoryData view;
    ASSERT_TRUE(view.setDataFromFileUtf8(dir.file("f").c_str(), nullptr));
    EXPECT_EQ(str(view.getData(2, 4), 4), "cdef");
    writeFileBytes(dir.file("f"), "ABCDEFGH");
    EXPECT_EQ(str(view.getData(2, 3), 3), "cde");
    // Offset 3 lies inside the bytes already read, yet the new contents are expected: the window
    // serves a repeat of the same offset, not a range that starts further in.
    EXPECT_EQ(str(view.getData(3, 2), 2), "DE");

    view.clearMemoryData();
    EXPECT_EQ(view.getData(0, 1), nullptr);
    EXPECT_FALSE(view.setDataFromFileUtf8(dir.file("missing").c_str(), nullptr));
    EXPECT_FALSE(view.setDataFromFileUtf8(nullptr, nullptr));
}

TEST(MemoryData, OwnedBlocksAreFreed) {
    MemoryData view;
    // Ownership is left at its default here, so the block must come from vtAlloc and the test
    // never frees it.
    auto *a = static_cast<unsigned char *>(vantrel::vtAlloc(8));
    std::memcpy(a, "12345678", 8);
    view.setDataFromMemory(a, 8);
    EXPECT_EQ(str(view.getData(4, 4), 4), "5678");
    // Replacing and destroying free the owned blocks (the leak checker would tell).
    auto *b = static_cast<unsigned char *>(vantrel::vtAlloc(3));
    std::memcpy(b, "xyz", 3);
    view.setDataFromMemory(b, 3);
    // Four bytes would have fitted the old 8-byte block; null shows that the size was replaced
    // too.
    EXPECT_EQ(view.getData(0, 4), nullptr);
    EXPECT_EQ(str(view.getData(0, 3), 3), "xyz");
}
