// The client side of one SMTP session: RFC 5321 with STARTTLS (RFC 3207), AUTH (RFC 4954) and
// DSN (RFC 3461).
#pragma once
#include "foundation/text/StringBuffer.h"
#include "mail/smtp/SmtpReplyParser.h"
#include "net/PackageExchange.h"
#include "net/SChannel.h"
#include "net/VantrelSocket.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

class ClsStringArray;
class DataBuffer;
class DistributionList;
class Email2;
class LogBase;
class ProgressMonitor;

// The envelope of one e-mail transaction: what a send takes from the e-mail before MAIL FROM.
struct SmtpEnvelope {
    // The bare sender address; empty for the null reverse-path "<>".
    StringBuffer sender;
    // Bare recipient addresses in send order: To, then CC, then BCC.
    std::vector<std::string> to;
    std::vector<std::string> cc;
    std::vector<std::string> bcc;
};

// What one e-mail send reports besides its result.
struct SmtpSendCounts {
    // Recipients the server accepted; 0 when the message was not delivered after them.
    int sent = 0;
    // Non-empty recipients tried.
    int attempted = 0;
    // The message itself failed (MAIL FROM, DATA, the text or the end of data).
    bool messageRefused = false;
};

// One SMTP session over one TCP connection: plain, TLS from the first byte, or plain upgraded
// by STARTTLS. The caller sets the flags, connects once, runs one mail transaction per message
// and destroys the object, which says QUIT. Every operation returns a success flag and writes
// its reasons into the caller's log. Credentials never reach the log or the transcript.
class SmtpConnImpl : public PackageExchange {
public:
    static constexpr int kMaxCommand = 1999;
    static constexpr int kTranscriptCut = 2500;
    static constexpr uint32_t kReceiveStep = 1000;
    static constexpr uint32_t kDefaultReadTimeoutMs = 30000;
    static constexpr uint32_t kVerifyReadTimeoutMs = 10000;
    static constexpr uint32_t kPacedWaitMs = 3000;
    static constexpr uint32_t kPacedStep = 1000;
    static constexpr uint32_t kPacedCap = 15000;
    // Recipients per transaction when a distribution list goes out as BCC.
    static constexpr int kListBatch = 100;

    SmtpConnImpl();
    // Says QUIT and reads the 221 without logging anything, when the session opened (the
    // server's greeting came) and was not closed since; a connection that failed before the
    // greeting gets nothing.
    ~SmtpConnImpl() override;
    SmtpConnImpl(const SmtpConnImpl &) = delete;
    SmtpConnImpl &operator=(const SmtpConnImpl &) = delete;

    // Settings, before connecting.
    void setSsl(bool on) { m_tls = on; }
    void setStartTls(bool on) { m_startTls = on; }
    void setAllOrNone(bool on) { m_allOrNone = on; }
    // How an e-mail that asks to be signed goes out: opaque signed-data instead of
    // multipart/signed (one that is also encrypted is always signed opaquely), and with the
    // signer's certificate chain.
    void setOpaqueSigning(bool on) { m_opaqueSigning = on; }
    void setEmbedCertChain(bool on) { m_embedCertChain = on; }
    // Each text is stored trimmed; a null text stores an empty one.
    void setDsnParams(const char *notify, const char *envid, const char *ret);
    // Sent in EHLO and the first HELO instead of the local host name when not empty.
    void setHeloHostname(const char *name);

    // Connects, reads the greeting, upgrades with STARTTLS when asked, says EHLO (HELO as the
    // fall-back) and logs in. The credentials may be null; the login method null or empty.
    bool smtpConnect(const char *host, int port, const char *user, const char *password,
                     const char *domain, const char *method, uint32_t connectTimeoutSecs,
                     uint32_t readTimeoutMs, LogBase &log);
    // Connects, greets and says EHLO only: true when a whole 250 reply came; isDsnCapable()
    // tells whether DSN was advertised.
    bool smtpHello(const char *host, int port, uint32_t connectTimeoutSecs, uint32_t readTimeoutMs,
                   LogBase &log);
    // Connects and reads a 220 greeting.
    bool verifyConnection(const char *host, int port, uint32_t connectTimeoutSecs, LogBase &log);
    // Ends the connection without QUIT; the last reply code becomes 0.
    void closeConnection();

