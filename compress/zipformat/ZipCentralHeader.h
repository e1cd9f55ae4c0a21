// The Zip central directory file header (PKWARE APPNOTE.TXT section 4.3.12).
#pragma once
#include <cstdint>

namespace vantrel {

class LogBase;

// The 46-byte record in front of each central entry's name, extra field and comment. Sizes
// and the offset are held in 64 bits so that a writer refuses what does not fit.
struct ZipCentralHeader {
    uint16_t versionMadeBy = 0;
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
    uint32_t commentLen = 0;
    uint16_t diskNumberStart = 0;
    uint16_t internalFileAttr = 0;
    uint32_t externalFileAttr = 0;
    uint64_t relativeOffset = 0;

    // Reads the 46 bytes at `p`; false (fields unchanged) without the central signature.
    bool parse(const unsigned char *p);
    // Writes the 46 bytes; false (logged) when a value does not fit its field.
    bool serialize(unsigned char out[46], LogBase &log) const;
    // Bytes of the record with its name, extra field and comment.
    uint64_t recordLength() const;
};

} // namespace vantrel
