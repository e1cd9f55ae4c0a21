/*
 * Decodes the slot table at the head of a cache file, either from a view or from an open file.
 * Both ways check the two counts against the file size first and then copy out the slots in use.
 * The object can be used for several reads, as each clears the old slots once it has the counts.
 */
#include "web/cache/CacheFileDir.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/files/MemoryData.h"
#include "platform/files/File.h"

#include <vector>

namespace vantrel {

// Both counts are set even when the check fails, so they mean something only after a true result.
// A capacity of 10 needs a file of at least 88 bytes.
bool CacheFileDir::parseCounts(const unsigned char *eight, uint64_t size) {
    capacity = load32le(eight);
    count = load32le(eight + 4);
    slots.clear();
    // A count past the capacity would put the next slot into the records.
    return count <= capacity && 8 + 8 * uint64_t{capacity} <= size;
}

bool CacheFileDir::read(MemoryData &view) {
    const uint64_t size = view.getSize();
    const unsigned char *head = view.getData(0, 8);
    if (!head || !parseCounts(head, size))
        return false;
    if (count == 0)
        return true;
    const unsigned char *p = view.getData(8, 8 * count);
    if (!p)
        return false;
    slots.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        slots[i].offset = load32le(p + 8 * i);
        slots[i].crc = load32le(p + 8 * i + 4);
    }
    return true;
}

bool CacheFileDir::read(platform::File &file, uint64_t size) {
    unsigned char head[8];
    if (file.readAt(0, head, 8) != 8 || !parseCounts(head, size))
        return false;
    if (count == 0)
        return true;
    // The count was checked against the file size, so a damaged count cannot ask for more memory
    // than the file is long.
    std::vector<unsigned char> bytes(8 * size_t{count});
    if (file.readAt(8, bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size()))
        return false;
    slots.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        slots[i].offset = load32le(bytes.data() + 8 * i);
        slots[i].crc = load32le(bytes.data() + 8 * i + 4);
    }
    return true;
}

} // namespace vantrel
