#include "foundation/containers/HashMap.h"

#include "foundation/containers/ExtPtrArray.h"
#include "foundation/containers/VT_List.h"
#include "foundation/core/NamedObject.h"
#include "foundation/core/VantrelObject.h"
#include "foundation/digests/HmacMD5.h"
#include "foundation/digests/ZipCRC.h"
#include "foundation/text/StringBuffer.h"
#include "platform/Fatal.h"

#include <cstring>

namespace vantrel {

namespace {

NamedObject *entryOf(const VT_ListItem *item) {
    return reinterpret_cast<NamedObject *>(item->getValue());
}

bool keyEquals(const NamedObject *entry, const char *key, int length) {
    const StringBuffer *name = entry->getNameBuf();
    const int nameLength = name ? name->getSize() : 0;
    return nameLength == length &&
           (length == 0 || std::memcmp(name->getString(), key, static_cast<size_t>(length)) == 0);
}

int textLength(const char *key) {
    return static_cast<int>(std::strlen(key));
}

} // namespace

HashMap::HashMap(uint32_t bucketCount)
    : m_bucketCount(bucketCount ? bucketCount : 1), m_buckets(new VT_List[m_bucketCount]) {}

HashMap::~HashMap() {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashMap");
    deleteEntries();
    delete[] m_buckets;
    m_magic = 0;
}

void HashMap::deleteEntries() {
    for (uint32_t i = 0; i < m_bucketCount; ++i) {
        VT_List &bucket = m_buckets[i];
        for (VT_ListItem *item = bucket.getHead(); item; item = item->getNext())
            delete entryOf(item);
        bucket.deleteAllItems();
    }
}

void HashMap::clear() {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashMap");
    deleteEntries();
}

uint32_t HashMap::bucketOf(const char *key, int length) const {
    unsigned char digest[16];
    HmacMD5().md5(reinterpret_cast<const unsigned char *>(key), static_cast<uint32_t>(length),
                  digest);
    return ZipCRC::calcCRC(digest, 16, nullptr) % m_bucketCount;
}

NamedObject *HashMap::find(const char *key, int length, uint32_t *bucket) const {
    const uint32_t b = bucketOf(key, length);
    if (bucket)
        *bucket = b;
    for (VT_ListItem *item = m_buckets[b].getHead(); item; item = item->getNext()) {
        NamedObject *entry = entryOf(item);
        if (keyEquals(entry, key, length))
            return entry;
    }
    return nullptr;
}

bool HashMap::insertBytes(const char *key, int length, VantrelObject *value) {
    uint32_t b = 0;
    if (NamedObject *entry = find(key, length, &b)) {
        entry->setValue(value);
        return true;
    }
    NamedObject *entry = new NamedObject("", value);
    // The name is written counted so that a key with zero bytes inside keeps its length.
    entry->getNameBuf()->appendN(key, length);
    m_buckets[b].addHead(reinterpret_cast<uintptr_t>(entry));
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
    return find(key, textLength(key), nullptr);
}

NamedObject *HashMap::findEntry(const StringBuffer &key) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashMap");
    return find(key.getString(), key.getSize(), nullptr);
}

VantrelObject *HashMap::unlinkAndTake(const char *key, int length) {
    const uint32_t b = bucketOf(key, length);
    VT_List &bucket = m_buckets[b];
    for (VT_ListItem *item = bucket.getHead(); item; item = item->getNext()) {
        NamedObject *entry = entryOf(item);
        if (!keyEquals(entry, key, length))
            continue;
        bucket.removeItem(item);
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
        for (VT_ListItem *item = m_buckets[i].getHead(); item; item = item->getNext()) {
            keys.append(entryOf(item)->getNameBuf());
            values.append(entryOf(item)->getValue());
        }
    }
}

void HashMap::getValues(ExtPtrArray &values) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashMap");
    for (uint32_t i = 0; i < m_bucketCount; ++i)
        for (VT_ListItem *item = m_buckets[i].getHead(); item; item = item->getNext())
            values.append(entryOf(item)->getValue());
}

void HashMap::forEachKey(const std::function<void(const char *key)> &fn) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "HashMap");
    for (uint32_t i = 0; i < m_bucketCount; ++i)
        for (VT_ListItem *item = m_buckets[i].getHead(); item; item = item->getNext())
            fn(entryOf(item)->getName());
}

} // namespace vantrel
