#pragma once
#include "foundation/core/ProgressEvent.h"

#include <cstdint>

namespace vantrel {

// The event sink of the FTP operations: transfer progress, abort checks and, in active mode,
// the port the client listens on for the data connection (coded event 0). Every notification
// does nothing here; the public Ftp2 class derives from it and raises its events. The slots
// follow ProgressEvent's, in the order declared below, and only ever grow at the end.
class FtpCallback : public ProgressEvent {
public:
    FtpCallback() = default;
    ~FtpCallback() override;

    // Percentages go to FtpPercentDone, abort checks to AbortCheck, the coded event 0 to
    // DataPort; other codes are ignored.
    void percentDone(int32_t percent, bool *abort) override;
    void abortCheck(bool *abort) override;
    void codedEvent(int32_t code, int32_t value) override;

    virtual void AbortCheck(bool *abort);
    virtual void DataPort(int32_t port);
    virtual void FtpPercentDone(int32_t percent, bool *abort);
};

} // namespace vantrel
