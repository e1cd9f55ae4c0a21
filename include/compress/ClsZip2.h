#pragma once
#include "compress/zip/ZipCryptParams.h"
#include "compress/zip/archive/EntryNameIndex.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/ClsBase.h"
#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

class ClsStringArray;
class ClsZipEntry2;
class DataBuffer;
class ExeImage;
class MemoryData;
class MemoryDataPool;
class Output;
class XString;
class ZipCallback;
class ZipSystem;
namespace platform {
class BeneathDir;
}

// The archive object behind one public Zip: the archive's settings and its ordered list of
// entries. It opens archives from files and memory, finds, renames and deletes entries, and
// writes the list as a new file, onto the end of a file or into memory.
//
// Its registry (ZipSystem) owns it and every entry made for it and finds them by id; the zip id
// comes from a process-wide counter whose first value is 1. The registry holds it through its
// VantrelObject base and deletes it through that base's virtual destructor.
//
// Archives opened with the library's own ciphers (Encryption 1-3) carry a marked comment with a
// check value made from the password; opening verifies the password against it.
class ClsZip2 : public ClsBase, public VantrelObject {
public:
    // The entries' names are written in this code page when it can hold them.
    explicit ClsZip2(ZipSystem *zipSystem);
    ~ClsZip2() override;

    int32_t getZipId() const { return m_zipId; }
    ZipSystem *getZipSystem() const { return m_zipSystem; }

    // Settings. String getters append UTF-8 to a StringBuffer or set an XString.
    int32_t get_OemCodePage() const { return m_oemCodePage; }
    void put_OemCodePage(int32_t codePage) {
        m_oemCodePage = codePage;
        m_oemCodePageChosen = true;
    }
    // Whether put_OemCodePage set the code page: entry names it holds are then written in it,
    // else names go in UTF-8 where readers would not convert them from the code page.
    bool oemCodePageChosen() const { return m_oemCodePageChosen; }
    void get_Comment(StringBuffer &out) const;
    void get_CommentX(XString &out) const;
    void put_Comment(XString &text);
    // Trimmed of blanks, tabs, CR and LF.
    void get_Proxy(StringBuffer &out) const;
    void get_ProxyX(XString &out) const;
    void put_Proxy(XString &text);
    bool get_PasswordProtect() const { return m_passwordProtect; }
    void put_PasswordProtect(bool on) { m_passwordProtect = on; }
    int32_t get_Encryption() const { return m_encryption; }
    // Turning encryption off (to 0 from another value) also empties the comment, which then
    // holds the password marker.
    void put_Encryption(int32_t encryption);
    int32_t get_EncryptKeyLength() const { return m_encryptKeyLength; }
    void put_EncryptKeyLength(int32_t bits) { m_encryptKeyLength = bits; }
    // The archive attribute does not exist on Linux: the setting is kept and has no effect.
    bool get_ClearArchiveAttribute() const { return m_clearArchiveAttribute; }
    void put_ClearArchiveAttribute(bool on) { m_clearArchiveAttribute = on; }
    void get_FileName(StringBuffer &out) const;
    void get_FileNameX(XString &out) const;
    void put_FileName(XString &path);
    // Where the temporary archive of WriteZip is made.
    void get_TempDir(StringBuffer &out) const;
    void get_TempDirX(XString &out) const;
    const char *get_TempDir() const { return m_tempDir.getString(); }
    void put_TempDir(XString &dir);
    void get_AppendFromDir(StringBuffer &out) const;
    void get_AppendFromDirX(XString &out) const;
    void put_AppendFromDir(XString &dir);
    bool get_DiscardPaths() const { return m_discardPaths; }
    void put_DiscardPaths(bool on) { m_discardPaths = on; }
    void get_PathPrefixX(XString &out) const;
    const char *getPathPrefixUtf8() const { return m_pathPrefix.getString(); }
    void put_PathPrefix(XString &prefix);
    // Settings of self-extracting executables, kept for that writer.
    bool get_AutoTemp() const { return m_autoTemp; }
    void put_AutoTemp(bool on) { m_autoTemp = on; }
    void get_AutoRun(StringBuffer &out) const;
    void get_AutoRunX(XString &out) const;
    void put_AutoRun(XString &text);
    void get_ExeUnzipDir(StringBuffer &out) const;
    void get_ExeUnzipDirX(XString &out) const;
    void put_ExeUnzipDir(XString &text);
    bool get_ExeNoInterface() const { return m_exeNoInterface; }
    void put_ExeNoInterface(bool on) { m_exeNoInterface = on; }
    void get_AutoRunParams(StringBuffer &out) const;
    void get_AutoRunParamsX(XString &out) const;
    void put_AutoRunParams(XString &text);
    void get_ExeTitle(StringBuffer &out) const;
    void get_ExeTitleX(XString &out) const;
    void put_ExeTitle(XString &text);
    void get_ExeIconFile(StringBuffer &out) const;
    void get_ExeIconFileX(XString &out) const;
    void put_ExeIconFile(XString &text);
    void get_ExeUnzipCaption(StringBuffer &out) const;
    void get_ExeUnzipCaptionX(XString &out) const;
    void put_ExeUnzipCaption(XString &text);

