#pragma once
#include "foundation/containers/ExtIntArray.h"

#include <cstdint>

namespace vantrel {

class ExtPtrArray;
class StringBuffer;
class XString;

// The facade of the public MessageSet: message ids (UIDs, or sequence numbers when HasUids is
// false) in insertion order, without duplicates from InsertId, and their comma lists for the
// FETCH and STORE commands. It has no log and cannot fail.
class ClsMessageSet {
public:
    // Empty, with HasUids true.
    ClsMessageSet() = default;
    virtual ~ClsMessageSet();
    ClsMessageSet(const ClsMessageSet &) = delete;
    ClsMessageSet &operator=(const ClsMessageSet &) = delete;

    int GetCount() const;
    // The id at the index; 0 outside 0..GetCount()-1.
    int GetId(int index) const;
    bool ContainsId(int id) const;
    // Appends the id unless it is in the set already.
    void InsertId(int id);
    // Removes every occurrence of the id; the rest keep their order.
    void RemoveId(int id);
    bool HasUids() const { return m_hasUids; }
    void put_HasUids(bool hasUids) { m_hasUids = hasUids; }
    // toCommaList as UTF-8.
    void ToStringX(XString &out) const;

    // The ids in decimal, separated by "," (no blanks); empty for an empty set. Appended.
    void toCommaList(StringBuffer &out) const;
    // Appends new StringBuffers (owned by the caller) of at most n ids each; an empty set adds
    // none, and n of 0 or below gives one list of every id.
    void toCommaListChunks(int n, ExtPtrArray &out) const;
    // Replaces the ids by a copy of the array and sets HasUids.
    void setIds(const ExtIntArray &ids, bool hasUids);
    // A new set (the caller owns it) with the same HasUids and at most `count` ids from `first`
    // on; empty when `first` is negative or not below GetCount().
    ClsMessageSet *sliceCopy(int first, int count) const;

private:
    bool m_hasUids = true;
    ExtIntArray m_ids;
};

} // namespace vantrel
