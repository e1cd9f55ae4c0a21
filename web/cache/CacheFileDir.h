#pragma once
#include <cstdint>
#include <vector>

namespace vantrel {

class MemoryData;
namespace platform {
class File;
}

// The directory at the start of a disk-cache file: capacity (u32 LE), count of slots in use
// (u32 LE), then `capacity` slots of (record offset, key CRC-32), u32 LE each.
class CacheFileDir {
public:
    static constexpr uint32_t kCapacity = 10;
    // Where the first record of a new file starts.
    static constexpr uint32_t kFirstRecord = 8 + 8 * kCapacity;

    struct Slot {
        uint32_t offset = 0;
        uint32_t crc = 0;
    };

    // The directory of the file behind a view, or of an open file of `size` bytes. False when
    // the file is too short for it, or when it claims more slots in use than it has or more
    // slots than the file holds.
    bool read(MemoryData &view);
    bool read(platform::File &file, uint64_t size);

    uint32_t capacity = 0;
    uint32_t count = 0;
    // The slots in use.
    std::vector<Slot> slots;

private:
    bool parseCounts(const unsigned char *eight, uint64_t size);
};

} // namespace vantrel
