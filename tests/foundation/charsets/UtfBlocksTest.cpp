#include "foundation/charsets/UtfBlocks.h"

#include "foundation/charsets/AsciiRuns.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ascii_runs = vantrel::ascii_runs;
using ascii_runs::Path;

namespace {

std::vector<Path> vectorPaths() {
    std::vector<Path> all = {Path::Sse2};
    if (ascii_runs::cpuHasAvx2())
        all.push_back(Path::Avx2);
    return all;
}

const char *nameOf(Path path) {
    switch (path) {
    case Path::Avx2:
        return "AVX2";
    case Path::Sse2:
        return "SSE2";
    default:
        return "scalar";
    }
}

// Runs every conversion of a test on a given path, and the best one again afterwards.
class OnPath {
public:
    explicit OnPath(Path path) { ascii_runs::usePath(path); }
    OnPath(const OnPath &) = delete;
    OnPath &operator=(const OnPath &) = delete;
    ~OnPath() { ascii_runs::useBestPath(); }
};

struct Result {
    bool ok;
    std::string out;
    bool operator==(const Result &other) const { return ok == other.ok && out == other.out; }
};

Result convert(int from, int to, const std::string &in, int action) {
    vantrel::EncodingConvert ec;
    ec.setErrorAction(action);
    vantrel::DataBuffer out;
    const bool ok = ec.EncConvert(from, to, in.data(), static_cast<uint32_t>(in.size()), out);
    return {ok, std::string(reinterpret_cast<const char *>(out.getData2()), out.getSize())};
}

std::string le(const std::u16string &text) {
    std::string out;
    for (char16_t u : text) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    }
    return out;
}

std::string hex(const std::string &s) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

