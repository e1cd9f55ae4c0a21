#pragma once
#include <string>
#include <unordered_map>
#include <vector>

namespace vantrel {

class ClsZipEntry2;
class ExtPtrArray;

// The look-up by name of an archive's entry list: each stored name, backslashes turned into
// slashes and compared byte for byte, mapped to the first list position holding it. Built on
// the first look-up after the list was cleared, then kept up to date as entries are appended,
// removed and renamed, so that look-ups between such changes cost no pass over the list. A
// change that touches the first of several entries with one name drops it instead (such names
// are rare), and the next look-up builds it again.
class EntryNameIndex {
public:
    // The name an entry is found by.
    static std::string keyOf(const ClsZipEntry2 &entry);

    // The first position of the name (already folded) in `entries`, building the index from
    // them when there is none; -1 when no entry has the name.
    int find(const ExtPtrArray &entries, const std::string &folded);
    // The entry now at `position`, appended to the list.
    void appended(const ClsZipEntry2 &entry, int position);
    // The entry that was at `position`, already taken out of the list.
    void removed(const ClsZipEntry2 &entry, int position);
    // The entry, wherever `entries` holds it, was named `oldKey` before its name changed.
    void renamed(const ExtPtrArray &entries, const ClsZipEntry2 &entry, const std::string &oldKey);
    // Forgets the index; the next look-up builds it again.
    void drop();

private:
    struct Holders {
        int first;
        int count;
    };
    void add(const std::string &key, int position);

    bool m_built = false;
    // Name to its slot in m_holders: the positions sit side by side, so that a removal moves
    // them up in one pass over contiguous memory. A forgotten name's slot is used again.
    std::unordered_map<std::string, size_t> m_names;
    std::vector<Holders> m_holders;
    std::vector<size_t> m_unused;
};

} // namespace vantrel
