/*
 * Takes bytes from producers and forwards, stores, counts or drops them, depending on the sink.
 * Bytes arrive in two ways: write takes them from the caller's memory, while reserveTail hands out
 * room to fill and commitTail then makes those bytes count. Both ways end in noteAccepted, which
 * keeps the 64-bit total and reports to the lent monitor. The fixed-memory and ring sinks may take
 * part of a write and still return false, so after a failure the byte count, not the requested
 * length, tells what went in.
 */
#include "compress/pipeline/DataSink.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/streams/Output.h"
#include "platform/system/Fatal.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

namespace {
// What the unbounded sinks answer to freeSpace.
constexpr uint32_t kUnboundedSpace = 999999999;
// The largest size a DataBuffer reaches.
constexpr uint32_t kBufferCeiling = UINT32_MAX;
} // namespace

// The derived destructors do not run the check themselves, so it happens here for each kind of
// sink.
DataSink::~DataSink() {
    verifySink();
    m_progress = nullptr;
}

// A new method in a derived sink has to make this call itself, since an override does not pass
// through the base version.
void DataSink::verifySink() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "DataSink");
}

bool DataSink::write(const void *, uint32_t) {
    verifySink();
    return false;
}

uint32_t DataSink::getByteCount() {
    verifySink();
    return static_cast<uint32_t>(m_byteCount);
}

uint32_t DataSink::pendingBytes() {
    verifySink();
    return 0;
}

bool DataSink::freeSpace(uint32_t *) {
    verifySink();
    return false;
}

unsigned char *DataSink::reserveTail(uint32_t) {
    verifySink();
    return nullptr;
}

bool DataSink::commitTail(uint32_t) {
    verifySink();
    return false;
}

uint64_t DataSink::getByteCount64() const {
    verifySink();
    return m_byteCount;
}

void DataSink::setFinished() {
    verifySink();
    m_finished = true;
}

bool DataSink::isFinished() const {
    verifySink();
    return m_finished;
}

void DataSink::setProgressMonitor(ProgressMonitor *monitor) {
    verifySink();
    m_progress = monitor;
    m_aborted = false;
}

bool DataSink::wasAborted() const {
    verifySink();
    return m_aborted;
}

void DataSink::noteAccepted(uint32_t n) {
    verifySink();
    // An empty commitTail or a discarded empty write arrives here with 0; the monitor gets no
    // report for it.
    if (n == 0)
        return;
    m_byteCount += n;
    if (m_progress != nullptr) {
        bool abort = false;
        m_progress->consumeProgress(n, &abort);
        // The monitor clears its own flag on the next report, so the answer is kept here.
        if (abort)
            m_aborted = true;
    }
}

FileDataSink::~FileDataSink() {
    m_output = nullptr;
}

bool FileDataSink::write(const void *data, uint32_t length) {
    verifySink();
    // Tested before the length, so even an empty write fails without an output; FixedMemorySink
    // accepts an empty write without a buffer.
    if (m_output == nullptr)
        return false;
    if (length == 0)
        return true;
    if (data == nullptr)
        return false;
    if (m_output->write(data, 1, length) == length) {
        noteAccepted(length);
        return true;
    }
    // Nothing of this write is counted, even if the output took a part. Dropping the pointer makes
    // later writes stop at the null test above.
    m_error = true;
    m_output = nullptr;
    return false;
}

bool FileDataSink::freeSpace(uint32_t *space) {
    verifySink();
    if (space != nullptr)
        *space = kUnboundedSpace;
    return true;
}

// A new output after a failure lets writes through again, but m_error stays set, so hasError still
// tells of the earlier failure.
void FileDataSink::setOutput(Output *output) {
    verifySink();
    m_output = output;
}

bool FileDataSink::hasError() const {
    verifySink();
    return m_error;
}

DataBufferSink::~DataBufferSink() {
    m_target = nullptr;
}

bool DataBufferSink::write(const void *data, uint32_t length) {
    verifySink();
    if (m_target == nullptr)
        return false;
    if (length == 0)
        return true;
    if (data == nullptr || !m_target->append(data, length))
        return false;
    noteAccepted(length);
    return true;
}

bool DataBufferSink::freeSpace(uint32_t *space) {
    verifySink();
    const uint32_t left = (m_target == nullptr) ? 0 : kBufferCeiling - m_target->getSize();
    if (space != nullptr)
        *space = left;
    return left > 0;
}

unsigned char *DataBufferSink::reserveTail(uint32_t length) {
    verifySink();
    if (m_target == nullptr || length == 0)
        return nullptr;
    const uint32_t size = m_target->getSize();
    // Written as a subtraction because size + length could wrap in 32 bits.
    if (kBufferCeiling - size < length)
        return nullptr;
    if (m_target->getCapacity() - size < length) {
        // Growing by at least half spares a run of small reservations a reallocation each time:
        // size 1000 asks for 1500 with length 100, and for 1800 with length 800. The sum is 64-bit
        // because one and a half times a large size can pass 32 bits. Cutting it to the ceiling
        // still leaves room for length, by the test above.
        const uint64_t grown = static_cast<uint64_t>(size) + std::max(length, size / 2);
        if (!m_target->ensureCapacity(
                static_cast<uint32_t>(std::min<uint64_t>(grown, kBufferCeiling))))
            return nullptr;
    }
    // Fetched after the growth, which may have moved the storage.
    unsigned char *data = m_target->getData2();
    return data == nullptr ? nullptr : data + size;
}

