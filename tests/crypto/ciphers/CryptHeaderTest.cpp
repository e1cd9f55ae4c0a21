/*
 * Checks how a CryptHeader turns into its 24 stored bytes and back, and which stored bytes it
 * accepts. Both tests work on the serialized form: one compares it as hex text with fixed layouts,
 * the other changes a single byte of a fresh header, parses the result and asks isValid and
 * hasMagic about it.
 */
#include "crypto/ciphers/CryptHeader.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using vantrel::CryptHeader;
using vantrel::test::toHex;

namespace {

std::string stored(const CryptHeader &h) {
    unsigned char out[24];
    h.serialize(out);
    return toHex(out, sizeof out);
}

} // namespace

TEST(CryptHeader, StoredLayout) {
    CryptHeader fresh;
    EXPECT_EQ(CryptHeader::headerSize(), 24u);
    // "vantrel" NUL, algorithm 0, mode 0, format 1, reserved 0, then three zero u32.
    EXPECT_EQ(stored(fresh), "76616e7472656c00"
                             "00000100"
                             "00000000"
                             "00000000"
                             "00000000");

    // The values are chosen so that a wrong byte order shows: 0x01020304 is stored low byte first
    // as 04 03 02 01, and 256 as 00 01 00 00.
    CryptHeader h;
    h.algorithm = 3;
    h.mode = 1;
    h.plainLength = 0x01020304;
    h.keyBits = 256;
    h.reserved2 = 0xa0b0c0d0;
    const std::string bytes = stored(h);
    EXPECT_EQ(bytes, "76616e7472656c00"
                     "03010100"
                     "04030201"
                     "00010000"
                     "d0c0b0a0");

    unsigned char raw[24];
    h.serialize(raw);
    CryptHeader back;
    back.parse(raw);
    EXPECT_EQ(stored(back), bytes);
    EXPECT_EQ(back.plainLength, 0x01020304u);
    EXPECT_EQ(back.keyBits, 256u);

    // Null pointers are ignored.
    back.parse(nullptr);
    back.serialize(nullptr);
    EXPECT_EQ(stored(back), bytes);
}

TEST(CryptHeader, Validity) {
    struct Case {
        const char *what;
        int offset; // byte of the stored form to change, -1 for none
        unsigned char value;
        bool valid;
        bool magic; // the first seven bytes still match
    };
    // A setting of 10 passes and 11 fails, yet 0x80 passes too, because the byte counts as -128.
    // The eighth magic byte matters to isValid only, so changing it leaves hasMagic true.
    const Case cases[] = {
        {"fresh header", -1, 0, true, true},
        {"algorithm 0 is accepted", 8, 0, true, true},
        {"algorithm 10", 8, 10, true, true},
        {"algorithm 11", 8, 11, false, true},
        {"mode 11", 9, 11, false, true},
        {"format 11", 10, 11, false, true},
        {"a setting byte read as negative", 10, 0x80, true, true},
        {"eighth magic byte not zero", 7, 'x', false, true},
        {"first magic byte differs", 0, 'V', false, false},
        {"seventh magic byte differs", 6, 'L', false, false},
        {"reserved byte is not examined", 11, 0xff, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char raw[24];
        CryptHeader().serialize(raw);
        if (c.offset >= 0)
            raw[c.offset] = c.value;
        CryptHeader h;
        h.parse(raw);
        EXPECT_EQ(h.isValid(), c.valid);
        EXPECT_EQ(h.hasMagic(), c.magic);
    }
}
