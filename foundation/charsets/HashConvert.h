#pragma once
#include "foundation/core/VantrelObject.h"

#include <cstdint>
#include <functional>

namespace vantrel {

class DataBuffer;

// A chained hash table of short byte strings: the stored form of a code-page map (UTF-16 unit to
// the page's bytes, or the page's bytes to a UTF-16 unit). A slot is null or one heap block of
// entries (key length: u8, key bytes, value length: u8, value bytes) ended by a zero byte. The
// slot of a key is its first up to four bytes read as a little-endian u32 (missing bytes 0),
// modulo the slot count. Entries are appended without a duplicate check, so a look-up finds the
// value inserted first.
class HashConvert : public VantrelObject {
public:
    static constexpr uint8_t kCheckByte = 142;

    HashConvert() = default;
    HashConvert(const HashConvert &) = delete;
    HashConvert &operator=(const HashConvert &) = delete;
    ~HashConvert() override;

    // Frees everything held, then allocates `slotCount` empty slots (none for 0 or less).
    void init(int32_t slotCount);
    // Frees every slot block and the slot array; the slot count becomes 0.
    void clear();

    // Appends one entry to the key's slot. Keys and values are 1 to 255 bytes; others are
    // ignored, and so is everything when the slot count is 0.
    void insert(const unsigned char *key, uint32_t keyLength, const unsigned char *value,
                uint32_t valueLength);
    // Drops every entry with this key; an emptied slot becomes null.
    void remove(const unsigned char *key, uint32_t keyLength);
    // The length of the first value stored for the key (0 when none), whose bytes are copied
    // into `value` up to `capacity` of them.
    uint32_t lookup(const unsigned char *key, uint32_t keyLength, unsigned char *value,
                    uint32_t capacity) const;

    // Inserts every entry into `target` with key and value exchanged, slot by slot in slot
    // order and the entries of a slot in their order.
    void insertInverted(HashConvert &target) const;
    // Calls `visit` for every entry in the order of insertInverted.
    void forEachEntry(
        const std::function<void(const unsigned char *key, uint32_t keyLength,
                                 const unsigned char *value, uint32_t valueLength)> &visit) const;

    int32_t getSlotCount() const;
    // Bytes of the slot's block including its final zero byte; 0 for an empty slot.
    uint32_t slotByteLength(int32_t slot) const;
    int32_t slotEntryCount(int32_t slot) const;

    void setAsciiTransparent(bool flag);
    bool isAsciiTransparent() const;

    // Development aids. serialize replaces `out` with the bzip2 buffer (VantrelBzip2) of: the
    // slot count (u32 LE), then for each non-empty slot its index (u16 LE), its block length
    // (u32 LE) and the block. dumpSlotStatistics writes "# hash slots = N" and, for bucket sizes
    // 0 to 99, a line "size: slots" (larger buckets count as 99) to a file (UTF-8 path).
    bool serialize(DataBuffer &out) const;
    bool dumpSlotStatistics(const char *path) const;

private:
    void check() const;
    uint32_t slotOf(const unsigned char *key, uint32_t keyLength) const;

    uint8_t m_magic = kCheckByte;
    bool m_asciiTransparent = false;
    int32_t m_slotCount = 0;
    unsigned char **m_slots = nullptr;
};

} // namespace vantrel
