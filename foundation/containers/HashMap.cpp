/*
 * Stores each entry in two structures at once: a doubly linked bucket chain, which owns it and
 * sets the order of walks, and an open-addressed index, which only points to it and serves
 * look-ups. Public methods verify the check byte, reject null keys and pass counted bytes to
 * insertBytes, find or unlinkAndTake. A new key is linked into its chain and then indexed; a
 * removal frees the index slot, unlinks the entry and then deletes it. Both structures must change
 * together, or look-ups and walks would disagree.
 */
#include "foundation/containers/HashMap.h"

#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/NamedObject.h"
#include "foundation/core/VantrelObject.h"
#include "foundation/digests/HmacMD5.h"
#include "foundation/digests/ZipCRC.h"
#include "foundation/text/StringBuffer.h"
#include "platform/system/Fatal.h"

#include <cstring>
#include <new>

namespace vantrel {

// A bucket entry: the NamedObject callers see, the links to its neighbours in the bucket, the
// key's bucket hash and length, and the key's bytes in the same block right after the object.
class HashMap::Entry final : public NamedObject {
public:
    // One block for the object and the key bytes.
    static Entry *create(const char *key, int length, uint32_t hash, VantrelObject *value) {
        // The key bytes follow the object without a terminator, so their length must always travel
        // with them.
        void *block = ::operator new(sizeof(Entry) + static_cast<size_t>(length));
        return new (block) Entry(key, length, hash, value);
    }
    // Pairs with the raw allocation in create. The block is longer than sizeof(Entry), so a delete
    // told that size would be wrong.
    static void operator delete(void *block) { ::operator delete(block); }

    bool matches(const char *key, int length) const {
        // The length test comes first, so memcmp never reads past the stored bytes. Zero bytes
        // inside a key count like any others.
        return m_length == length && std::memcmp(bytes(), key, static_cast<size_t>(length)) == 0;
    }
    uint32_t bucketHash() const { return m_hash; }

    Entry *next = nullptr;
    // Null for the first entry of a bucket, which tells unlinkAndTake to update the bucket head
    // instead of a neighbour.
    Entry *prev = nullptr;

private:
    // Private because it writes behind the object: only create allocates the space for that.
    Entry(const char *key, int length, uint32_t hash, VantrelObject *value)
        : NamedObject("", value), m_hash(hash), m_length(length) {
        // The name is written counted so that a key with zero bytes inside keeps its length.
        getNameBuf()->appendN(key, length);
        std::memcpy(bytes(), key, static_cast<size_t>(length));
    }

    char *bytes() { return reinterpret_cast<char *>(this + 1); }
    const char *bytes() const { return reinterpret_cast<const char *>(this + 1); }

