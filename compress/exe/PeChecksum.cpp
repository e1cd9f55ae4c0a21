#include "compress/exe/PeChecksum.h"

#include "foundation/core/ByteOrder.h"

namespace vantrel {

// Since 0x10000 is 1 modulo 0xFFFF, a 32-bit little-endian word is congruent to the sum of its
// two 16-bit halves: the words can be added four bytes at a time and folded once at the end.
void PeChecksum::add(const unsigned char *bytes, size_t count) {
    size_t i = 0;
    if (m_odd && count > 0) {
        m_sum += static_cast<uint32_t>(m_pending) | static_cast<uint32_t>(bytes[0]) << 8;
        m_odd = false;
        i = 1;
    }
    uint64_t sum = m_sum;
    for (; i + 8 <= count; i += 8)
        sum += static_cast<uint64_t>(load32le(bytes + i)) + load32le(bytes + i + 4);
    for (; i + 2 <= count; i += 2)
        sum += load16le(bytes + i);
    m_sum = sum;
    if (i < count) {
        m_pending = bytes[i];
        m_odd = true;
    }
}

uint32_t PeChecksum::finish(uint64_t length) const {
    uint64_t sum = m_sum;
    if (m_odd)
        sum += m_pending;
    while ((sum >> 16) != 0)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + length);
}

} // namespace vantrel
