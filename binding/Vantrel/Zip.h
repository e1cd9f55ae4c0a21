#pragma once
#include <Vantrel/AbortCheckEventArgs.h>
#include <Vantrel/ByteArray.h>
#include <Vantrel/DirToBeAddedEventArgs.h>
#include <Vantrel/Event.h>
#include <Vantrel/EventArgs.h>
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/FileAddedEventArgs.h>
#include <Vantrel/FileUnzippedEventArgs.h>
#include <Vantrel/FileZippedEventArgs.h>
#include <Vantrel/String.h>
#include <Vantrel/StringArray.h>
#include <Vantrel/ToBeAddedEventArgs.h>
#include <Vantrel/ToBeUnzippedEventArgs.h>
#include <Vantrel/ToBeZippedEventArgs.h>
#include <Vantrel/UnzipPercentDoneEventArgs.h>
#include <Vantrel/WriteZipPercentDoneEventArgs.h>
#include <Vantrel/ZipEntry.h>

#include <cstdint>
#include <memory>

namespace vantrel {
class ZipDn;
}

namespace Vantrel {

// A Zip archive (PKWARE APPNOTE.TXT): made new or opened from a file or memory, its entries
// added from files, directory trees, bytes, texts and other archives, listed, found, deleted,
// written to a file or to memory and extracted into directories. Nothing is read from the added
// files until the archive is written; a file is replaced only once the new archive is complete
// beside it.
//
// With EnableEvents on, the long operations (writing, adding files, extracting) raise the
// events below on the calling thread while they run. A handler answers through its arguments
// (Abort, Exclude). A handler that throws stops the operation at its next abort point, which
// then cleans up as for an abort (a write leaves the old file and no temporary file); no
// further events are raised, and the exception reaches the caller of the member once the
// operation has returned. A handler of an end event throws after the work is done.
class VANTREL_API Zip {
public:
    using WriteZipPercentDoneEventHandler = Event<WriteZipPercentDoneEventArgs, Zip>::Handler;
    using UnzipPercentDoneEventHandler = Event<UnzipPercentDoneEventArgs, Zip>::Handler;
    using AbortCheckEventHandler = Event<AbortCheckEventArgs, Zip>::Handler;
    using ToBeAddedEventHandler = Event<ToBeAddedEventArgs, Zip>::Handler;
    using DirToBeAddedEventHandler = Event<DirToBeAddedEventArgs, Zip>::Handler;
    using FileAddedEventHandler = Event<FileAddedEventArgs, Zip>::Handler;
    using ToBeZippedEventHandler = Event<ToBeZippedEventArgs, Zip>::Handler;
    using FileZippedEventHandler = Event<FileZippedEventArgs, Zip>::Handler;
    using ToBeUnzippedEventHandler = Event<ToBeUnzippedEventArgs, Zip>::Handler;
    using FileUnzippedEventHandler = Event<FileUnzippedEventArgs, Zip>::Handler;
    using AddFilesBeginEventHandler = Event<EventArgs, Zip>::Handler;
    using AddFilesEndEventHandler = Event<EventArgs, Zip>::Handler;
    using WriteZipBeginEventHandler = Event<EventArgs, Zip>::Handler;
    using WriteZipEndEventHandler = Event<EventArgs, Zip>::Handler;
    using UnzipBeginEventHandler = Event<EventArgs, Zip>::Handler;
    using UnzipEndEventHandler = Event<EventArgs, Zip>::Handler;

    // An empty archive with events off. Throws std::bad_alloc when the archive object cannot
    // be made.
    Zip();
    ~Zip();
    Zip(const Zip &) = delete;
    Zip &operator=(const Zip &) = delete;

    // Percentages of a write and of an extraction.
    Event<WriteZipPercentDoneEventArgs, Zip> OnWriteZipPercentDone;
    Event<UnzipPercentDoneEventArgs, Zip> OnUnzipPercentDone;
    // Asked now and then while extracting and writing.
    Event<AbortCheckEventArgs, Zip> OnAbortCheck;
    // Adding files: each file and directory before it is listed, each file after.
    Event<ToBeAddedEventArgs, Zip> OnToBeAdded;
    Event<DirToBeAddedEventArgs, Zip> OnDirToBeAdded;
    Event<FileAddedEventArgs, Zip> OnFileAdded;
    // Writing: each file entry before and after its data is written.
    Event<ToBeZippedEventArgs, Zip> OnToBeZipped;
    Event<FileZippedEventArgs, Zip> OnFileZipped;
    // Extracting: each entry before the extraction starts, each one after it was extracted.
    Event<ToBeUnzippedEventArgs, Zip> OnToBeUnzipped;
    Event<FileUnzippedEventArgs, Zip> OnFileUnzipped;
    Event<EventArgs, Zip> OnAddFilesBegin;
    Event<EventArgs, Zip> OnAddFilesEnd;
    Event<EventArgs, Zip> OnWriteZipBegin;
    Event<EventArgs, Zip> OnWriteZipEnd;
    Event<EventArgs, Zip> OnUnzipBegin;
    Event<EventArgs, Zip> OnUnzipEnd;

