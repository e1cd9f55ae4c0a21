/*
 * Checks a writer that behaves like a file with a position but stores into a caller's DataBuffer.
 * The position starts at the buffer's current size, so existing content is kept. seek moves the
 * position alone, and the next write overwrites or extends the data from there. With a null buffer
 * the operations report failure or 0.
 */
#include "foundation/streams/OutputDataBuffer.h"
#include "foundation/containers/DataBuffer.h"

#include <gtest/gtest.h>

#include <string>

using vantrel::DataBuffer;
using vantrel::OutputDataBuffer;

namespace {

std::string bytesOf(const DataBuffer &db) {
    return db.getSize() ? std::string(reinterpret_cast<const char *>(db.getData2()), db.getSize())
                        : std::string();
}

} // namespace

TEST(OutputDataBuffer, AppendsFromTheCurrentSize) {
    DataBuffer db;
    db.append("head", 4);
    OutputDataBuffer out(&db);
    EXPECT_EQ(out.getBuffer(), &db);
    EXPECT_EQ(out.tell(), 4u);
    // The arguments are item size and item count, and the result counts items: 2 times 3 stores
    // six bytes but returns 3.
    EXPECT_EQ(out.write("abcdef", 2, 3), 3u);
    EXPECT_EQ(bytesOf(db), "headabcdef");
    EXPECT_EQ(out.tell64(), 10u);
    // Null data, a zero item size and a zero count each return 0 and leave the content alone.
    EXPECT_EQ(out.write(nullptr, 1, 1), 0u);
    EXPECT_EQ(out.write("x", 0, 1), 0u);
    EXPECT_EQ(out.write("x", 1, 0), 0u);
    EXPECT_EQ(bytesOf(db), "headabcdef");
}

TEST(OutputDataBuffer, SeekAndWrite) {
    struct Case {
        const char *what;
        uint32_t seekTo;
        std::string data;
        std::string expected;
    };
    const std::string ten = "0123456789";
    const Case cases[] = {
        {"gap past the end is zero-filled", 20, "ab", ten + std::string(10, '\0') + "ab"},
        {"inside the data overwrites in place", 5, "xy", "01234xy789"},
        {"inside, running past the end", 8, "WXYZ", "01234567WXYZ"},
        {"at the end appends", 10, "!", ten + "!"},
        {"at the start", 0, "A", "A123456789"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DataBuffer db;
        db.append(ten.data(), 10);
        OutputDataBuffer out(&db);
        ASSERT_TRUE(out.seek(c.seekTo));
        // Seeking reserves but does not change the size.
        EXPECT_EQ(db.getSize(), 10u);
        // In the gap case the size is 10 and the position 20: bytes 10 to 19 become zero, "ab"
        // lands at 20 and 21, and tell gives 22.
        EXPECT_EQ(out.write(c.data.data(), 1, static_cast<uint32_t>(c.data.size())), c.data.size());
        EXPECT_EQ(bytesOf(db), c.expected);
        EXPECT_EQ(out.tell(), c.seekTo + c.data.size());
        ASSERT_TRUE(out.seekToEnd());
        EXPECT_EQ(out.tell(), db.getSize());
    }
}

TEST(OutputDataBuffer, Seek64UsesTheLowWord) {
    DataBuffer db;
    OutputDataBuffer out(&db);
    // The second argument is the high word and is dropped, so the position is 3 and not
    // 4294967299.
    ASSERT_TRUE(out.seek64(3, 1));
    EXPECT_EQ(out.tell64(), 3u);
    EXPECT_EQ(out.write("z", 1, 1), 1u);
    // The explicit length is needed because the expected text begins with zero bytes.
    EXPECT_EQ(bytesOf(db), std::string("\0\0\0z", 4));
}

TEST(OutputDataBuffer, WithoutBufferEverythingFails) {
    OutputDataBuffer out(nullptr);
    EXPECT_FALSE(out.seekToEnd());
    EXPECT_FALSE(out.seek(3));
    EXPECT_EQ(out.tell(), 0u);
    EXPECT_EQ(out.write("abc", 1, 3), 0u);
    EXPECT_EQ(out.reservedOperation(1, 2, 3, 4), 0u);
}
