/*
 * Checks the Japanese and Korean converters byte for byte against Python's codecs. A Python script
 * prints one line of hex fields per text, bytesPerLine turns the fields back into bytes, and run()
 * feeds them to a converter and collects its output and its success flag. The mixed texts go
 * through both directions; the half-width katakana test goes from Shift-JIS to ISO-2022-JP alone,
 * because widening cannot be undone. The last test runs a generator script in its check mode and
 * looks at its exit code.
 */
#include "foundation/eastasian/Japanese.h"
#include "foundation/eastasian/Korean.h"
#include "foundation/containers/DataBuffer.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

using vantrel::DataBuffer;

using vantrel::test::bytesOf;

using vantrel::test::toHex;

namespace {

// The lines of the output, each split at blanks ("-" standing for an empty field), every field
// decoded from hexadecimal.
std::vector<std::vector<std::string>> bytesPerLine(const std::string &output) {
    auto lines = vantrel::test::fieldsPerLine(output);
    for (auto &fields : lines)
        for (auto &field : fields)
            field = vantrel::test::fromHex(field);
    return lines;
}

// Lets a lambda around a converter method be called with a string: the bytes go in as pointer and
// 32-bit length, so zero bytes and empty texts pass through. The output comes back even when the
// converter reports failure, so a test can show both the flag and the bytes.
template <typename Fn> std::string run(Fn fn, const std::string &in, bool &ok) {
    DataBuffer out;
    ok = fn(reinterpret_cast<const unsigned char *>(in.data()), static_cast<uint32_t>(in.size()),
            out);
    return bytesOf(out);
}

// Prints, for fixed texts and random ones made of the characters that the two-byte set and the
// multi-byte code page both hold, ASCII, blanks and line ends: the text in the 7-bit encoding
// and in the multi-byte code page, as hex.
const char *kMixedTextsScript = R"(import sys, random
seven, multi, kind = sys.argv[1], sys.argv[2], sys.argv[3]
chars = []
if kind == 'jp':
    for r in range(0x21, 0x7F):
        for c in range(0x21, 0x7F):
            code = b'\x1b$B' + bytes([r, c]) + b'\x1b(B'
            try:
                ch = code.decode(seven)
                if ch.encode(seven) == code and len(ch.encode(multi)) == 2:
                    chars.append(ch)
            except UnicodeError:
                pass
    fixed = ['日本語のテキストです。', 'メールの件名\r\n二行目', 'ABCあいうDEF', '全角　空白', '']
else:
    for r in range(0xA1, 0xFF):
        for c in range(0xA1, 0xFF):
            try:
                ch = bytes([r, c]).decode(multi)
                if len(ch) == 1 and ch.encode(multi) == bytes([r, c]):
                    chars.append(ch)
            except UnicodeError:
                pass
    fixed = ['안녕하세요', '한국어 메일\r\n둘째 줄', 'ABC가나다DEF', '漢字와 한글', 'ASCII only']
rng = random.Random(1468)
texts = list(fixed)
for _ in range(1500):
    s = ''
    for _ in range(rng.randrange(0, 24)):
        k = rng.randrange(10)
        if k < 5:
            s += rng.choice(chars)
        elif k < 8:
            s += chr(rng.randrange(0x21, 0x7F))
        elif k == 8:
            s += ' '
        else:
            s += rng.choice(['\r\n', '\n'])
    texts.append(s)
for s in texts:
    print(s.encode(seven).hex() or '-', s.encode(multi).hex() or '-')
)";

} // namespace

