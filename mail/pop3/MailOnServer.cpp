/*
 * Holds one listed message and owns at most one parsed e-mail, which is deleted on replacement or
 * destruction unless detachEmail has handed it out first.
 */
#include "mail/pop3/MailOnServer.h"

#include "mime/email/Email2.h"

namespace vantrel {

MailOnServer::MailOnServer(int32_t number, int64_t size, const char *uidl)
    : m_number(number), m_size(size), m_uidl(uidl) {}

MailOnServer::~MailOnServer() {
    delete m_email;
}

void MailOnServer::setEmail(Email2 *email) {
    if (email == m_email)
        return;
    delete m_email;
    m_email = email;
}

Email2 *MailOnServer::detachEmail() {
    Email2 *email = m_email;
    m_email = nullptr;
    return email;
}

} // namespace vantrel
