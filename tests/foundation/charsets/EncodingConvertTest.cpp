/*
 * Tests the converter from single conversions down to the maps behind them. Most of the tests here
 * send table rows through the convert() helpers and compare the success flag and the bytes, shown
 * as hex; a false flag can go together with usable output, so both matter. Later tests hold the
 * in-memory maps against the chained HashConvert form, walk the stored code pages, and try threads
 * and long random inputs. Maps and the ANSI and OEM pages are shared by the process, which matters
 * wherever a test frees maps or sets those pages.
 */
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/charsets/CodePageData.h"
#include "foundation/charsets/ConvertState.h"
#include "foundation/charsets/EncodingUtf8.h"
#include "foundation/charsets/HashConvert.h"
#include "foundation/charsets/UnicodeLookup.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/Memory.h"
#include "foundation/digests/VantrelBzip2.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/unicode/Utf8.h"
#include "platform/system/CodePages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

using vantrel::DataBuffer;
using vantrel::EncodingConvert;
using vantrel::HashConvert;
using Direction = vantrel::EncodingConvert::MapDirection;

namespace {

// A null data pointer becomes an empty string here instead of reaching the string constructor.
std::string bytesOf(const DataBuffer &db) {
    const unsigned char *p = db.getData2();
    return p ? std::string(reinterpret_cast<const char *>(p), db.getSize()) : std::string();
}

// The loop variable is unsigned because a negative char would be widened to something like
// FFFFFFE9. Each byte gives two digits and a space, so "\x82\xA0" becomes "82 A0 "; expected
// values written by hand need that last space too.
std::string hex(const std::string &s) {
    std::string out;
    char two[4];
    for (unsigned char c : s) {
        std::snprintf(two, sizeof two, "%02X ", c);
        out += two;
    }
    return out;
}

// Writes the low byte first whatever the host's byte order, so U+0411 becomes 11 04. A character
// beyond the BMP is already two units in the argument and comes out as four bytes.
std::string le(const std::u16string &s) {
    std::string out;
    for (char16_t c : s) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
    }
    return out;
}

struct Result {
    bool ok;
    std::string out;
};

// Keeps the settings of the caller's converter, for tests that configure or copy one; the output
// buffer always starts empty.
Result convert(EncodingConvert &ec, int from, int to, const std::string &in) {
    DataBuffer out;
    bool ok = ec.EncConvert(from, to, in.data(), static_cast<uint32_t>(in.size()), out);
    return {ok, bytesOf(out)};
}

// Uses a fresh converter for each call, so no setting carries over from one row to the next. The
// defaults drop what cannot be converted.
Result convert(int from, int to, const std::string &in, int action = 0,
               const std::string &substitute = "", int alternate = 0) {
    EncodingConvert ec;
    ec.setErrorAction(action);
    ec.setErrorBytes(substitute.data(), static_cast<uint32_t>(substitute.size()));
    ec.setAltCodePage(alternate);
    return convert(ec, from, to, in);
}

// The encoder hands over a buffer that the caller must release with vtFree(), so the text is
// copied by its length first.
std::string base64(const std::string &bytes) {
    uint32_t n = 0;
    char *text =
        vantrel::ContentCoding::encodeB(bytes.data(), static_cast<uint32_t>(bytes.size()), &n);
    std::string s(text, n);
    vantrel::vtFree(text);
    return s;
}

// A run payload: single-byte triples and double-byte pairs given as absolute (code, unit) values
// in insertion order.
std::string runPayload(bool ascii, const std::vector<std::pair<int, int>> &single,
                       const std::vector<std::pair<int, int>> &twoByte) {
    // The first letter tells whether ASCII needs no entries of its own, the second what kind of
    // payload follows: "u" for a run as built here, "d" for the override put together by hand
    // further down.
    std::string p = ascii ? "au" : "xu";
    int code = 0, unit = 0;
    for (auto [c, u] : single) {
        // Entries hold differences from the previous entry, codes modulo 256 and units modulo
        // 65536. Going from 0x80/U+20AC to 0x41/U+0100 stores C1 for the code and E054, written 54
        // E0, for the unit.
        p += static_cast<char>((c - code) & 0xFF);
        int d = (u - unit) & 0xFFFF;
        p += static_cast<char>(d & 0xFF);
        p += static_cast<char>(d >> 8);
        code = c;
        unit = u;
    }
    // A zero step ends the list, so the same code cannot be given twice in a row; a repeated code
    // needs another one in between.
    p += '\0';
    // The second list counts from zero again, so its first entry 0x8140/U+3000 is stored as 40 81
    // 00 30. Two zero bytes end it.
    code = unit = 0;
    for (auto [c, u] : twoByte) {
        int s = (c - code) & 0xFFFF, d = (u - unit) & 0xFFFF;
        p += static_cast<char>(s & 0xFF);
        p += static_cast<char>(s >> 8);
        p += static_cast<char>(d & 0xFF);
        p += static_cast<char>(d >> 8);
        code = c;
        unit = u;
    }
    p += std::string(2, '\0');
    return p;
}

// A key without an entry gives length 0 and so an empty string, which the tests below use to mean
// "not mapped".
std::string lookup(const HashConvert &map, const std::string &key) {
    unsigned char v[8];
    uint32_t n = map.lookup(reinterpret_cast<const unsigned char *>(key.data()),
                            static_cast<uint32_t>(key.size()), v, sizeof v);
    return std::string(reinterpret_cast<char *>(v), n);
}

// The stored list ends with a zero. Pages that are not table pages are left out, since the map
// builders tested below work on table pages.
std::vector<int> storedPages() {
    std::vector<int> pages;
    for (const int *p = vantrel::CodePageData::storedCodePages(); *p; ++p)
        if (EncodingConvert::isTableCodePage(*p))
            pages.push_back(*p);
    return pages;
}

} // namespace

