/*
 * Passes progress notifications on to the FTP events, which do nothing unless a derived class
 * overrides them. Of the coded events, only code 0 goes through, as DataPort.
 */
#include "web/ftp/FtpCallback.h"

namespace vantrel {

FtpCallback::~FtpCallback() = default;

void FtpCallback::percentDone(int32_t percent, bool *abort) {
    FtpPercentDone(percent, abort);
}

void FtpCallback::abortCheck(bool *abort) {
    AbortCheck(abort);
}

void FtpCallback::codedEvent(int32_t code, int32_t value) {
    if (code == 0)
        DataPort(value);
}

void FtpCallback::AbortCheck(bool *) {}

void FtpCallback::DataPort(int32_t) {}

void FtpCallback::FtpPercentDone(int32_t, bool *) {}

} // namespace vantrel
