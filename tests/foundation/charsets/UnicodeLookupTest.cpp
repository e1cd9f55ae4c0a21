/*
 * Checks the table that maps a byte of a single-byte code page to a UTF-16 unit. The first test
 * sets entries by hand; the second builds the table of each stored single-byte page and compares
 * it with a HashConvert loaded from the same page data, byte by byte. The hash map serves as the
 * reference, so the table has to agree with it on unmapped bytes and on the ASCII shortcut too.
 */
#include "foundation/charsets/UnicodeLookup.h"
#include "foundation/charsets/CodePageData.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/charsets/HashConvert.h"

#include <gtest/gtest.h>

using vantrel::EncodingConvert;
using vantrel::HashConvert;
using vantrel::UnicodeLookup;

TEST(UnicodeLookup, EntriesStartEmptyAndByteZeroStaysZero) {
    UnicodeLookup table;
    for (int b = 0; b < 256; ++b)
        ASSERT_EQ(table.lookup(static_cast<unsigned char>(b)), 0) << b;
    table.setEntry(0, 0x20AC);
    table.setEntry(0x80, 0x20AC);
    table.setEntry(0xFF, 0x00FF);
    // Byte 0 gives 0 although an entry was set for it above.
    EXPECT_EQ(table.lookup(0), 0);
    EXPECT_EQ(table.lookup(0x80), 0x20AC);
    EXPECT_EQ(table.entries()[0xFF], 0x00FF);
}

// The lookup of every single-byte page is what the chained form gives: the byte itself below
// 0x80 on an ASCII-transparent page, else the first two-byte value stored for the byte.
TEST(UnicodeLookup, StoredPagesFollowTheirBlobs) {
    // Counts the pages compared, so that an empty or over-filtered list cannot pass unnoticed.
    int pages = 0;
    for (const int *p = vantrel::CodePageData::storedCodePages(); *p; ++p) {
        int cp = *p;
        // Multi-byte pages have no 256-entry table, and pages without a table have no data to
        // load.
        if (!EncodingConvert::isTableCodePage(cp) || EncodingConvert::isMultiByteTablePage(cp))
            continue;
        SCOPED_TRACE(cp);
        ++pages;
        HashConvert chained;
        // The slots must exist before the load, as a map without slots drops what is inserted.
        chained.init(EncodingConvert::toUnicodeSlotCount(cp));
        EncodingConvert::loadMapBlob(vantrel::CodePageData::blobFor(cp), chained,
                                     EncodingConvert::MapDirection::ToUnicode);
        auto table = EncodingConvert::buildSingleByteToUnicodeMap(cp);
        ASSERT_TRUE(table);
        EXPECT_EQ(table->lookup(0), 0);
        for (int b = 1; b < 256; ++b) {
            unsigned char key = static_cast<unsigned char>(b);
            unsigned char value[4];
            uint32_t n = chained.lookup(&key, 1, value, sizeof value);
            // The ASCII shortcut comes first, so a stored value for a byte below 0x80 does not
            // matter on such a page. Otherwise a two-byte value is read low byte first, and a
            // missing value or one of another length gives 0.
            uint16_t expected = chained.isAsciiTransparent() && b < 0x80 ? static_cast<uint16_t>(b)
                                : n == 2 ? static_cast<uint16_t>(value[0] | value[1] << 8)
                                         : 0;
            ASSERT_EQ(table->lookup(key), expected) << "byte " << b;
        }
    }
    EXPECT_GT(pages, 90);
    // 28591 is ASCII-transparent and Latin-1 throughout.
    auto latin1 = EncodingConvert::buildSingleByteToUnicodeMap(28591);
    ASSERT_TRUE(latin1);
    for (int b = 1; b < 256; ++b)
        EXPECT_EQ(latin1->lookup(static_cast<unsigned char>(b)), b);
    // 932 is a multi-byte page and 4711 is no table page; for both the builder returns an empty
    // pointer.
    EXPECT_FALSE(EncodingConvert::buildSingleByteToUnicodeMap(932));
    EXPECT_FALSE(EncodingConvert::buildSingleByteToUnicodeMap(4711));
}