TEST(EncodingConvert, CopiesEmptiesAndRefuses) {
    struct Case {
        const char *what;
        int from, to;
        std::string in;
        bool ok;
        std::string out;
    };
    // Equal pages and target 0 are plain copies that need no known page, so 4711 to 4711 succeeds
    // and bytes undefined in the source page pass unchanged. Only a real conversion has to know
    // both sides.
    const Case cases[] = {
        {"same page copies bytes it does not define", 20127, 20127, "a\x80z", true, "a\x80z"},
        {"target 0 copies", 1252, 0, "\x81\x8D", true, "\x81\x8D"},
        {"unknown pages copy when equal", 4711, 4711, "xyz", true, "xyz"},
        {"empty input", 1252, 65001, "", true, ""},
        {"unknown target", 1252, 4711, "abc", false, ""},
        {"unknown source", 4711, 1200, "abc", false, ""},
        {"unknown source, UTF-8 target", 4711, 65001, "abc", false, ""},
        {"unknown source and target", 4711, 4712, "abc", false, ""},
        {"52936 is not routed", 1200, 52936, le(u"a"), false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EncodingConvert ec;
        DataBuffer out;
        // The earlier content shows that results are appended and that a refused conversion adds
        // nothing.
        out.append("keep", 4);
        bool ok = ec.EncConvert(c.from, c.to, c.in.data(), static_cast<uint32_t>(c.in.size()), out);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(bytesOf(out), "keep" + c.out);
    }
    EncodingConvert ec;
    DataBuffer out;
    // Null data counts as empty input and succeeds, even with a length of 5.
    EXPECT_TRUE(ec.EncConvert(1252, 1200, nullptr, 5, out));
    EXPECT_EQ(out.getSize(), 0u);
}

TEST(EncodingConvert, ByteOrderMarksOfTheSource) {
    struct Case {
        const char *what;
        int from, to;
        std::string in;
        bool ok;
        std::string out;
    };
    // In UTF-16 input a mark decides the byte order, whichever of 1200 and 1201 was named, and is
    // not passed on: FE FF 00 41 read as 1200 gives just "A". Lengths are explicit where a literal
    // contains zero bytes, which would otherwise end the string.
    const Case cases[] = {
        {"FE FF makes 1200 big-endian", 1200, 1252, std::string("\xFE\xFF\x00\x41", 4), true, "A"},
        {"FF FE alone gives nothing", 1200, 1252, "\xFF\xFE", true, ""},
        {"FF FE is skipped", 1200, 65001, std::string("\xFF\xFE\x41\x00", 4), true, "A"},
        {"1201 without a mark", 1201, 1252, std::string("\x00\x41\x00\x42", 4), true, "AB"},
        {"odd big-endian input loses its last byte", 1201, 1252, std::string("\x00\x41\x00", 3),
         false, "A"},
        {"1201 with FF FE reads little-endian", 1201, 1252, std::string("\xFF\xFE\x41\x00", 4),
         true, "A"},
        {"1200 with FE FF to 1201 keeps big-endian order", 1200, 1201,
         std::string("\xFE\xFF\x00\x41", 4), true, std::string("\x00\x41", 2)},
        {"UTF-8 mark skipped", 65001, 1200,
         "\xEF\xBB\xBF"
         "A",
         true, std::string("A\0", 2)},
        {"UTF-8 mark skipped towards a table page", 65001, 1252, "\xEF\xBB\xBF\xC3\xA9", true,
         "\xE9"},
        {"1252 has no mark", 1252, 1200, "\xEF", true, le(u"\u00EF")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Result r = convert(c.from, c.to, c.in);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(hex(r.out), hex(c.out));
    }
}

TEST(EncodingConvert, ErrorActionsFromUtf16) {
    // U+0411 (Cyrillic capital BE) is not in 1252; the hexadecimal reference shows the unit's
    // bytes in memory order.
    const std::string in = le(u"A\u0411B");
    struct Case {
        const char *what;
        // 0 drops the character, 1 writes the substitute, 2 writes a hexadecimal reference, 6
        // tries the alternate code page, 7 copies the source bytes and 8 turns a source byte into
        // a unit. Other values, such as 5, act like 0.
        int action;
        std::string substitute;
        int alternate;
        std::string out;
    };
    // U+0411 is stored as 11 04, hence &#x1104; and not &#x0411;. In 1251 the letter is C1, so
    // action 6 puts that byte among the 1252 text; without an alternate the target page is used,
    // which lacks the letter, and it is dropped.
    const Case cases[] = {
        {"drop", 0, "", 0, "AB"},
        {"substitute", 1, "?", 0, "A?B"},
        {"empty substitute", 1, "", 0, "AB"},
        {"hexadecimal reference", 2, "", 0, "A&#x1104;B"},
        {"alternate code page", 6, "", 1251,
         "A\xC1"
         "B"},
        {"alternate defaults to the target", 6, "", 0, "AB"},
        {"unit bytes unchanged", 7, "", 0,
         "A\x11\x04"
         "B"},
        {"byte as unit is for decoding only", 8, "", 0, "AB"},
        {"unknown action drops", 5, "", 0, "AB"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Result r = convert(1200, 1252, in, c.action, c.substitute, c.alternate);
        // The flag reports that the target page lacked a character, even where the alternate page
        // supplied a byte for it.
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(hex(r.out), hex(c.out));
    }
}

TEST(EncodingConvert, SurrogatePairsAreOneCharacter) {
    // U+1F600 is the pair D83D DE00, in memory 3D D8 00 DE, which is also what the hexadecimal
    // reference shows.
    const std::string pair = le(u"\U0001F600");
    struct Case {
        const char *what;
        int from, to;
        std::string in;
        int action;
        bool ok;
        std::string out;
    };
    const Case cases[] = {
        {"pair to UTF-8", 1200, 65001, pair, 0, true, "\xF0\x9F\x98\x80"},
        {"pair to UTF-32", 1200, 65005, pair, 0, true, std::string("\x00\xF6\x01\x00", 4)},
        {"UTF-8 to a pair", 65001, 1200, "\xF0\x9F\x98\x80", 0, true, pair},
        {"UTF-32 to UTF-8", 65005, 65001, std::string("\x00\xF6\x01\x00", 4), 0, true,
         "\xF0\x9F\x98\x80"},
        {"UTF-32BE to UTF-8", 65006, 65001, std::string("\x00\x01\xF6\x00", 4), 0, true,
         "\xF0\x9F\x98\x80"},
        {"one substitute for the pair", 1200, 1252, pair + le(u"x"), 1, false, "?x"},
        {"hexadecimal reference of the four bytes", 1200, 1252, pair, 2, false, "&#x3DD800DE;"},
        {"lone high surrogate to UTF-8", 1200, 65001, le(u"a") + "\x3D\xD8" + le(u"b"), 1, false,
         "a?b"},
        {"lone low surrogate to UTF-8", 1200, 65001, std::string("\x00\xDE", 2), 2, false,
         "&#x00DE;"},
        {"reversed pair to 1252", 1200, 1252, std::string("\x00\xDE\x3D\xD8", 4), 1, false, "??"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Result r = convert(c.from, c.to, c.in, c.action, "?");
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(hex(r.out), hex(c.out));
    }
}

TEST(EncodingConvert, InvalidUtf8ToUtf16UnderEachAction) {
    struct Case {
        const char *what;
        std::string in;
        int action;
        std::string out;
    };
    // How much input one failure consumes depends on its kind. In E2 82 41 the last byte is no
    // continuation, so E2 and 82 fail separately and the "A" survives; E2 82 at the end of the
    // input is one truncated sequence and gives a single substitute. ED A0 80 would encode a
    // surrogate and fails byte by byte.
    const Case cases[] = {
        {"drop",
         "a\xFF"
         "b",
         0, le(u"ab")},
        {"substitute U+FFFD",
         "a\xFF"
         "b",
         1, le(u"a\uFFFDb")},
        {"hexadecimal reference as UTF-16 text",
         "a\xFF"
         "b",
         2, le(u"a&#xFF;b")},
        {"bytes unchanged",
         "a\xFF"
         "b",
         7,
         std::string("a\0\xFF"
                     "b\0",
                     5)},
        {"byte as unit is for single-byte pages",
         "a\xFF"
         "b",
         8, le(u"ab")},
        {"bad continuation: one byte at a time",
         "\xE2\x82"
         "A",
         1, le(u"\uFFFD\uFFFDA")},
        {"truncated at the end: one sequence", "A\xE2\x82", 1, le(u"A\uFFFD")},
        {"encoded surrogate", "\xED\xA0\x80", 2, le(u"&#xED;&#xA0;&#x80;")},
        {"overlong slash", "\xC0\xAF", 7, "\xC0\xAF"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The substitute is written as it stands, so it must already be in the target's encoding:
        // FD FF is U+FFFD in UTF-16LE.
        Result r = convert(65001, 1200, c.in, c.action, "\xFD\xFF");
        EXPECT_FALSE(r.ok) << "invalid input is reported";
        EXPECT_EQ(hex(r.out), hex(c.out));
    }
    // Valid input has to report success, or the false flags above would prove nothing.
    EXPECT_TRUE(convert(65001, 1200, "plain \xC3\xA9").ok);
}

TEST(EncodingConvert, UnicodeFormsAsTargets) {
    struct Case {
        const char *what;
        int from, to;
        std::string in;
        bool ok;
        std::string out;
    };
    // The euro sign U+20AC in UTF-7 is the bits 001000 001010 1100 padded with two zeros, which
    // are I, K and w in base64. A lost character costs the UTF-7 target its whole output, while
    // UTF-16BE keeps the "A" before it. The UTF-32 value D800 comes out as U+FFFD even though
    // action 0 otherwise drops.
    const Case cases[] = {
        {"1252 to UTF-16BE", 1252, 1201, "A\xE9", true, std::string("\x00\x41\x00\xE9", 4)},
        {"UTF-16BE reports what the inner step lost", 65001, 1201, "A\xFF", false,
         std::string("\x00\x41", 2)},
        {"UTF-7", 1200, 65000, le(u"A\u20AC"), true, "A+IKw-"},
        {"from UTF-7", 65000, 65001, "A+IKw-", true, "A\xE2\x82\xAC"},
        {"UTF-7 target fails whole on a lost character", 65001, 65000, "A\xFF", false, ""},
        {"UTF-32 from 1252", 1252, 65005, "A", true, std::string("A\0\0\0", 4)},
        {"UTF-32BE from UTF-16", 1200, 65006, le(u"\u00E9"), true,
         std::string("\x00\x00\x00\xE9", 4)},
        {"UTF-32 surrogate value", 65005, 65001, std::string("\x00\xD8\x00\x00", 4), false,
         "\xEF\xBF\xBD"},
        {"odd UTF-16 towards UTF-8", 1200, 65001, std::string("A\0B", 3), false, "A"},
        {"odd UTF-16 towards a table page", 1200, 1252, std::string("A\0B", 3), false, "A"},
        {"a single UTF-16 byte", 1200, 1252, "A", false, ""},
        {"unit 0 to EBCDIC", 1200, 37, std::string("\0\0", 2), true, std::string("\0", 1)},
        {"ISO-2022-JP", 1200, 50220, le(u"\u3042"), true, "\x1B$B$\"\x1B(B"},
        {"from ISO-2022-JP", 50220, 1200, "\x1B$B$\"\x1B(B", true, le(u"\u3042")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Result r = convert(c.from, c.to, c.in, 0);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(hex(r.out), hex(c.out));
    }
    // ISO-2022-KR round trip through 949.
    Result kr = convert(1200, 50225, le(u"a\uAC00b"));
    EXPECT_TRUE(kr.ok);
    // The text opens with the four-byte designator ESC $ ) C, which belongs to the encoding and
    // must be gone again after decoding.
    EXPECT_EQ(kr.out.substr(0, 4), "\x1B$)C");
    Result back = convert(50225, 1200, kr.out);
    EXPECT_TRUE(back.ok);
    EXPECT_EQ(hex(back.out), hex(le(u"a\uAC00b")));
}

TEST(EncodingConvert, TablePageSpecials) {
    struct Case {
        const char *what;
        int from, to;
        std::string in;
        bool ok;
        std::string out;
    };
    // A best fit counts as converted, so the flag stays true although U+0100 came out as a plain
    // "A"; convertExactly(), tested at the end, is the call that refuses this.
    const Case cases[] = {
        {"best fit: no-break space in US-ASCII", 1200, 20127, le(u"\u00A0"), true, " "},
        {"best fit: A macron in 1252", 1200, 1252, le(u"\u0100"), true, "A"},
        {"Arabic-Indic digit in 1256", 1200, 1256, le(u"\u0661"), true, "1"},
        {"extended Arabic-Indic digit in 28596", 1200, 28596, le(u"\u06F5"), true, "5"},
        {"Mac Arabic: a right-to-left run is reversed", 10004, 1200, "\xB1\xB2", true, le(u"21")},
        {"Mac Arabic: a lone digit", 10004, 1200, "\xB1", true, le(u"1")},
        {"1252 decodes A", 1252, 1200, "A", true, std::string("A\0", 2)},
        {"undefined byte of a single-byte page", 20127, 1200, "a\x80", false, le(u"a")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Result r = convert(c.from, c.to, c.in);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(hex(r.out), hex(c.out));
    }
    // ASCII on a transparent page needs no entry in the map.
    auto latin1 = EncodingConvert::buildFromUnicodeMap(28591);
    ASSERT_TRUE(latin1);
    EXPECT_TRUE(latin1->isAsciiTransparent());
    // Zero does not mean "unmapped" here. A caller has to handle units below 0x80 through
    // isAsciiTransparent() before it trusts unit().
    EXPECT_EQ(latin1->unit('A'), 0u);
    EXPECT_EQ(convert(1200, 28591, le(u"A")).out, "A");

    // Mac Arabic 0x81 is read as 0xA0 of the table.
    auto table = EncodingConvert::buildSingleByteToUnicodeMap(10004);
    ASSERT_TRUE(table);
    // The comparison below takes its expected character from this entry, so an empty one would
    // make it meaningless.
    ASSERT_NE(table->lookup(0xA0), 0);
    std::u16string a0(1, static_cast<char16_t>(table->lookup(0xA0)));
    EXPECT_EQ(hex(convert(10004, 1200, "\x81").out), hex(le(a0)));
}

TEST(EncodingConvert, UndefinedSourceBytesToUtf16) {
    auto map = EncodingConvert::buildMultiByteToUnicodeMap(932);
    ASSERT_TRUE(map);
    ASSERT_EQ(map->pair(0x85, 0x40), 0u) << "row 0x85 of 932 is unassigned";
    // The lead-byte rows below also need 0x85 to mean nothing on its own; if the page defined it,
    // they would decode a character instead of failing.
    ASSERT_EQ(map->single(0x85), 0u);
    struct Case {
        const char *what;
        int from;
        std::string in;
        int action;
        std::string out;
    };
    // In 932 the second byte is consumed only if it can be a trail byte: 85 40 fails as a pair and
    // is reported as &#x8540;, but in 85 20 only the lead byte fails and the space is kept. Action
    // 8 gives the unit with the byte's own number, 80 to U+0080. Action 7 writes raw bytes among
    // UTF-16 units, so the output can have an odd length.
    const Case cases[] = {
        {"single byte, hexadecimal", 20127, "a\x80", 2, le(u"a&#x80;")},
        {"single byte as unit", 20127, "a\x80", 8, le(u"a\u0080")},
        {"single byte unchanged", 20127,
         "\x80"
         "a",
         7,
         std::string("\x80"
                     "a\0",
                     3)},
        {"single byte substitute", 20127, "\x80", 1, "?"},
        {"unassigned pair skipped whole", 932,
         "\x85\x40"
         "A",
         2, le(u"&#x8540;A")},
        {"unassigned pair dropped whole", 932,
         "\x85\x40"
         "A",
         0, le(u"A")},
        {"lead byte with a bad trail keeps the next character", 932,
         "\x85\x20"
         "A",
         2, le(u"&#x85; A")},
        {"lead byte at the end", 932, "A\x85", 2, le(u"A&#x85;")},
        {"lead byte at the end as unit", 932, "A\x85", 8, le(u"A\u0085")},
        {"unassigned pair unchanged", 932, "\x85\x40", 7, "\x85\x40"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Result r = convert(c.from, 1200, c.in, c.action, "?");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(hex(r.out), hex(c.out));
    }
}

// Between two table pages, or from a table page to UTF-8, the first pass's fallback output
// reaches the final output unchanged whatever its length, and UTF-16 text that looks like
// a marker is just text.
TEST(EncodingConvert, TwoPassFallbackOutput) {
    struct Case {
        const char *what;
        int from, to;
        std::string in;
        int action;
        std::string substitute;
        int alternate;
        std::string out;
    };
    // At 22 characters it is longer than the references and raw bytes in the other rows, so a
    // fixed limit on the length of fallback output would show.
    const std::string longSubstitute = "[not convertible here]";
    // A failure in the first pass yields bytes already meant for the final output, and the second
    // pass must not convert them again. A failure in the second pass still refers to the original
    // source: U+1F600 from UTF-8 to 932 gives F09F9880, not the UTF-16 bytes 3DD800DE. EE BF BD is
    // U+EFFD, an ordinary character that 1252 lacks, so it becomes one "?" and the text behind it
    // stays.
    const Case cases[] = {
        {"two-byte substitute", 65001, 1252,
         "a\xFF"
         "b",
         1, "??", 0, "a??b"},
        {"long substitute", 65001, 1252,
         "a\xFF"
         "b",
         1, longSubstitute, 0, "a" + longSubstitute + "b"},
        {"hexadecimal reference", 65001, 1252,
         "a\xFF"
         "b",
         2, "", 0, "a&#xFF;b"},
        {"source bytes", 65001, 1252,
         "a\xFF"
         "b",
         7, "", 0,
         "a\xFF"
         "b"},
        {"single-byte source to UTF-8", 20127, 65001,
         "a\x80"
         "b",
         2, "", 0, "a&#x80;b"},
        {"single-byte source, odd substitute", 20127, 65001,
         "a\x80"
         "b",
         1, "???", 0, "a???b"},
        {"pair of 932 to UTF-8", 932, 65001,
         "\x85\x40"
         "A",
         1, "?", 0, "?A"},
        {"bad trail of 932 to UTF-8", 932, 65001,
         "\x81\x20"
         "A",
         1, "?", 0, "? A"},
        {"U+EFFD is text", 65001, 1252,
         "\xEE\xBF\xBD\x02"
         "AB",
         1, "?", 0,
         "?\x02"
         "AB"},
        {"second pass: hexadecimal of the source bytes", 65001, 932,
         "\xF0\x9F\x98\x80"
         "x",
         2, "", 0, "&#xF09F9880;x"},
        {"second pass: source bytes", 65001, 932,
         "\xF0\x9F\x98\x80"
         "x",
         7, "", 0,
         "\xF0\x9F\x98\x80"
         "x"},
        {"second pass: alternate code page", 65001, 1252, "\xD0\x91", 6, "", 1251, "\xC1"},
        {"second pass: substitute", 1251, 1252,
         "\xC1"
         "a",
         1, "<?>", 0, "<?>a"},
        {"second pass: 1251 source bytes", 1251, 1252,
         "\xC1"
         "a",
         7, "", 0,
         "\xC1"
         "a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Result r = convert(c.from, c.to, c.in, c.action, c.substitute, c.alternate);
        EXPECT_FALSE(r.ok) << "a lost character is reported";
        EXPECT_EQ(hex(r.out), hex(c.out));
    }
    // The same route without a loss must report success: C1 and E0 in 1251 are U+0411 and U+0430.
    Result clean = convert(1251, 65001, "\xC1\xE0");
    EXPECT_TRUE(clean.ok);
    EXPECT_EQ(clean.out, "\xD0\x91\xD0\xB0");
}

TEST(EncodingConvert, ConvertWithBomAndNames) {
    EncodingConvert ec;
    DataBuffer out;
    EXPECT_TRUE(ec.convertWithBom(1252, 65001, "abc", 3, out));
    EXPECT_EQ(bytesOf(out), "\xEF\xBB\xBF"
                            "abc");
    out.clear();
    // Target 0 means a copy, so the mark is that of the source page, here the three bytes for
    // UTF-8.
    EXPECT_TRUE(ec.convertWithBom(65001, 0, "\xC3\xA9", 2, out));
    EXPECT_EQ(bytesOf(out), "\xEF\xBB\xBF\xC3\xA9");
    out.clear();
    EXPECT_TRUE(ec.convertWithBom(1252, 1201, "A", 1, out));
    EXPECT_EQ(hex(bytesOf(out)), hex(std::string("\xFE\xFF\x00\x41", 4)));
    out.clear();
    EXPECT_TRUE(ec.convertWithBom(1252, 1200, "A", 1, out));
    EXPECT_EQ(hex(bytesOf(out)), hex(std::string("\xFF\xFE\x41\x00", 4)));
    out.clear();
    EXPECT_TRUE(ec.convertWithBom(65001, 1252, "\xC3\xA9", 2, out));
    EXPECT_EQ(bytesOf(out), "\xE9") << "no mark for other pages";

    struct Case {
        const char *what;
        const char *from;
        const char *to;
        bool ok;
        std::string out;
    };
    // A null name fails just like an unknown one. The input byte E9 becomes C3 A9 only if
    // windows-1252 was really looked up as the source.
    const Case cases[] = {
        {"known names", "windows-1252", "utf-8", true, "\xC3\xA9"},
        {"unknown source", "no-such-charset", "utf-8", false, ""},
        {"unknown target", "windows-1252", "no-such-charset", false, ""},
        {"null name", nullptr, "utf-8", false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DataBuffer db;
        db.append("x", 1);
        EXPECT_EQ(ec.convertByNames(c.from, c.to, "\xE9", 1, db), c.ok);
        EXPECT_EQ(bytesOf(db), "x" + c.out);
    }
    // All four calls share this buffer. The two with "bogus" must add nothing, so only C3 A9 and
    // C1 remain at the end.
    DataBuffer db;
    EXPECT_TRUE(ec.convertFromName("iso-8859-1", 65001, "\xE9", 1, db));
    EXPECT_TRUE(ec.convertToName(65001, "windows-1251", "\xD0\x91", 2, db));
    EXPECT_FALSE(ec.convertToName(65001, "bogus", "a", 1, db));
    EXPECT_FALSE(ec.convertFromName("bogus", 65001, "a", 1, db));
    EXPECT_EQ(bytesOf(db), "\xC3\xA9\xC1");
}

TEST(EncodingConvert, AnsiOemAndBstr) {
    // These two pages place the same letter differently, U+0411 at C1 in 1251 and at 81 in 866, so
    // mixing up ANSI and OEM changes the bytes below.
    vantrel::platform::setCodePages(1251, 866);
    EncodingConvert ec;
    DataBuffer out;
    EXPECT_TRUE(ec.ansiToCodePage(65001, "\xC1", 1, out));
    EXPECT_TRUE(ec.codePageToOem(65001, "\xD0\x91", 2, out));
    EXPECT_TRUE(ec.oemToCodePage(1200, "\x81", 1, out));
    EXPECT_TRUE(ec.codePageToAnsi(1200, le(u"\u0411").data(), 2, out));
    // The four results stand one after the other: D0 91 in UTF-8, 81 in OEM, 11 04 in UTF-16 and
    // C1 in ANSI.
    EXPECT_EQ(hex(bytesOf(out)), hex("\xD0\x91\x81" + le(u"\u0411") + "\xC1"));

    // Text that is no UTF-8 at all is taken as ANSI text.
    std::u16string bstr = u"junk";
    // C1 cannot occur in valid UTF-8, so the text is read as 1251. The old "junk" must be
    // replaced, not appended to.
    ec.utf8ToBstr(vantrel::StringBuffer("\xC1"), bstr);
    EXPECT_EQ(bstr, u"\u0411");
    vantrel::platform::setCodePages(1252, 437);
    // Valid UTF-8 must not fall back to ANSI even now that 1252 is set: C3 A9 is one letter here,
    // not two.
    ec.utf8ToBstr(vantrel::StringBuffer("h\xC3\xA9 \xF0\x9F\x98\x80"), bstr);
    EXPECT_EQ(bstr, u"h\u00E9 \U0001F600");
    ec.utf8ToBstr(vantrel::StringBuffer(""), bstr);
    EXPECT_EQ(bstr, u"");

    DataBuffer utf8;
    utf8.append("old", 3);
    EXPECT_TRUE(ec.bstrToUtf8(nullptr, utf8));
    EXPECT_EQ(bytesOf(utf8), "old") << "a null text changes nothing";
    std::u16string text = u"\u00E9\U0001F600";
    // Unlike EncConvert(), a real text replaces the buffer's content, so "old" is gone from the
    // result.
    EXPECT_TRUE(ec.bstrToUtf8(&text, utf8));
    EXPECT_EQ(bytesOf(utf8), "\xC3\xA9\xF0\x9F\x98\x80");
    // Built through a cast because a literal cannot name a lone surrogate. The conversion fails
    // and leaves the buffer empty, without the bytes of the call before.
    std::u16string lone(1, static_cast<char16_t>(0xD800));
    EXPECT_FALSE(ec.bstrToUtf8(lone, utf8));
    EXPECT_EQ(bytesOf(utf8), "");
}

TEST(EncodingConvert, SettingsAndCopies) {
    EncodingConvert ec;
    EXPECT_EQ(ec.getErrorAction(), 0);
    EXPECT_EQ(ec.getAltCodePage(), 0);
    EXPECT_EQ(ec.getErrorByteCount(), 0u);
    std::string many(150, 'x');
    // Marks the last byte that fits: 150 bytes are cut to 100, so index 99 is the final one kept.
    many[99] = 'L';
    ec.setErrorBytes(many.data(), 150);
    EXPECT_EQ(ec.getErrorByteCount(), 100u);
    EXPECT_EQ(ec.getErrorBytes()[99], 'L');
    ec.setErrorAction(1);
    ec.setAltCodePage(1251);
    EncodingConvert copy(ec);
    EXPECT_EQ(copy.getErrorAction(), 1);
    EXPECT_EQ(copy.getAltCodePage(), 1251);
    EXPECT_EQ(copy.getErrorByteCount(), 100u);
    // A null pointer clears the substitute despite the length of 5.
    ec.setErrorBytes(nullptr, 5);
    EXPECT_EQ(ec.getErrorByteCount(), 0u);
    EncodingConvert assigned;
    // Taken from the copy after the original lost its substitute, so the 100 bytes written below
    // show that copies keep their own bytes.
    assigned = copy;
    EXPECT_EQ(convert(assigned, 1200, 1252, le(u"\u4E00")).out,
              std::string(100, 'x').replace(99, 1, "L"));
}

TEST(EncodingConvert, InputInsideTheOutputBuffer) {
    DataBuffer out;
    out.append("\xC3\xA9"
               "abc",
               5);
    EncodingConvert ec;
    // The converted text is appended to the buffer it is read from.
    EXPECT_TRUE(ec.EncConvert(65001, 1200, out.getData2(), out.getSize(), out));
    // The buffer may move its storage as it grows while the input still points into it, so the
    // converter must not read through a stale pointer. The five old bytes stay in front of the
    // eight bytes for the four converted characters.
    EXPECT_EQ(hex(bytesOf(out)), hex("\xC3\xA9"
                                     "abc" +
                                     le(u"\u00E9abc")));
}

TEST(EncodingConvert, LoadMapBlobReadsPayloads) {
    // The code 0x80 appears twice with different units, and 0x41 gets U+0100 although ASCII is
    // marked as transparent. That covers duplicates and an ASCII code with an entry of its own.
    const std::string run = runPayload(true, {{0x80, 0x20AC}, {0x41, 0x0100}, {0x80, 0x00A4}},
                                       {{0x8140, 0x3000}, {0x8141, 0x3001}});
    struct Case {
        const char *what;
        std::string blob;
    };
    vantrel::LogNull log;
    DataBuffer plain, packed;
    plain.append(run);
    ASSERT_TRUE(vantrel::VantrelBzip2::compressBuffer(plain, packed, log));
    // The first letter of a blob tells whether the base64 holds the payload itself, "x", or a
    // bzip2 form of it, "c". The run has 22 bytes, one more than a multiple of three, so its
    // base64 ends in padding that the third row can cut off.
    const Case cases[] = {
        {"plain blob", "x" + base64(run)},
        {"compressed blob", "c" + base64(bytesOf(packed))},
        {"plain blob without padding", "x" + base64(run).substr(0, base64(run).find('='))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HashConvert to, from;
        to.init(283);
        from.init(269);
        EncodingConvert::loadMapBlob(c.blob.c_str(), to, Direction::ToUnicode);
        EncodingConvert::loadMapBlob(c.blob.c_str(), from, Direction::FromUnicode);
        EXPECT_TRUE(to.isAsciiTransparent());
        EXPECT_EQ(hex(lookup(to, "\x80")), hex("\xAC\x20")) << "the first value inserted wins";
        EXPECT_EQ(hex(lookup(to, "\x41")), hex(std::string("\x00\x01", 2)));
        EXPECT_EQ(hex(lookup(to, "\x81\x41")), hex("\x01\x30"));
        // Both units of the doubled code 0x80 are separate keys in this direction, so U+00A4
        // encodes to 80 although 80 decodes to U+20AC.
        EXPECT_EQ(hex(lookup(from, std::string("\xA4\x00", 2))), "80 ");
        EXPECT_EQ(hex(lookup(from, std::string("\x00\x01", 2))), "41 ");
        EXPECT_EQ(hex(lookup(from, std::string("\x00\x30", 2))), hex("\x81\x40"));
        EXPECT_EQ(lookup(from, "\x80"), "") << "from-Unicode keys are units";
    }

    // An override changes a from-Unicode map and nothing else.
    std::string override = "ad";
    // An override is three lists: units to remove, single-byte codes with their units, and
    // two-byte codes with their units, ended by two, one and two zero bytes. So 5C A5 00 00 is the
    // code 5C, the unit U+00A5 and the end mark. Two-byte codes stand lead byte first here,
    // whereas a run stores them low byte first.
    override += std::string("\xAC\x20\x00\x00", 4);         // remove U+20AC
    override += std::string("\x5C\xA5\x00\x00", 4);         // U+00A5 -> 0x5C
    override += std::string("\x81\x5F\x5C\x00\x00\x00", 6); // U+005C -> 0x81 0x5F
    HashConvert from, to;
    from.init(269);
    to.init(283);
    EncodingConvert::loadMapBlob(("x" + base64(run)).c_str(), from, Direction::FromUnicode);
    // Has to follow the run, since it edits entries that are already there; loaded first, it would
    // find no U+20AC to remove.
    EncodingConvert::loadMapBlob(("x" + base64(override)).c_str(), from, Direction::FromUnicode);
    EncodingConvert::loadMapBlob(("x" + base64(override)).c_str(), to, Direction::ToUnicode);
    EXPECT_EQ(lookup(from, "\xAC\x20"), "");
    EXPECT_EQ(lookup(from, std::string("\xA5\x00", 2)), "\x5C");
    EXPECT_EQ(lookup(from, std::string("\x5C\x00", 2)), "\x81\x5F");
    EXPECT_EQ(hex(lookup(from, std::string("\xA4\x00", 2))), "80 ") << "untouched";
    // The decoding map received only the override, so all of its 283 slots must still be empty.
    for (int i = 0; i < 283; ++i)
        EXPECT_EQ(to.slotEntryCount(i), 0);

    // Blobs that do not decode leave the map empty; a truncated payload keeps what was read.
    const std::string damaged[] = {"", "x", "c" + base64("not a bzip2 buffer"),
                                   "c" + base64(bytesOf(packed).substr(0, 20)), "x!!!!"};
    for (const auto &blob : damaged) {
        SCOPED_TRACE(blob);
        HashConvert map;
        map.init(283);
        EncodingConvert::loadMapBlob(blob.c_str(), map, Direction::ToUnicode);
        int entries = 0;
        // Entries are counted over all slots, because looking up a few keys would miss a stray
        // entry made from damaged data.
        for (int i = 0; i < 283; ++i)
            entries += map.slotEntryCount(i);
        EXPECT_EQ(entries, 0);
    }
    HashConvert cut;
    cut.init(283);
    // Six bytes are the two letters, one whole three-byte entry and the first byte of the next, so
    // 0x80 is mapped and 0x41 is not.
    EncodingConvert::loadMapBlob(("x" + base64(run.substr(0, 6))).c_str(), cut,
                                 Direction::ToUnicode);
    EXPECT_EQ(hex(lookup(cut, "\x80")), hex("\xAC\x20"));
    EXPECT_EQ(lookup(cut, "\x41"), "");
}

// The in-memory maps must answer every look-up as the stored chained form does.
TEST(EncodingConvert, InMemoryMapsAnswerLikeHashConvert) {
    for (int cp : storedPages()) {
        SCOPED_TRACE(cp);
        // Code page 10001 has no single blob for this direction; its map is put together from two
        // in the branch below.
        const char *blob = cp == 10001 ? nullptr : vantrel::CodePageData::blobFor(cp);
        HashConvert from;
        from.init(EncodingConvert::fromUnicodeSlotCount(cp));
        if (cp == 10001) {
            // The 932 map comes first and the override second, since the override changes entries
            // the first one loaded.
            EncodingConvert::loadMapBlob(vantrel::CodePageData::blobFor(932), from,
                                         Direction::FromUnicode);
            EncodingConvert::loadMapBlob(vantrel::CodePageData::macJapaneseOverride(), from,
                                         Direction::FromUnicode);
        } else {
            EncodingConvert::loadMapBlob(blob, from, Direction::FromUnicode);
        }
        auto fast = EncodingConvert::buildFromUnicodeMap(cp);
        ASSERT_TRUE(fast);
        EXPECT_EQ(fast->isAsciiTransparent(), from.isAsciiTransparent());
        int differences = 0;
        // Stops after five differences, a count shared with the decoding loop below, so one broken
        // page cannot flood the output.
        for (uint32_t key = 0; key < 0x10100 && differences < 5; ++key) {
            unsigned char k[2] = {static_cast<unsigned char>(key),
                                  static_cast<unsigned char>(key >> 8)};
            // Keys below 0x10000 are whole units. The last 256 values stand for one-byte keys,
            // 0x10041 for the single byte 41, to check that the fast map treats those alike too.
            uint32_t kn = key < 0x10000 ? 2 : 1;
            unsigned char a[8], b[2];
            uint32_t na = from.lookup(k, kn, a, sizeof a);
            uint32_t nb = fast->lookup(k, kn, b);
            if (na != nb || std::string(reinterpret_cast<char *>(a), na) !=
                                std::string(reinterpret_cast<char *>(b), nb)) {
                ++differences;
                ADD_FAILURE() << "from-Unicode key " << std::hex << key;
            }
        }
        // Single-byte pages decode through a different kind of map, which
        // EveryMappedCodeRoundTrips walks instead.
        if (!EncodingConvert::isMultiByteTablePage(cp))
            continue;
        HashConvert to;
        to.init(EncodingConvert::toUnicodeSlotCount(cp));
        // Mac Japanese decodes through its full published table.
        EncodingConvert::loadMapBlob(vantrel::CodePageData::blobFor(cp), to, Direction::ToUnicode);
        auto fastTo = EncodingConvert::buildMultiByteToUnicodeMap(cp);
        ASSERT_TRUE(fastTo);
        for (uint32_t key = 0; key < 0x10100 && differences < 5; ++key) {
            unsigned char k[2];
            uint32_t kn = 2;
            if (key < 0x10000) {
                // Codes are keyed lead byte first, the reverse of the units above: 0x82A0 is
                // looked up as 82 A0.
                k[0] = static_cast<unsigned char>(key >> 8);
                k[1] = static_cast<unsigned char>(key);
            } else {
                k[0] = static_cast<unsigned char>(key);
                kn = 1;
            }
            unsigned char a[8], b[2];
            uint32_t na = to.lookup(k, kn, a, sizeof a);
            uint32_t nb = fastTo->lookup(k, kn, b);
            if (na != nb || std::string(reinterpret_cast<char *>(a), na) !=
                                std::string(reinterpret_cast<char *>(b), nb)) {
                ++differences;
                ADD_FAILURE() << "to-Unicode key " << std::hex << key;
            }
        }
    }
}

// Every character that a page decodes encodes back to a code that decodes to it.
TEST(EncodingConvert, EveryMappedCodeRoundTrips) {
    struct Exception {
        int codePage;
        std::string code;
        const char *why;
    };
    const Exception exceptions[] = {
        // Mac Japanese decodes through the inverse of its from-Unicode map, walked in slot
        // order: U+FFE2 encodes as 0x81CA, and 0x81CA decodes as U+00AC, which comes first.
        {10001, "\xEE\xF9", "NEC/IBM NOT SIGN"},
        {10001, "\xFA\x54", "NEC/IBM NOT SIGN"},
        // Mac Arabic source bytes are fixed up first: 0x81 is read as 0xA0, and 0xA0 as 0x20.
        {10004, "\x81", "source fix-up"},
    };
    auto excepted = [&](int cp, const std::string &code) {
        for (const auto &e : exceptions)
            if (e.codePage == cp && e.code == code)
                return true;
        return false;
    };
    for (int cp : storedPages()) {
        SCOPED_TRACE(cp);
        std::vector<std::string> codes;
        if (EncodingConvert::isMultiByteTablePage(cp)) {
            auto map = EncodingConvert::buildMultiByteToUnicodeMap(cp);
            // Starts at 1 because the map answers 0 for "no character", which could not be told
            // from a code that decodes to U+0000. ASCII codes on a transparent page have no entry
            // and are added by the first condition.
            for (int b = 1; b < 256; ++b)
                if ((map->isAsciiTransparent() && b < 0x80) ||
                    map->single(static_cast<unsigned char>(b)))
                    codes.emplace_back(1, static_cast<char>(b));
            for (int lead = 0; lead < 256; ++lead)
                for (int trail = 0; trail < 256; ++trail)
                    if (map->pair(static_cast<unsigned char>(lead),
                                  static_cast<unsigned char>(trail)))
                        codes.push_back({static_cast<char>(lead), static_cast<char>(trail)});
        } else {
            auto map = EncodingConvert::buildSingleByteToUnicodeMap(cp);
            for (int b = 1; b < 256; ++b)
                if (map->lookup(static_cast<unsigned char>(b)))
                    codes.emplace_back(1, static_cast<char>(b));
        }
        // An empty list would let the page pass without a single conversion.
        ASSERT_FALSE(codes.empty());
        int failures = 0;
        for (const std::string &code : codes) {
            if (excepted(cp, code))
                continue;
            // A leading "A" keeps U+FEFF from being read as a byte-order mark.
            Result unit = convert(cp, 1200, code);
            Result back = convert(1200, cp, le(u"A") + unit.out);
            Result again = convert(cp, 1200, back.out);
            // Compares characters and not codes: where two codes decode to the same character, the
            // encoder can return only one of them, and that is no failure. The size check requires
            // each code to give exactly one unit.
            bool good = unit.ok && unit.out.size() == 2 && back.ok && again.ok &&
                        again.out == le(u"A") + unit.out;
            if (!good && ++failures <= 5)
                ADD_FAILURE() << "code " << hex(code) << "-> " << hex(unit.out) << "-> "
                              << hex(back.out) << "-> " << hex(again.out);
        }
    }
}

TEST(EncodingConvert, FirstUseFromManyThreads) {
    // Each test runs in a process of its own, so 949 and 1250 are built here for the first
    // time, by all threads at once.
    const std::string korean = "\xB0\xA1\xB3\xAA"
                               "abc";
    // B0 A1 and B3 AA in 949 are U+AC00 and U+B098. The F8 added in the final comparison is U+0159
    // in 1250, so each thread needs a map for decoding and another for encoding.
    const std::string expected = le(u"\uAC00\uB098abc");
    // Sized before the threads start, so each one writes only its own element and the vector never
    // moves its storage while they run.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            results[i] = convert(949, 1200, korean).out + convert(1200, 1250, le(u"\u0159")).out;
        });
    // The results may be read only after all threads have ended, so the comparisons wait until
    // after this loop.
    for (auto &t : threads)
        t.join();
    for (const auto &r : results)
        EXPECT_EQ(hex(r), hex(expected + "\xF8"));
}

TEST(EncodingConvert, MapsComeBackAfterFreeAllMaps) {
    EXPECT_EQ(convert(1200, 932, le(u"\u3042")).out, "\x82\xA0");
    // The conversion before has built the 932 encoding map, so the next one only works if a freed
    // map is built again on demand.
    EncodingConvert::freeAllMaps();
    EXPECT_EQ(convert(1200, 932, le(u"\u3042")).out, "\x82\xA0");
    EXPECT_EQ(convert(932, 1200, "\x82\xA0").out, le(u"\u3042"));
    // The loaders build what is missing and leave built maps in place.
    EncodingConvert::loadFromUnicodeMap(932);
    EncodingConvert::loadToUnicodeMap(932);
    // 4711 is no known page; asking for its map must do no harm to the maps already there.
    EncodingConvert::loadToUnicodeMap(4711);
    EXPECT_EQ(convert(932, 1200, "\x82\xA0").out, le(u"\u3042"));
}

// Mac Japanese decodes as the published page: codes whose characters the encoder override
// moved elsewhere keep their own characters.
TEST(EncodingConvert, MacJapaneseDecodesThePublishedTable) {
    struct Case {
        const char *what;
        std::string code;
        std::u16string text;
    };
    const Case cases[] = {
        {"trade mark sign at 0xFE", "\xFE", u"\u2122"},
        {"copyright sign at 0xFD", "\xFD", u"\u00A9"},
        {"hiragana a", "\x82\xA0", u"\u3042"},
        {"ASCII", "A", u"A"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(convert(10001, 1200, c.code).out, le(c.text));
    }
}

// The converter reads and writes the common UTF-8 forms itself; it must agree with the shared
// encoder on every BMP unit and on the two- and three-byte shapes around the valid ranges.
TEST(EncodingConvert, Utf8AgreesWithTheSharedEncoder) {
    const vantrel::EncodingUtf8 &encoder = vantrel::EncodingUtf8::instance();
    vantrel::ConvertState state;
    std::string units, encoded;
    // Starting at U+0001 also keeps U+FEFF away from the beginning of the text, where it would be
    // taken as a byte-order mark and vanish from the result.
    for (uint32_t u = 1; u < 0x10000; ++u) {
        // Surrogate values are not characters by themselves and would be reported as failures.
        if (u >= 0xD800 && u <= 0xDFFF)
            continue;
        std::string one = le(std::u16string(1, static_cast<char16_t>(u)));
        units += one;
        DataBuffer db;
        // The shared encoder gets one unit at a time while the converter gets the whole text at
        // once, so only the converter's own handling of long input is added to the comparison.
        encoder.encode(state, reinterpret_cast<const unsigned char *>(one.data()), 2, db);
        encoded += bytesOf(db);
    }
    Result r = convert(1200, 65001, units);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.out == encoded);
    r = convert(65001, 1200, encoded);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.out == units);

    // What the encoder makes of a sequence, with action 2's references for what it refuses.
    auto reference = [&](const std::string &in) {
        const auto *p = reinterpret_cast<const unsigned char *>(in.data());
        int32_t n = static_cast<int32_t>(in.size());
        std::string out;
        for (int32_t i = 0; i < n;) {
            char16_t u[2];
            int32_t count = 0;
            // A positive result is the number of bytes consumed, with count units written to u;
            // anything else means the sequence is refused.
            int32_t used = encoder.decode(state, p + i, n - i, u, count);
            if (used > 0) {
                out += le(std::u16string(u, static_cast<size_t>(count)));
                i += used;
                continue;
            }
            // The length of the refused stretch decides how many bytes share one reference, so the
            // converter has to skip by the same rule to agree.
            int32_t len = vantrel::utf8SequenceLength(p + i, n - i);
            char ref[8];
            std::string text = "&#x";
            for (int32_t k = 0; k < len; ++k) {
                std::snprintf(ref, sizeof ref, "%02X", p[i + k]);
                text += ref;
            }
            // The reference is plain ASCII, so widening it character by character gives correct
            // UTF-16.
            out += le(std::u16string(text.begin(), text.end()) + u";");
            i += len;
        }
        return out;
    };
    // Values around the continuation range 0x80 to 0xBF: 7F and C0 just outside, 80 and BF just
    // inside, and A0 within it. Trying these nine instead of all 256 keeps the triple loop short.
    const unsigned char thirds[] = {0x00, 0x41, 0x7F, 0x80, 0xA0, 0xBF, 0xC0, 0xE2, 0xFF};
    int failures = 0;
    for (uint32_t lead = 0xC0; lead <= 0xEF; ++lead)
        for (uint32_t second = 0; second < 256; ++second)
            for (unsigned char third : thirds) {
                // After a two-byte lead the third byte is just the next character.
                if (lead < 0xE0 && third != 0x41)
                    continue;
                std::string in = {static_cast<char>(lead), static_cast<char>(second),
                                  static_cast<char>(third)};
                // Shorter cuts end the input inside a sequence, which is handled differently from
                // a wrong byte in the middle.
                for (size_t cut = 1; cut <= 3; ++cut) {
                    std::string piece = in.substr(0, cut);
                    // The converter skips these three bytes at the start of the input, while the
                    // reference would decode them to U+FEFF.
                    if (piece == "\xEF\xBB\xBF")
                        continue; // a byte-order mark
                    if (convert(65001, 1200, piece, 2).out != reference(piece) && ++failures <= 5)
                        ADD_FAILURE() << hex(piece);
                }
            }
}

// Long inputs with fallback output all over them convert as their pieces do one by one, so
// nothing is lost or doubled where the converter makes room for more output.
TEST(EncodingConvert, LongInputsConvertLikeTheirPieces) {
    struct Flow {
        const char *what;
        int from, to, action;
        std::string substitute;
        // Entries must not combine with a neighbour, or cutting the text between segments would
        // change the result. The lone D800, for example, never meets a low surrogate, because
        // U+1F600 starts with D83D.
        std::vector<std::string> alphabet;
    };
    // This is the longest substitute a converter keeps. It turns the two bytes of U+0411 into 100
    // bytes of output, which strains any estimate made from the input size.
    const std::string big(100, '#');
    const std::vector<Flow> flows = {
        {"UTF-16 to 1252, long substitutes",
         1200,
         1252,
         1,
         big,
         {le(u"a"), le(u"\u00E9"), le(u"\u0411"), le(u"\U0001F600"), le(u"\u20AC")}},
        {"UTF-8 to UTF-16, references",
         65001,
         1200,
         2,
         "",
         {"a", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\xFF", "\x80"}},
        {"UTF-8 to 1252, two passes",
         65001,
         1252,
         1,
         "<?>",
         {"a", "\xC3\xA9", "\xE6\x97\xA5", "\xF0\x9F\x98\x80", "\xFF", "\x80"}},
        {"932 to UTF-8, two passes",
         932,
         65001,
         2,
         "",
         {"a", "\x82\xA0", "\x85\x40", "\x81\x20", "\x88\x9F"}},
        {"UTF-16 to UTF-8, lone surrogates",
         1200,
         65001,
         2,
         "",
         {le(u"a"), le(u"\u65E5"), le(u"\U0001F600"), std::string("\x00\xD8", 2)}},
    };
    // A fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 rng(4242);
    for (const auto &f : flows) {
        SCOPED_TRACE(f.what);
        std::string whole, pieces;
        bool piecesOk = true;
        while (whole.size() < 200000) {
            std::string segment;
            // Segments have 1 to 300 entries, so their ends, and the places where output space
            // runs out in the whole text, do not line up.
            for (size_t n = 1 + rng() % 300; n > 0; --n)
                segment += f.alphabet[rng() % f.alphabet.size()];
            Result r = convert(f.from, f.to, segment, f.action, f.substitute);
            pieces += r.out;
            // The whole text is fully converted only if every segment was, so the flags are
            // combined with "and".
            piecesOk = piecesOk && r.ok;
            whole += segment;
        }
        Result r = convert(f.from, f.to, whole, f.action, f.substitute);
        EXPECT_EQ(r.ok, piecesOk);
        // Checked apart from the content because the truth value below would not show whether
        // bytes were lost or doubled.
        EXPECT_EQ(r.out.size(), pieces.size());
        EXPECT_TRUE(r.out == pieces);
    }
}

// An exact conversion fails where a character came out as a best-fit substitute.
TEST(EncodingConvert, ExactConversionRefusesBestFit) {
    struct Case {
        const char *what;
        std::string utf8;
        int32_t to;
        bool exact;
        std::string bytes;
    };
    // Exactness affects only the returned flag here: the en dash row fails but still yields "a-b".
    // Equal code pages are a copy, so the incomplete sequence C3 passes as exact.
    const Case cases[] = {
        {"Latin-1 letters", "caf\xC3\xA9", 28591, true, "caf\xE9"},
        {"an en dash has only a best fit in Latin-1",
         "a\xE2\x80\x93"
         "b",
         28591, false, "a-b"},
        {"the euro in Windows-1252", "\xE2\x82\xAC", 1252, true, "\x80"},
        {"nothing to convert", "", 28591, true, ""},
        {"the same code page", "\xC3", 65001, true, "\xC3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DataBuffer out;
        EXPECT_EQ(EncodingConvert().convertExactly(65001, c.to, c.utf8.data(),
                                                   static_cast<uint32_t>(c.utf8.size()), out),
                  c.exact);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.getData2()), out.getSize()),
                  c.bytes);
    }
}
