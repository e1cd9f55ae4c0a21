#include "foundation/text/XString.h"
#include "foundation/charsets/Charset.h"
#include "foundation/containers/DataBuffer.h"
#include "platform/system/CodePages.h"
#include "platform/time/SysTime.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using vantrel::Charset;
using vantrel::DataBuffer;
using vantrel::XString;
using vantrel::test::readFileBytes;
using vantrel::test::TempDir;
using vantrel::test::writeFileBytes;

namespace {

// Runs each test under ANSI code page 1252 and restores the process-wide pages afterwards.
class XStringTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_ansi = vantrel::platform::getAnsiCodePage();
        m_oem = vantrel::platform::getOemCodePage();
        vantrel::platform::setCodePages(1252, 437);
    }
    void TearDown() override { vantrel::platform::setCodePages(m_ansi, m_oem); }

private:
    int m_ansi = 0;
    int m_oem = 0;
};

std::string bytesOf(const DataBuffer &db) {
    if (db.getSize() == 0)
        return {};
    return std::string(reinterpret_cast<const char *>(db.getData2()), db.getSize());
}

std::string utf16Bytes(const std::u16string &s) {
    std::string out;
    for (char16_t u : s) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

// Which forms are valid, as "U", "A", "8" in that order.
std::string validForms(const XString &x) {
    std::string s;
    if (x.isUnicodeValid())
        s += "U";
    if (x.isAnsiValid())
        s += "A";
    if (x.isUtf8Valid())
        s += "8";
    return s;
}

enum class From { Ansi, Utf8, Unicode };

void setFrom(XString &x, From from, const std::string &ansi, const std::string &utf8,
             const std::u16string &utf16) {
    switch (from) {
    case From::Ansi:
        x.setFromAnsiN(ansi.data(), static_cast<int>(ansi.size()));
        break;
    case From::Utf8:
        x.setFromUtf8N(utf8.data(), static_cast<int>(utf8.size()));
        break;
    case From::Unicode:
        x.setFromUnicode2(utf16.data(), static_cast<int>(utf16.size()));
        break;
    }
}

} // namespace

