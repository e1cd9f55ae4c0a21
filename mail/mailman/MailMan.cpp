/*
 * Runs POP3 operations for the mail manager on one shared session driver, m_pop. An operation
 * pushes the stored settings, calls the driver and closes the session unless its caller asked to
 * keep it. Calls by UIDL go through the driver's index to get a message number, so that index has
 * to match the mailbox. fetchAll and fetchHeaders pass their bundle through applyFilter, and
 * transferMail then deletes from the server just the e-mails that survived. A bundle is held by a
 * unique_ptr until success, so a failed fetch frees whatever it had gathered.
 */
#include "mail/mailman/MailMan.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "mail/mailman/Expression.h"
#include "mail/pop3/PopConn.h"
#include "mail/pop3/PopConnImpl.h"
#include "mail/pop3/SPopConnImpl.h"
#include "mime/bundle/MailBundle.h"
#include "mime/email/Email2.h"
#include "platform/crypto/SecureZero.h"

#include <algorithm>
#include <climits>
#include <memory>

namespace vantrel {

namespace {

// Sets "X-UIDL" to the UIDL asked for when the e-mail's own is empty.
void stampMissingUidl(Email2 &email, const char *uidl) {
    StringBuffer own;
    email.getXUidl(own);
    // Trimmed before the test, so a header holding only blanks counts as missing and is replaced.
    own.trimWhitespace();
    if (own.getSize() == 0)
        email.setHeaderField("X-UIDL", uidl);
}

// Pins a 64-bit total to the range a progress monitor amount can hold: -5 becomes 0 and
// 4,800,000,000 becomes 4,294,967,295 instead of wrapping to a small number.
uint32_t clampU32(int64_t value) {
    return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, UINT32_MAX));
}

} // namespace

MailMan::MailMan() = default;

MailMan::~MailMan() {
    // Freeing memory does not clear it, so the password's bytes are overwritten while the buffer
    // still belongs to the member.
    if (m_popPassword.getBufferSize() > 0)
        platform::secureWipe(m_popPassword.pCharAt(0),
                             static_cast<size_t>(m_popPassword.getBufferSize()));
}

// The old password is overwritten before the new one is stored, because clearing or growing a
// buffer may leave the old bytes behind. The argument is read only after the wipe, so it must not
// point into m_popPassword itself.
void MailMan::setPopPassword(const char *password) {
    if (m_popPassword.getBufferSize() > 0)
        platform::secureWipe(m_popPassword.pCharAt(0),
                             static_cast<size_t>(m_popPassword.getBufferSize()));
    m_popPassword.clear();
    m_popPassword.setString(password ? password : "");
}

// Must run before the driver is used: the setters change only this object's fields, and the driver
// learns of a new host, login, port or timeout here.
void MailMan::pushSettings() {
    m_pop.setServer(m_popSsl, m_mailHost.getString(), m_popUsername.getString(),
                    m_popPassword.getString(), m_pop3Spa, m_mailPort, m_readTimeout,
                    m_connectTimeout);
}

bool MailMan::filterKeeps(Email2 &email) const {
    if (m_filter.getSize() == 0)
        return true;
    // The filter text is parsed anew for each e-mail, so a changed filter applies from the next
    // call on. The trace is required by evaluate and dropped here.
    Expression expression(m_filter.getString());
    StringBuffer trace;
    return expression.evaluate(email, trace);
}

void MailMan::logFilter(LogBase &log) const {
    if (m_filter.getSize() > 0)
        log.logData("filter", m_filter.getString());
}

int32_t MailMan::getMailboxCount(bool &success, LogBase *log) {
    LogNull none;
    LogBase &lg = log ? *log : none;
    pushSettings();
    int32_t count = 0;
    int32_t size = 0;
    success = m_pop.getStatus(count, size, lg);
    if (success) {
        lg.logDataInt("message-count", count);
    } else {
        lg.logError("Failed to query POP3 server for number of messages");
        // The driver may have written to count before it failed; the reset keeps the promise that
        // a failure returns 0.
        count = 0;
    }
    m_pop.disconnect();
    return count;
}

bool MailMan::getUidls(ExtPtrArray &out, LogBase *log) {
    LogNull none;
    pushSettings();
    const bool ok = m_pop.listUidls(out, log ? *log : none);
    m_pop.disconnect();
    return ok;
}

