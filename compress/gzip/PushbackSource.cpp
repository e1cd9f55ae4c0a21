/*
 * Serves reads from a buffer divided at m_pos: the bytes before it were delivered and can be given
 * back, those up to m_end are still to come. readChunk refills only once the two positions meet,
 * unread moves m_pos back, and readExact repeats readChunk until an empty read.
 */
#include "compress/gzip/PushbackSource.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

namespace {

// Twice the history, so a refill that keeps a full history still has kHistory bytes of room.
constexpr uint32_t kBufferSize = 2 * PushbackSource::kHistory;

} // namespace

PushbackSource::PushbackSource(DataSource &inner)
    : m_inner(inner), m_buf(new unsigned char[kBufferSize]) {}

PushbackSource::~PushbackSource() = default;

bool PushbackSource::refill() {
    // With both positions at 100000, the last 65536 bytes move down from offset 34464 and new data
    // follows them.
    const uint32_t keep = std::min(m_pos, kHistory);
    std::memmove(m_buf.get(), m_buf.get() + (m_pos - keep), m_end - (m_pos - keep));
    m_end -= m_pos - keep;
    m_pos = keep;
    if (m_innerEnded)
        return true;
    uint32_t got = 0;
    if (!m_inner.readChunk(m_buf.get() + m_end, kBufferSize - m_end, &got)) {
        // A source that ends with a false read (memory) has ended; otherwise it failed.
        if (!m_inner.endOfStream())
            return false;
        m_innerEnded = true;
        return true;
    }
    got = std::min(got, kBufferSize - m_end);
    if (got == 0)
        m_innerEnded = true;
    m_end += got;
    return true;
}

bool PushbackSource::readChunk(void *buf, uint32_t max, uint32_t *got) {
    verifySource();
    if (got)
        *got = 0;
    if (!buf || max == 0)
        return false;
    if (m_pos == m_end && !refill())
        return false;
    const uint32_t n = std::min(max, m_end - m_pos);
    std::memcpy(buf, m_buf.get() + m_pos, n);
    m_pos += n;
    m_delivered += n;
    noteDelivered(n);
    if (got)
        *got = n;
    return true;
}

bool PushbackSource::endOfStream() {
    verifySource();
    return m_pos == m_end && m_innerEnded;
}

bool PushbackSource::unread(uint64_t n) {
    if (n > m_pos)
        return false;
    m_pos -= static_cast<uint32_t>(n);
    // Lowered too, so that differences of delivered() count net bytes.
    m_delivered -= n;
    return true;
}

int64_t PushbackSource::readExact(void *buf, uint32_t n) {
    auto *p = static_cast<unsigned char *>(buf);
    uint32_t have = 0;
    while (have < n) {
        uint32_t got = 0;
        if (!readChunk(p + have, n - have, &got))
            return -1;
        if (got == 0)
            break;
        have += got;
    }
    return have;
}

} // namespace vantrel
