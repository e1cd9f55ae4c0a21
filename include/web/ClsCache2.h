#pragma once
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/ClsBase.h"
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

class DataBuffer;
class LogBase;
class XString;
namespace platform {
struct SystemTime;
}

// The facade of the public Cache class, and the HTTP client's response store: one file per
// resource (a name, normally a URL) under one of several roots, holding the expiration, the
// ETag and the resource's bytes (StoreFile). The file of a name is root number d[0] mod the
// number of roots, with Level 1 the subdirectory d[1], with Level 2 d[1]/d[2], then the 32
// upper-case hexadecimal digits of d and ".dat", d being the MD5 digest of the name's UTF-8
// bytes. The directories it makes are private to the user (0700), and so are its files (0600).
//
// Dates are local times, kept in the files as OLE Automation dates.
class ClsCache2 : public ClsBase {
public:
    ClsCache2();
    ~ClsCache2() override;

    // 0 to 2: values below and above are raised and lowered.
    int get_Level() const { return m_level; }
    void put_Level(int level);
    int get_NumRoots() const { return m_roots.getSize(); }
    // False (logged) for an index outside the list.
    bool GetRoot(int index, XString &out);
    // Every '\' becomes '/' and the root ends in one '/'; a root equal to one already there
    // (ASCII case ignored) is not added again. An empty path is refused (logged).
    void AddRoot(XString &path);
    // The file name of the resource.
    bool GetFilenameX(XString &name, XString &out);

    // Writes the resource's file, replacing an earlier one. An expiration of year 0, or the
    // smallest date (0001-01-01 00:00:00), means none.
    bool SaveToCache(XString &name, const platform::SystemTime &expire, XString &etag,
                     const DataBuffer &data);
    bool SaveToCacheNoExpire(XString &name, XString &etag, const DataBuffer &data);
    // The resource's bytes; sets the last-fetched values.
    bool FetchFromCacheX(XString &name, DataBuffer &out);
    bool IsCachedX(XString &name);
    // True also when the resource has no file.
    bool DeleteFromCache(XString &name);
    // The bulk deletions walk the directories of the current Level under every root and
    // consider only the store's own files (named as it names them and carrying its marker).
    // Each returns the number of files deleted.
    int DeleteAllExpired();
    // Files last written before the date (compared with the file system's times as they are).
    int DeleteOlder(const platform::SystemTime &before);
    int DeleteAll();
    // Writes a new expiration into the resource's file, which must be one of the store's.
    bool UpdateExpiration(XString &name, const platform::SystemTime &expire);
    // False when there is no date to give: no file, not a store file, or no expiration.
    bool GetExpiration(XString &name, platform::SystemTime &out);
    bool GetEtag(XString &name, XString &out);

    // The last successful fetch: resource name, expiration (false when there is none) and
    // ETag; empty texts when nothing was fetched.
    void get_LastResourceFetched(XString &out);
    bool get_LastExpirationFetched(platform::SystemTime &out);
    void get_LastEtagFetchedX(XString &out);
    // The last fetch had an expiration and it has come.
    bool get_LastHitExpired();

    // The HTTP client's side. `name` is UTF-8.
    bool isCached(const StringBuffer &name);
    bool fetch(const StringBuffer &name, DataBuffer &out, LogBase &log);
    // Writes the file (without the NUL after the ETag) with a local expiration time.
    bool saveForHttp(const StringBuffer &name, const platform::SystemTime &expire,
                     const StringBuffer &etag, const DataBuffer &body, LogBase &log);
    bool updateExpiration(const StringBuffer &name, const platform::SystemTime &expire,
                          LogBase &log);
    void removeAllRoots();
    // The last fetch's expiration as an OLE Automation date (0 for none).
    double getLastExpiration() const { return m_lastExpiration; }
    const StringBuffer &getLastEtag() const { return m_lastEtag; }

private:
    enum class Bulk { All, Older, Expired };

    bool getFilename(const StringBuffer &name, StringBuffer &out, LogBase &log);
    bool save(const StringBuffer &name, double expiration, const StringBuffer &etag,
              const DataBuffer &data, bool withNul, LogBase &log);
    bool updateCore(const StringBuffer &name, const platform::SystemTime &expire, LogBase &log);
    // The file's header (at most StoreFile::kMaxHeader bytes of it) into `out`; false with
    // "Failed to load cache file header" when the file cannot be read.
    bool readHeaderBytes(const StringBuffer &path, DataBuffer &out, uint64_t &fileSize,
                         LogBase &log);
    int bulkDelete(Bulk kind, const platform::SystemTime *before, const char *context);

    ExtPtrArray m_roots; // owned StringBuffer
    int m_level = 0;
    StringBuffer m_lastResource;
    double m_lastExpiration = 0.0;
    StringBuffer m_lastEtag;
};

} // namespace vantrel
