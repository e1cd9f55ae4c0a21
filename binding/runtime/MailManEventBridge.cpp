#include "binding/runtime/MailManEventBridge.h"

#include <Vantrel/MailMan.h>

namespace Vantrel {

// Each is made on first use (once, also when threads race) and never destroyed, so a MailMan
// that is the first object of the process, or one destroyed during static destruction, finds
// it; nothing depends on a static initialiser, which a static link could drop.
EventTable<MailMan> &mailManEventTable() {
    static auto *table = new EventTable<MailMan>();
    return *table;
}

EventIdCounter &mailManIds() {
    static auto *counter = new EventIdCounter();
    return *counter;
}

std::mutex &mailManMutex() {
    static auto *mutex = new std::mutex();
    return *mutex;
}

MailManEventBridge::~MailManEventBridge() = default;

void MailManEventBridge::rethrowHandlerException() {
    if (m_failure) {
        std::exception_ptr failure = m_failure;
        m_failure = nullptr;
        std::rethrow_exception(failure);
    }
}

template <class Member, class Args>
void MailManEventBridge::raise(MailMan &object, Member event, Args &args) noexcept {
    try {
        (object.*event).raise(object, args);
    } catch (...) {
        m_failure = std::current_exception();
    }
}

void MailManEventBridge::AbortCheck(bool *abort) {
    if (abort == nullptr)
        return;
    *abort = false;
    if (m_failure) {
        *abort = true;
        return;
    }
    MailMan *object = mailManEventTable().lookup(m_mailManId);
    if (object == nullptr)
        return;
    AbortCheckEventArgs args;
    raise(*object, &MailMan::OnAbortCheck, args);
    *abort = m_failure ? true : args.get_Abort();
}

void MailManEventBridge::SendPercentDone(int32_t percent, bool *abort) {
    progress(true, percent, abort);
}

void MailManEventBridge::ReadPercentDone(int32_t percent, bool *abort) {
    progress(false, percent, abort);
}

void MailManEventBridge::progress(bool sending, int32_t percent, bool *abort) noexcept {
    if (abort != nullptr)
        *abort = false;
    if (m_failure) {
        if (abort != nullptr)
            *abort = true;
        return;
    }
    MailMan *object = mailManEventTable().lookup(m_mailManId);
    if (object == nullptr)
        return;
    MailPercentDoneEventArgs args(percent);
    raise(*object, sending ? &MailMan::OnSendPercentDone : &MailMan::OnReadPercentDone, args);
    if (abort != nullptr)
        *abort = m_failure ? true : args.get_Abort();
}

} // namespace Vantrel
