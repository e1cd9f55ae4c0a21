/*
 * Checks a source that delivers a byte range of a MemoryData view in chunks, with the same
 * expectations for a view over a file and one over memory. setSource picks the view, start and
 * length, and can be called again to restart on another range. readChunk then runs until it
 * returns false, and endOfStream tells a finished range from one that ran short.
 */
#include "foundation/streams/MemDataObjSource.h"
#include "foundation/files/MemoryData.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using vantrel::MemDataObjSource;
using vantrel::MemoryData;

TEST(MemDataObjSource, DeliversTheRangeOfTheView) {
    vantrel::test::TempDir dir;
    vantrel::test::writeFileBytes(dir.file("f"), "0123456789ABCDEFGHIJ");
    const std::string block = "0123456789ABCDEFGHIJ";
    for (bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "file view" : "memory view");
        MemoryData view;
        if (fromFile) {
            ASSERT_TRUE(view.setDataFromFileUtf8(dir.file("f").c_str(), nullptr));
        } else {
            // The bytes belong to the string block, so the view must not free them.
            view.setOwnsMemory(false);
            view.setDataFromMemory(block.data(), 20);
        }
        MemDataObjSource src;
        src.setSource(&view, 5, 12);
        std::string got;
        char buf[5];
        uint32_t n = 0;
        while (src.readChunk(buf, sizeof buf, &n))
            got.append(buf, n);
        EXPECT_EQ(got, "56789ABCDEFG");
        EXPECT_TRUE(src.endOfStream());
        EXPECT_EQ(src.getTotalDelivered(), 0u);

        // A range reaching past the view delivers what is there, then fails.
        src.setSource(&view, 18, 10);
        ASSERT_TRUE(src.readChunk(buf, sizeof buf, &n));
        EXPECT_EQ(std::string(buf, n), "IJ");
        EXPECT_FALSE(src.readChunk(buf, sizeof buf, &n));
        // Eight of the ten requested bytes were never delivered, so this false means failure, not
        // the end.
        EXPECT_FALSE(src.endOfStream());
    }
    MemDataObjSource none;
    char buf[4];
    // The nonzero start value shows that the failing call itself stores 0.
    uint32_t n = 3;
    EXPECT_FALSE(none.readChunk(buf, 4, &n));
    EXPECT_EQ(n, 0u);
}
