/*
 * Checks how UnicodeInfo sorts UTF-16 units into blocks and how those counts lead to a code page.
 * Both tests call analyze first, since the counts and the charset choice are read from what it
 * stored. The first reads the counts directly; the second lets chooseCharset fill a Charset and
 * compares it with one built from the expected code page.
 */
#include "foundation/unicode/UnicodeInfo.h"
#include "foundation/charsets/Charset.h"

#include <gtest/gtest.h>

#include <string>

using vantrel::Charset;
using vantrel::UnicodeInfo;

TEST(UnicodeInfo, CountsBlocks) {
    // One unit of each block, and one of each ignored range.
    const std::u16string text = u"a\u00e9\u0142\u03b1\u05d0\u0627\u3042\u2f00\uac00\u1100"
                                u"\u4e00\u3400\u0e01\u0416\u2603\u3000\uff01\u3200\ufe30"
                                u"\u20ac\xd83d\xde00";
    UnicodeInfo info;
    info.analyze(text.data(), static_cast<int32_t>(text.size()));
    // The literal holds 22 units: the counts expected below add up to 17, and the five ignored
    // symbols make up the rest. The supplementary character is written as two surrogates, so it
    // adds 2 here.
    EXPECT_EQ(info.getTotal(), static_cast<int32_t>(text.size()));
    struct Case {
        uint32_t index;
        int32_t count;
    };
    const Case cases[] = {
        {UnicodeInfo::kAscii, 1},
        {UnicodeInfo::kLatin1, 1},
        {UnicodeInfo::kLatinExtended, 1},
        {UnicodeInfo::kGreek, 1},
        {UnicodeInfo::kHebrew, 1},
        {UnicodeInfo::kArabic, 1},
        {UnicodeInfo::kKana, 2},
        {UnicodeInfo::kHangul, 2},
        {UnicodeInfo::kCjk, 2},
        {UnicodeInfo::kThai, 1},
        {UnicodeInfo::kCyrillic, 1},
        // The euro sign and the two surrogates; U+2603, U+3000, U+FF01, U+3200 and U+FE30
        // count in the total only.
        {UnicodeInfo::kOther, 3},
        {12, 0},
        {1000, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(info.getBlockCount(c.index), c.count);
    }

    // A null text still sets the total to the given length but counts no blocks. The ASCII count
    // was 1 before this call, so reading 0 also shows that analyze starts afresh instead of adding
    // up.
    info.analyze(nullptr, 5);
    EXPECT_EQ(info.getTotal(), 5);
    EXPECT_EQ(info.getBlockCount(UnicodeInfo::kAscii), 0);
}

TEST(UnicodeInfo, ChoosesCharset) {
    struct Case {
        const char *what;
        std::u16string text;
        int codePage;
    };
    // The ignored symbol in the last case still matters: it raises the total without belonging to
    // a block, so U+0142 no longer leads to 28592 as it does in the Polish text, but to 65001.
    const Case cases[] = {
        {"empty", u"", 0},
        {"pure ASCII needs none", u"Hello, world", 0},
        {"German", u"Gr\u00fc\u00dfe aus K\u00f6ln", 28591},
        {"Polish", u"Za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144", 28592},
        {"Japanese kana and kanji", u"\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8", 932},
        {"Chinese ideographs only", u"\u4e2d\u6587\u6587\u672c", 936},
        {"Korean", u"\ud55c\uad6d\uc5b4", 949},
        {"Russian", u"\u041f\u0440\u0438\u0432\u0435\u0442", 28595},
        {"Russian and Greek", u"\u041f\u0440\u0438 \u03b1\u03b2\u03b3", 65001},
        {"Hebrew with Latin-1 letters", u"\u05e9\u05dc\u05d5\u05dd caf\u00e9", 28598},
        {"Greek with e acute", u"\u03b1\u03b2 \u00e9", 28597},
        {"Arabic", u"\u0645\u0631\u062d\u0628\u0627", 28596},
        {"Thai", u"\u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35", 874},
        {"only other units", u"\u20ac\u2122", 65001},
        {"Latin extended with an ignored symbol", u"\u0142\u2603", 65001},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        UnicodeInfo info;
        info.analyze(c.text.data(), static_cast<int32_t>(c.text.size()));
        Charset cs;
        // Starting from another charset shows that chooseCharset overwrites what was there, even
        // for the empty text, where code page 0 is expected.
        cs.setByName("koi8-r");
        info.chooseCharset(cs);
        EXPECT_EQ(cs.getCodePage(), c.codePage);
        Charset expected;
        expected.setByCodePage(c.codePage);
        EXPECT_STREQ(cs.getName(), expected.getName());
    }
}
