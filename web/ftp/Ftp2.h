// An FTP client session (RFC 959): the control connection, PASV and PORT data connections,
// LIST, RETR, STOR and APPE, and the cached directory listing.
#pragma once
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/containers/HashMap.h"
#include "foundation/text/StringBuffer.h"
#include "net/Socket2.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

class DataBuffer;
class DataSource;
class FileInfo;
class LogBase;
class Output;
class ProgressMonitor;
namespace platform {
struct SystemTime;
}

// One FTP session over plain TCP (IPv4), used by one thread at a time: settings, the control
// connection, the sockets of the data connections, the cached listing of the current remote
// directory and an optional session log. Every operation runs on the caller's thread, writes
// its reasons into the caller's log and returns a success flag.
//
// Names and paths are the bytes that go on the wire. A text holding CR or LF is refused before
// anything is sent, so one argument can never become two commands. Data connections go only to
// the control connection's peer: the address of a PASV reply is logged but not used, and in
// active mode a connection from another address is closed while the wait goes on. Passwords
// never reach a log: the session log shows "PASS ****".
class Ftp2 {
public:
    // Data moves in pieces of this size.
    static constexpr uint32_t kDataPiece = 65536;
    // Kinds of getEntryTime.
    enum TimeKind { kLastModified = 0, kCreation = 1, kLastAccess = 2 };

    Ftp2();
    // Closes the data and control connections.
    virtual ~Ftp2();
    Ftp2(const Ftp2 &) = delete;
    Ftp2 &operator=(const Ftp2 &) = delete;

    // Settings. The host name setter clears connected and loggedIn, the user name and password
    // setters loggedIn, the list pattern setter the cached listing's validity.
    bool getPassive() const { return m_passive; }
    void setPassive(bool on) { m_passive = on; }
    int getPort() const { return m_port; }
    void setPort(int port) { m_port = port; }
    const StringBuffer &getHostname() const { return m_hostname; }
    void setHostname(const char *host);
    const StringBuffer &getUsername() const { return m_username; }
    void setUsername(const char *user);
    // Every byte is kept, a NUL included, so that the login can refuse it.
    void setUsername(const StringBuffer &user);
    const StringBuffer &getPassword() const { return m_password; }
    void setPassword(const char *password);
    void setPassword(const StringBuffer &password);
    const StringBuffer &getListPattern() const { return m_listPattern; }
    void setListPattern(const char *pattern);
    void setListPattern(const StringBuffer &pattern);
    bool getKeepSessionLog() const { return m_keepSessionLog; }
    void setKeepSessionLog(bool on) { m_keepSessionLog = on; }
    int getProgressMonSize() const { return m_progressMonSize; }
    void setProgressMonSize(int size) { m_progressMonSize = size; }
    // Seconds.
    int getConnectTimeout() const { return m_connectTimeout; }
    void setConnectTimeout(int secs) { m_connectTimeout = secs; }
    int getReadTimeout() const { return m_readTimeout; }
    void setReadTimeout(int secs) { m_readTimeout = secs; }
    bool getSkipFinalReply() const { return m_skipFinalReply; }
    void setSkipFinalReply(bool on) { m_skipFinalReply = on; }
    bool isConnected() const { return m_connected; }
    bool isLoggedIn() const { return m_loggedIn; }
    // The layout of the last parsed listing (FtpListing::Format).
    int getListingFormat() const { return m_listingFormat; }

