/*
 * Keeps a message summary's flags and owned attachments: addAttachment hands an object over, and
 * the destructor deletes whatever the list still holds.
 */
#include "mail/imap/ImapMsgSummary.h"

#include "mail/imap/ImapAttachment.h"

namespace vantrel {

ImapMsgSummary::~ImapMsgSummary() {
    m_attachments.removeAllObjects();
}

void ImapMsgSummary::setFlags(bool seen, bool deleted, bool flagged, bool answered, bool draft) {
    m_seen = seen;
    m_deleted = deleted;
    m_flagged = flagged;
    m_answered = answered;
    m_draft = draft;
}

const ImapAttachment *ImapMsgSummary::getAttachment(int index) const {
    return m_attachments.elementAtT<ImapAttachment>(index);
}

void ImapMsgSummary::addAttachment(ImapAttachment *attachment) {
    // Null is ignored, so this call adds no empty entries.
    if (attachment)
        m_attachments.append(attachment);
}

} // namespace vantrel
