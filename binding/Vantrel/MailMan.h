#pragma once
#include <Vantrel/AbortCheckEventArgs.h>
#include <Vantrel/ByteArray.h>
#include <Vantrel/Email.h>
#include <Vantrel/EmailBundle.h>
#include <Vantrel/Event.h>
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/MailPercentDoneEventArgs.h>
#include <Vantrel/String.h>
#include <Vantrel/StringArray.h>

#include <cstdint>
#include <memory>

namespace vantrel {
class ClsMailMan;
}

namespace Vantrel {

/// A mail manager: sends e-mails, bundles, MIME text and distribution lists by SMTP (RFC 5321;
/// TLS from the first byte or by STARTTLS, with login and DSN options), writes them as files of
/// the separate mail-queue product, fetches, copies, transfers and deletes POP3 mail (RFC 1939),
/// and loads e-mail from mbox, EML, MIME text and XML.
///
/// Each call that talks to a server opens its own session and ends it before it returns;
/// nothing stays connected between calls. E-mails, bundles and arrays passed in are lent for the
/// call; every object returned is new and belongs to the caller. Passwords never reach the error
/// log. A member that fails returns false, null, an empty array, -1 or -3 (DeleteByUidl with an
/// empty UIDL); the error log (LastErrorText and the other LastError members) then says why. A
/// null argument where an object is needed gives false or null at once, the log untouched.
///
/// With EnableEvents on, the sends (SendEmail, SendBundle, SendToDistributionList, SendMime)
/// raise OnSendPercentDone, the fetches and QuickSend raise OnReadPercentDone, and every call
/// with progress raises OnAbortCheck while it waits for a server; SendMimeToList raises none.
/// The events come on the calling thread during the call. A handler answers through Abort: the
/// call then ends its session and returns false, or the part fetched so far ("Mail sending
/// aborted by application" in the log of an aborted send). A handler that throws stops the call
/// at its next abort point as an abort does; no further events are raised, and the exception
/// reaches the caller of the member once the call has returned. Handlers run outside every lock
/// of the library, so one may use another MailMan, also on another thread.
class VANTREL_API MailMan {
public:
    /// The handler types of the events, one per event (Event::Handler).
    /// @{
    using SendPercentDoneEventHandler = Event<MailPercentDoneEventArgs, MailMan>::Handler;
    using ReadPercentDoneEventHandler = Event<MailPercentDoneEventArgs, MailMan>::Handler;
    using AbortCheckEventHandler = Event<AbortCheckEventArgs, MailMan>::Handler;
    /// @}

    /// SMTP host "localhost" and port 25, POP3 port 110, events off. Throws std::bad_alloc
    /// when the mail manager cannot be made.
    MailMan();
    /// Leaves the table of objects with events, then frees the mail manager.
    ~MailMan();
    MailMan(const MailMan &) = delete;
    MailMan &operator=(const MailMan &) = delete;

    /// The percentage of a send done so far.
    Event<MailPercentDoneEventArgs, MailMan> OnSendPercentDone;
    /// The percentage of a fetch (or of QuickSend) done so far.
    Event<MailPercentDoneEventArgs, MailMan> OnReadPercentDone;
    /// Asked now and then while a call waits for a server.
    Event<AbortCheckEventArgs, MailMan> OnAbortCheck;

    /// Whether the events are raised; off at first, and no handler is called while it is off.
    /// @{
    bool get_EnableEvents() const;
    void put_EnableEvents(bool on);
    /// @}
    /// This object's event id, unique among the MailMan objects of the process.
    int32_t GetMyHashCode() const;
    /// The object with events on under that id, or null; the pointer is not owned.
    static MailMan *LookupMailMan(int32_t id);