// Logs in on a connection of its own rather than through m_pop. The unique_ptr closes that
// connection at the end of its branch, so only the fact that one was made outlives it. The
// driver's session is closed as well before returning.
bool MailMan::verifyPopLogin(LogBase *log) {
    LogNull none;
    LogBase &lg = log ? *log : none;
    pushSettings();
    const char *host = m_mailHost.getString();
    const char *user = m_popUsername.getString();
    const char *password = m_popPassword.getString();
    bool ok;
    if (m_popSsl) {
        std::unique_ptr<SPopConnImpl> conn(PopConn::connectPop3Tls(
            host, user, password, m_pop3Spa, m_mailPort, m_readTimeout, m_connectTimeout, lg));
        ok = conn != nullptr;
    } else {
        std::unique_ptr<PopConnImpl> conn(PopConn::connectPop3(
            host, user, password, m_pop3Spa, m_mailPort, m_readTimeout, m_connectTimeout, lg));
        ok = conn != nullptr;
    }
    m_pop.disconnect();
    return ok;
}

bool MailMan::verifyPopConnection(LogBase *log) {
    LogNull none;
    LogBase &lg = log ? *log : none;
    pushSettings();
    // The connect timeout goes before the read timeout here, the reverse of the login calls above;
    // both are integers, so the compiler would not notice a swap. The plain check is given no read
    // timeout.
    const bool ok = m_popSsl ? PopConn::checkPop3Tls(m_mailHost.getString(), m_mailPort,
                                                     m_connectTimeout, m_readTimeout, lg)
                             : PopConn::checkPop3(m_mailHost.getString(), m_mailPort,
                                                  m_connectTimeout, lg);
    m_pop.disconnect();
    return ok;
}

// POP3 numbers messages per session, so a number is meaningful only for the mailbox as the current
// session sees it. Pass close as false to go on using numbers from the same session.
Email2 *MailMan::fetchByMsgnum(int32_t number, const char *logFile, ProgressMonitor *monitor,
                               bool close, bool unwrap, LogBase *log) {
    LogNull none;
    pushSettings();
    Email2 *email =
        m_pop.fetchEmail(number, logFile, m_autoSaveCerts, monitor, unwrap, log ? *log : none, true);
    if (email)
        email->setOrigin(kOriginPop3);
    if (close)
        m_pop.disconnect();
    return email;
}

// The session's number of a UIDL, the index rebuilt first with `refresh` (a failure closes the
// session); a UIDL the server does not list is logged and leaves the session open.
bool MailMan::numberOfUidl(bool refresh, const char *uidl, LogBase &lg, int32_t &number) {
    // Pushed here on behalf of both callers, fetchByUidl and fetchMimeByUidl, which go straight to
    // the driver once they have the number.
    pushSettings();
    if (refresh && !m_pop.rebuildUidlIndex(lg)) {
        m_pop.disconnect();
        return false;
    }
    // The null test comes first so that a null UIDL never reaches the lookup; it is reported like
    // an unlisted one, with an empty text in the log. Callers may use number only after true is
    // returned.
    if (!uidl || !m_pop.lookupMsgNum(uidl, number, lg)) {
        lg.logError("UIDL does not exist in the POP3 mailbox");
        lg.logData("uidl", uidl ? uidl : "");
        return false;
    }
    return true;
}

Email2 *MailMan::fetchByUidl(bool refresh, const char *uidl, const char *logFile,
                             ProgressMonitor *monitor, bool close, bool unwrap, LogBase *log) {
    LogNull none;
    LogBase &lg = log ? *log : none;
    int32_t number = 0;
    if (!numberOfUidl(refresh, uidl, lg, number))
        return nullptr;
    Email2 *email = m_pop.fetchEmail(number, logFile, m_autoSaveCerts, monitor, unwrap, lg, true);
    if (email) {
        // The uidl cannot be null here, since numberOfUidl has already refused a null one.
        stampMissingUidl(*email, uidl);
        email->setOrigin(kOriginPop3);
    }
    if (close)
        m_pop.disconnect();
    return email;
}

bool MailMan::fetchMimeByUidl(bool refresh, const char *uidl, ProgressMonitor *monitor,
                              bool close, LogBase *log, DataBuffer &out) {
    LogNull none;
    LogBase &lg = log ? *log : none;
    int32_t number = 0;
    if (!numberOfUidl(refresh, uidl, lg, number))
        return false;
    const bool ok = m_pop.fetchMime(number, monitor, lg, out);
    if (close)
        m_pop.disconnect();
    return ok;
}

MailBundle *MailMan::fetchAll(const char *logFile, ProgressMonitor *monitor, bool close,
                              bool unwrap, LogBase *log) {
    LogNull none;
    LogBase &lg = log ? *log : none;
    pushSettings();
    logFilter(lg);
    auto bundle = std::make_unique<MailBundle>();
    // The size limit and the count are applied by the driver during the download, whereas the
    // filter needs the finished e-mails and runs afterwards. MaxCount therefore counts messages
    // before filtering, and the bundle may hold fewer.
    if (!m_pop.fetchAll(m_sizeLimit, m_maxCount, logFile, m_autoSaveCerts, monitor, unwrap, lg,
                        *bundle)) {
        m_pop.disconnect();
        return nullptr;
    }
    if (close)
        m_pop.disconnect();
    applyFilter(*bundle, &lg);
    return bundle.release();
}

