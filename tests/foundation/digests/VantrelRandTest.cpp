/*
 * Checks a process-wide random generator for repeatable sequences, for the R250 recurrence, for
 * correct sharing between threads and for range limits. The state behind next, reseed and
 * randomInt is static, so the tests share it. A sequence can be predicted only after a reseed, and
 * only while nothing else draws.
 */
#include "foundation/digests/VantrelRand.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

using vantrel::VantrelRand;

namespace {

// Moves the shared generator on by n steps; the values come back in the order drawn.
std::vector<uint32_t> draw(size_t n) {
    std::vector<uint32_t> v(n);
    for (auto &x : v)
        x = VantrelRand::next();
    return v;
}

} // namespace

TEST(VantrelRand, ReseedRestartsTheSequence) {
    VantrelRand rand;
    VantrelRand::reseed(12345);
    const std::vector<uint32_t> first = draw(1000);
    // A thousand values have been drawn by now, so the reseed has to rewind the complete state to
    // give the same list again.
    VantrelRand::reseed(12345);
    EXPECT_EQ(draw(1000), first);
    VantrelRand::reseed(12346);
    EXPECT_NE(draw(1000), first);
}

// The R250 output obeys x[n] = x[n-250] XOR x[n-147].
TEST(VantrelRand, OutputFollowsTheR250Recurrence) {
    VantrelRand::reseed(99);
    const std::vector<uint32_t> x = draw(3000);
    // Starts at 250 because earlier values have no predecessor 250 steps back.
    for (size_t n = 250; n < x.size(); ++n)
        ASSERT_EQ(x[n], x[n - 250] ^ x[n - 147]) << "at " << n;
    std::set<uint32_t> distinct(x.begin(), x.end());
    // Allows up to nine repeats among 3000 values; true 32-bit randomness would hardly ever give
    // one.
    EXPECT_GT(distinct.size(), 2990u);
}

// With the state under one lock, threads drawing at once get exactly the values of one
// sequential run, each once.
TEST(VantrelRand, ThreadsShareOneSequenceWithoutLosingSteps) {
    constexpr int kThreads = 8;
    constexpr size_t kEach = 3000;
    VantrelRand::reseed(777);
    std::vector<uint32_t> expected = draw(kThreads * kEach);
    VantrelRand::reseed(777);
    std::vector<std::vector<uint32_t>> got(kThreads);
    std::vector<std::thread> threads;
    // Each thread writes only its own element of got, which was sized beforehand, so the test
    // itself needs no lock.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&got, t] { got[t] = draw(kEach); });
    for (auto &th : threads)
        th.join();
    std::vector<uint32_t> all;
    for (const auto &g : got)
        all.insert(all.end(), g.begin(), g.end());
    // How the threads interleave is unknown, so both lists are sorted first. A value lost or
    // handed out twice still makes them differ.
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
}

TEST(VantrelRand, RandomIntStaysInRangeAndReachesBothEnds) {
    struct Case {
        const char *what;
        uint32_t low, high;
        // Every value from expectMin to expectMax must turn up.
        uint32_t expectMin, expectMax;
    };
    const Case cases[] = {
        {"bytes", 0, 255, 0, 255},
        {"base 36 digits", 0, 35, 0, 35},
        {"equal bounds", 7, 7, 7, 7},
        {"bounds the wrong way round", 9, 3, 3, 9},
        {"offset range", 1000, 1009, 1000, 1009},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::set<uint32_t> seen;
        // With at most 256 possible values, each is expected several hundred times, so a missing
        // one points to the generator and not to chance.
        for (int i = 0; i < 200000; ++i) {
            uint32_t v = VantrelRand::randomInt(c.low, c.high);
            ASSERT_GE(v, c.expectMin);
            ASSERT_LE(v, c.expectMax);
            seen.insert(v);
        }
        EXPECT_EQ(*seen.begin(), c.expectMin);
        EXPECT_EQ(*seen.rbegin(), c.expectMax);
        EXPECT_EQ(seen.size(), c.expectMax - c.expectMin + 1);
    }

    // The whole 32-bit range neither wraps nor stays in the low half.
    uint32_t highest = 0;
    // Here high - low + 1 would wrap to 0 in 32 bits. A thousand draws practically always include
    // one from the top sixteenth of the range.
    for (int i = 0; i < 1000; ++i)
        highest = std::max(highest, VantrelRand::randomInt(0, 0xFFFFFFFFu));
    EXPECT_GT(highest, 0xF0000000u);
    for (int i = 0; i < 1000; ++i)
        ASSERT_GE(VantrelRand::randomInt(0xFFFFFF00u, 0xFFFFFFFFu), 0xFFFFFF00u);
}
