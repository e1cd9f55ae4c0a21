#pragma once
#include "compress/zipformat/ZipDataDescriptor.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"

#include <array>
#include <cstdint>
#include <memory>

namespace vantrel {

// One entry of an opened archive as the directory walker found it: copies of both headers,
// the name, the extra fields, the comment, where the data starts and, where present, the data
// descriptor and the traditional encryption header. A new entry is all zeros with an empty
// name.
class ZipWalkEntry : public VantrelObject {
public:
    ZipWalkEntry();
    ~ZipWalkEntry() override;

    // Flag bit 0 of the local header with a method other than 99.
    bool isTraditionallyEncrypted() const;
    // Flag bit 3 of the local header.
    bool hasDataDescriptor() const;
    // The descriptor's sizes when there is one, else the local header's.
    uint32_t getCompressedSize() const;
    uint32_t getUncompressedSize() const;
    // Checks `password` against the traditional encryption header: byte 11 of the decrypted
    // header against the high byte of the DOS time (entries with flag bit 3) or of the CRC-32.
    // False when the entry has no encryption header.
    bool checkPassword(const char *password) const;

    uint32_t localHeaderPos = 0;
    unsigned char localHeader[30] = {};
    // 0 and all zeros when no central record matched.
    uint32_t dirEntryPos = 0;
    unsigned char dirEntry[46] = {};
    // The local name as UTF-8.
    StringBuffer fileName;
    std::unique_ptr<DataBuffer> localExtra;
    std::unique_ptr<DataBuffer> dirExtra;
    // 0, 4 for WinZip AES, or 1-3 for the library's own ciphers.
    int32_t encryption = 0;
    // Key length in bits that belongs to `encryption`.
    int32_t keyLength = 0;
    // The first byte after the local extra field.
    uint32_t dataPos = 0;
    // The CRC and sizes of an entry with flag bit 3: from its central record, or, when the
    // archive is read without a usable central directory, from the bytes in front of the next
    // record.
    std::unique_ptr<ZipDataDescriptor> descriptor;
    // The central record's comment, raw bytes.
    std::unique_ptr<StringBuffer> comment;
    // The 12 bytes at dataPos of a traditionally encrypted entry.
    std::unique_ptr<std::array<unsigned char, 12>> encHeader;
};

} // namespace vantrel
