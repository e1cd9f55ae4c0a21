// POP3 client commands (RFC 1939), shared by the plain and the TLS connection.
#pragma once
#include "foundation/text/StringBuffer.h"
#include "mail/pop3/MailBox.h"
#include "mail/pop3/Pop3Reader.h"
#include "net/LineChannel.h"

#include <cstdint>
#include <vector>

namespace vantrel {

class ExtIntArray;
class ExtPtrArray;
class LogBase;
class ProgressMonitor;

// The commands of one POP3 connection over a transport that a subclass provides (a plain
// socket or a TLS channel): the greeting, USER/PASS, STAT, LIST, UIDL, TOP, RETR, DELE, RSET
// and QUIT. Every answer is read through one Pop3Reader whatever the transport; the rules
// that differ between the two (texts, the ",S=" cut of UIDL listings over TLS, the trailing
// blank-line rule of RETR over TCP) follow the transport.
//
// A send or read failure, and an abort, close the transport: the connection is then no longer
// connected and every later command fails. Passwords reach no log, and the command lines that
// held them are wiped.
class PopSession {
public:
    // The longest user name and password a login sends; the line count range of TOP.
    static constexpr int kMaxLoginChars = 1000;
    static constexpr int kMaxTopLines = 10000;

    virtual ~PopSession();
    PopSession(const PopSession &) = delete;
    PopSession &operator=(const PopSession &) = delete;

    virtual bool isConnected() const = 0;
    bool isTls() const { return m_tls; }

    // The largest message data RETR and TOP read (Pop3Reader::kDefaultMaxDataBytes at first).
    void setMaxDataBytes(uint64_t bytes) { m_reader.setMaxDataBytes(bytes); }
    MailBox &getMailBox() { return m_mailBox; }
    // Whether a DELE of the number succeeded in this session (and no RSET followed).
    bool isDeleted(int32_t number) const;

    // Reads one reply; true when it is positive. Any other reply is logged as it came; a
    // missing one (the transport gone) logs the transport's text. `reply`, when given,
    // receives the line without its CR LF.
    bool readOkResponse(LogBase &log, StringBuffer *reply = nullptr,
                        ProgressMonitor *monitor = nullptr);
    // USER, then PASS ("PASS" alone for an empty password), each needing a positive reply.
    // Names and passwords over kMaxLoginChars, or holding CR or LF, fail before anything is
    // sent.
    bool loginUserPass(const char *user, const char *password, LogBase &log);
    // STAT: the message count and the total size (clamped to the 32-bit range).
    bool getStat(int32_t &count, int32_t &totalSize, LogBase &log);
    bool getStat64(int64_t &count, int64_t &totalSize, LogBase &log);
    // LIST and UIDL: one pair per listing line that parses (others are skipped). The UIDLs are
    // new StringBuffers that the caller owns.
    bool getSizes(LogBase &log, ExtIntArray &numbers, std::vector<int64_t> &sizes);
    bool getUidls(LogBase &log, ExtIntArray &numbers, ExtPtrArray &uidls);
    // TOP with the line count kept within 1..kMaxTopLines, and RETR. `out` (cleared first)
    // receives the data after the status line as it came, dot-stuffed and with its final
    // ".\r\n"; data that ends with two or three blank lines keeps one (TOP always, RETR over
    // TCP only).
    bool fetchTop(int32_t number, int32_t lines, LogBase &log, StringBuffer &out,
                  ProgressMonitor *monitor);
    bool fetchRetr(StringBuffer &out, int32_t number, LogBase &log, ProgressMonitor *monitor);
    // DELE: true on a positive reply, and without sending for a number this session deleted.
    // A negative reply is a failure that leaves the connection open.
    bool deleteMessage(int32_t number, LogBase &log);
    // RSET clears the deletion marks of this session.
    bool sendRset(LogBase &log);
    bool sendQuit(LogBase &log);

protected:
    explicit PopSession(bool tls);

    // The transport: every byte goes through sendBytes; closeTransport ends the connection.
    virtual bool sendBytes(const char *bytes, uint32_t length, LogBase &log,
                           ProgressMonitor *monitor) = 0;
    virtual void closeTransport() = 0;

    // Sends a command line; a failure closes the transport.
    bool sendCommand(const StringBuffer &command, LogBase &log, ProgressMonitor *monitor);
    // Reads one reply line (CR LF removed); false, with the transport's text logged and the
    // transport closed, when none arrives.
    bool readReplyLine(StringBuffer &reply, LogBase &log, ProgressMonitor *monitor);
    // Sends QUIT and reads its reply into a log that keeps nothing; used when the connection
    // goes.
    void quitQuietly();
    bool aborted(ProgressMonitor *monitor) const;
    // Adds to the progress; true when the monitor then asks to abort.
    bool consumeAborts(ProgressMonitor *monitor, uint32_t amount);
    // Closes the transport after an abort and logs the text.
    void abortWith(const char *text, LogBase &log);

    LineChannel m_channel;
    Pop3Reader m_reader;
    MailBox m_mailBox;

private:
    enum class Answer { Positive, Negative, Lost };

    Answer command(const char *line, StringBuffer &reply, LogBase &log, ProgressMonitor *monitor,
                   bool &sent);
    // The steps shared by RETR and TOP; `texts` are the transport's and the command's.
    struct FetchTexts;
    bool fetchData(const StringBuffer &command, int32_t number, const FetchTexts &texts,
                   bool trimBlankLines,
                   LogBase &log, StringBuffer &out, ProgressMonitor *monitor);
    bool readListing(const char *verb, const char *sendFailure, const char *statusFailure,
                     const char *negativeValue, const char *listingFailure, LogBase &log,
                     const std::function<void(const char *line, uint32_t size)> &line);

    bool m_tls = false;
};

} // namespace vantrel
