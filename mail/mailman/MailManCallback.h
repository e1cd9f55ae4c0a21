#pragma once
#include "foundation/core/ProgressEvent.h"

#include <cstdint>

namespace vantrel {

// The event sink of the mail manager. The facade marks it as sending or reading before a call
// reports progress, and the percentages arrive at SendPercentDone or ReadPercentDone
// accordingly; abort checks arrive at AbortCheck. The three come after ProgressEvent's slots
// (11, 12, 13) and do nothing here: the public class's sink overrides them.
class MailManCallback : public ProgressEvent {
public:
    MailManCallback() = default;
    ~MailManCallback() override;

    void percentDone(int32_t percent, bool *abort) override;
    void abortCheck(bool *abort) override;

    virtual void AbortCheck(bool *abort);
    virtual void SendPercentDone(int32_t percent, bool *abort);
    virtual void ReadPercentDone(int32_t percent, bool *abort);

    void setSending(bool sending) { m_sending = sending; }
    bool isSending() const { return m_sending; }

private:
    bool m_sending = true;
};

} // namespace vantrel