// Python's two encodings of the same text serve as input for one direction and as expected output
// for the other. One converter object handles the whole run, so a conversion that left state
// behind would disturb the lines after it.
TEST(EastAsianInterop, Iso2022JpAgainstPython) {
    VT_REQUIRE_TOOL("python3", "python3");
    auto result = vantrel::test::runCommand(
        {"python3", "-c", kMixedTextsScript, "iso2022_jp", "shift_jis", "jp"});
    ASSERT_EQ(result.exitCode, 0);
    auto lines = bytesPerLine(result.output);
    // The script prints 5 fixed texts and 1500 random ones, 1505 lines in all. The check keeps a
    // nearly empty output from passing as a loop with nothing to compare.
    ASSERT_GT(lines.size(), 1000u);
    vantrel::Japanese jp;
    int failures = 0;
    for (const auto &f : lines) {
        ASSERT_EQ(f.size(), 2u);
        const std::string &iso = f[0], &sjis = f[1];
        SCOPED_TRACE("ISO-2022-JP " + toHex(iso));
        bool ok1 = false, ok2 = false;
        std::string gotSjis = run([&](const unsigned char *p, uint32_t n,
                                      DataBuffer &o) { return jp.iso2022JpToSjis(p, n, o); },
                                  iso, ok1);
        std::string gotIso = run([&](const unsigned char *p, uint32_t n,
                                     DataBuffer &o) { return jp.sjisToIso2022Jp(p, n, o); },
                                 sjis, ok2);
        EXPECT_TRUE(ok1);
        EXPECT_TRUE(ok2);
        EXPECT_EQ(toHex(gotSjis), toHex(sjis));
        EXPECT_EQ(toHex(gotIso), toHex(iso));
        // A line counts once, however many of its four checks fail, and the loop ends at the
        // twentieth such line. Without the limit a broken table could print over a thousand
        // failures.
        if (!(ok1 && ok2 && gotSjis == sjis && gotIso == iso) && ++failures >= 20)
            break;
    }
}

// For each line of Shift-JIS hex made of half-width katakana and ASCII: the ISO-2022-JP form
// of its full-width equivalent. A katakana and a following sound mark become one character
// when Unicode composes them (NFKC) into a character that JIS X 0208 holds; a sound mark on its
// own becomes the spacing mark.
const char *kKatakanaScript = R"(import sys, unicodedata
SPACING = {'\uff9e': '\u309b', '\uff9f': '\u309c'}
def widen(ch):
    return SPACING.get(ch) or unicodedata.normalize('NFKC', ch)
for line in sys.stdin.read().splitlines():
    s = bytes.fromhex(line.strip('-')).decode('shift_jis')
    out, i = '', 0
    while i < len(s):
        if i + 1 < len(s) and s[i + 1] in SPACING:
            both = unicodedata.normalize('NFKC', s[i:i + 2])
            if len(both) == 1:
                try:
                    both.encode('iso2022_jp')
                    out += both
                    i += 2
                    continue
                except UnicodeError:
                    pass
        out += widen(s[i])
        i += 1
    print(out.encode('iso2022_jp').hex() or '-')
)";

// Inputs are built here and sent to Python on standard input, and answers are paired with them by
// position. The 63 byte values from 0xA1 to 0xDF, each alone and with either sound mark, give 189
// inputs; the random strings bring the total to 1189.
TEST(EastAsianInterop, HalfwidthKatakanaAgainstPython) {
    VT_REQUIRE_TOOL("python3", "python3");
    std::mt19937 rng(201);
    std::vector<std::string> inputs;
    for (int b = 0xA1; b <= 0xDF; ++b) {
        inputs.push_back(std::string(1, static_cast<char>(b)));
        // 0xDE is the voiced and 0xDF the semi-voiced sound mark. 0xB6 0xDE (ka and the voiced
        // mark) must become the single character ga, while 0xB1 0xDE (a and the mark) has no
        // composed form and must stay two characters. 0xDC 0xDE composes in Unicode, but to a
        // character outside JIS X 0208, so it stays two as well.
        inputs.push_back(std::string(1, static_cast<char>(b)) + "\xDE");
        inputs.push_back(std::string(1, static_cast<char>(b)) + "\xDF");
    }
    std::uniform_int_distribution<int> length(0, 12), kana(0xA1, 0xDF), kind(0, 4);
    for (int round = 0; round < 1000; ++round) {
        std::string s;
        for (int n = length(rng); n > 0; --n) {
            // One draw in five gives a lower-case letter and one in five a sound mark; the other
            // three take any byte of the katakana range, which itself includes the marks. The
            // extra marks make pairs, doubled marks and marks after a letter frequent.
            int k = kind(rng);
            s.push_back(static_cast<char>(k == 0   ? 'a' + rng() % 26
                                          : k == 1 ? (rng() % 2 ? 0xDE : 0xDF)
                                                   : kana(rng)));
        }
        inputs.push_back(s);
    }
    std::string input;
    // An empty string is sent as "-", which the script strips again, so that it still has a
    // visible line and the answers keep their positions.
    for (const auto &s : inputs)
        input += (s.empty() ? "-" : toHex(s)) + "\n";
    auto result = vantrel::test::runCommand({"python3", "-c", kKatakanaScript}, input);
    ASSERT_EQ(result.exitCode, 0);
    auto lines = bytesPerLine(result.output);
    // Needed before the loop, which indexes both lists with the same `i`.
    ASSERT_EQ(lines.size(), inputs.size());
    vantrel::Japanese jp;
    int failures = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        SCOPED_TRACE("Shift-JIS " + toHex(inputs[i]));
        ASSERT_EQ(lines[i].size(), 1u);
        bool ok = false;
        std::string got = run([&](const unsigned char *p, uint32_t n,
                                  DataBuffer &o) { return jp.sjisToIso2022Jp(p, n, o); },
                              inputs[i], ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(toHex(got), toHex(lines[i][0]));
        if (!(ok && got == lines[i][0]) && ++failures >= 20)
            break;
    }
}

