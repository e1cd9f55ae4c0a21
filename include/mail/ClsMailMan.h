#pragma once
#include "foundation/core/ClsBase.h"
#include "foundation/text/StringBuffer.h"
#include "mail/mailman/MailMan.h"
#include "mail/smtp/DistributionList.h"

#include <cstdint>
#include <string>

namespace vantrel {

struct CallProgress;
class ClsEmail;
class ClsEmailBundle;
class ClsStringArray;
class DataBuffer;
class Email2;
class LogBase;
class MailBundle;
class MailManCallback;
class ProgressMonitor;
class SmtpConnImpl;
class XString;

// The facade of the public MailMan class: the SMTP settings, the POP3 settings, the list of
// addresses that SMTP servers refused, and the calls that send, queue, fetch and load e-mail.
// Each SMTP call opens its own session and ends it before it returns; nothing stays connected.
// E-mails, bundles and arrays passed in are lent for the call; every object returned is new
// and belongs to the caller. Passwords never reach the log and are wiped when replaced.
class ClsMailMan : public ClsBase {
public:
    static constexpr const char *kVersion = "7.4.0";
    static constexpr const char *kDefaultQueuePassword = "r8kovta";
    static constexpr const char *kDefaultCompanyKey = "Vantrel";
    // The queue product's key below the company key, and its value naming the queue directory.
    static constexpr const char *kQueueProduct = "Mailvane";
    static constexpr const char *kQueueDirValue = "QueueDir";

    // Null when memory runs out.
    static ClsMailMan *CreateMailman();
    ClsMailMan();
    ~ClsMailMan() override;

    // Process-wide settings. The provider host: when SmtpHost equals it (ignoring case) the
    // prepared copy loses its "return-path" field; empty (the default) turns the rule off. The
    // queue password encrypts the settings in queue files (the queue product must use the same
    // one). The company key names the registry key below which the queue product registers.
    // A null text restores the default.
    static void setProviderHost(const char *host);
    static std::string getProviderHost();
    static void setQueuePassword(const char *password);
    static std::string getQueuePassword();
    static void setCompanyKey(const char *company);
    static std::string getCompanyKey();

    // Text properties (UTF-8 unless said otherwise).
    void get_SmtpHostX(XString &out);
    void put_SmtpHostX(XString &text);
    void get_SmtpUsernameX(XString &out);
    void put_SmtpUsernameX(XString &text);
    void get_SmtpPasswordX(XString &out);
    void put_SmtpPasswordX(XString &text);
    void get_SmtpLoginDomainX(XString &out);
    void put_SmtpLoginDomainX(XString &text);
    void get_SmtpAuthMethodX(XString &out);
    void put_SmtpAuthMethodX(XString &text);
    void get_HeloHostnameX(XString &out);
    void put_HeloHostnameX(XString &text);
    void get_DsnNotifyX(XString &out);
    void put_DsnNotifyX(XString &text);
    void get_DsnRetX(XString &out);
    void put_DsnRetX(XString &text);
    void get_DsnEnvidX(XString &out);
    void put_DsnEnvidX(XString &text);
    void get_LogMailSentFilenameX(XString &out);
    void put_LogMailSentFilenameX(XString &text);
    void get_LogMailReceivedFilenameX(XString &out);
    void put_LogMailReceivedFilenameX(XString &text);
    void get_LastSendQFilenameX(XString &out);
    void get_MailHostX(XString &out);
    void put_MailHostX(XString &text);
    void get_FilterX(XString &out);
    void put_FilterX(XString &text);
    // Kept in the ANSI code page: a text the code page cannot hold is refused (false, logged,
    // the old value kept) rather than stored with "?" in place of its characters.
    void get_PopUsernameX(XString &out);
    bool put_PopUsernameX(XString &text);
    void get_PopPasswordX(XString &out);
    bool put_PopPasswordX(XString &text);
    void get_VersionX(XString &out);

    int get_SmtpPort() const { return m_smtpPort; }
    void put_SmtpPort(int port) { m_smtpPort = port; }
    int get_LastSmtpStatus() const { return m_lastSmtpStatus; }
    // The POP3 settings live in the engine; the facade forwards them.
    int get_MailPort() const { return m_engine.getMailPort(); }
    void put_MailPort(int port) { m_engine.setMailPort(port); }
    int get_MaxCount() const { return m_engine.getMaxCount(); }
    void put_MaxCount(int count) { m_engine.setMaxCount(count); }
    int get_SizeLimit() const { return m_engine.getSizeLimit(); }
    void put_SizeLimit(int bytes) { m_engine.setSizeLimit(bytes); }
    // Seconds; they serve the SMTP connections too (a read limit of 0 means the session's own).
    int get_ReadTimeout() const { return m_engine.getReadTimeout(); }
    void put_ReadTimeout(int seconds) { m_engine.setReadTimeout(seconds); }
    int get_ConnectTimeout() const { return m_engine.getConnectTimeout(); }
    void put_ConnectTimeout(int seconds) { m_engine.setConnectTimeout(seconds); }

