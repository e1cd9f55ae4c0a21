/*
 * Fills the ring with patterned bytes, consumes some and compares what is left with the matching
 * slices of the source strings, so both the counters and the contents are checked. heldBytes joins
 * the two read regions, which lets a wrapped ring be compared as one string. Each test builds its
 * own ring, and allocate comes before the writes that are expected to succeed.
 */
#include "compress/pipeline/StreamingBuffer.h"

#include <gtest/gtest.h>

#include <string>

using vantrel::StreamingBuffer;

namespace {

// The held bytes, oldest first, through the read regions.
std::string heldBytes(StreamingBuffer &ring) {
    unsigned char *p1 = nullptr;
    unsigned char *p2 = nullptr;
    // With -1 as the start value, a region that came back with a pointer but no length would turn
    // into a huge size_t and make append throw, not pass as an empty piece.
    int32_t n1 = -1;
    int32_t n2 = -1;
    ring.getReadRegions(&p1, &n1, &p2, &n2);
    std::string out;
    if (p1 != nullptr)
        out.append(reinterpret_cast<char *>(p1), static_cast<size_t>(n1));
    if (p2 != nullptr)
        out.append(reinterpret_cast<char *>(p2), static_cast<size_t>(n2));
    return out;
}

std::string pattern(size_t n, int seed) {
    std::string s(n, '\0');
    // Byte i is (i * 7 + seed) % 251, so seed 1 gives 1, 8, 15. As 7 and 251 share no factor, the
    // sequence repeats only after 251 bytes, and an offset wrong by less than that shows up.
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed)) % 251);
    return s;
}

TEST(StreamingBuffer, WrapsAroundAsTwoPieces) {
    StreamingBuffer ring;
    ring.allocate(50000);
    const std::string a = pattern(30000, 1);
    const std::string b = pattern(30000, 2);
    EXPECT_EQ(ring.write(a.data(), 30000), 30000);
    ring.consume(20000);
    // Bytes 20000 to 29999 are still held, so this write fills 30000 to 49999 with its first 20000
    // bytes and puts the other 10000 at the front.
    EXPECT_EQ(ring.write(b.data(), 30000), 30000);

    unsigned char *p1 = nullptr;
    unsigned char *p2 = nullptr;
    int32_t n1 = 0;
    int32_t n2 = 0;
    ring.getReadRegions(&p1, &n1, &p2, &n2);
    EXPECT_EQ(n1, 30000);
    EXPECT_EQ(n2, 10000);
    EXPECT_EQ(ring.getReadPos(), 20000);
    EXPECT_EQ(ring.getWritePos(), 10000);
    EXPECT_EQ(ring.getCount(), 40000);
    EXPECT_EQ(ring.getFree(), 10000);
    EXPECT_EQ(p2 + 20000, p1);
    EXPECT_EQ(heldBytes(ring), a.substr(20000) + b);

    // Consuming across the end of the ring leaves the rest of the second piece.
    ring.consume(35000);
    // 20000 + 35000 passes the end at 50000 and lands on 5000; 40000 - 35000 leaves the last 5000
    // bytes of b.
    EXPECT_EQ(ring.getReadPos(), 5000);
    EXPECT_EQ(heldBytes(ring), b.substr(25000));
    EXPECT_EQ(ring.getCount() + ring.getFree(), ring.getCapacity());
}

TEST(StreamingBuffer, WritesWhatFitsAndRestartsWhenEmpty) {
    struct Case {
        const char *what;
        int32_t firstWrite;
        int32_t consumed;
        int32_t secondWrite;
        int32_t secondTaken;
        int32_t writePosAfter;
    };
    // The fourth row fills the ring, so the write position wraps to 0; consuming 1000 frees 0 to
    // 999, and of the 2000 bytes offered 1000 fit.
    const Case cases[] = {
        {"overfull write into an empty ring", 60000, 0, 0, 0, 0},
        {"write into a full ring takes nothing", 50000, 0, 10, 0, 0},
        {"emptied ring starts again at 0", 12345, 12345, 100, 100, 100},
        {"free space between the positions", 50000, 1000, 2000, 1000, 1000},
        {"consume more than held drops only what is held", 10, 99999, 5, 5, 5},
    };
    const std::string big = pattern(60000, 3);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StreamingBuffer ring;
        ring.allocate(50000);
        const int32_t first = ring.write(big.data(), c.firstWrite);
        EXPECT_EQ(first, std::min(c.firstWrite, 50000));
        ring.consume(c.consumed);
        const int32_t held = first - std::min(c.consumed, first);
        EXPECT_EQ(ring.write(big.data(), c.secondWrite), c.secondTaken);
        EXPECT_EQ(ring.getWritePos(), c.writePosAfter);
        EXPECT_EQ(ring.getCount(), held + c.secondTaken);
        EXPECT_EQ(ring.getCount() + ring.getFree(), 50000);
        EXPECT_EQ(heldBytes(ring),
                  big.substr(static_cast<size_t>(first - held), static_cast<size_t>(held)) +
                      big.substr(0, static_cast<size_t>(c.secondTaken)));
    }
}

TEST(StreamingBuffer, RejectsBadArgumentsAndReallocates) {
    StreamingBuffer ring;
    // Never allocated: holds nothing, takes nothing.
    EXPECT_EQ(ring.write("abc", 3), 0);
    EXPECT_EQ(heldBytes(ring), "");
    ring.allocate(8);
    EXPECT_EQ(ring.write(nullptr, 3), 0);
    EXPECT_EQ(ring.write("abc", -1), 0);
    EXPECT_EQ(ring.write("abcdef", 6), 6);
    ring.consume(-4);
    EXPECT_EQ(ring.getCount(), 6);
    // A new allocation drops what was held.
    ring.allocate(4);
    EXPECT_EQ(ring.getCapacity(), 4);
    EXPECT_EQ(ring.getCount(), 0);
    EXPECT_EQ(ring.getFree(), 4);
    ring.allocate(0);
    EXPECT_EQ(ring.write("a", 1), 0);
    EXPECT_EQ(ring.getFree(), 0);
}

} // namespace