    // The session.
    // Opens the control connection and reads the greeting; a negative greeting closes it.
    bool connectAndGreet(LogBase &log);
    // USER and PASS, then "TYPE I". Fails when either is refused, when PASS's reply cannot be
    // read, or when TYPE fails.
    bool login(LogBase &log);
    // Closes the data connection, sends QUIT (its reply read and ignored) and closes the
    // control connection.
    void disconnect(LogBase &log);
    // A NOOP exchange, quietly: false when the control connection is gone.
    bool isConnectedProbe();
    bool noop(LogBase &log);
    // The reply text after its first blank.
    bool syst(StringBuffer &out, LogBase &log);
    // The whole reply, every line of it.
    bool stat(StringBuffer &out, LogBase &log);
    // "SITE " and the parameters; the exchange's milliseconds are logged.
    bool site(const char *params, LogBase &log);
    // The caller's own command line (trimmed); `out` gets the reply text after its first blank.
    bool sendCommand(const char *text, StringBuffer &out, LogBase &log);
    // These trim the name and refuse an empty one without sending anything.
    bool changeDirectory(const char *name, LogBase &log);
    bool makeDirectory(const char *name, LogBase &log);
    bool removeDirectory(const char *name, LogBase &log);
    bool deleteFile(const char *name, LogBase &log);
    // RNFR, and RNTO only after RNFR was accepted.
    bool renameFile(const char *from, const char *to, LogBase &log);
    // The path between the first two double quotes of the PWD reply; empty on failure.
    bool printWorkingDirectory(StringBuffer &out, LogBase &log);
    // "TYPE " and 'A' or 'I', leaving the type rule alone (an ASCII type stays until the next
    // login).
    bool setTransferType(char letter, LogBase &log);
    // Sends "TYPE I" once per login; every transfer runs it first.
    bool ensureBinaryType(LogBase &log);
    // Reads one reply; `ok` tells whether it is positive. The status stays -1 when no line was
    // read, and `replyText` keeps what was read.
    bool readReply(int &status, StringBuffer &replyText, LogBase &log, bool &ok);
    void getSessionLog(StringBuffer &out) const;
    void clearSessionLog();

    // Data connections and transfers.
    bool setupPassiveData(LogBase &log);
    // Listens on a port of the system's choice, reports it to the monitor as coded event 0 and
    // sends PORT.
    bool setupActiveData(LogBase &log, ProgressMonitor *monitor);
    bool dataConnect(LogBase &log, const char *host, int port);
    // One LIST exchange with the command line as given; the raw text (every non-empty line)
    // goes to `rawOut` and the cache is rebuilt from it.
    bool listDirectory(const char *commandText, LogBase &log, ProgressMonitor *monitor,
                       StringBuffer &rawOut);
    // One RETR exchange into the output. With `setTotal` the announced size becomes the
    // monitor's total. `presize`, when given, is grown to the announced size first.
    bool retrieveToOutput(const char *remoteName, ProgressMonitor *monitor, bool setTotal,
                          Output &output, LogBase &log, DataBuffer *presize);
    // Into a temporary file beside the local path, renamed over it when the download
    // succeeded: a failure leaves an existing file as it was and no new file. With
    // `serverNamed` a symlink at the path is replaced rather than followed, and nothing is
    // written in place (the name came from the server).
    bool retrieveToFile(const char *remoteName, ProgressMonitor *monitor, bool setTotal,
                        const char *localPathUtf8, LogBase &log, bool serverNamed = false);
    bool retrieveToMemory(const char *remoteName, ProgressMonitor *monitor, bool setTotal,
                          DataBuffer &out, LogBase &log);
    // One STOR (or APPE) exchange sending everything the source yields.
    bool storeFromSource(bool append, const char *remoteName, DataSource &source,
                         ProgressMonitor *monitor, LogBase &log);
    bool putFileFromPath(const char *remoteName, const char *localPathUtf8,
                         ProgressMonitor *monitor, LogBase &log);
    bool appendFileFromPath(const char *remoteName, const char *localPathUtf8,
                            ProgressMonitor *monitor, LogBase &log);
    bool putFromMemory(const char *remoteName, const DataBuffer &data, ProgressMonitor *monitor,
                       LogBase &log);
    bool appendFromMemory(const char *remoteName, const DataBuffer &data, ProgressMonitor *monitor,
                          LogBase &log);

