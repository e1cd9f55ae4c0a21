/*
 * Supplies the defaults of a byte source: no data, already at the end, no seeking and no scanning.
 * A subclass replaces what it can do; fread reaches its data through the virtual readChunk, and
 * noteDelivered is there for it to call after handing out bytes.
 */
#include "foundation/streams/DataSource.h"

#include "foundation/core/ProgressMonitor.h"
#include "platform/system/Fatal.h"

namespace vantrel {

DataSource::~DataSource() {
    verifySource();
    m_progress = nullptr;
}

void DataSource::verifySource() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "DataSource");
}

bool DataSource::readChunk(void *, uint32_t, uint32_t *got) {
    verifySource();
    if (got)
        *got = 0;
    return false;
}

bool DataSource::endOfStream() {
    verifySource();
    return true;
}

bool DataSource::seekTo(uint32_t) {
    verifySource();
    return false;
}

bool DataSource::findSignature(uint32_t, uint32_t *skipped) {
    verifySource();
    if (skipped)
        *skipped = 0;
    return false;
}

void DataSource::setProgressMonitor(ProgressMonitor *monitor) {
    verifySource();
    m_progress = monitor;
}

uint32_t DataSource::fread(void *buf, uint32_t size, uint32_t count) {
    verifySource();
    // The product is formed in 64 bits: 65536 items of 65536 bytes would wrap to 0 in 32 bits, but
    // here exceed the limit and are refused.
    const uint64_t want = static_cast<uint64_t>(size) * count;
    if (want > 0xFFFFFFFFu)
        return 0;
    uint32_t got = 0;
    if (!readChunk(buf, static_cast<uint32_t>(want), &got))
        return 0;
    return got;
}

uint32_t DataSource::getTotalDelivered() const {
    verifySource();
    return m_totalDelivered;
}

void DataSource::noteDelivered(uint32_t n) {
    m_totalDelivered += n;
    if (m_progress) {
        bool abort = false;
        m_progress->consumeProgress(n, &abort);
    }
}

} // namespace vantrel
