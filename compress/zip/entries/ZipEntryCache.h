#pragma once
#include "foundation/core/VantrelObject.h"

#include <cstdint>

namespace vantrel {

// What an entry's local-header write produced, kept for its central-directory write. Sizes and
// the offset are 64-bit so that the record writer refuses what its 32-bit fields cannot hold.
class ZipEntryCache : public VantrelObject {
public:
    ZipEntryCache() = default;
    ~ZipEntryCache() override;

    // DOS time and date of the entry.
    uint16_t time = 0;
    uint16_t date = 0;
    // Bytes of entry data written, after compression and encryption.
    uint64_t compressedSize = 0;
    // The plain size as known when the local header was written.
    uint64_t uncompressedSize = 0;
    // The source file's attributes (0 for entries of an opened archive).
    uint32_t attributes = 0;
    // Where the local header starts in the archive.
    uint64_t localHeaderOffset = 0;
    // The CRC-32 put into the headers.
    uint32_t crc32 = 0;
    // The local header's version needed, flags and method, which the central record repeats.
    uint16_t versionNeeded = 0;
    uint16_t bitFlags = 0;
    uint16_t method = 0;
    // For a WinZip AES entry its AE field's strength and the method under the encryption;
    // strength 0 for any other entry.
    uint8_t aesStrength = 0;
    uint16_t aesMethod = 0;
};

} // namespace vantrel
