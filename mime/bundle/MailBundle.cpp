/*
 * Keeps e-mails as raw pointers that the list owns: the destructor deletes those still in it,
 * while detachEmail passes one, and the duty to delete it, to the caller.
 */
#include "mime/bundle/MailBundle.h"

#include "mime/email/Email2.h"

namespace vantrel {

MailBundle::~MailBundle() {
    m_emails.removeAllObjects();
}

Email2 *MailBundle::getEmail(int index) const {
    return m_emails.elementAtT<Email2>(index);
}

void MailBundle::addEmail(Email2 *email) {
    if (email)
        m_emails.append(email);
}

void MailBundle::addEmailNoCheck(Email2 *email) {
    m_emails.append(email);
}

Email2 *MailBundle::detachEmail(int index) {
    return static_cast<Email2 *>(m_emails.removeAt(index));
}

} // namespace vantrel
