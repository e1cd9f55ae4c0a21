/*
 * Checks the stored code page tables by unpacking them with a reader of its own and querying the
 * result. A blob passes through base64 and, depending on its tag, bzip2 to a payload, which is
 * parsed into a pair of maps, one for each direction. The tests ask those maps about flags, round
 * trips, chosen characters, the Mac Japanese override and agreement with a Python script's output.
 * Parsing is strict: a truncated payload or one with bytes left over yields no maps. Entry order
 * matters too, since the first of two competing assignments wins.
 */
#include "foundation/charsets/CodePageData.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/Memory.h"
#include "foundation/digests/VantrelBzip2.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/ContentCoding.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

using vantrel::CodePageData;

namespace {

const std::set<int> kAsciiTransparent = {
    437,   708,   720,   737,   775,   850,   852,   855,   857,   858,   860,   861,
    862,   863,   864,   865,   866,   869,   874,   1250,  1251,  1252,  1253,  1254,
    1255,  1256,  1257,  1258,  10000, 10004, 10005, 10006, 10007, 10010, 10017, 10029,
    10079, 10081, 10082, 20127, 20261, 20269, 20866, 21866, 28591, 28592, 28593, 28594,
    28595, 28596, 28597, 28598, 28599, 28600, 28601, 28603, 28605, 38598};
const std::set<int> kNotAsciiTransparent = {
    37,    500,   870,   875,   1026,  1047,  1140,  1141,  1142,  1143,  1144,  1145,  1146,
    1147,  1148,  1149,  20273, 20277, 20278, 20280, 20284, 20285, 20290, 20297, 20420, 20423,
    20424, 20838, 20871, 20880, 20905, 20924, 21025, 20105, 20106, 20107, 20108, 10021};
// Pages that must have codes of 0x100 and above. They are also expected to carry the ASCII flag,
// because the flag test exempts only the pages of the list before this one.
const std::set<int> kMultiByte = {932, 936, 949, 950, 1361, 10001, 51932, 51936, 51949};

// What a map read from a stored payload answers: the first value inserted for each key.
struct PageMaps {
    // When set, values below 0x80 answer themselves in both directions before the maps are
    // consulted, so a stored entry for such a code or unit has no effect on the answer.
    bool asciiTransparent = false;
    std::unordered_map<uint32_t, uint16_t> toUnicode; // 1-255, or lead * 256 + trail
    std::unordered_map<uint16_t, uint32_t> fromUnicode;