MailBundle *MailMan::copyMail(const char *logFile, ProgressMonitor *monitor, bool unwrap,
                              LogBase *log) {
    MailBundle *bundle = fetchAll(logFile, monitor, false, unwrap, log);
    // fetchAll was told to keep the session open, so it is closed here, whether or not a bundle
    // came back.
    m_pop.disconnect();
    return bundle;
}

MailBundle *MailMan::transferMail(const char *logFile, ProgressMonitor *monitor, bool unwrap,
                                  LogBase *log) {
    LogNull none;
    LogBase &lg = log ? *log : none;
    // Makes the driver budget the deletions in the progress total.
    if (monitor)
        monitor->addStatusTag("xferMail");
    // The session stays open because the deletions below use the message numbers it assigned. The
    // bundle comes back already filtered, so e-mails the filter rejected are not deleted and
    // remain on the server.
    MailBundle *bundle = fetchAll(logFile, monitor, false, unwrap, &lg);
    if (!bundle)
        return nullptr;
    deleteBundle(bundle, monitor, &lg);
    // Needed for an empty bundle: deleteBundle then returns before it touches the session that
    // fetchAll left open.
    m_pop.disconnect();
    return bundle;
}

MailBundle *MailMan::fetchHeaders(bool all, int32_t first, int32_t last, int32_t lines,
                                  ProgressMonitor *monitor, LogBase *log) {
    LogNull none;
    LogBase &lg = log ? *log : none;
    pushSettings();
    logFilter(lg);
    auto bundle = std::make_unique<MailBundle>();
    // MaxCount limits only the fetch of all headers; a range is taken as given by first and last,
    // which are ignored when all is set.
    const bool ok = all ? m_pop.fetchAllHeaders(lines, m_maxCount, monitor, lg, *bundle)
                        : m_pop.fetchHeaderRange(lines, first, last, monitor, lg, *bundle);
    // Closed before the result is tested, so success and failure both end the session.
    m_pop.disconnect();
    if (!ok)
        return nullptr;
    applyFilter(*bundle, &lg);
    return bundle.release();
}

MailBundle *MailMan::fetchMultiple(const ExtPtrArray &uidls, bool headerOnly, int32_t lines,
                                   const char *logFile, ProgressMonitor *monitor, bool unwrap,
                                   LogBase *log) {
    LogNull none;
    LogBase &lg = log ? *log : none;
    auto bundle = std::make_unique<MailBundle>();
    // An empty list gives an empty bundle without contacting the server, so null is left to mean
    // that the index could not be built.
    if (uidls.getSize() == 0)
        return bundle.release();
    pushSettings();
    if (!m_pop.rebuildUidlIndex(lg)) {
        m_pop.disconnect();
        return nullptr;
    }
    if (headerOnly || monitor)
        m_pop.mergeSizes(lg);
    if (monitor) {
        if (headerOnly) {
            // Header fetches are budgeted at a flat 1200 per UIDL, so 10 UIDLs expect 12,000. The
            // cast comes before the multiplication because 2,000,000 UIDLs would give
            // 2,400,000,000, more than a 32-bit int holds.
            monitor->setAmountExpected(clampU32(static_cast<int64_t>(uidls.getSize()) * 1200));
        } else {
            monitor->setAmountExpected(clampU32(m_pop.totalSizeOfUidls(uidls)));
            monitor->addStatusTag("fetchMultiple");
        }
    }
    bool rebuilt = false;
    for (int i = 0; i < uidls.getSize(); ++i) {
        const auto *uidl = uidls.elementAtT<StringBuffer>(i);
        if (!uidl)
            continue;
        Email2 *email = nullptr;
        if (headerOnly) {
            email = m_pop.fetchHeaderByUidl(uidl->getString(), lines, monitor, lg);
            // The first miss may come from an index older than the server's box.
            if (!email && !rebuilt) {
                // Set before the attempt, so even a failed rebuild is not repeated; later misses
                // are skipped without listing the mailbox again.
                rebuilt = true;
                if (m_pop.rebuildUidlIndex(lg))
                    email = m_pop.fetchHeaderByUidl(uidl->getString(), lines, monitor, lg);
            }
        } else {
            // No refresh, as the index was rebuilt above, and no close, as the next UIDL uses the
            // same session.
            email = fetchByUidl(false, uidl->getString(), logFile, monitor, false, unwrap, &lg);
        }
        if (!email)
            continue;
        // Matters for the header branch; a whole message was already stamped in fetchByUidl and is
        // left as it is.
        stampMissingUidl(*email, uidl->getString());
        bundle->addEmail(email);
    }
    m_pop.disconnect();
    return bundle.release();
}