    // Off at first: no handler is called while it is off.
    bool get_EnableEvents() const;
    void put_EnableEvents(bool on);
    // This object's event id, unique among the objects with events of the process.
    int32_t GetMyHashCode() const;
    // The object with events on under that id, or null.
    static Zip *LookupZip(int32_t id);

    // Relative paths of the Append family are taken from this directory (the current one when
    // empty); the current directory is never changed.
    String get_AppendFromDir();
    void put_AppendFromDir(const String &dir);
    String get_Comment();
    void put_Comment(const String &comment);
    // Entries are added without their directory parts.
    bool get_DiscardPaths();
    void put_DiscardPaths(bool on);
    // 128, 192 or 256 bits for WinZip AES.
    int32_t get_EncryptKeyLength();
    void put_EncryptKeyLength(int32_t bits);
    // 0 none, 1-3 the library's own ciphers, 4 WinZip AES.
    int32_t get_Encryption();
    void put_Encryption(int32_t encryption);
    // The archive file that WriteZip writes.
    String get_FileName();
    void put_FileName(const String &path);
    // The code page of the entries' names.
    int32_t get_OemCodePage();
    void put_OemCodePage(int32_t codePage);
    // Traditional (ZipCrypto) encryption with SetPassword's password.
    bool get_PasswordProtect();
    void put_PasswordProtect(bool on);
    // Put in front of the names of added entries.
    String get_PathPrefix();
    void put_PathPrefix(const String &prefix);
    // "host:port" for OpenFromWeb.
    String get_Proxy();
    void put_Proxy(const String &proxy);
    // Where temporary files go.
    String get_TempDir();
    void put_TempDir(const String &dir);
    bool get_ClearArchiveAttribute();
    void put_ClearArchiveAttribute(bool on);
    // Settings of self-extracting executables.
    bool get_AutoTemp();
    void put_AutoTemp(bool on);
    String get_AutoRun();
    void put_AutoRun(const String &command);
    String get_AutoRunParams();
    void put_AutoRunParams(const String &params);
    String get_ExeIconFile();
    void put_ExeIconFile(const String &path);
    bool get_ExeNoInterface();
    void put_ExeNoInterface(bool on);
    String get_ExeTitle();
    void put_ExeTitle(const String &title);
    String get_ExeUnzipCaption();
    void put_ExeUnzipCaption(const String &caption);
    String get_ExeUnzipDir();
    void put_ExeUnzipDir(const String &dir);
    // The files of the archive (directories not counted), respectively all entries.
    int32_t get_FileCount();
    int32_t get_NumEntries();
    String get_Version();

    // Empties the archive and names the file that WriteZip will write.
    bool NewZip(const String &path);
    bool OpenZip(const String &path);
    bool OpenFromMemory(const ByteArray &data);
    // Downloads the archive and opens it.
    bool OpenFromWeb(const String &url);
    void CloseZip();
    // Writes FileName and opens the written archive again.
    bool WriteZip();
    // Writes FileName, then the archive is empty.
    bool WriteZipAndClose();
    // The archive's bytes; empty when it cannot be written.
    ByteArray WriteToMemory();

