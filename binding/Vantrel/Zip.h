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

/// A Zip archive (PKWARE APPNOTE.TXT): made new or opened from a file, memory or a URL, its
/// entries added from files, directory trees, bytes, texts and other archives, listed, found,
/// deleted, written to a file or to memory and extracted into directories.
///
/// Nothing is read from the added files until the archive is written; a file is replaced only
/// once the new archive is complete beside it. Extraction never writes outside the target
/// directory: an entry whose name would leave it is refused and the others go on.
///
/// Entries come back as new ZipEntry objects that the caller owns; each keeps the archive's
/// entries alive, so it stays usable after its Zip is gone. A member that fails returns false,
/// null, an empty array or -1 (the Unzip forms); the error log (LastErrorText and the other
/// LastError members) then says why.
///
/// With EnableEvents on, the long operations (writing to a file, adding files, extracting)
/// raise the events below on the calling thread while they run. A handler answers through its
/// arguments (Abort, Exclude). A handler that throws stops the operation at its next abort
/// point, which then cleans up as for an abort (a write leaves the old file and no temporary
/// file); no further events are raised, and the exception reaches the caller of the member once
/// the operation has returned. A handler of an end event throws after the work is done.
class VANTREL_API Zip {
public:
    /// The handler types of the events, one per event (Event::Handler).
    /// @{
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
    /// @}

    /// An empty archive with events off. Throws std::bad_alloc when the archive object cannot
    /// be made.
    Zip();
    /// Frees this object's hold on the archive and leaves the table of objects with events.
    ~Zip();
    Zip(const Zip &) = delete;
    Zip &operator=(const Zip &) = delete;

    /// The percentage of a write done so far.
    Event<WriteZipPercentDoneEventArgs, Zip> OnWriteZipPercentDone;
    /// The percentage of an extraction done so far.
    Event<UnzipPercentDoneEventArgs, Zip> OnUnzipPercentDone;
    /// Asked now and then while extracting and writing.
    Event<AbortCheckEventArgs, Zip> OnAbortCheck;
    /// Adding files: each file before it is listed.
    Event<ToBeAddedEventArgs, Zip> OnToBeAdded;
    /// Adding files: each directory before it is listed.
    Event<DirToBeAddedEventArgs, Zip> OnDirToBeAdded;
    /// Adding files: each file after it was listed.
    Event<FileAddedEventArgs, Zip> OnFileAdded;
    /// Writing: each file entry before its data is written.
    Event<ToBeZippedEventArgs, Zip> OnToBeZipped;
    /// Writing: each file entry after its data was written.
    Event<FileZippedEventArgs, Zip> OnFileZipped;
    /// Extracting: each entry before its extraction starts.
    Event<ToBeUnzippedEventArgs, Zip> OnToBeUnzipped;
    /// Extracting: each entry after it was extracted.
    Event<FileUnzippedEventArgs, Zip> OnFileUnzipped;
    /// The start of adding files.
    Event<EventArgs, Zip> OnAddFilesBegin;
    /// The end of adding files.
    Event<EventArgs, Zip> OnAddFilesEnd;
    /// The start of writing the archive.
    Event<EventArgs, Zip> OnWriteZipBegin;
    /// The end of writing the archive.
    Event<EventArgs, Zip> OnWriteZipEnd;
    /// The start of an extraction.
    Event<EventArgs, Zip> OnUnzipBegin;
    /// The end of an extraction.
    Event<EventArgs, Zip> OnUnzipEnd;

    /// Whether the events are raised; off at first, and no handler is called while it is off.
    /// @{
    bool get_EnableEvents() const;
    void put_EnableEvents(bool on);
    /// @}
    /// This object's event id, unique among the objects with events of the process.
    int32_t GetMyHashCode() const;
    /// The object with events on under that id, or null; the pointer is not owned.
    static Zip *LookupZip(int32_t id);

