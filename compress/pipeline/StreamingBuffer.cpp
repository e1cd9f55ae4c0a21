/*
 * Moves bytes through a ring whose state is a read position, a write position and a count. The
 * count alone tells a full ring from an empty one, since the two positions are equal in both
 * cases. write() advances the write position, and consume() advances the read position after
 * getReadRegions() has shown the bytes. The public methods test the check byte before they touch
 * the ring.
 */
#include "compress/pipeline/StreamingBuffer.h"

#include "foundation/core/Memory.h"
#include "platform/system/Fatal.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

StreamingBuffer::~StreamingBuffer() {
    check();
    vtFree(m_data);
    m_data = nullptr;
}

void StreamingBuffer::check() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "StreamingBuffer");
}

void StreamingBuffer::allocate(int32_t capacity) {
    check();
    vtFree(m_data);
    m_data = nullptr;
    m_capacity = 0;
    m_writePos = 0;
    m_count = 0;
    m_readPos = 0;
    if (capacity <= 0)
        return;
    m_data = static_cast<unsigned char *>(vtAlloc(static_cast<size_t>(capacity)));
    m_capacity = capacity;
}

int32_t StreamingBuffer::write(const void *data, int32_t length) {
    check();
    if (data == nullptr || length <= 0)
        return 0;
    // This is 0 for a full ring and for one without storage, so the copies below do not run on a
    // null block.
    const int32_t n = std::min(length, m_capacity - m_count);
    if (n == 0)
        return 0;
    const auto *src = static_cast<const unsigned char *>(data);
    // Restarting an empty ring at the front lets the next bytes lie in one piece.
    if (m_count == 0) {
        m_readPos = 0;
        m_writePos = 0;
    }
    // The free space runs from the write position to the end and on from the front.
    const int32_t first = std::min(m_capacity - m_writePos, n);
    // With capacity 10, read position 3, write position 7 and 4 bytes held, writing 5 puts 3 at 7
    // to 9 and 2 at the front. The write position becomes 2 and the count 9.
    std::memcpy(m_data + m_writePos, src, static_cast<size_t>(first));
    std::memcpy(m_data, src + first, static_cast<size_t>(n - first));
    m_writePos += first;
    if (m_writePos == m_capacity)
        m_writePos = 0;
    m_writePos += n - first;
    m_count += n;
    return n;
}

void StreamingBuffer::getReadRegions(unsigned char **p1, int32_t *n1, unsigned char **p2,
                                     int32_t *n2) {
    check();
    unsigned char *first = nullptr;
    unsigned char *second = nullptr;
    int32_t firstLen = 0;
    int32_t secondLen = 0;
    if (m_count > 0) {
        first = m_data + m_readPos;
        // In that state the pieces are the 7 bytes from position 3 and the 2 at the front.
        firstLen = std::min(m_capacity - m_readPos, m_count);
        if (firstLen < m_count) {
            second = m_data;
            secondLen = m_count - firstLen;
        }
    }
    if (p1 != nullptr)
        *p1 = first;
    if (n1 != nullptr)
        *n1 = firstLen;
    if (p2 != nullptr)
        *p2 = second;
    if (n2 != nullptr)
        *n2 = secondLen;
}

void StreamingBuffer::consume(int32_t n) {
    check();
    if (n <= 0)
        return;
    n = std::min(n, m_count);
    const int32_t first = std::min(n, m_capacity - m_readPos);
    // Dropping 8 of those 9 bytes takes 7 up to the end, wraps to 0 and adds 1, leaving read
    // position 1 and count 1.
    m_readPos += first;
    if (m_readPos == m_capacity)
        m_readPos = 0;
    m_readPos += n - first;
    m_count -= n;
}

int32_t StreamingBuffer::getCapacity() const {
    check();
    return m_capacity;
}

int32_t StreamingBuffer::getFree() const {
    check();
    return m_capacity - m_count;
}

int32_t StreamingBuffer::getCount() const {
    check();
    return m_count;
}

int32_t StreamingBuffer::getWritePos() const {
    check();
    return m_writePos;
}

int32_t StreamingBuffer::getReadPos() const {
    check();
    return m_readPos;
}

} // namespace vantrel
