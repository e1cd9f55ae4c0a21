#pragma once
#include <Vantrel/AbortCheckEventArgs.h>
#include <Vantrel/ByteArray.h>
#include <Vantrel/DataPortEventArgs.h>
#include <Vantrel/DateTime.h>
#include <Vantrel/Event.h>
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/FtpPercentDoneEventArgs.h>
#include <Vantrel/String.h>

#include <cstdint>

namespace vantrel {
class ClsFtp2;
}

namespace Vantrel {

/// An FTP client (RFC 959) over plain TCP: logs in, changes, makes and removes remote
/// directories, lists them as entries, text or XML, downloads and uploads files and memory in
/// passive or active mode, deletes, downloads or uploads by pattern, uploads directory trees and
/// runs resumable upload plans.
///
/// Remote names, patterns and commands go on the wire in the ANSI code page; local paths are
/// UTF-8. A text holding CR, LF or NUL is refused before anything is sent. Data connections go
/// only to the server of the control connection: the address of a PASV reply is logged but not
/// used, and in active mode a connection from another address is closed. A download to a file
/// goes to a temporary file beside it, so a failed one leaves an existing file as it was and no
/// new file. Passwords never reach a log (the session log shows "PASS ****"). Times are in UTC.
///
/// A member that fails returns false, -1, an empty string, an empty array or DateTime(); the
/// error log (LastErrorText and the other LastError members) then says why.
///
/// With EnableEvents on, the members that transfer or list raise the events below on the
/// calling thread. A handler that throws stops the transfer at its next abort point (sockets
/// closed, a partial download removed); no further events are raised, and the exception reaches
/// the caller of the member once the operation has returned.
class VANTREL_API Ftp2 {
public:
    /// The handler types of the events, one per event (Event::Handler).
    /// @{
    using FtpPercentDoneEventHandler = Event<FtpPercentDoneEventArgs, Ftp2>::Handler;
    using AbortCheckEventHandler = Event<AbortCheckEventArgs, Ftp2>::Handler;
    using DataPortEventHandler = Event<DataPortEventArgs, Ftp2>::Handler;
    /// @}

    /// Not connected, user "anonymous", port 21, active mode, events off. Throws
    /// std::bad_alloc when the session object cannot be made.
    Ftp2();
    /// Closes the connections and leaves the table of objects with events.
    ~Ftp2();
    Ftp2(const Ftp2 &) = delete;
    Ftp2 &operator=(const Ftp2 &) = delete;

    /// The percentage of a transfer done so far.
    Event<FtpPercentDoneEventArgs, Ftp2> OnFtpPercentDone;
    /// Asked now and then while a transfer runs.
    Event<AbortCheckEventArgs, Ftp2> OnAbortCheck;
    /// Active mode: the local port for the data connection, before PORT is sent.
    Event<DataPortEventArgs, Ftp2> OnDataPort;

    /// Whether the events are raised; off at first, and no handler is called while it is off.
    /// @{
    bool get_EnableEvents() const;
    void put_EnableEvents(bool on);
    /// @}
    /// This object's event id, unique among the Ftp2 and Zip objects of the process.
    int32_t GetMyHashCode() const;
    /// The object with events on under that id, or null; the pointer is not owned.
    static Ftp2 *LookupFtp(int32_t id);

    /// The server's host name or dotted IPv4 address; changing it ends the login.
    /// @{
    String get_Hostname();
    void put_Hostname(const String &host);
    /// @}
    /// The server's control port (21 at first).
    /// @{
    int32_t get_Port();
    void put_Port(int32_t port);
    /// @}
    /// The login name ("anonymous" at first).
    /// @{
    String get_Username();
    void put_Username(const String &user);
    /// @}
    /// The login password ("kelp" at first, the anonymous login's).
    /// @{
    String get_Password();
    void put_Password(const String &password);
    /// @}
    /// Passive mode (PASV) for data connections; active mode (PORT) when off, as at first.
    /// @{
    bool get_Passive();
    void put_Passive(bool on);
    /// @}
    /// The pattern the per-entry members list with ("*" at first); setting it lists again.
    /// @{
    String get_ListPattern();
    void put_ListPattern(const String &pattern);
    /// @}
    /// Whether commands and replies are kept in SessionLog.
    /// @{
    bool get_KeepSessionLog();
    void put_KeepSessionLog(bool on);
    /// @}
    /// The commands and replies since the last Connect or ClearSessionLog.
    String get_SessionLog();
    /// Empties SessionLog.
    void ClearSessionLog();
    /// Seconds a read may wait (30 at first; 0 gives the socket's least wait, 1 ms).
    /// @{
    int32_t get_ReadTimeout();
    void put_ReadTimeout(int32_t secs);
    /// @}
    /// Seconds a connect may take (30 at first; 0 waits as long as the system does).
    /// @{
    int32_t get_ConnectTimeout();
    void put_ConnectTimeout(int32_t secs);
    /// @}
    /// The progress total of a download whose size the server does not announce (0: none).
    /// @{
    int32_t get_ProgressMonSize();
    void put_ProgressMonSize(int32_t size);
    /// @}
    /// Uploads return once the data is sent, without waiting for the final reply.
    /// @{
    bool get_SkipFinalReply();
    void put_SkipFinalReply(bool on);
    /// @}
    /// Kept for compatibility: stored, never used (connections go to the server directly);
    /// reads back empty.
    /// @{
    String get_Proxy();
    void put_Proxy(const String &proxy);
    /// @}
    /// The component's version number as text.
    String get_Version();
    /// Whether the control connection answers a NOOP.
    bool get_IsConnected();