    /// Relative paths of the Append family are taken from this directory (the current one when
    /// empty); the current directory is never changed.
    /// @{
    String get_AppendFromDir();
    void put_AppendFromDir(const String &dir);
    /// @}
    /// The archive's comment.
    /// @{
    String get_Comment();
    void put_Comment(const String &comment);
    /// @}
    /// Entries are added without their directory parts.
    /// @{
    bool get_DiscardPaths();
    void put_DiscardPaths(bool on);
    /// @}
    /// 128, 192 or 256 bits for WinZip AES.
    /// @{
    int32_t get_EncryptKeyLength();
    void put_EncryptKeyLength(int32_t bits);
    /// @}
    /// 0 none, 1-3 the library's own ciphers, 4 WinZip AES; turning it off from another value
    /// also empties the comment.
    /// @{
    int32_t get_Encryption();
    void put_Encryption(int32_t encryption);
    /// @}
    /// The archive file that WriteZip writes.
    /// @{
    String get_FileName();
    void put_FileName(const String &path);
    /// @}
    /// The code page of the entries' names; the system's OEM code page at first.
    /// @{
    int32_t get_OemCodePage();
    void put_OemCodePage(int32_t codePage);
    /// @}
    /// Traditional (ZipCrypto) encryption with SetPassword's password.
    /// @{
    bool get_PasswordProtect();
    void put_PasswordProtect(bool on);
    /// @}
    /// Put in front of the names of added entries.
    /// @{
    String get_PathPrefix();
    void put_PathPrefix(const String &prefix);
    /// @}
    /// "host:port" of the HTTP proxy for OpenFromWeb (port 80 when left out).
    /// @{
    String get_Proxy();
    void put_Proxy(const String &proxy);
    /// @}
    /// Where the temporary archive of WriteZip is made.
    /// @{
    String get_TempDir();
    void put_TempDir(const String &dir);
    /// @}
    /// Kept for compatibility: Linux files have no archive attribute, so it has no effect.
    /// @{
    bool get_ClearArchiveAttribute();
    void put_ClearArchiveAttribute(bool on);
    /// @}
    /// Settings of self-extracting executables (WriteExe, WriteExe2).
    /// @{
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
    /// @}
    /// The number of file entries of the archive (directories not counted).
    int32_t get_FileCount();
    /// The number of entries of the archive.
    int32_t get_NumEntries();
    /// The component's version number as text.
    String get_Version();

    /// Empties the archive and names the file that WriteZip will write; the settings stay.
    bool NewZip(const String &path);
    /// Reads the file as an archive and lists its entries; false, the archive left empty, when
    /// it cannot be read or a password check fails.
    bool OpenZip(const String &path);
    /// OpenZip for an archive in memory; the bytes are copied.
    bool OpenFromMemory(const ByteArray &data);
    /// Downloads the archive (through Proxy when set) and opens it as OpenFromMemory does.
    bool OpenFromWeb(const String &url);
    /// Empties the archive; the file name and settings stay.
    void CloseZip();
    /// Writes FileName and opens the written archive again.
    bool WriteZip();
    /// Writes FileName, then the archive is empty.
    bool WriteZipAndClose();
    /// The archive's bytes (no events are raised); empty when it cannot be written.
    ByteArray WriteToMemory();

    /// The walk adds entries for the files matching the pattern ("*" and "?"), below
    /// directories too when `recurse` is set; exclusions and ExcludeDir apply. A pattern
    /// without wildcards that names one file adds that file.
    bool AppendFiles(const String &pattern, bool recurse);
    /// AppendFiles with choices: names that keep the file's whole path without its leading "/"
    /// (`saveExtraPath`), and which files the walk takes (`archiveOnly`, `includeHidden`,
    /// `includeSystem`).
    bool AppendFilesEx(const String &pattern, bool recurse, bool saveExtraPath, bool archiveOnly,
                       bool includeHidden, bool includeSystem);
    /// Each pattern of the list as AppendFiles (hidden and system files included); false for a
    /// null list or when a pattern fails.
    bool AppendMultiple(StringArray *patterns, bool recurse);
    /// Adds one file or directory by its path (raises no events); with `saveExtraPath` the
    /// entry's name is the path as given, else its last component.
    bool AppendOneFileOrDir(const String &path, bool saveExtraPath);
    /// Adds an entry holding the bytes; the added entry, or null.
    std::unique_ptr<ZipEntry> AppendData(const String &name, const ByteArray &data);
    /// AppendData with the first `count` bytes; 0 or more than the array holds takes them all.
    std::unique_ptr<ZipEntry> AppendData2(const String &name, const ByteArray &data,
                                          uint32_t count);
    /// Adds an entry holding the text's UTF-16LE code units without a byte-order mark.
    std::unique_ptr<ZipEntry> AppendUnicode(const String &name, const String &text);
    /// Adds an entry holding the text in the ANSI code page.
    std::unique_ptr<ZipEntry> AppendAnsi(const String &name, const String &text);
    /// Adds an entry from raw deflate data.
    std::unique_ptr<ZipEntry> AppendCompressed(const String &name, const ByteArray &deflated);
    /// Adds an entry from raw deflate data given as base64 text.
    std::unique_ptr<ZipEntry> AppendBase64(const String &name, const String &base64);
    /// Adds an entry from raw deflate data given as hexadecimal text.
    std::unique_ptr<ZipEntry> AppendHex(const String &name, const String &hex);
    /// Adds an empty entry at the end.
    std::unique_ptr<ZipEntry> AppendNew(const String &name);
    /// The same as AppendNew: the index has no effect.
    std::unique_ptr<ZipEntry> InsertNew(const String &name, int32_t index);
    /// Adds every entry of another archive with its decoded data, name, time and directory
    /// flag; nothing is added when one entry is encrypted or does not decode.
    bool AppendZip(const String &path);

