/*
 * Checks the decoder for the zip format's implode method in three ways: hand-written bit streams
 * for single rules and errors, round trips through the test encoder, and randomly mutated streams.
 * A stream holds an optional literal tree, then the length tree and the distance tree, then the
 * symbols. The dictionary size, the presence of a literal tree and the output size are not in the
 * stream, so the caller passes them to explode after setInput. The first two tests go through a
 * helper that collects result, output and log; the last drives the decoder directly.
 */
#include "compress/codecs/Implode.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"
#include "foundation/log/Logger.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/LegacyEncoders.h"
#include "tests/support/LogText.h"
#include "tests/support/SampleData.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

using vantrel::DataBuffer;
using vantrel::Implode;
namespace vt = vantrel::test;

namespace {

struct Expanded {
    bool ok;
    std::string out;
    std::string log;
};

Expanded explode(const std::string &packed, bool big, bool literalTree, uint64_t size) {
    DataBuffer out;
    // The buffer already holds three bytes, which are cut off again below. The decoder must append
    // after them, and a match reaching back past the entry's start must not pick them up.
    out.append("pre", 3);
    vantrel::Logger log;
    Implode i;
    i.setInput(reinterpret_cast<const unsigned char *>(packed.data()),
               static_cast<uint32_t>(packed.size()));
    const bool ok = i.explode(big, literalTree, size, out, log);
    return {ok, vt::bytesOf(out).substr(3), vt::logText(log)};
}

// A tree description giving every one of `count` symbols the same bit length.
void flatTree(vt::LsbBitWriter &w, int count, int bits) {
    // One description byte covers 16 symbols, so count has to be a multiple of 16.
    const int bytes = count / 16;
    // The first byte holds the number of description bytes less one. In each byte after it, the
    // high half is the run length less one and the low half the code length less one. For 64
    // symbols of 6 bits this writes 3, then 0xF5 four times.
    w.put(static_cast<uint32_t>(bytes - 1), 8);
    for (int i = 0; i < bytes; ++i)
        w.put(0xF0 | static_cast<uint32_t>(bits - 1), 8);
}

// With equal lengths the last symbol has code 0 and each one before it the next code up.
void flatCode(vt::LsbBitWriter &w, int count, int bits, uint32_t symbol) {
    // With 64 symbols, symbol 63 has code 0 and symbol 0 has code 63. This holds only for a full
    // tree, where count is 2 to the power of bits.
    w.putCode(static_cast<uint32_t>(count - 1) - symbol, static_cast<uint32_t>(bits));
}

// Streams written by hand with flat trees: 6-bit length and distance codes, 8-bit literal
// codes. `body` writes the symbols.
std::string handMade(bool literalTree, const std::function<void(vt::LsbBitWriter &)> &body) {
    vt::LsbBitWriter w;
    // Without a literal tree the stream starts at the length tree, and literals are raw 8-bit
    // values.
    if (literalTree)
        flatTree(w, 256, 8);
    flatTree(w, 64, 6);
    flatTree(w, 64, 6);
    body(w);
    return w.finish();
}

void literal(vt::LsbBitWriter &w, bool literalTree, char c) {
    // A 1 bit announces a literal, a 0 bit a match. The casts to unsigned char below keep
    // characters above 0x7F from turning into huge values through sign extension.
    w.put(1, 1);
    if (literalTree)
        flatCode(w, 256, 8, static_cast<unsigned char>(c));
    else
        w.put(static_cast<unsigned char>(c), 8);
}

// A match `back` bytes back with length symbol `lengthSymbol` (and its extra byte for 63).
void match(vt::LsbBitWriter &w, uint32_t lowBits, uint32_t back, uint32_t lengthSymbol,
           uint32_t extra = 0) {
    // Distances are stored less one, the low bits raw and the rest as a symbol below 64. For 130
    // back with 7 low bits, d is 129: low bits 1, symbol 1.
    const uint32_t d = back - 1;
    w.put(0, 1);
    w.put(d & ((1u << lowBits) - 1), lowBits);
    flatCode(w, 64, 6, d >> lowBits);
    flatCode(w, 64, 6, lengthSymbol);
    if (lengthSymbol == 63)
        w.put(extra, 8);
}

TEST(Implode, HandMadeStreams) {
    struct Case {
        const char *what;
        bool big;
        bool literalTree;
        std::string packed;
        uint64_t size;
        // Empty when the stream has to be refused.
        std::optional<std::string> out;
        const char *logged;
    };
    const Case cases[] = {
        {"raw literals, minimum match 2, a match shorter than its distance", false, false,
         handMade(false,
                  [](vt::LsbBitWriter &w) {
                      for (char c : std::string("abcd"))
                          literal(w, false, c);
                      match(w, 6, 4, 0); // 2 bytes from 4 back
                  }),
         6, "abcdab", ""},
        {"a distance shorter than the length repeats", false, false,
         handMade(false,
                  [](vt::LsbBitWriter &w) {
                      literal(w, false, 'x');
                      literal(w, false, 'y');
                      // The match is longer than its distance, so it goes on to copy bytes it has
                      // just written: 2 literals and 5 copied bytes make 7.
                      match(w, 6, 2, 3); // length 5
                  }),
         7, "xyxyxyx", ""},
        {"length symbol 63 takes 8 more bits", false, false,
         handMade(false,
                  [](vt::LsbBitWriter &w) {
                      literal(w, false, 'r');
                      // These 75 bytes and the literal before them make the 76 expected.
                      match(w, 6, 1, 63, 10); // 2 + 63 + 10
                  }),
         76, std::string(76, 'r'), ""},
        {"a literal tree: minimum match 3", false, true,
         handMade(true,
                  [](vt::LsbBitWriter &w) {
                      literal(w, true, 'p');
                      literal(w, true, 'q');
                      // Length symbol 0 stands for 3 bytes here, against 2 without a literal tree,
                      // so 2 literals and 3 copied bytes make 5.
                      match(w, 6, 2, 0);
                  }),
         5, "pqpqp", ""},
        {"the 8 KB dictionary: 7 low distance bits", true, false,
         handMade(false,
                  [](vt::LsbBitWriter &w) {
                      literal(w, false, 'k');
                      literal(w, false, 'm');
                      literal(w, false, 'n');
                      match(w, 7, 130, 1); // before the start: from the first byte, 3 bytes
                  }),
         6, "kmnkmn", ""},
        {"a distance of 4 KB - 1 with 6 low bits", false, false,
         handMade(false,
                  [](vt::LsbBitWriter &w) {
                      literal(w, false, 's');
                      // Stored as 4095, the most that 6 low bits and a 6-bit symbol can hold (63 *
                      // 64 + 63). Only one byte has been written, so the copy starts there and
                      // repeats it 3 times.
                      match(w, 6, 4096, 1);
                  }),
         4, "ssss", ""},
        {"a match before any output adds nothing", false, false,
         handMade(false,
                  [](vt::LsbBitWriter &w) {
                      // This would be 7 bytes, but with no output yet there is nothing to copy. It
                      // must not count towards the size either, or the literal after it would be
                      // lost.
                      match(w, 6, 3, 5);
                      literal(w, false, 'z');
                  }),
         1, "z", ""},
        {"a match is cut at the entry's size", false, false,
         handMade(false,
                  [](vt::LsbBitWriter &w) {
                      literal(w, false, 'c');
                      // The match is 42 bytes long, but only 9 are still wanted after the literal.
                      match(w, 6, 1, 40);
                  }),
         10, std::string(10, 'c'), ""},
        {"trailing bits after the size are left", false, false,
         handMade(false,
                  [](vt::LsbBitWriter &w) {
                      literal(w, false, 'e');
                      // The trees take 80 bits and the literal 9, so these 7 fill the twelfth and
                      // last byte.
                      w.put(0x7F, 7);
                  }),
         1, "e", ""},
        {"an empty entry reads nothing", false, true, "", 0, "", ""},
        {"data ends before the size", false, false,
         handMade(false, [](vt::LsbBitWriter &w) { literal(w, false, 'e'); }), 2, std::nullopt,
         "ends before"},
        {"a description that overruns its 64 entries", false, false,
         [] {
             vt::LsbBitWriter w;
             // Announces five description bytes. Five runs of 16 would fill 80 entries where the
             // tree has 64.
             w.put(4, 8);
             for (int i = 0; i < 5; ++i)
                 w.put(0xF5, 8);
             return w.finish();
         }(),
         1, std::nullopt, "overruns"},
        {"a description that leaves entries out", false, false,
         [] {
             vt::LsbBitWriter w;
             // Three runs of 16 describe 48 entries, leaving 16 without a length.
             w.put(2, 8);
             for (int i = 0; i < 3; ++i)
                 w.put(0xF5, 8);
             return w.finish();
         }(),
         1, std::nullopt, "without a code"},
        {"an over-subscribed tree", false, false,
         [] {
             vt::LsbBitWriter w;
             // Only 32 different codes of 5 bits exist, too few for 64 symbols.
             flatTree(w, 64, 5);
             return w.finish();
         }(),
         1, std::nullopt, "over-subscribed"},
        {"data ends inside a tree", false, true,
         [] {
             vt::LsbBitWriter w;
             flatTree(w, 256, 8);
             std::string s = w.finish();
             // The full literal tree description takes 17 bytes, so the cut falls within it.
             return s.substr(0, 10);
         }(),
         1, std::nullopt, "inside a tree"},
        // 63 codes of 6 bits and one of 7: after the 7-bit code the 6-bit ones cannot line up.
        {"a code that matches no entry", false, false,
         [] {
             vt::LsbBitWriter w;
             // Five description bytes follow: three runs of 16 and one of 15 give 63 codes of 6
             // bits, and 0x06 gives a single code of 7 bits. The 64 entries use 127/128 of the
             // code space, so the tree is not over-subscribed and the failure comes only when a
             // code is read.
             w.put(4, 8);
             for (int i = 0; i < 3; ++i)
                 w.put(0xF5, 8);
             w.put(0xE5, 8);
             w.put(0x06, 8);
             flatTree(w, 64, 6);
             w.put(0, 1);    // a match
             w.put(0, 6);    // low distance bits
             w.put(0x3F, 6); // distance symbol 0
             w.put(0x7F, 7); // no length code
             return w.finish();
         }(),
         3, std::nullopt, "matches no tree entry"},
    };
    for (const Case &c : cases) {
        const Expanded e = explode(c.packed, c.big, c.literalTree, c.size);
        EXPECT_EQ(e.ok, c.out.has_value()) << c.what << "\n" << e.log;
        // Output is compared only for streams that should succeed; what a refused one leaves in
        // the buffer is not checked here.
        if (c.out) {
            EXPECT_EQ(e.out, *c.out) << c.what;
        }
        EXPECT_NE(e.log.find(c.logged), std::string::npos) << c.what << "\n" << e.log;
    }
}

// The test encoder's streams for both dictionaries, with and without a literal tree.
TEST(Implode, ExpandsTheEncodersStreams) {
    // Nothing, a single byte, one long run that yields long overlapping matches, and mixed data
    // much larger than either dictionary.
    const std::string inputs[] = {"", "j", std::string(30000, 'w'), vt::mixedSample(120000, 6)};
    for (const std::string &in : inputs) {
        for (bool literalTree : {true, false}) {
            for (bool big : {false, true}) {
                // The encoder takes the literal tree flag first and the dictionary flag second,
                // the reverse of explode. Swapping them would still compile, since both are bool.
                const std::string packed = vt::implode(in, {literalTree, big});
                const Expanded e = explode(packed, big, literalTree, in.size());
                EXPECT_TRUE(e.ok) << e.log;
                EXPECT_TRUE(e.out == in) << in.size() << " bytes, tree " << literalTree << ", 8K "
                                         << big << ": got " << e.out.size();
            }
        }
    }
}

// Mutated streams never crash the decoder (the sanitizers watch every access) and never give
// more than the size asked for.
TEST(Implode, SurvivesMutatedStreams) {
    struct Seed {
        std::string packed;
        size_t size;
        bool literalTree;
        bool big;
    };
    std::vector<Seed> seeds;
    for (uint32_t k = 0; k < 4; ++k) {
        const std::string in = vt::mixedSample(500 + k * 150, k + 40);
        // The two low bits of k choose the flags, so the four seeds cover each combination of
        // literal tree and dictionary size once.
        const bool literalTree = (k & 1) != 0;
        const bool big = (k & 2) != 0;
        seeds.push_back({vt::implode(in, {literalTree, big}), in.size(), literalTree, big});
    }
    // A fixed seed makes the mutations the same on every run, so a failure can be repeated.
    std::mt19937 rng(77);
    vantrel::LogNull log;
    int succeeded = 0;
    for (int i = 0; i < 50000; ++i) {
        const Seed &seed = seeds[i % seeds.size()];
        const std::string s = vt::mutate(seed.packed, rng);
        // About half the rounds ask for the true size, the others for anything from 0 up to one
        // less than twice that, so sizes too small and too large are both tried.
        const uint64_t want = rng() % 2 ? seed.size : rng() % (2 * seed.size);
        DataBuffer out;
        Implode decoder;
        decoder.setInput(reinterpret_cast<const unsigned char *>(s.data()),
                         static_cast<uint32_t>(s.size()));
        if (decoder.explode(seed.big, seed.literalTree, want, out, log)) {
            ++succeeded;
            // Success means exactly the size asked for; a refused stream may stop short of it but
            // never go beyond.
            ASSERT_EQ(out.getSize(), want);
        }
        ASSERT_LE(out.getSize(), want);
    }
    // Without at least one success, the exact-size check above would never have run.
    EXPECT_GT(succeeded, 0);
}

} // namespace
