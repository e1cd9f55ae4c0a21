/*
 * Compares the UTF-7, UTF-8, UTF-32 and IMAP UTF-7 conversions with those of Python and iconv.
 * Each test builds fixed and seeded random inputs, passes them all to one run of the external
 * tool, and then matches the answers to the inputs by position, which is why the number of answers
 * is asserted before any is read. Python gets one input per line in hex; iconv gets the texts
 * joined by a separator. The comparison loops stop after 20 failing inputs, so a broad error does
 * not flood the output.
 */
#include "foundation/charsets/ConvertState.h"
#include "foundation/charsets/EncodingUtf8.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/unicode/Utf7.h"
#include "foundation/unicode/Utf8.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

using vantrel::DataBuffer;

using vantrel::test::bytesOf;
using vantrel::test::fromBytes;

using vantrel::test::toHex;

namespace {

// A field that may be empty travels as "-".
std::string field(const std::string &hexText) {
    // Without the mark an empty field would disappear when the line is split on blanks. The
    // scripts strip "-" before reading the hex, so the mark becomes an empty string again.
    return hexText.empty() ? "-" : hexText;
}

// Code points to UTF-16LE and to UTF-8, written out here rather than taken from the code under
// test.
std::string toUtf16le(const std::u32string &text) {
    std::string out;
    auto unit = [&out](uint32_t u) {
        // The low byte goes first: U+263A becomes 3A 26.
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    };
    for (char32_t c : text) {
        if (c < 0x10000) {
            unit(c);
        } else {
            // Characters above U+FFFF take two units, each carrying 10 bits of the value less
            // 0x10000. For U+1F600 that is 0xF600: the upper bits 0x3D give D83D, the lower bits
            // 0x200 give DE00.
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

std::string toUtf8(const std::u32string &text) {
    std::string out;
    for (char32_t c : text) {
        // The number of bytes follows from the size of the value, and each trailing byte carries 6
        // bits. U+20AC takes three: 0x2 goes into E2, 0x02 into 82 and 0x2C into AC. Surrogate
        // values are not rejected here, so callers must not pass them.
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | c >> 6));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | c >> 12));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | c >> 18));
            out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Random texts from printable ASCII, line ends and characters from several planes, with the
// given characters left out.
std::vector<std::u32string> randomTexts(uint32_t seed, int count, const std::u32string &exclude) {
    // The seed is fixed by the caller, so a failing text comes up again when the test is repeated
    // with the same library.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> length(0, 16), kind(0, 9);
    // The ranges step around the surrogates D800 to DFFF, which are not characters and have no
    // valid form in UTF-8, and end at FFFD below the noncharacters FFFE and FFFF.
    std::uniform_int_distribution<uint32_t> ascii(0x20, 0x7E), latin(0xA0, 0x24F),
        bmp(0x370, 0xD7FF), high(0xE000, 0xFFFD), astral(0x10000, 0x10FFFF);
    const std::u32string controls = U"\t\r\n";
    std::vector<std::u32string> texts;
    while (static_cast<int>(texts.size()) < count) {
        std::u32string s;
        for (int n = length(rng); n > 0; --n) {
            int k = kind(rng);
            // Of ten kinds, 0 to 3 give ASCII, 4 to 7 one other group each, and 8 and 9 characters
            // beyond U+FFFF. Direct characters and encoded runs therefore alternate often within a
            // text.
            char32_t c = k < 4    ? ascii(rng)
                         : k == 4 ? controls[rng() % controls.size()]
                         : k == 5 ? latin(rng)
                         : k == 6 ? bmp(rng)
                         : k == 7 ? high(rng)
                                  : astral(rng);
            // U+FEFF is left out because it doubles as the byte order mark. A character that is
            // left out is not drawn again, so the text just gets shorter and may end up empty.
            if (c == 0xFEFF || exclude.find(c) != std::u32string::npos)
                continue;
            s.push_back(c);
        }
        texts.push_back(s);
    }
    return texts;
}

// For each line "<UTF-16LE hex> <our UTF-7 hex>": whether Python decodes ours to the text,
// Python's own encoding, and the encoding that the direct set below fixes: letters, digits,
// '(),-./:? and blank, tab, CR, LF direct, "+" alone as "+-", all else in base64 runs that are
// always closed with "-".
const char *kUtf7Script = R"(import sys, base64
DIRECT = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789'(),-./:? \t\r\n")
def expected(s):
    out, run = [], []
    def close():
        if run:
            b64 = base64.b64encode(''.join(run).encode('utf-16-be')).decode().rstrip('=')
            out.append('+' + b64 + '-')
            run.clear()
    for ch in s:
        if ch in DIRECT:
            close()
            out.append(ch)
        elif ch == '+' and not run:
            out.append('+-')
        else:
            run.append(ch)
    close()
    return ''.join(out).encode('ascii')