    // The bucket hash, kept so that a removal finds the bucket without another MD5.
    uint32_t m_hash;
    int m_length;
};

namespace {

// Must be a power of two, because slots are chosen with a mask of size - 1.
constexpr uint64_t kSlotsAtFirst = 8;
constexpr uint64_t kMixA = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kMixB = 0xD6E8FEB86659FD93ull;
constexpr uint64_t kMixC = 0xA0761D6478BD642Full;

// Stops at the first zero byte, so a key with zero bytes inside can be reached only through the
// StringBuffer overloads.
int textLength(const char *key) {
    return static_cast<int>(std::strlen(key));
}

// memcpy allows an unaligned address. The bytes are taken in native order, so hashes may differ
// between machines; that is harmless as they only place entries in the in-memory index.
uint64_t load64(const unsigned char *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

uint64_t load32(const unsigned char *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The full 128-bit product folded to 64 bits: every input bit reaches every output bit.
uint64_t mix(uint64_t a, uint64_t b) {
#if defined(__SIZEOF_INT128__)
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(r) ^ static_cast<uint64_t>(r >> 64);
#else
    // The same product from 32-bit halves, for targets without 128-bit integers.
    const uint64_t aLo = a & 0xFFFFFFFFu, aHi = a >> 32, bLo = b & 0xFFFFFFFFu, bHi = b >> 32;
    const uint64_t lolo = aLo * bLo, lohi = aLo * bHi, hilo = aHi * bLo, hihi = aHi * bHi;
    // Sums three values below 2^32, so it can't overflow 64 bits; its upper half is the carry that
    // goes into high.
    const uint64_t middle = (lolo >> 32) + (lohi & 0xFFFFFFFFu) + (hilo & 0xFFFFFFFFu);
    const uint64_t low = (middle << 32) | (lolo & 0xFFFFFFFFu);
    const uint64_t high = hihi + (lohi >> 32) + (hilo >> 32) + (middle >> 32);
    return low ^ high;
#endif
}

} // namespace

uint64_t HashMap::indexHashOf(const char *key, int length) {
    const auto *p = reinterpret_cast<const unsigned char *>(key);
    const auto n = static_cast<uint64_t>(length);
    uint64_t a = 0;
    uint64_t b = 0;
    // The length goes into the state and into the last mix because the loads alone can't tell some
    // keys apart: "a" and "aa" both give a = 0x616161.
    uint64_t state = kMixC ^ n;
    if (n > 16) {
        // 16 bytes a round; the last 16 bytes (which may overlap the rounds) close it.
        uint64_t left = n;
        // Stops with 1 to 16 bytes left. A 40-byte key takes two rounds, leaving p at 32 and left
        // at 8, so the closing loads start at bytes 24 and 32. Reaching back stays inside the key
        // because n is above 16.
        while (left > 16) {
            state = mix(load64(p) ^ kMixA, load64(p + 8) ^ state);
            p += 16;
            left -= 16;
        }
        a = load64(p + left - 16);
        b = load64(p + left - 8);
    } else if (n >= 8) {
        // For 8 to 16 bytes two loads cover the whole key, overlapping when it is short: 10 bytes
        // are read as 0-7 and 2-9. The 4-byte branch works the same way.
        a = load64(p);
        b = load64(p + n - 8);
    } else if (n >= 4) {
        a = load32(p);
        b = load32(p + n - 4);
    } else if (n > 0) {
        // First, middle and last byte cover keys of 1 to 3 bytes. An empty key reads nothing and
        // hashes from its length alone.
        a = (static_cast<uint64_t>(p[0]) << 16) | (static_cast<uint64_t>(p[n >> 1]) << 8) |
            p[n - 1];
    }
    return mix(kMixB ^ n, mix(a ^ kMixA, b ^ state));
}

// m_bucketCount is declared before m_buckets and so is set first; the array size depends on that
// order. The trailing () makes every bucket null.
HashMap::HashMap(uint32_t bucketCount)
    : m_bucketCount(bucketCount ? bucketCount : 1), m_buckets(new Entry *[m_bucketCount]()) {}

HashMap::~HashMap() {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashMap");
    deleteEntries();
    delete[] m_buckets;
    // From here on the byte no longer equals kCheckByte, the value every public operation on the
    // map checks for.
    m_magic = 0;
}

void HashMap::deleteEntries() {
    for (uint32_t i = 0; i < m_bucketCount; ++i) {
        Entry *entry = m_buckets[i];
        m_buckets[i] = nullptr;
        while (entry) {
            // Read before the delete, since the link lives inside the entry.
            Entry *next = entry->next;
            delete entry;
            entry = next;
        }
    }
    // The index owns no entries, so dropping the array is enough. The next insert starts again
    // with 8 slots.
    delete[] m_slots;
    m_slots = nullptr;
    m_slotMask = 0;
    m_count = 0;
}

void HashMap::clear() {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashMap");
    deleteEntries();
}

// Decides the bucket and with it the order in which walks report keys; a different hash here would
// reorder them.
uint32_t HashMap::hashOf(const char *key, int length) {
    unsigned char digest[16];
    HmacMD5().md5(reinterpret_cast<const unsigned char *>(key), static_cast<uint32_t>(length),
                  digest);
    return ZipCRC::calcCRC(digest, 16, nullptr);
}

int64_t HashMap::findSlot(const char *key, int length, uint64_t hash) const {
    if (!m_slots)
        return -1;
    // Linear probing that wraps at the end. It must meet a free slot because at most half are
    // used, and that free slot proves the key absent because freeSlot leaves no gaps in a run.
    for (uint64_t i = hash & m_slotMask;; i = (i + 1) & m_slotMask) {
        const Slot &slot = m_slots[i];
        if (!slot.entry)
            return -1;
        // Comparing the full 64-bit hash first means an entry's memory is touched only on a likely
        // match.
        if (slot.hash == hash && slot.entry->matches(key, length))
            return static_cast<int64_t>(i);
    }
}

HashMap::Entry *HashMap::find(const char *key, int length) const {
    const int64_t slot = findSlot(key, length, indexHashOf(key, length));
    return slot < 0 ? nullptr : m_slots[slot].entry;
}

void HashMap::growIndex() {
    const uint64_t size = m_slots ? (m_slotMask + 1) * 2 : kSlotsAtFirst;
    Slot *old = m_slots;
    const uint64_t oldSize = old ? m_slotMask + 1 : 0;
    m_slots = new Slot[size]();
    m_slotMask = size - 1;
    // Entries are placed again from their stored hashes, without reading keys. No comparison is
    // needed, as the old index held each key once.
    for (uint64_t i = 0; i < oldSize; ++i) {
        if (!old[i].entry)
            continue;
        uint64_t j = old[i].hash & m_slotMask;
        while (m_slots[j].entry)
            j = (j + 1) & m_slotMask;
        m_slots[j] = old[i];
    }
    delete[] old;
}

void HashMap::indexEntry(Entry *entry, uint64_t hash) {
    // With 8 slots the fifth entry grows the index: (4 + 1) * 2 = 10 is above 8, so it goes to 16.
    // This also guarantees the free slot that ends every probe.
    if (!m_slots || (m_count + 1) * 2 > m_slotMask + 1)
        growIndex();
    uint64_t i = hash & m_slotMask;
    while (m_slots[i].entry)
        i = (i + 1) & m_slotMask;
    m_slots[i] = Slot{entry, hash};
    ++m_count;
}

void HashMap::freeSlot(uint64_t hole) {
    // An entry after the hole may move into it unless its home slot lies cyclically after the
    // hole and no later than the entry itself (moving it would put it before its home).
    for (uint64_t j = (hole + 1) & m_slotMask; m_slots[j].entry; j = (j + 1) & m_slotMask) {
        const uint64_t home = m_slots[j].hash & m_slotMask;
        // The second form handles wrap-around. With 8 slots and the hole at 7, an entry in slot 0
        // whose home is 7 moves into the hole, while one whose home is 0 stays.
        const bool homeInRun = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (homeInRun)
            continue;
        m_slots[hole] = m_slots[j];
        // The moved entry leaves a new hole, which the entries after it are then tested against.
        hole = j;
    }
    m_slots[hole] = Slot{nullptr, 0};
    --m_count;
}

bool HashMap::insertBytes(const char *key, int length, VantrelObject *value) {
    const uint64_t indexHash = indexHashOf(key, length);
    if (const int64_t slot = findSlot(key, length, indexHash); slot >= 0) {
        // The entry keeps its place in the bucket, so replacing a value doesn't change the walk
        // order.
        m_slots[slot].entry->setValue(value);
        return true;
    }
    const uint32_t hash = hashOf(key, length);
    // A reference to the bucket's own pointer, so assigning head below changes the table.
    Entry *&head = m_buckets[hash % m_bucketCount];
    Entry *entry = Entry::create(key, length, hash, value);
    entry->next = head;
    if (head)
        head->prev = entry;
    head = entry;
    // indexEntry doesn't look for duplicates; it relies on the findSlot miss above.
    indexEntry(entry, indexHash);
    return true;
}

bool HashMap::insert(const StringBuffer &key, VantrelObject *value) {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashMap");
    return insertBytes(key.getString(), key.getSize(), value);
}

bool HashMap::insert(const char *key, VantrelObject *value) {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashMap");
    if (!key)
        return false;
    return insertBytes(key, textLength(key), value);
}

bool HashMap::insertString(const char *key, const char *value) {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashMap");
    if (!key)
        return false;
    // The copy is made only after the null test, so a rejected key allocates nothing.
    return insertBytes(key, textLength(key), new StringBuffer(value));
}

bool HashMap::addKey(const char *key) {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashMap");
    if (!key)
        return false;
    // Adding a key that already holds a value replaces that value with the placeholder.
    return insertBytes(key, textLength(key), new VantrelObject());
}

VantrelObject *HashMap::lookup(const StringBuffer &key) const {
    NamedObject *entry = findEntry(key);
    // Null can mean an absent key or a stored null value; containsKey tells them apart.
    return entry ? entry->getValue() : nullptr;
}

VantrelObject *HashMap::lookup(const char *key) const {
    NamedObject *entry = findEntry(key);
    return entry ? entry->getValue() : nullptr;
}

bool HashMap::lookupString(const char *key, StringBuffer &out) const {
    NamedObject *entry = findEntry(key);
    if (!entry)
        return false;
    // Only StringBuffer values have a text; any other value appends nothing.
    if (auto *text = dynamic_cast<StringBuffer *>(entry->getValue()))
        out.appendSb(*text);
    // True means that the key exists, even if no text was appended.
    return true;
}

StringBuffer *HashMap::lookupKeyAndValue(const char *key, VantrelObject **value) const {
    NamedObject *entry = findEntry(key);
    if (!entry)
        return nullptr;
    if (value)
        *value = entry->getValue();
    // Still the entry's buffer, valid only until the entry is removed. When the key is absent,
    // *value is left untouched.
    return entry->getNameBuf();
}

bool HashMap::containsKey(const char *key) const {
    return findEntry(key) != nullptr;
}

NamedObject *HashMap::findEntry(const char *key) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashMap");
    if (!key)
        return nullptr;
    return find(key, textLength(key));
}

NamedObject *HashMap::findEntry(const StringBuffer &key) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashMap");
    return find(key.getString(), key.getSize());
}

VantrelObject *HashMap::unlinkAndTake(const char *key, int length) {
    const int64_t slot = findSlot(key, length, indexHashOf(key, length));
    if (slot < 0)
        return nullptr;
    // Must be read before freeSlot, which overwrites this slot.
    Entry *entry = m_slots[slot].entry;
    freeSlot(static_cast<uint64_t>(slot));
    if (entry->prev)
        entry->prev->next = entry->next;
    else
        m_buckets[entry->bucketHash() % m_bucketCount] = entry->next;
    if (entry->next)
        entry->next->prev = entry->prev;
    // Detaches the value first, so that deleting the entry doesn't delete it too.
    VantrelObject *value = entry->takeValue();
    delete entry;
    return value;
}

void HashMap::removeBytes(const char *key, int length) {
    // An absent key yields null, and deleting null does nothing.
    delete unlinkAndTake(key, length);
}

void HashMap::remove(const StringBuffer &key) {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashMap");
    removeBytes(key.getString(), key.getSize());
}

void HashMap::remove(const char *key) {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashMap");
    if (key)
        removeBytes(key, textLength(key));
}

VantrelObject *HashMap::removeAndTake(const char *key) {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashMap");
    if (!key)
        return nullptr;
    return unlinkAndTake(key, textLength(key));
}

void HashMap::getKeysAndValues(ExtPtrArray &keys, ExtPtrArray &values) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashMap");
    // Both arrays are appended to, not cleared, and each pair goes in together. The pointers still
    // belong to the map, so the caller must not delete them through the arrays.
    for (uint32_t i = 0; i < m_bucketCount; ++i) {
        for (const Entry *entry = m_buckets[i]; entry; entry = entry->next) {
            keys.append(entry->getNameBuf());
            values.append(entry->getValue());
        }
    }
}

void HashMap::getValues(ExtPtrArray &values) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashMap");
    for (uint32_t i = 0; i < m_bucketCount; ++i)
        for (const Entry *entry = m_buckets[i]; entry; entry = entry->next)
            values.append(entry->getValue());
}

void HashMap::forEachKey(const std::function<void(const char *key)> &fn) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashMap");
    for (uint32_t i = 0; i < m_bucketCount; ++i)
        for (const Entry *entry = m_buckets[i]; entry; entry = entry->next)
            fn(entry->getName());
}

} // namespace vantrel