TEST_F(XStringTest, EmptyStateAndSetterFlags) {
    XString x;
    EXPECT_EQ(validForms(x), "UA8");
    EXPECT_EQ(bytesOf(x.getUnicodeDbRaw()), std::string(2, '\0'));
    EXPECT_EQ(x.getNumChars(), 0);
    EXPECT_STREQ(x.getUtf8(), "");
    EXPECT_TRUE(x.isAnsiConvertible());

    struct Case {
        const char *what;
        std::function<void(XString &)> set;
        std::string forms;
    };
    const Case cases[] = {
        {"ANSI", [](XString &s) { s.setFromAnsi("caf\xE9"); }, "A"},
        {"counted ANSI", [](XString &s) { s.setFromAnsiN("caf\xE9zz", 4); }, "A"},
        {"UTF-8", [](XString &s) { s.setFromUtf8("caf\xC3\xA9"); }, "8"},
        {"UTF-16", [](XString &s) { s.setFromUnicode(u"caf\u00E9"); }, "U"},
        {"counted UTF-16", [](XString &s) { s.setFromUnicode2(u"caf\u00E9!!", 4); }, "U"},
        {"BSTR", [](XString &s) { s.setFromBstr(u"caf\u00E9"); }, "U"},
        {"ANSI-or-UTF-8 with the flag",
         [](XString &s) { s.setFromAnsiOrUtf8("caf\xC3\xA9", true); }, "8"},
        {"null ANSI clears", [](XString &s) { s.setFromAnsi(nullptr); }, "UA8"},
        {"empty UTF-8 clears", [](XString &s) { s.setFromUtf8(""); }, "UA8"},
        {"zero-count UTF-16 clears", [](XString &s) { s.setFromUnicode2(u"abc", 0); }, "UA8"},
        {"empty BSTR clears", [](XString &s) { s.setFromBstr(u""); }, "UA8"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        XString s;
        s.setFromUtf8("previous text");
        c.set(s);
        EXPECT_EQ(validForms(s), c.forms);
        if (c.forms == "UA8") {
            EXPECT_EQ(s.getSizeUnicode(), 0);
        } else {
            EXPECT_STREQ(s.getUtf8(), "caf\xC3\xA9");
            EXPECT_EQ(s.getSizeUnicode(), 8);
        }
    }
}

// Every form set, every form read: the text holds "€é" plus a character of each width.
TEST_F(XStringTest, GettersConvertBetweenForms) {
    struct Case {
        const char *what;
        std::string ansi;
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"ASCII", "Hello, world", "Hello, world", u"Hello, world"},
        {"euro and accents", "\x80 \xE9\xFC", "\xE2\x82\xAC \xC3\xA9\xC3\xBC",
         u"\u20AC \u00E9\u00FC"},
        {"1252 specials", "\x85\x99\x9F", "\xE2\x80\xA6\xE2\x84\xA2\xC5\xB8",
         u"\u2026\u2122\u0178"},
        {"one byte", "\xFF", "\xC3\xBF", u"\u00FF"},
    };
    for (const auto &c : cases) {
        for (From from : {From::Ansi, From::Utf8, From::Unicode}) {
            SCOPED_TRACE(std::string(c.what) + " from form " + std::to_string(int(from)));
            XString x;
            setFrom(x, from, c.ansi, c.utf8, c.utf16);
            EXPECT_EQ(std::string(x.getAnsi()), c.ansi);
            EXPECT_EQ(std::string(x.getUtf8()), c.utf8);
            EXPECT_EQ(std::u16string(x.getUnicode()), c.utf16);
            EXPECT_EQ(x.toBstr(), c.utf16);
            EXPECT_EQ(validForms(x), "UA8");
            EXPECT_EQ(x.getSizeAnsi(), static_cast<int>(c.ansi.size()));
            EXPECT_EQ(x.getSizeUtf8(), static_cast<int>(c.utf8.size()));
            EXPECT_EQ(x.getSizeUnicode(), static_cast<int>(c.utf16.size() * 2));
            EXPECT_TRUE(x.isAnsiConvertible());
        }
    }

    // Each getter fills only its own form, from the order the forms are preferred in.
    XString x;
    x.setFromUtf8("\xC3\xA9");
    x.getUnicode();
    EXPECT_EQ(validForms(x), "U8");
    x.getAnsi();
    EXPECT_EQ(validForms(x), "UA8");
}

// A leading U+FEFF or U+FFFE is text here, not a byte-order mark.
TEST_F(XStringTest, LeadingMarkCharactersAreKept) {
    struct Case {
        const char *what;
        std::string utf8;
        std::u16string utf16;
    };
    const Case cases[] = {
        {"U+FEFF",
         "\xEF\xBB\xBF"
         "a",
         u"\uFEFFa"},
        {"U+FFFE",
         "\xEF\xBF\xBE"
         "ab",
         u"\uFFFEab"},
        {"two U+FEFF", "\xEF\xBB\xBF\xEF\xBB\xBF", u"\uFEFF\uFEFF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        XString a, b;
        a.setFromUtf8(c.utf8.c_str());
        EXPECT_EQ(std::u16string(a.getUnicode()), c.utf16);
        b.setFromUnicode(c.utf16.c_str());
        EXPECT_EQ(std::string(b.getUtf8()), c.utf8);
        EXPECT_FALSE(b.isAnsiConvertible());

        Charset cs;
        cs.setByName("utf-16le");
        DataBuffer out;
        EXPECT_TRUE(a.getConverted(cs, out));
        EXPECT_EQ(bytesOf(out), utf16Bytes(c.utf16));
    }
}

TEST_F(XStringTest, AnsiLosslessState) {
    struct Case {
        const char *what;
        const char *utf8;
        bool lossless;
        std::string ansi;
    };
    const Case cases[] = {
        {"euro sign", "\xE2\x82\xAC", true, "\x80"},
        {"empty", "", true, ""},
        {"CJK character",
         "a\xE4\xB8\x80"
         "b",
         false, ""},
        {"best-fit A with macron", "\xC4\x80", false, "A"},
        {"astral character", "\xF0\x9F\x98\x80", false, ""},
    };
    for (const auto &c : cases) {
        for (bool viaUnicode : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (viaUnicode ? " via UTF-16" : " via UTF-8"));
            XString x;
            x.setFromUtf8(c.utf8);
            if (viaUnicode) {
                std::u16string u = x.getUnicode();
                x.setFromUnicode(u.c_str());
            }
            EXPECT_EQ(x.isAnsiConvertible(), c.lossless);
            EXPECT_TRUE(x.isAnsiValid());
            if (c.lossless || !c.ansi.empty()) {
                EXPECT_EQ(std::string(x.getAnsi()), c.ansi);
            }
            // The answer stays until the next setter, whatever is read meanwhile; the text
            // keeps the characters its ANSI form lacks.
            EXPECT_STREQ(x.getUtf8(), c.utf8);
            x.getUnicode();
            EXPECT_EQ(x.isAnsiConvertible(), c.lossless);
            x.setFromAnsi("plain");
            EXPECT_TRUE(x.isAnsiConvertible());
        }
    }

    // A UTF-8 form with an invalid byte does not survive the trip through ANSI.
    XString bad;
    bad.setFromUtf8("a\xFF");
    EXPECT_FALSE(bad.isAnsiConvertible());

    // setFromAnsi knows its answer without converting anything.
    XString x;
    x.setFromAnsi("\xE9");
    EXPECT_TRUE(x.isAnsiConvertible());
    EXPECT_EQ(validForms(x), "A");
}