def h(b):
    return b.hex() or '-'
for line in sys.stdin.read().splitlines():
    text_hex, ours_hex = (line.split() + ['', ''])[:2]
    s = bytes.fromhex(text_hex.strip('-')).decode('utf-16-le')
    ours = bytes.fromhex(ours_hex.strip('-'))
    try:
        same = ours.decode('utf-7') == s
    except UnicodeDecodeError:
        same = False
    print('1' if same else '0', h(s.encode('utf-7')), h(expected(s)))
)";

} // namespace

// Checks both directions: Python must decode our output to the original text, our output must
// equal the exact form built by the script, and our decoder must read Python's encoding, which may
// differ from ours in what it writes directly.
TEST(UnicodeInterop, Utf7AgainstPython) {
    VT_REQUIRE_TOOL("python3", "python3");
    // The fixed texts cover the cases around "+": alone it becomes "+-", so "a+b" gives "a+-b",
    // but inside an open run it is encoded with its neighbours, so U+00E9, "+", U+00E9 gives
    // "+AOkAKwDp-".
    std::vector<std::u32string> texts = {U"Hi Mom -\u263A-!",
                                         U"A\u2262\u0391.",
                                         U"\u65E5\u672C\u8A9E",
                                         U"Item 3 is \u00A31.",
                                         U"+",
                                         U"a+b",
                                         U"\u00E9+\u00E9",
                                         U"~\\!\"#$%&*;<=>@[]^_`{|}",
                                         U"\U0001F600 \U0010FFFF",
                                         U""};
    for (auto &t : randomTexts(2152, 1500, U""))
        texts.push_back(t);

    std::string input;
    std::vector<std::string> ours;
    for (const auto &t : texts) {
        DataBuffer out;
        ASSERT_TRUE(vantrel::encodeUtf7(fromBytes(toUtf16le(t)), out));
        ours.push_back(bytesOf(out));
        // Hex keeps the blanks, tabs and line ends within a text from being taken for the
        // separators of this line format.
        input += field(toHex(toUtf16le(t))) + " " + field(toHex(ours.back())) + "\n";
    }
    auto result = vantrel::test::runCommand({"python3", "-c", kUtf7Script}, input);
    ASSERT_EQ(result.exitCode, 0);
    auto lines = vantrel::test::fieldsPerLine(result.output);
    ASSERT_EQ(lines.size(), texts.size());

    int failures = 0;
    for (size_t i = 0; i < texts.size() && failures < 20; ++i) {
        SCOPED_TRACE("text " + toHex(toUtf16le(texts[i])));
        ASSERT_EQ(lines[i].size(), 3u);
        std::string python = vantrel::test::fromHex(lines[i][1]);
        DataBuffer decoded;
        bool ok = vantrel::decodeUtf7(fromBytes(python), decoded);
        // The EXPECT macros return no result to count, so the same conditions are combined once
        // more here. A text that fails several of them counts as one failure.
        bool good = lines[i][0] == "1" && ours[i] == vantrel::test::fromHex(lines[i][2]) && ok &&
                    bytesOf(decoded) == toUtf16le(texts[i]);
        EXPECT_EQ(lines[i][0], "1") << "Python does not decode ours: " << ours[i];
        EXPECT_EQ(ours[i], vantrel::test::fromHex(lines[i][2]));
        EXPECT_TRUE(ok) << python;
        EXPECT_EQ(toHex(bytesOf(decoded)), toHex(toUtf16le(texts[i]))) << python;
        failures += good ? 0 : 1;
    }
}

// For each line of hex bytes: 1 and the UTF-32LE, UTF-32BE and UTF-16LE forms when the bytes
// are well-formed UTF-8; else 0 and the UTF-32LE form of the well-formed part before the first
// error.
const char *kUtf8Script = R"(import sys
def h(b):
    return b.hex() or '-'
for line in sys.stdin.read().splitlines():
    b = bytes.fromhex(line.strip('-'))
    try:
        s = b.decode('utf-8')
        print(1, h(s.encode('utf-32-le')), h(s.encode('utf-32-be')), h(s.encode('utf-16-le')))
    except UnicodeDecodeError as e:
        print(0, h(b[:e.start].decode('utf-8').encode('utf-32-le')))
)";