    /// Connects, reads the greeting and logs in (USER, PASS, "TYPE I").
    bool Connect();
    /// Sends QUIT and closes the connections; always true.
    bool Disconnect();
    /// The remote directory (PWD), or null.
    String GetCurrentRemoteDir();
    /// CWD.
    bool ChangeRemoteDir(const String &dir);
    /// MKD.
    bool CreateRemoteDir(const String &dir);
    /// RMD.
    bool RemoveRemoteDir(const String &dir);
    /// DELE.
    bool DeleteRemoteFile(const String &name);
    /// RNFR and RNTO.
    bool RenameRemoteFile(const String &from, const String &to);
    /// "TYPE I" for the transfers that follow.
    bool SetTypeBinary();
    /// "TYPE A" for the transfers that follow, until the next login.
    bool SetTypeAscii();
    /// SITE with the parameters.
    bool Site(const String &params);
    /// The SYST reply after its code.
    String Syst();
    /// The whole STAT reply.
    String Stat();
    /// Sends the command line as given; the reply after its code.
    String SendCommand(const String &command);

    /// Downloads the remote file into the local path (replaced only when complete).
    bool GetFile(const String &remote, const String &local);
    /// Uploads the local file (STOR).
    bool PutFile(const String &local, const String &remote);
    /// Appends the local file to the remote one (APPE).
    bool AppendFile(const String &local, const String &remote);
    /// The remote file's bytes; empty on failure.
    ByteArray GetRemoteFileBinaryData(const String &remote);
    /// The remote file's bytes as text in the ANSI code page; empty on failure.
    String GetRemoteFileTextData(const String &remote);
    /// Uploads the bytes.
    bool PutFileFromBinaryData(const String &remote, const ByteArray &data);
    /// Appends the bytes.
    bool AppendFileFromBinaryData(const String &remote, const ByteArray &data);
    /// Uploads the text in the named charset; fails when the charset converts nothing.
    bool PutFileFromTextData(const String &remote, const String &text, const String &charset);
    /// Appends the text in the named charset; fails when the charset converts nothing.
    bool AppendFileFromTextData(const String &remote, const String &text, const String &charset);

    /// The server's LIST text for the pattern, every non-empty line; empty on failure.
    String GetTextDirListing(const String &pattern);
    /// The listing for the pattern as XML: "remoteDir" holding a "file" element (name, size,
    /// lastModTime in UTC) per file and a "dir" element per directory, names escaped.
    String GetXmlDirListing(const String &pattern);
    /// The number of entries of the listing of ListPattern (symlinks count as directories).
    int32_t get_NumFilesAndDirs();
    /// The entry's name; empty on failure.
    String GetFilename(int32_t index);
    /// Whether the entry is a directory (or a symlink).
    bool GetIsDirectory(int32_t index);
    /// The entry's size (its low 32 bits); -1 on failure.
    int32_t GetSize(int32_t index);
    /// The entry's size in decimal, "0" for an index outside the listing.
    String GetSizeStr(int32_t index);
    /// The size of the entry of exactly that name; -1 when there is none.
    int32_t GetSizeByName(const String &name);
    /// The entry's time as the listing gives it, in UTC.
    /// @{
    DateTime GetLastModifiedTime(int32_t index);
    DateTime GetCreateTime(int32_t index);
    DateTime GetLastAccessTime(int32_t index);
    DateTime GetLastModifiedTimeByName(const String &name);
    DateTime GetCreateTimeByName(const String &name);
    DateTime GetLastAccessTimeByName(const String &name);
    /// @}

    /// Deletes the remote files matching the pattern; the number deleted, or -1.
    int32_t DeleteMatching(const String &pattern);
    /// Downloads the remote files matching the pattern into the directory, each under its
    /// listed name's last component (: " | < > ? * as '_'); nothing is written outside it. The
    /// number downloaded, or -1 when a file failed.
    int32_t MGetFiles(const String &pattern, const String &localDir);
    /// Uploads the local files matching the pattern; the number uploaded, or -1.
    int32_t MPutFiles(const String &pattern);
    /// Uploads the local directory tree below the current remote directory.
    bool PutTree(const String &localDir);
    /// The plan of PutTree for the directory, without uploading: lines "c,remoteDir",
    /// "p,localPath,remoteName" and "d,remoteDir" separated by CR LF.
    String CreatePlan(const String &localDir);
    /// Runs a plan. With a done file, each finished line is appended to it and lines already
    /// there are skipped ("c," lines always run), so a stopped plan resumes where it stopped.
    bool PutPlan(const String &plan, const String &doneFile);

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
    /// session stays usable. EnableEvents keeps its value.
    void Dispose();

private:
    friend struct NativeAccess;
    VANTREL_LOCAL vantrel::ClsFtp2 *native() const noexcept { return m_ftp.get(); }

    FacadePtr<vantrel::ClsFtp2> m_ftp;
    bool m_enableEvents = false;
    int32_t m_myHashCode = 0;
};

} // namespace Vantrel
