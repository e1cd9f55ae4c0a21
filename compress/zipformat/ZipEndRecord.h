// The Zip end of central directory record (PKWARE APPNOTE.TXT section 4.3.16).
#pragma once
#include <cstdint>

namespace vantrel {

class LogBase;

// The 22-byte record after the central directory, followed by the archive comment.
struct ZipEndRecord {
    uint16_t diskNumber = 0;
    uint16_t directoryDisk = 0;
    uint32_t entriesOnDisk = 0;
    uint32_t totalEntries = 0;
    uint64_t directorySize = 0;
    uint64_t directoryOffset = 0;
    uint32_t commentLen = 0;

    // Reads the 22 bytes at `p`; false (fields unchanged) without the end-record signature.
    bool parse(const unsigned char *p);
    // Writes the 22 bytes; false (logged) when a count, size or offset does not fit.
    bool serialize(unsigned char out[22], LogBase &log) const;
};

} // namespace vantrel
