/*
 * Keeps two linked structures in step with an entry list: a map from folded name to slot number,
 * and a slot table giving each name's lowest position and number of holders. find fills both on
 * first use; appended, removed and renamed then adjust them, and do nothing while no index is
 * built. Where an update cannot be worked out from what a slot holds, drop empties everything and
 * the next find rebuilds.
 */
#include "compress/zip/archive/EntryNameIndex.h"

#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/StringBuffer.h"
#include "include/compress/ClsZipEntry2.h"

namespace vantrel {

std::string EntryNameIndex::keyOf(const ClsZipEntry2 &entry) {
    StringBuffer name;
    entry.get_FileName(name);
    name.replaceChar('\\', '/');
    return std::string(name.getString(), static_cast<size_t>(name.getSize()));
}

int EntryNameIndex::find(const ExtPtrArray &entries, const std::string &folded) {
    if (!m_built) {
        m_names.reserve(static_cast<size_t>(entries.getSize()));
        m_holders.reserve(static_cast<size_t>(entries.getSize()));
        for (int i = 0; i < entries.getSize(); ++i) {
            if (const auto *e = entries.elementAtT<ClsZipEntry2>(i))
                add(keyOf(*e), i);
        }
        m_built = true;
    }
    const auto found = m_names.find(folded);
    return found != m_names.end() ? m_holders[found->second].first : -1;
}

void EntryNameIndex::appended(const ClsZipEntry2 &entry, int position) {
    if (m_built)
        add(keyOf(entry), position);
}

void EntryNameIndex::removed(const ClsZipEntry2 &entry, int position) {
    if (!m_built)
        return;
    const auto at = m_names.find(keyOf(entry));
    // A missing name, or a first holder beyond the removed position, means the index no longer
    // matches the list, so it is not patched.
    if (at == m_names.end() || m_holders[at->second].first > position) {
        drop();
        return;
    }
    Holders &holders = m_holders[at->second];
    // With one name at positions 2 and 5, removing 5 only lowers the count to 1, but removing 2
    // would need the 5, which is not recorded.
    if (holders.count > 1 && holders.first == position) {
        drop();
        return;
    }
    if (--holders.count == 0) {
        holders = Holders{-1, 0};
        m_unused.push_back(at->second);
        m_names.erase(at);
    }
    // Entries behind the removed one have moved up by one; unused slots hold -1 and so never
    // match.
    for (Holders &h : m_holders) {
        if (h.first > position)
            --h.first;
    }
}

void EntryNameIndex::renamed(const ExtPtrArray &entries, const ClsZipEntry2 &entry,
                             const std::string &oldKey) {
    if (!m_built)
        return;
    const auto at = m_names.find(oldKey);
    // Only the sole holder of its old name is followed in place; its position is known.
    if (at == m_names.end() || m_holders[at->second].count != 1 ||
        entries.elementAtT<ClsZipEntry2>(m_holders[at->second].first) != &entry) {
        drop();
        return;
    }
    const int position = m_holders[at->second].first;
    m_holders[at->second] = Holders{-1, 0};
    m_unused.push_back(at->second);
    m_names.erase(at);
    add(keyOf(entry), position);
}

void EntryNameIndex::drop() {
    // Clearing walks every bucket: done once, so a run of changes without look-ups stays cheap.
    if (!m_built)
        return;
    m_built = false;
    m_names.clear();
    m_holders.clear();
    m_unused.clear();
}

void EntryNameIndex::add(const std::string &key, int position) {
    // The slot is taken off m_unused only once the name proves new; a name already present keeps
    // its own slot.
    const size_t slot = m_unused.empty() ? m_holders.size() : m_unused.back();
    const auto [at, added] = m_names.try_emplace(key, slot);
    if (!added) {
        Holders &holders = m_holders[at->second];
        ++holders.count;
        if (position < holders.first)
            holders.first = position;
        return;
    }
    if (slot == m_holders.size()) {
        m_holders.push_back(Holders{position, 1});
    } else {
        m_unused.pop_back();
        m_holders[slot] = Holders{position, 1};
    }
}

} // namespace vantrel
