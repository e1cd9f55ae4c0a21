#pragma once
#include "foundation/core/ClsBase.h"
#include "foundation/text/StringBuffer.h"
#include "platform/time/SysTime.h"

#include <cstdint>
#include <memory>

namespace vantrel {

class DataBuffer;
class Ftp2;
class FtpCallback;
class ProgressMonitor;
class XString;

// The facade of the public Ftp2 class: one FTP session (Ftp2, web/ftp/) and its error log.
// Each operation clears the log, opens a context named after the public member and returns the
// engine's result. Operations that take an event sink report progress, abort checks and the
// active-mode data port through it; a null sink raises nothing.
//
// Remote names, patterns and commands go on the wire in the ANSI code page; local paths are
// UTF-8. A text argument holding CR, LF or NUL is refused before anything is sent.
class ClsFtp2 : public ClsBase {
public:
    ClsFtp2();
    ~ClsFtp2() override;

    // Settings.
    void get_Hostname(XString &out);
    void put_Hostname(XString &host);
    int get_Port();
    void put_Port(int port);
    void get_Username(XString &out);
    void put_Username(XString &user);
    void get_Password(XString &out);
    void put_Password(XString &password);
    bool get_Passive();
    void put_Passive(bool on);
    // Setting it makes the next per-entry question list the directory again.
    void get_ListPattern(XString &out);
    void put_ListPattern(XString &pattern);
    bool get_KeepSessionLog();
    void put_KeepSessionLog(bool on);
    void get_SessionLogX(XString &out);
    void ClearSessionLog();
    // Seconds.
    int get_ReadTimeout();
    void put_ReadTimeout(int secs);
    int get_ConnectTimeout();
    void put_ConnectTimeout(int secs);
    int get_ProgressMonSize();
    void put_ProgressMonSize(int size);
    bool get_SkipFinalReply();
    void put_SkipFinalReply(bool on);
    // Stored and never used: connections go to the server directly.
    void put_Proxy(XString &proxy);
    void get_Version(XString &out);
    // A NOOP exchange; the log is left as it is.
    bool get_IsConnected();

    // The session.
    bool Connect();
    // Always true.
    bool Disconnect();
    bool GetCurrentRemoteDir(XString &out);
    bool ChangeRemoteDir(XString &dir);
    bool CreateRemoteDir(XString &dir);
    bool RemoveRemoteDir(XString &dir);
    bool DeleteRemoteFile(XString &name);
    bool RenameRemoteFile(XString &from, XString &to);
    bool SetTypeBinary();
    bool SetTypeAscii();
    bool Site(XString &params);
    bool Syst(XString &out);
    bool Stat(XString &out);
    bool SendCommand(XString &command, XString &out);

    // Transfers.
    bool GetFile(XString &remote, XString &local, FtpCallback *sink);
    bool PutFile(XString &local, XString &remote, FtpCallback *sink);
    bool AppendFile(XString &local, XString &remote, FtpCallback *sink);
    // `out` is emptied first.
    bool GetRemoteFileBinaryData(XString &remote, DataBuffer &out, FtpCallback *sink);
    // The bytes as text in the ANSI code page, unconverted.
    bool GetRemoteFileTextData(XString &remote, XString &out, FtpCallback *sink);
    bool PutFileFromBinaryData(XString &remote, const DataBuffer &data, FtpCallback *sink);
    bool AppendFileFromBinaryData(XString &remote, const DataBuffer &data, FtpCallback *sink);
    // The text converted to the named charset; fails when the charset converts nothing.
    bool PutFileFromTextData(XString &remote, XString &text, XString &charset, FtpCallback *sink);
    bool AppendFileFromTextData(XString &remote, XString &text, XString &charset,
                                FtpCallback *sink);

    // Listings. The per-entry members list the directory first when the cache is not valid.
    bool GetTextDirListing(XString &pattern, XString &out, FtpCallback *sink);
    bool GetXmlDirListing(XString &pattern, XString &out, FtpCallback *sink);
    // The entries cached, whatever the listing's result; the log is left as it is.
    int get_NumFilesAndDirs(FtpCallback *sink);
    bool GetFilename(int index, XString &out, FtpCallback *sink);
    bool GetIsDirectory(int index, FtpCallback *sink);
    int GetSize(int index, FtpCallback *sink);
    // "0" for an index outside the range; false (empty) when the listing fails.
    bool GetSizeStr(int index, XString &out, FtpCallback *sink);
    int GetSizeByName(XString &name, FtpCallback *sink);
    // The times in UTC; false (the all-zero record) on failure.
    bool GetLastModifiedSysTime(int index, platform::SystemTime &out, FtpCallback *sink);
    bool GetCreateSysTime(int index, platform::SystemTime &out, FtpCallback *sink);
    bool GetLastAccessSysTime(int index, platform::SystemTime &out, FtpCallback *sink);
    bool GetLastModifiedSysTimeByName(XString &name, platform::SystemTime &out, FtpCallback *sink);
    bool GetCreateSysTimeByName(XString &name, platform::SystemTime &out, FtpCallback *sink);
    bool GetLastAccessSysTimeByName(XString &name, platform::SystemTime &out, FtpCallback *sink);

    // Many files at once; the count done, or -1 when a file failed.
    int DeleteMatching(XString &pattern, FtpCallback *sink);
    // The matching remote files into localDir, each under its listed name's last component
    // (: " | < > ? * as '_'); a name that leaves nothing ("", ".", "..") fails that file while
    // the others go on. Nothing is written outside localDir and no symlink there is followed.
    int MGetFiles(XString &pattern, XString &localDir, FtpCallback *sink);
    int MPutFiles(XString &pattern, FtpCallback *sink);
    // Uploads the local tree below the current remote directory, or (planOnly) only writes the
    // plan of that upload: "c,dir", "p,localPath,name" and "d,dir" lines, CR LF between them.
    bool PutTree(XString &localDir, StringBuffer &plan, bool planOnly, FtpCallback *sink);
    // Runs a plan; with a done file every finished line is recorded there and lines already
    // recorded are skipped ("c," lines always run), so a stopped plan resumes.
    bool PutPlan(XString &plan, XString &doneFile);

private:
    // A monitor over the sink with that total, or none without a sink.
    static std::unique_ptr<ProgressMonitor> monitorFor(FtpCallback *sink, uint64_t total = 0);
    // A transfer that succeeded lets the sink see its last percentage.
    static bool finish(ProgressMonitor *monitor, bool ok);
    // The ANSI bytes of an argument, every one of them; false (logged) when it holds CR, LF or
    // NUL.
    bool wireText(XString &text, StringBuffer &out);
    // The same in UTF-8 (names the engine converts itself, local paths).
    bool utf8Text(XString &text, StringBuffer &out);
    // A per-entry question's listing; false (logged) when it fails.
    bool listingReady(ProgressMonitor *monitor);
    bool entryTime(const char *context, int index, int kind, platform::SystemTime &out,
                   FtpCallback *sink);
    bool entryTimeByName(const char *context, XString &name, int kind, platform::SystemTime &out,
                         FtpCallback *sink);
    bool putLocalFile(const char *context, bool append, XString &local, XString &remote,
                      FtpCallback *sink);
    bool putMemory(const char *context, bool append, XString &remote, const DataBuffer &data,
                   FtpCallback *sink);
    bool putText(const char *context, bool append, XString &remote, XString &text, XString &charset,
                 FtpCallback *sink);
    // The sum of the sizes of every file below the directory.
    static uint64_t localTreeSize(const char *dirUtf8);

    StringBuffer m_proxy;
    Ftp2 *m_engine;
};

} // namespace vantrel