    std::optional<uint16_t> decode(uint32_t code) const {
        if (asciiTransparent && code < 0x80)
            return static_cast<uint16_t>(code);
        auto it = toUnicode.find(code);
        return it == toUnicode.end() ? std::nullopt : std::optional<uint16_t>(it->second);
    }
    std::optional<uint32_t> encode(uint16_t unit) const {
        if (asciiTransparent && unit < 0x80)
            return unit;
        auto it = fromUnicode.find(unit);
        return it == fromUnicode.end() ? std::nullopt : std::optional<uint32_t>(it->second);
    }
};

// The payload of a blob: base64 after the tag, then the bzip2 buffer unless the tag is "x".
std::optional<std::string> unpackBlob(const char *blob) {
    if (!blob || !*blob)
        return std::nullopt;
    uint32_t length = 0;
    // The first character is the tag and not part of the base64, so decoding starts one past it.
    unsigned char *raw = vantrel::ContentCoding::decodeBase64(
        blob + 1, static_cast<uint32_t>(std::strlen(blob + 1)), &length);
    if (!raw)
        return std::nullopt;
    std::string bytes(reinterpret_cast<const char *>(raw), length);
    // The decoded buffer belongs to this function; its bytes are copied into the string first,
    // then it is released on both the raw and the bzip2 path.
    vantrel::vtFree(raw);
    if (blob[0] == 'x')
        return bytes;
    vantrel::DataBuffer in, out;
    vantrel::LogNull log;
    in.append(bytes);
    // An empty result counts as a failure, just like a failed decompression.
    if (!vantrel::VantrelBzip2::uncompressBuffer(in, out, log) || out.getSize() == 0)
        return std::nullopt;
    return std::string(reinterpret_cast<const char *>(out.getData2()), out.getSize());
}

// Reads the low byte first: the bytes AC 20 give 0x20AC. The casts to unsigned char stop bytes of
// 0x80 and above from being sign-extended into the high half. Callers must have checked that at +
// 2 does not pass the end.
uint16_t u16le(const std::string &p, size_t at) {
    return static_cast<uint16_t>(static_cast<unsigned char>(p[at]) |
                                 static_cast<unsigned char>(p[at + 1]) << 8);
}

// Reads a run payload (both sections, running values added modulo their width); false when it
// is not one or does not end exactly after the double-byte section's terminator.
bool readRunPayload(const std::string &p, PageMaps &maps) {
    // The payload opens with two bytes: the ASCII flag, then a kind, where 'd' marks an override
    // that applyOverride must read instead.
    if (p.size() < 2 || p[1] == 'd')
        return false;
    maps.asciiTransparent = p[0] == 'a';
    // emplace leaves an existing key alone, so the two maps can disagree on purpose. A second
    // entry for code 0x83 does not change what 0x83 decodes to, but still makes its own unit
    // encode to 0x83; that is how a one-way best-fit assignment is held.
    auto insert = [&](uint32_t code, uint16_t unit) {
        maps.toUnicode.emplace(code, unit);
        maps.fromUnicode.emplace(unit, code);
    };
    size_t at = 2;
    uint8_t code8 = 0;
    uint16_t unit = 0;
    // Single-byte section: a one-byte code step and a two-byte unit step per entry, ended by a
    // zero step. The bytes 80 AC 20 give code 0x80 and U+20AC; 02 6E FF then gives code 0x82 and
    // 0x20AC + 0xFF6E = 0x1201A, cut to U+201A.
    for (;;) {
        if (at >= p.size())
            return false;
        uint8_t step = static_cast<uint8_t>(p[at++]);
        if (step == 0)
            break;
        if (at + 2 > p.size())
            return false;
        // The wrap lets an entry go back to a lower code: from 0x83, a step of 0xBE gives 0x141,
        // kept as 0x41.
        code8 = static_cast<uint8_t>(code8 + step);
        unit = static_cast<uint16_t>(unit + u16le(p, at));
        at += 2;
        insert(code8, unit);
    }
    // The double-byte section counts from zero again, and its code steps are two bytes wide. From
    // zero, the bytes 40 81 step to 0x8140, which is lead 0x81 and trail 0x40.
    uint16_t code16 = 0;
    unit = 0;
    for (;;) {
        if (at + 2 > p.size())
            return false;
        uint16_t step = u16le(p, at);
        at += 2;
        if (step == 0)
            break;
        if (at + 2 > p.size())
            return false;
        code16 = static_cast<uint16_t>(code16 + step);
        unit = static_cast<uint16_t>(unit + u16le(p, at));
        at += 2;
        insert(code16, unit);
    }
    return at == p.size();
}

// Applies an override payload to the from-Unicode side of `maps`.
bool applyOverride(const std::string &p, PageMaps &maps) {
    if (p.size() < 2 || p[1] != 'd')
        return false;
    // The override's flag replaces the one loaded with the page.
    maps.asciiTransparent = p[0] == 'a';
    size_t at = 2;
    for (;;) {
        if (at + 2 > p.size())
            return false;
        uint16_t unit = u16le(p, at);
        at += 2;
        if (unit == 0)
            break;
        // Erasing a unit that has no entry does nothing, so an override can also be applied to
        // empty maps.
        maps.fromUnicode.erase(unit);
    }
    for (;;) {
        if (at >= p.size())
            return false;
        uint8_t code = static_cast<uint8_t>(p[at++]);
        if (code == 0)
            break;
        if (at + 2 > p.size())
            return false;
        // Plain assignment, unlike the emplace in readRunPayload: an override has to replace the
        // page's own code for the unit.
        maps.fromUnicode[u16le(p, at)] = code;
        at += 2;
    }
    for (;;) {
        if (at + 2 > p.size())
            return false;
        // Here the code is stored lead byte first while the unit after it is low byte first: 81 8F
        // A5 00 assigns code 0x818F to U+00A5.
        uint32_t code =
            static_cast<unsigned char>(p[at]) << 8 | static_cast<unsigned char>(p[at + 1]);
        at += 2;
        if (code == 0)
            break;
        if (at + 2 > p.size())
            return false;
        maps.fromUnicode[u16le(p, at)] = code;
        at += 2;
    }
    return at == p.size();
}

// A page without a blob, a blob that does not unpack and a malformed payload all give nullopt, so
// callers must test the result before using it.
std::optional<PageMaps> loadPage(int page) {
    auto payload = unpackBlob(CodePageData::blobFor(page));
    PageMaps maps;
    if (!payload || !readRunPayload(*payload, maps))
        return std::nullopt;
    return maps;
}

std::string hexCode(uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", code);
    return text;
}

// Formats units and codes alike, so code 0x80 also reads "U+0080". A missing value becomes "-",
// which lets tests compare absent and present answers as text and show both on failure.
std::string unitText(std::optional<uint32_t> unit) {
    if (!unit)
        return "-";
    char text[16];
    std::snprintf(text, sizeof text, "U+%04X", *unit);
    return text;
}

std::string toolPath(const std::string &name) {
    return vantrel::test::dataPath("../../tools/codepages/" + name);
}

} // namespace

