/*
 * Forwards data to another sink while computing the CRC of the bytes that sink accepted, whether
 * they arrive through write or are filled in place between reserveTail and commitTail.
 */
#include "compress/gzip/CrcDataSink.h"

namespace vantrel {

CrcDataSink::CrcDataSink(DataSink &next) : m_next(next) {
    m_crc.beginStream();
}

CrcDataSink::~CrcDataSink() = default;

bool CrcDataSink::write(const void *data, uint32_t length) {
    if (!m_next.write(data, length))
        return false;
    m_crc.moreData(static_cast<const unsigned char *>(data), length);
    noteAccepted(length);
    return true;
}

uint32_t CrcDataSink::pendingBytes() {
    return m_next.pendingBytes();
}

bool CrcDataSink::freeSpace(uint32_t *space) {
    return m_next.freeSpace(space);
}

unsigned char *CrcDataSink::reserveTail(uint32_t length) {
    m_tail = m_next.reserveTail(length);
    return m_tail;
}

bool CrcDataSink::commitTail(uint32_t length) {
    if (m_tail == nullptr || !m_next.commitTail(length))
        return false;
    m_crc.moreData(m_tail, length);
    // Lets one reservation be committed in pieces: after 40 bytes, a commit of 10 checksums bytes
    // 40 to 49.
    m_tail += length;
    noteAccepted(length);
    return true;
}

uint32_t CrcDataSink::getCrc() {
    return m_crc.endStream();
}

} // namespace vantrel
