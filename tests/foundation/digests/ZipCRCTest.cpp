/*
 * Compares the zip CRC-32 with a slow bitwise calculation for single calls, for streams fed in
 * pieces and for the portable and folding routines called directly. Those two routines take and
 * return the raw register, so the tests start them at 0xFFFFFFFF and invert the result themselves.
 * In contrast, calcCRC and endStream give the finished value. Because the raw register is all that
 * carries over between calls, data may be cut anywhere and continued by either routine.
 */
#include "foundation/digests/ZipCRC.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using vantrel::ZipCRC;

namespace {

// The pointer is valid only as long as the string lives and is not changed.
const unsigned char *bytes(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

// Bit at a time from the unreflected polynomial, on bit-reversed bytes: a formulation that
// shares nothing with the table or folding code.
uint32_t reverseBits(uint32_t v, int width) {
    // Bit i moves to position width - 1 - i. With width 8, 0x31 (00110001) becomes 0x8C
    // (10001100).
    uint32_t r = 0;
    for (int i = 0; i < width; ++i)
        if (v & (1u << i))
            r |= 1u << (width - 1 - i);
    return r;
}

// The register shifts left here, so each byte is reversed and put into the top eight bits, and the
// final reversal brings the result back to the usual bit order. With n = 0 the register stays all
// ones and the result is 0.
uint32_t referenceCrc(const unsigned char *p, size_t n) {
    uint32_t reg = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) {
        reg ^= reverseBits(p[i], 8) << 24;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 0x80000000u) ? (reg << 1) ^ 0x04C11DB7u : reg << 1;
    }
    return ~reverseBits(reg, 32);
}

std::vector<unsigned char> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> v(n);
    for (auto &b : v)
        b = static_cast<unsigned char>(rng());
    return v;
}

} // namespace

TEST(ZipCRC, CheckValueInOneCallAndInAnyPieces) {
    const std::string check = "123456789";
    ZipCRC crc;
    EXPECT_EQ(ZipCRC::calcCRC(bytes(check), 9, nullptr), 0xCBF43926u);
    // All 55 pairs with i <= j split the text into three pieces of i, j - i and 9 - j bytes, empty
    // ones included. One object serves every round, so beginStream must fully reset it.
    for (size_t i = 0; i <= 9; ++i)
        for (size_t j = i; j <= 9; ++j) {
            crc.beginStream();
            crc.moreData(bytes(check), static_cast<uint32_t>(i));
            crc.moreData(bytes(check) + i, static_cast<uint32_t>(j - i));
            crc.moreData(bytes(check) + j, static_cast<uint32_t>(9 - j));
            EXPECT_EQ(crc.endStream(), 0xCBF43926u) << "cuts at " << i << " and " << j;
        }
}

TEST(ZipCRC, NothingGivesZeroAndNullChangesNothing) {
    ZipCRC crc;
    const unsigned char one = 'x';
    // Starting from 7 shows that the call really writes the 0 and does not merely leave the
    // variable alone.
    uint16_t flag = 7;
    EXPECT_EQ(ZipCRC::calcCRC(&one, 0, &flag), 0u);
    EXPECT_EQ(flag, 0);
    flag = 7;
    EXPECT_EQ(ZipCRC::calcCRC(nullptr, 5, &flag), 0u);
    EXPECT_EQ(flag, 0);
    // A negative length counts as no data.
    EXPECT_EQ(ZipCRC::calcCRC(&one, -1, nullptr), 0u);

    crc.beginStream();
    EXPECT_EQ(crc.endStream(), 0u);

    const std::string check = "123456789";
    crc.beginStream();
    crc.moreData(bytes(check), 4);
    // A null pointer with a length and a valid pointer with length 0 both have to leave the
    // register untouched, so the 4 and 5 bytes around them still join into the check value.
    crc.moreData(nullptr, 100);
    crc.moreData(bytes(check) + 4, 0);
    crc.moreData(bytes(check) + 4, 5);
    EXPECT_EQ(crc.endStream(), 0xCBF43926u);
    // endStream leaves the register as it is.
    EXPECT_EQ(crc.endStream(), 0xCBF43926u);

    // A stream fed without beginStream still starts from the defined register.
    ZipCRC fresh;
    fresh.moreData(bytes(check), 9);
    EXPECT_EQ(fresh.endStream(), 0xCBF43926u);
}

