/*
 * Hands out a memory block from a moving position, either by copying pieces or, when the caller's
 * buffer is the block itself, without copying. readChunk and findSignature share m_position, so a
 * read after a successful scan starts just behind the marker.
 */
#include "foundation/streams/MemoryDataSource.h"

#include "foundation/core/ByteOrder.h"
#include "platform/system/Fatal.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

MemoryDataSource::~MemoryDataSource() {
    platform::verifyCheckByte(m_magic, kCheckByte, "MemoryDataSource");
    m_data = nullptr;
}

void MemoryDataSource::initializeMemSource(const void *data, uint32_t size) {
    platform::verifyCheckByte(m_magic, kCheckByte, "MemoryDataSource");
    m_data = static_cast<const unsigned char *>(data);
    // A null block gets size 0, so endOfStream is true at once.
    m_size = data ? size : 0;
    m_position = 0;
}

bool MemoryDataSource::readChunk(void *buf, uint32_t max, uint32_t *got) {
    platform::verifyCheckByte(m_magic, kCheckByte, "MemoryDataSource");
    if (got)
        *got = 0;
    if (!buf || !m_data)
        return false;
    // The caller already holds the bytes, so they are only marked as delivered. That is right only
    // from position 0; later the remaining data would not begin at buf.
    if (buf == m_data && max == m_size) {
        if (m_position != 0)
            return false;
        m_position = m_size;
        if (got)
            *got = m_size;
        noteDelivered(m_size);
        return m_size != 0;
    }
    // m_position never passes m_size, so the subtraction cannot wrap.
    const uint32_t n = std::min(m_size - m_position, max);
    if (n == 0)
        return false;
    std::memmove(buf, m_data + m_position, n);
    m_position += n;
    noteDelivered(n);
    if (got)
        *got = n;
    return true;
}

bool MemoryDataSource::endOfStream() {
    platform::verifyCheckByte(m_magic, kCheckByte, "MemoryDataSource");
    return m_position >= m_size;
}

bool MemoryDataSource::findSignature(uint32_t signature, uint32_t *skipped) {
    platform::verifyCheckByte(m_magic, kCheckByte, "MemoryDataSource");
    uint32_t count = 0;
    if (skipped)
        *skipped = 0;
    if (!m_data)
        return false;
    // The scan moves one byte at a time, so a marker at any alignment is found. In the bytes 09 01
    // 02 03 04, signature 0x04030201 gives a skipped count of 1 and position 5. Without a match,
    // up to three bytes stay unread.
    while (m_size - m_position >= 4) {
        const unsigned char *p = m_data + m_position;
        const uint32_t word = load32le(p);
        if (word == signature) {
            m_position += 4;
            return true;
        }
        ++m_position;
        ++count;
        if (skipped)
            *skipped = count;
    }
    return false;
}

} // namespace vantrel
