/*
 * Tests UTF-8 validation, sequence lengths and the conversions to and from UTF-32. The two
 * directions treat bad input differently: decoding UTF-8 stops at the first malformed sequence and
 * keeps what came before, while encoding from UTF-32 writes U+FFFD for a bad value and goes on.
 * Output buffers start with "pre" to show that results are appended. The last test sends every
 * scalar value both ways.
 */
#include "foundation/unicode/Utf8.h"
#include "foundation/containers/DataBuffer.h"
#include "tests/support/BufferHelpers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using vantrel::DataBuffer;

using vantrel::test::bytesOf;
using vantrel::test::fromBytes;

namespace {

// The pointer is valid only as long as the string. In calls such as u("A") the temporary lives
// until the end of the full expression, which covers the call but not a stored pointer.
const unsigned char *u(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

} // namespace

TEST(Utf8, IsLegalUtf8) {
    struct Case {
        const char *what;
        std::string bytes;
        bool legal;
    };
    // The edge cases sit where the second byte decides. E0 9F BF would decode to U+07FF, which
    // fits in two bytes, and F0 8F BF BF to U+FFFF, which fits in three, so both are overlong.
    // After ED the second byte may go up to 9F only, since A0 starts the surrogates, and after F4
    // up to 8F only, since 90 passes U+10FFFF.
    const Case cases[] = {
        {"ASCII", "A", true},
        {"two bytes", "\xC3\xA9", true},
        {"three bytes", "\xE2\x82\xAC", true},
        {"four bytes", "\xF0\x9F\x98\x80", true},
        {"last code point", "\xF4\x8F\xBF\xBF", true},
        {"last before the surrogates", "\xED\x9F\xBF", true},
        {"first after the surrogates", "\xEE\x80\x80", true},
        {"encoded high surrogate", "\xED\xA0\x80", false},
        {"encoded low surrogate", "\xED\xBF\xBF", false},
        {"overlong two bytes", "\xC0\x80", false},
        {"overlong C1", "\xC1\xBF", false},
        {"overlong three bytes", "\xE0\x80\x80", false},
        {"overlong three bytes at the edge", "\xE0\x9F\xBF", false},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lead F5", "\xF5\x80\x80\x80", false},
        {"lone continuation", "\x80", false},
        {"lone lead", "\xC3", false},
        {"bad second byte", "\xC3\x41", false},
        {"bad third byte", "\xE2\x82\x41", false},
        {"bad fourth byte", "\xF0\x9F\x98\xC0", false},
        {"length does not match the lead", "\xC3\xA9\x80", false},
        {"five bytes", "\xF8\x88\x80\x80\x80", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vantrel::isLegalUtf8(u(c.bytes), static_cast<int32_t>(c.bytes.size())), c.legal);
    }
    EXPECT_FALSE(vantrel::isLegalUtf8(nullptr, 1));
    EXPECT_FALSE(vantrel::isLegalUtf8(u("A"), 0));
}

TEST(Utf8, SequenceLength) {
    struct Case {
        const char *what;
        std::string bytes;
        int32_t length;
    };
    // There are three outcomes: a complete sequence gives its full length, a correct beginning cut
    // off by the end of the input gives the bytes that are there, and a malformed start gives 1 so
    // that a caller can step over it. E2 82 alone therefore gives 2, but E2 82 followed by 'A'
    // gives 1. The literals are split because a hex escape takes in each hex digit that follows,
    // and 'A' would become part of it.
    const Case cases[] = {
        {"ASCII", "AB", 1},
        {"euro sign followed by more",
         "\xE2\x82\xAC"
         "A",
         3},
        {"four bytes", "\xF0\x9F\x98\x80", 4},
        {"truncated sequence", "\xE2\x82", 2},
        {"truncated four-byte sequence", "\xF0\x9F\x98", 3},
        // A truncated lead must not swallow the ASCII after it.
        {"truncated lead before ASCII",
         "\xE2"
         "A",
         1},
        {"five-byte lead before ASCII",
         "\xF8"
         "ABCD",
         1},
        {"overlong", "\xC0\x80", 1},
        {"encoded surrogate", "\xED\xA0\x80", 1},
        {"bad third byte",
         "\xE2\x82"
         "A",
         1},
        {"lone continuation", "\x80\x80", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vantrel::utf8SequenceLength(u(c.bytes), static_cast<int32_t>(c.bytes.size())),
                  c.length);
    }
    // Zero is reserved for having no input; a loop that advances by the result must check for it.
    EXPECT_EQ(vantrel::utf8SequenceLength(nullptr, 3), 0);
    EXPECT_EQ(vantrel::utf8SequenceLength(u("A"), 0), 0);
}

TEST(Utf8, ToUtf32) {
    struct Case {
        const char *what;
        std::string utf8;
        std::string le;
        std::string be;
        bool ok;
    };
    using namespace std::string_literals;
    // The s suffix keeps the NUL bytes, which would otherwise end the string at the first one. F0
    // 9F 98 80 is U+1F600, hence 00 F6 01 00 in little-endian order. In the failing cases the 'a'
    // before the bad sequence is delivered, and the 'b' after it is never reached.
    const Case cases[] = {
        {"empty", "", "", "", true},
        {"euro sign", "\xE2\x82\xAC", "\xAC\x20\x00\x00"s, "\x00\x00\x20\xAC"s, true},
        {"ASCII and a supplementary character", "a\xF0\x9F\x98\x80",
         "a\x00\x00\x00\x00\xF6\x01\x00"s,
         "\x00\x00\x00"
         "a\x00\x01\xF6\x00"s,
         true},
        {"stops at a truncated sequence", "a\xE2\x82", "a\x00\x00\x00"s,
         "\x00\x00\x00"
         "a"s,
         false},
        {"stops at an encoded surrogate",
         "a\xED\xA0\x80"
         "b",
         "a\x00\x00\x00"s,
         "\x00\x00\x00"
         "a"s,
         false},
        {"stops at an overlong form", "\xC0\xAF", "", "", false},
        {"stops at a five-byte lead", "\xF8\x88\x80\x80\x80", "", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DataBuffer in = fromBytes(c.utf8);
        DataBuffer le = fromBytes("pre");
        DataBuffer be = fromBytes("pre");
        EXPECT_EQ(vantrel::utf8ToUtf32LE(in, le), c.ok);
        EXPECT_EQ(vantrel::utf8ToUtf32BE(in, be), c.ok);
        EXPECT_EQ(bytesOf(le), "pre" + c.le);
        EXPECT_EQ(bytesOf(be), "pre" + c.be);
    }
}

TEST(Utf8, FromUtf32) {
    struct Case {
        const char *what;
        std::string utf32le;
        std::string utf8;
        bool ok;
    };
    using namespace std::string_literals;
    // Each bad value gives one U+FFFD, the bytes EF BF BD, so a surrogate pair stored as two
    // values gives two and is not joined into one character. An incomplete value at the end is
    // different: it is dropped without a replacement, and only the false result reports it.
    const Case cases[] = {
        {"empty", "", "", true},
        {"one value of each length",
         "A\x00\x00\x00\xE9\x00\x00\x00\xAC\x20\x00\x00\x00\xF6\x01\x00"s,
         "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"U+10FFFF", "\xFF\xFF\x10\x00"s, "\xF4\x8F\xBF\xBF", true},
        {"zero", "\x00\x00\x00\x00"s, "\x00"s, true},
        {"0x200000", "\x00\x00\x20\x00"s, "\xEF\xBF\xBD", false},
        {"0x110000", "\x00\x00\x11\x00"s, "\xEF\xBF\xBD", false},
        {"high surrogate", "\x00\xD8\x00\x00"s, "\xEF\xBF\xBD", false},
        {"surrogate pair as two values", "\x3D\xD8\x00\x00\x00\xDE\x00\x00"s,
         "\xEF\xBF\xBD\xEF\xBF\xBD", false},
        {"value 0xFFFFFFFF", "\xFF\xFF\xFF\xFF"s, "\xEF\xBF\xBD", false},
        {"too short", "A\x00"s, "", false},
        {"incomplete final value",
         "A\x00\x00\x00"
         "B"s,
         "A", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DataBuffer out = fromBytes("pre");
        EXPECT_EQ(vantrel::utf32ToUtf8(fromBytes(c.utf32le), out), c.ok);
        EXPECT_EQ(bytesOf(out), "pre" + c.utf8);
    }
}

// The input stays in place and the result follows it: three bytes plus four in the first
// conversion, four plus three in the second. This works only if the converter settles the input
// length before it appends.
TEST(Utf8, SameBufferInAndOut) {
    DataBuffer db = fromBytes("\xE2\x82\xAC");
    EXPECT_TRUE(vantrel::utf8ToUtf32LE(db, db));
    EXPECT_EQ(bytesOf(db), std::string("\xE2\x82\xAC\xAC\x20\x00\x00", 7));
    DataBuffer v = fromBytes(std::string("\xAC\x20\x00\x00", 4));
    EXPECT_TRUE(vantrel::utf32ToUtf8(v, v));
    EXPECT_EQ(bytesOf(v), std::string("\xAC\x20\x00\x00\xE2\x82\xAC", 7));
}

TEST(Utf8, RoundTripsEveryScalarValue) {
    // Every scalar value through UTF-32LE to UTF-8 and back gives the same bytes.
    DataBuffer utf32;
    for (uint32_t v = 0; v <= 0x10FFFF; ++v) {
        // Surrogates are no scalar values; utf32ToUtf8 would replace them and return false, and
        // the assertion below would fail.
        if (v >= 0xD800 && v <= 0xDFFF)
            continue;
        // The fourth byte is 0 because no value here exceeds 0x10FFFF, which fits in three bytes.
        unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), 0};
        utf32.append(b, 4);
    }
    DataBuffer utf8, back;
    ASSERT_TRUE(vantrel::utf32ToUtf8(utf32, utf8));
    ASSERT_TRUE(vantrel::utf8ToUtf32LE(utf8, back));
    // Both strings hold about 4.4 million bytes. Comparing them inside EXPECT_TRUE keeps a failure
    // from printing them.
    EXPECT_TRUE(bytesOf(back) == bytesOf(utf32));
}