    bool get_SmtpSsl() const { return m_smtpSsl; }
    void put_SmtpSsl(bool on) { m_smtpSsl = on; }
    bool get_StartTLS() const { return m_startTls; }
    void put_StartTLS(bool on) { m_startTls = on; }
    bool get_AllOrNone() const { return m_allOrNone; }
    void put_AllOrNone(bool on) { m_allOrNone = on; }
    bool get_SendIndividual() const { return m_sendIndividual; }
    void put_SendIndividual(bool on) { m_sendIndividual = on; }
    bool get_AutoGenMessageId() const { return m_autoGenMessageId; }
    void put_AutoGenMessageId(bool on) { m_autoGenMessageId = on; }
    bool get_ResetDateOnLoad() const { return m_resetDateOnLoad; }
    void put_ResetDateOnLoad(bool on) { m_resetDateOnLoad = on; }
    bool get_OpaqueSigning() const { return m_opaqueSigning; }
    void put_OpaqueSigning(bool on) { m_opaqueSigning = on; }
    bool get_AutoUnwrapSecurity() const { return m_autoUnwrapSecurity; }
    void put_AutoUnwrapSecurity(bool on) { m_autoUnwrapSecurity = on; }
    bool get_EmbedCertChain() const { return m_embedCertChain; }
    void put_EmbedCertChain(bool on) { m_embedCertChain = on; }
    bool get_AutoSaveCerts() const { return m_autoSaveCerts; }
    // Written to the engine too, which parses the fetched e-mails.
    void put_AutoSaveCerts(bool on) {
        m_autoSaveCerts = on;
        m_engine.setAutoSaveCerts(on);
    }
    bool get_PopSsl() const { return m_engine.getPopSsl(); }
    void put_PopSsl(bool on) { m_engine.setPopSsl(on); }
    bool get_Pop3SPA() const { return m_engine.getPop3Spa(); }
    void put_Pop3SPA(bool on) { m_engine.setPop3Spa(on); }

    // The addresses SMTP servers refused, in the order they were refused (unique mode on).
    ClsStringArray *GetBadEmailAddresses();
    void ClearBadEmailAddresses();

    // Sending. The sink may be null.
    bool SendEmail(ClsEmail *email, MailManCallback *sink);
    bool SendBundle(ClsEmailBundle *bundle, MailManCallback *sink);
    bool SendToDistributionList(ClsEmail *email, ClsStringArray *addresses, MailManCallback *sink);
    // Always to port 25 of the given server.
    bool QuickSendX(XString &from, XString &to, XString &subject, XString &body,
                    XString &smtpServer, MailManCallback *sink);
    // The MIME text goes out in the ANSI code page; a text it cannot hold is refused.
    bool SendMimeX(XString &from, XString &recipients, XString &mimeText, MailManCallback *sink);
    bool SendMimeToListX(XString &from, XString &distListFile, XString &mimeText,
                         MailManCallback *sink);
    bool VerifyRecipients(ClsEmail *email, ClsStringArray *badAddresses);
    bool VerifySmtpConnection();
    bool VerifySmtpLogin();
    bool IsSmtpDsnCapable();
    bool MxLookup(XString &emailAddress, XString &host);
    // The MIME text of the copy that a send would prepare (S/MIME applied when asked).
    bool RenderToMimeX(ClsEmail *email, XString &out);

    // The queue product's files.
    bool SendQ(ClsEmail *email);
    bool SendQ2X(ClsEmail *email, XString *queueDir);
    bool SendMimeQX(XString &from, XString &recipients, XString &mimeText);
    // Also restores the SMTP settings the file carries.
    ClsEmail *LoadQueuedEmailX(XString &path);

    // Local loads.
    ClsEmailBundle *LoadMbxX(XString &path);
    ClsEmail *LoadEmlX(XString &path);
    ClsEmail *LoadMime(const StringBuffer &mimeText);
    ClsEmail *LoadMimeX(XString &mimeText);
    ClsEmailBundle *LoadXmlFileX(XString &path);
    ClsEmailBundle *LoadXmlStringX(XString &xml);
    ClsEmail *LoadXmlEmailX(XString &path);
    ClsEmail *LoadXmlEmailStringX(XString &xml);

    // POP3.
    int CheckMail();
    ClsStringArray *GetUidls();
    ClsEmailBundle *GetAllHeaders(int numBodyLines, MailManCallback *sink);
    ClsEmailBundle *GetHeaders(int numBodyLines, int fromIndex, int toIndex, MailManCallback *sink);
    ClsEmailBundle *CopyMail(MailManCallback *sink);
    ClsEmailBundle *TransferMail(MailManCallback *sink);
    ClsEmail *FetchEmailX(XString &uidl, MailManCallback *sink);
    bool FetchMimeX(XString &uidl, MailManCallback *sink, DataBuffer &out);
    ClsEmail *GetFullEmail(ClsEmail *email, MailManCallback *sink);
    ClsEmailBundle *FetchMultiple(ClsStringArray *uidls, MailManCallback *sink);
    ClsEmailBundle *FetchMultipleHeaders(ClsStringArray *uidls, int numBodyLines,
                                         MailManCallback *sink);
    ClsStringArray *FetchMultipleMime(ClsStringArray *uidls, MailManCallback *sink,
                                      bool deleteAfter);
    bool DeleteEmail(ClsEmail *email);
    bool DeleteBundle(ClsEmailBundle *bundle);
    bool DeleteMultiple(ClsStringArray *uidls);
    int DeleteByUidlX(XString &uidl);
    bool VerifyPopLogin();
    bool VerifyPopConnection();

