#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrel::bench {

// `size` (a multiple of 8) pseudo-random bytes from xorshift64 started at `seed`, each state
// stored low byte first: cheap enough to fill a large buffer in a blink.
inline std::vector<unsigned char> xorshiftBytes(size_t size, uint64_t seed) {
    std::vector<unsigned char> v(size);
    uint64_t x = seed;
    for (size_t i = 0; i < size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        for (size_t j = 0; j < 8; ++j)
            v[i + j] = static_cast<unsigned char>(x >> (8 * j));
    }
    return v;
}

} // namespace vantrel::bench
