// IMAP4rev1 client session (RFC 3501) with LOGIN, AUTHENTICATE NTLM and AUTHENTICATE CRAM-MD5
// (RFC 2195).
#pragma once
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"
#include "mail/imap/ImapReader.h"
#include "net/LineChannel.h"
#include "net/PackageExchange.h"
#include "net/SChannel.h"
#include "net/VantrelSocket.h"

#include <cstdint>
#include <memory>

namespace vantrel {

class DataBuffer;
class ExtPtrArray;
class ImapResultSet;
class LogBase;

// One IMAP4rev1 client connection, plain or with TLS from the first byte: it numbers commands
// with four-letter tags, sends each command line and reads the answer up to its tagged line
// through one reader for both transports (literals by count, so message text never ends an
// answer early), and runs the logins. It judges answers only where a login or SELECT/EXAMINE
// needs it; the IMAP facade reads the rest with ImapResultSet's parsers.
//
// It carries the NTLM packages of VantrelSSPI as AUTHENTICATE continuations (PackageExchange).
// Passwords reach neither the caller's log nor the transcript, and the command buffers that
// held them are wiped. Text that the caller puts on a command line is refused, the command
// unsent, when it holds CR, LF or NUL. Send and read failures close the connection.
class Imap : public PackageExchange {
public:
    static constexpr int kDefaultPort = 143;
    // The connect limit of a plain connect, and the least one of a TLS connect (seconds).
    static constexpr int kConnectSecs = 20;
    // The read limit after a plain connect, and the least one of a TLS connect (seconds).
    static constexpr int kReadSecs = 30;

    Imap();
    ~Imap() override;
    Imap(const Imap &) = delete;
    Imap &operator=(const Imap &) = delete;

    // Settings and state.
    bool getSsl() const { return m_ssl; }
    void setSsl(bool ssl) { m_ssl = ssl; }
    bool getPeekMode() const { return m_peek; }
    // While the selected mailbox was opened with EXAMINE, peek mode stays on.
    void setPeekMode(bool peek);
    bool getExamined() const { return m_examined; }
    // The plain socket's read limit in whole seconds.
    int getReadTimeout() const;
    // Read limit of the plain socket and of the TLS channel.
    void setReadTimeout(int secs);
    int getConnectTimeout() const;
    // Connect limit of the plain socket and of the TLS channel; 0 means a blocking connect.
    void setConnectTimeout(int secs);
    // The last command sent by a command operation, without CR LF (not set by LOGIN, LOGOUT,
    // CAPABILITY and AUTHENTICATE).
    void getLastCommand(StringBuffer &out) const;
    // The continuation (or refusal) the server sent to the last APPEND.
    void getLastIntermediateResponse(StringBuffer &out) const;
    // The MIME text the last APPEND sent.
    void getLastAppendedMime(StringBuffer &out) const;
    // The transcript records commands (LOGIN up to the user name; AUTHENTICATE and LOGOUT
    // never), received lines prefixed "-->" and status texts; off, it records nothing.
    bool getKeepTranscript() const { return m_keepTranscript; }
    void setKeepTranscript(bool keep) { m_keepTranscript = keep; }
    void clearTranscript();
    void getTranscriptText(StringBuffer &out);
    bool isConnected() const;
    // Whether the greeting or a CAPABILITY answer of this connection named LOGINDISABLED.
    bool isLoginDisabled() const { return m_loginDisabled; }

    // Connection and transport.
    // Connects (port 0 means 143) and reads the greeting line into `greeting`.
    bool connect(const char *host, int port, StringBuffer &greeting, LogBase &log);
    // Closes the connection; the result of the TLS shutdown.
    bool disconnect();
    bool closeConnection();
    // The next tag: aaab after a new engine, aaba after aaaz, aaaa after zzzz.
    void nextTag(StringBuffer &out);
    bool sendCommand(const StringBuffer &text, LogBase &log);
    // One response line (with its literals) into `out`, cleared first.
    bool readLine(StringBuffer &out, LogBase &log);
    // The lines of an answer, appended to `lines`, through the tagged line.
    bool readResponse(const char *tag, ExtPtrArray &lines, LogBase &log);

