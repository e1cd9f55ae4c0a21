/*
 * Checks conversion between ISO-2022-KR, a 7-bit encoding that switches between ASCII and two-byte
 * Hangul with the shift bytes SO (0x0E) and SI (0x0F), and the 8-bit bytes of code page 949. Two
 * tables pin exact bytes and the returned flag; the other tests run the full 94 by 94 code grid
 * and random input. The helpers build a fresh converter and buffer on each call, so no shift state
 * carries over between calls.
 */
#include "foundation/eastasian/Korean.h"
#include "foundation/containers/DataBuffer.h"
#include "tests/support/BufferHelpers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using vantrel::DataBuffer;
using vantrel::Korean;

using vantrel::test::bytesOf;

namespace {

const unsigned char *u(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

// Returns what was written even when the conversion reports failure, because the tables check
// partial output along with the flag.
std::string decode(const std::string &iso, bool *ok = nullptr) {
    DataBuffer out;
    bool r = Korean().decodeIso2022Kr(u(iso), static_cast<uint32_t>(iso.size()), out);
    if (ok)
        *ok = r;
    return bytesOf(out);
}

std::string encode(const std::string &cp949, bool *ok = nullptr) {
    DataBuffer out;
    bool r = Korean().encodeIso2022Kr(u(cp949), static_cast<uint32_t>(cp949.size()), out);
    if (ok)
        *ok = r;
    return bytesOf(out);
}

struct Case {
    const char *what;
    std::string in;
    std::string out;
    bool ok;
};

// The designation ESC $ ) C. The encoder is expected to write it before plain ASCII too, but not
// for empty input.
const std::string kHeader = "\x1B$)C";

} // namespace

TEST(Korean, Decode) {
    // The two forms of a syllable differ only in the top bit of each byte: 0xB0 0xA1 becomes 0x30
    // 0x21, which is "0!". A failing case loses only the unpaired byte or the lone ESC, and
    // decoding goes on behind it.
    const Case cases[] = {
        {"empty", "", "", true},
        {"one syllable then ASCII",
         "\x1B$)C\x0E"
         "0!\x0F"
         "A",
         "\xB0\xA1"
         "A",
         true},
        {"without SO the bytes stay ASCII",
         "\x1B$)C0!\x0F"
         "A",
         "0!A", true},
        {"designation in the middle",
         "A\x1B$)C\x0E"
         "0!\x0F",
         "A\xB0\xA1", true},
        {"line end leaves double-byte mode",
         "\x0E"
         "0!\r\nA",
         "\xB0\xA1\r\nA", true},
        {"pair cut off at the end",
         "\x0E"
         "0!0",
         "\xB0\xA1", false},
        {"lone first byte before SI",
         "\x0E"
         "0\x0F"
         "A",
         "A", false},
        {"other escape is dropped by itself", "\x1B(BA", "(BA", false},
        {"blank inside double-byte mode",
         "\x0E"
         "0! 0!\x0F",
         "\xB0\xA1 \xB0\xA1", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bool ok = false;
        EXPECT_EQ(decode(c.in, &ok), c.out);
        EXPECT_EQ(ok, c.ok);
    }
}

TEST(Korean, Encode) {
    // Only pairs with both bytes in 0xA1 to 0xFE can be encoded. Another valid pair is dropped
    // whole, so the 0x41 of 0xB0 0x41 does not survive as an "A", while the CR after a lone lead
    // byte is kept.
    const Case cases[] = {
        {"empty", "", "", true},
        {"one syllable then ASCII",
         "\xB0\xA1"
         "A",
         kHeader + "\x0E"
                   "0!\x0F"
                   "A",
         true},
        {"ASCII alone", "A", kHeader + "A", true},
        // A text that ends in double-byte mode is closed with SI.
        {"ends with a syllable", "A\xB0\xA1",
         kHeader + "A\x0E"
                   "0!\x0F",
         true},
        {"run of two syllables", "\xB0\xA1\xB3\xAA\r\n",
         kHeader + "\x0E"
                   "0!3*\x0F\r\n",
         true},
        {"lone lead at the end", "A\xB0", kHeader + "A", false},
        {"extended Hangul of code page 949",
         "\x81\x41"
         "A",
         kHeader + "A", false},
        {"extended Hangul with a KS X 1001 lead", "\xB0\x41\xB0\xA1",
         kHeader + "\x0E"
                   "0!\x0F",
         false},
        {"lead without a trail keeps the line end", "\xB0\r\n", kHeader + "\r\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bool ok = false;
        EXPECT_EQ(encode(c.in, &ok), c.out);
        EXPECT_EQ(ok, c.ok);
    }
}

TEST(Korean, EveryKsCodeRoundTrips) {
    std::string euc;
    for (int b1 = 0xA1; b1 <= 0xFE; ++b1)
        for (int b2 = 0xA1; b2 <= 0xFE; ++b2) {
            euc.push_back(static_cast<char>(b1));
            euc.push_back(static_cast<char>(b2));
        }
    bool ok = false;
    std::string iso = encode(euc, &ok);
    ASSERT_TRUE(ok);
    // 4 header bytes, one SO, one SI and 94 x 94 x 2 = 17672 pair bytes make 17678, so the encoder
    // must not shift between neighbouring syllables.
    EXPECT_EQ(iso.size(), kHeader.size() + 2 + euc.size());
    EXPECT_EQ(decode(iso, &ok), euc);
    EXPECT_TRUE(ok);
}

TEST(Korean, OutputIsSevenBitForAnyInput) {
    // Whatever bytes come in, the output is 7-bit, shift bytes come only from the encoder and
    // the text ends in single-byte mode.
    std::mt19937 rng(5);
    // Starting at 0x20 keeps SO, SI and ESC out of the input, so a shift byte in the output can
    // only come from the encoder.
    std::uniform_int_distribution<int> byte(0x20, 0xFF), length(0, 40);
    for (int round = 0; round < 2000; ++round) {
        std::string in;
        for (int n = length(rng); n > 0; --n)
            in.push_back(static_cast<char>(byte(rng)));
        std::string out = encode(in);
        bool shifted = false;
        for (char c : out) {
            ASSERT_EQ(static_cast<unsigned char>(c) & 0x80, 0) << round;
            if (c == '\x0E' || c == '\x0F')
                shifted = c == '\x0E';
        }
        ASSERT_FALSE(shifted) << round;
    }
}
