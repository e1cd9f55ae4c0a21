/*
 * Checks how text is split into lines of limited width, first on fixed examples and refused
 * arguments, then on random texts. The tests go through one helper that turns the resulting array
 * into a vector of strings, so whole results can be compared at once.
 */
#include "foundation/text/StringParse.h"
#include "foundation/containers/ExtPtrArray.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using vantrel::ExtPtrArray;
using vantrel::StringParse;

namespace {

// The wrapped lines; the array's blocks are freed.
std::vector<std::string> wrap(const char *text, int width) {
    ExtPtrArray lines;
    StringParse::wordWrap(text, width, &lines);
    std::vector<std::string> out;
    for (int i = 0; i < lines.getSize(); ++i)
        out.emplace_back(lines.elementAtT<const char>(i));
    // The strings in out are copies, so the blocks can be freed here but not before the loop.
    lines.deleteAll();
    return out;
}

using Lines = std::vector<std::string>;

} // namespace

TEST(StringParse, WordWrap) {
    const std::string fifty(50, 'x');
    struct Case {
        const char *what;
        std::string text;
        int width;
        Lines lines;
    };
    // The break byte stays at the end of its line. For "aaa bbb ccc" and width 5, the first five
    // bytes are "aaa b", so the cut falls after the blank. The 7 bytes of "aaa bbb" are still
    // split at width 8 and stay whole only from width 9.
    const Case cases[] = {
        {"no blanks: hard cut", fifty, 40, {std::string(40, 'x'), std::string(10, 'x')}},
        {"breaks after the blanks", "aaa bbb ccc", 5, {"aaa ", "bbb ", "ccc"}},
        {"text one shorter than the width still breaks", "aaa bbb", 8, {"aaa ", "bbb"}},
        {"text two shorter than the width stays whole", "aaa bbb", 9, {"aaa bbb"}},
        {"LF is a break and is kept", "ab\ncd ef", 4, {"ab\n", "cd ", "ef"}},
        {"break byte right at the limit", "abcd efgh", 5, {"abcd ", "efgh"}},
        {"TAB and CR break too", "ab\tcd\ref", 4, {"ab\t", "cd\r", "ef"}},
        {"width 1 cuts every byte", "ab", 1, {"a", "b"}},
        {"empty text gives one empty line", "", 10, {""}},
        {"ends with its break byte: no empty line after", "aaa ", 4, {"aaa "}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wrap(c.text.c_str(), c.width), c.lines);
    }
}

TEST(StringParse, WordWrapRefusesBadArguments) {
    // Refused input gives no lines at all, whereas an empty text gives one empty line.
    EXPECT_TRUE(wrap(nullptr, 10).empty());
    EXPECT_TRUE(wrap("abc", 0).empty());
    EXPECT_TRUE(wrap("abc", -3).empty());
    // There is no result to look at; the call only has to return without crashing.
    StringParse::wordWrap("abc", 10, nullptr);
}

// On random texts the lines put back together give the text, and none is longer than the width.
TEST(StringParse, WordWrapKeepsEveryByte) {
    // The fixed seed repeats the same texts on each run, so a failure can be reproduced.
    std::mt19937 rng(11);
    const char alphabet[] = "abcdefgh  \n\t";
    for (int round = 0; round < 500; ++round) {
        std::string text;
        for (int n = static_cast<int>(rng() % 60); n > 0; --n)
            text.push_back(alphabet[rng() % (sizeof alphabet - 1)]);
        // Widths run from 1 to 12 and texts from 0 to 59 bytes.
        const int width = 1 + static_cast<int>(rng() % 12);
        SCOPED_TRACE("width " + std::to_string(width) + " text '" + text + "'");
        const Lines lines = wrap(text.c_str(), width);
        std::string joined;
        for (const auto &line : lines) {
            EXPECT_LE(line.size(), static_cast<size_t>(width));
            // An empty line would not show in the joined text, so it is checked separately; only
            // an empty text may produce one.
            if (!text.empty()) {
                EXPECT_FALSE(line.empty());
            }
            joined += line;
        }
        EXPECT_EQ(joined, text);
    }
}
