#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vantrel {

// Runs of ASCII text converted between 8-bit bytes and UTF-16LE units a block at a time: with
// SSE2 on every x86-64 CPU, with AVX2 where the CPU has it (chosen once, at the first call).
// Each function converts the leading run only in whole blocks and returns how many input bytes
// it took; the caller converts what follows, the rest of a run included.
namespace ascii_runs {

// Scalar: the block functions take nothing and the callers' own loops do all the work.
enum class Path { Scalar, Sse2, Avx2 };

// Whether this CPU runs the AVX2 path (with the POPCNT and BMI2 instructions every AVX2 CPU has).
bool cpuHasAvx2();
// The path the unqualified functions here and in UtfBlocks.h use: the best the CPU has, or the
// one set by usePath.
Path chosenPath();
// Makes every later unqualified call take `path` (AVX2 only where cpuHasAvx2() holds), so that
// the same conversion can be run on each path and compared.
void usePath(Path path);
// Returns to the best path the CPU has.
void useBestPath();

// Bytes below 0x80 at p (n bytes) to UTF-16LE units at w, which has room for 2 * n bytes.
// Runs shorter than a block are turned away here, before any call.
size_t widenBlocks(const unsigned char *p, size_t n, unsigned char *w);
inline size_t widen(const unsigned char *p, size_t n, unsigned char *w) {
    uint64_t a, b;
    if (n < 16)
        return 0;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    return (a | b) & 0x8080808080808080ull ? 0 : widenBlocks(p, n, w);
}
// UTF-16LE units below 0x80 at p (n bytes, n even) to bytes at w, which has room for n / 2.
size_t narrowBlocks(const unsigned char *p, size_t n, unsigned char *w);
inline size_t narrow(const unsigned char *p, size_t n, unsigned char *w) {
    uint64_t a, b, c, d;
    if (n < 32)
        return 0;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    std::memcpy(&c, p + 16, 8);
    std::memcpy(&d, p + 24, 8);
    return (a | b | c | d) & 0xFF80FF80FF80FF80ull ? 0 : narrowBlocks(p, n, w);
}

// The same on a given path; the AVX2 path may be used only where cpuHasAvx2() holds.
size_t widenWith(Path path, const unsigned char *p, size_t n, unsigned char *w);
size_t narrowWith(Path path, const unsigned char *p, size_t n, unsigned char *w);

} // namespace ascii_runs
} // namespace vantrel