    int get_NumEntries() const;
    // Entries that are not directories.
    int get_FileCount() const;
    void get_Version(StringBuffer &out) const;
    void get_VersionX(XString &out) const;

    // What entries read of their archive.
    // The encryption the archive was opened with, which its mapped entries' data carry.
    const ZipCryptParams &getCryptParams() const { return m_openedWith; }
    MemoryData *getMemoryImage() const { return m_memoryImage.get(); }
    const char *getPasswordUtf8() const { return m_password.getString(); }
    const char *getFileNameUtf8() const { return m_fileName.getString(); }
    // Empty when the archive is new or was opened from memory.
    const char *getOpenedPathUtf8() const { return m_openedPath.getString(); }

    // Clears the archive and sets the file name; the settings stay.
    bool NewZip(XString &path);
    // Reads the file as an archive and lists its entries. False, with the archive left empty,
    // when it cannot be read or a password check fails.
    bool OpenZip(XString &path);
    // The same for bytes, which are copied first.
    bool OpenFromMemory(const void *data, uint32_t length);
    bool CloseZip();

    // Look-ups; null when nothing is found.
    ClsZipEntry2 *FirstEntry();
    ClsZipEntry2 *GetEntryByIndex(int index);
    // The whole stored name, slashes and backslashes alike, compared case-sensitively; the
    // first entry with it, and its list position in `position` when given.
    ClsZipEntry2 *GetEntryByName(XString &name, int *position = nullptr);
    ClsZipEntry2 *GetEntryByID(int32_t id);
    // The first name matching a pattern where only "*" is special, without regard to case.
    ClsZipEntry2 *FirstMatchingEntry(XString &pattern);
    // Removes the entry from the list; false only for null. The entry keeps its data until the
    // archive is cleared (closed, reopened, rewritten), which ends it unless another list
    // holds it.
    bool DeleteEntry(ClsZipEntry2 *entry);
    void SetCompressionLevel(int level);
    void SetPassword(const char *utf8Password);
    // Patterns with backslashes turned into slashes; null only empties the list.
    void SetExclusions(ClsStringArray *patterns);
    ClsStringArray *GetExclusions();
    // Keeps the last path component of the trimmed text.
    void ExcludeDir(XString &dir);
    const ExtPtrArray &getExclusionPatterns() const { return m_exclusions; }
    const ExtPtrArray &getExcludedDirs() const { return m_excludedDirs; }

    // Writing. The optional sink hears WriteZipBegin, per entry ToBeZipped and FileZipped, the
    // percentages and WriteZipEnd. A file is replaced only once the whole new archive is in
    // place beside it, so a failure leaves the old file as it was.
    // Writes FileName and reopens the written archive.
    bool WriteZip(ZipCallback *sink);
    // As WriteZip, then the archive is empty.
    bool WriteZipAndClose(ZipCallback *sink);
    // Appends the archive's bytes to the buffer; the entry list stays as it is.
    bool WriteToMemory(DataBuffer &out);
    // Appends the archive to the end of a file (created when missing); its offsets count from
    // the start of that file. A failure cuts the file back to its old length.
    bool WriteAppend(XString &path, ZipCallback *sink);
    // Writes a self-extracting Windows program: the library's stub with the archive (written
    // without entry encryption; with Encryption set, AES-encrypted as a whole) and the Exe
    // settings as named resources. The entry list stays as it is.
    bool WriteExe(XString &path, ZipCallback *sink);
    // The entries in groups of `perArchive`, each written to <baseName><n>.zip with n from 1;
    // false when any of the archives fails.
    bool WriteNZip(XString &baseName, int perArchive);

