#pragma once
#include "foundation/core/VantrelObject.h"
#include "platform/files/FileTime.h"
#include "platform/time/SysTime.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vantrel {

class AltData;
class ClsZip2;
class DataBuffer;
class FileEntrySource;
class LogBase;
class MemoryData;
class MemoryDataPool;
class Output;
class ProgressMonitor;
class SimpleArchive;
class StringBuffer;
class XString;
class ZipCryptParams;
class ZipEntryCache;
class ZipRecordWriter;
struct ZipLocalHeader;
struct ZipNameRule;
class ZipWalkEntry;
namespace platform {
class BeneathDir;
}

// One entry of a Zip archive object: a named piece of data that the archive writes as a local
// header, the data and a central directory record. Where the data comes from decides the kind:
// mapped (inside the archive it was opened from), file (a file on disk, read when the archive is
// written), memory (plain bytes held in an AltData), none (no data; skipped everywhere).
//
// Entry facades and the archive find an entry by its entry id, from a process-wide counter whose
// first value is 1. The registry of the archive (ZipSystem) owns the object; the archive lists
// hold references on it, and the last list to let go turns it into kind none.
class ClsZipEntry2 : public VantrelObject {
public:
    static constexpr uint8_t kCheckByte = 207;

    enum Kind : uint8_t { kMapped = 0, kFile = 1, kMemory = 2, kNone = 3 };

    // Kind none, method 8, level 6; takes the next entry id.
    ClsZipEntry2();
    ClsZipEntry2(const ClsZipEntry2 &) = delete;
    ClsZipEntry2 &operator=(const ClsZipEntry2 &) = delete;
    ~ClsZipEntry2() override;

    // Creators; each gives a new entry of its kind bound to the archive. Names are UTF-8 with
    // backslashes turned into slashes.
    static ClsZipEntry2 *createFileEntry(ClsZip2 *zip, const char *utf8Name,
                                         const char *utf8FullPath);
    // A copy of the bytes (none for length 0); null when they cannot be held.
    static ClsZipEntry2 *createMemoryEntry(ClsZip2 *zip, const char *utf8Name, const void *data,
                                           uint32_t length);
    // Raw deflate data, inflated at once; null ("Failed to inflate data") when it does not
    // inflate or its plain data would pass `maxSize` bytes.
    static ClsZipEntry2 *createFromCompressed(ClsZip2 *zip, const char *utf8Name, const void *data,
                                              uint32_t length, LogBase &log,
                                              uint64_t maxSize = UINT64_MAX);
    // Takes over the walked entry. A directory is an entry whose external attributes say so
    // (ZipFormat::isDirectoryAttribute) or whose name ends in "/".
    static ClsZipEntry2 *createFromWalkEntry(ClsZip2 *zip, ZipWalkEntry *walked);

    // The name with slashes turned into backslashes (a mapped entry without a name of its own
    // gives the walked entry's); nothing appended when there is none.
    void get_FileName(StringBuffer &out) const;
    void get_FileNameX(XString &out) const;
    void put_FileName(XString &name);
    void get_Comment(StringBuffer &out) const;
    void put_Comment(const char *text);

    // 32-bit lengths as the Zip records hold them.
    uint32_t get_UncompressedLength() const;
    uint32_t get_CompressedLength() const;
    uint8_t get_EntryType() const;
    int32_t get_EntryID() const;
    int32_t getEntryId() const { return m_entryId; }
    bool get_IsDirectory() const;
    uint8_t get_CompressionMethod() const;
    // 0 stays 0; anything else becomes 8.
    void put_CompressionMethod(int32_t method);
    uint8_t get_CompressionLevel() const;
    // 0, 6, 7, 8 and 9 are kept; every other value becomes 6.
    void put_CompressionLevel(int32_t level);

