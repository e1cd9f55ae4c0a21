/*
 * Converts leading runs of ASCII between bytes and UTF-16LE units with SSE2 or AVX2 kernels and
 * reports how many input bytes were taken. widenBlocks and narrowBlocks ask chosenPath for a path
 * and pass it to widenWith or narrowWith, which pick the kernel. The path is the best one
 * detected, worked out once, unless g_forcedPath holds another. On other processors the same
 * functions are stubs that take no input.
 */
#include "foundation/charsets/AsciiRuns.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VANTREL_ASCII_RUNS_X86 1
#endif

namespace vantrel::ascii_runs {

#ifdef VANTREL_ASCII_RUNS_X86
namespace {

size_t widenSse2(const unsigned char *p, size_t n, unsigned char *w) {
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        // The mask gathers the top bit of all 16 bytes. One byte of 0x80 or above leaves the whole
        // block to the caller, so the count returned is a multiple of 16.
        if (_mm_movemask_epi8(v) != 0)
            break;
        // Interleaving with zero makes each byte the low half of a unit: 0x41 becomes 41 00.
        // Sixteen bytes fill 32, hence the offsets of 2 * i.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(w + 2 * i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(w + 2 * i + 16), _mm_unpackhi_epi8(v, zero));
    }
    return i;
}

// Whether all eight units of v are below 0x80.
inline bool asciiUnits(__m128i v) {
    const __m128i high = _mm_and_si128(v, _mm_set1_epi16(static_cast<short>(0xFF80)));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) == 0xFFFF;
}

size_t narrowSse2(const unsigned char *p, size_t n, unsigned char *w) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 16));
        // A bit set in either half survives the OR, so one test covers all 16 units.
        if (!asciiUnits(_mm_or_si128(a, b)))
            break;
        // The pack saturates values above 255, so it may run only after the test above; units
        // below 0x80 keep their value.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(w + i / 2), _mm_packus_epi16(a, b));
    }
    return i;
}

// The target attribute lets this function use AVX2 whatever the rest of the file is built for, so
// it may be reached only where cpuHasAvx2() holds.
__attribute__((target("avx2"))) size_t widenAvx2(const unsigned char *p, size_t n,
                                                 unsigned char *w) {
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
        if (_mm256_movemask_epi8(v) != 0)
            break;
        const __m256i lo = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v));
        const __m256i hi = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(w + 2 * i), lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(w + 2 * i + 32), hi);
    }
    // A last block of 16.
    return i + widenSse2(p + i, n - i < 16 ? 0 : 16, w + 2 * i);
}

__attribute__((target("avx2"))) size_t narrowAvx2(const unsigned char *p, size_t n,
                                                  unsigned char *w) {
    const __m256i mask = _mm256_set1_epi16(static_cast<short>(0xFF80));
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 32));
        if (!_mm256_testz_si256(_mm256_or_si256(a, b), mask))
            break;
        // The pack works per 128-bit lane; the permutation puts the four quarters in order.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(w + i / 2), packed);
    }
    // At most one half-size block is tried after the loop. With 100 ASCII bytes the loop takes 64,
    // this call takes 32 of the remaining 36, and 96 is returned.
    return i + narrowSse2(p + i, n - i < 32 ? 0 : 32, w + i / 2);
}

Path detect() {
    return cpuHasAvx2() ? Path::Avx2 : Path::Sse2;
}

// The path set by usePath, or -1.
std::atomic<int> g_forcedPath{-1};

} // namespace

bool cpuHasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
               __builtin_cpu_supports("bmi2");
    }();
    return has;
}

Path chosenPath() {
    static const Path best = detect();
    // Relaxed order is enough because the number stands alone: no other data is published through
    // it.
    const int forced = g_forcedPath.load(std::memory_order_relaxed);
    return forced < 0 ? best : static_cast<Path>(forced);
}

void usePath(Path path) {
    // Falling back to SSE2 keeps chosenPath from handing out a kernel whose instructions the CPU
    // lacks.
    if (path == Path::Avx2 && !cpuHasAvx2())
        path = Path::Sse2;
    g_forcedPath.store(static_cast<int>(path), std::memory_order_relaxed);
}

void useBestPath() {
    g_forcedPath.store(-1, std::memory_order_relaxed);
}

size_t widenBlocks(const unsigned char *p, size_t n, unsigned char *w) {
    return widenWith(chosenPath(), p, n, w);
}

size_t narrowBlocks(const unsigned char *p, size_t n, unsigned char *w) {
    return narrowWith(chosenPath(), p, n, w);
}

size_t widenWith(Path path, const unsigned char *p, size_t n, unsigned char *w) {
    if (path == Path::Scalar)
        return 0;
    return path == Path::Avx2 ? widenAvx2(p, n, w) : widenSse2(p, n, w);
}

size_t narrowWith(Path path, const unsigned char *p, size_t n, unsigned char *w) {
    if (path == Path::Scalar)
        return 0;
    return path == Path::Avx2 ? narrowAvx2(p, n, w) : narrowSse2(p, n, w);
}

#else
// Elsewhere the callers' word-at-a-time loops do all the work.
bool cpuHasAvx2() {
    return false;
}
Path chosenPath() {
    return Path::Scalar;
}
void usePath(Path) {}
void useBestPath() {}
size_t widenBlocks(const unsigned char *, size_t, unsigned char *) {
    return 0;
}
size_t narrowBlocks(const unsigned char *, size_t, unsigned char *) {
    return 0;
}
size_t widenWith(Path, const unsigned char *, size_t, unsigned char *) {
    return 0;
}
size_t narrowWith(Path, const unsigned char *, size_t, unsigned char *) {
    return 0;
}
#endif

} // namespace vantrel::ascii_runs
