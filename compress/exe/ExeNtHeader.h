#pragma once
#include "compress/exe/PeFormat.h"

#include <cstdint>

namespace vantrel {

// A copy of an executable's 248-byte IMAGE_NT_HEADERS32 (zeroed until loaded): the signature,
// the file header and the PE32 optional header with its 16 data directories. The layout pass
// edits this copy; the writer writes it.
class ExeNtHeader {
public:
    void load(const unsigned char *bytes);
    const unsigned char *bytes() const { return m_bytes; }

    uint32_t signature() const { return get32(0); }
    uint16_t numberOfSections() const { return get16(pe::kNumberOfSectionsAt); }
    uint32_t pointerToSymbolTable() const { return get32(pe::kPointerToSymbolTableAt); }
    void setPointerToSymbolTable(uint32_t v) { set32(pe::kPointerToSymbolTableAt, v); }
    uint16_t sizeOfOptionalHeader() const { return get16(pe::kSizeOfOptionalHeaderAt); }
    uint16_t magic() const { return get16(pe::kMagicAt); }
    uint32_t sectionAlignment() const { return get32(pe::kSectionAlignmentAt); }
    uint32_t fileAlignment() const { return get32(pe::kFileAlignmentAt); }
    uint32_t sizeOfImage() const { return get32(pe::kSizeOfImageAt); }
    void setSizeOfImage(uint32_t v) { set32(pe::kSizeOfImageAt, v); }
    uint32_t sizeOfHeaders() const { return get32(pe::kSizeOfHeadersAt); }
    uint32_t checkSum() const { return get32(pe::kCheckSumAt); }
    void setCheckSum(uint32_t v) { set32(pe::kCheckSumAt, v); }
    uint32_t numberOfRvaAndSizes() const { return get32(pe::kNumberOfRvaAndSizesAt); }

    // Data directory `index` (0-15); 0 for any other index.
    uint32_t directoryRva(int index) const;
    uint32_t directorySize(int index) const;
    void setDirectory(int index, uint32_t rva, uint32_t size);

private:
    uint16_t get16(uint32_t at) const;
    uint32_t get32(uint32_t at) const;
    void set32(uint32_t at, uint32_t v);

    unsigned char m_bytes[pe::kNtHeadersSize] = {};
};

} // namespace vantrel
