#pragma once
#include <Vantrel/ByteArray.h>
#include <Vantrel/DateTime.h>
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>

#include <cstdint>

namespace vantrel {
class ClsCache2;
}

namespace Vantrel {

/// A file cache of resources keyed by a name, normally a URL: one file per resource under one
/// of several root directories, holding its expiration date, its ETag and its bytes.
///
/// The file of a name is root number d[0] mod the number of roots, then with Level 1 the
/// subdirectory d[1], with Level 2 d[1]/d[2], then the 32 upper-case hexadecimal digits of d
/// and ".dat", where d is the MD5 digest of the name's UTF-8 bytes. Http keeps its response
/// store in the same form. Directories the cache makes are private to the user (mode 0700),
/// and so are its files (0600). Dates are local times. A member with no date to give returns
/// DateTime(); a member that fails returns false, null, an empty array or -1, and the error
/// log (LastErrorText and the other LastError members) says why.
class VANTREL_API Cache {
public:
    /// A cache without roots, Level 0.
    Cache();
    /// Frees the object; the files stay.
    ~Cache();
    Cache(const Cache &) = delete;
    Cache &operator=(const Cache &) = delete;

    /// The depth of subdirectories under a root, 0 to 2 (other values are clamped).
    int32_t get_Level();
    /// Sets the depth of subdirectories under a root; below 0 becomes 0, above 2 becomes 2.
    void put_Level(int32_t level);
    /// The number of roots.
    int32_t get_NumRoots();
    /// The root at the index, ending in '/'; null outside the list.
    String GetRoot(int32_t index);
    /// Adds a root directory ('\' read as '/'); one already there, ignoring case, is not added
    /// again, and an empty path is refused.
    void AddRoot(const String &path);
    /// The file name of the resource; empty when there is no root.
    String GetFilename(const String &url);
    /// Writes the resource's file with an expiration (DateTime() for none) and an ETag.
    bool SaveToCache(const String &url, const DateTime &expire, const String &eTag,
                     const ByteArray &data);
    /// Writes the resource's file without an expiration.
    bool SaveToCacheNoExpire(const String &url, const String &eTag, const ByteArray &data);
    /// The resource's bytes; an empty array when it is not cached or its file is no cache file.
    ByteArray FetchFromCache(const String &url);
    /// Whether the resource has a file.
    bool IsCached(const String &url);
    /// Deletes the resource's file; true also when it has none.
    bool DeleteFromCache(const String &url);
    /// Deletes the cache files whose expiration has come; the number deleted.
    int32_t DeleteAllExpired();
    /// Deletes the cache files last written before the date; the number deleted.
    int32_t DeleteOlder(const DateTime &dateTime);
    /// Deletes every cache file; the number deleted. Other files under the roots stay.
    int32_t DeleteAll();
    /// Writes a new expiration into the resource's file.
    bool UpdateExpiration(const String &url, const DateTime &dateTime);
    /// The resource's expiration; DateTime() when it has none or no file.
    DateTime GetExpiration(const String &url);
    /// The resource's ETag; null when it has no file.
    String GetEtag(const String &url);
    /// The name of the last resource fetched; empty when none was.
    String get_LastResourceFetched();
    /// The expiration of the last resource fetched; DateTime() when there is none.
    DateTime get_LastExpirationFetched();
    /// The ETag of the last resource fetched; empty when none was.
    String get_LastEtagFetched();
    /// Whether the last resource fetched had an expiration that has come.
    bool get_LastHitExpired();

    /// The error log of the last call as text, with CR LF line ends.
    String get_LastErrorText();
    /// The error log of the last call as XML, with CR LF line ends.
    String get_LastErrorXml();
    /// The error log of the last call as HTML, with CR LF line ends.
    String get_LastErrorHtml();
    /// Writes the XML error log to the file; false for an empty path or when it cannot be
    /// written.
    bool SaveLastError(const String &path);

private:
    friend struct NativeAccess;
    VANTREL_LOCAL vantrel::ClsCache2 *native() const noexcept { return m_cache.get(); }

    FacadePtr<vantrel::ClsCache2> m_cache;
};

} // namespace Vantrel
