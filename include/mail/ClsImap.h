#pragma once
#include "foundation/core/ClsBase.h"
#include "foundation/text/StringBuffer.h"
#include "mail/imap/Imap.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {

class ClsEmail;
class ClsEmailBundle;
class ClsMailboxes;
class ClsMessageSet;
class ClsStringArray;
class Email2;
class ExtIntArray;
class ExtPtrArray;
class ImapMsgSummary;
class ImapResultSet;
class XString;

// The vtx-imap-* fields a fetch writes on an e-mail, as name and value pairs in the order they
// are written (the e-mail facade sets each through AddHeaderField).
using ImapFacts = std::vector<std::pair<std::string, std::string>>;

// Receives each e-mail a many-message fetch made (ownership passes) with its facts.
using ImapFetchedSink = std::function<void(Email2 *email, const ImapFacts &facts)>;

// The facade of the public Imap class: one IMAP session (the engine Imap) with the settings the
// caller makes, the state the engine does not track (host, user, selected mailbox) and the
// server's last answer, and the conversion of answers into mailbox lists, message sets, MIME
// texts and e-mails.
//
// Each operation opens a log context named after its public member; those marked so start the
// log afresh. Commands the server answers with NO or BAD fail, with the server's words in
// LastResponse and the log (SendRawCommand alone stays raw). A name, criteria or flag text
// holding CR, LF or NUL is refused before anything is sent. Mailbox names go out in modified
// UTF-7 (RFC 3501 section 5.1.3) unless they are 7-bit text that already is.
class ClsImap : public ClsBase {
public:
    ClsImap();
    ~ClsImap() override;

    // Session.
    // Fresh log. A greeting other than "* OK" or "* PREAUTH" closes the connection and fails.
    bool connectX(XString &host);
    // Fresh log; always true.
    bool disconnect();
    bool isConnected() const;
    bool isLoggedIn() const;
    // Connected and logged in.
    bool isAuthenticated() const;
    // Fresh log. LOGIN, CRAM-MD5 or NTLM by AuthMethod; NTLM without a package falls back to
    // LOGIN. The user is recorded only when the server's tagged answer is OK.
    bool LoginX(XString &user, XString &password);
    bool logout();
    // The command in the ANSI code page; the answer handed back the same way. True once the
    // tagged line came, whatever its status.
    bool SendRawCommandX(XString &command, XString &out);
    // The same with the command and answer as UTF-8 bytes.
    bool sendRawCommandUtf8(const char *command, StringBuffer &out);
    void ClearLog();

    // Settings.
    int get_Port() const { return m_port; }
    void put_Port(int port) { m_port = port; }
    bool get_Ssl() const { return m_engine.getSsl(); }
    void put_Ssl(bool on) { m_engine.setSsl(on); }
    bool get_PeekMode() const { return m_engine.getPeekMode(); }
    void put_PeekMode(bool on) { m_engine.setPeekMode(on); }
    int get_ReadTimeout() const { return m_engine.getReadTimeout(); }
    void put_ReadTimeout(int secs) { m_engine.setReadTimeout(secs); }
    int get_ConnectTimeout() const { return m_engine.getConnectTimeout(); }
    void put_ConnectTimeout(int secs) { m_engine.setConnectTimeout(secs); }
    bool get_AutoUnwrap() const { return m_autoUnwrap; }
    void put_AutoUnwrap(bool on) { m_autoUnwrap = on; }
    void get_DomainX(XString &out) const;
    void put_DomainX(XString &domain);
    void get_AuthMethodX(XString &out) const;
    void put_AuthMethodX(XString &method);
    void getConnectedToHostX(XString &out) const;
    void getLoggedInUserX(XString &out) const;
    void getLastReponseX(XString &out) const;
    void getLastCommandX(XString &out) const;
    void getLastAppendedMimeX(XString &out) const;
    void getLastIntermediateResponseX(XString &out) const;

    // Accessors no public member reaches.
    bool get_AppendSeen() const { return m_appendSeen; }
    void put_AppendSeen(bool on) { m_appendSeen = on; }
    bool get_KeepSessionLog() const { return m_engine.getKeepTranscript(); }
    void put_KeepSessionLog(bool on) { m_engine.setKeepTranscript(on); }
    void clearSessionLog() { m_engine.clearTranscript(); }
    void getSessionLog(StringBuffer &out) { m_engine.getTranscriptText(out); }
    static void getVersion(StringBuffer &out) { out.setString("2.1.1"); }
    void setLastResponse(const char *text) { m_lastResponse.setString(text); }
    void setAuthMethod(const char *method) { m_authMethod.setString(method); }
    void getDomain(StringBuffer &out) const { out.setSb(m_domain); }
    void getAuthMethod(StringBuffer &out) const { out.setSb(m_authMethod); }
    void getConnectedToHost(StringBuffer &out) const { out.setSb(m_connectedHost); }
    void getLastResponse(StringBuffer &out) const { out.setSb(m_lastResponse); }
    void getLastCommand(StringBuffer &out) const { m_engine.getLastCommand(out); }
    void getLastAppendedMime(StringBuffer &out) const { m_engine.getLastAppendedMime(out); }
    void getLastIntermediateResponse(StringBuffer &out) const {
        m_engine.getLastIntermediateResponse(out);
    }

