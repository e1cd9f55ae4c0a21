/*
 * Keeps one buffer and three file offsets: where the gathered bytes start, where the next write
 * lands and how far the output reaches. Writes and seeks touch only these until a seek leaves the
 * gathered range or a write would pass the capacity; then finish() hands the bytes over in one
 * call.
 */
#include "compress/zip/archive/BufferedArchiveOutput.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

namespace {

constexpr size_t kCapacity = 1u << 20;

} // namespace

BufferedArchiveOutput::BufferedArchiveOutput(Output &inner) : m_inner(inner) {
    m_base = m_position = m_end = m_inner.tell64();
    m_buffer.reserve(kCapacity);
}

bool BufferedArchiveOutput::finish() {
    if (m_buffer.empty())
        return true;
    const auto n = static_cast<uint32_t>(m_buffer.size());
    const bool written = m_inner.write(m_buffer.data(), 1, n) == n;
    // The inner output now stands behind the gathered bytes, which need not be the current
    // position. With base 100, 50 bytes and position 110 it stands at 150 and is sought back to
    // 110.
    const uint64_t after = m_base + n;
    m_buffer.clear();
    m_base = m_position;
    return written &&
           (m_position == after || m_inner.seek64(static_cast<uint32_t>(m_position),
                                                  static_cast<uint32_t>(m_position >> 32)));
}

bool BufferedArchiveOutput::moveTo(uint64_t position) {
    // Both ends count: with base 100 and 50 bytes, 150 is still inside, since writing there just
    // appends.
    if (position >= m_base && position <= m_base + m_buffer.size()) {
        m_position = position;
        return true;
    }
    if (!finish())
        return false;
    if (!m_inner.seek64(static_cast<uint32_t>(position), static_cast<uint32_t>(position >> 32)))
        return false;
    m_base = m_position = position;
    return true;
}

bool BufferedArchiveOutput::seekToEnd() {
    return moveTo(m_end);
}

bool BufferedArchiveOutput::seek(uint32_t offset) {
    return moveTo(offset);
}

uint32_t BufferedArchiveOutput::tell() {
    return static_cast<uint32_t>(m_position);
}

uint64_t BufferedArchiveOutput::tell64() {
    return m_position;
}

bool BufferedArchiveOutput::seek64(uint32_t low, uint32_t high) {
    return moveTo(uint64_t{high} << 32 | low);
}

uint32_t BufferedArchiveOutput::write(const void *data, uint32_t size, uint32_t count) {
    if (data == nullptr || size == 0 || count == 0)
        return 0;
    const uint64_t n = uint64_t{size} * count;
    const size_t at = static_cast<size_t>(m_position - m_base);
    if (at + n > kCapacity) {
        if (!finish())
            return 0;
        if (n >= kCapacity) {
            // Large enough to go out as it is.
            const uint32_t written = m_inner.write(data, size, count);
            if (written != count)
                return written;
            m_base = m_position = m_position + n;
            m_end = std::max(m_end, m_position);
            return count;
        }
    }
    const size_t start = static_cast<size_t>(m_position - m_base);
    // Grows only past the old end, so a patch in the middle keeps the bytes behind it.
    if (start + n > m_buffer.size())
        m_buffer.resize(start + n);
    std::memcpy(m_buffer.data() + start, data, n);
    m_position += n;
    m_end = std::max(m_end, m_position);
    return count;
}

} // namespace vantrel
