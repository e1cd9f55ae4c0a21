/*
 * Checks string helpers for ASCII upper-casing, case-insensitive search, wildcard matching, and
 * comparisons and searches that accept null pointers. Most of the checks are tables of inputs and
 * expected results, walked by a loop that hands the row's label to SCOPED_TRACE so that a failure
 * names its case. Results with a fixed value are compared directly, while comparisons that are
 * held only to an order go through sign first. The tests share no state, so their order does not
 * matter.
 */
#include "foundation/text/StringFunctions.h"

#include <gtest/gtest.h>

namespace {

// Reduces a comparison result to -1, 0 or 1, so that a check does not depend on its magnitude: 25
// and 1 both become 1.
int sign(int v) {
    return (v > 0) - (v < 0);
}

} // namespace

TEST(StringFunctions, ToUpperAsciiMapsOnlyAsciiLetters) {
    // The counter is an int because a char could never reach 256 and end the loop.
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        char c = static_cast<char>(b);
        // 'a' is 97 and 'A' is 65, hence the 32. Bytes from 128 up must come back unchanged.
        char expected = (b >= 'a' && b <= 'z') ? static_cast<char>(b - 32) : c;
        EXPECT_EQ(vantrel::toUpperAscii(c), expected);
    }
}

TEST(StringFunctions, Stristr) {
    struct Case {
        const char *what;
        const char *haystack;
        const char *needle;
        int offset; // -1: no occurrence
    };
    // In "aab" the match begun at offset 0 fails on its second byte, so the search has to restart
    // at offset 1. The bytes e9 and c9 also differ by 32, so folding that did not check for ASCII
    // letters would wrongly match them. An empty needle finds nothing here, unlike with the C
    // library's strstr, which returns the haystack.
    const Case cases[] = {
        {"different case", "Hello World", "WORLD", 6},
        {"the first occurrence", "abAB", "ab", 0},
        {"a partial match before the real one", "aab", "AB", 1},
        {"needle at the very end", "xyz", "Z", 2},
        {"needle longer than the haystack", "abc", "abcd", -1},
        {"non-letters must be equal", "a-b", "a_b", -1},
        {"non-ASCII letters are not folded", "caf\xe9", "CAF\xc9", -1},
        {"non-ASCII bytes equal", "caf\xe9!", "\xe9!", 3},
        {"empty needle", "abc", "", -1},
        {"empty haystack", "", "a", -1},
        {"null needle", "abc", nullptr, -1},
        {"null haystack", nullptr, "a", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const char *found = vantrel::stristr(c.haystack, c.needle);
        // The row with a null haystack expects no match, so it takes this branch and never reaches
        // the pointer subtraction below.
        if (c.offset < 0) {
            EXPECT_EQ(found, nullptr);
        } else {
            // ASSERT leaves the test here, since the subtraction is only meaningful for a pointer
            // into the haystack.
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found - c.haystack, c.offset);
        }
    }

    // A modifiable array must give back a writable pointer into itself, not into a copy. "Mixed "
    // is 6 bytes long, so the match starts at the 'C', and the write must show up in text.
    char text[] = "Mixed CASE";
    char *writable = vantrel::stristr(text, "case");
    ASSERT_EQ(writable, text + 6);
    *writable = 'c';
    EXPECT_STREQ(text, "Mixed cASE");
}

TEST(StringFunctions, MatchesWildcard) {
    struct Case {
        const char *what;
        const char *text;
        const char *pattern;
        bool caseSensitive;
        bool matches;
    };
    // Text consumed by one part of the pattern cannot serve another: in "a" against "a*a" the
    // prefix takes the only byte and leaves none for the suffix. A suffix must sit at the end of
    // the text, so for "*bc" the "bc" at offset 1 of "abcbc" does not count and the one at 3 does.
    // Null is not treated as empty: a null text fails even against "*", which accepts an empty
    // one.
    const Case cases[] = {
        {"extension without case", "report.TXT", "*.txt", false, true},
        {"extension with case", "report.TXT", "*.txt", true, false},
        {"empty text against two stars", "", "**", true, true},
        {"empty text against an empty pattern", "", "", true, true},
        {"empty text against a letter", "", "a", true, false},
        {"empty text against star and letter", "", "*a", true, false},
        {"text against an empty pattern", "a", "", true, false},
        {"no star, equal", "abc", "abc", true, true},
        {"no star, other case", "abc", "ABC", true, false},
        {"no star, other case, insensitive", "abc", "ABC", false, true},
        {"no star, prefix only", "abc", "ab", true, false},
        {"no star, longer pattern", "ab", "abc", true, false},
        {"star alone", "anything", "*", true, true},
        {"prefix and star", "abc", "a*", true, true},
        {"wrong prefix", "abc", "b*", true, false},
        {"star and suffix", "abc", "*c", true, true},
        {"star and wrong suffix", "abc", "*b", true, false},
        {"star in the middle, empty run", "ac", "a*c", true, true},
        {"stars around every byte", "abc", "*a*b*c*", true, true},
        {"middle segment", "abc", "*b*", true, true},
        {"absent middle segment", "abc", "*d*", true, false},
        {"consecutive stars", "abc", "a***c", true, true},
        {"prefix and suffix must not overlap", "a", "a*a", true, false},
        {"middle and suffix must not overlap", "ab", "*ab*b", true, false},
        {"middle found first, suffix after it", "abb", "*ab*b", true, true},
        {"suffix needs the last bytes", "abcbc", "*bc", true, true},
        {"middle segment then suffix", "abcb", "a*b*b", true, true},
        {"middle segment repeated", "xaXaXy", "x*aX*y", true, true},
        {"insensitive middle segment", "README.Md", "read*.MD", false, true},
        {"insensitive is ASCII only", "\xe9t\xe9", "\xc9*", false, false},
        {"other bytes stand for themselves", "a?b", "a?b", true, true},
        {"question mark is not a wildcard", "axb", "a?b", true, false},
        {"null text", nullptr, "*", true, false},
        {"null pattern", "", nullptr, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vantrel::matchesWildcard(c.text, c.pattern, c.caseSensitive), c.matches);
    }
}