    // Mailboxes and searching.
    bool selectMailboxX(XString &mailbox);
    bool examineMailboxX(XString &mailbox);
    // Fills `out`; false on a refused LIST.
    bool listMailboxesX(XString &reference, XString &pattern, ClsMailboxes &out);
    bool createMailboxX(XString &mailbox);
    bool deleteMailboxX(XString &mailbox);
    bool renameMailboxX(XString &from, XString &to);
    bool SubscribeX(XString &mailbox);
    bool UnsubscribeX(XString &mailbox);
    // A new set (the caller owns it), or null.
    ClsMessageSet *SearchX(XString &criteria, bool byUid);
    ClsMessageSet *GetAllUids();
    bool expunge();
    bool expungeAndClose();
    bool copyX(int id, bool byUid, XString &mailbox);

    // Fetching.
    // The message as ANSI text, one character per byte.
    bool FetchSingleAsMimeX(int id, bool byUid, XString &out);
    // Fresh log; a new array (never null) of the messages that could be fetched.
    ClsStringArray *FetchBundleAsMime(ClsMessageSet &set);
    bool FetchFlagsStrX(int id, bool byUid, XString &out);
    bool FetchAllSubjects();
    // Summaries of a comma-separated id text, 1000 ids per FETCH; stops at the first refused
    // batch. The summaries (owned by the caller) are appended to `out`.
    bool fetchSummariesOfIds(const char *ids, bool byUid, ExtPtrArray &out);
    // Text forms of the single-message fetches.
    bool fetchSingleCompleteX(int number, XString &mime, bool &seen, bool &deleted, bool &flagged,
                              bool &answered, bool &draft);
    bool uidFetchSingleCompleteX(int uid, XString &mime, bool &seen, bool &deleted, bool &flagged,
                                 bool &answered, bool &draft);
    bool fetchSingleHeaderX(int number, XString &header);
    bool uidFetchSingleHeaderX(int uid, XString &header);

    // FetchSingle and FetchSingleHeader: a new e-mail facade (the caller owns it) with the
    // vtx-imap-* fields written, or null. The public class clears the log first.
    ClsEmail *FetchSingle(int id, bool byUid);
    ClsEmail *FetchSingleHeader(int id, bool byUid);
    // FetchBundle, FetchHeaders and FetchChunk: a new bundle (the caller owns it, never null) of
    // the e-mails the fetches below made, each with its vtx-imap-* fields written.
    ClsEmailBundle *FetchBundle(ClsMessageSet &set);
    ClsEmailBundle *FetchHeaders(ClsMessageSet &set);
    ClsEmailBundle *FetchChunk(int first, int count, ClsMessageSet &failed, ClsMessageSet &fetched);
    // Writes the facts on the e-mail through AddHeaderField, in their order.
    static void writeFacts(ClsEmail &email, const ImapFacts &facts);

    // The e-mail side of the fetches: each makes e-mails from the fetched MIME text (the
    // library's own vtx-, VTX- and VTZ- fields they came with removed) and hands over the
    // vtx-imap-* facts to write on them.
    // FetchSingle: a new e-mail (the caller owns it) or null; auto-unwrap as set.
    Email2 *fetchSingleEmail(int id, bool byUid, ImapFacts &facts);
    // FetchSingleHeader: the header only, never unwrapped.
    Email2 *fetchSingleHeaderEmail(int id, bool byUid, ImapFacts &facts);
    // FetchBundle: fresh log, one FETCH per id; ids that fail are skipped.
    void fetchBundleEmails(ClsMessageSet &set, const ImapFetchedSink &sink);
    // FetchHeaders: fresh log, summaries of 1000 ids per FETCH; false when a batch failed (the
    // e-mails of the earlier batches are handed over all the same).
    bool fetchHeaderEmails(ClsMessageSet &set, const ImapFetchedSink &sink);
    // FetchChunk: fresh log; sequence numbers first .. first + count - 1; the numbers that
    // worked and those that failed replace the two sets' contents.
    void fetchChunkEmails(int first, int count, ClsMessageSet &failed, ClsMessageSet &fetched,
                          const ImapFetchedSink &sink);
    // MIME text to e-mail as the mail manager's LoadMime does, without saving certificates;
    // null with "Failed to create email object from MIME string" in `log`.
    static Email2 *emailFromMime(const StringBuffer &mime, bool unwrap, LogBase &log);
    // The facts of a summary, in table order.
    static void summaryFacts(const ImapMsgSummary &summary, bool withUid, ImapFacts &out);