    /// The SMTP server's host name or address.
    /// @{
    String get_SmtpHost();
    void put_SmtpHost(const String &host);
    /// @}
    /// The SMTP login's user name; empty means no login.
    /// @{
    String get_SmtpUsername();
    void put_SmtpUsername(const String &user);
    /// @}
    /// The SMTP login's password.
    /// @{
    String get_SmtpPassword();
    void put_SmtpPassword(const String &password);
    /// @}
    /// The Windows domain of NTLM logins.
    /// @{
    String get_SmtpLoginDomain();
    void put_SmtpLoginDomain(const String &domain);
    /// @}
    /// "LOGIN", "PLAIN", "CRAM-MD5", "NTLM" or "MSN"; empty lets the server's offer decide.
    /// @{
    String get_SmtpAuthMethod();
    void put_SmtpAuthMethod(const String &method);
    /// @}
    /// The name sent with EHLO or HELO; empty sends the local host's name.
    /// @{
    String get_HeloHostname();
    void put_HeloHostname(const String &name);
    /// @}
    /// The DSN NOTIFY value of each recipient (RFC 3461); empty sends none.
    /// @{
    String get_DsnNotify();
    void put_DsnNotify(const String &notify);
    /// @}
    /// The DSN RET value, "FULL" or "HDRS"; empty sends none.
    /// @{
    String get_DsnRet();
    void put_DsnRet(const String &ret);
    /// @}
    /// The DSN ENVID value; empty sends none.
    /// @{
    String get_DsnEnvid();
    void put_DsnEnvid(const String &envid);
    /// @}
    /// The POP3 server's host name or address.
    /// @{
    String get_MailHost();
    void put_MailHost(const String &host);
    /// @}
    /// The POP3 user name, kept in the ANSI code page: a text it cannot hold is refused and
    /// logged, the old value kept.
    /// @{
    String get_PopUsername();
    void put_PopUsername(const String &user);
    /// @}
    /// The POP3 password, kept as PopUsername is.
    /// @{
    String get_PopPassword();
    void put_PopPassword(const String &password);
    /// @}
    /// The filter expression that the fetches of whole mailboxes apply; empty keeps every
    /// e-mail.
    /// @{
    String get_Filter();
    void put_Filter(const String &filter);
    /// @}
    /// A file that each sent e-mail's MIME text is written to; empty writes none.
    /// @{
    String get_LogMailSentFilename();
    void put_LogMailSentFilename(const String &path);
    /// @}
    /// A file that each fetched e-mail's MIME text is written to; empty writes none.
    /// @{
    String get_LogMailReceivedFilename();
    void put_LogMailReceivedFilename(const String &path);
    /// @}
    /// The path of the last queue file written.
    String get_LastSendQFilename();
    /// The component's version number as text.
    String get_Version();

    /// The SMTP server's port (25 at first).
    /// @{
    int32_t get_SmtpPort();
    void put_SmtpPort(int32_t port);
    /// @}
    /// The POP3 server's port (110 at first).
    /// @{
    int32_t get_MailPort();
    void put_MailPort(int32_t port);
    /// @}
    /// The most e-mails a fetch of a whole mailbox takes (999999 at first).
    /// @{
    int32_t get_MaxCount();
    void put_MaxCount(int32_t count);
    /// @}
    /// Messages larger than this many bytes are left out of the fetches of a whole mailbox
    /// (999999999 at first).
    /// @{
    int32_t get_SizeLimit();
    void put_SizeLimit(int32_t bytes);
    /// @}
    /// The read time limit in seconds, for SMTP and POP3 alike; 0 (the default) keeps the
    /// sessions' own.
    /// @{
    int32_t get_ReadTimeout();
    void put_ReadTimeout(int32_t seconds);
    /// @}
    /// The connect time limit in seconds (30 at first).
    /// @{
    int32_t get_ConnectTimeout();
    void put_ConnectTimeout(int32_t seconds);
    /// @}
    /// The status code of the SMTP server's last reply.
    int32_t get_LastSmtpStatus();

