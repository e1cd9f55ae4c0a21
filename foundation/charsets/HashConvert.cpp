/*
 * Keeps byte-string keys and values in a hash table whose slots are single packed blocks. Each
 * block is a run of entries closed by a zero byte, and a null slot is empty. init must provide
 * slots before anything can be stored; insert and remove then replace a slot's whole block, while
 * lookups and enumeration walk it from the front. Duplicate keys are kept in insertion order, so
 * the oldest one answers a lookup. The table can also be inverted into another one, or written out
 * compressed.
 */
#include "foundation/charsets/HashConvert.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/core/Memory.h"
#include "foundation/digests/VantrelBzip2.h"
#include "foundation/log/LogNull.h"
#include "platform/system/Fatal.h"
#include "platform/files/File.h"

#include <cstring>
#include <string>

namespace vantrel {

namespace {

// The bytes of the entry at `e`: key length, key, value length, value.
uint32_t entryLength(const unsigned char *e) {
    return e[0] + e[1 + e[0]] + 2u;
}

// Bytes of a slot block up to (not including) its final zero byte.
uint32_t blockContentLength(const unsigned char *block) {
    if (!block)
        return 0;
    // A zero where a key length belongs marks the end. This works because insert refuses empty
    // keys.
    uint32_t i = 0;
    while (block[i] != 0)
        i += entryLength(block + i);
    return i;
}

void putU16(DataBuffer &out, uint32_t v) {
    unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    out.append(b, 2);
}

void putU32(DataBuffer &out, uint32_t v) {
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    out.append(b, 4);
}

} // namespace

HashConvert::~HashConvert() {
    check();
    clear();
    // This must come last, since clear runs check on the same marker.
    m_magic = 0;
}

void HashConvert::check() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashConvert");
}

// Drops earlier entries but keeps the ASCII flag. A count of zero or less leaves no slots, so
// inserts are ignored and lookups return 0.
void HashConvert::init(int32_t slotCount) {
    check();
    clear();
    if (slotCount <= 0)
        return;
    m_slots = static_cast<unsigned char **>(
        vtAllocZeroed(static_cast<size_t>(slotCount) * sizeof(unsigned char *)));
    m_slotCount = slotCount;
}

void HashConvert::clear() {
    check();
    for (int32_t i = 0; i < m_slotCount; ++i)
        vtFree(m_slots[i]);
    vtFree(m_slots);
    m_slots = nullptr;
    m_slotCount = 0;
}

// Reads up to four key bytes as a little-endian number and takes the remainder: key 42 30 is
// 12354, which with 269 slots falls in slot 249. Callers must rule out a slot count of zero before
// the division.
uint32_t HashConvert::slotOf(const unsigned char *key, uint32_t keyLength) const {
    uint32_t v = 0;
    for (uint32_t i = 0; i < keyLength && i < 4; ++i)
        v |= static_cast<uint32_t>(key[i]) << (8 * i);
    return v % static_cast<uint32_t>(m_slotCount);
}

// Adds the entry at the end without looking for an equal key, so replacing a value takes a remove
// first.
void HashConvert::insert(const unsigned char *key, uint32_t keyLength, const unsigned char *value,
                         uint32_t valueLength) {
    check();
    if (m_slotCount <= 0 || !key || !value || keyLength < 1 || keyLength > 255 || valueLength < 1 ||
        valueLength > 255)
        return;
    // A reference to the table's own pointer, so that assigning the new block below updates the
    // slot.
    unsigned char *&block = m_slots[slotOf(key, keyLength)];
    uint32_t used = blockContentLength(block);
    // The three extra bytes are the two length bytes and the closing zero.
    auto *grown = static_cast<unsigned char *>(vtAlloc(used + keyLength + valueLength + 3));
    if (used)
        std::memcpy(grown, block, used);
    unsigned char *p = grown + used;
    *p++ = static_cast<unsigned char>(keyLength);
    std::memcpy(p, key, keyLength);
    p += keyLength;
    *p++ = static_cast<unsigned char>(valueLength);
    std::memcpy(p, value, valueLength);
    p[valueLength] = 0;
    vtFree(block);
    block = grown;
}

// Copies the entries to keep into a new block, which drops every duplicate of the key, not just
// the first.
void HashConvert::remove(const unsigned char *key, uint32_t keyLength) {
    check();
    if (m_slotCount <= 0 || !key || keyLength < 1 || keyLength > 255)
        return;
    unsigned char *&block = m_slots[slotOf(key, keyLength)];
    if (!block)
        return;
    uint32_t used = blockContentLength(block);
    auto *rebuilt = static_cast<unsigned char *>(vtAlloc(used + 1));
    uint32_t kept = 0;
    for (uint32_t i = 0; i < used;) {
        const uint32_t length = entryLength(block + i);
        bool same = block[i] == keyLength && std::memcmp(block + i + 1, key, keyLength) == 0;
        if (!same) {
            std::memcpy(rebuilt + kept, block + i, length);
            kept += length;
        }
        i += length;
    }
    vtFree(block);
    // An emptied slot goes back to null, so serialize leaves it out.
    if (kept == 0) {
        vtFree(rebuilt);
        block = nullptr;
        return;
    }
    rebuilt[kept] = 0;
    block = rebuilt;
}