    // The listing and its cache.
    // "LIST" with the pattern ("**" as "*"; "*" and "*.*" send no pattern).
    bool listWithPattern(const char *pattern, LogBase &log, ProgressMonitor *monitor,
                         StringBuffer &rawOut);
    // True at once while the cache is valid, else lists with the list pattern.
    bool ensureListing(ProgressMonitor *monitor, LogBase &log);
    bool getTextListing(const char *pattern, StringBuffer &rawOut, LogBase &log,
                        ProgressMonitor *monitor);
    // Lists with the pattern and writes the XML form of what the cache then holds (also after
    // a failed listing); always true.
    bool getXmlListing(const char *pattern, StringBuffer &out, LogBase &log,
                       ProgressMonitor *monitor);
    int getEntryCount() const;
    bool getEntryName(int index, StringBuffer &out) const;
    // 0 and 0 outside the range.
    void getEntrySize64(int index, uint32_t &low, uint32_t &high) const;
    // The low 32 bits; -1 outside the range.
    int getEntrySize(int index) const;
    bool getEntryTime(int index, int kind, platform::SystemTime &out) const;
    bool probeIsDirectory(int index, LogBase &log) const;
    // By exact name (a later entry of the same name wins); -1 or false when absent.
    int getEntrySizeByName(const char *name) const;
    bool hasEntryNamed(const char *name) const { return entryNamed(name) != nullptr; }
    bool getEntryTimeByName(const char *name, int kind, platform::SystemTime &out) const;

    // Logs and answers true when the text holds CR, LF or NUL (among all its bytes): such a
    // text never goes on a command line.
    static bool refuseUnsendable(const StringBuffer &text, LogBase &log);

private:
    // The same for a zero-terminated text.
    // Builds "<verb> <argument>" (or the verb alone for a null argument) and sends it with CR
    // LF; a CR or LF in the line refuses it with a log entry before anything is sent.
    bool sendCommandLine(const char *verb, const char *argument, LogBase &log);
    // A command with a trimmed name argument: the "empty" message when there is none, the
    // failure message and "FtpResponse" for a negative reply.
    bool nameCommand(const char *verb, const char *name, const char *emptyMessage,
                     const char *failureMessage, LogBase &log);
    static bool refuseLineBreaks(const char *text, LogBase &log);
    // Reads one reply quietly, keeping the control connection in step after a failed transfer.
    void skipReply();
    // Sends a command and reads its reply; true when the reply was read.
    bool exchange(const char *verb, const char *argument, int &status, StringBuffer &reply,
                  bool &ok, LogBase &log);
    void appendToSessionLog(const char *text);
    // Waits up to `waitMs` for the server's data connection on the listener; connections from
    // another address than the control connection's peer are closed and the wait goes on.
    Socket2 *acceptDataConnection(uint32_t waitMs, LogBase &log);
    bool setupData(LogBase &log, ProgressMonitor *monitor);
    void closeDataConnections(Socket2 *&accepted);
    void clearCache();
    const FileInfo *entryAt(int index) const;
    const FileInfo *entryNamed(const char *name) const;
    void parseListing(const std::vector<std::string> &lines, LogBase &log);
    uint32_t readTimeoutMs() const;

    bool m_passive = false;
    int m_port = 21;
    StringBuffer m_hostname;
    StringBuffer m_username;
    StringBuffer m_password;
    bool m_connected = false;
    bool m_loggedIn = false;
    StringBuffer m_listPattern;
    bool m_keepSessionLog = false;
    StringBuffer m_sessionLog;
    bool m_listingValid = false;
    HashMap m_nameIndex;
    ExtPtrArray m_entries;
    StringBuffer m_listingText;
    Socket2 m_control;
    Socket2 m_listener;
    Socket2 m_data;
    int m_progressMonSize = 0;
    int m_connectTimeout = 30;
    int m_readTimeout = 30;
    bool m_typeSet = false;
    int m_listingFormat = 0;
    bool m_skipFinalReply = false;
};

} // namespace vantrel
