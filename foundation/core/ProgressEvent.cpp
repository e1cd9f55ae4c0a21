/*
 * Gives the base sink empty bodies, so a derived sink overrides just the calls it needs, and
 * implements the fallback sink, whose three overrides copy its abort byte into the caller's flag.
 */
#include "foundation/core/ProgressEvent.h"

namespace vantrel {

ProgressEvent::~ProgressEvent() = default;

void ProgressEvent::percentDone(int32_t, bool *) {}

void ProgressEvent::abortCheck(bool *) {}

void ProgressEvent::heartbeat(uint32_t, bool *) {}

bool ProgressEvent::yesNoQuery() {
    return false;
}

void ProgressEvent::codedEvent(int32_t, int32_t) {}

void ProgressEvent::codedEvent2(int32_t, int32_t) {}

void ProgressEvent::hook1(uint32_t, uint32_t, uint32_t, uint32_t) {}

void ProgressEvent::hook2(uint32_t, uint32_t, uint32_t, uint32_t) {}

void ProgressEvent::hook3(uint32_t, uint32_t, uint32_t, uint32_t) {}

void ProgressEvent::hook4(uint32_t, uint32_t, uint32_t, uint32_t) {}

AsyncProgressEvent::~AsyncProgressEvent() = default;

// The percentage is stored before the pointer test, so it is remembered even when the caller
// passes a null abort pointer.
void AsyncProgressEvent::percentDone(int32_t percent, bool *abort) {
    m_lastPercent = percent;
    if (abort)
        *abort = m_abort != 0;
}

void AsyncProgressEvent::abortCheck(bool *abort) {
    if (abort)
        *abort = m_abort != 0;
}

void AsyncProgressEvent::heartbeat(uint32_t, bool *abort) {
    if (abort)
        *abort = m_abort != 0;
}

} // namespace vantrel