TEST(CodePageTables, StoredPagesUnpackWithTheListedFlags) {
    std::set<int> expected(kAsciiTransparent);
    expected.insert(kNotAsciiTransparent.begin(), kNotAsciiTransparent.end());
    expected.insert(kMultiByte.begin(), kMultiByte.end());

    std::set<int> stored;
    int previous = 0;
    // The list ends with a zero entry.
    for (const int *p = CodePageData::storedCodePages(); *p; ++p) {
        // Strict ascent also rules out duplicates, which the set below would swallow unseen.
        EXPECT_GT(*p, previous) << "stored pages must ascend";
        previous = *p;
        stored.insert(*p);
    }
    EXPECT_EQ(stored, expected);

    for (int page : expected) {
        SCOPED_TRACE("page " + std::to_string(page));
        const char *blob = CodePageData::blobFor(page);
        ASSERT_NE(blob, nullptr);
        // With this tag unpackBlob takes the bzip2 path; 'x' would mean an uncompressed payload.
        EXPECT_EQ(blob[0], 'c');
        auto maps = loadPage(page);
        ASSERT_TRUE(maps.has_value()) << "blob does not unpack to a well-formed run payload";
        EXPECT_EQ(maps->asciiTransparent, kNotAsciiTransparent.count(page) == 0);
        bool doubleByte = false;
        for (const auto &[code, unit] : maps->toUnicode) {
            // Codes from the single-byte section stop at 0xFF, so one of 0x100 or more proves that
            // the double-byte section has entries.
            doubleByte |= code >= 0x100;
            EXPECT_NE(unit, 0) << hexCode(code);
        }
        EXPECT_EQ(doubleByte, kMultiByte.count(page) == 1);
    }

    for (int page : {0, 1200, 1201, 65001, 52936, 50220, 12345})
        EXPECT_EQ(CodePageData::blobFor(page), nullptr) << page;

    auto override = unpackBlob(CodePageData::macJapaneseOverride());
    ASSERT_TRUE(override.has_value());
    // The maps start empty because only the override's format is checked here; its effect on page
    // 932 has its own test.
    PageMaps maps;
    EXPECT_TRUE(applyOverride(*override, maps));
}

// A character that a code decodes to must encode to a code that decodes to it again, and every
// code that a character encodes to must be defined.
TEST(CodePageTables, DecodedCharactersEncodeBack) {
    for (const int *p = CodePageData::storedCodePages(); *p; ++p) {
        SCOPED_TRACE("page " + std::to_string(*p));
        auto maps = loadPage(*p);
        ASSERT_TRUE(maps.has_value());
        std::vector<std::string> faults;
        for (const auto &[code, unit] : maps->toUnicode) {
            if (maps->decode(code) != unit)
                continue; // answered by the ASCII flag
            // The code that comes back may differ from `code` when several codes decode to one
            // character. It is enough that it decodes to the same unit.
            auto back = maps->encode(unit);
            if (!back || maps->decode(*back) != unit)
                faults.push_back(hexCode(code) + " " + unitText(unit) + " encodes to " +
                                 (back ? hexCode(*back) : std::string("nothing")));
        }
        // Checks the other direction, which also reaches the best-fit units that no code decodes
        // to and the loop above therefore never sees.
        for (const auto &[unit, code] : maps->fromUnicode) {
            if (!maps->decode(code))
                faults.push_back(unitText(unit) + " encodes to the undefined " + hexCode(code));
        }
        // GoogleTest evaluates the streamed message only on failure, so front() is not called on
        // an empty vector.
        EXPECT_TRUE(faults.empty()) << faults.size() << " faults, first: " << faults.front();
    }
}

