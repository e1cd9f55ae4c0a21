/*
 * Checks the expansion of shrunk streams against hand-packed codes, the test encoder's output and
 * randomly mutated data. A shrunk stream does not hold its unpacked size, so each call passes the
 * size wanted, and success means exactly that many bytes. The first two tests go through expand,
 * which also returns the log text, so that a failure can be checked for its reason. The mutation
 * test calls the decoder directly and looks at sizes alone.
 */
#include "compress/codecs/Unshrink.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"
#include "foundation/log/Logger.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/LegacyEncoders.h"
#include "tests/support/LogText.h"
#include "tests/support/SampleData.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

using vantrel::DataBuffer;
using vantrel::Unshrink;
namespace vt = vantrel::test;

namespace {

// Codes with their sizes, packed least significant bit first.
std::string codes(const std::vector<std::pair<uint32_t, uint32_t>> &list) {
    vt::LsbBitWriter w;
    for (const auto &[code, bits] : list)
        w.put(code, bits);
    return w.finish();
}

// Here out is what the decoder added, without the bytes that were in the buffer before, and on
// failure it may be a partial result.
struct Expanded {
    bool ok;
    std::string out;
    std::string log;
};

Expanded expand(const std::string &packed, uint64_t size) {
    DataBuffer out;
    // The buffer is not empty at the start, so the decoder has to append and to count the size
    // from its own first byte. If it counted the whole buffer, it would stop three bytes early.
    out.append("pre", 3);
    vantrel::Logger log;
    Unshrink u;
    const bool ok = u.unshrink(reinterpret_cast<const unsigned char *>(packed.data()),
                               static_cast<uint32_t>(packed.size()), size, out, log);
    return {ok, vt::bytesOf(out).substr(3), vt::logText(log)};
}

TEST(Unshrink, HandMadeStreams) {
    struct Case {
        const char *what;
        std::string packed;
        uint64_t size;
        std::optional<std::string> out; // nothing: fails
        const char *logged;
    };
    // Code 256 announces a control code: 1 widens the codes by one bit, 2 does a partial clear.
    // The control code itself still has the old width, so in the "ABAB" case 'B' is the first code
    // of 10 bits; it defines 257 as "AB". Codes start at 9 bits, so four steps reach 13 and the
    // fifth must fail. In the partial clear case 257 survives because 259 builds on it, and the
    // output is a, b, ab, c, d, cd, ab.
    const Case cases[] = {
        {"one byte in one 9-bit code", codes({{'A', 9}}), 1, "A", ""},
        {"a code size step: the next code has 10 bits",
         codes({{'A', 9}, {256, 9}, {1, 9}, {'B', 10}, {257, 10}}), 4, "ABAB", ""},
        {"the pending code: previous string and its first byte", codes({{'a', 9}, {257, 9}}), 3,
         "aaa", ""},
        {"a partial clear frees leaves, kept codes stay, freed ones are reused",
         codes({{'a', 9},
                {'b', 9},
                {257, 9}, // "ab"; adds 258 "ba"
                {'c', 9}, // adds 259 "abc": 257 now has a child
                {256, 9},
                {2, 9},   // frees 258 and 259, keeps 257
                {'d', 9}, // adds 258 "cd"
                {258, 9},
                {257, 9}}),
         10, "ababcdcdab", ""},
        {"other control codes are ignored", codes({{'x', 9}, {256, 9}, {7, 9}, {'y', 9}}), 2, "xy",
         ""},
        {"output stops at the entry's size", codes({{'a', 9}, {'b', 9}, {'c', 9}}), 2, "ab", ""},
        {"nothing to expand", "", 0, "", ""},
        {"no data for a byte", "", 1, std::nullopt, "ends before"},
        {"data ends before the size", codes({{'a', 9}, {'b', 9}}), 3, std::nullopt, "ends before"},
        {"a first code that is no literal", codes({{300, 9}}), 1, std::nullopt, "literal"},
        {"a fifth code size step",
         codes({{'a', 9},
                {256, 9},
                {1, 9},
                {256, 10},
                {1, 10},
                {256, 11},
                {1, 11},
                {256, 12},
                {1, 12},
                {256, 13},
                {1, 13},
                {'b', 14}}),
         2, std::nullopt, "beyond 13 bits"},
        {"a free code after a free code", codes({{'a', 9}, {300, 9}, {300, 9}}), 5, std::nullopt,
         "unused code"},
        // The clear frees the previous code 257, whose slot the next code then takes with
        // itself as parent: a string without end.
        {"a code that is its own parent",
         codes({{'a', 9}, {'b', 9}, {257, 9}, {256, 9}, {2, 9}, {'c', 9}, {257, 9}}), 100,
         std::nullopt, "longer than the 8192-byte stack"},
    };
    for (const Case &c : cases) {
        const Expanded e = expand(c.packed, c.size);
        EXPECT_EQ(e.ok, c.out.has_value()) << c.what << "\n" << e.log;
        // Output is compared for the successful cases alone; a failed one is judged by its log
        // message, which need only contain the given text.
        if (c.out) {
            EXPECT_EQ(e.out, *c.out) << c.what;
        }
        EXPECT_NE(e.log.find(c.logged), std::string::npos) << c.what << "\n" << e.log;
    }
}

// The test encoder's streams, with steps to 13 bits, clears when full and early, and pending
// codes, expand to their input.
TEST(Unshrink, ExpandsTheEncodersStreams) {
    const std::string inputs[] = {"", "q", std::string(20000, 'z'), vt::mixedSample(90000, 4)};
    const vt::ShrinkOptions options[] = {{}, {500, 3, true}, {0, UINT32_MAX, false}};
    // Every input runs with every set of options, including the empty input, whose stream must
    // expand to nothing without an error.
    for (const std::string &in : inputs) {
        for (const vt::ShrinkOptions &o : options) {
            vt::ShrinkStats st;
            const std::string packed = vt::shrink(in, o, &st);
            const Expanded e = expand(packed, in.size());
            EXPECT_TRUE(e.ok) << e.log;
            EXPECT_TRUE(e.out == in) << in.size() << " bytes, clear every " << o.clearEvery;
        }
    }
}

// Mutated streams never crash the decoder (the sanitizers watch every access) and never give
// more than the size asked for.
TEST(Unshrink, SurvivesMutatedStreams) {
    // Each stream is kept with the size of its input (900, 1200 and 1500 bytes), which the decoder
    // needs and the stream does not give.
    std::vector<std::pair<std::string, size_t>> seeds;
    for (uint32_t seed : {1u, 2u, 3u}) {
        const std::string in = vt::mixedSample(600 + seed * 300, seed);
        seeds.emplace_back(vt::shrink(in, {150, UINT32_MAX, true}), in.size());
    }
    // The fixed seed makes a failing round come back in the next run.
    std::mt19937 rng(2024);
    vantrel::LogNull log;
    int succeeded = 0;
    for (int i = 0; i < 50000; ++i) {
        const auto &[seed, size] = seeds[i % seeds.size()];
        std::string s = vt::mutate(seed, rng);
        // About half of the rounds ask for the true size, the others for a random one from 0 to 2
        // * size - 1. For 900 bytes that is 0 to 1799, so the decoder both stops early and runs
        // out of data.
        const uint64_t want = rng() % 2 ? size : rng() % (2 * size);
        DataBuffer out;
        Unshrink u;
        if (u.unshrink(reinterpret_cast<const unsigned char *>(s.data()),
                       static_cast<uint32_t>(s.size()), want, out, log)) {
            ++succeeded;
            ASSERT_EQ(out.getSize(), want);
        }
        // Holds after a failure as well: partial output may stay in the buffer, but not beyond the
        // size wanted.
        ASSERT_LE(out.getSize(), want);
    }
    // Some mutated streams must still expand, or the exact size check above would never have run.
    EXPECT_GT(succeeded, 0);
}

} // namespace
