// Minimal Zip records (PKWARE APPNOTE.TXT section 4.3) for tests: one-entry archives around
// data our code made, and the entries of archives other tools made.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::test {

struct ZipTestEntry {
    std::string name;
    uint16_t flags = 0;
    uint16_t method = 0;
    // The local header's time and date fields as one little-endian word (time in the low half).
    uint32_t dosDateTime = 0x5A210000;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    // The stored bytes, encryption header included.
    std::string data;
};

// A one-entry archive: local header, the data, the central record and the end record. The
// sizes are those of the entry (compressedSize is taken from data).
std::string oneEntryZip(const ZipTestEntry &entry);

// The entries of an archive in central-directory order: name, flags, method and DOS time from
// the local header, CRC and sizes from the central record (entries with flag bit 3 carry zeros
// in their local header), data from behind the local header. Zip64 sizes are read from their
// extra field. Empty when the records cannot be read.
std::vector<ZipTestEntry> readZipEntries(const std::string &archive);

} // namespace vantrel::test
