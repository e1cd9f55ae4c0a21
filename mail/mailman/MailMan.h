// The mail-manager engine: POP3 settings and operations (RFC 1939), the mail filter, and the
// local sources of e-mails (mbox files, the library's XML bundle form).
#pragma once
#include "foundation/text/StringBuffer.h"
#include "mail/pop3/PopCache.h"

#include <cstdint>

namespace vantrel {

class DataBuffer;
class Email2;
class ExtPtrArray;
class LogBase;
class MailBundle;
class ProgressMonitor;

// Keeps the POP3 settings, pushes them into its session driver before every POP3 operation,
// runs the operation and closes the session again (unless asked to keep it open; the next
// operation then keeps it when the settings are unchanged). The driver's message index
// survives from one operation to the next. The Filter, when set, decides which fetched or
// loaded e-mails are kept.
//
// Every operation accepts a null log (nothing is kept then). E-mails and bundles returned are
// new and belong to the caller; lists of UIDLs are ExtPtrArrays of StringBuffers.
class MailMan {
public:
    // The origin of e-mails read from a POP3 server.
    static constexpr int32_t kOriginPop3 = 1;

    MailMan();
    virtual ~MailMan();
    MailMan(const MailMan &) = delete;
    MailMan &operator=(const MailMan &) = delete;

    void setAutoSaveCerts(bool on) { m_autoSaveCerts = on; }
    int32_t getReadTimeout() const { return m_readTimeout; }
    void setReadTimeout(int32_t seconds) { m_readTimeout = seconds; }
    int32_t getConnectTimeout() const { return m_connectTimeout; }
    void setConnectTimeout(int32_t seconds) { m_connectTimeout = seconds; }
    bool getPop3Spa() const { return m_pop3Spa; }
    void setPop3Spa(bool on) { m_pop3Spa = on; }
    bool getPopSsl() const { return m_popSsl; }
    void setPopSsl(bool on) { m_popSsl = on; }
    int32_t getMailPort() const { return m_mailPort; }
    void setMailPort(int32_t port) { m_mailPort = port; }
    // The text setters store the empty text for null.
    void getMailHost(StringBuffer &out) const { out.setString(m_mailHost.getString()); }
    void setMailHost(const char *host) { m_mailHost.setString(host ? host : ""); }
    void getPopUsername(StringBuffer &out) const { out.setString(m_popUsername.getString()); }
    void setPopUsername(const char *user) { m_popUsername.setString(user ? user : ""); }
    void getPopPassword(StringBuffer &out) const { out.setString(m_popPassword.getString()); }
    void setPopPassword(const char *password);
    void getFilter(StringBuffer &out) const { out.setString(m_filter.getString()); }
    void setFilter(const char *filter) { m_filter.setString(filter ? filter : ""); }
    int32_t getMaxCount() const { return m_maxCount; }
    void setMaxCount(int32_t count) { m_maxCount = count; }
    int32_t getSizeLimit() const { return m_sizeLimit; }
    void setSizeLimit(int32_t bytes) { m_sizeLimit = bytes; }

    PopCache &getPopCache() { return m_pop; }

    // STAT's message count; 0 with `success` false when it fails.
    int32_t getMailboxCount(bool &success, LogBase *log);
    // Every UIDL of a fresh listing, appended as new StringBuffers.
    bool getUidls(ExtPtrArray &out, LogBase *log);
    // Whether a login with the settings succeeds (the connection is dropped at once).
    bool verifyPopLogin(LogBase *log);
    // Whether the server greets.
    bool verifyPopConnection(LogBase *log);

    Email2 *fetchByMsgnum(int32_t number, const char *logFile, ProgressMonitor *monitor,
                          bool close, bool unwrap, LogBase *log);
    // With `refresh` the UIDL index is rebuilt first (a failure closes the session). A UIDL
    // the server does not list gives null and leaves the session open.
    Email2 *fetchByUidl(bool refresh, const char *uidl, const char *logFile,
                        ProgressMonitor *monitor, bool close, bool unwrap, LogBase *log);
    // The message as the sender wrote it (dot-stuffing undone, no final "." line).
    bool fetchMimeByUidl(bool refresh, const char *uidl, ProgressMonitor *monitor, bool close,
                         LogBase *log, DataBuffer &out);