// Returns the full value length even if capacity cut the copy short, so a result above capacity
// tells the caller that bytes are missing.
uint32_t HashConvert::lookup(const unsigned char *key, uint32_t keyLength, unsigned char *value,
                             uint32_t capacity) const {
    check();
    if (m_slotCount <= 0 || !key || keyLength < 1 || keyLength > 255)
        return 0;
    const unsigned char *p = m_slots[slotOf(key, keyLength)];
    if (!p)
        return 0;
    while (*p != 0) {
        uint32_t k = p[0];
        uint32_t v = p[1 + k];
        if (k == keyLength && std::memcmp(p + 1, key, keyLength) == 0) {
            if (value)
                std::memcpy(value, p + 2 + k, v < capacity ? v : capacity);
            return v;
        }
        p += entryLength(p);
    }
    return 0;
}

// Visits slots in index order and entries in insertion order. The pointers lead into the live
// block, so the visitor must not insert into or remove from this table.
void HashConvert::forEachEntry(
    const std::function<void(const unsigned char *, uint32_t, const unsigned char *, uint32_t)>
        &visit) const {
    check();
    for (int32_t s = 0; s < m_slotCount; ++s) {
        const unsigned char *p = m_slots[s];
        if (!p)
            continue;
        while (*p != 0) {
            uint32_t k = p[0];
            uint32_t v = p[1 + k];
            visit(p + 1, k, p + 2 + k, v);
            p += entryLength(p);
        }
    }
}

void HashConvert::insertInverted(HashConvert &target) const {
    check();
    // Inserting into the table being walked would free the block under the loop.
    if (&target == this)
        return;
    // If several keys share a value, the first one visited answers lookups in the target. The
    // target needs its own slots, and the ASCII flag is not copied.
    forEachEntry([&](const unsigned char *key, uint32_t keyLength, const unsigned char *value,
                     uint32_t valueLength) { target.insert(value, valueLength, key, keyLength); });
}

int32_t HashConvert::getSlotCount() const {
    check();
    return m_slotCount;
}

uint32_t HashConvert::slotByteLength(int32_t slot) const {
    check();
    if (slot < 0 || slot >= m_slotCount || !m_slots[slot])
        return 0;
    // The closing zero is counted, so serialize copies a block that can be walked as it is.
    return blockContentLength(m_slots[slot]) + 1;
}

int32_t HashConvert::slotEntryCount(int32_t slot) const {
    check();
    if (slot < 0 || slot >= m_slotCount || !m_slots[slot])
        return 0;
    int32_t count = 0;
    for (const unsigned char *p = m_slots[slot]; *p != 0; p += entryLength(p))
        ++count;
    return count;
}

void HashConvert::setAsciiTransparent(bool flag) {
    check();
    m_asciiTransparent = flag;
}

bool HashConvert::isAsciiTransparent() const {
    check();
    return m_asciiTransparent;
}

// Writes the slot count, then index, byte length and block for each filled slot. A slot 5 with one
// two-byte key and one-byte value gives 05 00, 06 00 00 00 and six block bytes. The ASCII flag is
// not written.
bool HashConvert::serialize(DataBuffer &out) const {
    check();
    DataBuffer raw;
    putU32(raw, static_cast<uint32_t>(m_slotCount));
    // The enumerating members see only the low 16 bits of the slot count.
    int32_t slots = m_slotCount & 0xFFFF;
    for (int32_t s = 0; s < slots; ++s) {
        uint32_t n = slotByteLength(s);
        if (n == 0)
            continue;
        putU16(raw, static_cast<uint32_t>(s));
        putU32(raw, n);
        raw.append(m_slots[s], n);
    }
    out.clear();
    LogNull quiet;
    return VantrelBzip2::compressBuffer(raw, out, quiet);
}

bool HashConvert::dumpSlotStatistics(const char *path) const {
    check();
    if (!path)
        return false;
    int32_t buckets[100] = {};
    int32_t slots = m_slotCount & 0xFFFF;
    for (int32_t s = 0; s < slots; ++s) {
        int32_t n = slotEntryCount(s);
        // The last bucket gathers slots with 99 entries or more, which keeps the index inside the
        // array.
        ++buckets[n > 99 ? 99 : n];
    }
    std::string text = "# hash slots = " + std::to_string(m_slotCount) + "\n";
    for (int i = 0; i < 100; ++i)
        text += std::to_string(i) + ": " + std::to_string(buckets[i]) + "\n";
    return platform::writeWholeFile(path, text.data(), text.size());
}

} // namespace vantrel