    int getLastReplyCode() const { return m_lastReplyCode; }
    bool isDsnCapable() const { return m_dsnCapable; }
    bool isTlsInUse() const { return m_tls; }
    bool hasMechanism(SmtpMechanism m) const { return m_mechanisms[m]; }
    const StringBuffer &getTranscript() const { return m_transcript; }

    // Byte and reply primitives.
    // Adds the bytes to the transcript (at most kTranscriptCut of them) and sends them.
    bool sendRaw(const void *bytes, uint32_t length, LogBase &log, ProgressMonitor *monitor);
    // Appends the next reply line (through its LF) to `out`; plain lines also go to the
    // transcript.
    bool readLine(StringBuffer &out, LogBase &log, ProgressMonitor *monitor);
    // One line; appended to `out`.
    bool readReplyLine(int expected, StringBuffer &out, LogBase &log, ProgressMonitor *monitor);
    // A whole reply; its final line decides.
    bool readReply(int expected, LogBase &log, ProgressMonitor *monitor);
    // A whole reply, every line into `out` (cleared first).
    bool readReplyCollect(int expected, StringBuffer &out, LogBase &log, ProgressMonitor *monitor);
    // As readReply; every line that advertises DSN sets the DSN flag.
    bool readReplyDsn(int expected, LogBase &log, ProgressMonitor *monitor);
    // Sends a command and reads its reply. A command longer than kMaxCommand bytes is refused
    // (nothing sent).
    bool sendCommand(const char *command, int expected, LogBase &log, ProgressMonitor *monitor,
                     bool &sent);

    // Logins; each is also chosen by smtpConnect.
    bool authLogin(const char *user, const char *password, LogBase &log);
    bool authPlain(const char *user, const char *password, LogBase &log);
    bool authCramMd5(const char *user, const char *password, LogBase &log);
    bool authNtlm(const char *domain, const char *user, const char *password, LogBase &log,
                  bool &fallBack);
    bool authMsn(const char *domain, const char *user, const char *password, LogBase &log,
                 bool &fallBack);
    bool exchangePackage(DataBuffer &received, const DataBuffer &toSend, LogBase &log) override;
    bool sendFinal(const DataBuffer &toSend, LogBase &log) override;
    // PackageExchange with an optional log.
    bool exchangePackageLog(DataBuffer &received, const DataBuffer &toSend, LogBase *log);
    bool sendFinalLog(const DataBuffer &toSend, LogBase *log);

