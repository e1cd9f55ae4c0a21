/*
 * Carries data between an event's raiser and its handlers. The event bridges build one of these
 * per event, the handler reads the percentage or calls put_Abort, and the bridge then reads
 * get_Abort to answer the native operation.
 */
#include <Vantrel/AbortCheckEventArgs.h>
#include <Vantrel/EventArgs.h>
#include <Vantrel/MailPercentDoneEventArgs.h>

namespace Vantrel {

EventArgs::EventArgs() = default;
EventArgs::~EventArgs() = default;

AbortCheckEventArgs::AbortCheckEventArgs() = default;
AbortCheckEventArgs::~AbortCheckEventArgs() = default;

bool AbortCheckEventArgs::get_Abort() const {
    return m_abort;
}

void AbortCheckEventArgs::put_Abort(bool abort) {
    m_abort = abort;
}

MailPercentDoneEventArgs::MailPercentDoneEventArgs(int32_t percentDone)
    : m_percentDone(percentDone) {}
MailPercentDoneEventArgs::~MailPercentDoneEventArgs() = default;

int32_t MailPercentDoneEventArgs::get_PercentDone() const {
    return m_percentDone;
}

bool MailPercentDoneEventArgs::get_Abort() const {
    return m_abort;
}

void MailPercentDoneEventArgs::put_Abort(bool abort) {
    m_abort = abort;
}

} // namespace Vantrel
