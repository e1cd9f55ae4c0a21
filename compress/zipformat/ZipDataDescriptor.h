// The Zip data descriptor (PKWARE APPNOTE.TXT section 4.3.9), read and never written.
#pragma once
#include "foundation/core/ByteOrder.h"

#include <cstdint>

namespace vantrel {

// The CRC and sizes of an entry whose local header has flag bit 3, in the 12 bytes that follow
// its data (after an optional signature).
struct ZipDataDescriptor {
    uint32_t crc32 = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;

    // Reads the 12 bytes at `p`.
    void parse(const unsigned char *p) {
        crc32 = load32le(p);
        compressedSize = load32le(p + 4);
        uncompressedSize = load32le(p + 8);
    }
};

} // namespace vantrel
