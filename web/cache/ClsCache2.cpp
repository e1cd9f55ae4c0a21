/*
 * Keeps named resources as files below one or more root directories, at a path computed from the
 * MD5 of the resource name, so no index is needed. At least one root must be added before a name
 * can be turned into a path. Saving writes a StoreFile header followed by the data; fetching
 * parses that header, strips it and hands back the rest. A successful fetch also records the name,
 * etag and expiration that the "last" getters report. Expirations are held as OLE date numbers,
 * with 0.0 for none. Bulk deletion walks the directories instead of computing paths.
 */
#include "include/web/ClsCache2.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/digests/DigestMD5.h"
#include "foundation/files/FileSys.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/XString.h"
#include "foundation/time/DateParser.h"
#include "platform/files/DirectoryWalk.h"
#include "platform/files/File.h"
#include "platform/files/FileTime.h"
#include "platform/time/SysTime.h"
#include "web/cache/CacheFiles.h"
#include "web/cache/StoreFile.h"

#include <cstring>
#include <string>
#include <vector>

namespace vantrel {

namespace {

constexpr const char *kNoRoots =
    "No cache roots have been set.  Need to call AddRoot at least once.";

// The root as the store keeps it: '\' as '/', ending in exactly one '/'.
void normaliseRoot(StringBuffer &root) {
    root.trimWhitespace();
    root.replaceChar('\\', '/');
    // All trailing slashes go before one is added, so "C:\cache\\" becomes "C:/cache/". A root of
    // "/" comes out as the single character '/', which getFilename refuses and bulkDelete skips.
    while (root.lastChar() == '/')
        root.shorten(1);
    root.appendChar('/');
}

// The record of DateTime() and a zero year both stand for "no expiration".
bool isNoDate(const platform::SystemTime &t) {
    return t.wYear == 0 || (t.wYear == 1 && t.wMonth == 1 && t.wDay == 1 && t.wHour == 0 &&
                            t.wMinute == 0 && t.wSecond == 0);
}

bool toOleDate(const platform::SystemTime &t, double &out, LogBase &log) {
    out = 0.0;
    // A missing date is a success with 0.0, the value stored for "no expiration".
    if (isNoDate(t))
        return true;
    bool ok = false;
    out = DateParser::systemTimeToVariant(&t, &ok);
    if (!ok) {
        log.logError("Invalid expiration date.");
        return false;
    }
    return true;
}

// The clock is read as local time and stored dates are compared with it unconverted, so an
// expiration has to be given in local time to lapse at the intended moment.
double nowAsOleDate() {
    platform::SystemTime now;
    platform::getLocalTime(now);
    return DateParser::systemTimeToVariant(&now);
}

void logDate(LogBase &log, const char *name, double date) {
    platform::SystemTime t;
    StringBuffer text;
    // A zero date, or one that cannot be converted, is logged as empty text.
    if (date != 0.0 && DateParser::variantToSystemTime(&date, &t))
        DateParser::generateDateRFC822(&t, text);
    log.logData(name, text.getString());
}

bool fileExists(const StringBuffer &path) {
    platform::FileStatus st;
    return platform::getFileStatus(path.getString(), st) && st.isRegular;
}

} // namespace

ClsCache2::ClsCache2() = default;

ClsCache2::~ClsCache2() {
    m_roots.removeAllObjects();
}

// Values are clamped to 0..2, so 5 becomes 2. The level is part of each computed path: files saved
// under one level are not found after a change to another.
void ClsCache2::put_Level(int level) {
    m_level = level < 0 ? 0 : level > 2 ? 2 : level;
}

bool ClsCache2::GetRoot(int index, XString &out) {
    FacadeContext ctx(*this, "GetRoot");
    out.clear();
    const StringBuffer *root = m_roots.elementAtT<StringBuffer>(index);
    if (!root) {
        getLog().logError("Failed to get root at index");
        getLog().logDataInt("index", index);
        return false;
    }
    out.setFromUtf8(root->getString());
    return true;
}

void ClsCache2::AddRoot(XString &path) {
    FacadeContext ctx(*this, "AddRoot");
    StringBuffer root(path.getUtf8());
    root.trimWhitespace();
    if (root.getSize() == 0) {
        // "" would put the files into the current directory.
        getLog().logError("The cache root is empty.");
        return;
    }
    normaliseRoot(root);
    for (int i = 0; i < m_roots.getSize(); ++i) {
        const StringBuffer *existing = m_roots.elementAtT<StringBuffer>(i);
        // Roots that differ only in case count as the same. A repeated root is ignored without an
        // error, which keeps it from taking a second share of the names.
        if (existing && existing->equalsIgnoreCase(root.getString()))
            return;
    }
    m_roots.append(new StringBuffer(root));
}

// Forgets the roots; the files below them stay on disk.
void ClsCache2::removeAllRoots() {
    m_roots.removeAllObjects();
}

// Computes the path without touching the disk. The same name, roots, root order and level give the
// same path, which is what lets a later fetch find what a save wrote.
bool ClsCache2::getFilename(const StringBuffer &name, StringBuffer &out, LogBase &log) {
    LogContextExitor ctx(log, "GetFilename");
    out.clear();
    if (m_roots.getSize() == 0) {
        log.logError(kNoRoots);
        return false;
    }
    unsigned char d[16];
    DigestMD5().digestString(name, d);
    // The first digest byte picks the root, so the number and order of the roots matter: a byte of
    // 8 picks index 0 of two roots but index 2 of three. Adding a root can therefore put existing
    // files out of reach.
    const int index = d[0] % m_roots.getSize();
    const StringBuffer *root = m_roots.elementAtT<StringBuffer>(index);
    if (!root || root->getSize() <= 1) {
        log.logError("Failed to get root at index");
        log.logDataInt("index", index);
        return false;
    }
    out.setSb(*root);
    // The next digest bytes name the subdirectories in decimal. With level 2 and a digest starting
    // 05 1F A0, the path is the root, then "31/160/", then "051FA0..." and ".dat".
    if (m_level >= 1) {
        out.appendInt(d[1]);
        out.appendChar('/');
    }
    if (m_level >= 2) {
        out.appendInt(d[2]);
        out.appendChar('/');
    }
    static const char kHex[] = "0123456789ABCDEF";
    // The file name carries all 16 bytes as 32 hex digits, including those already used for the
    // root and the directories.
    for (unsigned char b : d) {
        out.appendChar(kHex[b >> 4]);
        out.appendChar(kHex[b & 15]);
    }
    out.append(".dat");
    return true;
}

bool ClsCache2::GetFilenameX(XString &name, XString &out) {
    FacadeContext ctx(*this, "GetFilename");
    out.clear();
    StringBuffer path;
    if (!getFilename(StringBuffer(name.getUtf8()), path, getLog()))
        return false;
    out.setFromUtf8(path.getString());
    return true;
}

// Shared by the public saves and the HTTP save. `withNul` goes on to the header builder, and false
// also turns on the logging of the name and path.
bool ClsCache2::save(const StringBuffer &name, double expiration, const StringBuffer &etag,
                     const DataBuffer &data, bool withNul, LogBase &log) {
    StringBuffer path;
    if (!getFilename(name, path, log)) {
        log.logError("Failed to convert resource name to filename");
        return false;
    }
    if (!withNul) {
        log.logData("ResourceName", name.getString());
        log.logData("CacheFilename", path.getString());
    }
    // The directories must exist before replaceFile runs, as it does not create them.
    if (!CacheFiles::ensureDirectoriesFor(path.getString())) {
        log.logError("Failed to create the cache file's directory.");
        log.logData("filename", path.getString());
        return false;
    }
    DataBuffer header;
    StoreFile::buildHeader(expiration, etag, withNul, header);
    // Header and data go in as two blocks, so the data need not be copied behind the header first.
    // On failure an earlier file for this name remains.
    if (!CacheFiles::replaceFile(path.getString(), header.getData2(), header.getSize(),
                                 data.getData2(), data.getSize())) {
        log.logError("Failed to write the cache file.");
        log.logData("filename", path.getString());
        return false;
    }
    return true;
}

bool ClsCache2::SaveToCache(XString &name, const platform::SystemTime &expire, XString &etag,
                            const DataBuffer &data) {
    FacadeContext ctx(*this, "SaveToCache");
    double expiration = 0.0;
    // The date is converted before the save begins, so a bad date leaves an existing entry as it
    // was.
    if (!toOleDate(expire, expiration, getLog()))
        return false;
    return save(StringBuffer(name.getUtf8()), expiration, StringBuffer(etag.getUtf8()), data, true,
                getLog());
}

bool ClsCache2::SaveToCacheNoExpire(XString &name, XString &etag, const DataBuffer &data) {
    FacadeContext ctx(*this, "SaveToCacheNoExpire");
    return save(StringBuffer(name.getUtf8()), 0.0, StringBuffer(etag.getUtf8()), data, true,
                getLog());
}

bool ClsCache2::saveForHttp(const StringBuffer &name, const platform::SystemTime &expire,
                            const StringBuffer &etag, const DataBuffer &body, LogBase &log) {
    LogContextExitor ctx(log, "SaveToCache");
    double expiration = 0.0;
    if (!toOleDate(expire, expiration, log))
        return false;
    return save(name, expiration, etag, body, false, log);
}

// Returns the data even when the entry has expired; the caller asks get_LastHitExpired afterwards.
// The "last" fields are cleared first and set once the header has parsed, so a failed fetch does
// not leave the values of an earlier hit.
bool ClsCache2::fetch(const StringBuffer &name, DataBuffer &out, LogBase &log) {
    m_lastEtag.clear();
    m_lastResource.clear();
    m_lastExpiration = 0.0;
    out.clear();
    StringBuffer path;
    if (!getFilename(name, path, log)) {
        log.logError("Failed to convert resource name to filename");
        return false;
    }
    log.logData("CacheFilename", path.getString());
    // Testing first lets a plain miss be logged as such and not as a load failure.
    if (!fileExists(path)) {
        log.logError("The resource is not in the cache.");
        return false;
    }
    DataBuffer file;
    if (!file.loadFileUtf8(path.getString(), &log)) {
        log.logError("Failed to load cache file");
        return false;
    }
    StoreFile::Header header;
    // The whole file is in memory here, so the bytes at hand and the file size are the same
    // number. GetEtag passes two different ones.
    switch (StoreFile::parseHeader(file.getData2(), file.getSize(), file.getSize(), header)) {
    case StoreFile::Verdict::Ok:
        break;
    case StoreFile::Verdict::BadHeaderSize:
        log.logError("Invalid header size");
        log.logError("Failed to load cache file");
        return false;
    case StoreFile::Verdict::NotCacheFile:
        log.logError("Not a valid cache file.");
        return false;
    }
    m_lastEtag.setSb(header.etag);
    m_lastResource.setSb(name);
    m_lastExpiration = header.expiration;
    logDate(log, "Expiration", header.expiration);
    // What is left after the header is the resource itself, and that buffer is handed to the
    // caller.
    file.removeHead(header.length);
    out.takeBuffer(file);
    return true;
}

bool ClsCache2::FetchFromCacheX(XString &name, DataBuffer &out) {
    FacadeContext ctx(*this, "FetchFromCache");
    return fetch(StringBuffer(name.getUtf8()), out, getLog());
}

// Tests that a regular file exists at the computed path. The header is not read, so an expired
// entry also counts as cached.
bool ClsCache2::isCached(const StringBuffer &name) {
    if (m_roots.getSize() == 0)
        return false;
    // A null log keeps this yes-or-no question from adding entries to the caller's log.
    LogNull quiet;
    StringBuffer path;
    return getFilename(name, path, quiet) && fileExists(path);
}

bool ClsCache2::IsCachedX(XString &name) {
    return isCached(StringBuffer(name.getUtf8()));
}

bool ClsCache2::DeleteFromCache(XString &name) {
    FacadeContext ctx(*this, "DeleteFromCache");
    LogBase &log = getLog();
    StringBuffer path;
    if (!getFilename(StringBuffer(name.getUtf8()), path, log)) {
        log.logError("Failed to convert resource name to filename");
        return false;
    }
    log.logData("filename", path.getString());
    platform::FileStatus st;
    // An entry that is not there counts as deleted, so deleting the same name twice succeeds both
    // times.
    if (!platform::getFileStatus(path.getString(), st, false))
        return true;
    if (!platform::deleteFile(path.getString())) {
        log.logError("Failed to delete file");
        log.logData("filename", path.getString());
        return false;
    }
    return true;
}

// Reads no more than kMaxHeader bytes from the start of the file, so a query about the header does
// not load a large body. `fileSize` still gets the full size, which parseHeader needs besides the
// bytes read.
bool ClsCache2::readHeaderBytes(const StringBuffer &path, DataBuffer &out, uint64_t &fileSize,
                                LogBase &log) {
    out.clear();
    fileSize = 0;
    platform::File file;
    bool ok = file.open(path.getString(), platform::kGenericRead, platform::kOpenExisting, 0) &&
              file.getSize(fileSize);
    if (ok) {
        const uint32_t want = static_cast<uint32_t>(
            fileSize < StoreFile::kMaxHeader ? fileSize : StoreFile::kMaxHeader);
        // An empty file asks for one byte of capacity and then reads 0 bytes, which is a success
        // with an empty buffer; the callers' header checks judge it.
        ok = out.ensureCapacity(want > 0 ? want : 1);
        const int64_t got = ok ? file.readAt(0, out.getData2(), want) : -1;
        // A short read is a failure. The data size is set afterwards because readAt fills the
        // buffer's memory directly.
        ok = got == static_cast<int64_t>(want);
        if (ok)
            out.setDataSize(want);
    }
    if (!ok) {
        log.logError("Failed to load cache file header");
        log.logData("filename", path.getString());
    }
    return ok;
}

bool ClsCache2::GetEtag(XString &name, XString &out) {
    FacadeContext ctx(*this, "GetEtag");
    LogBase &log = getLog();
    out.clear();
    StringBuffer path;
    if (!getFilename(StringBuffer(name.getUtf8()), path, log)) {
        log.logError("Failed to convert resource name to filename");
        return false;
    }
    DataBuffer bytes;
    uint64_t size = 0;
    if (!readHeaderBytes(path, bytes, size, log))
        return false;
    StoreFile::Header header;
    const StoreFile::Verdict v =
        StoreFile::parseHeader(bytes.getData2(), bytes.getSize(), size, header);
    if (v != StoreFile::Verdict::Ok) {
        log.logError(v == StoreFile::Verdict::BadHeaderSize ? "Invalid header size"
                                                            : "Not a valid cache file.");
        return false;
    }
    out.setFromUtf8(header.etag.getString());
    return true;
}

// False has two meanings: an error, or a resource saved without expiration, which is logged as
// information. In both cases `out` is a default SystemTime.
bool ClsCache2::GetExpiration(XString &name, platform::SystemTime &out) {
    FacadeContext ctx(*this, "GetExpiration");
    LogBase &log = getLog();
    out = platform::SystemTime();
    StringBuffer path;
    if (!getFilename(StringBuffer(name.getUtf8()), path, log)) {
        log.logError("Failed to convert resource name to filename");
        return false;
    }
    DataBuffer bytes;
    uint64_t size = 0;
    if (!readHeaderBytes(path, bytes, size, log))
        return false;
    double expiration = 0.0;
    // The marker and the date field are enough here, so the rest of the header is not parsed.
    if (!StoreFile::hasMarker(bytes.getData2(), bytes.getSize()) ||
        !StoreFile::readExpiration(bytes.getData2(), bytes.getSize(), expiration)) {
        log.logError("Not a valid cache file.");
        return false;
    }
    if (expiration == 0.0) {
        log.logInfo("The resource was saved without expiration.");
        return false;
    }
    if (!DateParser::variantToSystemTime(&expiration, &out)) {
        // A failed conversion may have filled some fields, so the result is reset.
        out = platform::SystemTime();
        log.logError("The cache file's expiration is not a valid date.");
        return false;
    }
    return true;
}

// Overwrites the date field in place and leaves the etag and the data alone. A date that stands
// for "none" is stored as 0.0, which makes the entry one without expiration.
bool ClsCache2::updateCore(const StringBuffer &name, const platform::SystemTime &expire,
                           LogBase &log) {
    double expiration = 0.0;
    if (!toOleDate(expire, expiration, log))
        return false;
    StringBuffer path;
    if (!getFilename(name, path, log)) {
        log.logError("Failed to convert resource name to filename");
        return false;
    }
    platform::File file;
    if (!file.open(path.getString(), platform::kGenericRead | platform::kGenericWrite,
                   platform::kOpenExisting, platform::kOpenNoFollow)) {
        log.logError("Failed to open file");
        log.logData("filename", path.getString());
        return false;
    }
    // The buffer reaches just to the end of the marker. A file too short for it is refused, so no
    // date is written into a file that is not a cache file.
    unsigned char head[StoreFile::kMarkerAt + 2];
    if (file.readAt(0, head, sizeof head) != static_cast<int64_t>(sizeof head) ||
        !StoreFile::hasMarker(head, sizeof head)) {
        log.logError("Not a valid cache file.");
        log.logData("filename", path.getString());
        return false;
    }
    // The write goes to the current position, so it has to be set to the date field first.
    if (!file.seek(StoreFile::kExpirationAt, platform::SeekFrom::Begin)) {
        log.logError("Failed to seek to position in cache file.");
        return false;
    }
    uint64_t bits = 0;
    // The double is taken as its 64 bits and written low byte first, so the file does not depend
    // on the machine's byte order. For 1.0 the bytes are six zeros, then F0 and 3F.
    std::memcpy(&bits, &expiration, sizeof bits);
    unsigned char field[8];
    for (int i = 0; i < 8; ++i)
        field[i] = static_cast<unsigned char>(bits >> (8 * i));
    if (!file.writeAll(field, sizeof field)) {
        log.logError("Failed to update cache file.");
        log.logData("filename", path.getString());
        return false;
    }
    return true;
}

bool ClsCache2::UpdateExpiration(XString &name, const platform::SystemTime &expire) {
    FacadeContext ctx(*this, "UpdateExpiration");
    return updateCore(StringBuffer(name.getUtf8()), expire, getLog());
}

bool ClsCache2::updateExpiration(const StringBuffer &name, const platform::SystemTime &expire,
                                 LogBase &log) {
    LogContextExitor ctx(log, "UpdateExpiration");
    return updateCore(name, expire, log);
}

void ClsCache2::get_LastResourceFetched(XString &out) {
    out.setFromUtf8(m_lastResource.getString());
}

bool ClsCache2::get_LastExpirationFetched(platform::SystemTime &out) {
    out = platform::SystemTime();
    // An empty resource name means that there is no successful fetch to report on; a date of 0.0
    // means that the fetched entry has no expiration.
    if (m_lastResource.getSize() == 0 || m_lastExpiration == 0.0)
        return false;
    if (!DateParser::variantToSystemTime(&m_lastExpiration, &out)) {
        out = platform::SystemTime();
        return false;
    }
    return true;
}

void ClsCache2::get_LastEtagFetchedX(XString &out) {
    out.clear();
    if (m_lastResource.getSize() > 0)
        out.setFromUtf8(m_lastEtag.getString());
}

bool ClsCache2::get_LastHitExpired() {
    // Without a fetched resource, or without an expiration, nothing can have expired.
    if (m_lastExpiration == 0.0 || m_lastResource.getSize() == 0)
        return false;
    // Reaching the exact time counts as expired, the same rule that bulkDelete follows.
    return nowAsOleDate() >= m_lastExpiration;
}

// Does the work of the three public deletions and returns how many files were removed. For each
// root it first collects the directories at the depth of the current level, then examines the
// files in them. `before` is read for Bulk::Older alone; the other two kinds pass null.
int ClsCache2::bulkDelete(Bulk kind, const platform::SystemTime *before, const char *context) {
    FacadeContext ctx(*this, context);
    LogBase &log = getLog();
    // The time is taken once, so all files of a run are measured against the same moment.
    const double now = nowAsOleDate();
    int deleted = 0;
    for (int r = 0; r < m_roots.getSize(); ++r) {
        const StringBuffer *root = m_roots.elementAtT<StringBuffer>(r);
        if (!root || root->getSize() <= 1)
            continue;
        // The directories that the current Level puts files into; symlinks are not entered.
        std::vector<std::string> dirs{root->getString()};
        // Each pass replaces the list with its subdirectories: at level 2 it goes from the root to
        // "31/" and then to "31/160/". Level 0 leaves just the root. Files saved under a different
        // level are not reached.
        for (int depth = 0; depth < m_level; ++depth) {
            std::vector<std::string> next;
            for (const std::string &dir : dirs) {
                platform::DirectoryListing list;
                // A directory that cannot be listed is left out, and the run goes on with the
                // others.
                if (!list.read(dir.c_str(), false))
                    continue;
                for (size_t i = 0; i < list.size(); ++i) {
                    if (list.isDirectory(i) && !list.isLink(i))
                        next.push_back(dir + list.name(i) + "/");
                }
            }
            dirs.swap(next);
        }
        for (const std::string &dir : dirs) {
            platform::DirectoryListing list;
            if (!list.read(dir.c_str(), false))
                continue;
            for (size_t i = 0; i < list.size(); ++i) {
                // The roots may hold other files, so a file must pass the name test here and the
                // marker test below before it can be deleted.
                if (list.isDirectory(i) || list.isLink(i) ||
                    !StoreFile::isStoreFileName(list.name(i)))
                    continue;
                const std::string path = dir + list.name(i);
                platform::File file;
                unsigned char head[StoreFile::kExpirationAt + 8];
                int64_t got = -1;
                if (file.open(path.c_str(), platform::kGenericRead, platform::kOpenExisting,
                              platform::kOpenNoFollow))
                    got = file.readAt(0, head, sizeof head);
                platform::FileStatus st;
                // The status comes from the open file, so the write time belongs to the same file
                // as the bytes just read.
                const bool examined = got >= 0 && file.getStatus(st) && st.isRegular;
                // Closed before the deletion, since Windows can refuse to delete a file that is
                // still open.
                file.close();
                // `got` may be less than the buffer for a short file; passing it on keeps the
                // checks from using bytes that were not read.
                if (!examined || !StoreFile::hasMarker(head, static_cast<uint64_t>(got)))
                    continue;
                bool remove = kind == Bulk::All;
                if (kind == Bulk::Older) {
                    platform::SystemTime written;
                    // A file written exactly at `before` stays. One whose write time cannot be
                    // converted stays too.
                    remove = platform::fileTimeToSystemTime(st.lastWriteTime, written) &&
                             DateParser::systemTimeToVariant(&written) <
                                 DateParser::systemTimeToVariant(before);
                } else if (kind == Bulk::Expired) {
                    double expiration = 0.0;
                    // An expiration of 0.0 would compare as long past, so it is excluded
                    // explicitly to keep entries saved without one.
                    remove =
                        StoreFile::readExpiration(head, static_cast<uint64_t>(got), expiration) &&
                        expiration != 0.0 && expiration <= now;
                }
                // A file that cannot be deleted is not counted and does not stop the run.
                if (remove && platform::deleteFile(path.c_str()))
                    ++deleted;
            }
        }
    }
    log.logDataInt("NumFilesDeleted", deleted);
    return deleted;
}

int ClsCache2::DeleteAll() {
    return bulkDelete(Bulk::All, nullptr, "DeleteAll");
}

int ClsCache2::DeleteOlder(const platform::SystemTime &before) {
    return bulkDelete(Bulk::Older, &before, "DeleteOlder");
}

int ClsCache2::DeleteAllExpired() {
    return bulkDelete(Bulk::Expired, nullptr, "DeleteAllExpired");
}

} // namespace vantrel
