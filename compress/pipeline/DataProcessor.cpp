/*
 * Carries bytes through one stage, from a source chunk or from the stage's own ring, to its sink.
 * In pumpPassThrough, readChunkIfDue or the ring supplies bytes, takeInput counts and checksums
 * them, sendableSpace limits the amount, and sendOutput applies the ciphers and writes. finishSink
 * closes the output once the input has ended. The counts, flags and chunk position persist between
 * pumps, so a stage resumes where a full sink stopped it; resetForRun must clear them before
 * another run.
 */
#include "compress/pipeline/DataProcessor.h"

#include "compress/zip/PwdProtect.h"
#include "foundation/core/Memory.h"
#include "foundation/log/LogBase.h"
#include "foundation/streams/DataSource.h"

#include <algorithm>
#include <atomic>

namespace vantrel {

namespace {
std::atomic<int> g_processorCounter{1};
} // namespace

DataProcessor::DataProcessor() {
    m_name.append("processor_");
    m_name.appendInt(g_processorCounter.fetch_add(1));
    setCapacity(kRingCapacity);
}

DataProcessor::~DataProcessor() {
    freeInput();
    m_source = nullptr;
    m_sink = nullptr;
}

// A lent buffer is merely forgotten, an owned one freed. The unsent chunk is dropped with it
// because m_chunkPos points into the buffer.
void DataProcessor::freeInput() {
    if (m_ownsInput)
        vtFree(m_input);
    m_input = nullptr;
    m_inputSize = 0;
    m_ownsInput = false;
    m_chunkPos = nullptr;
    m_dataToSendSize = 0;
}

uint32_t DataProcessor::getByteCount() {
    return static_cast<uint32_t>(m_inputByteCount);
}

uint32_t DataProcessor::pendingBytes() {
    return MemoryDataSink::pendingBytes() + m_dataToSendSize;
}

const char *DataProcessor::getTypeName() {
    return "nothing";
}

void DataProcessor::start() {}

void DataProcessor::finish() {}

int32_t DataProcessor::pump(LogBase &) {
    return 0;
}

void DataProcessor::setSource(DataSource *source) {
    m_source = source;
}

void DataProcessor::setSink(DataSink *sink) {
    m_sink = sink;
}

unsigned char *DataProcessor::allocInputBuffer(uint32_t size) {
    // The old buffer goes first, so a failed allocation leaves the stage with none and a size of
    // 0, which readChunkIfDue reports.
    freeInput();
    m_input = static_cast<unsigned char *>(vtAlloc(static_cast<size_t>(size) + 4));
    if (m_input == nullptr)
        return nullptr;
    m_inputSize = size;
    m_ownsInput = true;
    return m_input;
}

void DataProcessor::setInputBuffer(unsigned char *buffer, uint32_t size) {
    // This frees an owned buffer, so `buffer` must not be the one that allocInputBuffer returned.
    freeInput();
    m_input = buffer;
    m_inputSize = buffer ? size : 0;
}

void DataProcessor::setByteLimit(uint64_t limit) {
    m_byteLimit = limit;
}

bool DataProcessor::sourceExhausted() {
    return m_source == nullptr || m_source->endOfStream();
}

uint64_t DataProcessor::getInputByteCount() const {
    return m_inputByteCount;
}

uint64_t DataProcessor::getOutputByteCount() const {
    return m_outputByteCount;
}

uint64_t DataProcessor::getActivity() const {
    return m_activity;
}

const char *DataProcessor::getName() const {
    return m_name.getString();
}

// The links, input buffer, byte limit, cipher pointers and ring content are left as they are; a
// stage that needs those changed does so itself.
void DataProcessor::resetForRun(bool withCrc) {
    m_chunkPos = nullptr;
    m_dataToSendSize = 0;
    m_inputByteCount = 0;
    m_outputByteCount = 0;
    m_activity = 0;
    m_computeCrc = withCrc;
    m_crcState.beginStream();
    m_crc = 0;
    m_headerSent = false;
    m_sinkFinished = false;
}

bool DataProcessor::fail(LogBase &log, const char *text) {
    log.logError(text);
    log.logData("processor", m_name.getString());
    log.logData("type", getTypeName());
    return false;
}

int32_t DataProcessor::readChunkIfDue(LogBase &log) {
    // No new chunk is read while part of the last one is unsent, since the read would overwrite
    // the bytes m_chunkPos points to.
    if (m_dataToSendSize != 0 || sourceExhausted())
        return 0;
    if (m_input == nullptr || m_inputSize == 0) {
        fail(log, "The data processor has no input buffer.");
        return kPumpFailed;
    }
    uint32_t got = 0;
    if (!m_source->readChunk(m_input, m_inputSize, &got)) {
        fail(log, "Failed to read from the data source.");
        return kPumpFailed;
    }
    got = std::min(got, m_inputSize);
    // An empty read is not an error: whether the data has ended is for sourceExhausted to tell.
    if (got == 0)
        return 0;
    // The whole chunk is counted and checksummed at once, before sendOutput can alter it in place,
    // so the CRC covers the bytes as read even if they leave in several parts.
    if (!takeInput(m_input, got, log))
        return kPumpFailed;
    m_chunkPos = m_input;
    m_dataToSendSize = got;
    return 0;
}

bool DataProcessor::takeInput(const unsigned char *p, uint32_t n, LogBase &log) {
    m_inputByteCount += n;
    m_activity += n;
    // A count equal to the limit still passes.
    if (m_inputByteCount > m_byteLimit)
        return fail(log, "The data reaches 4 GiB, more than a Zip entry can hold.");
    if (m_computeCrc)
        m_crcState.moreData(p, n);
    return true;
}

uint32_t DataProcessor::sendableSpace() {
    uint32_t space = 0;
    if (m_sink == nullptr || !m_sink->freeSpace(&space))
        return 0;
    const uint32_t reserve =
        (m_encryptor != nullptr && !m_headerSent) ? PwdProtect::kHeaderSize : 0;
    // With the 12-byte header still due, 100 bytes of room give 88, and 12 or fewer give 0 instead
    // of wrapping.
    return space > reserve ? space - reserve : 0;
}

bool DataProcessor::emitHeaderIfDue(LogBase &log) {
    // Called ahead of each output and again by finishSink; the flag keeps the header to one per
    // run.
    if (m_encryptor == nullptr || m_headerSent)
        return true;
    unsigned char header[PwdProtect::kHeaderSize];
    // The traditional cipher's keys change with each byte processed, so they are set from the
    // password here and the header must come before the data.
    m_encryptor->setPassword(password.getString());
    if (!m_encryptor->makeEncryptionHeader(crc, header))
        return fail(log, "No random bytes for the encryption header.");
    m_headerSent = true;
    m_outputByteCount += PwdProtect::kHeaderSize;
    m_activity += PwdProtect::kHeaderSize;
    if (!m_sink->write(header, PwdProtect::kHeaderSize))
        return fail(log, "Failed to write to the data sink.");
    return true;
}

// The bytes are changed where they lie, so each may pass through here only once; the callers
// advance past what was sent.
bool DataProcessor::sendOutput(unsigned char *p, uint32_t n, LogBase &log) {
    if (!emitHeaderIfDue(log))
        return false;
    if (m_decryptor != nullptr)
        m_decryptor->decryptBuffer(p, n);
    if (m_encryptor != nullptr)
        m_encryptor->encryptBuffer(p, n);
    m_outputByteCount += n;
    m_activity += n;
    if (m_outputByteCount > m_byteLimit)
        return fail(log, "The data reaches 4 GiB, more than a Zip entry can hold.");
    if (!m_sink->write(p, n))
        return fail(log, "Failed to write to the data sink.");
    return true;
}

bool DataProcessor::finishSink(LogBase &log) {
    if (m_sinkFinished)
        return true;
    // Must come before setFinished, because the header of an entry without data is written here.
    if (!emitHeaderIfDue(log))
        return false;
    m_sink->setFinished();
    m_sinkFinished = true;
    // Counts as activity, so a pass that only passed on the end of the data is not taken for a
    // stalled one.
    ++m_activity;
    return true;
}

int32_t DataProcessor::pumpPassThrough(LogBase &log) {
    if (m_sink == nullptr) {
        fail(log, "The data processor has no sink.");
        return kPumpFailed;
    }
    if (m_source != nullptr) {
        if (readChunkIfDue(log) == kPumpFailed)
            return kPumpFailed;
        // Of a 32768-byte chunk with room for 20000, 12768 bytes stay for later passes.
        const uint32_t n = std::min(m_dataToSendSize, sendableSpace());
        if (n > 0) {
            if (!sendOutput(m_chunkPos, n, log))
                return kPumpFailed;
            m_chunkPos += n;
            m_dataToSendSize -= n;
        }
        if (m_dataToSendSize == 0 && sourceExhausted() && !finishSink(log))
            return kPumpFailed;
        return 0;
    }

    unsigned char *region[2] = {nullptr, nullptr};
    int32_t length[2] = {0, 0};
    // The unread bytes of a ring may wrap round its end, hence up to two regions, the older bytes
    // first.
    getRing().getReadRegions(&region[0], &length[0], &region[1], &length[1]);
    if (length[0] == 0) {
        // An empty ring alone does not mean the end: the stage before may still deliver until it
        // has marked this one finished.
        if (isFinished() && !finishSink(log))
            return kPumpFailed;
        return 0;
    }
    uint32_t space = sendableSpace();
    // Regions of 300 and 200 bytes with room for 400 send 300 and then 100; the other 100 stay in
    // the ring.
    for (int i = 0; i < 2 && space > 0; ++i) {
        const uint32_t n = std::min(static_cast<uint32_t>(length[i]), space);
        if (n == 0)
            continue;
        // Only the bytes about to be sent are taken in, so what stays in the ring is not counted
        // or checksummed twice.
        if (!takeInput(region[i], n, log) || !sendOutput(region[i], n, log))
            return kPumpFailed;
        // Released after the write, because the region points into the ring and its space may be
        // refilled once consumed.
        getRing().consume(static_cast<int32_t>(n));
        space -= n;
    }
    return 0;
}

} // namespace vantrel
