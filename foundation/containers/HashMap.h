#pragma once
#include <cstdint>
#include <functional>

namespace vantrel {

class ExtPtrArray;
class NamedObject;
class StringBuffer;
class VantrelObject;

// String-keyed hash table that owns its values. A key's bucket is the CRC-32 of the MD5 digest
// of its bytes, so even a small prime bucket count spreads arbitrary keys well. Keys compare
// byte for byte. Single-threaded.
//
// Each bucket is a chain of entries, newest first; the chains give the order of a walk. Look-ups
// do not go through them: an open-addressed index of all entries, keyed by a fast 64-bit hash of
// the key, finds an entry in about one probe whatever the bucket count, and an entry keeps a
// copy of its key's bytes beside the name and value, so that a look-up compares the index's
// hash, then the key, without leaving the entry. Only a new key pays for the MD5.
class HashMap {
public:
    static constexpr uint8_t kCheckByte = 0x6D;

    // That many empty buckets (at least 1).
    explicit HashMap(uint32_t bucketCount);
    // Deletes every entry with its value.
    virtual ~HashMap();
    HashMap(const HashMap &) = delete;
    HashMap &operator=(const HashMap &) = delete;

    uint32_t getBucketCount() const { return m_bucketCount; }
    // Deletes every entry and value; the bucket count stays.
    void clear();

    // The map owns `value` from now on. An existing key takes the new value (the old one is
    // deleted unless it is the same object); a new key goes to the front of its bucket.
    bool insert(const StringBuffer &key, VantrelObject *value);
    // The same; a null key does nothing and returns false (the value is then the caller's).
    bool insert(const char *key, VantrelObject *value);
    // Stores a StringBuffer copy of the value text.
    bool insertString(const char *key, const char *value);
    // Stores a placeholder value, using the map as a set of strings.
    bool addKey(const char *key);

    // The value, or null when absent (also for a null key).
    VantrelObject *lookup(const StringBuffer &key) const;
    VantrelObject *lookup(const char *key) const;
    // Appends the text of a StringBuffer value; false when the key is null or absent.
    bool lookupString(const char *key, StringBuffer &out) const;
    // The stored key and, when `value` is given, the value; null when absent.
    StringBuffer *lookupKeyAndValue(const char *key, VantrelObject **value) const;
    bool containsKey(const char *key) const;
    NamedObject *findEntry(const char *key) const;
    NamedObject *findEntry(const StringBuffer &key) const;

    // Unlinks the entry and deletes it with its value; nothing when absent.
    void remove(const StringBuffer &key);
    void remove(const char *key);
    // Unlinks and deletes the entry and returns its value, which the caller now owns.
    VantrelObject *removeAndTake(const char *key);

    // Bucket by bucket, front to back: each key (the entry's own StringBuffer, not a copy)
    // and each value pointer.
    void getKeysAndValues(ExtPtrArray &keys, ExtPtrArray &values) const;
    void getValues(ExtPtrArray &values) const;
    void forEachKey(const std::function<void(const char *key)> &fn) const;

private:
    class Entry;
    // An index slot: null `entry` when free.
    struct Slot {
        Entry *entry;
        uint64_t hash;
    };

    // The CRC-32 of the key's MD5; its remainder by the bucket count is the bucket.
    static uint32_t hashOf(const char *key, int length);
    // The index's hash of the key.
    static uint64_t indexHashOf(const char *key, int length);
    // The index slot holding the key, or -1.
    int64_t findSlot(const char *key, int length, uint64_t hash) const;
    Entry *find(const char *key, int length) const;
    bool insertBytes(const char *key, int length, VantrelObject *value);
    void removeBytes(const char *key, int length);
    VantrelObject *unlinkAndTake(const char *key, int length);
    // Puts an entry into the first free slot of its probe run, growing the index first when
    // it would become more than half full.
    void indexEntry(Entry *entry, uint64_t hash);
    void growIndex();
    // Frees the slot and moves later entries of the run back so that no probe run has a gap.
    void freeSlot(uint64_t slot);
    void deleteEntries();

    uint8_t m_magic = kCheckByte;
    uint32_t m_bucketCount;
    // The first entry of each bucket, or null.
    Entry **m_buckets;
    // A power-of-two number of slots (none until the first insert), at most half of them used.
    Slot *m_slots = nullptr;
    uint64_t m_slotMask = 0;
    uint64_t m_count = 0;
};

} // namespace vantrel
