/*
 * Keeps archive and entry objects alive for holders that know them only by id. Objects enter
 * through addZip and addEntry, which return array indexes; findZip and findEntry turn an id back
 * into an object, trying the caller's index hint before the slower search. The release that ends
 * the last hold runs the destructor, which deletes them.
 */
#include "compress/zip/ZipSystem.h"

#include "include/compress/ClsZip2.h"
#include "include/compress/ClsZipEntry2.h"

#include <unordered_set>

namespace vantrel {

namespace {

// The object at `i` when it has the id, else null (also for an index out of range).
ClsZip2 *zipAt(const ExtPtrArray &zips, int i, int32_t id) {
    auto *zip = i >= 0 && i < zips.getSize()
                    ? static_cast<ClsZip2 *>(zips.elementAtT<VantrelObject>(i))
                    : nullptr;
    // The id is compared even at a hinted index, so a stale hint falls through to the search.
    return zip != nullptr && zip->getZipId() == id ? zip : nullptr;
}

ClsZipEntry2 *entryAt(const ExtPtrArray &entries, int i, int32_t id) {
    auto *entry = i >= 0 && i < entries.getSize()
                      ? static_cast<ClsZipEntry2 *>(entries.elementAtT<VantrelObject>(i))
                      : nullptr;
    return entry != nullptr && entry->getEntryId() == id ? entry : nullptr;
}

} // namespace

ZipSystem::ZipSystem() = default;

ZipSystem::~ZipSystem() {
    m_zips.removeAllObjects();
    // An entry registered more than once is deleted once.
    std::unordered_set<void *> seen;
    // The array [A, B, A] becomes [A, B, null]. Archives need no such pass, since addZip refuses
    // duplicates.
    for (int i = 0; i < m_entries.getSize(); ++i) {
        void *entry = m_entries.elementAt(i);
        if (entry != nullptr && !seen.insert(entry).second)
            m_entries.setAt(i, nullptr);
    }
    m_entries.removeAllObjects();
    m_refCount = 0;
}

int32_t ZipSystem::addRef() {
    return ++m_refCount;
}

int32_t ZipSystem::release() {
    if (m_refCount <= 0)
        return 0;
    if (m_refCount == 1) {
        // The object must come from new, and no member may be touched after this line.
        delete this;
        return 0;
    }
    return --m_refCount;
}

int ZipSystem::addZip(ClsZip2 *zip) {
    if (zip == nullptr)
        return 0;
    VantrelObject *object = zip;
    const int existing = m_zips.indexOf(object);
    if (existing >= 0)
        return existing;
    m_zips.append(object);
    return m_zips.getSize() - 1;
}

int ZipSystem::addEntry(ClsZipEntry2 *entry) {
    m_entries.append(static_cast<VantrelObject *>(entry));
    const int index = m_entries.getSize() - 1;
    // A null entry takes up an index but gets no id. emplace keeps the first index: id 7 added at
    // 2 and again at 5 stays mapped to 2.
    if (entry != nullptr)
        m_entryIndex.emplace(entry->getEntryId(), index);
    return index;
}

// A registry holds one archive object or a few: they are scanned.
ClsZip2 *ZipSystem::findZip(int32_t id, int &hint) const {
    if (ClsZip2 *atHint = zipAt(m_zips, hint, id))
        return atHint;
    for (int i = 0; i < m_zips.getSize(); ++i) {
        if (ClsZip2 *zip = zipAt(m_zips, i, id)) {
            hint = i;
            return zip;
        }
    }
    return nullptr;
}

ClsZipEntry2 *ZipSystem::findEntry(int32_t id, int &hint) const {
    if (ClsZipEntry2 *atHint = entryAt(m_entries, hint, id))
        return atHint;
    const auto found = m_entryIndex.find(id);
    if (found == m_entryIndex.end())
        return nullptr;
    hint = found->second;
    return entryAt(m_entries, hint, id);
}

} // namespace vantrel