    /// The first entry, or null when the archive is empty.
    std::unique_ptr<ZipEntry> FirstEntry();
    /// The first entry whose name matches the pattern ("*" only, without regard to case), or
    /// null.
    std::unique_ptr<ZipEntry> FirstMatchingEntry(const String &pattern);
    /// The entry with the id (ZipEntry::get_EntryID), or null.
    std::unique_ptr<ZipEntry> GetEntryByID(int32_t id);
    /// The entry at the index (from 0), or null when out of range.
    std::unique_ptr<ZipEntry> GetEntryByIndex(int32_t index);
    /// The entry with exactly this name (case-sensitive; "/" and "\\" alike), or null.
    std::unique_ptr<ZipEntry> GetEntryByName(const String &name);
    /// Removes the entry from the archive; false for a null entry.
    bool DeleteEntry(ZipEntry *entry);
    /// Sets the compression level of every entry now in the archive.
    void SetCompressionLevel(int32_t level);
    /// The password for writing encrypted archives and for opening and extracting them.
    void SetPassword(const String &password);
    /// Patterns of relative paths the walks leave out, copied from the list; a null list does
    /// nothing.
    void SetExclusions(StringArray *patterns);
    /// A new list holding the exclusion patterns.
    std::unique_ptr<StringArray> GetExclusions();
    /// A directory name (its last component) the walks do not enter.
    void ExcludeDir(const String &dir);

    /// Extracts every entry below the directory (created when missing), with the entries'
    /// directory parts; the number of entries extracted, or -1.
    int32_t Unzip(const String &dir);
    /// Unzip without the entries' directory parts.
    int32_t UnzipInto(const String &dir);
    /// Unzip of only the entries newer than the files on disk.
    int32_t UnzipNewer(const String &dir);
    /// Unzip of only the entries matching the pattern ("*" only, without regard to case);
    /// `flag` has no effect.
    int32_t UnzipMatching(const String &dir, const String &pattern, bool flag);
    /// UnzipMatching without the entries' directory parts.
    int32_t UnzipMatchingInto(const String &dir, const String &pattern, bool flag);
    /// Unzip answering true or false.
    bool Extract(const String &dir);
    /// UnzipInto answering true or false.
    bool ExtractInto(const String &dir);
    /// UnzipNewer answering true or false.
    bool ExtractNewer(const String &dir);
    /// UnzipMatching answering true or false.
    bool ExtractMatching(const String &dir, const String &pattern);

    /// The entries' names as an XML tree of "dir" and "file" elements below "zip_contents".
    String GetDirectoryAsXML();
    /// Whether the first entry of the archive file uses traditional encryption.
    bool IsPasswordProtected(const String &path);

    /// Writes a self-extracting 32-bit Windows program: the library's own stub with the
    /// archive (AES-encrypted as a whole when Encryption is set) and the Exe settings.
    bool WriteExe(const String &path);
    /// Copies the caller's stub program to exePath and appends a simple archive of the entries
    /// (deflated, AES-encrypted with encrypt) and the Exe settings.
    bool WriteExe2(const String &stubPath, const String &exePath, bool encrypt, int32_t keyLength,
                   const String &password);
    /// Archives carried in 32-bit Windows executables as named RCDATA resources; names compare
    /// case-sensitively. An edit replaces the executable by one rename of the new file written
    /// beside it, keeping its mode; a failure, or a read-only executable, leaves it as it was.
    /// @{
    /// Adds the Zip file under the name (one already there stays, and is found first).
    bool AddEmbedded(const String &exePath, const String &resourceName, const String &zipPath);
    /// Removes every resource of the name, then adds the Zip file.
    bool ReplaceEmbedded(const String &exePath, const String &resourceName, const String &zipPath);
    /// Removes every resource of the name; true for an absent name too.
    bool RemoveEmbedded(const String &exePath, const String &resourceName);
    /// Opens the first resource of the name as the archive, held in memory.
    bool OpenEmbedded(const String &exePath, const String &resourceName);
    /// The same on the running program's file: on Linux that is no Windows executable, so it
    /// fails ("Failed to open my EXE").
    bool OpenMyEmbedded(const String &resourceName);
    /// @}

    /// The error log of the last call as text, with CR LF line ends.
    String get_LastErrorText();
    /// The error log of the last call as XML, with CR LF line ends.
    String get_LastErrorXml();
    /// The error log of the last call as HTML, with CR LF line ends.
    String get_LastErrorHtml();
    /// Writes the XML error log to the file; false for an empty path or when it cannot be
    /// written.
    bool SaveLastError(const String &path);

    /// Leaves the table of objects with events: later operations raise no events, while the
    /// archive stays usable. EnableEvents keeps its value.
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
