#pragma once
#include "binding/runtime/EventTable.h"
#include "mail/mailman/MailManCallback.h"

#include <cstdint>
#include <exception>

namespace Vantrel {

class MailMan;

// The MailMan objects whose events are on, and the MailMan class lock.
EventTable<MailMan> &mailManEventTable();
// The event ids of MailMan objects (the first is 1).
EventIdCounter &mailManIds();
// The one mutex of all MailMan objects: it guards the taking of an Email's native object for a
// send and the whole of a rendering, never a send itself.
std::mutex &mailManMutex();

// The event sink of one mail-manager call of a MailMan with events on: abort checks, send
// progress and read progress raise OnAbortCheck, OnSendPercentDone and OnReadPercentDone on the
// object registered under the sink's id, which is looked up once per callback, before its
// arguments are made. The abort flag is cleared before each event and set only when a handler
// answers Abort; an id not in the table raises nothing and answers false, and an abort check
// with no flag to answer raises nothing.
//
// A handler's exception does not pass through the mail code: the sink keeps the first one,
// raises no further events and answers every later abort question true, so the call stops at
// its next abort point and ends its SMTP or POP3 session as for an abort. The caller rethrows
// it once the facade has returned.
class MailManEventBridge final : public vantrel::MailManCallback {
public:
    explicit MailManEventBridge(int32_t mailManId = 0) noexcept : m_mailManId(mailManId) {}
    ~MailManEventBridge() override;

    void setMyMailMan(int32_t mailManId) noexcept { m_mailManId = mailManId; }
    int32_t myMailMan() const noexcept { return m_mailManId; }
    // Rethrows the exception a handler threw, if any.
    void rethrowHandlerException();

    void AbortCheck(bool *abort) override;
    void SendPercentDone(int32_t percent, bool *abort) override;
    void ReadPercentDone(int32_t percent, bool *abort) override;

private:
    void progress(bool sending, int32_t percent, bool *abort) noexcept;
    // Raises the event on the object, keeping a handler's exception.
    template <class Member, class Args>
    void raise(MailMan &object, Member event, Args &args) noexcept;

    int32_t m_mailManId;
    std::exception_ptr m_failure;
};

} // namespace Vantrel
