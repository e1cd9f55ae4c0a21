#pragma once
#include <cstdint>

namespace vantrel {

class ClsStringArray;
class ClsZip2;
class ClsZipEntry2;
class DataBuffer;
class StringBuffer;
class XString;
class ZipCallback;
class ZipSystem;
namespace platform {
struct SystemTime;
}

class ZipEntryDn;

// The in-memory zip tool of the library and the native object behind one public Zip. It holds
// the id of its archive object and a counted reference to the registry that owns it; every call
// looks the object up by id and forwards to it. Without an object the calls give neutral
// results: false, 0, null, -1 for the Unzip family, or no effect (outputs left untouched).
class ZipDn {
public:
    ZipDn();
    virtual ~ZipDn();
    ZipDn(const ZipDn &) = delete;
    ZipDn &operator=(const ZipDn &) = delete;
    // Null when it cannot be made.
    static ZipDn *CreateZipDn();

    // Settings.
    void get_AppendFromDir(XString &out);
    void put_AppendFromDir(XString &dir);
    void get_Comment(XString &out);
    void put_Comment(XString &text);
    bool get_DiscardPaths();
    void put_DiscardPaths(bool on);
    int32_t get_EncryptKeyLength();
    void put_EncryptKeyLength(int32_t bits);
    int32_t get_Encryption();
    void put_Encryption(int32_t encryption);
    void get_FileName(XString &out);
    void put_FileName(XString &path);
    // The system's OEM code page without an archive object.
    int32_t get_OemCodePage();
    void put_OemCodePage(int32_t codePage);
    bool get_PasswordProtect();
    void put_PasswordProtect(bool on);
    void get_PathPrefix(XString &out);
    void put_PathPrefix(XString &prefix);
    void get_Proxy(XString &out);
    void put_Proxy(XString &proxy);
    void get_TempDir(XString &out);
    void put_TempDir(XString &dir);
    bool get_ClearArchiveAttribute();
    void put_ClearArchiveAttribute(bool on);
    bool get_AutoTemp();
    void put_AutoTemp(bool on);
    void get_AutoRun(XString &out);
    void put_AutoRun(XString &text);
    void get_AutoRunParams(XString &out);
    void put_AutoRunParams(XString &text);
    void get_ExeIconFile(XString &out);
    void put_ExeIconFile(XString &text);
    bool get_ExeNoInterface();
    void put_ExeNoInterface(bool on);
    void get_ExeTitle(XString &out);
    void put_ExeTitle(XString &text);
    void get_ExeUnzipCaption(XString &out);
    void put_ExeUnzipCaption(XString &text);
    void get_ExeUnzipDir(XString &out);
    void put_ExeUnzipDir(XString &text);
    int get_FileCount();
    int get_NumEntries();
    void get_Version(StringBuffer &out);

    // The log of the last call, every CR removed and LF turned into CR LF when `crlf` is set.
    void GetLogXml(XString &out, bool crlf);
    void GetLogHtml(XString &out, bool crlf);
    void GetLogText(XString &out, bool crlf);
    bool SaveXmlLog(XString &path);

    // Opening, closing, writing.
    bool NewZip(XString &path);
    bool OpenZip(XString &path);
    bool OpenFromMemory(const void *data, uint32_t length);
    bool CloseZip();
    bool WriteZip(ZipCallback *sink);
    bool WriteZipAndClose(ZipCallback *sink);
    // Clears the buffer first.
    bool WriteToMemory(DataBuffer &out);
    bool WriteExe(XString &path, ZipCallback *sink);

    // Adding. The entry results are new facades the caller deletes.
    bool AppendFiles(XString &pattern, bool recurse, ZipCallback *sink, int32_t *count);
    bool AppendFilesEx(XString &pattern, bool recurse, bool saveExtraPath, bool archiveOnly,
                       bool includeHidden, bool includeSystem, ZipCallback *sink, int32_t *count);
    bool AppendMultiple(ClsStringArray *patterns, bool recurse, ZipCallback *sink, int32_t *count);
    bool AppendOneFileOrDir(XString &path, bool saveExtraPath);
    ZipEntryDn *AppendData(XString &name, const DataBuffer &data);
    // The text's UTF-16LE code units, without a byte-order mark.
    ZipEntryDn *AppendUnicode(XString &name, XString &text);
    // The text in the ANSI code page.
    ZipEntryDn *AppendAnsi(XString &name, XString &text);
    // For the library's own users: a UTF-8 name and a block of bytes.
    ZipEntryDn *appendBytes(const char *utf8Name, const void *data, uint32_t length);
    ZipEntryDn *AppendBase64X(XString &name, XString &text);
    ZipEntryDn *AppendHexX(XString &name, XString &text);
    ZipEntryDn *AppendCompressed(XString &name, const DataBuffer &deflated);
    ZipEntryDn *AppendNew(XString &name);
    ZipEntryDn *InsertNew(XString &name, int32_t index);
    bool AppendZip(XString &path);

