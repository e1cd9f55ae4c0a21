/*
 * Checks the UTF-8 converter in both directions, one character per call, with UTF-16 units on one
 * side and UTF-8 bytes on the other. Tables of literal cases pin the return codes: a positive
 * result is the number of input bytes used, -1 means malformed input and -2 means the input ends
 * too soon. A sweep over the code space then feeds the output of encode into decode, and the last
 * test covers the shared instance and the base class.
 */
#include "foundation/charsets/EncodingUtf8.h"
#include "foundation/charsets/ConvertState.h"
#include "foundation/containers/DataBuffer.h"
#include "tests/support/BufferHelpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vantrel::ConvertState;
using vantrel::DataBuffer;
using vantrel::EncodingUtf8;

using vantrel::test::bytesOf;

namespace {

// The pointer borrows the string's storage. Passing a temporary works because it lives until the
// end of the full expression containing the call.
const unsigned char *u(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

// Writes the low byte first whatever the host byte order, so U+20AC becomes AC 20.
std::string utf16le(const std::u16string &s) {
    std::string out;
    for (char16_t c : s) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

} // namespace

TEST(EncodingUtf8, Decode) {
    struct Case {
        const char *what;
        std::string bytes;
        int32_t result;
        std::u16string units;
    };
    // Some literals are split because a hex escape takes in every hex digit after it: an A
    // straight after \xC3 would join the escape. The euro case has a spare byte, so a result of 3
    // shows that decode stops after one character.
    const Case cases[] = {
        {"ASCII", "Ab", 1, u"A"},
        {"two bytes", "\xC3\xA9", 2, u"\u00E9"},
        {"euro sign",
         "\xE2\x82\xAC"
         "x",
         3, u"\u20AC"},
        {"last BMP character", "\xEF\xBF\xBF", 3, u"\uFFFF"},
        {"four bytes give a surrogate pair", "\xF0\x9F\x98\x80", 4, u"\U0001F600"},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", 4, u"\U0010FFFF"},
        {"truncated three bytes", "\xE2\x82", -2, u""},
        {"truncated four bytes", "\xF0\x9F\x98", -2, u""},
        {"lone lead at the end", "\xF0", -2, u""},
        {"truncated and already wrong",
         "\xE2"
         "A",
         -1, u""},
        {"lone continuation", "\x80", -1, u""},
        {"overlong C0", "\xC0\x80", -1, u""},
        {"overlong three bytes", "\xE0\x80\x80", -1, u""},
        {"encoded surrogate", "\xED\xA0\x80", -1, u""},
        {"overlong four bytes", "\xF0\x80\x80\x80", -1, u""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", -1, u""},
        {"lead F5", "\xF5\x80\x80\x80", -1, u""},
        {"bad continuation",
         "\xC3"
         "A",
         -1, u""},
    };
    const EncodingUtf8 &enc = EncodingUtf8::instance();
    ConvertState state;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        char16_t units[2] = {0, 0};
        int32_t count = -1;
        EXPECT_EQ(enc.decode(state, u(c.bytes), static_cast<int32_t>(c.bytes.size()), units, count),
                  c.result);
        // A count of zero or less gives an empty string, as a negative value would otherwise turn
        // into a huge length.
        EXPECT_EQ(std::u16string(units, count > 0 ? count : 0), c.units);
    }
    char16_t units[2];
    int32_t count = -1;
    // The length of 0 decides the result, though a readable byte is there. Starting count at -1
    // proves that decode itself sets it to 0.
    EXPECT_EQ(enc.decode(state, u("A"), 0, units, count), -2);
    EXPECT_EQ(count, 0);
}

TEST(EncodingUtf8, Encode) {
    struct Case {
        const char *what;
        std::u16string units;
        int32_t result;
        std::string bytes;
    };
    // Results count UTF-16 bytes, not units, so a pair gives 4. A high surrogate at the end
    // expects -1, unlike a truncated UTF-8 sequence, which expects -2.
    const Case cases[] = {
        {"ASCII", u"A", 2, "A"},
        {"two bytes", u"\u00E9", 2, "\xC3\xA9"},
        {"euro sign", u"\u20AC", 2, "\xE2\x82\xAC"},
        {"surrogate pair becomes four bytes", u"\U0001F600", 4, "\xF0\x9F\x98\x80"},
        {"U+10FFFF", u"\U0010FFFF", 4, "\xF4\x8F\xBF\xBF"},
        {"only the first character", u"\u00E9\u00E9", 2, "\xC3\xA9"},
        {"high surrogate at the end", u"\xD83D", -1, ""},
        {"high surrogate before a letter",
         u"\xD83D"
         "A",
         -1, ""},
        {"two high surrogates", u"\xD83D\xD83D", -1, ""},
        {"lone low surrogate", u"\xDE00\xD83D", -1, ""},
    };
    const EncodingUtf8 &enc = EncodingUtf8::instance();
    ConvertState state;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string in = utf16le(c.units);
        DataBuffer out;
        EXPECT_EQ(enc.encode(state, u(in), static_cast<int32_t>(in.size()), out), c.result);
        EXPECT_EQ(bytesOf(out), c.bytes);
    }
    DataBuffer out;
    // One byte is only half a UTF-16 unit, so encode asks for more and appends nothing.
    EXPECT_EQ(enc.encode(state, u("A"), 1, out), -2);
    EXPECT_EQ(out.getSize(), 0u);
}

TEST(EncodingUtf8, RoundTripsEveryCharacter) {
    // Every scalar value, encoded from UTF-16 and decoded again, one character at a time.
    const EncodingUtf8 &enc = EncodingUtf8::instance();
    ConvertState state;
    int failures = 0;
    // Stopping at ten failures keeps a broken converter from flooding the log with over a million
    // reports.
    for (char32_t v = 0; v <= 0x10FFFF && failures < 10; ++v) {
        // Surrogates are not scalar values and have no valid UTF-8 form.
        if (v >= 0xD800 && v <= 0xDFFF)
            continue;
        // For U+1F600 the offset is 0xF600: the top bits give 0x3D and the low ten give 0x200,
        // making D83D DE00.
        std::u16string s =
            v < 0x10000 ? std::u16string(1, static_cast<char16_t>(v))
                        : std::u16string{static_cast<char16_t>(0xD800 + ((v - 0x10000) >> 10)),
                                         static_cast<char16_t>(0xDC00 + ((v - 0x10000) & 0x3FF))};
        std::string in = utf16le(s);
        DataBuffer out;
        int32_t used = enc.encode(state, u(in), static_cast<int32_t>(in.size()), out);
        std::string utf8 = bytesOf(out);
        char16_t units[2];
        int32_t count = 0;
        int32_t got = enc.decode(state, u(utf8), static_cast<int32_t>(utf8.size()), units, count);
        // Both calls must use up their whole input, so a match on the units alone is not enough.
        if (used != static_cast<int32_t>(in.size()) || got != static_cast<int32_t>(utf8.size()) ||
            std::u16string(units, count > 0 ? count : 0) != s) {
            ++failures;
            ADD_FAILURE() << "U+" << std::hex << static_cast<uint32_t>(v);
        }
    }
}

TEST(EncodingUtf8, SharedStatelessInstance) {
    EXPECT_EQ(&EncodingUtf8::instance(), &EncodingUtf8::instance());
    EXPECT_TRUE(EncodingUtf8::instance().isSequenceAware());

    // The base encoder does nothing.
    vantrel::EncodingBase base;
    ConvertState state;
    EXPECT_EQ(state.m_value, 0);
    char16_t units[2];
    int32_t count = -1;
    DataBuffer out;
    EXPECT_EQ(base.decode(state, u("A"), 1, units, count), 0);
    EXPECT_EQ(count, 0);
    // The string stops at the first NUL and has size 1, but its terminator supplies the second
    // byte, so reading 2 bytes stays in bounds.
    EXPECT_EQ(base.encode(state, u("A\0"), 2, out), 0);
    EXPECT_FALSE(base.isSequenceAware());
}