TEST(ZipCRC, BinaryFlag) {
    struct Case {
        const char *what;
        std::string data;
        uint16_t binary;
    };
    // The flag is set when binary bytes exceed a quarter of the text bytes: with 100 text bytes,
    // 25 is not enough and 26 is. The single-byte rows pin the borders between 6 and 7 and between
    // 127 and 128.
    const Case cases[] = {
        {"100 text, 25 binary: 25 is not less than 25",
         std::string(100, 'A') + std::string(25, '\xc8'), 0},
        {"100 text, 26 binary", std::string(100, 'A') + std::string(26, '\xc8'), 1},
        {"three zero bytes", std::string(3, '\0'), 1},
        {"tab, CR and LF are text", "\t\r\n", 0},
        {"value 6 is binary", "\x06", 1},
        {"7 and 127 are text", "\x07\x7f", 0},
        {"128 is binary", "\x80", 1},
        {"4 text, 1 binary", "abcd\xff", 0},
        {"3 text, 1 binary", "abc\xff", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The value 9 is neither possible result, so a flag that was never written shows up.
        uint16_t flag = 9;
        uint32_t crc = ZipCRC::calcCRC(bytes(c.data), static_cast<int32_t>(c.data.size()), &flag);
        EXPECT_EQ(flag, c.binary);
        // Asking for the flag must not change the checksum.
        EXPECT_EQ(crc, referenceCrc(bytes(c.data), c.data.size()));
    }
}

// Lengths around the 16-byte slices, the 16- and 64-byte folding blocks and the 16 KiB where
// the table method splits into lanes, at every alignment, and continued from a register other
// than the initial one.
TEST(ZipCRC, PortableAndFoldingAgreeWithBitwiseReference) {
    if (!ZipCRC::hasFolding())
        std::cout << "[ note ] no carry-less multiply here; the folding path falls back\n";
    // The longest case is 69984 bytes at offset 15, which ends at 69999 and so stays inside the
    // 70000 bytes.
    const std::vector<unsigned char> data = randomBytes(70000, 1);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 300; ++n)
        lengths.push_back(n);
    for (size_t n :
         {511, 512, 513, 1023, 1024, 4096, 4097, 16383, 16384, 16385, 16391, 16415, 69984})
        lengths.push_back(n);
    // Sixteen consecutive offsets cover each alignment to 16 bytes, wherever the vector happens to
    // start.
    for (size_t offset = 0; offset < 16; ++offset)
        for (size_t n : lengths) {
            const unsigned char *p = data.data() + offset;
            uint32_t expected = referenceCrc(p, n);
            ASSERT_EQ(~ZipCRC::updatePortable(0xFFFFFFFF, p, n), expected)
                << "portable, offset " << offset << " length " << n;
            ASSERT_EQ(~ZipCRC::updateFolding(0xFFFFFFFF, p, n), expected)
                << "folding, offset " << offset << " length " << n;
            uint16_t flag;
            ASSERT_EQ(ZipCRC::calcCRC(p, static_cast<int32_t>(n), &flag), expected);
        }

    std::mt19937 rng(2);
    const uint32_t expected = referenceCrc(data.data(), data.size());
    for (int round = 0; round < 200; ++round) {
        // The cut lies between 0 and 69999, so the first part may be empty but the second never
        // is.
        size_t cut = rng() % data.size();
        uint32_t folded = ZipCRC::updateFolding(0xFFFFFFFF, data.data(), cut);
        folded = ZipCRC::updateFolding(folded, data.data() + cut, data.size() - cut);
        uint32_t portable = ZipCRC::updatePortable(0xFFFFFFFF, data.data(), cut);
        // Folding goes on from the register that the portable code left, so both must keep it in
        // the same form.
        portable = ZipCRC::updateFolding(portable, data.data() + cut, data.size() - cut);
        ASSERT_EQ(~folded, expected) << "cut at " << cut;
        ASSERT_EQ(~portable, expected) << "cut at " << cut;
    }
}

TEST(ZipCRC, StreamInRandomPiecesMatchesOneCall) {
    const std::vector<unsigned char> data = randomBytes(1 << 20, 3);
    const uint32_t whole = ZipCRC::calcCRC(data.data(), static_cast<int32_t>(data.size()), nullptr);
    EXPECT_EQ(whole, ~ZipCRC::updatePortable(0xFFFFFFFF, data.data(), data.size()));
    std::mt19937 rng(4);
    ZipCRC crc;
    for (int round = 0; round < 3; ++round) {
        crc.beginStream();
        size_t pos = 0;
        while (pos < data.size()) {
            // Pieces of 0 to 4999 bytes, with the last one limited to what is left. An empty piece
            // just leads to another round of the loop.
            size_t piece = std::min<size_t>(rng() % 5000, data.size() - pos);
            crc.moreData(data.data() + pos, static_cast<uint32_t>(piece));
            pos += piece;
        }
        EXPECT_EQ(crc.endStream(), whole);
    }
}
