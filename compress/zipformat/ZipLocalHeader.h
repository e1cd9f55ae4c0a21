// The Zip local file header (PKWARE APPNOTE.TXT section 4.3.7).
#pragma once
#include <cstdint>

namespace vantrel {

class LogBase;

// The 30-byte record in front of each entry's name, extra field and data. Sizes are held in
// 64 bits so that a writer refuses, rather than wraps, what its 32-bit field cannot hold.
struct ZipLocalHeader {
    uint16_t versionNeeded = 0;
    uint16_t bitFlags = 0;
    uint16_t compressionMethod = 0;
    uint16_t modTime = 0;
    uint16_t modDate = 0;
    uint32_t crc32 = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    uint32_t fileNameLen = 0;
    uint32_t extraFieldLen = 0;

    // Reads the 30 bytes at `p`; false (fields unchanged) when they do not start with the
    // local-header signature.
    bool parse(const unsigned char *p);
    // Writes the 30 bytes; false (logged) when a size or length does not fit its field.
    bool serialize(unsigned char out[30], LogBase &log) const;
};

} // namespace vantrel