// Same scheme as the Japanese test, with EUC-KR as the multi-byte side. The decoder gets Python's
// form unchanged, so it must accept a designation that stands after leading ASCII; the encoder's
// result is compared with a rearranged copy.
TEST(EastAsianInterop, Iso2022KrAgainstPython) {
    VT_REQUIRE_TOOL("python3", "python3");
    auto result = vantrel::test::runCommand(
        {"python3", "-c", kMixedTextsScript, "iso2022_kr", "euc_kr", "kr"});
    ASSERT_EQ(result.exitCode, 0);
    auto lines = bytesPerLine(result.output);
    ASSERT_GT(lines.size(), 1000u);
    const std::string header = "\x1B$)C";
    vantrel::Korean kr;
    int failures = 0;
    for (const auto &f : lines) {
        ASSERT_EQ(f.size(), 2u);
        const std::string &iso = f[0], &euc = f[1];
        SCOPED_TRACE("ISO-2022-KR " + toHex(iso));
        bool ok1 = false, ok2 = false;
        std::string gotEuc = run([&](const unsigned char *p, uint32_t n,
                                     DataBuffer &o) { return kr.decodeIso2022Kr(p, n, o); },
                                 iso, ok1);
        std::string gotIso = run([&](const unsigned char *p, uint32_t n,
                                     DataBuffer &o) { return kr.encodeIso2022Kr(p, n, o); },
                                 euc, ok2);
        // Python writes the designation just before the first SO, the encoder here at the
        // start of the text; apart from that the bytes agree.
        std::string expected = iso;
        // For "ABC" followed by Hangul, Python gives "ABC", the four header bytes, SO and so on;
        // the expected form is the header, "ABC", SO and so on. A text without a designation, such
        // as "ASCII only", has nothing to erase and still gets the header in front.
        size_t at = expected.find(header);
        if (at != std::string::npos)
            expected.erase(at, header.size());
        // An empty text must encode to nothing at all, without the header.
        if (!euc.empty())
            expected = header + expected;
        EXPECT_TRUE(ok1);
        EXPECT_TRUE(ok2);
        EXPECT_EQ(toHex(gotEuc), toHex(euc));
        EXPECT_EQ(toHex(gotIso), toHex(expected));
        if (!(ok1 && ok2 && gotEuc == euc && gotIso == expected) && ++failures >= 20)
            break;
    }
}

TEST(EastAsianInterop, KatakanaTableIsCurrent) {
    VT_REQUIRE_TOOL("python3", "python3");
    // The committed table must be what the generator makes from Python's Unicode data.
    auto result = vantrel::test::runCommand(
        {"python3", vantrel::test::dataPath("../../tools/gen_halfwidth_katakana.py"), "--check"});
    // The generator's own output is printed on failure, since the exit code alone does not tell
    // what differs.
    EXPECT_EQ(result.exitCode, 0) << result.output;
}