    // The entry's time as a UTC file time: a mapped entry's DOS time taken as local time, a
    // file's last write time, a memory entry's own time; the local clock, unconverted, when
    // there is nothing to ask.
    void getFileTime(platform::FileTime &out) const;
    // An explicit date of a file entry, else getFileTime's calendar fields.
    void get_FileDateTime(platform::SystemTime &out) const;
    // Mapped: both stored headers get the DOS date and time; file: the explicit date used when
    // writing; memory: the entry's DOS date and time. No time-zone change in any case.
    void put_FileDateTime(const platform::SystemTime &time);
    // True unless a file at the entry's name exists and is not older than the entry.
    bool isNewerThanFile() const;

    // The archive's current encryption settings; nothing without an archive.
    void getCryptParams(ZipCryptParams &out) const;
    ClsZip2 *getZip() const;
    bool isKindNone() const;

    void incRefCount();
    // Subtracts one unless the count is 0.
    void decRefCount();
    uint32_t getRefCount() const;
    // Releases name, comment, header cache and data, forgets the archive and becomes kind none.
    void clearData();

    // The archive's log (an entry has none of its own); nothing without an archive.
    void GetLogXml(XString &out, bool crlf) const;
    void GetLogHtml(XString &out, bool crlf) const;
    void GetLogText(XString &out, bool crlf) const;
    // True without an archive.
    bool SaveXmlLog(XString &path) const;

    void setExcluded(bool on);
    bool isExcluded() const;
    void setWritten(bool on);
    bool isWritten() const;
    void setDirectory(bool on);
    bool isDirectory() const;

    // The size the archive writer counts progress against: the walked entry's uncompressed
    // size, the file's size, the memory data's size; 0 for kind none. 64-bit.
    uint64_t getSourceSize() const;
    // Whether the entry's data is read from the file at `utf8Path` (an entry of the archive
    // opened from that file).
    bool readsFromFile(const char *utf8Path) const;

    // Writes the local header and data at `offset` (the archive position of the next byte,
    // advanced by what was written); `compressedSize` and `crc` receive what the header
    // carries. On failure the output is moved back to where the entry began and `offset` keeps
    // its value; `sourceMissing` tells a vanished source file apart. Kind none writes nothing.
    bool writeLocal(Output *out, uint64_t &offset, ProgressMonitor *progress, LogBase &log,
                    uint64_t &compressedSize, uint32_t &crc, MemoryDataPool *pool, int codePage,
                    bool &sourceMissing);
    // The central directory record of the last local write.
    bool writeCentral(Output *out, uint64_t &offset, LogBase &log, MemoryDataPool *pool,
                      int codePage);

    // Writes the entry as a record of the simple archive (SimpleArchive, WriteExe2): a mapped
    // entry with its name, time and plain data (or as a directory), a file entry from its file
    // under its name as DiscardPaths and PathPrefix make it, a memory entry from its bytes.
    // The second value is not read. False, with the reason logged, when the record could not
    // be written.
    bool addToSimpleArchive(SimpleArchive &archive, uint32_t unused, LogBase &log);

    // The kind data, for the readers of the entry (null when of another kind).
    ZipWalkEntry *getWalkEntry() const { return m_walk.get(); }
    AltData *getAltData() const { return m_alt.get(); }
    FileEntrySource *getFileSource() const { return m_file.get(); }