    // Extracting below a directory (created when missing): all entries, those matching a
    // pattern ("*" the only wildcard, without regard to case) or those newer than the files on
    // disk, with or without their directory parts. The Unzip forms give the number extracted.
    // An entry whose name would leave the directory is refused and the others go on.
    bool Unzip(XString &dir, ZipCallback *sink, int &count);
    bool UnzipInto(XString &dir, ZipCallback *sink, int &count);
    bool UnzipNewer(XString &dir, ZipCallback *sink, int &count);
    // `flag` has no effect.
    bool UnzipMatching(XString &dir, XString &pattern, bool flag, ZipCallback *sink, int &count);
    bool UnzipMatchingInto(XString &dir, XString &pattern, bool flag, ZipCallback *sink,
                           int &count);
    bool Extract(XString &dir, ZipCallback *sink);
    bool ExtractInto(XString &dir, ZipCallback *sink);
    bool ExtractNewer(XString &dir, ZipCallback *sink);
    bool ExtractMatching(XString &dir, XString &pattern, ZipCallback *sink);
    bool ExtractMatchingInto(XString &dir, XString &pattern, ZipCallback *sink);
    bool unzipCommon(XString &dir, XString *pattern, bool newerOnly, bool withoutPaths,
                     ZipCallback *sink, const char *context, int &count);
    bool unzipEntries(const platform::BeneathDir &target, bool withoutPaths, XString *pattern,
                      bool newerOnly, ZipCallback *sink, int &count, MemoryDataPool &pool);

    // Adding entries (ClsZip2Append.cpp). Nothing is read until the archive is written. Relative
    // paths are taken from AppendFromDir; the current directory is never changed. Names taken
    // from paths never begin with "/", "./" or "../". Counts are entries added by the walk.
    bool AppendFilesEx(XString &pattern, bool recurse, bool saveExtraPath, bool archiveOnly,
                       bool includeHidden, bool includeSystem, ZipCallback *sink, int &count);
    bool AppendFiles(XString &pattern, bool recurse, ZipCallback *sink, int &count);
    bool AppendMultiple(ClsStringArray *patterns, bool recurse, ZipCallback *sink, int &count);
    bool AppendOneFileOrDir(XString &path, bool saveExtraPath);
    // The new entry (owned by the list and the registry) or null.
    ClsZipEntry2 *AppendData(const char *context, XString &name, const DataBuffer &data);
    ClsZipEntry2 *appendBytes(const char *context, XString &name, const void *data,
                              uint32_t length);
    // Raw deflate data, given directly or as base64 or hexadecimal text. Data whose plain form
    // would pass `maxSize` bytes is refused; its inflation stops there.
    ClsZipEntry2 *AppendCompressed(XString &name, const void *data, uint32_t length,
                                   uint64_t maxSize = UINT64_MAX);
    ClsZipEntry2 *AppendBase64(XString &name, XString &text);
    ClsZipEntry2 *AppendHex(XString &name, XString &text);
    ClsZipEntry2 *AppendNew(XString &name);
    // Appends at the end like AppendNew; the index has no effect.
    ClsZipEntry2 *InsertNew(XString &name, int index);
    // Adds every entry of another archive with its decoded data, name, time and directory flag;
    // nothing is added when one entry is encrypted or does not decode.
    bool AppendZip(XString &path);
    bool appendFilesCore(XString &pattern, bool recurse, bool saveExtraPath, bool archiveOnly,
                         bool includeHidden, bool includeSystem, ZipCallback *sink, int &count);
    bool appendOneFileOrDir(XString &path, bool saveExtraPath, ZipCallback *sink);
    // Whether a relative path matches an exclusion pattern ("*" only, without regard to case).
    bool isExcluded(XString &relativePath);

