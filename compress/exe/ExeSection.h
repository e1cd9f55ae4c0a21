#pragma once
#include "compress/exe/PeFormat.h"
#include "foundation/core/VantrelObject.h"

#include <cstdint>
#include <string>

namespace vantrel {

// A copy of one 40-byte IMAGE_SECTION_HEADER (zeroed until set).
class ExeSection : public VantrelObject {
public:
    void setHeader(const unsigned char *bytes);
    const unsigned char *bytes() const { return m_bytes; }

    // The eight name bytes up to the first zero byte.
    std::string nameText() const;
    // The name is exactly `name` (at most eight characters) followed by zero bytes.
    bool isNamed(const char *name) const;

    uint32_t virtualSize() const;
    uint32_t virtualAddress() const;
    uint32_t sizeOfRawData() const;
    uint32_t pointerToRawData() const;
    void setVirtualSize(uint32_t v);
    void setVirtualAddress(uint32_t v);
    void setSizeOfRawData(uint32_t v);
    void setPointerToRawData(uint32_t v);

    // The extent of the section in memory: VirtualSize, or SizeOfRawData when that is 0.
    uint32_t span() const;
    // VirtualAddress <= rva < VirtualAddress + span().
    bool holdsRva(uint32_t rva) const;
    // Whether the section has bytes in the file.
    bool hasRawData() const { return pointerToRawData() != 0 && sizeOfRawData() != 0; }

private:
    unsigned char m_bytes[pe::kSectionHeaderSize] = {};
};

} // namespace vantrel