    // Reading and extracting the plain data. Every read of a mapped entry is checked against
    // its stored CRC-32 and size; names are placed beneath the target directory, never through
    // a symlink, and a file appears under its name only once it is complete and checked.
    // The plain data in `out` (cleared first); a null log discards the messages. Data that
    // would pass `maxSize` bytes fails with `out` empty: a mapped entry's decoder stops there,
    // whatever its records claim.
    bool inflateToBuffer(DataBuffer &out, LogBase *log, uint64_t maxSize = UINT64_MAX);
    bool Inflate(DataBuffer &out, uint64_t maxSize = UINT64_MAX);
    // With `crlf` LF line ends become CR LF, without it every CR is dropped; replaces `out`.
    bool InflateToStringAnsi(bool crlf, StringBuffer &out);
    // Appends the plain bytes unchanged.
    bool InflateToStringAnsi2(StringBuffer &out);
    bool InflateToUnicode(const char *charsetName, XString &out);
    // Writes the entry below the directory (created when missing), with or without its
    // directory parts.
    bool Extract(XString &dir);
    bool ExtractInto(XString &dir);
    // The archive-level writer: the entry below `target`, with time and attributes.
    bool extractToDisk(const platform::BeneathDir &target, bool withoutPaths, LogBase &log,
                       ProgressMonitor *monitor, const char *tempDir, MemoryDataPool *pool);
    // isNewerThanFile for the file the entry would be extracted to below `target`.
    bool isNewerThanFileBelow(const platform::BeneathDir &target) const;
    // The stored bytes of a WinZip AES entry decrypted (still compressed by their method).
    bool aesDecryptToBuffer(MemoryData &view, DataBuffer &out, bool *wrongPassword,
                            bool *authenticationFailed, LogBase &log);
    bool aesDecryptToOutput(MemoryData &view, Output *out, bool *wrongPassword,
                            bool *authenticationFailed, LogBase &log);

    // The entry's data in the form the archive stores it: a mapped entry's bytes as they are,
    // a file or memory entry's compressed (and encrypted) with the archive's settings.
    bool Copy(DataBuffer &out);
    bool CopyToBase64(StringBuffer &out);
    bool CopyToHex(StringBuffer &out);
    bool compressFile(const char *utf8Path, Output *out, LogBase *log, uint32_t *compressedSize,
                      uint32_t *crc, bool *directory);
    bool compressData(const void *data, uint32_t length, Output *out, LogBase *log,
                      uint32_t *compressedSize, uint32_t *crc);
    // Makes a mapped or file entry a memory entry holding its plain data; false leaves it as
    // it was.
    bool convertToMemory();
    bool AppendData(const DataBuffer &data);
    bool ReplaceData(const DataBuffer &data);

private:
    enum Flag : uint8_t { kExcluded = 1, kWritten = 2, kDirectory = 4 };

    void check() const;
    // Reading (ClsZipEntry2Read.cpp, ClsZipEntry2Copy.cpp).
    bool extractBelow(XString &dir, bool withoutPaths, const char *context);
    bool extractFileEntry(const platform::BeneathDir &target, bool withoutPaths, LogBase &log);
    bool extractMemoryEntry(const platform::BeneathDir &target, bool withoutPaths, LogBase &log);
    bool extractMappedEntry(const platform::BeneathDir &target, bool withoutPaths, LogBase &log,
                            MemoryDataPool *pool);
    bool extractMappedToDisk(const platform::BeneathDir &target, bool withoutPaths, LogBase &log,
                             ProgressMonitor *monitor, const char *tempDir, MemoryDataPool *pool);
    // The plain data of a mapped entry into `out`, checked against the stored CRC-32 and size.
    bool decodeMapped(MemoryData &view, Output &out, bool refuseImploded, ProgressMonitor *monitor,
                      const char *tempDir, LogBase &log);
    // The archive bytes of a mapped entry: the memory image or the pool's view.
    MemoryData *archiveView(MemoryDataPool &pool, LogBase &log) const;
    // Where the entry goes below the target ('/'-separated); false, logged, for an unsafe name.
    bool targetName(bool withoutPaths, std::string &rel, bool &isDir, LogBase &log) const;
    // A mapped entry's time from its central record (local header when there is none).
    bool storedFileTime(platform::FileTime &out) const;
    // How prepareTarget left an entry's place below the target.
    enum class Placed {
        Refused,   // the name is unsafe or empty (logged)
        Directory, // a directory entry: made (with its time), or nothing to make without paths
        DirectoryFailed, // a directory entry whose directory could not be made (logged)
        File,            // a file entry whose parent directories stand: write it to `rel`
        ParentsFailed,   // a file entry whose parent directories could not be made (logged)
    };
    // Finds the entry's name below the target (`rel`) and makes the directories it needs before
    // anything is written; `dirTime`, when given, is set on a directory entry's directory.
    Placed prepareTarget(const platform::BeneathDir &target, bool withoutPaths,
                         const platform::FileTime *dirTime, std::string &rel, LogBase &log) const;
    bool copyCompressedMapped(DataBuffer &out, LogBase &log);
    bool copyFileEntry(DataBuffer &out, LogBase &log);
    bool copyMemoryEntry(DataBuffer &out, LogBase &log);
    bool copyByKind(DataBuffer &out, LogBase &log);
    void setFlag(uint8_t bit, bool on);
    // A new entry of the kind bound to the archive, named from UTF-8.
    static ClsZipEntry2 *newEntry(ClsZip2 *zip, uint8_t kind, const char *utf8Name);
    // The stored name: the own name or the walked one, DiscardPaths and PathPrefix applied.
    void storedName(bool fromFileSystem, StringBuffer &out) const;
    // How this entry's name is written under the archive's code page: made by MS-DOS as every
    // entry this library makes and an opened archive's entry whose record says so (or that has
    // none), the walked name kept unless the entry was renamed.
    ZipNameRule nameRule(int codePage) const;