    // The entry after the one with the id (found at the list position `hint` or by a scan,
    // which sets the hint), entries of kind none skipped: its id and list position; false when
    // there is none.
    bool getNextEntry(int32_t entryId, int &hint, int32_t &nextId, int &nextIndex) const;
    // Told by an entry whose name changed from `oldKey` (EntryNameIndex::keyOf), so that the
    // look-up by name follows it.
    void entryRenamed(const ClsZipEntry2 &entry, const std::string &oldKey);

    // The names as an XML tree of "dir" and "file" elements below "zip_contents".
    bool GetDirectoryAsXML(StringBuffer &out);
    // Whether the first entry of the archive file uses traditional encryption.
    bool IsPasswordProtected(XString &path);
    // Cuts an archive off the end of a file: where the archive that its end record leads to
    // begins, once its central directory read cleanly; otherwise the file stays as it is. False
    // only when the file cannot be read or cut.
    bool ChopZip(XString &path);
    bool chopZipFile(XString &path);
    // Cuts an old archive off the file, then appends as WriteAppend.
    bool RewriteAppend(XString &path, ZipCallback *sink);
    // Downloading needs the HTTP client: logs the proxy and fails, the archive unchanged.
    bool OpenFromWeb(XString &url);

    // Zips embedded in 32-bit Windows executables as named RCDATA resources
    // (ClsZip2Embedded.cpp). Names are ANSI and compare case-sensitively. An edit writes the new
    // executable beside the old one and renames it over it, so a failure leaves the executable
    // as it was; a read-only executable is refused.
    // Adds the Zip file under the name; resources already of that name stay (and are found
    // first).
    bool AddEmbedded(XString &exePath, XString &resourceName, XString &zipPath);
    // The same with bytes in memory.
    bool AddEmbeddedFromMemory(XString &exePath, XString &resourceName, const void *data,
                               uint32_t size);
    // Removes every resource of the name, then adds the Zip file; false at once when either
    // file is missing.
    bool ReplaceEmbedded(XString &exePath, XString &resourceName, XString &zipPath);
    // Removes every resource of the name; an absent name still rewrites the executable.
    bool RemoveEmbedded(XString &exePath, XString &resourceName);
    // Opens the first resource of the name, under any type, as the archive (a copy in memory).
    bool OpenEmbedded(XString &exePath, XString &resourceName);
    // The same with the running program's own file, which on Linux is no Windows executable.
    bool OpenMyEmbedded(XString &resourceName);
    // Copies the caller's stub program to `exePath` and appends a simple archive of the
    // entries (SimpleArchive) with the Exe settings.
    bool WriteExe2(XString &stubPath, XString &exePath, bool encrypt, int32_t keyLength,
                   XString &password, ZipCallback *sink);

    // Internal operations.
    // Empties the archive: releases the entries, zeroes the end record, empties the comment,
    // the opened path and the memory image; file name and settings stay.
    void clearArchive();
    bool openZipFile();
    // Takes over a block of vtAlloc memory.
    bool openZipMemory(unsigned char *block, uint32_t length);
    // Takes over a block of vtAlloc memory already walked: whether the walk succeeded, its
    // entries (taken over in every case), comment and end record.
    bool openWalkedMemory(unsigned char *block, uint32_t length, bool walkedOk, ExtPtrArray &walked,
                          const StringBuffer &comment, const unsigned char endRecord[22]);
    // Applies the walked entries' encryption and the password checks, then makes the entries;
    // the walked entries are taken over in every case.
    bool loadWalkList(ExtPtrArray &walked, bool fromMemory);
    void addWalkEntries(ExtPtrArray &walked);
    // Appends an existing entry with one reference; null is ignored.
    void addEntryObject(ClsZipEntry2 *entry);
    // The entry at the index, or null.
    ClsZipEntry2 *entryAt(int index) const;
    uint64_t totalSourceSize() const;

