/*
 * Keeps the message records in a list that owns them, and finds them by number or UIDL through two
 * tables of list positions. A table hit is only a hint and is checked against the entry itself.
 * Since the tables hold positions, code that removes or moves entries has to refill or empty them
 * too, as renumber and clear do.
 */
#include "mail/pop3/PopEntryMgr.h"

#include "mail/pop3/PopEntry.h"

namespace vantrel {

PopEntryMgr::PopEntryMgr() = default;

PopEntryMgr::~PopEntryMgr() {
    m_entries.removeAllObjects();
}

PopEntry *PopEntryMgr::entryAt(int index) const {
    return m_entries.elementAtT<PopEntry>(index);
}

PopEntry *PopEntryMgr::findByUidl(const char *uidl) const {
    if (!uidl || !*uidl)
        return nullptr;
    const uint32_t crc = PopEntry::uidlCrc(uidl);
    bool found = false;
    const uint32_t at = m_byUidlCrc.lookup(crc, &found);
    if (found) {
        PopEntry *entry = entryAt(static_cast<int>(at));
        // Different UIDLs can share one CRC-32, so a hit counts only when the text is equal too.
        if (entry && entry->hasUidl() && entry->getUidl().equals(uidl))
            return entry;
    }
    for (int i = 0; i < m_entries.getSize(); ++i) {
        PopEntry *entry = entryAt(i);
        if (entry && entry->hasUidl() && entry->getUidlCrc() == crc &&
            entry->getUidl().equals(uidl))
            return entry;
    }
    return nullptr;
}

PopEntry *PopEntryMgr::findByNumber(int32_t number) const {
    bool found = false;
    const uint32_t at = m_byNumber.lookup(static_cast<uint32_t>(number), &found);
    if (found) {
        PopEntry *entry = entryAt(static_cast<int>(at));
        if (entry && entry->hasNumber() && entry->getNumber() == number)
            return entry;
    }
    for (int i = 0; i < m_entries.getSize(); ++i) {
        PopEntry *entry = entryAt(i);
        if (entry && entry->hasNumber() && entry->getNumber() == number)
            return entry;
    }
    return nullptr;
}

PopEntry *PopEntryMgr::append(PopEntry *entry) {
    const uint32_t at = static_cast<uint32_t>(m_entries.getSize());
    m_entries.append(entry);
    // A list that has not grown means the append failed: the entry is deleted, and callers must
    // not touch it after a null.
    if (m_entries.getSize() != static_cast<int>(at) + 1) {
        delete entry;
        return nullptr;
    }
    m_byNumber.insert(static_cast<uint32_t>(entry->getNumber()), at);
    return entry;
}

PopEntry *PopEntryMgr::addWithUidl(int32_t number, const char *uidl) {
    auto *entry = new PopEntry();
    entry->setNumber(number);
    entry->setUidl(uidl);
    // Read before append, which lengthens the list: with 3 entries the new one gets position 3.
    const uint32_t at = static_cast<uint32_t>(m_entries.getSize());
    if (!append(entry))
        return nullptr;
    if (entry->hasUidl())
        m_byUidlCrc.insert(entry->getUidlCrc(), at);
    return entry;
}

PopEntry *PopEntryMgr::addWithSize(int32_t number, int64_t size) {
    auto *entry = new PopEntry();
    entry->setNumber(number);
    entry->setSize(size);
    return append(entry);
}

void PopEntryMgr::setUidl(int32_t number, const char *uidl) {
    // The number joins the two listings: a UIDL and a size for message 5 end up in one entry,
    // whichever comes first.
    if (PopEntry *entry = findByNumber(number))
        entry->setUidl(uidl);
    else
        addWithUidl(number, uidl);
}

void PopEntryMgr::setSize(int32_t number, int64_t size) {
    if (PopEntry *entry = findByNumber(number))
        entry->setSize(size);
    else
        addWithSize(number, size);
}

// Closes the gaps in place; kept never passes i, so no entry is overwritten before it is read.
// With A, B, C mapped to 4, -1, 5, B is deleted, C moves from position 2 to 1, and the number
// table holds 4 at 0 and 5 at 1.
void PopEntryMgr::renumber(const std::function<int32_t(const PopEntry &)> &map) {
    m_byNumber.clear();
    m_byUidlCrc.clear();
    int kept = 0;
    for (int i = 0; i < m_entries.getSize(); ++i) {
        auto *entry = m_entries.elementAtT<PopEntry>(i);
        const int32_t number = entry ? map(*entry) : -1;
        if (number < 0) {
            delete entry;
            continue;
        }
        entry->setNumber(number);
        m_entries.getArray()[kept] = entry;
        m_byNumber.insert(static_cast<uint32_t>(number), static_cast<uint32_t>(kept));
        if (entry->hasUidl())
            m_byUidlCrc.insert(entry->getUidlCrc(), static_cast<uint32_t>(kept));
        ++kept;
    }
    // The slots left over hold pointers already deleted or moved down (C in slot 2 of the
    // example), so they are popped without a delete; otherwise C would be deleted twice.
    while (m_entries.getSize() > kept)
        m_entries.pop();
}

void PopEntryMgr::clear() {
    m_entries.removeAllObjects();
    m_byNumber.clear();
    m_byUidlCrc.clear();
}

} // namespace vantrel
