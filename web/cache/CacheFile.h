#pragma once
#include <cstdint>

namespace vantrel {

class CacheEntry;
class MemoryData;
class StringBuffer;
struct CacheEntrySummary;

// One disk-cache file: a directory of up to ten slots (CacheFileDir) and the entry records
// (CacheEntry) it points to. Nothing stays open between calls.
class CacheFile {
public:
    // The entry of `key` in the file behind the view: the first slot whose CRC-32 is the key's
    // and whose record holds that very key (keys that share a CRC keep their own entries).
    // False for a file whose directory cannot be read, and when no slot leads to the key.
    static bool findEntry(MemoryData &view, const StringBuffer &key, uint32_t &recordOffset,
                          CacheEntrySummary &summary);
    // Adds the entry to the file, creating it (and its directories) when missing. A new file,
    // or a full one, restarts with this entry alone; otherwise the record is appended and
    // then the slot and the count are written, in that order. A file whose directory cannot
    // be read is left as it is and the write fails.
    static bool writeEntry(const char *pathUtf8, const CacheEntry &entry);
};

} // namespace vantrel
