/*
 * Checks a source that hands out a caller's memory block piece by piece. initializeMemSource sets
 * the pointer and length, and readChunk copies the next bytes and reports their count.
 * findSignature advances the same read position, so later reads continue behind a match. A source
 * given no block is already at its end.
 */
#include "foundation/streams/MemoryDataSource.h"
#include "foundation/core/ProgressMonitor.h"

#include <gtest/gtest.h>

#include <string>

using vantrel::MemoryDataSource;

TEST(MemoryDataSource, ChunksThenFalseAtTheEnd) {
    const std::string data = "0123456789";
    MemoryDataSource src;
    src.initializeMemSource(data.data(), 10);
    vantrel::ProgressMonitor monitor(nullptr, 100, [] { return 0u; });
    src.setProgressMonitor(&monitor);
    char buf[4];
    uint32_t n = 0;
    std::string got;
    while (src.readChunk(buf, sizeof buf, &n))
        got.append(buf, n);
    EXPECT_EQ(got, data);
    // The loop ends on a false result, and that last call has reset n to 0.
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(src.endOfStream());
    EXPECT_EQ(src.getTotalDelivered(), 10u);
    EXPECT_EQ(monitor.getAmountConsumed(), 10);
    EXPECT_FALSE(src.seekTo(0));

    MemoryDataSource none;
    EXPECT_FALSE(none.readChunk(buf, sizeof buf, &n));
    EXPECT_TRUE(none.endOfStream());
}

TEST(MemoryDataSource, WholeBlockInPlaceOnce) {
    char block[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    MemoryDataSource src;
    src.initializeMemSource(block, 6);
    uint32_t n = 0;
    // The destination is the source block itself, so this read must leave the bytes as they were.
    ASSERT_TRUE(src.readChunk(block, 6, &n));
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(std::string(block, 6), "abcdef");
    EXPECT_TRUE(src.endOfStream());
    EXPECT_FALSE(src.readChunk(block, 6, &n));
    EXPECT_EQ(n, 0u);
}

TEST(MemoryDataSource, FindSignature) {
    struct Case {
        const char *what;
        std::string data;
        bool found;
        uint32_t skipped;
        std::string after;
    };
    // The integer 0x06054b50 is matched in little-endian order: 50 4b 05 06, the four bytes of
    // sig.
    const std::string sig("PK\x05\x06", 4);
    const Case cases[] = {
        {"at the start", sig + "zz", true, 0, "zz"},
        {"in the middle", "abc" + sig + "d", true, 3, "d"},
        {"at the end", "abcdefg" + sig, true, 7, ""},
        {"absent", "abcdefgh", false, 5, "fgh"},
        {"block of three bytes", "PK\x05", false, 0, "PK\x05"},
        {"empty block", "", false, 0, ""},
    };
    // Without a match the search stops once fewer than four bytes remain: eight bytes give 5
    // skipped, and "fgh" can still be read.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MemoryDataSource src;
        src.initializeMemSource(c.data.data(), static_cast<uint32_t>(c.data.size()));
        uint32_t skipped = 99;
        EXPECT_EQ(src.findSignature(0x06054b50, &skipped), c.found);
        EXPECT_EQ(skipped, c.skipped);
        std::string rest;
        char buf[16];
        uint32_t n = 0;
        while (src.readChunk(buf, sizeof buf, &n))
            rest.append(buf, n);
        EXPECT_EQ(rest, c.after);
    }
}