    // Mail transactions on a connected session.
    // One e-mail transaction from its envelope and its MIME text: MAIL FROM, a RCPT TO per
    // recipient (refused ones go to `badAddresses` when given), DATA and the text. True only
    // when every recipient was accepted and the message delivered. A delivered message is
    // appended to the sent-mail log when a path is given.
    bool sendPrepared(const SmtpEnvelope &envelope, const StringBuffer &mime,
                      const char *sentLogPath, LogBase &log, ProgressMonitor *monitor,
                      SmtpSendCounts &counts, DistributionList *badAddresses);
    // E-mail sends. `mime`, when given, is sent instead of the e-mail's own MIME text (the
    // envelope still comes from the e-mail). The counts and the flag are those of
    // SmtpSendCounts, summed over the transactions of a list send.
    // An e-mail to its recipients, or to the addresses of the file its "VTX-FileDistList"
    // field names. A fetched or loaded e-mail, or one whose field came with the MIME text it
    // was read from, never chooses a recipient file. An e-mail that asks to be signed or
    // encrypted (and comes without a ready text) goes out only in its S/MIME form: encrypted,
    // the envelope goes to the To and Cc recipients and each BCC recipient gets a copy of
    // their own, encrypted for them too, in a transaction of its own; a recipient file is
    // refused then.
    bool sendEmail(Email2 *email, const StringBuffer *mime, const char *sentLogPath, LogBase &log,
                   ProgressMonitor *monitor, int &sentCount, int &recipientCount,
                   bool &messageRefused, DistributionList *badAddresses, bool sendIndividually,
                   bool newMessageId);
    // One transaction from the e-mail's bounce address to its To, CC and BCC addresses. True
    // only when every recipient was accepted and the message delivered.
    bool sendTransaction(Email2 *email, const StringBuffer *mime, const char *sentLogPath,
                         LogBase &log, ProgressMonitor *monitor, int &sentCount,
                         int &recipientCount, bool &messageRefused, DistributionList *badAddresses);
    // The e-mail to the list's addresses in place of its own recipients (which are removed):
    // one copy each with a new Message-ID, or BCC batches of kListBatch, each with a new
    // Message-ID. False when a message itself was refused.
    bool sendToDistList(DistributionList &list, Email2 *email, const StringBuffer *mime,
                        const char *sentLogPath, LogBase &log, ProgressMonitor *monitor,
                        int &sentCount, int &recipientCount, bool &messageRefused,
                        DistributionList *badAddresses, bool sendIndividually);
    // MAIL FROM and a RCPT TO per recipient without sending anything; refused addresses are
    // appended to `refused`. True when MAIL FROM was accepted.
    bool verifyRecipients(Email2 *email, ClsStringArray &refused, LogBase &log);
    // Whether an e-mail of this origin came from outside (fetched from a server or loaded from
    // a file): its library fields must not steer a send.
    static bool isOutsideOrigin(int origin);

    // A ready MIME text from `from` to the comma-separated recipient list. A sender or list
    // that holds a CR, LF or another control byte but TAB is refused: nothing is sent.
    bool sendMime(const StringBuffer &from, const StringBuffer &recipients,
                  const StringBuffer &mime, LogBase &log, ProgressMonitor *monitor);
    // A ready MIME text to a distribution list, 100 recipients per transaction.
    bool sendMimeToDistList(DistributionList &list, const StringBuffer &from,
                            const StringBuffer &mime, LogBase &log, ProgressMonitor *monitor);

    // Text services of the transaction, public for their tests.
    // False for text that may not stand inside a command: CR, LF, another control byte, '<'
    // or '>'.
    static bool isSafeForCommand(const char *text);
    // The DATA form of a MIME text: bare CR and LF become CR LF, a line that begins with '.'
    // gets another one, and the end-of-data line follows (after a CR LF when the text does not
    // end with one).
    static void toDataForm(const char *text, int length, StringBuffer &out);
    // RFC 3461 xtext.
    static void xtextEncode(const char *text, StringBuffer &out);

private:
    // One recipient of a transaction: its bare address and which list it came from.
    enum class RecipientKind { To, Cc, Bcc, Plain };
    struct Recipient {
        const char *address;
        RecipientKind kind;
    };
    using TransactionResult = SmtpSendCounts;
    // MAIL FROM, the RCPT TOs, DATA, the text and the final dot. `emailForm` selects the rules
    // of an e-mail send (progress steps, bad-address list, sent-mail log, counts reset on
    // failure) over those of a ready MIME text.
    bool runTransaction(const char *sender, const std::vector<Recipient> &recipients,
                        const StringBuffer &mime, bool emailForm, const char *sentLogPath,
                        DistributionList *badAddresses, LogBase &log, ProgressMonitor *monitor,
                        TransactionResult &result);
    static void recipientsOf(const SmtpEnvelope &envelope, std::vector<Recipient> &out);
    // sendEmail of an e-mail that asks to be signed or encrypted.
    bool sendSecured(Email2 &email, bool toFileList, DistributionList &fileList,
                     const char *sentLogPath, LogBase &log, ProgressMonitor *monitor,
                     SmtpSendCounts &counts, DistributionList *badAddresses, bool sendIndividually);
    // RCPT TO for one address (with NOTIFY when `dsn`); a refusal is logged, unless the
    // monitor asked to abort, which sets `abortNow` instead. True when accepted.
    bool sendRecipient(const Recipient &r, bool dsn, LogBase &log, ProgressMonitor *monitor,
                       bool &abortNow);
    // The recipient check of verifyRecipients on an envelope.
    bool verifyEnvelope(const SmtpEnvelope &envelope, ClsStringArray &refused, LogBase &log);
    // The MAIL FROM line with the DSN parameters the session may send.
    bool buildMailFrom(const char *sender, StringBuffer &line, LogBase &log);
    void buildRcptTo(const char *address, bool dsn, StringBuffer &line);
    // Ends a transaction the server keeps open after an accepted MAIL FROM.
    void resetTransaction(LogBase &log);
    void logTranscript(LogBase &log);
    void abortSend(LogBase &log);
    static void appendSentLog(const char *path, const StringBuffer &stuffed);

