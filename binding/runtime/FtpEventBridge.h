#pragma once
#include "binding/runtime/EventTable.h"
#include "web/ftp/FtpCallback.h"

#include <cstdint>
#include <exception>

namespace Vantrel {

class Ftp2;

// The Ftp2 objects whose events are on, and the Ftp2 class lock.
EventTable<Ftp2> &ftpEventTable();

// The event sink of one FTP operation of an Ftp2 with events on: progress, abort checks and
// the active-mode data port raise the Ftp2 event of the same name on the object registered
// under the sink's id. The abort flag is cleared before each event and set only when a handler
// answers Abort; an id not in the table raises nothing and answers false. A coded event other
// than 0 raises nothing.
//
// A handler's exception does not pass through the FTP code: the sink keeps the first one,
// raises no further events and answers every later abort question true, so the transfer stops
// at its next abort point (closing its sockets and dropping a partial download). The caller
// rethrows it once the facade has returned.
class FtpEventBridge final : public vantrel::FtpCallback {
public:
    explicit FtpEventBridge(int32_t ftpId = 0) noexcept : m_ftpId(ftpId) {}
    ~FtpEventBridge() override;

    void setMyFtp(int32_t ftpId) noexcept { m_ftpId = ftpId; }
    int32_t myFtp() const noexcept { return m_ftpId; }
    // Rethrows the exception a handler threw, if any.
    void rethrowHandlerException();

    void AbortCheck(bool *abort) override;
    void DataPort(int32_t port) override;
    void FtpPercentDone(int32_t percent, bool *abort) override;

private:
    // Raises the event on the registered Ftp2, unless a handler threw before; a handler's
    // exception is kept.
    template <class Member, class Args> void raise(Member event, Args &args) noexcept;

    int32_t m_ftpId;
    std::exception_ptr m_failure;
};

} // namespace Vantrel
