/*
 * Turns callbacks from a running FTP operation into events on an Ftp2 object. Each callback goes
 * through raise, which finds the object by id in the shared table and stores what a handler throws
 * in m_failure. That stored exception silences later events and makes the abort answers true until
 * rethrowHandlerException hands it to the caller.
 */
#include "binding/runtime/FtpEventBridge.h"

#include <Vantrel/Ftp2.h>

namespace Vantrel {

EventTable<Ftp2> &ftpEventTable() {
    // Never destroyed: an Ftp2 destroyed during static destruction still leaves it.
    static auto *table = new EventTable<Ftp2>();
    return *table;
}

FtpEventBridge::~FtpEventBridge() = default;

void FtpEventBridge::rethrowHandlerException() {
    if (m_failure) {
        std::exception_ptr failure = m_failure;
        // Emptied before the throw, because rethrow_exception does not return; a second call then
        // does nothing.
        m_failure = nullptr;
        std::rethrow_exception(failure);
    }
}

template <class Member, class Args> void FtpEventBridge::raise(Member event, Args &args) noexcept {
    if (m_failure)
        return;
    Ftp2 *ftp = ftpEventTable().lookup(m_ftpId);
    if (ftp == nullptr)
        return;
    try {
        (ftp->*event).raise(*ftp, args);
    } catch (...) {
        m_failure = std::current_exception();
    }
}

void FtpEventBridge::AbortCheck(bool *abort) {
    if (abort == nullptr)
        return;
    *abort = false;
    // A kept failure must go past this return, so that the last line can answer true even if the
    // object has left the table.
    if (!m_failure && ftpEventTable().lookup(m_ftpId) == nullptr)
        return;
    AbortCheckEventArgs args;
    raise(&Ftp2::OnAbortCheck, args);
    *abort = m_failure ? true : args.get_Abort();
}

void FtpEventBridge::DataPort(int32_t port) {
    DataPortEventArgs args;
    args.put_Port(port);
    raise(&Ftp2::OnDataPort, args);
}

void FtpEventBridge::FtpPercentDone(int32_t percent, bool *abort) {
    if (abort != nullptr)
        *abort = false;
    FtpPercentDoneEventArgs args(percent);
    raise(&Ftp2::OnFtpPercentDone, args);
    if (abort != nullptr)
        *abort = m_failure ? true : args.get_Abort();
}

} // namespace Vantrel