    /// SMTP over TLS from the first byte.
    /// @{
    bool get_SmtpSsl();
    void put_SmtpSsl(bool on);
    /// @}
    /// SMTP upgraded to TLS by STARTTLS.
    /// @{
    bool get_StartTLS();
    void put_StartTLS(bool on);
    /// @}
    /// A send with one refused recipient sends to nobody.
    /// @{
    bool get_AllOrNone();
    void put_AllOrNone(bool on);
    /// @}
    /// A send to a distribution list gives each address a copy of its own (on at first), rather
    /// than batches of blind copies.
    /// @{
    bool get_SendIndividual();
    void put_SendIndividual(bool on);
    /// @}
    /// Each sent e-mail gets a new Message-ID.
    /// @{
    bool get_AutoGenMessageId();
    void put_AutoGenMessageId(bool on);
    /// @}
    /// Each loaded e-mail's date becomes the present time.
    /// @{
    bool get_ResetDateOnLoad();
    void put_ResetDateOnLoad(bool on);
    /// @}
    /// Signed e-mails go out as opaque signatures instead of detached ones.
    /// @{
    bool get_OpaqueSigning();
    void put_OpaqueSigning(bool on);
    /// @}
    /// Fetched signed and encrypted e-mails are unwrapped (on at first).
    /// @{
    bool get_AutoUnwrapSecurity();
    void put_AutoUnwrapSecurity(bool on);
    /// @}
    /// Signatures carry the signer's certificate chain.
    /// @{
    bool get_EmbedCertChain();
    void put_EmbedCertChain(bool on);
    /// @}
    /// Certificates of fetched signed e-mails are kept.
    /// @{
    bool get_AutoSaveCerts();
    void put_AutoSaveCerts(bool on);
    /// @}
    /// POP3 over TLS from the first byte.
    /// @{
    bool get_PopSsl();
    void put_PopSsl(bool on);
    /// @}
    /// POP3 login by NTLM instead of USER and PASS.
    /// @{
    bool get_Pop3SPA();
    void put_Pop3SPA(bool on);
    /// @}

    /// Sends the e-mail to its recipients (signed and encrypted when it asks to be); false for
    /// null.
    bool SendEmail(Email *email);
    /// Sends each e-mail of the bundle over one session; false for null.
    bool SendBundle(EmailBundle *bundle);
    /// Sends the e-mail to the addresses of the array instead of its own recipients; false
    /// when either is null.
    bool SendToDistributionList(Email *email, StringArray *addresses);
    /// Sends a plain-text e-mail to port 25 of the given server.
    bool QuickSend(const String &from, const String &to, const String &subject, const String &body,
                   const String &smtpServer);
    /// Sends ready MIME text (in the ANSI code page) to the comma-separated recipients.
    bool SendMime(const String &from, const String &recipients, const String &mimeText);
    /// Sends ready MIME text to the addresses of a distribution-list file.
    bool SendMimeToList(const String &from, const String &distListFile, const String &mimeText);
    /// Writes the e-mail as a queue file into the queue product's directory; false for null.
    bool SendQ(Email *email);
    /// Writes the e-mail as a queue file into the directory; false for null.
    bool SendQ2(Email *email, const String &queueDir);
    /// Writes ready MIME text as a queue file into the queue product's directory.
    bool SendMimeQ(const String &from, const String &recipients, const String &mimeText);
    /// Reads a queue file back as an e-mail, restoring the SMTP settings it carries.
    std::unique_ptr<Email> LoadQueuedEmail(const String &emlFilename);
    /// Asks the SMTP server about each recipient; the refused ones are appended to badAddrs.
    /// False when either is null.
    bool VerifyRecipients(Email *email, StringArray *badAddrs);
    /// Whether the SMTP server answers.
    bool VerifySmtpConnection();
    /// Whether the SMTP login succeeds.
    bool VerifySmtpLogin();
    /// Whether the SMTP server offers DSN.
    bool IsSmtpDsnCapable();
    /// The mail server of the address's domain (its MX record of highest preference); null
    /// when none is found.
    String MxLookup(const String &emailAddress);
    /// The MIME text that a send of the e-mail would put on the wire (S/MIME applied); null for
    /// a null e-mail or on failure.
    String RenderToMime(Email *email);

