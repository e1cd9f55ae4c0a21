/*
 * Copies 64 header bytes, which the caller must supply in full, and decodes the two little-endian
 * fields on each call.
 */
#include "compress/exe/ExeDosHeader.h"

#include "foundation/core/ByteOrder.h"

#include <cstring>

namespace vantrel {

void ExeDosHeader::load(const unsigned char *bytes) {
    std::memcpy(m_bytes, bytes, sizeof m_bytes);
}

uint16_t ExeDosHeader::signature() const {
    return load16le(m_bytes);
}

uint32_t ExeDosHeader::ntHeadersOffset() const {
    return load32le(m_bytes + pe::kDosLfanewOffset);
}

} // namespace vantrel