// Checks the bulk conversions on valid and broken input, then uses the valid inputs again to take
// the one-character decoder and encoder through UTF-16 and back.
TEST(UnicodeInterop, Utf8ToUtf32AgainstPython) {
    VT_REQUIRE_TOOL("python3", "python3");
    // Sequences built around the boundaries of the well-formed ranges, mostly well shaped.
    std::mt19937 rng(3629);
    // C0, C1 and F5 upwards cannot start a well-formed sequence, and E0, ED, F0 and F4 restrict
    // the byte that follows. Together with the trail bytes at the edges of those ranges this hits
    // both sides of each limit: E0 A0 80 is valid and E0 80 80 is too long a form, F4 8F may go on
    // and F4 90 may not.
    const unsigned char leads[] = {0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                   0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFC, 0xFF};
    const unsigned char trails[] = {0x80, 0x81, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xBF, 0xA5};
    std::uniform_int_distribution<int> atoms(0, 6), kind(0, 9);
    // The last two are well shaped but not allowed: ED A0 80 would be the surrogate D800, and F4
    // 90 80 80 would be 0x110000, one past the last code point.
    std::vector<std::string> inputs = {"", "a", "\xE2\x82\xAC", "\xED\xA0\x80", "\xF4\x90\x80\x80"};
    for (int round = 0; round < 4000; ++round) {
        std::string s;
        for (int n = atoms(rng); n > 0; --n) {
            int k = kind(rng);
            if (k < 2) {
                s.push_back(static_cast<char>(0x20 + rng() % 0x5F));
            } else if (k == 2) {
                // A single byte from 80 to FF with no regard to its place: a stray trailing byte,
                // or a lead without its trail.
                s.push_back(static_cast<char>(0x80 + rng() % 0x80));
            } else {
                unsigned char lead = leads[rng() % sizeof leads];
                // The count follows the shape of the lead byte alone, so leads that are never
                // valid get trailing bytes too. A sequence made one short can lose its only one:
                // C2 then stands alone.
                int t = lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
                if (k == 3)
                    t -= 1; // one trailing byte short
                s.push_back(static_cast<char>(lead));
                for (int j = 0; j < t; ++j)
                    s.push_back(static_cast<char>(trails[rng() % sizeof trails]));
            }
        }
        inputs.push_back(s);
    }
    std::string input;
    for (const auto &s : inputs)
        input += field(toHex(s)) + "\n";
    auto result = vantrel::test::runCommand({"python3", "-c", kUtf8Script}, input);
    ASSERT_EQ(result.exitCode, 0);
    auto lines = vantrel::test::fieldsPerLine(result.output);
    ASSERT_EQ(lines.size(), inputs.size());

    const vantrel::EncodingUtf8 &enc = vantrel::EncodingUtf8::instance();
    // One state serves all decode and encode calls, so anything left in it by one character would
    // show up in the results of later ones.
    vantrel::ConvertState state;
    int valid = 0, failures = 0;
    for (size_t i = 0; i < inputs.size() && failures < 20; ++i) {
        SCOPED_TRACE("bytes " + toHex(inputs[i]));
        const auto &f = lines[i];
        ASSERT_GE(f.size(), 2u);
        bool pythonValid = f[0] == "1";
        DataBuffer le, be;
        bool okLe = vantrel::utf8ToUtf32LE(fromBytes(inputs[i]), le);
        bool okBe = vantrel::utf8ToUtf32BE(fromBytes(inputs[i]), be);
        EXPECT_EQ(okLe, pythonValid);
        EXPECT_EQ(okBe, pythonValid);
        // Checked for broken input as well: the output must then hold just the characters before
        // the first error. "a" followed by ED A0 80 must fail and leave 61000000.
        EXPECT_EQ(toHex(bytesOf(le)), f[1]);
        bool good = okLe == pythonValid && toHex(bytesOf(le)) == f[1];
        if (pythonValid) {
            ++valid;
            // The script prints four fields for valid input but only two for broken input, so the
            // fields from index 2 on may be read only in this branch.
            ASSERT_EQ(f.size(), 4u);
            EXPECT_EQ(toHex(bytesOf(be)), f[2]);
            // The character encoder, both ways, one character at a time.
            const auto *p = reinterpret_cast<const unsigned char *>(inputs[i].data());
            int32_t n = static_cast<int32_t>(inputs[i].size()), at = 0;
            std::string utf16;
            while (at < n) {
                // Two units are enough for one character, which takes a surrogate pair at most.
                char16_t units[2];
                int32_t count = 0;
                int32_t used = enc.decode(state, p + at, n - at, units, count);
                // A step that consumed nothing would leave `at` where it is and the loop would not
                // end, so the test stops here.
                ASSERT_GT(used, 0) << "at " << at;
                for (int32_t k = 0; k < count; ++k) {
                    utf16.push_back(static_cast<char>(units[k] & 0xFF));
                    utf16.push_back(static_cast<char>(units[k] >> 8));
                }
                at += used;
            }
            EXPECT_EQ(toHex(utf16), f[3]);
            DataBuffer utf8;
            const auto *q = reinterpret_cast<const unsigned char *>(utf16.data());
            // Offsets and the count returned by encode are in bytes, not units: a character takes
            // two bytes of UTF-16LE, or four as a surrogate pair.
            for (int32_t k = 0, m = static_cast<int32_t>(utf16.size()); k < m;) {
                int32_t used = enc.encode(state, q + k, m - k, utf8);
                ASSERT_GT(used, 0) << "at " << k;
                k += used;
            }
            // The bytes can be compared directly because well-formed UTF-8 has just one form for a
            // character.
            EXPECT_EQ(toHex(bytesOf(utf8)), toHex(inputs[i]));
            good = good && toHex(bytesOf(be)) == f[2] && toHex(utf16) == f[3];
        }
        failures += good ? 0 : 1;
    }
    // The generator must exercise both outcomes.
    EXPECT_GT(valid, 500);
    // There are 4005 inputs, five fixed and 4000 random, so between 501 and 3504 of them must be
    // valid.
    EXPECT_LT(valid, static_cast<int>(inputs.size()) - 500);
}