bool MailMan::fetchMultipleMime(const ExtPtrArray &uidls, ProgressMonitor *monitor, LogBase *log,
                                ExtPtrArray &out, bool deleteAfter) {
    LogNull none;
    LogBase &lg = log ? *log : none;
    if (uidls.getSize() == 0)
        return true;
    pushSettings();
    if (!m_pop.rebuildUidlIndex(lg)) {
        m_pop.disconnect();
        return false;
    }
    if (monitor) {
        m_pop.mergeSizes(lg);
        monitor->setAmountExpected(clampU32(m_pop.totalSizeOfUidls(uidls)));
        monitor->addStatusTag("fetchMultiple");
    }
    // One failed UIDL does not stop the loop. The texts fetched before and after it stay in out
    // even though the result is false, so callers must not take false to mean that out is empty. A
    // null entry is skipped and does not count as a failure.
    bool all = true;
    ExtPtrArray fetched; // the UIDLs of `uidls` whose text came (not owned)
    for (int i = 0; i < uidls.getSize(); ++i) {
        auto *uidl = uidls.elementAtT<StringBuffer>(i);
        if (!uidl)
            continue;
        auto text = std::make_unique<DataBuffer>();
        // Only UIDLs whose text arrived enter the deletion list, so a message that could not be
        // fetched is not deleted.
        if (fetchMimeByUidl(false, uidl->getString(), monitor, false, &lg, *text)) {
            out.append(text.release());
            fetched.append(uidl);
        } else {
            lg.logData("failedUidl", uidl->getString());
            all = false;
        }
    }
    // A deletion that fails is a failure of the whole call, not a success with mail left.
    if (deleteAfter && fetched.getSize() > 0 && !m_pop.deleteUidls(fetched, monitor, true, lg))
        all = false;
    // Drops the pointers without deleting the strings, which still belong to uidls;
    // removeAllObjects here would free them under the caller.
    fetched.removeAll();
    m_pop.disconnect();
    return all;
}

bool MailMan::deleteByUidl(const char *uidl, bool quitAfter, LogBase *log) {
    LogNull none;
    ExtPtrArray list;
    // A list of one lets the single deletion share the driver's list call. The string is allocated
    // here and freed by removeAllObjects below.
    list.append(new StringBuffer(uidl ? uidl : ""));
    pushSettings();
    const bool ok = m_pop.deleteUidls(list, nullptr, quitAfter, log ? *log : none);
    list.removeAllObjects();
    m_pop.disconnect();
    return ok;
}

bool MailMan::deleteMultiple(const ExtPtrArray &uidls, ProgressMonitor *monitor, bool quitAfter,
                             LogBase *log) {
    LogNull none;
    pushSettings();
    const bool ok = m_pop.deleteUidls(uidls, monitor, quitAfter, log ? *log : none);
    m_pop.disconnect();
    return ok;
}

bool MailMan::deleteBundle(MailBundle *bundle, ProgressMonitor *monitor, LogBase *log) {
    LogNull none;
    LogBase &lg = log ? *log : none;
    if (!bundle)
        return false;
    if (bundle->getNumEmails() == 0)
        return true;
    pushSettings();
    bool ok = true;
    for (int i = bundle->getNumEmails() - 1; i >= 0; --i) {
        const Email2 *email = bundle->getEmail(i);
        // A negative number marks an e-mail without a place on the server, for example one that
        // was not fetched over POP3; it is passed over without making the result false.
        if (!email || email->getPopMsgNum() < 0)
            continue;
        if (!m_pop.deleteByNumber(email->getPopMsgNum(), monitor, lg)) {
            ok = false;
            break;
        }
    }
    // Runs after a failure too, because a POP3 server removes marked messages only at QUIT. With
    // messages 1, 2 and 3, if 3 is marked and 2 fails, 1 is not tried, 3 is still committed and
    // the result is false.
    m_pop.quitAndReset(monitor, lg);
    m_pop.disconnect();
    return ok;
}

void MailMan::closePop() {
    m_pop.disconnect();
}

void MailMan::applyFilter(MailBundle &bundle, LogBase *) {
    for (int i = 0; i < bundle.getNumEmails(); ++i) {
        if (Email2 *email = bundle.getEmail(i))
            email->setOrigin(kOriginPop3);
    }
    if (m_filter.getSize() == 0)
        return;
    // Walks from the end so that a removal shifts only e-mails already tested: dropping index 2 of
    // 4 moves index 3 down to 2, and the walk goes on at 1.
    for (int i = bundle.getNumEmails() - 1; i >= 0; --i) {
        Email2 *email = bundle.getEmail(i);
        // detachEmail takes the e-mail out of the bundle and hands it over, so it has to be
        // deleted here.
        if (email && !filterKeeps(*email))
            delete bundle.detachEmail(i);
    }
}

} // namespace vantrel
