// Little-endian fields of the Zip records.
#pragma once
#include "foundation/core/ByteOrder.h"

#include <cstdint>

namespace vantrel {

// Loads and stores 16-bit and 32-bit numbers low byte first, so 0x1234 is held as 34 12. The
// caller must provide two or four accessible bytes at `p`.
inline uint16_t zipLoad16(const unsigned char *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t zipLoad32(const unsigned char *p) {
    return load32le(p);
}

inline void zipStore16(unsigned char *p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

inline void zipStore32(unsigned char *p, uint32_t v) {
    store32le(p, v);
}

} // namespace vantrel