    // Logins. LOGIN is true only when its tagged line says OK; `response` holds the answer.
    // Nothing is sent while the server disallows LOGIN (LOGINDISABLED).
    bool login(const char *user, const char *password, StringBuffer &response, LogBase &log);
    // The CAPABILITY answer through its tagged line.
    bool capability(StringBuffer &response, LogBase &log);
    // Sends LOGOUT and reads the answer (a BYE that ends the connection is enough); errors go
    // to no log.
    bool logout(StringBuffer &response);
    // True when the NTLM exchange ended in a tagged OK. `notSupported` is set when there is no
    // NTLM package, and then nothing is sent.
    bool authenticateNtlm(const char *user, const char *password, const char *domain, LogBase &log,
                          bool &notSupported);
    // True when the exchange ran to the server's tagged answer, which is appended to
    // `response` for the caller to judge; false when a step failed or was refused.
    bool authenticateCramMd5(const char *user, const char *password, StringBuffer &response,
                             LogBase &log);
    bool exchangePackage(DataBuffer &received, const DataBuffer &toSend, LogBase &log) override;
    bool sendFinal(const DataBuffer &toSend, LogBase &log) override;

    // Commands. Each takes a tag, sends one command line and reads its answer into the result
    // set (which gets the tag and the verb) or the caller's line array. The result is true
    // when the tagged line arrived, whatever its status, except for SELECT and EXAMINE, which
    // also need OK.
    bool selectMailbox(const char *mailbox, ImapResultSet &rs, LogBase &log);
    bool examineMailbox(const char *mailbox, ImapResultSet &rs, LogBase &log);
    // A null or empty reference is sent as "", a null or empty pattern as "%".
    bool list(const char *reference, const char *pattern, ExtPtrArray &lines, LogBase &log);
    bool createMailbox(const char *mailbox, ImapResultSet &rs, LogBase &log);
    bool createMailbox(const char *mailbox, ExtPtrArray &lines, LogBase &log);
    bool deleteMailbox(const char *mailbox, ImapResultSet &rs, LogBase &log);
    bool deleteMailbox(const char *mailbox, ExtPtrArray &lines, LogBase &log);
    bool renameMailbox(const char *from, const char *to, ExtPtrArray &lines, LogBase &log);
    bool subscribe(const char *mailbox, ImapResultSet &rs, LogBase &log);
    bool unsubscribe(const char *mailbox, ImapResultSet &rs, LogBase &log);
    // The criteria are the caller's search keys; a charset that is empty after trimming is
    // left out.
    bool search(const char *charset, const char *criteria, ImapResultSet &rs, LogBase &log);
    bool searchUid(const char *charset, const char *criteria, ImapResultSet &rs, LogBase &log);
    // FLAGS and the whole message (BODY.PEEK[] in peek mode, else RFC822).
    bool fetchMessage(int number, ImapResultSet &rs, LogBase &log);
    bool fetchMessageUid(int uid, ImapResultSet &rs, LogBase &log);
    bool fetchHeader(int number, ImapResultSet &rs, LogBase &log);
    bool fetchHeaderUid(int uid, ImapResultSet &rs, LogBase &log);
    // FLAGS, RFC822.SIZE, BODYSTRUCTURE and the header of each message of the set text.
    bool fetchSummaries(const char *messageSet, bool byUid, ImapResultSet &rs, LogBase &log);
    bool fetchSummary(int number, bool byUid, ImapResultSet &rs, LogBase &log);
    bool fetchFlags(int number, bool byUid, ImapResultSet &rs, LogBase &log);
    bool fetchAllUids(ImapResultSet &rs, LogBase &log);
    bool fetchSubjects(ImapResultSet &rs, LogBase &log);
    // The items inside the parentheses are the caller's.
    bool fetchItemsUid(int uid, const char *items, ImapResultSet &rs, LogBase &log);
    bool markDeleted(int number, ImapResultSet &rs, LogBase &log);
    bool markDeletedUid(int uid, ImapResultSet &rs, LogBase &log);
    // Adds or removes the system flag \<flag> (silently).
    bool storeSystemFlag(int number, bool byUid, bool add, const char *flag, ExtPtrArray &lines,
                         LogBase &log);
    bool storeKeyword(int number, bool byUid, bool add, const char *keyword, ExtPtrArray &lines,
                      LogBase &log);
    bool copyMessage(int number, bool byUid, const char *mailbox, ExtPtrArray &lines, LogBase &log);
    bool expunge(ExtPtrArray &lines, LogBase &log);
    bool closeMailbox(ExtPtrArray &lines, LogBase &log);
    // Appends the MIME text (trimmed) with the set flags and the date (" (GMT)" and " (BST)"
    // removed; null or empty means none). False without sending the message when the server
    // does not ask for it; its answer is then the last intermediate response.
    bool appendMime(const char *mailbox, const StringBuffer &mime, const char *date, bool seen,
                    bool deleted, bool flagged, bool answered, bool draft, ExtPtrArray &lines,
                    ImapResultSet &rs, LogBase &log);
    // The tag, a blank and the text trimmed of blanks, TABs, CR and LF; false without a tag or
    // anything sent for a null text.
    bool sendRawCommand(const char *text, ImapResultSet &rs, LogBase &log);