    // The walk adds entries for the files matching the pattern ("*" and "?"), below
    // directories too when `recurse` is set; exclusions and ExcludeDir apply.
    bool AppendFiles(const String &pattern, bool recurse);
    bool AppendFilesEx(const String &pattern, bool recurse, bool saveExtraPath, bool archiveOnly,
                       bool includeHidden, bool includeSystem);
    // Each pattern of the list as AppendFiles; false for a null list.
    bool AppendMultiple(StringArray *patterns, bool recurse);
    bool AppendOneFileOrDir(const String &path, bool saveExtraPath);
    // The added entry, or null.
    std::unique_ptr<ZipEntry> AppendData(const String &name, const ByteArray &data);
    // The first `count` bytes; 0 or more than the array holds takes them all.
    std::unique_ptr<ZipEntry> AppendData2(const String &name, const ByteArray &data,
                                          uint32_t count);
    // The text's UTF-16LE code units without a byte-order mark.
    std::unique_ptr<ZipEntry> AppendUnicode(const String &name, const String &text);
    // The text in the ANSI code page.
    std::unique_ptr<ZipEntry> AppendAnsi(const String &name, const String &text);
    // Raw deflate data, given as bytes or as base64 or hexadecimal text.
    std::unique_ptr<ZipEntry> AppendCompressed(const String &name, const ByteArray &deflated);
    std::unique_ptr<ZipEntry> AppendBase64(const String &name, const String &base64);
    std::unique_ptr<ZipEntry> AppendHex(const String &name, const String &hex);
    // An empty entry at the end; InsertNew's index has no effect.
    std::unique_ptr<ZipEntry> AppendNew(const String &name);
    std::unique_ptr<ZipEntry> InsertNew(const String &name, int32_t index);
    // Every entry of another archive with its decoded data, name, time and directory flag.
    bool AppendZip(const String &path);

    std::unique_ptr<ZipEntry> FirstEntry();
    // The first entry whose name matches the pattern ("*" only, without regard to case).
    std::unique_ptr<ZipEntry> FirstMatchingEntry(const String &pattern);
    std::unique_ptr<ZipEntry> GetEntryByID(int32_t id);
    std::unique_ptr<ZipEntry> GetEntryByIndex(int32_t index);
    std::unique_ptr<ZipEntry> GetEntryByName(const String &name);
    // False for a null entry.
    bool DeleteEntry(ZipEntry *entry);
    void SetCompressionLevel(int32_t level);
    void SetPassword(const String &password);
    // Patterns of relative paths the walks leave out; a null list does nothing.
    void SetExclusions(StringArray *patterns);
    std::unique_ptr<StringArray> GetExclusions();
    void ExcludeDir(const String &dir);

    // The Unzip forms give the number of entries extracted, or -1. The Into forms drop the
    // entries' directory parts; Newer extracts only entries newer than the files on disk;
    // Matching only entries matching the pattern ("*" only, without regard to case).
    int32_t Unzip(const String &dir);
    int32_t UnzipInto(const String &dir);
    int32_t UnzipNewer(const String &dir);
    // `flag` has no effect.
    int32_t UnzipMatching(const String &dir, const String &pattern, bool flag);
    int32_t UnzipMatchingInto(const String &dir, const String &pattern, bool flag);
    bool Extract(const String &dir);
    bool ExtractInto(const String &dir);
    bool ExtractNewer(const String &dir);
    bool ExtractMatching(const String &dir, const String &pattern);

    // The entries' names as an XML tree of "dir" and "file" elements below "zip_contents".
    String GetDirectoryAsXML();
    // Whether the first entry of the archive file uses traditional encryption.
    bool IsPasswordProtected(const String &path);

    // Executables: self-extractors and archives embedded as resources. Not available yet:
    // each logs why and gives false.
    bool WriteExe(const String &path);
    bool WriteExe2(const String &stubPath, const String &exePath, bool encrypt, int32_t keyLength,
                   const String &password);
    bool AddEmbedded(const String &exePath, const String &resourceName, const String &zipPath);
    bool ReplaceEmbedded(const String &exePath, const String &resourceName, const String &zipPath);
    bool RemoveEmbedded(const String &exePath, const String &resourceName);
    bool OpenEmbedded(const String &exePath, const String &resourceName);
    bool OpenMyEmbedded(const String &resourceName);

    // The error log of the last call as text, XML and HTML, with CR LF line ends.
    String get_LastErrorText();
    String get_LastErrorXml();
    String get_LastErrorHtml();
    // Writes the XML error log to the file.
    bool SaveLastError(const String &path);

    // Leaves the table of objects with events: later operations raise no events, while the
    // archive stays usable. EnableEvents keeps its value.
    void Dispose();

private:
    friend struct NativeAccess;
    // Wraps a native object, which this object then owns.
    VANTREL_LOCAL explicit Zip(vantrel::ZipDn *native);
    VANTREL_LOCAL vantrel::ZipDn *native() const noexcept { return m_zip.get(); }

    FacadePtr<vantrel::ZipDn> m_zip;
    bool m_enableEvents = false;
    int32_t m_myHashCode = 0;
};

} // namespace Vantrel