// For each line of UTF-32LE hex: 1 or 0 for whether Python accepts it, and its UTF-8 form with
// U+FFFD for each value that is not a Unicode scalar value.
const char *kUtf32Script = R"(import sys
for line in sys.stdin.read().splitlines():
    b = bytes.fromhex(line.strip('-'))
    try:
        b.decode('utf-32-le')
        ok = 1
    except UnicodeDecodeError:
        ok = 0
    print(ok, b.decode('utf-32-le', 'replace').encode('utf-8').hex() or '-')
)";

// Unlike the UTF-8 direction, conversion here does not end at the first bad value: it must report
// failure and still deliver the complete text with replacements.
TEST(UnicodeInterop, Utf32ToUtf8AgainstPython) {
    VT_REQUIRE_TOOL("python3", "python3");
    std::mt19937 rng(12000);
    // Values on both sides of each change in UTF-8 length, of the surrogate range and of the last
    // code point 0x10FFFF, then some with the high bits set, which would go wrong if the value
    // were handled as signed.
    const uint32_t edges[] = {0,          0x7F,       0x80,      0x7FF,    0x800,    0xD7FF,
                              0xD800,     0xDBFF,     0xDC00,    0xDFFF,   0xE000,   0xFFFD,
                              0xFFFF,     0x10000,    0x10FFFF,  0x110000, 0x1FFFFF, 0x200000,
                              0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    std::uniform_int_distribution<int> length(0, 6), kind(0, 5);
    std::vector<std::string> inputs;
    for (int round = 0; round < 3000; ++round) {
        std::string s;
        for (int n = length(rng); n > 0; --n) {
            int k = kind(rng);
            // Kind 2 can also hit surrogates, kind 3 covers 0x10000 to 0x10FFFF exactly, kind 4
            // gives only surrogates, and kind 5 takes any 32-bit value, most of which lie beyond
            // the last code point.
            uint32_t v = k == 0   ? edges[rng() % (sizeof edges / sizeof edges[0])]
                         : k == 1 ? rng() % 0x80
                         : k == 2 ? rng() % 0x10000
                         : k == 3 ? 0x10000 + rng() % 0x100000
                         : k == 4 ? 0xD800 + rng() % 0x800
                                  : static_cast<uint32_t>(rng());
            // Four bytes are written for each value, low byte first, so an input is always a whole
            // number of units and cut-off values do not occur here.
            for (int b = 0; b < 4; ++b)
                s.push_back(static_cast<char>(v >> (8 * b)));
        }
        inputs.push_back(s);
    }
    std::string input;
    for (const auto &s : inputs)
        input += field(toHex(s)) + "\n";
    auto result = vantrel::test::runCommand({"python3", "-c", kUtf32Script}, input);
    ASSERT_EQ(result.exitCode, 0);
    auto lines = vantrel::test::fieldsPerLine(result.output);
    ASSERT_EQ(lines.size(), inputs.size());
    int failures = 0;
    for (size_t i = 0; i < inputs.size() && failures < 20; ++i) {
        SCOPED_TRACE("values " + toHex(inputs[i]));
        ASSERT_EQ(lines[i].size(), 2u);
        DataBuffer out;
        bool ok = vantrel::utf32ToUtf8(fromBytes(inputs[i]), out);
        EXPECT_EQ(ok, lines[i][0] == "1");
        // Holds whether or not the conversion succeeded. The values 0x41 and 0xD800 must return
        // false and yet give 41efbfbd, one U+FFFD for the one bad value.
        EXPECT_EQ(toHex(bytesOf(out)), lines[i][1]);
        failures += ok == (lines[i][0] == "1") && toHex(bytesOf(out)) == lines[i][1] ? 0 : 1;
    }
}

// Crosses the two implementations: iconv decodes our encoding, our decoder reads iconv's, and the
// two encodings must be equal byte for byte.
TEST(UnicodeInterop, ImapUtf7AgainstIconv) {
    VT_REQUIRE_TOOL("iconv", "libc-bin");
    // '|' is written directly and closes any run, so the texts can travel joined by it.
    std::vector<std::u32string> texts = {U"~peter/mail/\u53F0\u5317/\u65E5\u672C\u8A9E",
                                         U"Entw\u00FCrfe",
                                         U"&",
                                         U"a&b",
                                         U"\u00E9&\u00E9",
                                         U"INBOX",
                                         U"",
                                         U"\U0001F600&-",
                                         U"&-"};
    // The random texts must not contain the separator; one that did would split in two and shift
    // all the answers after it.
    for (auto &t : randomTexts(3501, 800, U"|"))
        texts.push_back(t);
    std::string joinedUtf8, ourJoined;
    std::vector<std::string> ours;
    for (size_t i = 0; i < texts.size(); ++i) {
        DataBuffer out;
        ASSERT_TRUE(vantrel::encodeImapUtf7(fromBytes(toUtf16le(texts[i])), out));
        ours.push_back(bytesOf(out));
        // The separator goes in front of all texts but the first, so the 809 texts are joined by
        // 808 separators and an empty text shows as two in a row.
        joinedUtf8 += (i ? "|" : "") + toUtf8(texts[i]);
        ourJoined += (i ? "|" : "") + ours.back();
    }

    auto encoded =
        vantrel::test::runCommand({"iconv", "-f", "UTF-8", "-t", "UTF-7-IMAP"}, joinedUtf8);
    ASSERT_EQ(encoded.exitCode, 0);
    auto decoded =
        vantrel::test::runCommand({"iconv", "-f", "UTF-7-IMAP", "-t", "UTF-8"}, ourJoined);
    ASSERT_EQ(decoded.exitCode, 0);
    // One comparison for all the texts at once. A difference does not tell which text is wrong;
    // the loop below, which compares the encodings one by one, does.
    EXPECT_EQ(decoded.output, joinedUtf8);

    std::vector<std::string> theirs;
    // The added separator closes the last text. Without it getline would return no part for a last
    // text that is empty, and the count would be one short.
    std::istringstream parts(encoded.output + "|");
    std::string part;
    while (std::getline(parts, part, '|'))
        theirs.push_back(part);
    ASSERT_EQ(theirs.size(), texts.size());
    int failures = 0;
    for (size_t i = 0; i < texts.size() && failures < 20; ++i) {
        SCOPED_TRACE("text " + toUtf8(texts[i]));
        EXPECT_EQ(ours[i], theirs[i]);
        DataBuffer back;
        bool ok = vantrel::decodeImapUtf7(fromBytes(theirs[i]), back);
        EXPECT_TRUE(ok);
        // Compared as UTF-16LE in hex, so a mismatch in an unprintable character can be read in
        // the message.
        EXPECT_EQ(toHex(bytesOf(back)), toHex(toUtf16le(texts[i])));
        failures += ours[i] == theirs[i] && ok && bytesOf(back) == toUtf16le(texts[i]) ? 0 : 1;
    }
}
