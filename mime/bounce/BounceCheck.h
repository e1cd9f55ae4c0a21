#pragma once
#include "foundation/text/StringBuffer.h"

#include <string_view>

namespace vantrel {

class Email2;

// Tells bounces and other automatic replies from ordinary mail by the phrase tables of
// BouncePhrases: the type (0 not a bounce, 1 hard bounce, 2 mailbox full, 3 cannot receive,
// 6 auto-reply, 7 delayed, 9 unsubscribe, 10 virus notice, 11 undetermined bounce,
// 12 challenge-response), the address of the recipient that failed when one is found, and the
// text examined. It writes no log. Every scan is linear in the text or a product of its length
// and a phrase's, so a text of megabytes costs no more than a few passes over it.
class BounceCheck {
public:
    BounceCheck() = default;
    virtual ~BounceCheck() = default;

    // The two auto-responder sender addresses of the auto-reply test; empty (none) by default.
    void setAutoResponderSenders(const char *first, const char *second);

    // Clears both buffers, classifies and fills them; returns the type.
    int checkEmail(Email2 &email, StringBuffer &address, StringBuffer &data);
    int classifyBySubjectAndSender(Email2 &email, StringBuffer &address, StringBuffer &data);
    int classifyByBody(Email2 &email, StringBuffer &address, StringBuffer &data);

    bool isVirusNotice(Email2 &email, const StringBuffer &data);
    bool isAutoReply(Email2 &email, const StringBuffer &data);
    static bool isMailboxFull(const StringBuffer &data);
    static bool isCannotReceive(const StringBuffer &data);
    static bool isNoSuchUser(const StringBuffer &data);
    static bool isUnsubscribe(const StringBuffer &data);
    static bool isDelayed(const StringBuffer &data);
    static bool isChallengeResponse(const StringBuffer &data);

private:
    // The address a recipient marker entry gives (empty when none); false when the entry does
    // not apply to the data.
    static bool addressAtMarker(std::string_view entry, std::string_view data, StringBuffer &out);

    StringBuffer m_autoResponder1;
    StringBuffer m_autoResponder2;
};

} // namespace vantrel