bool DataBufferSink::commitTail(uint32_t length) {
    verifySink();
    if (m_target == nullptr)
        return false;
    // The size is read afresh, so the target must not have changed since reserveTail. The limit is
    // the spare capacity, not the length that was reserved.
    const uint32_t size = m_target->getSize();
    if (m_target->getCapacity() - size < length)
        return false;
    m_target->setDataSize(size + length);
    noteAccepted(length);
    return true;
}

void DataBufferSink::setTarget(DataBuffer *target) {
    verifySink();
    m_target = target;
}

NullDataSink::~NullDataSink() = default;

// The data pointer is ignored, so null is accepted with any length.
bool NullDataSink::write(const void *, uint32_t length) {
    verifySink();
    noteAccepted(length);
    return true;
}

bool NullDataSink::freeSpace(uint32_t *space) {
    verifySink();
    if (space != nullptr)
        *space = kUnboundedSpace;
    return true;
}

FixedMemorySink::~FixedMemorySink() {
    m_buffer = nullptr;
}

bool FixedMemorySink::write(const void *data, uint32_t length) {
    verifySink();
    if (length == 0)
        return true;
    if (data == nullptr || m_buffer == nullptr)
        return false;
    // With capacity 10, 8 used and length 5, 2 bytes are copied and counted and the result is
    // false; a caller that goes on must skip those 2.
    const uint32_t n = std::min(m_capacity - m_used, length);
    if (n > 0) {
        std::memcpy(m_buffer + m_used, data, n);
        m_used += n;
        noteAccepted(n);
    }
    return n == length;
}

bool FixedMemorySink::freeSpace(uint32_t *space) {
    verifySink();
    const uint32_t left = (m_buffer == nullptr) ? 0 : m_capacity - m_used;
    if (space != nullptr)
        *space = left;
    return left > 0;
}

unsigned char *FixedMemorySink::reserveTail(uint32_t length) {
    verifySink();
    if (m_buffer == nullptr || length == 0 || m_capacity - m_used < length)
        return nullptr;
    return m_buffer + m_used;
}

bool FixedMemorySink::commitTail(uint32_t length) {
    verifySink();
    if (m_buffer == nullptr || m_capacity - m_used < length)
        return false;
    m_used += length;
    noteAccepted(length);
    return true;
}

// The used count carries over: after 30 used bytes a new buffer of 100 is filled from offset 30.
// Keeping m_used at or below m_capacity is what stops the subtractions in the other methods from
// wrapping.
void FixedMemorySink::setBuffer(unsigned char *buffer, uint32_t capacity) {
    verifySink();
    m_buffer = buffer;
    m_capacity = capacity;
    // A smaller buffer than the bytes already used must not let writes start past its end.
    m_used = std::min(m_used, capacity);
}

uint32_t FixedMemorySink::getUsed() const {
    verifySink();
    return m_used;
}

MemoryDataSink::~MemoryDataSink() = default;

bool MemoryDataSink::write(const void *data, uint32_t length) {
    verifySink();
    if (length == 0)
        return true;
    if (data == nullptr)
        return false;
    const auto *src = static_cast<const unsigned char *>(data);
    uint32_t done = 0;
    // The ring takes int32 lengths; longer writes go in pieces until it is full.
    while (done < length) {
        const auto piece = static_cast<int32_t>(std::min<uint32_t>(length - done, 0x40000000u));
        const int32_t n = m_ring.write(src + done, piece);
        if (n <= 0)
            break;
        done += static_cast<uint32_t>(n);
        // Counted piece by piece, so that a write that stops halfway has still counted what the
        // ring took.
        noteAccepted(static_cast<uint32_t>(n));
        // A ring that took less than it was offered is full, so another try would gain nothing.
        if (n < piece)
            break;
    }
    return done == length;
}

// Falls as the next stage reads from the ring, unlike the byte count, which only grows.
uint32_t MemoryDataSink::pendingBytes() {
    verifySink();
    return static_cast<uint32_t>(m_ring.getCount());
}

bool MemoryDataSink::freeSpace(uint32_t *space) {
    verifySink();
    const int32_t left = m_ring.getFree();
    if (space != nullptr)
        *space = static_cast<uint32_t>(left);
    return left > 0;
}

void MemoryDataSink::setCapacity(int32_t capacity) {
    verifySink();
    m_ring.allocate(capacity);
}

StreamingBuffer &MemoryDataSink::getRing() {
    verifySink();
    return m_ring;
}

} // namespace vantrel