    // The messages within SizeLimit among the first MaxCount, filtered; null when the session
    // or the index cannot be had.
    MailBundle *fetchAll(const char *logFile, ProgressMonitor *monitor, bool close, bool unwrap,
                         LogBase *log);
    MailBundle *copyMail(const char *logFile, ProgressMonitor *monitor, bool unwrap,
                         LogBase *log);
    // fetchAll, then the e-mails returned are deleted from the server (last to first) and the
    // deletions committed. The bundle is returned even when a deletion failed.
    MailBundle *transferMail(const char *logFile, ProgressMonitor *monitor, bool unwrap,
                             LogBase *log);
    // Headers with `lines` body lines: of the first MaxCount messages (`all`), else of the
    // index positions first..last; filtered.
    MailBundle *fetchHeaders(bool all, int32_t first, int32_t last, int32_t lines,
                             ProgressMonitor *monitor, LogBase *log);
    // The messages (or headers) of the UIDLs, in that order; UIDLs that yield nothing are
    // skipped. Not filtered.
    MailBundle *fetchMultiple(const ExtPtrArray &uidls, bool headerOnly, int32_t lines,
                              const char *logFile, ProgressMonitor *monitor, bool unwrap,
                              LogBase *log);
    // The texts of the UIDLs as new DataBuffers appended to `out`; true when every one was
    // fetched (and, with `deleteAfter`, the fetched ones deleted).
    bool fetchMultipleMime(const ExtPtrArray &uidls, ProgressMonitor *monitor, LogBase *log,
                           ExtPtrArray &out, bool deleteAfter);

    bool deleteByUidl(const char *uidl, bool quitAfter, LogBase *log);
    bool deleteMultiple(const ExtPtrArray &uidls, ProgressMonitor *monitor, bool quitAfter,
                        LogBase *log);
    // DELE of every e-mail of the bundle that carries a POP3 message number, last to first;
    // the first failure stops the walk. The deletions made are committed.
    bool deleteBundle(MailBundle *bundle, ProgressMonitor *monitor, LogBase *log);
    void closePop();

    // Marks every e-mail as read from POP3 and removes (deletes) those the Filter rejects;
    // the order of the others is kept.
    void applyFilter(MailBundle &bundle, LogBase *log);

    // Every "mime_message" of the XML text as an e-mail, filtered; null when the XML cannot
    // be read.
    MailBundle *loadXmlText(const StringBuffer &xml, bool unwrap, LogBase *log);
    // The messages of an mbox file, filtered; a file that cannot be read gives an empty
    // bundle. Messages that cannot be built are left out.
    MailBundle *loadMbxFile(const char *path, bool unwrap, LogBase *log);
    // The same on the file's bytes.
    MailBundle *loadMbxData(const DataBuffer &data, bool unwrap, LogBase *log);

private:
    void pushSettings();
    bool numberOfUidl(bool refresh, const char *uidl, LogBase &lg, int32_t &number);
    // Whether the Filter keeps the e-mail (always, without a Filter).
    bool filterKeeps(Email2 &email) const;
    void logFilter(LogBase &log) const;

    PopCache m_pop;
    bool m_autoSaveCerts = true;
    int32_t m_readTimeout = 0;
    int32_t m_connectTimeout = 30;
    bool m_pop3Spa = false;
    bool m_popSsl = false;
    int32_t m_mailPort = 110;
    StringBuffer m_mailHost;
    StringBuffer m_popUsername;
    StringBuffer m_popPassword;
    StringBuffer m_filter;
    int32_t m_maxCount = 999999;
    int32_t m_sizeLimit = 999999999;
};

} // namespace vantrel