// The ANSI form and the lossless answer belong to the code page they were made in.
TEST_F(XStringTest, FollowsAnsiCodePageChanges) {
    XString zhe;
    zhe.setFromUtf8("\xD0\x96");
    EXPECT_FALSE(zhe.isAnsiConvertible());
    vantrel::platform::setCodePages(1251, 0);
    EXPECT_FALSE(zhe.isAnsiValid());
    EXPECT_TRUE(zhe.isAnsiConvertible());
    EXPECT_EQ(std::string(zhe.getAnsi()), "\xC6");

    // ANSI text of 1251 keeps its meaning after the page changes back.
    XString a;
    a.setFromAnsi("\xC6");
    vantrel::platform::setCodePages(1252, 0);
    EXPECT_EQ(std::string(a.getUtf8()), "\xD0\x96");
    EXPECT_FALSE(a.isAnsiConvertible());
}

TEST_F(XStringTest, NumCharsAndIndexing) {
    XString x;
    x.setFromUtf8("\xC3\xA9\xC3\xA8\xC3\xAA");
    EXPECT_EQ(x.getNumChars(), 3);
    EXPECT_EQ(x.charAt(0), u'\u00E9');
    EXPECT_EQ(x.charAt(2), u'\u00EA');
    EXPECT_EQ(x.charAt(3), 0);
    EXPECT_EQ(x.charAt(-1), 0);
    EXPECT_EQ(x.ansiCharAt(1), '\xE8');
    EXPECT_EQ(x.ansiCharAt(3), 0);
    EXPECT_EQ(x.ansiCharAt(-1), 0);
    EXPECT_EQ(x.lastAnsiChar(), '\xEA');

    // With the ANSI form valid the count is its byte count, and the units stay bounded by the
    // UTF-16 text even where that count is larger.
    vantrel::platform::setCodePages(932, 0);
    XString jp;
    jp.setFromUtf8("\xE6\x97\xA5\xE6\x9C\xAC");
    EXPECT_EQ(jp.getNumChars(), 2);
    EXPECT_EQ(std::string(jp.getAnsi()), "\x93\xFA\x96\x7B");
    EXPECT_EQ(jp.getNumChars(), 4);
    EXPECT_EQ(jp.charAt(1), u'\u672C');
    EXPECT_EQ(jp.charAt(2), 0);
    EXPECT_EQ(jp.charAt(3), 0);

    XString empty;
    EXPECT_EQ(empty.lastAnsiChar(), 0);
}

