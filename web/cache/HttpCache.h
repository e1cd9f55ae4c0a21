#pragma once
#include "foundation/containers/ExtPtrArray.h"

#include <cstdint>

namespace vantrel {

class CacheEntry;
class DataBuffer;
class StringBuffer;
struct CacheEntrySummary;

// The HTTP client's disk cache: documents and host names that failed to resolve, in files of
// up to ten entries (".caf", CacheFile) under one or more roots. The file of a key comes from
// the MD5 digest d of the key: root d[0] mod the number of roots, then d[1] "/" d[2] "/" and
// the little-endian u32 of d[3..6] mod the files-per-directory divisor, ".caf". Entries are
// found by the key's CRC-32 and the key itself. Failures are told by the results alone.
class HttpCache {
public:
    HttpCache();
    // Deletes the roots.
    virtual ~HttpCache();
    HttpCache(const HttpCache &) = delete;
    HttpCache &operator=(const HttpCache &) = delete;

    // Replaces the root at the position, or inserts it there when the position lies at or past
    // the end (a negative position counts as 0). The path is trimmed, every '\' becomes '/'
    // and it ends in exactly one '/'.
    void setRoot(int position, const char *path);
    // False, `out` empty, for a position outside the list.
    bool getRoot(int position, StringBuffer &out) const;
    int getNumRoots() const { return m_roots.getSize(); }
    void clearRoots();
    // At least 1.
    void setFilesPerDirectory(int32_t divisor) { m_divisor = divisor < 1 ? 1 : divisor; }

    // The file of the key; false when there is no root, or the chosen root is empty.
    bool pathForKey(const char *key, StringBuffer &out) const;
    // The summary of the key's entry; false when there is none.
    bool lookupInfo(const char *key, CacheEntrySummary &out) const;
    // The key's document: a new entry the caller deletes, or null. A marked entry is never
    // loaded: it sets `marked` and gives null. `maxBody` bounds the body it expands to (0: no
    // bound).
    CacheEntry *getEntry(const char *key, bool &marked, CacheEntrySummary &summary,
                         uint32_t maxBody = 0) const;
    // Writes a new entry for the key into its file (stamped now; marked entries get the mark 1
    // and a zero second stamp).
    bool addEntry(const char *key, const char *headerText, const DataBuffer &body, bool marked,
                  uint8_t byte10, uint8_t flags, uint8_t byte11, const char *tagText);
    // The same entry, in a new file that holds it alone (the key's file is deleted first).
    bool replaceEntry(const char *key, const char *headerText, const DataBuffer &body, bool marked,
                      uint8_t byte10, uint8_t flags, uint8_t byte11, const char *tagText);

    // Host names, under "dns://" and the name in lower case. `marked`: the name failed to
    // resolve when last tried. True when the name has an entry.
    bool dnsLookup(const char *host, bool &marked, CacheEntrySummary &summary) const;
    // Marks the name: a marked entry is renewed, an unmarked one stays, a missing one is added.
    bool dnsMarkInvalid(const char *host);
    // A marked entry becomes an unmarked one; true when the name has an entry.
    bool dnsMarkResolved(const char *host);

private:
    static void dnsKey(const char *host, StringBuffer &out);

    int32_t m_divisor = 1000;
    ExtPtrArray m_roots; // owned StringBuffer
};

} // namespace vantrel