// Converts each text on the scalar path and on every vector path under each error action, and
// reports the texts whose results differ.
void expectPathsAgree(int from, int to, const std::vector<std::string> &texts) {
    const int actions[] = {vantrel::EncodingConvert::kDrop,
                           vantrel::EncodingConvert::kHexReference};
    int failures = 0;
    for (int action : actions) {
        std::vector<Result> scalar;
        {
            OnPath on(Path::Scalar);
            for (const std::string &text : texts)
                scalar.push_back(convert(from, to, text, action));
        }
        for (Path path : vectorPaths()) {
            OnPath on(path);
            for (size_t t = 0; t < texts.size(); ++t) {
                if (convert(from, to, texts[t], action) == scalar[t])
                    continue;
                if (++failures <= 5)
                    ADD_FAILURE() << nameOf(path) << ", action " << action << ": " << hex(texts[t]);
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

// Texts of ordinary characters cut at every length, and each special piece at every offset of
// them, cut within and after the piece.
std::vector<std::string> placements(const std::vector<std::string> &fills,
                                    const std::vector<std::string> &pieces, size_t step) {
    std::vector<std::string> texts;
    for (const std::string &fill : fills) {
        std::string base;
        while (base.size() < 80)
            base += fill;
        for (size_t cut = 0; cut <= base.size(); cut += step)
            texts.push_back(base.substr(0, cut));
        // Offsets over two blocks and the bytes a block reads past its end.
        for (const std::string &piece : pieces)
            for (size_t at = 0; at <= 40; at += step) {
                std::string text = base;
                text.insert(at, piece);
                texts.push_back(text);
                // Cut within and right after the piece.
                for (size_t more = 0; more <= piece.size() + 2; ++more)
                    texts.push_back(text.substr(0, at + more));
            }
    }
    return texts;
}

} // namespace

// Every class of UTF-8 input, placed across the block edges and cut short at each of them,
// converts to the same UTF-16 and the same success on every path.
TEST(UtfBlocks, Utf8ToUtf16IsTheSameOnEveryPath) {
    const std::vector<std::string> fills = {
        "abcdefgh",                                    // ASCII
        "\xC3\xA9\xD0\x96\xC3\x9F\xCE\xB1",            // two-byte forms
        "\xE2\x82\xAC\xE4\xB8\xAD\xEF\xBF\xBD",        // three-byte forms
        "a\xC3\xA9 \xE4\xB8\xAD\xD0\x96z\xEF\xBF\xBF", // mixed, ending on U+FFFF
        "\xF0\x9F\x98\x80x",                           // four-byte forms
    };
    const std::vector<std::string> pieces = {
        "\xC3\xA9",
        "\xE2\x82\xAC",
        "\xF0\x9F\x98\x80", // whole characters
        "\x80",
        "\xBF\xBF",
        "\xC3", // stray and lone bytes
        "\xE2\x82",
        "\xF0\x9F\x98", // cut characters
        "\xC0\xAF",
        "\xC1\xBF",
        "\xE0\x80\xAF", // overlong forms
        "\xE0\x9F\xBF",
        "\xF0\x8F\xBF\xBF", // overlong forms
        "\xED\xA0\x80",
        "\xED\xBF\xBF", // encoded surrogates
        "\xF4\x90\x80\x80",
        "\xF5\x80",
        "\xF8",
        "\xFF", // above U+10FFFF, never used
        "\xC3\xC3\xA9",
        "\xE2\xC3\xA9", // a lead cut by another
        std::string("\0", 1),
    };
    expectPathsAgree(65001, 1200, placements(fills, pieces, 1));
}

// UTF-16 input of every class, lone and paired surrogates among it, converts to the same
// UTF-8 on every path.
TEST(UtfBlocks, Utf16ToUtf8IsTheSameOnEveryPath) {
    const std::vector<std::string> fills = {
        le(u"abcd"),
        le(u"\u00E9\u0416\u07FF\u0080"),
        le(u"\u20AC\u4E2D\uFFFD\u0800"),
        le(u"a\u00E9 \u4E2D\u0416z\uFFFF"),
        le(u"\U0001F600x"),
    };
    const std::vector<std::string> pieces = {
        le(u"\u00E9"),
        le(u"\u20AC"),
        le(u"\U0001F600"),
        std::string("\x00\xD8", 2), // lone high surrogate
        std::string("\x00\xDC", 2), // lone low surrogate
        std::string("\x00\xDC\x00\xD8", 4),
        std::string("\0", 1), // an odd byte: every later unit is shifted
    };
    expectPathsAgree(1200, 65001, placements(fills, pieces, 2));
    // Odd offsets too, on the mixed text.
    expectPathsAgree(1200, 65001, placements({fills[3]}, pieces, 1));
}

// Single-byte pages to UTF-16 and back: bytes without a character, units without a byte and
// pages whose bytes below 0x80 are not ASCII, across the block edges, on every path.
TEST(UtfBlocks, SingleBytePagesAreTheSameOnEveryPath) {
    const std::vector<std::string> fills = {
        "abcdefgh",
        "\xE9\xE8\x80\xFC\xC4\xD6",
        "a\xE9 b\x93\x94z",
    };
    const std::vector<std::string> pieces = {"\x81", "\x8D\x9D",           "\xAA\xD2",
                                             "\xDB", std::string("\0", 1), "\xFF"};
    const std::vector<std::string> wideFills = {
        le(u"abcdefgh"),
        le(u"\u00E9\u20AC\u00FC\u201C"),
        le(u"a\u00E9 b\u0416\u0660z"),
    };
    const std::vector<std::string> widePieces = {
        le(u"\u4E2D"),
        le(u"\U0001F600"),
        std::string("\x00\xD8", 2),
        le(std::u16string(1, u'\0')),
        std::string("\0", 1),
    };
    // Western, US-ASCII (no character above 0x7F), Arabic (digits replaced before the look-up)
    // and an EBCDIC page.
    for (int page : {1252, 20127, 1256, 37}) {
        SCOPED_TRACE(page);
        expectPathsAgree(page, 1200, placements(fills, pieces, 1));
        expectPathsAgree(1200, page, placements(wideFills, widePieces, 2));
    }
}

// The block converters themselves: whole blocks of the forms they take, nothing of a block
// they refuse, and output only where they say.
TEST(UtfBlocks, BlocksStopBeforeWhatTheyDoNotTake) {
    struct Case {
        std::string in;
        size_t taken;
    };
    const std::string ascii16 = "0123456789abcdef";
    const std::string two16 = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
    const std::vector<Case> cases = {
        {ascii16 + "xy", 0},                                 // too short for a block and its reach
        {ascii16 + "xyz", 16},                               // one block, the reach left over
        {ascii16 + two16 + "xyz", 32},                       //
        {std::string(15, 'a') + "\xE2\x82\xAC" + "xyz", 18}, // a character over the edge
        {std::string(14, 'a') + "\xE2\x82\xAC" + "xyz", 17}, //
        {std::string(15, 'a') + "\xC3\xA9" + "xyz", 17},     //
        {ascii16 + "\xF0\x9F\x98\x80" + ascii16, 32},        // a surrogate pair
        {std::string(14, 'a') + "\xF0\x9F\x98\x80" + "xyz", 18}, // over the edge
        {std::string(15, 'a') + "\xF0\x9F\x98\x80" + "xyz", 0},  // both units past
        {ascii16 + "\xF4\x90\x80\x80" + ascii16, 16},            // above U+10FFFF
        {ascii16 + "\x80" + ascii16 + "xyz", 16},                // a stray continuation byte
        {ascii16 + std::string(15, 'a') + "\xE2\x82", 16},       // cut at the end of the input
    };
    for (Path path : vectorPaths()) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << nameOf(path) << ": " << hex(c.in));
            std::vector<unsigned char> out(2 * c.in.size() + vantrel::utf_blocks::kSlack);
            size_t written = 99;
            const auto *p = reinterpret_cast<const unsigned char *>(c.in.data());
            const size_t taken =
                vantrel::utf_blocks::utf8ToUtf16With(path, p, c.in.size(), out.data(), &written);
            ASSERT_EQ(taken, c.taken);
            const Result whole = convert(65001, 1200, c.in.substr(0, taken), 0);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.data()), written), whole.out);
        }
    }
    // From UTF-16: eight units a block and the unit after them; a surrogate pair may cross the
    // block's edge, a lone surrogate stops the block that holds it.
    const std::string high("\x3D\xD8", 2), low("\x00\xDE", 2);
    const std::vector<Case> wide = {
        {le(u"abcdefgh") + le(u"\u00E9\u20AC\u0416\u4E2Dijkl") + le(u"xy"), 32},
        {le(u"abcdefg") + high + low + le(u"\u00E9\u20ACijklmno"), 34},
        {le(u"abcdefg") + high + le(u"\u00E9\u20ACijklmno"), 0},
        {le(u"abcdefgh") + low + high + low + le(u"ijklmno"), 16},
        {le(u"abcdefgh") + le(u"\u00E9") + high + le(u"ijklmnopq"), 16},
        {le(u"abcdefgh") + high + low + le(u"\u00E9\u20ACijk") + high + low + le(u"x"), 34},
    };
    for (Path path : vectorPaths()) {
        for (const Case &c : wide) {
            SCOPED_TRACE(testing::Message() << nameOf(path) << ": " << hex(c.in));
            std::vector<unsigned char> out(c.in.size() / 2 * 3 + vantrel::utf_blocks::kSlack);
            size_t written = 99;
            const auto *p = reinterpret_cast<const unsigned char *>(c.in.data());
            const size_t taken =
                vantrel::utf_blocks::utf16ToUtf8With(path, p, c.in.size(), out.data(), &written);
            ASSERT_EQ(taken, c.taken);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(out.data()), written),
                      convert(1200, 65001, c.in.substr(0, taken), 0).out);
        }
    }
}
