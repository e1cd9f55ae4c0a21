/*
 * Routes percentages to the send or read hook by m_sending and abort checks to AbortCheck; the
 * default hooks leave the abort flag untouched, so requesting an abort takes an override.
 */
#include "mail/mailman/MailManCallback.h"

namespace vantrel {

MailManCallback::~MailManCallback() = default;

void MailManCallback::percentDone(int32_t percent, bool *abort) {
    if (m_sending)
        SendPercentDone(percent, abort);
    else
        ReadPercentDone(percent, abort);
}

void MailManCallback::abortCheck(bool *abort) {
    AbortCheck(abort);
}

void MailManCallback::AbortCheck(bool *) {}

void MailManCallback::SendPercentDone(int32_t, bool *) {}

void MailManCallback::ReadPercentDone(int32_t, bool *) {}

} // namespace vantrel
