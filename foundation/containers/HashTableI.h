#pragma once
#include <cstdint>
#include <functional>

namespace vantrel {

class VT_List;

// Integer-keyed hash table of plain 32-bit values (the compression code's tables). A key's
// bucket is the key modulo the bucket count. Single-threaded.
class HashTableI {
public:
    static constexpr uint8_t kCheckByte = 0x49;

    HashTableI();
    // At least 1 bucket.
    explicit HashTableI(int bucketCount);
    virtual ~HashTableI();
    HashTableI(const HashTableI &) = delete;
    HashTableI &operator=(const HashTableI &) = delete;

    int getBucketCount() const { return m_bucketCount; }
    // Replaces the value of an existing key, else adds a record at the front of its bucket.
    void insert(uint32_t key, uint32_t value);
    // The value with found = true; 0 with found = false when absent.
    uint32_t lookup(uint32_t key, bool *found) const;
    void remove(uint32_t key);
    // Frees every record; the buckets stay.
    void clear();
    // Calls the function with (key, value) for every record, bucket by bucket.
    void forEach(const std::function<void(uint32_t key, uint32_t value)> &fn) const;
    // The number of records in the bucket (-1 outside 0..getBucketCount()-1).
    int bucketSize(int bucket) const;

private:
    struct Record {
        uint32_t key;
        uint32_t value;
    };
    Record *find(uint32_t key) const;
    VT_List &bucketOf(uint32_t key) const;

    uint8_t m_magic = kCheckByte;
    int m_bucketCount;
    VT_List *m_buckets;
};

} // namespace vantrel
