// Microsoft PE/COFF (32-bit PE32 images): the record sizes and field offsets the executable
// editor reads and writes. All multi-byte fields are little-endian.
#pragma once
#include <cstdint>

namespace vantrel::pe {

constexpr uint16_t kDosSignature = 0x5A4D;    // "MZ"
constexpr uint32_t kPeSignature = 0x00004550; // "PE\0\0"
constexpr uint16_t kPe32Magic = 0x10B;

constexpr uint32_t kDosHeaderSize = 64;
constexpr uint32_t kDosLfanewOffset = 60;
// Signature, IMAGE_FILE_HEADER and IMAGE_OPTIONAL_HEADER32 with 16 data directories.
constexpr uint32_t kNtHeadersSize = 248;
constexpr uint32_t kFileHeaderOffset = 4;
constexpr uint32_t kFileHeaderSize = 20;
constexpr uint32_t kOptionalHeaderOffset = 24;
constexpr uint32_t kOptionalHeaderSize = 224;
constexpr uint32_t kSectionHeaderSize = 40;
constexpr uint32_t kDataDirectoryCount = 16;

// Offsets from the start of the NT headers (the signature).
constexpr uint32_t kNumberOfSectionsAt = 6;
constexpr uint32_t kPointerToSymbolTableAt = 12;
constexpr uint32_t kSizeOfOptionalHeaderAt = 20;
constexpr uint32_t kMagicAt = 24;
constexpr uint32_t kSectionAlignmentAt = 56;
constexpr uint32_t kFileAlignmentAt = 60;
constexpr uint32_t kSizeOfImageAt = 80;
constexpr uint32_t kSizeOfHeadersAt = 84;
constexpr uint32_t kCheckSumAt = 88;
constexpr uint32_t kNumberOfRvaAndSizesAt = 116;
constexpr uint32_t kDataDirectoryAt = 120;

// Data directories the editor works with.
constexpr int kDirectoryResource = 2;
constexpr int kDirectoryCertificate = 4;
constexpr int kDirectoryBaseReloc = 5;

// IMAGE_SECTION_HEADER field offsets.
constexpr uint32_t kSectionVirtualSizeAt = 8;
constexpr uint32_t kSectionVirtualAddressAt = 12;
constexpr uint32_t kSectionSizeOfRawDataAt = 16;
constexpr uint32_t kSectionPointerToRawDataAt = 20;

// Resource records: IMAGE_RESOURCE_DIRECTORY, IMAGE_RESOURCE_DIRECTORY_ENTRY,
// IMAGE_RESOURCE_DATA_ENTRY. Offsets in entries count from the start of the root directory.
constexpr uint32_t kResourceDirectorySize = 16;
constexpr uint32_t kResourceEntrySize = 8;
constexpr uint32_t kResourceDataEntrySize = 16;
constexpr uint32_t kNamedEntriesAt = 12;
constexpr uint32_t kIdEntriesAt = 14;
constexpr uint32_t kHighBit = 0x80000000u;
// The tree's levels below the root: type, name or number, language.
constexpr uint32_t kResourceLevels = 3;

// Resource type numbers.
constexpr uint16_t kTypeIcon = 3;
constexpr uint16_t kTypeRcData = 10;
constexpr uint16_t kTypeGroupIcon = 14;
// The language number of resources the editor adds.
constexpr uint16_t kAddedLanguage = 1;

// IMAGE_BASE_RELOCATION blocks: u32 page RVA, u32 block size, then u16 entries whose top four
// bits are the type (0 pads a block) and whose low twelve bits the offset in the page.
constexpr uint32_t kRelocBlockHeaderSize = 8;

// x rounded up to a multiple of a (a > 0), in 64 bits so that nothing wraps.
inline uint64_t alignUp(uint64_t x, uint64_t a) {
    const uint64_t r = x % a;
    return r == 0 ? x : x + a - r;
}

} // namespace vantrel::pe
