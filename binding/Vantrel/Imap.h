#pragma once
#include <Vantrel/Email.h>
#include <Vantrel/EmailBundle.h>
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/Mailboxes.h>
#include <Vantrel/MessageSet.h>
#include <Vantrel/String.h>
#include <Vantrel/StringArray.h>

#include <cstdint>
#include <memory>

namespace vantrel {
class ClsImap;
}

namespace Vantrel {

/// An IMAP4rev1 client (RFC 3501), plain or over TLS from the first byte: logs in with LOGIN,
/// CRAM-MD5 or NTLM, lists, creates, deletes and renames mailboxes, selects or examines one,
/// searches, fetches messages as e-mails, headers or MIME text and their flags, appends MIME
/// text or e-mails, sets and stores flags, expunges and copies.
///
/// A fetched e-mail carries the message's IMAP facts as "vtx-imap-" header fields (UID, flags,
/// size, attachment names and sizes of a header fetch), which GetMail... and the mail flag
/// members read; fields of the library's own ("vtx-", "VTZ-") that the message came with are
/// dropped first, so a message cannot name another's UID.
///
/// Mailbox names are UTF-8 text; they go to the server in modified UTF-7 unless they are
/// 7-bit text already in that form, and LIST names come back decoded. Search criteria with
/// non-ASCII text are sent in a charset chosen from their script, each quoted string converted
/// on its own. A command the server answers with NO or BAD fails; LastResponse then holds the
/// server's answer and the error log says what was refused. A name, criteria or flag text
/// holding CR, LF or NUL is refused before anything is sent.
///
/// A member that fails returns false, null or an empty string; the error log (LastErrorText
/// and the other LastError members) then says why. Each member but the settings starts the log
/// afresh, except SelectMailbox, ExamineMailbox, ListMailboxes, RenameMailbox, SetFlag,
/// StoreFlags, FetchSingleAsMime, FetchFlags and SendRawCommand, which add to it.
class VANTREL_API Imap {
public:
    /// Not connected; port 143, auth method "LOGIN", AutoUnwrapSecurity on.
    Imap();
    /// Closes the connection.
    ~Imap();
    Imap(const Imap &) = delete;
    Imap &operator=(const Imap &) = delete;

    /// "LOGIN", "CRAM-MD5" or "NTLM" (any case); any other text means LOGIN.
    String get_AuthMethod();
    /// Sets the login method.
    void put_AuthMethod(const String &str);
    /// Whether signed and encrypted messages are unwrapped when fetched as e-mails.
    bool get_AutoUnwrapSecurity();
    /// Sets whether fetched e-mails are unwrapped.
    void put_AutoUnwrapSecurity(bool bUnwrap);
    /// The connect time limit in seconds.
    int32_t get_ConnectTimeout();
    /// Sets the connect time limit in seconds.
    void put_ConnectTimeout(int32_t newVal);
    /// The read time limit in seconds.
    int32_t get_ReadTimeout();
    /// Sets the read time limit in seconds.
    void put_ReadTimeout(int32_t newVal);
    /// The host of the last successful Connect; empty after Disconnect.
    String get_ConnectedToHost();
    /// The user of the last successful login; empty when not logged in.
    String get_LoggedInUser();
    /// The Windows domain of NTLM logins.
    String get_Domain();
    /// Sets the NTLM domain.
    void put_Domain(const String &str);
    /// The MIME text the last append sent.
    String get_LastAppendedMime();
    /// The last command line sent (logins and LOGOUT excepted).
    String get_LastCommand();
    /// The server's answer to the last append's command line.
    String get_LastIntermediateResponse();
    /// The server's last answer, its lines separated by an empty line.
    String get_LastResponse();
    /// The error log as text.
    String get_LastErrorText();
    /// The error log as XML.
    String get_LastErrorXml();
    /// The error log as HTML.
    String get_LastErrorHtml();
    /// Whether messages are fetched without setting `\Seen` (always on after ExamineMailbox).
    bool get_PeekMode();
    /// Sets the peek mode.
    void put_PeekMode(bool bMode);
    /// Whether Connect uses TLS from the first byte.
    bool get_Ssl();
    /// Sets TLS on or off for the next Connect.
    void put_Ssl(bool on);
    /// The server port (143; 993 is the usual TLS port).
    int32_t get_Port();
    /// Sets the server port; 0 means 143.
    void put_Port(int32_t port);

    /// Connects and reads the greeting; false when the server greets with anything but OK or
    /// PREAUTH. A new connection is not logged in.
    bool Connect(const String &hostname);
    /// Closes the connection; always true.
    bool Disconnect();
    /// Whether the connection is open.
    bool IsConnected();
    /// Whether a login succeeded and no Logout followed.
    bool IsLoggedIn();
    /// Logs in by AuthMethod; NTLM falls back to LOGIN where no NTLM package exists.
    bool Login(const String &login, const String &password);
    /// Sends LOGOUT; the connection stays open until Disconnect.
    bool Logout();
    /// Writes the XML form of the error log to the file.
    bool SaveLastError(const String &filename);
    /// Sends one command line (ANSI code page) and returns the whole answer, whatever its
    /// status; null when no tagged line came.
    String SendRawCommand(const String &cmd);

