/*
 * Reads a window of a MemoryData view piece by piece. After setSource fixes the window, each
 * readChunk fetches bytes at the current offset, copies them out and moves offset and remaining
 * count together.
 */
#include "foundation/streams/MemDataObjSource.h"

#include "foundation/files/MemoryData.h"
#include "platform/system/Fatal.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

MemDataObjSource::~MemDataObjSource() {
    platform::verifyCheckByte(m_magic, kCheckByte, "MemDataObjSource");
    m_view = nullptr;
}

void MemDataObjSource::setSource(MemoryData *view, uint32_t offset, uint32_t count) {
    platform::verifyCheckByte(m_magic, kCheckByte, "MemDataObjSource");
    m_view = view;
    m_startOffset = offset;
    m_offset = offset;
    m_remaining = count;
}

bool MemDataObjSource::readChunk(void *buf, uint32_t max, uint32_t *got) {
    platform::verifyCheckByte(m_magic, kCheckByte, "MemDataObjSource");
    if (got)
        *got = 0;
    if (!buf || !m_view)
        return false;
    const uint32_t want = std::min(m_remaining, max);
    // Both an exhausted window and a max of 0 give false, not an empty success.
    if (want == 0)
        return false;
    uint32_t n = 0;
    const unsigned char *p = m_view->getDataUpTo(m_offset, want, &n);
    if (!p || n == 0)
        return false;
    // The view may give fewer bytes than asked; the clamp keeps a larger count from overrunning
    // buf or wrapping m_remaining.
    n = std::min(n, want);
    std::memmove(buf, p, n);
    m_offset += n;
    m_remaining -= n;
    if (got)
        *got = n;
    return true;
}

bool MemDataObjSource::endOfStream() {
    platform::verifyCheckByte(m_magic, kCheckByte, "MemDataObjSource");
    return m_remaining == 0;
}

} // namespace vantrel
