// The arguments of the FTP events.
#include <Vantrel/DataPortEventArgs.h>
#include <Vantrel/FtpPercentDoneEventArgs.h>

namespace Vantrel {

// Only the percentage is set here; m_abort keeps the initial value from its declaration.
FtpPercentDoneEventArgs::FtpPercentDoneEventArgs(int32_t percentDone)
    : m_percentDone(percentDone) {}
FtpPercentDoneEventArgs::~FtpPercentDoneEventArgs() = default;
int32_t FtpPercentDoneEventArgs::get_PercentDone() const {
    return m_percentDone;
}
bool FtpPercentDoneEventArgs::get_Abort() const {
    return m_abort;
}
// Only records the handler's wish. The code that raised the event has to read get_Abort afterwards
// for it to take effect.
void FtpPercentDoneEventArgs::put_Abort(bool abort) {
    m_abort = abort;
}

DataPortEventArgs::DataPortEventArgs() = default;
DataPortEventArgs::~DataPortEventArgs() = default;
int32_t DataPortEventArgs::get_Port() const {
    return m_port;
}
// Stored as given, without a range check.
void DataPortEventArgs::put_Port(int32_t port) {
    m_port = port;
}

} // namespace Vantrel
