/*
 * Keeps a section header as raw bytes and decodes or encodes single fields in place, so header
 * fields without an accessor here pass unchanged from setHeader to bytes(). The numeric accessors
 * go through little-endian loads and stores, which makes them independent of the host's byte
 * order. No decoded value is cached: span and holdsRva call the getters anew and follow a setter
 * at once.
 */
#include "compress/exe/ExeSection.h"

#include "foundation/core/ByteOrder.h"

#include <cstring>

namespace vantrel {

void ExeSection::setHeader(const unsigned char *bytes) {
    std::memcpy(m_bytes, bytes, sizeof m_bytes);
}

std::string ExeSection::nameText() const {
    const char *name = reinterpret_cast<const char *>(m_bytes);
    // A name of eight characters fills the field and has no terminator, hence the bounded length.
    return std::string(name, strnlen(name, 8));
}

bool ExeSection::isNamed(const char *name) const {
    const size_t n = std::strlen(name);
    // The length test comes first so that the comparison stays inside the name field.
    if (n > 8 || std::memcmp(m_bytes, name, n) != 0)
        return false;
    // Without this loop a prefix would match: ".rsrc" must be refused for a field holding
    // ".rsrc1".
    for (size_t i = n; i < 8; ++i) {
        if (m_bytes[i] != 0)
            return false;
    }
    return true;
}

uint32_t ExeSection::virtualSize() const {
    return load32le(m_bytes + pe::kSectionVirtualSizeAt);
}

uint32_t ExeSection::virtualAddress() const {
    return load32le(m_bytes + pe::kSectionVirtualAddressAt);
}

uint32_t ExeSection::sizeOfRawData() const {
    return load32le(m_bytes + pe::kSectionSizeOfRawDataAt);
}

uint32_t ExeSection::pointerToRawData() const {
    return load32le(m_bytes + pe::kSectionPointerToRawDataAt);
}

void ExeSection::setVirtualSize(uint32_t v) {
    store32le(m_bytes + pe::kSectionVirtualSizeAt, v);
}

void ExeSection::setVirtualAddress(uint32_t v) {
    store32le(m_bytes + pe::kSectionVirtualAddressAt, v);
}

void ExeSection::setSizeOfRawData(uint32_t v) {
    store32le(m_bytes + pe::kSectionSizeOfRawDataAt, v);
}

void ExeSection::setPointerToRawData(uint32_t v) {
    store32le(m_bytes + pe::kSectionPointerToRawDataAt, v);
}

uint32_t ExeSection::span() const {
    return virtualSize() != 0 ? virtualSize() : sizeOfRawData();
}

bool ExeSection::holdsRva(uint32_t rva) const {
    // The 64-bit start keeps the end from wrapping: address 0xFFFFF000 with span 0x2000 ends at
    // 0x100001000, not at 0x1000.
    const uint64_t start = virtualAddress();
    return rva >= start && rva < start + span();
}

} // namespace vantrel