    bool writeLocalMapped(Output &out, uint64_t &offset, ProgressMonitor *progress, LogBase &log,
                          uint64_t &compressedSize, uint32_t &crc, MemoryDataPool *pool,
                          int codePage);
    bool writeLocalFile(Output &out, uint64_t &offset, ProgressMonitor *progress, LogBase &log,
                        uint64_t &compressedSize, uint32_t &crc, int codePage, bool &sourceMissing);
    bool writeLocalMemory(Output &out, uint64_t &offset, ProgressMonitor *progress, LogBase &log,
                          uint64_t &compressedSize, uint32_t &crc, int codePage);
    bool writeCentralMapped(Output &out, uint64_t &offset, LogBase &log, int codePage);
    bool writeCentralFile(Output &out, uint64_t &offset, LogBase &log, int codePage);
    bool writeCentralMemory(Output &out, uint64_t &offset, LogBase &log, int codePage);
    // The central record both kinds share: the header cache, the stored name, the AE field for
    // WinZip AES, the comment. `base` gives the fields taken over from an opened archive.
    bool writeCentralRecord(Output &out, uint64_t &offset, LogBase &log, int codePage,
                            bool fromFileSystem, const unsigned char *base);
    // Completes a local record whose data is written: sizes and CRC go back into its header (with
    // the own-cipher field when `ownCipher` is given) and the cache keeps what the central
    // record repeats.
    bool finishLocal(ZipRecordWriter &writer, ZipLocalHeader &header, uint64_t headerOffset,
                     uint32_t nameLength, uint32_t extraLength, const ZipCryptParams *ownCipher,
                     const ZipEntryCache &facts, LogBase &log, uint64_t &offset,
                     uint64_t &compressedSize, uint32_t &crc);
    // The compressed bytes of a mapped entry copied as they are.
    bool copyStoredBytes(Output &out, MemoryData &view, ProgressMonitor *progress, LogBase &log);

    uint8_t m_magic = kCheckByte;
    uint32_t m_refCount = 0;
    uint8_t m_kind = kNone;
    uint8_t m_method = 8;
    uint8_t m_level = 6;
    uint8_t m_flags = 0;
    std::unique_ptr<StringBuffer> m_comment;
    std::unique_ptr<StringBuffer> m_fileName;
    int32_t m_entryId;
    ClsZip2 *m_zip = nullptr;
    std::unique_ptr<ZipEntryCache> m_cache;
    std::unique_ptr<ZipWalkEntry> m_walk;
    std::unique_ptr<FileEntrySource> m_file;
    std::unique_ptr<AltData> m_alt;
};

} // namespace vantrel
