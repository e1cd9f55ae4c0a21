// Raw deflate stream (RFC 1951): no zlib or gzip header, no trailer.
#include "compress/codecs/ZeeStream.h"

#include "compress/codecs/ZeeDeflateState.h"
#include "foundation/log/LogBase.h"
#include "platform/system/Fatal.h"

#include <cstring>
#include <new>

namespace vantrel {

namespace {

void logRefusal(LogBase *log, const char *text) {
    if (log)
        log->logError(text);
}

} // namespace

// The state gets a pointer back to this stream, whose member defaults are already set here. If the
// allocation fails, state stays null: setLevel and flushPending then do nothing, and deflate
// refuses.
ZeeStream::ZeeStream(int32_t level) {
    state = new (std::nothrow) ZeeDeflateState(level, this);
}

ZeeStream::~ZeeStream() {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeStream");
    delete state;
    state = nullptr;
    m_magic = 0;
}

int32_t ZeeStream::setLevel(int32_t level) {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeStream");
    if (state)
        state->setLevel(level);
    return level;
}

uint32_t ZeeStream::getAvailIn() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeStream");
    return availIn;
}

uint32_t ZeeStream::getAvailOut() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeStream");
    return availOut;
}

uint32_t ZeeStream::readInput(uint8_t *dest, uint32_t wanted) {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeStream");
    // With 5 bytes left and 8 wanted, 5 are moved. A count of 0 returns before the copy, since
    // nextIn may be null when availIn is 0.
    uint32_t n = availIn < wanted ? availIn : wanted;
    if (n == 0)
        return 0;
    std::memcpy(dest, nextIn, n);
    nextIn += n;
    availIn -= n;
    return n;
}

void ZeeStream::flushPending() {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeStream");
    if (!state)
        return;
    uint32_t n = static_cast<uint32_t>(state->pending);
    if (n > availOut)
        n = availOut;
    if (n == 0)
        return;
    // With 300 bytes pending and room for 100, the first 100 are copied, pendingOut moves on by
    // 100 and 200 stay pending for a later call.
    std::memcpy(nextOut, state->pendingOut, n);
    nextOut += n;
    availOut -= n;
    state->pendingOut += n;
    state->pending -= static_cast<int32_t>(n);
    if (state->pending == 0)
        state->pendingOut = state->pendingBuf;
}

bool ZeeStream::deflate(bool finish, bool &done, LogBase *log) {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeStream");
    done = false;
    if (!state) {
        logRefusal(log, "The deflate stream has no compressor state.");
        return false;
    }
    const int32_t flush = finish ? ZeeDeflateState::kFlushFinish : ZeeDeflateState::kFlushNone;
    if (status == kStatusFinished && flush != ZeeDeflateState::kFlushFinish) {
        logRefusal(log, "The deflate stream is already finished.");
        return false;
    }
    if (!nextOut) {
        logRefusal(log, "No output buffer for deflate.");
        return false;
    }
    if (!nextIn && availIn != 0) {
        logRefusal(log, "Deflate input count without an input buffer.");
        return false;
    }
    if (availOut == 0) {
        logRefusal(log, "No output space for deflate.");
        return false;
    }

    const int32_t oldFlush = state->lastFlush;
    state->lastFlush = flush;

    // Output left from an earlier step goes first, to keep the stream in order. If it fills the
    // space, the step still succeeds, and -1 replaces the recorded flush so that the next call is
    // not refused as a repeat without input.
    if (state->pending != 0) {
        flushPending();
        if (availOut == 0) {
            state->lastFlush = -1;
            return true;
        }
    } else if (availIn == 0 && flush <= oldFlush && flush != ZeeDeflateState::kFlushFinish) {
        logRefusal(log, "Deflate step without input has nothing to do.");
        return false;
    }

    if (status == kStatusFinished && availIn != 0) {
        logRefusal(log, "Deflate input offered after the stream was finished.");
        return false;
    }

    // Finishing runs the block routine even with no input, so an empty stream still gets its final
    // block.
    if (availIn != 0 || state->lookahead != 0 ||
        (flush == ZeeDeflateState::kFlushFinish && status != kStatusFinished)) {
        const ZeeDeflateState::BlockState result = state->runBlockRoutine(flush);
        // kFinishStarted means the end was reached but its output did not all fit: the status
        // turns finished at once, while done stays false until a later finish call has drained the
        // rest.
        if (result == ZeeDeflateState::kFinishStarted || result == ZeeDeflateState::kFinishDone)
            status = kStatusFinished;
        if (result == ZeeDeflateState::kNeedMore || result == ZeeDeflateState::kFinishStarted) {
            if (availOut == 0)
                state->lastFlush = -1;
            return true;
        }
    }
    done = flush == ZeeDeflateState::kFlushFinish;
    return true;
}

} // namespace vantrel