    // Appending and flags.
    bool AppendMimeX(XString &mailbox, XString &mime);
    // Fresh log, context "AppendMail"; the e-mail rendered with its pseudo-header fields goes
    // through AppendMime, whose fresh log then replaces this one. False for a null e-mail.
    bool AppendMailX(XString &mailbox, ClsEmail *email);
    // AppendMime of a rendered e-mail (fresh log, context "AppendMime").
    bool appendMimeText(const char *mailbox, const StringBuffer &mime);
    // The inner append with the caller's five flags and date (none when null or empty).
    bool Append(const char *mailbox, const StringBuffer &mime, const char *date, bool seen,
                bool deleted, bool flagged, bool answered, bool draft);
    bool SetFlagX(int id, bool byUid, XString &flag, int value);
    bool StoreFlagsX(int id, bool byUid, XString &flags, int value);
    // Fresh log; every id is tried; true only when all passed.
    bool SetFlagsX(ClsMessageSet &set, XString &flag, int value);
    bool SetDeleteFlag(int number);
    bool UidSetDeleteFlag(int uid);
    // The flag operations on a fetched e-mail (the facade forms below take the e-mail facade);
    // a null e-mail fails with "email parameter is NULL" (GetMailFlag gives 0).
    bool SetMailFlagX(ClsEmail *email, XString &flag, int value);
    int GetMailFlagX(ClsEmail *email, XString &flag);
    bool RefetchMailFlags(ClsEmail *email);
    bool setMailFlag(Email2 *email, const char *flag, int value);
    int getMailFlag(Email2 *email, const char *flag);
    bool refetchMailFlags(Email2 *email);

    // Parsers, public for their tests and fuzz target.
    // The mailboxes of a LIST answer's lines (RFC 3501 section 7.2.2), appended to `out`.
    static void parseListAnswer(const ExtPtrArray &lines, ClsMailboxes &out);
    // An RFC 822 date as APPEND's date-time ("5-Mar-2006 12:00:00 +0100"); empty when it has no
    // comma or no month.
    static void appendDate(const char *rfc822Date, StringBuffer &out);
    // The mailbox name as it goes on the wire.
    static void encodeMailboxName(const char *utf8, StringBuffer &out);
    // The search charset for the criteria (empty for 7-bit text) and the criteria in it.
    static void searchCriteria(const char *utf8, StringBuffer &criteria, StringBuffer &charset);
    // The normalised system flag name ("Seen", "Answered" ...).
    static void normalizeFlag(const char *flag, StringBuffer &out);

private:
    // Rebuilds the last response from the lines.
    void setLastResponseFrom(const ExtPtrArray &lines);
    // The state failures of a command that needs a selected mailbox or authentication; each
    // logs and sets the last response.
    bool checkSelected();
    bool checkAuthenticated();
    // The tag of the last command sent, for answers read into plain line arrays.
    void tagFromLastCommand(ImapResultSet &rs) const;
    // Logs `error` (unless null) and the server's answer as "ImapResponse".
    void logRefusal(const char *error);
    // The UTF-8 form of a text argument; false (logged) when it holds NUL.
    bool argText(XString &text, StringBuffer &out, const char *what);
    bool login2(const char *user, const char *password);
    bool authenticateCramMd5(const char *user, const char *password);
    bool authenticateNtlm(const char *user, const char *password, const char *domain,
                          bool &notSupported);
    bool openMailbox(bool examine, XString &mailbox);
    bool mailboxCommand(const char *context, const char *error, XString &mailbox, int which);
    bool searchIds(const char *utf8, bool byUid, ExtIntArray &out);
    bool fetchComplete(int id, bool byUid, StringBuffer &mime, bool &seen, bool &deleted,
                       bool &flagged, bool &answered, bool &draft);
    bool fetchHeaderText(int id, bool byUid, StringBuffer &out);
    bool fetchSummary(int id, bool byUid, ImapMsgSummary &out);
    bool fetchMultipleSummaries(const char *ids, bool byUid, ExtPtrArray &out);
    bool fetchFlags(int id, bool byUid, bool &seen, bool &deleted, bool &flagged, bool &answered,
                    bool &draft);
    // The FETCH answer's FLAGS for the id; false when the answer names none for it.
    bool fetchFlagsAnswer(int id, bool byUid, ImapResultSet &rs);
    bool setFlag(int id, bool byUid, const char *normalized, bool add);
    bool storeFlags(int id, bool byUid, const char *flags, bool add);
    bool markDeleted(const char *context, int id, bool byUid);

    StringBuffer m_domain;
    int m_port = Imap::kDefaultPort;
    bool m_appendSeen = true;
    bool m_appendDate = false;
    StringBuffer m_greeting;
    StringBuffer m_connectedHost;
    StringBuffer m_loginResponse;
    StringBuffer m_logoutResponse;
    StringBuffer m_loggedInUser;
    StringBuffer m_lastResponse;
    bool m_autoUnwrap = true;
    StringBuffer m_authMethod{"LOGIN"};
    bool m_selected = false;
    Imap m_engine;
};

} // namespace vantrel
