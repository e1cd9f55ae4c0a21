#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace vantrel {

// Copies n bytes. For the short texts of a tree (tags, attribute names and values), where
// calling memcpy costs more than the copy, a few overlapping loads and stores do it.
inline void copyShort(char *to, const char *from, size_t n) {
    if (n >= 8 && n <= 16) {
        uint64_t head;
        uint64_t tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
        uint32_t head;
        uint32_t tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else if (n < 4) {
        for (size_t i = 0; i < n; ++i)
            to[i] = from[i];
    } else {
        std::memcpy(to, from, n);
    }
}

// Copies n bytes where sixteen may be read at `from` and written at `to` even when n is smaller:
// one 16-byte move, a second one for the tail up to 32 bytes, memcpy beyond.
inline void copyWide(char *to, const char *from, size_t n) {
#ifdef __SSE2__
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to),
                     _mm_loadu_si128(reinterpret_cast<const __m128i *>(from)));
    if (n <= 16)
        return;
    if (n <= 32) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + n - 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + n - 16)));
        return;
    }
#endif
    std::memcpy(to, from, n);
}

} // namespace vantrel
