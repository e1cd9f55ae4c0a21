#include "foundation/containers/HashMap.h"

#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/NamedObject.h"
#include "foundation/core/VantrelObject.h"
#include "foundation/digests/HmacMD5.h"
#include "foundation/digests/ZipCRC.h"
#include "foundation/text/StringBuffer.h"
#include "platform/Fatal.h"

#include <cstring>
#include <new>

namespace vantrel {

// A bucket entry: the NamedObject callers see, the link to the next entry of the bucket, the
// key's hash and length, and the key's bytes in the same block right after the object.
class HashMap::Entry final : public NamedObject {
public:
    // One block for the object and the key bytes.
    static Entry *create(const char *key, int length, uint32_t hash, VantrelObject *value) {
        void *block = ::operator new(sizeof(Entry) + static_cast<size_t>(length));
        return new (block) Entry(key, length, hash, value);
    }
    static void operator delete(void *block) { ::operator delete(block); }

    bool matches(const char *key, int length, uint32_t hash) const {
        return m_hash == hash && m_length == length &&
               std::memcmp(bytes(), key, static_cast<size_t>(length)) == 0;
    }

    Entry *next = nullptr;

private:
    Entry(const char *key, int length, uint32_t hash, VantrelObject *value)
        : NamedObject("", value), m_hash(hash), m_length(length) {
        // The name is written counted so that a key with zero bytes inside keeps its length.
        getNameBuf()->appendN(key, length);
        std::memcpy(bytes(), key, static_cast<size_t>(length));
    }

    char *bytes() { return reinterpret_cast<char *>(this + 1); }
    const char *bytes() const { return reinterpret_cast<const char *>(this + 1); }

    uint32_t m_hash;
    int m_length;
};

namespace {

int textLength(const char *key) {
    return static_cast<int>(std::strlen(key));
}

} // namespace

HashMap::HashMap(uint32_t bucketCount)
    : m_bucketCount(bucketCount ? bucketCount : 1), m_buckets(new Entry *[m_bucketCount]()) {}

HashMap::~HashMap() {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashMap");
    deleteEntries();
    delete[] m_buckets;
    m_magic = 0;
}

void HashMap::deleteEntries() {
    for (uint32_t i = 0; i < m_bucketCount; ++i) {
        Entry *entry = m_buckets[i];
        m_buckets[i] = nullptr;
        while (entry) {
            Entry *next = entry->next;
            delete entry;
            entry = next;
        }
    }
}

void HashMap::clear() {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashMap");
    deleteEntries();
}

uint32_t HashMap::hashOf(const char *key, int length) {
    unsigned char digest[16];
    HmacMD5().md5(reinterpret_cast<const unsigned char *>(key), static_cast<uint32_t>(length),
                  digest);
    return ZipCRC::calcCRC(digest, 16, nullptr);
}

HashMap::Entry *HashMap::find(const char *key, int length, uint32_t hash) const {
    for (Entry *entry = m_buckets[hash % m_bucketCount]; entry; entry = entry->next)
        if (entry->matches(key, length, hash))
            return entry;
    return nullptr;
}

bool HashMap::insertBytes(const char *key, int length, VantrelObject *value) {
    const uint32_t hash = hashOf(key, length);
    if (Entry *entry = find(key, length, hash)) {
        entry->setValue(value);
        return true;
    }
    Entry *&head = m_buckets[hash % m_bucketCount];
    Entry *entry = Entry::create(key, length, hash, value);
    entry->next = head;
    head = entry;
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
    return insertBytes(key, textLength(key), new StringBuffer(value));
}

bool HashMap::addKey(const char *key) {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashMap");
    if (!key)
        return false;
    return insertBytes(key, textLength(key), new VantrelObject());
}

VantrelObject *HashMap::lookup(const StringBuffer &key) const {
    NamedObject *entry = findEntry(key);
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
    return true;
}

StringBuffer *HashMap::lookupKeyAndValue(const char *key, VantrelObject **value) const {
    NamedObject *entry = findEntry(key);
    if (!entry)
        return nullptr;
    if (value)
        *value = entry->getValue();
    return entry->getNameBuf();
}

bool HashMap::containsKey(const char *key) const {
    return findEntry(key) != nullptr;
}

NamedObject *HashMap::findEntry(const char *key) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashMap");
    if (!key)
        return nullptr;
    const int length = textLength(key);
    return find(key, length, hashOf(key, length));
}

NamedObject *HashMap::findEntry(const StringBuffer &key) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashMap");
    return find(key.getString(), key.getSize(), hashOf(key.getString(), key.getSize()));
}

VantrelObject *HashMap::unlinkAndTake(const char *key, int length) {
    const uint32_t hash = hashOf(key, length);
    for (Entry **link = &m_buckets[hash % m_bucketCount]; *link; link = &(*link)->next) {
        Entry *entry = *link;
        if (!entry->matches(key, length, hash))
            continue;
        *link = entry->next;
        VantrelObject *value = entry->takeValue();
        delete entry;
        return value;
    }
    return nullptr;
}

void HashMap::removeBytes(const char *key, int length) {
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