    // The bundle's XML form appended to a bundle (see mime/bundle/XmlToBundle.h).
    static bool xmlTreeToBundle(const StringBuffer *xml, ClsEmailBundle *bundle, LogBase *log);
    static bool xmlFileToBundle(const char *pathUtf8, ClsEmailBundle *bundle, LogBase *log);

    // The copy of the e-mail that goes out: replacement patterns applied, the library's
    // receipt and blind-copy fields resolved, "x-vtBcc" dropped; with `secure` the S/MIME form
    // when the e-mail asks for one. Null, logged, on failure. The caller owns the copy.
    Email2 *prepareForSend(ClsEmail *email, bool secure, LogBase &log);
    // The signed and/or encrypted form of the e-mail; null, logged, on failure.
    Email2 *createSecureEmail(Email2 *email, LogBase &log);

private:
    // What an SMTP call configures on its session.
    void configureSmtp(SmtpConnImpl &conn, bool sending);
    bool connectSmtp(SmtpConnImpl &conn, const char *host, int port);
    bool openSendSession(SmtpConnImpl &conn, CallProgress &progress, bool logConnectFailure,
                         LogBase &log);
    // ConnectTimeout in seconds and ReadTimeout in milliseconds, negative values as 0.
    uint32_t connectLimit() const {
        return static_cast<uint32_t>(get_ConnectTimeout() < 0 ? 0 : get_ConnectTimeout());
    }
    uint32_t readLimitMs() const {
        return static_cast<uint32_t>(get_ReadTimeout() < 0 ? 0 : get_ReadTimeout()) * 1000u;
    }
    // One e-mail of SendEmail or SendBundle over a connected session.
    bool sendPrepared(SmtpConnImpl &conn, Email2 &copy, ProgressMonitor *monitor,
                      bool &messageRefused, int &sent, int &tried);
    bool sendEncryptedToList(SmtpConnImpl &conn, Email2 &copy, DistributionList &list,
                             ProgressMonitor *monitor, int &sent, int &tried);
    // The queue files: the normalised directory and the writing of one file.
    static void normalizeQueueDir(StringBuffer &dir);
    bool readQueueDir(StringBuffer &dir);
    void addQueueSettings(Email2 &copy);
    bool writeQueueFile(const StringBuffer &dir, const Email2 &nameSource,
                        const StringBuffer &text);
    bool queueEmail(ClsEmail *email, const StringBuffer &dir);
    bool queueMime(const char *from, const char *recipients, const StringBuffer &mime,
                   const StringBuffer &dir);
    // The e-mails of a loaded bundle: the date reset when asked.
    void afterLoad(ClsEmailBundle &bundle);
    // GetAllHeaders, GetHeaders, CopyMail and TransferMail: one engine fetch wrapped in a new
    // bundle, front first, each e-mail given the origin of the fetch.
    ClsEmailBundle *fetchToBundle(bool keep, bool headerOnly, int lines, bool all, int first,
                                  int last, MailManCallback *sink);
    // The e-mails of a local load wrapped in a new bundle, last to first.
    ClsEmailBundle *wrapLoaded(MailBundle *loaded, int origin);
    // The common part of the fetches by UIDL list.
    ClsEmailBundle *fetchListToBundle(ClsStringArray *uidls, bool headerOnly, int lines,
                                      MailManCallback *sink);
    ClsEmail *fetchOneByUidl(const char *uidl, MailManCallback *sink, bool setOrigin);
    static void setSecret(StringBuffer &field, const char *text);

    bool m_autoSaveCerts = false;
    bool m_resetDateOnLoad = false;
    bool m_autoUnwrapSecurity = true;
    bool m_autoGenMessageId = true;
    bool m_opaqueSigning = false;
    bool m_startTls = false;
    bool m_allOrNone = false;
    bool m_embedCertChain = false;
    int m_lastSmtpStatus = 0;
    StringBuffer m_smtpUsername;
    StringBuffer m_smtpPassword;
    StringBuffer m_smtpLoginDomain;
    StringBuffer m_smtpAuthMethod;
    StringBuffer m_dsnNotify;
    StringBuffer m_dsnEnvid;
    StringBuffer m_dsnRet;
    StringBuffer m_heloHostname;
    StringBuffer m_smtpHost;
    int m_smtpPort = 25;
    bool m_smtpSsl = false;
    bool m_sendIndividual = true;
    StringBuffer m_lastSendQFilename;
    StringBuffer m_logMailSentFilename;
    StringBuffer m_logMailReceivedFilename;
    // The POP3 settings and work (PopUsername and PopPassword in the ANSI code page).
    MailMan m_engine;
    DistributionList m_badAddresses;
};

} // namespace vantrel