TEST(StringFunctions, NullSafeComparisons) {
    struct Case {
        const char *what;
        const char *a;
        const char *b;
        // Must be exactly -1, 0 or 1, so "a" against "z" may not return the byte difference.
        int strcmpResult; // exact
        int stricmpSign;
    };
    // Byte e9 is 233 unsigned and sorts after 'a' (97); read as a signed char it would be negative
    // and sort before it. '_' is 95, above 'A' (65) but below 'a' (97), which is why the two
    // functions disagree in the last row.
    const Case cases[] = {
        {"both null", nullptr, nullptr, 0, 0},
        {"null equals empty", nullptr, "", 0, 0},
        {"null before text", nullptr, "a", -1, -1},
        {"text after null", "a", nullptr, 1, 1},
        {"equal", "abc", "abc", 0, 0},
        {"far apart is still -1", "a", "z", -1, -1},
        {"far apart is still 1", "z", "a", 1, 1},
        {"prefix first", "ab", "abc", -1, -1},
        {"bytes are unsigned", "\xe9", "a", 1, 1},
        {"case differs", "ABC", "abc", -1, 0},
        {"case differs and the letter sorts later", "b", "A", 1, 1},
        // Letters compare in lower case, so '_' sorts before them.
        {"underscore against a capital", "_", "A", 1, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vantrel::strcmpNullSafe(c.a, c.b), c.strcmpResult);
        EXPECT_EQ(sign(vantrel::stricmpNullSafe(c.a, c.b)), c.stricmpSign);
    }

    struct CountCase {
        const char *what;
        const char *a;
        const char *b;
        int count;
        int strncmpSign;
        int strnicmpSign;
    };
    // "abcX" and "abcY" are equal for 3 bytes and differ at the fourth. A count of 10 on 3-byte
    // strings must stop at the terminator, and a count of 0 makes even different strings equal.
    const CountCase counted[] = {
        {"equal in the counted part", "abcX", "abcY", 3, 0, 0},
        {"differs in the counted part", "abcX", "abcY", 4, -1, -1},
        {"case in the counted part", "ABCx", "abcy", 3, -1, 0},
        {"count past both ends", "abc", "abc", 10, 0, 0},
        {"count zero", "a", "b", 0, 0, 0},
        {"null against text", nullptr, "a", 1, -1, -1},
        {"text against null", "a", nullptr, 1, 1, 1},
    };
    for (const auto &c : counted) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(sign(vantrel::strncmpNullSafe(c.a, c.b, c.count)), c.strncmpSign);
        EXPECT_EQ(sign(vantrel::strnicmpNullSafe(c.a, c.b, c.count)), c.strnicmpSign);
    }
}

TEST(StringFunctions, NullSafeSearches) {
    const char *text = "abcabc";
    EXPECT_EQ(vantrel::strchrNullSafe(text, 'c'), text + 2);
    EXPECT_EQ(vantrel::strchrNullSafe(text, 'z'), nullptr);
    EXPECT_EQ(vantrel::strchrNullSafe(nullptr, 'a'), nullptr);

    // The match spans the two halves of "abcabc", starting at the 'c' at offset 2.
    EXPECT_EQ(vantrel::strstrNullSafe(text, "ca"), text + 2);
    EXPECT_EQ(vantrel::strstrNullSafe(text, "cb"), nullptr);
    // A null needle acts as an empty one, which is found at the start of the text.
    EXPECT_EQ(vantrel::strstrNullSafe(text, nullptr), text);
    EXPECT_EQ(vantrel::strstrNullSafe(nullptr, "a"), nullptr);
    const char *bothNull = vantrel::strstrNullSafe(nullptr, nullptr);
    // With both arguments null the result is a pointer to an empty string, not null; the assertion
    // guards the dereference that follows.
    ASSERT_NE(bothNull, nullptr);
    EXPECT_EQ(*bothNull, '\0');
}
