/*
 * Tests the block conversions between ASCII bytes and 16-bit units on each instruction path the
 * CPU offers. Both tests place one unsuitable value at many positions in texts of many lengths,
 * then check the count taken, the converted output and the guard bytes behind it. The expected
 * count is the same for both paths, so a wider register must not change the result.
 */
#include "foundation/charsets/AsciiRuns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ascii_runs = vantrel::ascii_runs;
using ascii_runs::Path;

namespace {

std::vector<Path> paths() {
    std::vector<Path> all = {Path::Sse2};
    // The AVX2 path is listed only where the CPU has it, because its instructions would fault
    // elsewhere.
    if (ascii_runs::cpuHasAvx2())
        all.push_back(Path::Avx2);
    return all;
}

const char *nameOf(Path path) {
    return path == Path::Avx2 ? "AVX2" : "SSE2";
}

// A run of printable ASCII and control bytes of the given length.
std::vector<unsigned char> asciiText(size_t n) {
    std::vector<unsigned char> text(n);
    // 37 has no common factor with 128, so the bytes run through all 128 ASCII values before they
    // repeat: 11, 48, 85, 122, 31 and so on. Neighbours differ, so a shifted or swapped block is
    // noticed.
    for (size_t i = 0; i < n; ++i)
        text[i] = static_cast<unsigned char>((i * 37 + 11) % 0x80);
    return text;
}

// Neither ASCII nor zero, so neither a converted character nor the zero high byte of a unit can be
// mistaken for it.
constexpr unsigned char kUntouched = 0xA5;

} // namespace

TEST(AsciiRuns, TheAvx2PathIsTestedWhereTheCpuHasIt) {
    if (!ascii_runs::cpuHasAvx2())
        GTEST_SKIP() << "this CPU has no AVX2; only the SSE2 path runs here";
    EXPECT_EQ(ascii_runs::chosenPath(), Path::Avx2);
}

// Every path takes the whole 16-byte blocks before the first byte of 0x80 or above and writes
// exactly their units, nothing past them.
TEST(AsciiRuns, WidenTakesWholeBlocksUpToTheFirstHighByte) {
    // The lengths lie on and beside multiples of 16 and 32, where the block loops end.
    const size_t lengths[] = {0, 1, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 95, 96, 100, 257};
    const unsigned char highBytes[] = {0x80, 0xC3, 0xFF};
    for (Path path : paths()) {
        for (size_t n : lengths) {
            // npos: no high byte at all.
            std::vector<size_t> positions = {std::string::npos};
            // Every position up to 40 is tried, which covers both sides of the limits at 16 and
            // 32; after that every seventh.
            for (size_t at = 0; at < n; at += (at < 40 ? 1 : 7))
                positions.push_back(at);
            for (size_t at : positions) {
                for (unsigned char high : highBytes) {
                    SCOPED_TRACE(testing::Message() << nameOf(path) << " n=" << n << " high at "
                                                    << at << " byte " << int(high));
                    std::vector<unsigned char> text = asciiText(n);
                    if (at != std::string::npos)
                        text[at] = high;
                    // Two bytes for each input byte, plus 64 guard bytes that would show a block
                    // written too far.
                    std::vector<unsigned char> out(2 * n + 64, kUntouched);
                    const size_t taken = ascii_runs::widenWith(path, text.data(), n, out.data());
                    const size_t clean = at == std::string::npos ? n : at;
                    // With 100 bytes and the high byte at 37, 37 / 16 * 16 is 32: two whole blocks
                    // are taken, and the 5 good bytes after them are left to the caller.
                    ASSERT_EQ(taken, clean / 16 * 16);
                    for (size_t i = 0; i < taken; ++i) {
                        // Units are little-endian: the character comes first, then a zero byte.
                        ASSERT_EQ(out[2 * i], text[i]) << i;
                        ASSERT_EQ(out[2 * i + 1], 0) << i;
                    }
                    for (size_t i = 2 * taken; i < out.size(); ++i)
                        ASSERT_EQ(out[i], kUntouched) << i;
                }
            }
        }
    }
}

// Units from 0x80 up stop the run, whichever byte holds the high bits: among them units whose
// low byte alone would read as ASCII.
TEST(AsciiRuns, NarrowTakesWholeBlocksUpToTheFirstNonAsciiUnit) {
    const size_t unitCounts[] = {0, 1, 15, 16, 17, 31, 32, 33, 48, 64, 65, 100, 129};
    // 0x0141 has the low byte 0x41 and 0x4100 the low byte 0, so a check of low bytes alone would
    // let them pass. 0x0080 is the smallest value that must stop the run.
    const unsigned highUnits[] = {0x0080, 0x00FF, 0x0141, 0x4100, 0x8000, 0xD83D, 0xFFFF};
    for (Path path : paths()) {
        for (size_t units : unitCounts) {
            std::vector<size_t> positions = {std::string::npos};
            for (size_t at = 0; at < units; at += (at < 40 ? 1 : 5))
                positions.push_back(at);
            for (size_t at : positions) {
                for (unsigned high : highUnits) {
                    SCOPED_TRACE(testing::Message() << nameOf(path) << " units=" << units
                                                    << " non-ASCII at " << at << " unit " << high);
                    const std::vector<unsigned char> ascii = asciiText(units);
                    std::vector<unsigned char> text;
                    for (size_t i = 0; i < units; ++i) {
                        // Without a bad unit, at is npos, which no index reaches, so the text
                        // stays pure ASCII.
                        const unsigned u = i == at ? high : ascii[i];
                        text.push_back(static_cast<unsigned char>(u));
                        text.push_back(static_cast<unsigned char>(u >> 8));
                    }
                    std::vector<unsigned char> out(units + 64, kUntouched);
                    const size_t taken =
                        ascii_runs::narrowWith(path, text.data(), text.size(), out.data());
                    const size_t clean = at == std::string::npos ? units : at;
                    // The count is in input bytes, two per unit. With 100 units and the bad one at
                    // 37, 37 / 16 * 32 is 64 bytes, which yields 32 output characters; hence taken
                    // / 2 below.
                    ASSERT_EQ(taken, clean / 16 * 32);
                    for (size_t i = 0; i < taken / 2; ++i)
                        ASSERT_EQ(out[i], ascii[i]) << i;
                    for (size_t i = taken / 2; i < out.size(); ++i)
                        ASSERT_EQ(out[i], kUntouched) << i;
                }
            }
        }
    }
}