    // Finding and removing entries.
    ZipEntryDn *FirstEntry();
    ZipEntryDn *FirstMatchingEntry(XString &pattern);
    ZipEntryDn *GetEntryByID(int32_t id);
    ZipEntryDn *GetEntryByIndex(int32_t index);
    ZipEntryDn *GetEntryByName(XString &name);
    bool DeleteEntry(ZipEntryDn *entry);
    void SetCompressionLevel(int32_t level);
    void SetPassword(XString &password);
    // A null list does nothing.
    void SetExclusions(ClsStringArray *patterns);
    ClsStringArray *GetExclusions();
    void ExcludeDir(XString &dir);

    // Extracting: the Unzip forms give the number extracted or -1.
    int32_t Unzip(XString &dir, ZipCallback *sink);
    int32_t UnzipInto(XString &dir, ZipCallback *sink);
    int32_t UnzipNewer(XString &dir, ZipCallback *sink);
    int32_t UnzipMatching(XString &dir, XString &pattern, bool flag, ZipCallback *sink);
    int32_t UnzipMatchingInto(XString &dir, XString &pattern, bool flag, ZipCallback *sink);
    bool Extract(XString &dir, ZipCallback *sink);
    // Without the entries' directory parts.
    bool ExtractInto(XString &dir, ZipCallback *sink);
    bool ExtractNewer(XString &dir, ZipCallback *sink);
    bool ExtractMatching(XString &dir, XString &pattern, ZipCallback *sink);

    // Listing, testing, downloading.
    void GetDirectoryAsXML(XString &out);
    bool IsPasswordProtected(XString &path);
    bool OpenFromWeb(XString &url);

    // Executables: zips embedded as resources (ClsZip2's editor of 32-bit Windows executables)
    // and the stub self-extractor, which is not built.
    bool AddEmbedded(XString &exePath, XString &resourceName, XString &zipPath);
    bool ReplaceEmbedded(XString &exePath, XString &resourceName, XString &zipPath);
    bool RemoveEmbedded(XString &exePath, XString &resourceName);
    bool OpenEmbedded(XString &exePath, XString &resourceName);
    bool OpenMyEmbedded(XString &resourceName);
    bool WriteExe2(XString &stubPath, XString &exePath, bool encrypt, int32_t keyLength,
                   XString &password, ZipCallback *sink);

    // The archive object itself, or null.
    ClsZip2 *getZip();

private:
    // A facade for the entry, which sits at `listPosition` in the archive's list (-1 when not
    // known); the registry slot is found here once, so the facade's calls go straight to it.
    ZipEntryDn *wrap(ClsZipEntry2 *entry, int listPosition);
    // For an entry just appended to the end of the list.
    ZipEntryDn *wrapAppended(ClsZipEntry2 *entry);
    int32_t m_zipId = 0;
    int m_indexHint = 0;
    ZipSystem *m_zipSystem = nullptr;
};

// The native object behind one public ZipEntry: an entry id and a counted reference to the
// registry of its archive, which it keeps alive. Neutral results as for ZipDn, also once the
// entry has ended (its archive was closed, reopened or rewritten without it).
class ZipEntryDn {
public:
    // `indexHint` is the entry's registry slot, `listHint` its archive list position; either
    // may be wrong or -1, and is then found and kept on first use.
    ZipEntryDn(ZipSystem *system, int32_t entryId, int indexHint, int listHint = -1);
    virtual ~ZipEntryDn();
    ZipEntryDn(const ZipEntryDn &) = delete;
    ZipEntryDn &operator=(const ZipEntryDn &) = delete;

    // The entry object, or null when there is none or it has ended.
    ClsZipEntry2 *getEntry();

    void get_Comment(XString &out);
    void put_Comment(XString &text);
    int32_t get_CompressionLevel();
    void put_CompressionLevel(int32_t level);
    int32_t get_CompressionMethod();
    void put_CompressionMethod(int32_t method);
    bool get_FileDateTime(platform::SystemTime &out);
    void put_FileDateTime(const platform::SystemTime &time);
    void get_FileName(XString &out);
    void put_FileName(XString &name);
    uint32_t get_CompressedLength();
    uint32_t get_UncompressedLength();
    int32_t get_EntryID();
    int32_t get_EntryType();
    bool get_IsDirectory();

    void GetLogXml(XString &out, bool crlf);
    void GetLogHtml(XString &out, bool crlf);
    void GetLogText(XString &out, bool crlf);
    bool SaveXmlLog(XString &path);

    bool AppendData(const DataBuffer &data);
    bool ReplaceData(const DataBuffer &data);
    bool Copy(DataBuffer &out);
    bool CopyToBase64(StringBuffer &out);
    bool CopyToHex(StringBuffer &out);
    bool Extract(XString &dir);
    bool ExtractInto(XString &dir);
    bool Inflate(DataBuffer &out);
    bool InflateToStringAnsi(bool crlf, StringBuffer &out);
    bool InflateToStringAnsi2(StringBuffer &out);
    bool InflateToUnicode(XString &charset, XString &out);
    // The following entry of the archive as a new facade, or null at the end.
    ZipEntryDn *NextEntry();

private:
    int32_t m_entryId;
    // Where the registry holds the entry; its slots never move, so once found it stays right.
    int m_indexHint;
    // Where the archive's list held the entry when last seen, for NextEntry.
    int m_listHint;
    ZipSystem *m_zipSystem;
};

} // namespace vantrel
