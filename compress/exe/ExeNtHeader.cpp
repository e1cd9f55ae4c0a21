/*
 * Reads and edits NT header fields in place in a raw little-endian byte copy, so fields that no
 * setter touches keep the bytes that load copied in.
 */
#include "compress/exe/ExeNtHeader.h"

#include "foundation/core/ByteOrder.h"

#include <cstring>

namespace vantrel {

void ExeNtHeader::load(const unsigned char *bytes) {
    std::memcpy(m_bytes, bytes, sizeof m_bytes);
}

uint32_t ExeNtHeader::directoryRva(int index) const {
    if (index < 0 || index >= static_cast<int>(pe::kDataDirectoryCount))
        return 0;
    // An entry is 8 bytes, the RVA and then the size: index 2 has its RVA 16 bytes into the table
    // and its size 20 bytes in.
    return get32(pe::kDataDirectoryAt + 8 * static_cast<uint32_t>(index));
}

uint32_t ExeNtHeader::directorySize(int index) const {
    if (index < 0 || index >= static_cast<int>(pe::kDataDirectoryCount))
        return 0;
    return get32(pe::kDataDirectoryAt + 8 * static_cast<uint32_t>(index) + 4);
}

void ExeNtHeader::setDirectory(int index, uint32_t rva, uint32_t size) {
    if (index < 0 || index >= static_cast<int>(pe::kDataDirectoryCount))
        return;
    set32(pe::kDataDirectoryAt + 8 * static_cast<uint32_t>(index), rva);
    set32(pe::kDataDirectoryAt + 8 * static_cast<uint32_t>(index) + 4, size);
}

// The offset is not checked here; callers pass a fixed header offset or one built from a checked
// index.
uint16_t ExeNtHeader::get16(uint32_t at) const {
    return load16le(m_bytes + at);
}

uint32_t ExeNtHeader::get32(uint32_t at) const {
    return load32le(m_bytes + at);
}

void ExeNtHeader::set32(uint32_t at, uint32_t v) {
    store32le(m_bytes + at, v);
}

} // namespace vantrel
