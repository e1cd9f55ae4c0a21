/*
 * Maps each key to one file and reads, adds or replaces the key's entry there. Reads and writes
 * alike go through pathForKey, so at least one root must be set first, and a later change to the
 * roots or the divisor can send a key to a different file. Lookups open the file as a MemoryData
 * view and let CacheFile find the entry; writes build a CacheEntry in memory and pass it to
 * CacheFile. The host name methods sit on top, storing entries with no header text or body.
 */
#include "web/cache/HttpCache.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/digests/DigestMD5.h"
#include "foundation/files/MemoryData.h"
#include "foundation/text/StringBuffer.h"
#include "platform/files/File.h"
#include "web/cache/CacheEntry.h"
#include "web/cache/CacheFile.h"

#include <memory>
#include <string>

namespace vantrel {

namespace {

bool openView(const StringBuffer &path, MemoryData &view) {
    return view.setDataFromFileUtf8(path.getString(), nullptr);
}

} // namespace

HttpCache::HttpCache() = default;

HttpCache::~HttpCache() {
    m_roots.removeAllObjects();
}

void HttpCache::setRoot(int position, const char *path) {
    auto *root = new StringBuffer(path ? path : "");
    root->trimWhitespace();
    root->replaceChar('\\', '/');
    // Strips every trailing separator so that exactly one can be added back: "/tmp/cache//"
    // becomes "/tmp/cache" and then "/tmp/cache/". A null, empty or all-slash path ends up as "/",
    // which pathForKey treats as no cache.
    while (root->lastChar() == '/')
        root->shorten(1);
    root->appendChar('/');
    if (position < 0)
        position = 0;
    // A position past the end doesn't leave a gap: position 5 in an empty list becomes root 0.
    if (position < m_roots.getSize()) {
        delete m_roots.elementAtT<StringBuffer>(position);
        m_roots.setAt(position, root);
    } else {
        m_roots.append(root);
    }
}

bool HttpCache::getRoot(int position, StringBuffer &out) const {
    out.clear();
    const StringBuffer *root = m_roots.elementAtT<StringBuffer>(position);
    if (!root)
        return false;
    out.setSb(*root);
    return true;
}

void HttpCache::clearRoots() {
    m_roots.removeAllObjects();
}

bool HttpCache::pathForKey(const char *key, StringBuffer &out) const {
    out.clear();
    if (!key || m_roots.getSize() == 0)
        return false;
    unsigned char d[16];
    DigestMD5().digestString(StringBuffer(key), d);
    // The digest byte picks the root, so the order and number of roots matter: with three roots,
    // d[0] = 7 gives root 1, but with two roots it also gives root 1 while d[0] = 8 moves from
    // root 2 to root 0.
    const StringBuffer *root = m_roots.elementAtT<StringBuffer>(d[0] % m_roots.getSize());
    // A root of nothing but the separator came from an empty path: no cache there.
    if (!root || root->getSize() <= 1)
        return false;
    out.setSb(*root);
    out.appendInt(d[1]);
    out.appendChar('/');
    out.appendInt(d[2]);
    out.appendChar('/');
    // The setter keeps the divisor at 1 or more, so the modulo can't divide by zero. With the
    // default 1000, a value of 12345 gives "345.caf".
    out.append(std::to_string(load32le(d + 3) % static_cast<uint32_t>(m_divisor)));
    out.append(".caf");
    return true;
}

bool HttpCache::lookupInfo(const char *key, CacheEntrySummary &out) const {
    StringBuffer path;
    MemoryData view;
    uint32_t offset = 0;
    // The order matters: the path must be filled before the file is opened, and the view before it
    // is searched.
    return pathForKey(key, path) && openView(path, view) &&
           CacheFile::findEntry(view, StringBuffer(key), offset, out);
}

CacheEntry *HttpCache::getEntry(const char *key, bool &marked, CacheEntrySummary &summary,
                                uint32_t maxBody) const {
    marked = false;
    StringBuffer path;
    MemoryData view;
    uint32_t offset = 0;
    if (!pathForKey(key, path) || !openView(path, view) ||
        !CacheFile::findEntry(view, StringBuffer(key), offset, summary))
        return nullptr;
    // A zero second stamp is how a marked entry is recognised here. The summary is already filled,
    // so the caller can still read it although the result is null.
    if (summary.secondStamp.isZero()) {
        marked = true;
        return nullptr;
    }
    // Held by unique_ptr so that a failed load frees it; ownership passes to the caller only on
    // success.
    auto entry = std::make_unique<CacheEntry>();
    if (!entry->load(view, offset, maxBody))
        return nullptr;
    return entry.release();
}

bool HttpCache::addEntry(const char *key, const char *headerText, const DataBuffer &body,
                         bool marked, uint8_t byte10, uint8_t flags, uint8_t byte11,
                         const char *tagText) {
    StringBuffer path;
    if (!pathForKey(key, path))
        return false;
    CacheEntry entry;
    entry.build(key, headerText, body, marked, byte10, flags, byte11, tagText);
    return CacheFile::writeEntry(path.getString(), entry);
}

bool HttpCache::replaceEntry(const char *key, const char *headerText, const DataBuffer &body,
                             bool marked, uint8_t byte10, uint8_t flags, uint8_t byte11,
                             const char *tagText) {
    StringBuffer path;
    if (!pathForKey(key, path))
        return false;
    CacheEntry entry;
    entry.build(key, headerText, body, marked, byte10, flags, byte11, tagText);
    // Other keys that share this file lose their entries too, since the whole file goes. The new
    // entry is built beforehand, so only the write remains after the delete.
    platform::deleteFile(path.getString());
    return CacheFile::writeEntry(path.getString(), entry);
}

void HttpCache::dnsKey(const char *host, StringBuffer &out) {
    out.setString("dns://");
    StringBuffer name(host ? host : "");
    name.toLowerCase();
    out.appendSb(name);
}

bool HttpCache::dnsLookup(const char *host, bool &marked, CacheEntrySummary &summary) const {
    marked = false;
    StringBuffer key;
    dnsKey(host, key);
    if (!lookupInfo(key.getString(), summary))
        return false;
    marked = summary.mark != 0;
    return true;
}

bool HttpCache::dnsMarkInvalid(const char *host) {
    StringBuffer key;
    dnsKey(host, key);
    CacheEntrySummary summary;
    const DataBuffer none;
    // Three outcomes: a missing name is added as marked, an unmarked one is left untouched and
    // still reports true, and a marked one is rewritten.
    if (!lookupInfo(key.getString(), summary))
        return addEntry(key.getString(), "", none, true, 0, 0, 0, "");
    if (summary.mark == 0)
        return true;
    return replaceEntry(key.getString(), "", none, true, 0, 0, 0, "");
}

bool HttpCache::dnsMarkResolved(const char *host) {
    StringBuffer key;
    dnsKey(host, key);
    CacheEntrySummary summary;
    if (!lookupInfo(key.getString(), summary))
        return false;
    if (summary.mark != 0) {
        const DataBuffer none;
        replaceEntry(key.getString(), "", none, false, 0, 0, 0, "");
    }
    return true;
}

} // namespace vantrel