TEST_F(XStringTest, Substring) {
    struct Case {
        const char *what;
        int start;
        int count;
        std::u16string out;
    };
    const Case cases[] = {
        {"middle", 1, 2, u"\u00E9\u20AC"},
        {"count cut at the end", 2, 100, u"\u20AC\U0001F600z"},
        {"negative start is 0", -5, 1, u"a"},
        {"negative count is 0", 1, -1, u""},
        {"start at the end", 6, 1, u""},
        {"start past the end", 50, 1, u""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        XString x, out;
        x.setFromUtf8("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");
        out.setFromUtf8("old");
        x.substring(c.start, c.count, out);
        EXPECT_EQ(std::u16string(out.getUnicode()), c.out);
        EXPECT_EQ(out.toBstr(), c.out);
    }

    XString self;
    self.setFromUnicode(u"abcdef");
    self.substring(2, 3, self);
    EXPECT_EQ(std::u16string(self.getUnicode()), u"cde");

    XString empty, out;
    out.setFromUtf8("x");
    empty.substring(0, 1, out);
    EXPECT_EQ(out.getNumChars(), 0);
}

TEST_F(XStringTest, MutatorsLeaveTheirFormValid) {
    struct Case {
        const char *what;
        std::function<void(XString &)> setUp;
        std::function<void(XString &)> change;
        std::string forms;
        const char *utf8;
    };
    auto fromAnsi = [](XString &s) { s.setFromAnsi("Caf\xE9\r\n"); };
    auto fromUtf8 = [](XString &s) {
        s.setFromUtf8("Caf\xC3\xA9\r\n");
        s.getAnsi();
        s.getUnicode();
    };
    const Case cases[] = {
        {"appendUtf8 after setFromAnsi", fromAnsi, [](XString &s) { s.appendUtf8("\xE2\x82\xAC"); },
         "8", "Caf\xC3\xA9\r\n\xE2\x82\xAC"},
        {"appendUtf8N", fromUtf8, [](XString &s) { s.appendUtf8N("xyz", 2); }, "8",
         "Caf\xC3\xA9\r\nxy"},
        {"prependUtf8", fromAnsi, [](XString &s) { s.prependUtf8("\xC3\xBC"); }, "8",
         "\xC3\xBC"
         "Caf\xC3\xA9\r\n"},
        {"appendInt", fromAnsi, [](XString &s) { s.appendInt(-42); }, "8", "Caf\xC3\xA9\r\n-42"},
        {"toLF with ANSI valid", fromAnsi, [](XString &s) { s.toLF(); }, "8", "Caf\xC3\xA9\n"},
        {"trimWhitespace", fromUtf8, [](XString &s) { s.trimWhitespace(); }, "8", "Caf\xC3\xA9"},
        {"replaceAll that finds nothing", fromUtf8,
         [](XString &s) { EXPECT_EQ(s.replaceAllOccurancesUtf8("zz", "y"), 0); }, "UA8",
         "Caf\xC3\xA9\r\n"},
        {"replaceAll that replaces", fromUtf8,
         [](XString &s) { EXPECT_EQ(s.replaceAllOccurancesUtf8("\xC3\xA9", "e"), 1); }, "8",
         "Cafe\r\n"},
        {"replaceFirst that finds nothing", fromUtf8,
         [](XString &s) { EXPECT_FALSE(s.replaceFirstOccuranceUtf8("zz", "y")); }, "UA8",
         "Caf\xC3\xA9\r\n"},
        {"appendAnsi", fromUtf8, [](XString &s) { s.appendAnsi("\x80"); }, "A",
         "Caf\xC3\xA9\r\n\xE2\x82\xAC"},
        {"prependAnsi", fromUtf8, [](XString &s) { s.prependAnsi("\xFC"); }, "A",
         "\xC3\xBC"
         "Caf\xC3\xA9\r\n"},
        {"toUpperCase is Latin-1", fromUtf8, [](XString &s) { s.toUpperCase(); }, "A",
         "CAF\xC3\x89\r\n"},
        {"toLowerCase", fromUtf8, [](XString &s) { s.toLowerCase(); }, "A", "caf\xC3\xA9\r\n"},
        {"shortenAnsi", fromUtf8, [](XString &s) { s.shortenAnsi(3); }, "A", "Caf"},
        {"replaceChar", fromUtf8, [](XString &s) { s.replaceChar('\xE9', 'e'); }, "A", "Cafe\r\n"},
        {"chopAtFirstChar", fromUtf8, [](XString &s) { s.chopAtFirstChar('f'); }, "A", "Ca"},
        {"removeCharOccurances", fromUtf8, [](XString &s) { s.removeCharOccurances('\r'); }, "A",
         "Caf\xC3\xA9\n"},
        {"appendUnicode", fromAnsi, [](XString &s) { s.appendUnicode(u"\u20AC"); }, "U",
         "Caf\xC3\xA9\r\n\xE2\x82\xAC"},
        {"appendUnicodeN", fromUtf8, [](XString &s) { s.appendUnicodeN(u"\U0001F600!", 2); }, "U",
         "Caf\xC3\xA9\r\n\xF0\x9F\x98\x80"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        XString s;
        c.setUp(s);
        c.change(s);
        EXPECT_EQ(validForms(s), c.forms);
        EXPECT_EQ(std::string(s.getUtf8()), c.utf8);
        // The other forms are made again from the changed one.
        XString check;
        check.setFromUtf8(c.utf8);
        EXPECT_EQ(std::u16string(s.getUnicode()), std::u16string(check.getUnicode()));
    }
}

TEST_F(XStringTest, AppendX) {
    struct Case {
        const char *what;
        std::function<void(XString &)> setOther;
        const char *utf8;
    };
    const Case cases[] = {
        {"ANSI only", [](XString &o) { o.setFromAnsi("\xE9"); }, "x\xC3\xA9"},
        {"UTF-16 only", [](XString &o) { o.setFromUnicode(u"\u4E00"); }, "x\xE4\xB8\x80"},
        {"UTF-8 only", [](XString &o) { o.setFromUtf8("\xE4\xB8\x80"); }, "x\xE4\xB8\x80"},
        // The other's ANSI form holds "A": appending it would lose the character.
        {"lossy ANSI form valid",
         [](XString &o) {
             o.setFromUtf8("\xC4\x80");
             o.getAnsi();
         },
         "x\xC4\x80"},
        {"lossless ANSI form valid",
         [](XString &o) {
             o.setFromUtf8("\xC3\xA9");
             o.isAnsiConvertible();
         },
         "x\xC3\xA9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        XString x, other;
        x.setFromUtf8("x");
        c.setOther(other);
        EXPECT_TRUE(x.appendX(other));
        EXPECT_EQ(std::string(x.getUtf8()), c.utf8);
    }

    XString self;
    self.setFromUnicode(u"ab");
    self.appendX(self);
    EXPECT_EQ(std::u16string(self.getUnicode()), u"abab");
}

TEST_F(XStringTest, Comparisons) {
    XString utf8, unicode, ansi, lossy, upper;
    utf8.setFromUtf8("caf\xC3\xA9");
    unicode.setFromUnicode(u"caf\u00E9");
    ansi.setFromAnsi("caf\xE9");
    upper.setFromUtf8("CAF\xC3\xA9");
    EXPECT_TRUE(utf8.equalsX(unicode));
    EXPECT_TRUE(unicode.equalsX(utf8));
    EXPECT_TRUE(utf8.equalsX(ansi));
    EXPECT_TRUE(ansi.equalsX(unicode));
    EXPECT_FALSE(utf8.equalsX(upper));
    EXPECT_TRUE(utf8.equalsIgnoreCaseX(upper));
    EXPECT_TRUE(upper.equalsIgnoreCaseX(ansi));
    EXPECT_TRUE(unicode.equalsIgnoreCaseUtf8("CaF\xC3\xA9"));
    EXPECT_FALSE(unicode.equalsIgnoreCaseUtf8("CaF\xC3\x89"));
    EXPECT_TRUE(utf8.equalsUtf8("caf\xC3\xA9"));
    EXPECT_TRUE(utf8.equalsAnsi("caf\xE9"));
    EXPECT_TRUE(utf8.equalsIgnoreCaseAnsi("CAF\xE9"));
    EXPECT_EQ(utf8.compareX(ansi), 0);
    EXPECT_LT(utf8.compareAnsi("cag"), 0);
    EXPECT_GT(utf8.compareAnsi("caf"), 0);

    // Best fit makes the ANSI form of U+0100 "A"; the texts still differ.
    lossy.setFromUtf8("\xC4\x80");
    XString plainA;
    plainA.setFromAnsi("A");
    EXPECT_EQ(std::string(lossy.getAnsi()), "A");
    EXPECT_FALSE(lossy.equalsX(plainA));
    EXPECT_FALSE(plainA.equalsX(lossy));
    EXPECT_FALSE(lossy.equalsIgnoreCaseX(plainA));
    EXPECT_FALSE(lossy.equalsAnsi("A"));
    EXPECT_FALSE(lossy.equalsIgnoreCaseAnsi("a"));
    EXPECT_NE(lossy.compareX(plainA), 0);
    EXPECT_NE(lossy.compareAnsi("A"), 0);
    EXPECT_EQ(-lossy.compareX(plainA), plainA.compareX(lossy));
    XString lossy2;
    lossy2.setFromUnicode(u"\u0100");
    EXPECT_TRUE(lossy.equalsX(lossy2));
    EXPECT_EQ(lossy.compareX(lossy2), 0);
}

TEST_F(XStringTest, Searches) {
    XString x;
    x.setFromUtf8("a\xC3\xA9\xE2\x82\xAC"
                  "b.TXT");
    EXPECT_EQ(x.indexOfUtf8("b"), 3);
    EXPECT_EQ(x.indexOfUtf8("a"), 0);
    EXPECT_EQ(x.indexOfUtf8("zz"), -1);
    EXPECT_EQ(x.indexOfUtf8(nullptr), -1);
    EXPECT_EQ(x.indexOfAnsi("b"), 3);
    EXPECT_EQ(x.indexOfAnsi(nullptr), -1);
    EXPECT_TRUE(x.beginsWithUtf8("a\xC3\xA9"));
    EXPECT_TRUE(x.beginsWithAnsi("a\xE9"));
    EXPECT_TRUE(x.endsWithUtf8(".TXT"));
    EXPECT_TRUE(x.matchesWildcardUtf8("*.txt", false));
    EXPECT_FALSE(x.matchesWildcardAnsi("*.txt", true));
    EXPECT_TRUE(x.containsSubstringUtf8("\xE2\x82\xAC"));
    EXPECT_TRUE(x.containsSubstringAnsi("\x80"));
    EXPECT_TRUE(x.containsSubstringNoCaseAnsi("B.t"));
    EXPECT_TRUE(x.containsSubstringNoCaseUtf8("\xE2\x82\xAC"
                                              "B"));
    EXPECT_FALSE(x.containsSubstringNoCaseUtf8(nullptr));

    // The index counts UTF-16 units, two for a character beyond the BMP.
    XString astral;
    astral.setFromUtf8("\xF0\x9F\x98\x80x");
    EXPECT_EQ(astral.indexOfUtf8("x"), 2);
}

TEST_F(XStringTest, NumbersFromText) {
    struct Case {
        const char *text;
        int i;
        double d;
    };
    const Case cases[] = {
        {"42", 42, 42.0},
        {"  -17abc", -17, -17.0},
        {"+8", 8, 8.0},
        {"", 0, 0.0},
        {"abc", 0, 0.0},
        {"3.75e2", 3, 375.0},
        {"99999999999", 2147483647, 99999999999.0},
        {"-99999999999", -2147483647 - 1, -99999999999.0},
        {"1e999", 1, HUGE_VAL},
        {"1e-999", 1, 0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        XString x;
        x.setFromUtf8(c.text);
        EXPECT_EQ(x.intValue(), c.i);
        EXPECT_EQ(x.doubleValue(), c.d);
    }
}

TEST_F(XStringTest, ConvertedToCharset) {
    struct Case {
        const char *what;
        const char *charset;
        bool preamble;
        std::string out;
    };
    const Case cases[] = {
        {"UTF-8", "utf-8", false, "\xE2\x82\xAC\xC3\xA9"},
        {"UTF-8 with mark", "utf-8", true, "\xEF\xBB\xBF\xE2\x82\xAC\xC3\xA9"},
        {"UTF-16LE with mark", "utf-16le", true, std::string("\xFF\xFE\xAC\x20\xE9\x00", 6)},
        {"UTF-16BE with mark", "utf-16be", true, std::string("\xFE\xFF\x20\xAC\x00\xE9", 6)},
        {"1252 has no mark", "windows-1252", true, "\x80\xE9"},
        {"unknown name is ANSI", "no-such-charset", false, "\x80\xE9"},
        {"ISO-8859-15", "iso-8859-15", false, "\xA4\xE9"},
    };
    for (const auto &c : cases) {
        for (bool fromUnicode : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (fromUnicode ? " from UTF-16" : " from UTF-8"));
            XString x;
            if (fromUnicode)
                x.setFromUnicode(u"\u20AC\u00E9");
            else
                x.setFromUtf8("\xE2\x82\xAC\xC3\xA9");
            Charset cs;
            cs.setByName(c.charset);
            DataBuffer out;
            out.append("stale", 5);
            EXPECT_TRUE(c.preamble ? x.getConvertedWithPreamble(cs, out) : x.getConverted(cs, out));
            EXPECT_EQ(bytesOf(out), c.out);
        }
    }

    XString x;
    Charset cs;
    cs.setByName("utf-8");
    DataBuffer out;
    out.append("stale", 5);
    EXPECT_TRUE(x.getConvertedWithPreamble(cs, out));
    EXPECT_EQ(out.getSize(), 0u);

    x.setFromUtf8("a\xE4\xB8\x80");
    cs.setByName("windows-1252");
    EXPECT_FALSE(x.getConverted(cs, out));
    EXPECT_EQ(bytesOf(out), "a");
}

TEST_F(XStringTest, EncodeAndDecodeInCharset) {
    struct Case {
        const char *what;
        std::function<bool(XString &)> op;
        const char *in;
        const char *out;
    };
    const Case cases[] = {
        {"base64 of UTF-8", [](XString &s) { return s.base64EncodeCharset("utf-8"); }, "\xC3\xA9",
         "w6k="},
        {"base64 of 1252", [](XString &s) { return s.base64EncodeCharset("windows-1252"); },
         "\xC3\xA9", "6Q=="},
        {"base64 decoded as 1252", [](XString &s) { return s.base64DecodeCharset("windows-1252"); },
         "6Q==", "\xC3\xA9"},
        {"base64 decoded as UTF-8", [](XString &s) { return s.base64DecodeCharset("utf-8"); },
         "w6k=", "\xC3\xA9"},
        {"hex of UTF-16LE", [](XString &s) { return s.hexEncodeCharset("utf-16le"); },
         "A\xE2\x82\xAC", "4100AC20"},
        {"URL form of 1252", [](XString &s) { return s.urlEncodeCharset("windows-1252"); },
         "a b\xC3\xA9", "a+b%E9"},
        {"URL form decoded as UTF-8", [](XString &s) { return s.urlDecodeCharset("utf-8"); },
         "a+b%C3%A9", "a b\xC3\xA9"},
        {"URL form decoded, unknown name is ANSI",
         [](XString &s) { return s.urlDecodeCharset("bogus"); }, "%80", "\xE2\x82\xAC"},
        {"quoted-printable of 1252", [](XString &s) { return s.qpEncodeCharset("windows-1252"); },
         "caf\xC3\xA9", "caf=E9"},
        {"quoted-printable decoded", [](XString &s) { return s.qpDecodeCharset("iso-8859-1"); },
         "caf=E9", "caf\xC3\xA9"},
        {"empty text", [](XString &s) { return s.base64EncodeCharset("utf-8"); }, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        XString x;
        x.setFromUtf8(c.in);
        EXPECT_TRUE(c.op(x));
        EXPECT_STREQ(x.getUtf8(), c.out);
    }
}

TEST_F(XStringTest, ReadAndWriteFiles) {
    TempDir dir;
    XString path, charset, text;
    path.setFromUtf8(dir.file("\xC3\xA9t\xC3\xA9.txt").c_str());
    charset.setFromUtf8("windows-1252");
    text.setFromUtf8("\xE2\x82\xAC 5");
    ASSERT_TRUE(text.writeToFile(path, charset));
    EXPECT_EQ(readFileBytes(dir.file("\xC3\xA9t\xC3\xA9.txt")), "\x80 5");

    XString back;
    back.setFromUtf8("old");
    ASSERT_TRUE(back.readFile(path, charset));
    EXPECT_STREQ(back.getUtf8(), "\xE2\x82\xAC 5");

    // A mark at the start of a file is a mark, not text.
    writeFileBytes(dir.file("u16.txt"), std::string("\xFF\xFE\x41\x00\xE9\x00", 6));
    XString u16Path, u16Charset;
    u16Path.setFromUtf8(dir.file("u16.txt").c_str());
    u16Charset.setFromUtf8("utf-16");
    ASSERT_TRUE(back.readFile(u16Path, u16Charset));
    EXPECT_STREQ(back.getUtf8(), "A\xC3\xA9");

    XString missing;
    missing.setFromUtf8(dir.file("missing.txt").c_str());
    EXPECT_FALSE(back.readFile(missing, charset));
    EXPECT_EQ(back.getNumChars(), 0);

    // The path is this object itself.
    XString self;
    self.setFromUtf8(dir.file("\xC3\xA9t\xC3\xA9.txt").c_str());
    ASSERT_TRUE(self.readFile(self, charset));
    EXPECT_STREQ(self.getUtf8(), "\xE2\x82\xAC 5");

    // A NUL inside the path would name a shorter one.
    const std::string real = dir.file("a");
    writeFileBytes(real, "secret");
    XString nulPath;
    const std::string withNul = real + std::string(1, '\0') + ".txt";
    nulPath.setFromUtf8N(withNul.data(), static_cast<int>(withNul.size()));
    EXPECT_FALSE(back.readFile(nulPath, charset));
    EXPECT_FALSE(text.writeToFile(nulPath, charset));
    EXPECT_EQ(readFileBytes(real), "secret");
}

TEST_F(XStringTest, DatesInIso8601Form) {
    vantrel::platform::SystemTime t;
    t.wYear = 2026;
    t.wMonth = 12;
    t.wDay = 27;
    t.wHour = 16;
    t.wMinute = 5;
    t.wSecond = 9;
    XString x;
    ASSERT_TRUE(x.loadSystemTime(t));
    EXPECT_STREQ(x.getUtf8(), "2026-12-27T16:05:09Z");
    vantrel::platform::SystemTime back;
    ASSERT_TRUE(x.getSystemTime(back));
    EXPECT_EQ(back.wYear, 2026);
    EXPECT_EQ(back.wMonth, 12);
    EXPECT_EQ(back.wDay, 27);
    EXPECT_EQ(back.wHour, 16);
    EXPECT_EQ(back.wMinute, 5);
    EXPECT_EQ(back.wSecond, 9);

    // Not a date: false, and an invalid record leaves the text alone.
    XString text;
    text.setFromUtf8("<a&b>\xC3\xA9");
    EXPECT_FALSE(text.getSystemTime(back));
    EXPECT_FALSE(text.loadSystemTime(vantrel::platform::SystemTime{}));
    EXPECT_STREQ(text.getUtf8(), "<a&b>\xC3\xA9");
}

TEST_F(XStringTest, CopyAndMinimize) {
    XString x;
    x.setFromUtf8("caf\xC3\xA9");
    x.getAnsi();
    XString copy;
    copy.copyFromX(x);
    EXPECT_EQ(validForms(copy), "A8");
    EXPECT_EQ(bytesOf(copy.getUnicodeDbRaw()), bytesOf(x.getUnicodeDbRaw()));
    EXPECT_STREQ(copy.getAnsi(), "caf\xE9");

    struct Case {
        const char *what;
        std::function<void(XString &)> set;
        std::string kept;
    };
    const Case cases[] = {
        {"UTF-8 kept first",
         [](XString &s) {
             s.setFromUnicode(u"caf\u00E9");
             s.getUtf8();
             s.getAnsi();
         },
         "8"},
        {"then ANSI",
         [](XString &s) {
             s.setFromUnicode(u"caf\u00E9");
             s.getAnsi();
         },
         "A"},
        {"then UTF-16", [](XString &s) { s.setFromUnicode(u"caf\u00E9"); }, "U"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        XString s;
        c.set(s);
        s.minimizeMemoryUsage();
        EXPECT_EQ(validForms(s), c.kept);
        EXPECT_EQ(std::u16string(s.getUnicode()), u"caf\u00E9");
    }
}
