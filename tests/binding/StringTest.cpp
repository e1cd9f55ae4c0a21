/*
 * Checks the public string type: the difference between null and empty, and conversion between
 * UTF-8 and UTF-16 in both directions. Each conversion builds a String from one form and reads the
 * other, first for well-formed text and then for broken sequences, which must turn into U+FFFD
 * instead of failing.
 */
#include <Vantrel/String.h>

#include <gtest/gtest.h>

#include <string>

using Vantrel::String;

namespace {

TEST(String, NullAndEmptyDiffer) {
    const String byDefault;
    const String fromNullPointer = static_cast<const char *>(nullptr);
    const String fromNullUnits = static_cast<const char16_t *>(nullptr);
    const String fromNullptr = nullptr;
    // Going through pointers avoids copies, so each constructor's own result is examined. Null
    // still converts to an empty text.
    for (const String *s : {&byDefault, &fromNullPointer, &fromNullUnits, &fromNullptr}) {
        EXPECT_TRUE(s->isNull());
        EXPECT_TRUE(s->isNullOrEmpty());
        EXPECT_EQ(s->utf8(), "");
    }
    const String empty = "";
    EXPECT_FALSE(empty.isNull());
    EXPECT_TRUE(empty.isNullOrEmpty());
    // Equality keeps the two states apart, although isNullOrEmpty is true for both.
    EXPECT_NE(empty, byDefault);
    EXPECT_EQ(byDefault, fromNullptr);
    EXPECT_EQ(String(std::u16string()), empty);
}

// UTF-8 and UTF-16 forms from RFC 3629 and the Unicode standard's examples.
TEST(String, ConvertsBetweenUtf8AndUtf16) {
    struct Case {
        const char *what;
        std::string utf8;
        std::u16string utf16;
    };
    // For the surrogate pair, U+1D11E less 0x10000 is 0xD11E. Its upper ten bits, 0x34, give D834
    // and its lower ten, 0x11E, give DD1E. The zero case needs explicit lengths, as a plain
    // literal would end at the zero.
    const Case cases[] = {
        {"ASCII", "Hello", u"Hello"},
        {"two-byte form", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        {"three-byte form", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", u"\u65E5\u672C\u8A9E"},
        {"astral character as a surrogate pair", "\xF0\x9D\x84\x9E", {0xD834, 0xDD1E}},
        {"highest code point", "\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},
        {"embedded zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const String fromUtf8 = c.utf8;
        EXPECT_EQ(fromUtf8.utf16(), c.utf16);
        const String fromUtf16 = c.utf16;
        EXPECT_EQ(fromUtf16.utf8(), c.utf8);
        // The length counts UTF-16 units, so one astral character counts as 2.
        EXPECT_EQ(fromUtf16.length(), c.utf16.size());
    }
    EXPECT_EQ(String(u8"\U0001D11E").utf16(), std::u16string({0xD834, 0xDD1E}));
    EXPECT_EQ(String(u"caf\u00E9").utf8(), "caf\xC3\xA9");
    const char16_t units[] = {u'x', 0, u'y'};
    EXPECT_EQ(String(units, 3).utf16(), std::u16string(units, 3));
}

TEST(String, IllFormedInputBecomesReplacementCharacters) {
    struct Case {
        const char *what;
        std::string utf8;
        std::u16string utf16;
    };
    // An empty utf16 field means that the exact result is left open, because the number of
    // replacement characters for one broken sequence may vary.
    const Case fromUtf8[] = {
        {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
        {"overlong slash", "\xC0\xAF", std::u16string()},
        {"encoded surrogate", "\xED\xA0\x80", std::u16string()},
        {"truncated sequence at the end", "ab\xE6\x97", std::u16string()},
    };
    for (const auto &c : fromUtf8) {
        SCOPED_TRACE(c.what);
        const std::u16string units = String(c.utf8).utf16();
        // Every ill-formed piece turns into at least one U+FFFD; nothing else appears.
        EXPECT_NE(units.find(u'\uFFFD'), std::u16string::npos);
        if (!c.utf16.empty()) {
            EXPECT_EQ(units, c.utf16);
        }
        // Whatever is not a replacement character must be ASCII, so no overlong form or surrogate
        // gets through decoded.
        for (char16_t u : units)
            EXPECT_TRUE(u == u'\uFFFD' || u < 0x80);
    }
    // Each unpaired surrogate becomes one U+FFFD, which is EF BF BD in UTF-8. The reversed pair
    // therefore gives two.
    const Case fromUtf16[] = {
        {"lone high surrogate", "a\xEF\xBF\xBDz", {u'a', 0xD834, u'z'}},
        {"lone low surrogate at the end", "a\xEF\xBF\xBD", {u'a', 0xDD1E}},
        {"reversed pair", "\xEF\xBF\xBD\xEF\xBF\xBD", {0xDD1E, 0xD834}},
    };
    for (const auto &c : fromUtf16) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(String(c.utf16).utf8(), c.utf8);
    }
}

} // namespace
