#pragma once
#include "foundation/containers/ExtPtrArray.h"

namespace vantrel {

class ClsMailbox;

// The facade of the public Mailboxes: the mailboxes of a LIST answer, owned. It has no log.
class ClsMailboxes {
public:
    ClsMailboxes() = default;
    // Deletes the mailboxes.
    virtual ~ClsMailboxes();
    ClsMailboxes(const ClsMailboxes &) = delete;
    ClsMailboxes &operator=(const ClsMailboxes &) = delete;

    int getCount() const;
    // The mailbox at the index, still owned by the list; null outside the list.
    ClsMailbox *getMailbox(int index) const;
    // Appends the mailbox and takes ownership; null adds nothing.
    void appendMailbox(ClsMailbox *mailbox);
    // Deletes this list's mailboxes and moves the other's into it; the other is left empty.
    void takeOver(ClsMailboxes &other);

private:
    ExtPtrArray m_mailboxes;
};

} // namespace vantrel