    /// The number of messages in the POP3 mailbox; -1 on failure.
    int32_t CheckMail();
    /// The UIDLs of the mailbox's messages; null on failure.
    std::unique_ptr<StringArray> GetUidls();
    /// Every message's header and first body lines.
    std::unique_ptr<EmailBundle> GetAllHeaders(int32_t numBodyLines);
    /// The header and first body lines of the messages numbered fromIndex to toIndex (from 0).
    std::unique_ptr<EmailBundle> GetHeaders(int32_t numBodyLines, int32_t fromIndex,
                                            int32_t toIndex);
    /// The mailbox's e-mails, left on the server (an abort gives those fetched so far).
    std::unique_ptr<EmailBundle> CopyMail();
    /// The mailbox's e-mails, deleted from the server once fetched.
    std::unique_ptr<EmailBundle> TransferMail();
    /// The e-mail with the UIDL; null when the server has none.
    std::unique_ptr<Email> FetchEmail(const String &uidl);
    /// The MIME bytes of the message with the UIDL as the server sent them; empty when it
    /// could not be fetched.
    ByteArray FetchMime(const String &uidl);
    /// The whole e-mail of one fetched as a header only; null for null.
    std::unique_ptr<Email> GetFullEmail(Email *email);
    /// The e-mails with the UIDLs of the array; null for a null array.
    std::unique_ptr<EmailBundle> FetchMultiple(StringArray *uidlArray);
    /// The header and first body lines of the messages with the UIDLs; null for a null array.
    std::unique_ptr<EmailBundle> FetchMultipleHeaders(StringArray *uidlArray, int32_t numBodyLines);
    /// The MIME texts of the messages with the UIDLs, left on the server; null for a null
    /// array.
    std::unique_ptr<StringArray> FetchMultipleMime(StringArray *uidlArray);
    /// FetchMultipleMime, deleting each fetched message from the server.
    std::unique_ptr<StringArray> TransferMultipleMime(StringArray *uidlArray);
    /// Deletes the message that the fetched e-mail came from; false for null.
    bool DeleteEmail(Email *email);
    /// Deletes the messages that the bundle's e-mails came from; false for null.
    bool DeleteBundle(EmailBundle *bundle);
    /// Deletes the messages with the UIDLs; false for null.
    bool DeleteMultiple(StringArray *uidlArray);
    /// Deletes the message with the UIDL: 1 done, 0 failed, -3 for an empty UIDL.
    int32_t DeleteByUidl(const String &uidl);
    /// Whether the POP3 server answers.
    bool VerifyPopConnection();
    /// Whether the POP3 login succeeds.
    bool VerifyPopLogin();

    /// The e-mails of an mbox file.
    std::unique_ptr<EmailBundle> LoadMbx(const String &mbxFileName);
    /// A bundle saved as an XML file (EmailBundle::GetXml).
    std::unique_ptr<EmailBundle> LoadXmlFile(const String &filename);
    /// A bundle saved as XML text.
    std::unique_ptr<EmailBundle> LoadXmlString(const String &xmlString);
    /// The e-mail of an EML file.
    std::unique_ptr<Email> LoadEml(const String &emlFilename);
    /// The e-mail of MIME text.
    std::unique_ptr<Email> LoadMime(const String &mimeText);
    /// An e-mail saved as an XML file (Email::GetXml).
    std::unique_ptr<Email> LoadXmlEmail(const String &filename);
    /// An e-mail saved as XML text.
    std::unique_ptr<Email> LoadXmlEmailString(const String &xmlString);

    /// The addresses that SMTP servers refused, in the order they were refused.
    std::unique_ptr<StringArray> GetBadEmailAddresses();
    /// Empties the list of refused addresses.
    void ClearBadEmailAddresses();

    /// The error log of the last call as text, with CR LF line ends.
    String get_LastErrorText();
    /// The error log of the last call as XML, with CR LF line ends.
    String get_LastErrorXml();
    /// The error log of the last call as HTML, with CR LF line ends.
    String get_LastErrorHtml();
    /// Writes the XML error log to the file; false for an empty path or when it cannot be
    /// written.
    bool SaveLastError(const String &filename);

    /// Leaves the table of objects with events: later calls raise no events, while the mail
    /// manager stays usable. EnableEvents keeps its value.
    void Dispose();

private:
    friend struct NativeAccess;
    VANTREL_LOCAL vantrel::ClsMailMan *native() const noexcept { return m_man.get(); }

    FacadePtr<vantrel::ClsMailMan> m_man;
    bool m_enableEvents = false;
    int32_t m_myHashCode = 0;
};

} // namespace Vantrel
