#pragma once
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/containers/HashTableI.h"

#include <cstdint>
#include <functional>

namespace vantrel {

class PopEntry;

// The POP3 message index: owned PopEntry records in the order the server listed them, with
// two tables (message number to position, CRC-32 of the UIDL to position) that only speed up
// look-ups. A table miss, or a hit whose entry does not match, falls back to a scan, so an
// entry updated after it was added (whose keys the tables do not hold) is still found.
class PopEntryMgr {
public:
    PopEntryMgr();
    virtual ~PopEntryMgr();
    PopEntryMgr(const PopEntryMgr &) = delete;
    PopEntryMgr &operator=(const PopEntryMgr &) = delete;

    int getCount() const { return m_entries.getSize(); }
    PopEntry *entryAt(int index) const;
    // The entry whose UIDL equals the text byte for byte.
    PopEntry *findByUidl(const char *uidl) const;
    // The entry whose known number equals `number`.
    PopEntry *findByNumber(int32_t number) const;
    // New entries, entered in the tables (under the number, and the UIDL's CRC-32).
    PopEntry *addWithUidl(int32_t number, const char *uidl);
    PopEntry *addWithSize(int32_t number, int64_t size);
    // Update the entry with the number, else add one.
    void setUidl(int32_t number, const char *uidl);
    void setSize(int32_t number, int64_t size);
    // Gives each entry the number `map` returns for it and deletes those for which it returns
    // a negative number; the tables are filled anew.
    void renumber(const std::function<int32_t(const PopEntry &)> &map);
    // Deletes every entry (and the cached headers with them) and empties the tables.
    void clear();

private:
    PopEntry *append(PopEntry *entry);

    HashTableI m_byNumber;
    HashTableI m_byUidlCrc;
    ExtPtrArray m_entries;
};

} // namespace vantrel