    bool writeZipCommon(bool reopen, bool forExecutable, bool append, XString *path,
                        ZipCallback *sink, DataBuffer *output);
    // 0 when the archive was written; -1 when the writing failed or was aborted. `endOffset`
    // receives where the archive ends.
    int writeArchive(Output &out, uint64_t startOffset, ZipCallback *sink, bool &allWritten,
                     bool &lostOnlyCopy, const char *targetPath, uint64_t &endOffset);
    // Writes the archive to a new temporary file in TempDir, named in `tempPath`; false (no
    // file left) when it cannot be written whole. `targetPath`: the file it will replace, or
    // null.
    bool writeTempArchive(const char *targetPath, ZipCallback *sink, bool &allWritten,
                          bool &lostOnlyCopy, StringBuffer &tempPath);
    // The library's self-extractor stub written to a new temporary file in TempDir.
    bool writeStubToTemp(XString &outPath);

private:
    // Opens the named resource of a loaded image (null: the load failed) as the archive and
    // deletes the image; `own` selects the messages of OpenMyEmbedded.
    bool openEmbeddedFrom(ExeImage *image, XString &resourceName, bool own, XString *exePath);
    // AppendFromDir made absolute; the current directory when it is "." or empty.
    std::string appendBaseDir() const;
    // Lists and registers a new entry; null passes through.
    ClsZipEntry2 *listNewEntry(ClsZipEntry2 *entry);
    ClsZipEntry2 *appendEmpty(XString &name);
    ClsZipEntry2 *appendCompressedCore(XString &name, const void *data, uint32_t length,
                                       uint64_t maxSize = UINT64_MAX);
    // Every setting but the entries, as opening copies them into the opened-with settings.
    void rememberOpenedWith();
    // The marked comment of the whole-archive password scheme; false when it cannot be made.
    bool makeMarkedComment(LogBase &log);
    // Whether the password opens the marked comment's check value; false when the comment is
    // not marked.
    bool checkMarkedComment(bool fromMemory, LogBase &log, bool &refused);
    // The limits of the 32-bit records, checked before anything is written.
    bool checkLimits(uint64_t startOffset, LogBase &log);
    // The file write: a temporary archive beside nothing yet, then the replacement.
    bool writeToFile(bool reopen, ZipCallback *sink, bool &allWritten);
    bool appendToFile(XString &path, ZipCallback *sink, bool &allWritten);
    bool writeToBuffer(DataBuffer &out, bool &allWritten);
    // WriteExe's work: the archive without entry encryption in a temporary file, then the
    // executable built from the stub, the archive and the settings.
    bool writeExecutable(XString *path, ZipCallback *sink);
    bool buildExecutable(const char *zipPath, XString &exePath);

    int32_t m_zipId;
    int32_t m_oemCodePage;
    bool m_oemCodePageChosen = false;
    // The list holds one reference on each entry; the registry owns them.
    ExtPtrArray m_entries;
    EntryNameIndex m_nameIndex;
    // Entries deleted from the list while no other list held them, ended when the archive is
    // cleared: a mapped entry's data is gone with the archive it was read from.
    std::vector<ClsZipEntry2 *> m_released;
    unsigned char m_endRecord[22] = {};
    StringBuffer m_comment;
    StringBuffer m_proxy;
    // XString elements, owned.
    ExtPtrArray m_exclusions;
    ExtPtrArray m_excludedDirs;
    ZipCryptParams m_openedWith;
    bool m_passwordProtect = false;
    int32_t m_encryption = 0;
    int32_t m_encryptKeyLength = 128;
    StringBuffer m_password;
    bool m_clearArchiveAttribute = false;
    StringBuffer m_fileName;
    StringBuffer m_openedPath;
    std::unique_ptr<MemoryData> m_memoryImage;
    StringBuffer m_tempDir;
    StringBuffer m_appendFromDir;
    bool m_discardPaths = false;
    StringBuffer m_pathPrefix;
    bool m_autoTemp = false;
    StringBuffer m_autoRun;
    StringBuffer m_exeUnzipDir;
    bool m_exeNoInterface = false;
    StringBuffer m_autoRunParams;
    StringBuffer m_exeTitle;
    StringBuffer m_exeIconFile;
    StringBuffer m_exeUnzipCaption;
    ZipSystem *m_zipSystem;
};

} // namespace vantrel
