#pragma once
#include "foundation/containers/ExtPtrArray.h"

#include <cstdint>
#include <unordered_map>

namespace vantrel {

class ClsZip2;
class ClsZipEntry2;

// The registry that owns one archive object and every entry object ever made for it. The
// archive facade makes one for itself and shares it with the entry facades made from it; they
// hold ids, never pointers, and find their objects here, so no facade can keep a pointer that
// the archive has invalidated. Entries are never removed: an entry deleted from the archive
// stays reachable by id until the registry dies.
//
// The registry deletes itself when the last holder releases it. Used by one thread at a time.
class ZipSystem {
public:
    // A count of 0; the first holder calls addRef.
    ZipSystem();
    ZipSystem(const ZipSystem &) = delete;
    ZipSystem &operator=(const ZipSystem &) = delete;
    // Deletes every archive and entry object, each once.
    virtual ~ZipSystem();

    // The new count.
    int32_t addRef();
    // Count - 1, never below 0; the release that takes it from 1 to 0 deletes the registry.
    // Returns the new count.
    int32_t release();
    int32_t getRefCount() const { return m_refCount; }

    // Registers an archive object, which the registry then owns: its index, the old one when
    // it is already registered; 0 for null.
    int addZip(ClsZip2 *zip);
    // Registers an entry object, which the registry then owns, without looking for duplicates;
    // its index. One registered twice is still deleted once.
    int addEntry(ClsZipEntry2 *entry);

    // The object with the id, or null. The element at `hint` is tried first; otherwise the
    // first one registered with the id is taken and its index becomes the hint. A miss leaves
    // the hint.
    ClsZip2 *findZip(int32_t id, int &hint) const;
    // Entries other than at the hint are found through the id index, not by a scan.
    ClsZipEntry2 *findEntry(int32_t id, int &hint) const;

    int getZipCount() const { return m_zips.getSize(); }
    int getEntryCount() const { return m_entries.getSize(); }

private:
    int32_t m_refCount = 0;
    // Held as VantrelObject pointers, through which removeAllObjects deletes them.
    ExtPtrArray m_zips;
    ExtPtrArray m_entries;
    // Entry id to the index of its first registration; the array only grows, so it never goes
    // stale.
    std::unordered_map<int32_t, int> m_entryIndex;
};

} // namespace vantrel
