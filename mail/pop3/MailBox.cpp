/*
 * Keeps the mailbox's message records, which it owns, and finds them by a linear search on the
 * number. Pointers handed out by findByNumber and addRecord dangle once addRecord replaces that
 * number or deleteAll runs.
 */
#include "mail/pop3/MailBox.h"

#include "mail/pop3/MailOnServer.h"

namespace vantrel {

MailBox::MailBox() = default;

MailBox::~MailBox() {
    deleteAll();
}

MailOnServer *MailBox::recordAt(int index) const {
    return m_records.elementAtT<MailOnServer>(index);
}

int32_t MailBox::numberAt(int index) const {
    const MailOnServer *record = recordAt(index);
    return record ? record->getNumber() : -1;
}

MailOnServer *MailBox::findByNumber(int32_t number) const {
    for (int i = 0; i < m_records.getSize(); ++i) {
        MailOnServer *record = recordAt(i);
        if (record && record->getNumber() == number)
            return record;
    }
    return nullptr;
}

MailOnServer *MailBox::addRecord(int32_t number, int64_t size, const char *uidl) {
    // Removes any older record of this number first, keeping numbers unique; going backwards, a
    // removal does not shift slots still to be visited. The new record goes to the end, not into
    // the old position.
    for (int i = m_records.getSize() - 1; i >= 0; --i) {
        MailOnServer *record = recordAt(i);
        if (record && record->getNumber() == number)
            delete static_cast<MailOnServer *>(m_records.removeAt(i));
    }
    auto *record = new MailOnServer(number, size, uidl);
    m_records.append(record);
    return record;
}

void MailBox::clearFlags() {
    for (int i = 0; i < m_records.getSize(); ++i) {
        if (MailOnServer *record = recordAt(i))
            record->setFlag(false);
    }
}

void MailBox::deleteAll() {
    m_records.removeAllObjects();
}

} // namespace vantrel
