/*
 * Compresses what a source or an earlier stage supplies and passes the result to the sink. Each
 * pump call gets input, lets runStep fill the output buffer when it is empty, and has sendPending
 * pass on what the sink can take. A new step waits until the buffer has been sent in full, so a
 * slow sink holds back the compression. start has to come before pump, which fails without a
 * compressor, and finish sets the CRC that getCrc returns.
 */
#include "compress/pipeline/DeflateProcessor.h"

#include "compress/codecs/ZeeStream.h"
#include "foundation/log/LogBase.h"

#include <algorithm>

namespace vantrel {

DeflateProcessor::DeflateProcessor() : DeflateProcessor(6) {}

DeflateProcessor::DeflateProcessor(int32_t level)
    : m_level(level), m_outBuf(new unsigned char[kOutBufSize]) {}

DeflateProcessor::~DeflateProcessor() = default;

uint32_t DeflateProcessor::pendingBytes() {
    // The extra 1 keeps the result above zero while the stream is still open. With 0 from the base
    // and 10000 of 25000 bytes sent, an open stream gives 15001.
    return DataProcessor::pendingBytes() + (m_deflateDone ? 0 : 1) + (m_outValid - m_outSent);
}

const char *DeflateProcessor::getTypeName() {
    return "DeflateProcessor";
}

void DeflateProcessor::start() {
    m_stream = std::make_unique<ZeeStream>(m_level);
    m_stream->setLevel(m_level);
    resetForRun(true);
    m_deflateDone = false;
    m_outValid = 0;
    m_outSent = 0;
    m_encryptor = traditionalEncryption() ? &m_keys : nullptr;
}

void DeflateProcessor::finish() {
    m_crc = m_crcState.endStream();
}

uint32_t DeflateProcessor::getCrc() const {
    return m_crc;
}

bool DeflateProcessor::runStep(unsigned char *in, uint32_t available, bool finishing,
                               uint32_t &consumed, LogBase &log) {
    m_stream->nextIn = in;
    m_stream->availIn = available;
    // Output starts at the front of the buffer again, so the caller must have sent all earlier
    // bytes.
    m_stream->nextOut = m_outBuf.get();
    m_stream->availOut = kOutBufSize;
    bool done = false;
    // A refused step would leave the run waiting for an end that never comes.
    if (!m_stream->deflate(finishing, done, &log))
        return fail(log, "The deflate step failed.");
    consumed = available - m_stream->availIn;
    m_outValid = kOutBufSize - m_stream->availOut;
    m_outSent = 0;
    m_activity += consumed + m_outValid;
    if (finishing && done) {
        m_deflateDone = true;
        ++m_activity;
    }
    return true;
}

bool DeflateProcessor::sendPending(LogBase &log) {
    if (m_outValid == m_outSent)
        return true;
    // A sink without room makes n 0, which is no failure: the bytes stay for a later pump.
    const uint32_t n = std::min(m_outValid - m_outSent, sendableSpace());
    if (n > 0) {
        if (!sendOutput(m_outBuf.get() + m_outSent, n, log))
            return false;
        m_outSent += n;
    }
    if (m_outSent == m_outValid) {
        m_outValid = 0;
        m_outSent = 0;
    }
    return true;
}

int32_t DeflateProcessor::pump(LogBase &log) {
    if (m_sink == nullptr || !m_stream) {
        fail(log, m_sink == nullptr ? "The data processor has no sink."
                                    : "The deflate stage was not started.");
        return kPumpFailed;
    }
    if (m_source != nullptr) {
        if (readChunkIfDue(log) == kPumpFailed)
            return kPumpFailed;
        const bool exhausted = sourceExhausted();
        // Once the source is exhausted a step runs even without input, because the compressor
        // still has to end the stream; an empty source gets its stream this way.
        if (m_outValid == 0 && (m_dataToSendSize > 0 || (exhausted && !m_deflateDone))) {
            uint32_t consumed = 0;
            if (!runStep(m_chunkPos, m_dataToSendSize, exhausted, consumed, log))
                return kPumpFailed;
            m_chunkPos += consumed;
            m_dataToSendSize -= consumed;
        }
        if (!sendPending(log))
            return kPumpFailed;
        if (m_outValid == 0 && m_dataToSendSize == 0 && exhausted && m_deflateDone &&
            !finishSink(log))
            return kPumpFailed;
        return 0;
    }

    unsigned char *region = nullptr;
    int32_t length = 0;
    // Only the first region is requested; when the data wraps around the ring's end, the rest
    // follows in a later pump.
    getRing().getReadRegions(&region, &length, nullptr, nullptr);
    bool finishing = false;
    // The end is looked for only when the ring is empty, so the finishing step here carries no
    // input.
    if (length == 0 && m_outValid == 0) {
        finishing = isFinished();
        if (finishing && m_deflateDone)
            return finishSink(log) ? 0 : kPumpFailed;
    }
    if (m_outValid == 0 && (length > 0 || (finishing && !m_deflateDone))) {
        uint32_t consumed = 0;
        if (!runStep(region, static_cast<uint32_t>(length), finishing, consumed, log))
            return kPumpFailed;
        getRing().consume(static_cast<int32_t>(consumed));
        // The step's input came from the ring; count it and feed the CRC.
        if (!takeInput(region, consumed, log))
            return kPumpFailed;
    }
    return sendPending(log) ? 0 : kPumpFailed;
}

} // namespace vantrel
