/*
 * Keeps the mailboxes of a listing and owns them: appendMailbox takes over each non-null pointer,
 * and the destructor deletes what is held.
 */
#include "include/mail/ClsMailboxes.h"

#include "include/mail/ClsMailbox.h"

namespace vantrel {

ClsMailboxes::~ClsMailboxes() {
    m_mailboxes.removeAllObjects();
}

int ClsMailboxes::getCount() const {
    return m_mailboxes.getSize();
}

ClsMailbox *ClsMailboxes::getMailbox(int index) const {
    return m_mailboxes.elementAtT<ClsMailbox>(index);
}

void ClsMailboxes::appendMailbox(ClsMailbox *mailbox) {
    if (mailbox)
        m_mailboxes.append(mailbox);
}

void ClsMailboxes::takeOver(ClsMailboxes &other) {
    if (&other == this)
        return;
    m_mailboxes.removeAllObjects();
    for (int i = 0; i < other.m_mailboxes.getSize(); ++i)
        m_mailboxes.append(other.m_mailboxes.elementAt(i));
    // Both lists hold the same pointers at this point, so the other must forget them without
    // deleting.
    other.m_mailboxes.removeAll();
}

} // namespace vantrel
