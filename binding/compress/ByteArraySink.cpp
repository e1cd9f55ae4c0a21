/*
 * Appends bytes behind whatever the array already holds; m_used marks where the accepted bytes end
 * and the spare room begins. A writer either copies through write or fills the tail from
 * reserveTail and then commits it. finish comes last, as the array is longer than its data until
 * then.
 */
#include "binding/compress/ByteArraySink.h"

#include <algorithm>
#include <cstring>

namespace Vantrel {

namespace {
constexpr uint64_t kCeiling = UINT32_MAX;
} // namespace

ByteArraySink::ByteArraySink(ByteArray &target) : m_target(target), m_used(target.size()) {}

ByteArraySink::~ByteArraySink() = default;

bool ByteArraySink::write(const void *data, uint32_t length) {
    // reserveTail answers null for length 0, so an empty write has to succeed before it is asked.
    if (length == 0)
        return true;
    unsigned char *tail = reserveTail(length);
    if (tail == nullptr)
        return false;
    std::memcpy(tail, data, length);
    return commitTail(length);
}

bool ByteArraySink::freeSpace(uint32_t *space) {
    const uint64_t left = m_used < kCeiling ? kCeiling - m_used : 0;
    *space = static_cast<uint32_t>(left);
    return left > 0;
}

unsigned char *ByteArraySink::reserveTail(uint32_t length) {
    if (length == 0 || kCeiling - m_used < length)
        return nullptr;
    if (m_target.size() - m_used < length) {
        // With a full array of 1000 bytes and 100 wanted, it grows to 1500, so the 400 bytes after
        // those need no resize. Cutting to the ceiling still leaves room for length, as the check
        // above ensured.
        const uint64_t grown = m_used + std::max<uint64_t>(length, m_used / 2);
        m_target.resize(static_cast<size_t>(std::min(grown, kCeiling)));
    }
    return m_target.data() + m_used;
}

bool ByteArraySink::commitTail(uint32_t length) {
    // Refuses to count more bytes than the array has room for, so m_used never passes the array's
    // size here.
    if (m_target.size() - m_used < length)
        return false;
    m_used += length;
    noteAccepted(length);
    return true;
}

void ByteArraySink::finish() {
    m_target.resize(static_cast<size_t>(m_used));
}

} // namespace Vantrel
