/*
 * Maps 32-bit keys to 32-bit values with an array of linked lists. Each list item carries the
 * address of a heap Record as an integer, so the table itself must delete the records; insert
 * creates them, and remove and clear free them. insert searches before adding, which keeps each
 * key in the table once.
 */
#include "foundation/containers/HashTableI.h"

#include "foundation/containers/VT_List.h"
#include "platform/system/Fatal.h"

namespace vantrel {

HashTableI::HashTableI() : HashTableI(800) {}

HashTableI::HashTableI(int bucketCount)
    : m_bucketCount(bucketCount > 0 ? bucketCount : 1), m_buckets(new VT_List[m_bucketCount]) {}

HashTableI::~HashTableI() {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashTableI");
    clear();
    delete[] m_buckets;
    m_magic = 0;
}

VT_List &HashTableI::bucketOf(uint32_t key) const {
    // The unsigned remainder keeps large keys in range; with 800 buckets, key 1605 goes to bucket
    // 5.
    return m_buckets[key % static_cast<uint32_t>(m_bucketCount)];
}

HashTableI::Record *HashTableI::find(uint32_t key) const {
    for (VT_ListItem *item = bucketOf(key).getHead(); item; item = item->getNext()) {
        auto *record = reinterpret_cast<Record *>(item->getValue());
        if (record->key == key)
            return record;
    }
    return nullptr;
}

void HashTableI::insert(uint32_t key, uint32_t value) {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashTableI");
    if (Record *record = find(key)) {
        record->value = value;
        return;
    }
    bucketOf(key).addHead(reinterpret_cast<uintptr_t>(new Record{key, value}));
}

uint32_t HashTableI::lookup(uint32_t key, bool *found) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashTableI");
    const Record *record = find(key);
    if (found)
        *found = record != nullptr;
    // A stored 0 looks the same as an absent key here, so callers who need the difference must
    // pass found.
    return record ? record->value : 0;
}

void HashTableI::remove(uint32_t key) {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashTableI");
    VT_List &bucket = bucketOf(key);
    for (VT_ListItem *item = bucket.getHead(); item; item = item->getNext()) {
        auto *record = reinterpret_cast<Record *>(item->getValue());
        if (record->key != key)
            continue;
        // Returning straight after is required, as the loop would otherwise step on from a removed
        // item, and it suffices because keys are unique.
        bucket.removeItem(item);
        delete record;
        return;
    }
}

void HashTableI::clear() {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashTableI");
    for (int i = 0; i < m_bucketCount; ++i) {
        VT_List &bucket = m_buckets[i];
        // The lists see only integers, so the records are freed before their addresses are dropped
        // with the items.
        for (VT_ListItem *item = bucket.getHead(); item; item = item->getNext())
            delete reinterpret_cast<Record *>(item->getValue());
        bucket.deleteAllItems();
    }
}

void HashTableI::forEach(const std::function<void(uint32_t key, uint32_t value)> &fn) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashTableI");
    for (int i = 0; i < m_bucketCount; ++i) {
        for (VT_ListItem *item = m_buckets[i].getHead(); item; item = item->getNext()) {
            const auto *record = reinterpret_cast<const Record *>(item->getValue());
            // The callback must not remove the current record: the walk still needs its item to go
            // on.
            fn(record->key, record->value);
        }
    }
}

int HashTableI::bucketSize(int bucket) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashTableI");
    if (bucket < 0 || bucket >= m_bucketCount)
        return -1;
    return m_buckets[bucket].getCount();
}

} // namespace vantrel
