#pragma once
#include "foundation/containers/ExtPtrArray.h"

namespace vantrel {

class Email2;

// An ordered list of e-mail objects that the list owns: what the mail protocol code collects
// and what loading a bundle from XML passes through. The destructor deletes every e-mail.
class MailBundle {
public:
    MailBundle() = default;
    virtual ~MailBundle();
    MailBundle(const MailBundle &) = delete;
    MailBundle &operator=(const MailBundle &) = delete;

    int getNumEmails() const { return m_emails.getSize(); }
    // The e-mail at the index, still owned here; null outside the list.
    Email2 *getEmail(int index) const;
    Email2 *getEmailAt(int index) const { return getEmail(index); }
    // Appends and takes ownership; null is ignored.
    void addEmail(Email2 *email);
    // Appends and takes ownership without the null test.
    void addEmailNoCheck(Email2 *email);
    // Takes the e-mail at the index out of the list; the caller owns it. Null outside the
    // list.
    Email2 *detachEmail(int index);

private:
    ExtPtrArray m_emails; // owned Email2
};

} // namespace vantrel
