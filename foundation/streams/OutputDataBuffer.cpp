/*
 * Lets code that writes to an Output fill a DataBuffer in memory. Seeking only sets m_position and
 * may reserve room; write() then grows the buffer, zeroes a gap, copies the data and raises the
 * size if the end moved. The position is kept here, apart from the buffer's own size.
 */
#include "foundation/streams/OutputDataBuffer.h"

#include "foundation/containers/DataBuffer.h"
#include "platform/system/Fatal.h"

#include <cstring>

namespace vantrel {

OutputDataBuffer::OutputDataBuffer(DataBuffer *buffer)
    : m_buffer(buffer), m_position(buffer ? buffer->getSize() : 0) {}

OutputDataBuffer::~OutputDataBuffer() {
    platform::verifyCheckByte(m_magic, kCheckByte, "OutputDataBuffer");
    m_buffer = nullptr;
}

DataBuffer *OutputDataBuffer::getBuffer() {
    platform::verifyCheckByte(m_magic, kCheckByte, "OutputDataBuffer");
    return m_buffer;
}

bool OutputDataBuffer::seekToEnd() {
    platform::verifyCheckByte(m_magic, kCheckByte, "OutputDataBuffer");
    if (!m_buffer)
        return false;
    m_position = m_buffer->getSize();
    return true;
}

bool OutputDataBuffer::seek(uint32_t offset) {
    platform::verifyCheckByte(m_magic, kCheckByte, "OutputDataBuffer");
    if (!m_buffer)
        return false;
    m_position = offset;
    // Only capacity is reserved, and write() checks it again before it copies.
    if (offset > m_buffer->getSize())
        m_buffer->ensureCapacity(offset);
    return true;
}

uint32_t OutputDataBuffer::tell() {
    platform::verifyCheckByte(m_magic, kCheckByte, "OutputDataBuffer");
    return m_buffer ? m_position : 0;
}

uint32_t OutputDataBuffer::write(const void *data, uint32_t size, uint32_t count) {
    platform::verifyCheckByte(m_magic, kCheckByte, "OutputDataBuffer");
    if (!data || size == 0 || count == 0 || !m_buffer)
        return 0;
    // Size, count and end are worked out in 64 bits, so an oversized request is seen before it can
    // wrap.
    const uint64_t n = static_cast<uint64_t>(size) * count;
    const uint64_t end = static_cast<uint64_t>(m_position) + n;
    if (end > 0xFFFFFFFFu)
        return 0;
    // Grow by half again of the need so that appends stay amortised.
    const uint64_t need = end + 8;
    if (m_buffer->getCapacity() < need) {
        // An end of 100 needs 108 and asks for 162. If the larger request is refused, the exact
        // end is tried before giving up.
        uint64_t grown = need + need / 2;
        // The growth is capped to fit 32 bits; when even the 8 spare bytes do not fit, just the
        // end is asked for.
        if (grown > 0xFFFFFFFFu)
            grown = need > 0xFFFFFFFFu ? end : 0xFFFFFFFFu;
        if (!m_buffer->ensureCapacity(static_cast<uint32_t>(grown)) &&
            !m_buffer->ensureCapacity(static_cast<uint32_t>(end)))
            return 0;
    }
    // Fetched after the growth, which may have moved the block.
    unsigned char *base = m_buffer->getDataSafe();
    const uint32_t oldSize = m_buffer->getSize();
    // With size 10 and position 15, bytes 10 to 14 are zeroed so that no stale memory becomes part
    // of the data.
    if (m_position > oldSize)
        std::memset(base + oldSize, 0, m_position - oldSize);
    std::memmove(base + m_position, data, static_cast<size_t>(n));
    m_position = static_cast<uint32_t>(end);
    // An overwrite inside the data keeps the size: 4 bytes at position 2 of 10 leave the position
    // at 6 and the size at 10.
    if (m_position > oldSize)
        m_buffer->setDataSize(m_position);
    return count;
}

bool OutputDataBuffer::seek64(uint32_t low, uint32_t) {
    platform::verifyCheckByte(m_magic, kCheckByte, "OutputDataBuffer");
    return seek(low);
}

uint64_t OutputDataBuffer::tell64() {
    platform::verifyCheckByte(m_magic, kCheckByte, "OutputDataBuffer");
    return tell();
}

} // namespace vantrel
