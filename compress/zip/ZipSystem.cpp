#include "compress/zip/ZipSystem.h"

#include "include/ClsZipEntry2.h"
#include "include/ClsZip2.h"

#include <unordered_set>

namespace vantrel {

namespace {

ClsZip2 *zipAt(const ExtPtrArray &zips, int i) {
    return static_cast<ClsZip2 *>(zips.elementAtT<VantrelObject>(i));
}

ClsZipEntry2 *entryAt(const ExtPtrArray &entries, int i) {
    return static_cast<ClsZipEntry2 *>(entries.elementAtT<VantrelObject>(i));
}

// The look-up with an index hint shared by both arrays.
template <class T, class Getter, class IdOf>
T *findById(const ExtPtrArray &items, int32_t id, int &hint, Getter at, IdOf idOf) {
    if (hint >= 0 && hint < items.getSize()) {
        T *atHint = at(items, hint);
        if (atHint != nullptr && idOf(atHint) == id)
            return atHint;
    }
    for (int i = 0; i < items.getSize(); ++i) {
        T *item = at(items, i);
        if (item != nullptr && idOf(item) == id) {
            hint = i;
            return item;
        }
    }
    return nullptr;
}

} // namespace

ZipSystem::ZipSystem() = default;

ZipSystem::~ZipSystem() {
    m_zips.removeAllObjects();
    // An entry registered more than once is deleted once.
    std::unordered_set<void *> seen;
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
    return m_entries.getSize() - 1;
}

ClsZip2 *ZipSystem::findZip(int32_t id, int &hint) const {
    return findById<ClsZip2>(m_zips, id, hint, zipAt, [](ClsZip2 *z) { return z->getZipId(); });
}

ClsZipEntry2 *ZipSystem::findEntry(int32_t id, int &hint) const {
    return findById<ClsZipEntry2>(m_entries, id, hint, entryAt,
                                  [](ClsZipEntry2 *e) { return e->getEntryId(); });
}

} // namespace vantrel