    // Appends the text as an IMAP quoted string (a backslash before each backslash and double
    // quote); false, nothing appended, for text that holds CR or LF.
    static bool appendQuoted(StringBuffer &out, const char *text);

private:
    enum class Continuation { Go, Refused, Failed };

    void record(const char *text);
    void recordReceived(const StringBuffer &line);
    // Watches every line read for a capability list that names LOGINDISABLED.
    void noteCapabilities(const StringBuffer &line);
    void resetConnectionState();
    bool sendText(const char *bytes, uint32_t length, LogBase &log);
    // Reads through the tagged line; a failure closes the connection.
    bool readAnswer(const char *tag, ExtPtrArray &lines, LogBase &log);
    // Waits for a "+" continuation; untagged lines before it are passed over. Any other line
    // refuses the step, and the answer is then read through its tagged line. `last` receives
    // the continuation or the refusing line; `lines` (optional) every line read.
    Continuation awaitContinuation(const char *tag, StringBuffer &last, ExtPtrArray *lines,
                                   LogBase &log);
    // Ends an AUTHENTICATE exchange after a local failure with "*" and reads the answer.
    void cancelAuthentication(const char *tag, StringBuffer *response, LogBase &log);
    // Keeps the command (without CR LF) as the last command, records it and sends it with CR LF.
    bool sendLastCommand(StringBuffer &command, LogBase &log);
    // The common steps of a command operation: `command` holds the tag and the text; the
    // answer goes into `lines`. `verb` names the command in the failure texts.
    bool runCommand(StringBuffer &command, const char *verb, ExtPtrArray &lines, LogBase &log);
    // Logs the send failure of a command that could not be sent.
    void logSendFailure(const char *verb, const StringBuffer &command, LogBase &log);
    bool simpleMailboxCommand(const char *verb, const char *mailbox, ImapResultSet *rs,
                              ExtPtrArray *lines, LogBase &log);
    // Takes a tag for the result set (which gets the verb too), puts `text` after it and runs
    // the command; text holding CR or LF is refused unsent.
    bool taggedCommand(const char *verb, const StringBuffer &text, ImapResultSet &rs, LogBase &log);
    bool fetchNumbered(const char *uidPrefix, int number, const char *items, ImapResultSet &rs,
                       LogBase &log);
    bool openMailbox(const char *verb, const char *mailbox, ImapResultSet &rs, LogBase &log);
    bool searchWith(const char *verb, const char *charset, const char *criteria, ImapResultSet &rs,
                    LogBase &log);
    bool store(int number, bool byUid, bool add, const char *prefix, const char *name,
               ExtPtrArray &lines, LogBase &log);

    bool m_keepTranscript = false;
    Logger m_transcript;
    StringBuffer m_lastCommand;
    StringBuffer m_lastIntermediate;
    StringBuffer m_lastAppendedMime;
    VantrelSocket m_socket;
    bool m_ssl = false;
    // Made for each TLS connection and dropped when it closes, which closes its socket too.
    std::unique_ptr<SChannel> m_tls;
    // The TLS channel's limits (seconds), applied when it connects.
    uint32_t m_tlsReadSecs = 30;
    uint32_t m_tlsConnectSecs = 7;
    bool m_examined = false;
    bool m_peek = false;
    char m_tag[4] = {'a', 'a', 'a', 'a'};
    // Whether a connection is open, and over which transport (the TLS flag may change after
    // connecting).
    bool m_connected = false;
    bool m_connectedTls = false;
    LineChannel m_channel;
    ImapReader m_reader;
    bool m_loginDisabled = false;
    // A continuation arrived in an AUTHENTICATE exchange and awaits the client's answer.
    bool m_awaitingClientAnswer = false;
    // The tag of the AUTHENTICATE exchange that is running.
    StringBuffer m_authTag;
};

} // namespace vantrel
