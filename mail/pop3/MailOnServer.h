#pragma once
#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

class Email2;

// One message of a POP3 connection's MailBox: its number and size in that session, a flag
// (set while the message is marked deleted in the session), its UIDL and, when one was kept,
// the parsed e-mail.
class MailOnServer : public VantrelObject {
public:
    MailOnServer(int32_t number, int64_t size, const char *uidl);
    ~MailOnServer() override;
    MailOnServer(const MailOnServer &) = delete;
    MailOnServer &operator=(const MailOnServer &) = delete;

    int32_t getNumber() const { return m_number; }
    int64_t getSize() const { return m_size; }
    bool getFlag() const { return m_flag; }
    void setFlag(bool flag) { m_flag = flag; }
    const StringBuffer &getUidl() const { return m_uidl; }
    Email2 *getEmail() const { return m_email; }
    // Takes ownership; the e-mail held before is deleted.
    void setEmail(Email2 *email);
    // Hands the e-mail to the caller, who owns it from now on.
    Email2 *detachEmail();

private:
    int32_t m_number;
    int64_t m_size;
    bool m_flag = false;
    StringBuffer m_uidl;
    Email2 *m_email = nullptr;
};

} // namespace vantrel