TEST(CodePageTables, BestFitAndGenuineAssignments) {
    struct Case {
        const char *what;
        int page;
        uint16_t unit;
        uint32_t code;
        bool encodeOnly; // a best-fit assignment: the code decodes to another character
    };
    const Case cases[] = {
        {"no-break space best-fits to the blank in US-ASCII", 20127, 0x00A0, 0x20, true},
        {"A with macron best-fits to A in 1252", 1252, 0x0100, 0x41, true},
        {"euro sign in 1252", 1252, 0x20AC, 0x80, false},
        {"florin hook wins 0x83 over the best-fit capital F with hook", 1252, 0x0192, 0x83, false},
        {"capital F with hook best-fits to 0x83 in 1252", 1252, 0x0191, 0x83, true},
        {"euro sign at 0xD5 in 858", 858, 0x20AC, 0xD5, false},
        {"yen sign best-fits to the backslash in 932", 932, 0x00A5, 0x5C, true},
        {"cent sign best-fits to the full-width cent in 932", 932, 0x00A2, 0x8191, true},
        {"full-width cent decodes from 0x8191 in 932", 932, 0xFFE0, 0x8191, false},
        {"hiragana a in 932", 932, 0x3042, 0x82A0, false},
        {"full-width cent wins 0xA1CB over the cent sign in 949", 949, 0xFFE0, 0xA1CB, false},
        {"hiragana a in EUC-JP", 51932, 0x3042, 0xA4A2, false},
        {"half-width katakana a in EUC-JP", 51932, 0xFF71, 0x8EB1, false},
        {"hangul ga in EUC-KR", 51949, 0xAC00, 0xB0A1, false},
        {"A in EBCDIC 037", 37, 0x0041, 0xC1, false},
        {"euro sign in EBCDIC 1140", 1140, 0x20AC, 0x9F, false},
        {"euro sign in EBCDIC 924", 20924, 0x20AC, 0x9F, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto maps = loadPage(c.page);
        ASSERT_TRUE(maps.has_value());
        EXPECT_EQ(unitText(maps->encode(c.unit)), unitText(c.code));
        // For U+00A0 in 20127, encode looks up 0x20, while decode(0x20) is answered by the ASCII
        // flag as U+0020. The pair is one-way, so the decoded unit must differ.
        if (c.encodeOnly)
            EXPECT_NE(maps->decode(c.code), c.unit);
        else
            EXPECT_EQ(unitText(maps->decode(c.code)), unitText(c.unit));
    }
}

TEST(CodePageTables, MacJapaneseOverrideOn932) {
    auto maps = loadPage(932);
    ASSERT_TRUE(maps.has_value());
    auto override = unpackBlob(CodePageData::macJapaneseOverride());
    ASSERT_TRUE(override.has_value());
    // The override changes the loaded maps in place, so 932 has to be loaded first and `maps` is
    // no longer plain 932 afterwards.
    ASSERT_TRUE(applyOverride(*override, *maps));
    auto full = loadPage(10001);
    ASSERT_TRUE(full.has_value());

    struct Case {
        const char *what;
        uint16_t unit;
        // nullopt means that the override must leave the unit without any code.
        std::optional<uint32_t> code;
    };
    const Case cases[] = {
        {"copyright sign gets the single byte 0xFD", 0x00A9, 0xFD},
        {"trade mark sign gets 0xFE", 0x2122, 0xFE},
        {"yen sign gets the double-byte yen instead of the backslash", 0x00A5, 0x818F},
        {"roman numeral one moves to Apple's row", 0x2160, 0x859F},
        {"hiragana vu is removed", 0x3094, std::nullopt},
        {"hiragana a stays", 0x3042, 0x82A0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(unitText(maps->encode(c.unit)), unitText(c.code));
    }
    // Apart from the ellipsis, which the full table's single byte 0xFF decodes to and which its
    // single-byte section therefore encodes first, both routes encode every character alike.
    std::vector<std::string> faults;
    // The counter is wider than a unit because a 16-bit one would wrap from 0xFFFF to 0 and never
    // end the loop.
    for (uint32_t u = 0x80; u < 0x10000; ++u) {
        auto unit = static_cast<uint16_t>(u);
        if (unit != 0x2026 && maps->encode(unit) != full->encode(unit))
            faults.push_back(unitText(u));
    }
    EXPECT_TRUE(faults.empty()) << faults.size() << " differ, first " << faults.front();
}

TEST(CodePageTablesInterop, ToUnicodeEqualsOutsideDecoders) {
    VT_REQUIRE_TOOL("python3", "python3");
    // page -> code -> (stored value, decoder's value) as listed in the expected differences
    std::map<int, std::map<uint32_t, std::pair<std::string, std::string>>> listed;
    {
        std::istringstream in(vantrel::test::readFileBytes(toolPath("expected-differences.txt")));
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream words(line);
            int page = 0;
            std::string code, mine, theirs;
            ASSERT_TRUE(static_cast<bool>(words >> page >> code >> mine >> theirs)) << line;
            // The code column is hexadecimal. The two values stay text, since they are later
            // compared with unitText's output, "-" included.
            listed[page][static_cast<uint32_t>(std::stoul(code, nullptr, 16))] = {mine, theirs};
        }
    }
    ASSERT_FALSE(listed.empty());

    auto result = vantrel::test::runCommand({"python3", toolPath("oracle.py")});
    ASSERT_EQ(result.exitCode, 0);
    std::istringstream in(result.output);
    std::string line;
    std::optional<PageMaps> maps;
    int page = 0, pagesSeen = 0;
    std::set<uint32_t> differing;
    std::vector<std::string> faults;
    // Reports listed differences that did not occur, so the list cannot keep stale entries. It
    // reads `page` by reference and must run before the next page number is stored; it also clears
    // `differing` for that page.
    auto finishPage = [&]() {
        for (const auto &[code, values] : listed[page]) {
            if (!differing.count(code))
                faults.push_back(std::to_string(page) + " " + hexCode(code) +
                                 " is listed as a difference but is none");
        }
        differing.clear();
    };
    while (std::getline(in, line)) {
        if (line.rfind("= ", 0) == 0) {
            // The first page line has no earlier page to close, and the post-increment makes the
            // test false just that once.
            if (pagesSeen++)
                finishPage();
            page = std::stoi(line.substr(2));
            maps = loadPage(page);
            ASSERT_TRUE(maps.has_value()) << "no stored table for " << line;
            continue;
        }
        ASSERT_TRUE(maps.has_value()) << "decoder output before the first page line";
        uint32_t code = 0, unit = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%X %X", &code, &unit), 2) << line;
        auto mine = maps->decode(code);
        // An undefined code gives nullopt, which equals no unit and so counts as a difference.
        if (mine == unit)
            continue;
        differing.insert(code);
        auto it = listed[page].find(code);
        std::string values = unitText(mine) + " " + unitText(unit);
        // A difference passes only if both values match the list. If the stored value were missing
        // and the decoder gave U+20AC, the listed pair would have to read "- U+20AC".
        if (it == listed[page].end() || it->second.first + " " + it->second.second != values)
            faults.push_back(std::to_string(page) + " " + hexCode(code) + " " + values);
    }
    // No page line follows the last page, so it is closed here.
    if (pagesSeen)
        finishPage();
    // Guards against a script that exits normally after covering too few pages; without it, empty
    // output would pass.
    EXPECT_GE(pagesSeen, 90);
    std::string first;
    // Prints at most 40 faults; the message still gives the full count.
    for (size_t i = 0; i < faults.size() && i < 40; ++i)
        first += "\n  " + faults[i];
    EXPECT_TRUE(faults.empty()) << faults.size() << " unexpected results (page code stored "
                                << "decoder):" << first;
}