    /// Selects the mailbox.
    bool SelectMailbox(const String &mailbox);
    /// Selects the mailbox read-only.
    bool ExamineMailbox(const String &mailbox);
    /// Creates the mailbox.
    bool CreateMailbox(const String &mailbox);
    /// Deletes the mailbox.
    bool DeleteMailbox(const String &mailbox);
    /// Renames the mailbox.
    bool RenameMailbox(const String &fromMailbox, const String &toMailbox);
    /// The mailboxes matching the pattern under the reference; null on failure.
    std::unique_ptr<Mailboxes> ListMailboxes(const String &reference,
                                             const String &wildcardedMailbox);
    /// The messages matching the criteria (IMAP search keys), as UIDs or sequence numbers;
    /// null on failure.
    std::unique_ptr<MessageSet> Search(const String &criteria, bool bUid);
    /// The UIDs of the selected mailbox; null on failure.
    std::unique_ptr<MessageSet> GetAllUids();
    /// Removes the messages flagged `\Deleted`.
    bool Expunge();
    /// Removes the messages flagged `\Deleted` and leaves the mailbox.
    bool ExpungeAndClose();
    /// Copies the message to the mailbox.
    bool Copy(int32_t msgId, bool bUid, const String &copyToMailbox);

    /// The message's MIME text, one character per byte in the ANSI code page; null on failure.
    String FetchSingleAsMime(int32_t msgId, bool bUid);
    /// The set's messages as e-mails, as FetchSingle makes them, one FETCH each; a message that
    /// cannot be fetched is left out. Null for a null set.
    std::unique_ptr<EmailBundle> FetchBundle(MessageSet *messageSet);
    /// The set's headers as e-mails, as FetchSingleHeader makes them (size and attachment
    /// fields), 1000 messages per FETCH; a refused FETCH ends the fetch with the e-mails of the
    /// lists before it. Null for a null set.
    std::unique_ptr<EmailBundle> FetchHeaders(MessageSet *messageSet);
    /// The MIME texts of the set's messages that could be fetched; null for a null set.
    std::unique_ptr<StringArray> FetchBundleAsMime(MessageSet *messageSet);
    /// The text inside the message's FLAGS list; empty on failure.
    String FetchFlags(int32_t msgId, bool bUid);
    /// The message as an e-mail with its UID (when fetched by UID) and five flags; null on
    /// failure.
    std::unique_ptr<Email> FetchSingle(int32_t msgId, bool bUid);
    /// The message's header as an e-mail, with its size and its attachments' names and sizes
    /// as the server's BODYSTRUCTURE gives them; null on failure.
    std::unique_ptr<Email> FetchSingleHeader(int32_t msgId, bool bUid);
    /// The message size of a header fetch, else the e-mail's own; 0 for a null e-mail.
    int32_t GetMailSize(Email *email);
    /// The attachment count of a header fetch, else the e-mail's own; 0 for a null e-mail.
    int32_t GetMailNumAttach(Email *email);
    /// The size of the attachment (from 0) by the header fetch, else of the e-mail's own.
    int32_t GetMailAttachSize(Email *email, int32_t attachIndex);
    /// The file name of the attachment (from 0) by the header fetch, else of the e-mail's own;
    /// null when there is none.
    String GetMailAttachFilename(Email *email, int32_t attachIndex);

    /// Appends the MIME text to the mailbox with `\Seen` set.
    bool AppendMime(const String &mailbox, const String &mimeText);
    /// Sets or clears a system flag (Seen, Answered, Flagged, Deleted, Draft).
    bool SetFlag(int32_t msgId, bool bUid, const String &flagName, int32_t value);
    /// Sets or clears the flags as written (keywords, or system flags with their backslash).
    bool StoreFlags(int32_t msgId, bool bUid, const String &flagNames, int32_t value);
    /// SetFlag on every message of the set; true only when each passed; false for a null set.
    bool SetFlags(MessageSet *messageSet, const String &flagName, int32_t value);
    /// Appends the e-mail (its pseudo-header fields included) with `\Seen` set; false for a
    /// null e-mail.
    bool AppendMail(const String &mailbox, Email *email);
    /// Sets or clears a system flag of an e-mail fetched by UID, and its flag field; false for
    /// an e-mail without a UID field or a null one.
    bool SetMailFlag(Email *email, const String &flagName, int32_t value);
    /// 1 when the e-mail's field of the flag says YES, else 0; the server is not asked.
    int32_t GetMailFlag(Email *email, const String &flagName);
    /// Reads the five flags of an e-mail fetched by UID again; false when the server names
    /// none for it or the e-mail is null.
    bool RefetchMailFlags(Email *email);

    /// Kept for symmetry with the other classes: it releases nothing.
    void Dispose();

private:
    friend struct NativeAccess;
    VANTREL_LOCAL vantrel::ClsImap *native() const noexcept { return m_imap.get(); }

    FacadePtr<vantrel::ClsImap> m_imap;
};

} // namespace Vantrel
