/*
 * Checks the conversion between ISO-2022-JP and Shift-JIS in both directions, and the widening of
 * half-width katakana. ISO-2022-JP switches modes with escapes: ESC $ B starts two-byte characters
 * and ESC ( B returns to ASCII, so correct output depends on the mode as well as on the bytes.
 * Input that cannot be converted is dropped and turns the result to false, but conversion carries
 * on with what follows. For that reason the table tests compare both the output and the result.
 */
#include "foundation/eastasian/Japanese.h"
#include "foundation/containers/DataBuffer.h"
#include "tests/support/BufferHelpers.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

using vantrel::DataBuffer;
using vantrel::Japanese;
using namespace std::string_literals;

using vantrel::test::bytesOf;

namespace {

// Points into the string, so the string must outlive the call that uses the pointer.
const unsigned char *u(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

// Hands back the output even when the conversion reports failure, because the tests also check
// what was kept. The ok pointer may be null when the caller does not need the result.
std::string toSjis(const std::string &iso, bool *ok = nullptr) {
    DataBuffer out;
    bool r = Japanese().iso2022JpToSjis(u(iso), static_cast<uint32_t>(iso.size()), out);
    if (ok)
        *ok = r;
    return bytesOf(out);
}

std::string toIso(const std::string &sjis, bool *ok = nullptr) {
    DataBuffer out;
    bool r = Japanese().sjisToIso2022Jp(u(sjis), static_cast<uint32_t>(sjis.size()), out);
    if (ok)
        *ok = r;
    return bytesOf(out);
}

// Shared by the tables of both directions; ok is the expected return value, not a sign that out is
// empty.
struct Case {
    const char *what;
    std::string in;
    std::string out;
    bool ok;
};

} // namespace

TEST(Japanese, Iso2022JpToSjis) {
    // The row with odd and even rows can be traced by hand. In an odd row 0x1F is added to the
    // second byte, so 21 21 gives 81 40; in an even row 0x7E is added, so 30 21 gives 88 9F and 7E
    // 7E gives EF FC. Literals such as "\x82\xA0" "A" are split because a hex escape takes in
    // every hex digit that follows it.
    const Case cases[] = {
        {"empty", "", "", true},
        {"ASCII", "abc", "abc", true},
        {"hiragana a", "\x1B$B$\"\x1B(B", "\x82\xA0", true},
        {"old JIS designation and JIS Roman", "\x1B$@$\"\x1B(JA",
         "\x82\xA0"
         "A",
         true},
        {"odd and even rows", "\x1B$B!!0!\x7E\x7E\x1B(B", "\x81\x40\x88\x9F\xEF\xFC", true},
        {"line end leaves two-byte mode", "\x1B$B$\"\r\nA", "\x82\xA0\r\nA", true},
        {"pair cut off at the end", "\x1B$B$\"$", "\x82\xA0", false},
        // A first byte without a second one must not swallow the escape that follows.
        {"lone first byte before an escape", "\x1B$B$\x1B(BA", "A", false},
        {"lone first byte before a line end", "\x1B$B$\nA", "\nA", false},
        {"unknown designation", "\x1B(IA", "A", false},
        {"unknown escape", "\x1BxA", "A", false},
        {"escape at the end", "A\x1B", "A", false},
        {"escape cut off", "A\x1B$", "A", false},
        {"blank inside two-byte mode", "\x1B$B$\" $\"\x1B(B", "\x82\xA0 \x82\xA0", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bool ok = false;
        EXPECT_EQ(toSjis(c.in, &ok), c.out);
        EXPECT_EQ(ok, c.ok);
    }
}

TEST(Japanese, SjisToIso2022Jp) {
    // A combining mark merges with its katakana into one character, so B6 DE gives the single pair
    // 25 2C, while B1 DF gives two pairs. After a lead byte with an invalid trail only the lead is
    // dropped, so a line end behind it survives. A vendor or user-defined pair is dropped whole,
    // which is why no @ is left of FA 40.
    const Case cases[] = {
        {"empty", "", "", true},
        {"ASCII needs no escape", "A", "A", true},
        {"hiragana a then ASCII",
         "\x82\xA0"
         "A",
         "\x1B$B$\"\x1B(B"
         "A",
         true},
        {"two characters share one escape", "\x82\xA0\x82\xA2", "\x1B$B$\"$$\x1B(B", true},
        {"line end leaves two-byte mode", "\x82\xA0\r\n", "\x1B$B$\"\x1B(B\r\n", true},
        {"ka plus voiced mark", "\xB6\xDE", "\x1B$B%,\x1B(B", true},
        {"u plus voiced mark", "\xB3\xDE", "\x1B$B%t\x1B(B", true},
        {"ha plus semi-voiced mark", "\xCA\xDF", "\x1B$B%Q\x1B(B", true},
        {"lone voiced mark", "\xDE", "\x1B$B!+\x1B(B", true},
        {"mark that does not combine", "\xB1\xDF", "\x1B$B%\"!,\x1B(B", true},
        {"katakana as the last byte", "A\xB1", "A\x1B$B%\"\x1B(B", true},
        {"lone lead at the end", "A\x82", "A", false},
        {"lead without a valid trail", "\x82\r\nA", "\r\nA", false},
        {"0x7F is no trail byte", "\x82\x7F", "\x7F", false},
        {"vendor extension",
         "\xFA\x40"
         "A",
         "A", false},
        {"user-defined area", "\xF0\x9F", "", false},
        {"single bytes outside JIS X 0208", "\x80\xA0\xFD\xFE\xFF", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        bool ok = false;
        EXPECT_EQ(toIso(c.in, &ok), c.out);
        EXPECT_EQ(ok, c.ok);
    }
}

TEST(Japanese, EveryJisPairRoundTrips) {
    // The 94 x 94 JIS X 0208 code space maps one to one onto the Shift-JIS lead/trail ranges.
    std::string iso = "\x1B$B";
    // 0x21 to 0x7E is 94 values, so the loops write 8836 pairs behind a single opening escape.
    for (int j1 = 0x21; j1 <= 0x7E; ++j1)
        for (int j2 = 0x21; j2 <= 0x7E; ++j2) {
            iso.push_back(static_cast<char>(j1));
            iso.push_back(static_cast<char>(j2));
        }
    iso += "\x1B(B";
    bool ok = false;
    std::string sjis = toSjis(iso, &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(sjis.size(), 94u * 94u * 2u);
    for (size_t i = 0; i < sjis.size(); i += 2) {
        unsigned char lead = static_cast<unsigned char>(sjis[i]);
        unsigned char trail = static_cast<unsigned char>(sjis[i + 1]);
        // These ranges hold 47 lead bytes, each serving two rows of 94, which covers all 94 rows.
        // The gap from A0 to DF has to stay free because half-width katakana lie there as single
        // bytes.
        ASSERT_TRUE((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEF)) << i;
        // 0x40 to 0xFC without 0x7F is 188 values, exactly two rows of 94.
        ASSERT_TRUE(trail >= 0x40 && trail <= 0xFC && trail != 0x7F) << i;
    }
    // The way back must reproduce the input byte for byte, so one escape at each end has to do for
    // the whole run.
    EXPECT_EQ(toIso(sjis, &ok), iso);
    EXPECT_TRUE(ok);
}

TEST(Japanese, HalfToFullKatakana) {
    struct Row {
        unsigned char half;
        uint16_t full;
    };
    const Row rows[] = {{0xA1, 0x8142}, {0xA4, 0x8141}, {0xA5, 0x8145}, {0xA6, 0x8392},
                        {0xB0, 0x815B}, {0xB1, 0x8341}, {0xB3, 0x8345}, {0xB6, 0x834A},
                        {0xCA, 0x836E}, {0xDD, 0x8393}, {0xDE, 0x814A}, {0xDF, 0x814B}};
    Japanese jp;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.half);
        unsigned char first = r.half, second = 0;
        // With no following byte there is no sound mark to take, hence the return value 0. The
        // call overwrites first with the lead byte and sets second to the trail byte.
        EXPECT_EQ(jp.halfToFullKatakana(nullptr, 0, first, second, Japanese::kShiftJisMode), 0);
        EXPECT_EQ(first << 8 | second, r.full);
    }

    struct Pair {
        const char *what;
        unsigned char half, mark;
        int consumed;
        uint16_t full;
    };
    // The voiced form is usually the code after the plain one: ka 834A becomes 834B. For ho, 837B
    // is voiced and 837C semi-voiced. Voiced u breaks the pattern, going from 8345 to 8394. A
    // consumed count of 0 means the mark is still there for the caller to handle.
    const Pair pairs[] = {
        {"ka voiced", 0xB6, 0xDE, 1, 0x834B},
        {"to voiced", 0xC4, 0xDE, 1, 0x8368},
        {"tsu voiced", 0xC2, 0xDE, 1, 0x8364},
        {"ho voiced", 0xCE, 0xDE, 1, 0x837B},
        {"ho semi-voiced", 0xCE, 0xDF, 1, 0x837C},
        {"u voiced", 0xB3, 0xDE, 1, 0x8394},
        {"ka semi-voiced does not combine", 0xB6, 0xDF, 0, 0x834A},
        {"na voiced does not combine", 0xC5, 0xDE, 0, 0x8369},
        {"wa voiced does not combine", 0xDC, 0xDE, 0, 0x838F},
    };
    for (const auto &p : pairs) {
        SCOPED_TRACE(p.what);
        unsigned char first = p.half, second = 0;
        EXPECT_EQ(jp.halfToFullKatakana(&p.mark, 1, first, second, Japanese::kShiftJisMode),
                  p.consumed);
        EXPECT_EQ(first << 8 | second, p.full);
        // Other modes take no sound mark from the next byte.
        first = p.half;
        EXPECT_EQ(jp.halfToFullKatakana(&p.mark, 1, first, second, 0), 0);
    }
}

TEST(Japanese, OutputIsSevenBitForAnyInput) {
    // Whatever bytes come in, the ISO-2022-JP output is 7-bit and ends in single-byte mode.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> byte(0, 255), length(0, 40);
    for (int round = 0; round < 2000; ++round) {
        std::string in;
        for (int n = length(rng); n > 0; --n) {
            int b = byte(rng);
            // ASCII passes through unchanged, so an escape byte in the input could appear in the
            // output and mislead the search for mode switches below.
            in.push_back(static_cast<char>(b == 0x1B ? 'x' : b));
        }
        std::string out = toIso(in);
        for (char c : out)
            ASSERT_EQ(static_cast<unsigned char>(c) & 0x80, 0) << round;
        // Only the last switch of each kind matters: the final return to single-byte mode must
        // come after the final entry into two-byte mode. Without any entry there is nothing to
        // close.
        size_t on = out.rfind("\x1B$B"), off = out.rfind("\x1B(B");
        if (on != std::string::npos) {
            ASSERT_TRUE(off != std::string::npos && off > on) << round;
        }
    }
}

TEST(Japanese, AppendsToTheOutput) {
    DataBuffer out;
    out.append(std::string("x"));
    const std::string iso = "\x1B$B$\"\x1B(B";
    EXPECT_TRUE(Japanese().iso2022JpToSjis(u(iso), static_cast<uint32_t>(iso.size()), out));
    // A null input counts as empty even with a length of 5: the call succeeds and adds nothing to
    // the x and the character already there.
    EXPECT_TRUE(Japanese().iso2022JpToSjis(nullptr, 5, out));
    EXPECT_EQ(bytesOf(out), "x\x82\xA0");
}