    // Connect helpers.
    bool openConnection(const char *host, int port, uint32_t connectTimeoutSecs,
                        uint32_t readTimeoutMs, const char *tlsFailure, const char *plainFailure,
                        LogBase &log);
    bool startTls(const char *host, int port, uint32_t connectTimeoutSecs, uint32_t readTimeoutMs,
                  const StringBuffer &ehloName, LogBase &log);
    void ehloName(StringBuffer &out, LogBase &log);
    // Records after the greeting's read whether a reply came.
    void noteGreeting();
    // Sends a command of the connect sequence or a credential line: outside the transcript.
    bool sendDirect(const void *bytes, uint32_t length, LogBase &log);
    bool sendDirectText(const StringBuffer &line, LogBase &log);
    // Reads the EHLO reply and records its capabilities; `completed` tells whether a final
    // 250 line came.
    bool readEhloReply(bool &completed, LogBase &log);
    bool fullLogin(const char *user, const char *password, const char *domain, LogBase &log);
    bool reducedLogin(const char *user, const char *password, const char *method, LogBase &log);
    void applyForcedMethod(const char *method);
    bool authSspi(const char *package, const char *domain, const char *user, const char *password,
                  LogBase &log, bool &fallBack);
    // Reads a 334 line's challenge from its fifth character into `out`.
    static void decodeChallenge(const StringBuffer &line, DataBuffer &out);
    // Sends the base64 of the bytes and CR LF outside the transcript; the line is wiped.
    bool sendBase64Line(const void *bytes, uint32_t length, LogBase &log);
    void addToTranscript(const void *bytes, uint32_t length);
    // Reads one reply: lines until the final one. `collect` gets every line when given.
    enum class ReplyRule { Plain, Collect, Dsn };
    bool readReplyWith(ReplyRule rule, int expected, StringBuffer *collect, LogBase &log,
                       ProgressMonitor *monitor);
    // Receives more bytes into the reply parser.
    bool receiveMore(LogBase &log, ProgressMonitor *monitor);
    bool judgeLine(const StringBuffer &line, int expected);

    StringBuffer m_transcript;
    bool m_tls = false;
    bool m_startTls = false;
    VantrelSocket m_socket;
    SChannel m_channel;
    bool m_allOrNone = false;
    bool m_opaqueSigning = false;
    bool m_embedCertChain = false;
    int m_lastReplyCode = 0;
    bool m_dsnCapable = false;
    StringBuffer m_dsnEnvid;
    StringBuffer m_dsnNotify;
    StringBuffer m_dsnRet;
    bool m_mechanisms[kMechCount] = {};
    StringBuffer m_heloName;
    SmtpReplyParser m_parser;
    bool m_replyLimitHit = false;
    // The server greeted on this connection, which has not been closed since.
    bool m_sessionOpen = false;
};

} // namespace vantrel
