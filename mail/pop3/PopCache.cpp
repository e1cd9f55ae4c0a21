/*
 * Keeps one POP3 session, plain or TLS, and an index of message entries, and serves status,
 * listing, fetching and deleting from the two. The session is opened on demand and dropped when a
 * fetch fails, while the index can outlive it. Message numbers hold for one session only, so
 * m_session counts the sessions, and m_indexSession and m_liveSession tell which one the index and
 * the UIDL map belong to. Where they differ, adoptIndex renumbers the whole index and liveNumber
 * translates a single entry, both by UIDL.
 */
#include "mail/pop3/PopCache.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtIntArray.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/log/LogBase.h"
#include "mail/pop3/PopConn.h"
#include "mail/pop3/PopConnImpl.h"
#include "mail/pop3/PopEntry.h"
#include "mail/pop3/SPopConnImpl.h"
#include "mime/bundle/MailBundle.h"
#include "mime/email/Email2.h"
#include "platform/crypto/SecureZero.h"
#include "platform/files/File.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

namespace {

void wipeText(StringBuffer &text) {
    // The wipe covers the full buffer size, not just the text in use, so leftovers of a longer
    // earlier value go too.
    if (text.getBufferSize() > 0)
        platform::secureWipe(text.pCharAt(0), static_cast<size_t>(text.getBufferSize()));
    text.clear();
}

bool addAborts(ProgressMonitor *monitor, uint32_t amount) {
    // Without a monitor nothing can abort, so callers need no null check of their own.
    if (!monitor)
        return false;
    bool abort = false;
    monitor->consumeProgress(amount, &abort);
    return abort;
}

uint32_t clampU32(int64_t value) {
    // A total past UINT32_MAX is held there; a plain cast would wrap it to a small amount and
    // spoil the progress display.
    return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, UINT32_MAX));
}

const char *textOf(const char *text) {
    return text ? text : "";
}

// Appends one fetched message to the received-mail log, as the server sent it.
void appendReceivedLog(const char *path, const StringBuffer &text, LogBase &log) {
    platform::File file;
    // Opening or creating the file and then seeking to its end makes the log grow by one message
    // per call. A failure here is only logged, and the fetch goes on.
    if (!file.open(path, platform::kGenericWrite, platform::kOpenAlways, platform::kOpenPrivate) ||
        !file.seek(0, platform::SeekFrom::End)) {
        log.logError("Cannot open the received-mail log");
        log.logData("path", path);
        return;
    }
    static const char begin[] = "--BEGIN RECEIVED VANTREL EMAIL--\n";
    static const char end[] = "\n--END RECEIVED VANTREL EMAIL--\n";
    if (!file.writeAll(begin, sizeof begin - 1) ||
        !file.writeAll(text.getString(), static_cast<uint64_t>(text.getSize())) ||
        !file.writeAll(end, sizeof end - 1)) {
        log.logError("Failed to write the received-mail log");
        log.logData("path", path);
    }
}

} // namespace

PopCache::PopCache() : m_maxData(Pop3Reader::kDefaultMaxDataBytes) {}

PopCache::~PopCache() {
    deleteConnections();
    wipeText(m_password);
}

PopSession *PopCache::current() const {
    // m_tls alone decides which session counts. setServer deletes both sessions before it changes
    // m_tls, so none is left behind under the other kind.
    if (m_tls)
        return m_secure;
    return m_plain;
}

void PopCache::deleteConnections() {
    delete m_plain;
    m_plain = nullptr;
    delete m_secure;
    m_secure = nullptr;
}

bool PopCache::isConnected() const {
    const PopSession *session = current();
    // A session object can outlast its connection, so both are asked here. ensureConnected tests
    // only the object, and a lost connection shows when the next command fails.
    return session && session->isConnected();
}

void PopCache::disconnect() {
    // The index stays, so its entries can still be matched by UIDL in the next session.
    deleteConnections();
}

void PopCache::setMaxDataBytes(uint64_t bytes) {
    m_maxData = bytes;
    if (m_plain)
        m_plain->setMaxDataBytes(bytes);
    if (m_secure)
        m_secure->setMaxDataBytes(bytes);
}

bool PopCache::setServer(bool tls, const char *host, const char *user, const char *password,
                         bool ntlm, int port, int readSecs, int connectSecs) {
    // These three are stored even when the server is unchanged, but they are used only when
    // connecting, so an open session goes on with the old values.
    m_ntlm = ntlm;
    m_readSecs = readSecs;
    m_connectSecs = connectSecs;
    if (m_host.equals(textOf(host)) && m_user.equals(textOf(user)) &&
        m_password.equals(textOf(password)) && m_port == port && m_tls == tls)
        return true;
    // From here on the login data differs, so a session opened with the old data must not serve
    // the next command.
    deleteConnections();
    m_host.setString(textOf(host));
    m_user.setString(textOf(user));
    wipeText(m_password);
    m_password.setString(textOf(password));
    m_port = port;
    m_tls = tls;
    return true;
}

// Opens a session when there is none. With clearIndex the index is emptied only if a new session
// is needed; without it the old entries stay and are translated by UIDL later.
bool PopCache::ensureConnected(LogBase &log, bool clearIndex) {
    if (current())
        return true;
    deleteConnections();
    if (clearIndex)
        m_index.clear();
    const char *password = m_password.getSize() ? m_password.getString() : "";
    if (m_tls) {
        m_secure = PopConn::connectPop3Tls(m_host.getString(), m_user.getString(), password,
                                           m_ntlm, m_port, m_readSecs, m_connectSecs, log);
    } else {
        m_plain = PopConn::connectPop3(m_host.getString(), m_user.getString(), password, m_ntlm,
                                       m_port, m_readSecs, m_connectSecs, log);
    }
    PopSession *session = current();
    if (!session)
        return false;
    session->setMaxDataBytes(m_maxData);
    // Counting up makes the index and the UIDL map stale in one step, without touching either. A
    // failed connection does not count.
    ++m_session;
    return true;
}

bool PopCache::quitAndReset(ProgressMonitor *monitor, LogBase &) {
    deleteConnections();
    m_index.clear();
    // The monitor's abort answer is ignored, because this step only reports progress.
    addAborts(monitor, 1000);
    return true;
}

bool PopCache::getStatus64(int64_t &count, int64_t &totalSize, LogBase &log) {
    count = 0;
    totalSize = 0;
    if (!ensureConnected(log, false))
        return false;
    if (current()->getStat64(count, totalSize, log))
        return true;
    // One retry on a new session covers a connection lost since the last command.
    deleteConnections();
    if (!ensureConnected(log, false))
        return false;
    if (current()->getStat64(count, totalSize, log))
        return true;
    deleteConnections();
    // Zeroed again, so that a failure reports 0 and 0 whatever the attempts wrote.
    count = 0;
    totalSize = 0;
    return false;
}

bool PopCache::getStatus(int32_t &count, int32_t &totalSize, LogBase &log) {
    int64_t c = 0;
    int64_t s = 0;
    const bool ok = getStatus64(c, s, log);
    // Capped before narrowing: a mailbox of 3000000000 bytes is reported as 2147483647.
    count = static_cast<int32_t>(std::min<int64_t>(c, INT32_MAX));
    totalSize = static_cast<int32_t>(std::min<int64_t>(s, INT32_MAX));
    return ok;
}

void PopCache::indexListed() {
    // Declares the entry numbers valid for the present session, so call it only after the index
    // was listed or renumbered in that session.
    m_indexSession = m_session;
}

bool PopCache::loadLiveUidls(LogBase &log) {
    // One successful listing serves the whole session. After a failure m_liveSession keeps its old
    // value, so the next call tries again.
    if (m_liveSession == m_session)
        return true;
    PopSession *session = current();
    ExtIntArray numbers;
    ExtPtrArray uidls;
    if (!session || !session->getUidls(log, numbers, uidls)) {
        uidls.removeAllObjects();
        return false;
    }
    m_live.clear();
    for (int i = 0; i < uidls.getSize(); ++i) {
        const auto *uidl = uidls.elementAtT<StringBuffer>(i);
        if (uidl)
            m_live.emplace(std::string(uidl->getString(), static_cast<size_t>(uidl->getSize())),
                           numbers.elementAt(i));
    }
    uidls.removeAllObjects();
    m_liveSession = m_session;
    return true;
}

bool PopCache::adoptIndex(LogBase &log) {
    // An empty index, or one already listed in this session, needs no translation and costs no
    // listing.
    if (m_index.getCount() == 0 || m_indexSession == m_session)
        return true;
    if (!loadLiveUidls(log))
        return false;
    // The callback gives each entry its number in this session, or -1 when it has no UIDL or the
    // server no longer lists it. An entry numbered 7 whose UIDL is now listed as 5 gets 5.
    m_index.renumber([this](const PopEntry &entry) {
        if (!entry.hasUidl())
            return -1;
        const auto it = m_live.find(entry.getUidl().getString());
        return it == m_live.end() ? -1 : it->second;
    });
    indexListed();
    return true;
}

// Gives the number to send for an entry and leaves the index as it is. The result is 0 when this
// session's listing lacks the UIDL and -1 when no number can be found out. deleteByNumber relies
// on the difference: 0 counts as already deleted, -1 as a failure.
int32_t PopCache::liveNumber(const PopEntry &entry, LogBase &log) {
    if (m_indexSession == m_session)
        return entry.getNumber();
    if (!entry.hasUidl()) {
        log.logError("The message was listed in an earlier session and has no UIDL to find it by");
        log.logDataInt("msgNum", entry.getNumber());
        return -1;
    }
    if (!loadLiveUidls(log))
        return -1;
    const auto it = m_live.find(entry.getUidl().getString());
    if (it == m_live.end()) {
        log.logInfo("The message is no longer on the server");
        log.logData("uidl", entry.getUidl().getString());
        return 0;
    }
    return it->second;
}

int32_t PopCache::resolve(int32_t number, LogBase &log) {
    const PopEntry *entry = m_index.findByNumber(number);
    // A number the index does not hold is passed through as one of the present session.
    return entry ? liveNumber(*entry, log) : number;
}

// Lists the UIDLs, with one retry on a new session, and then either replaces the index or merges
// into it. The session is dropped if the retry fails too.
bool PopCache::runUidl(LogBase &log, bool rebuild) {
    ExtIntArray numbers;
    ExtPtrArray uidls;
    PopSession *session = current();
    bool ok = session && session->getUidls(log, numbers, uidls);
    if (!ok) {
        uidls.removeAllObjects();
        deleteConnections();
        if (ensureConnected(log, rebuild) && current()->getUidls(log, numbers, uidls))
            ok = true;
        else
            deleteConnections();
    }
    // setUidl below goes by message number, so old entries must first get this session's numbers;
    // otherwise a UIDL could land on another message. A rebuild discards the old entries and needs
    // no such step.
    if (ok && !rebuild && !adoptIndex(log))
        ok = false;
    if (ok) {
        // An empty index takes each listed message as a new entry; one with entries gets the UIDLs
        // set by number.
        const bool fresh = rebuild || m_index.getCount() == 0;
        if (rebuild)
            m_index.clear();
        for (int i = 0; i < uidls.getSize(); ++i) {
            const auto *uidl = uidls.elementAtT<StringBuffer>(i);
            if (!uidl)
                continue;
            if (fresh)
                m_index.addWithUidl(numbers.elementAt(i), uidl->getString());
            else
                m_index.setUidl(numbers.elementAt(i), uidl->getString());
        }
        indexListed();
    }
    uidls.removeAllObjects();
    return ok;
}

// Sizes held by the old entries are lost with them, which is why fetchAll calls mergeSizes
// afterwards.
bool PopCache::rebuildUidlIndex(LogBase &log) {
    if (!ensureConnected(log, true))
        return false;
    return runUidl(log, true);
}

bool PopCache::mergeUidls(LogBase &log) {
    if (!ensureConnected(log, false))
        return false;
    return runUidl(log, false);
}

bool PopCache::mergeSizes(LogBase &log) {
    if (!ensureConnected(log, false))
        return false;
    ExtIntArray numbers;
    std::vector<int64_t> sizes;
    bool ok = current()->getSizes(log, numbers, sizes);
    if (!ok) {
        deleteConnections();
        // sizes[i] belongs to numbers[i], so both are emptied before the retry; leftovers in one
        // of them would shift the pairs.
        numbers.clear();
        sizes.clear();
        ok = ensureConnected(log, false) && current()->getSizes(log, numbers, sizes);
        if (!ok)
            deleteConnections();
    }
    // As in runUidl, old entries are renumbered before anything is set by number.
    if (!ok || !adoptIndex(log))
        return false;
    const bool fresh = m_index.getCount() == 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const int32_t number = numbers.elementAt(static_cast<int>(i));
        // Entries made here have a size but no UIDL, so liveNumber cannot find them again in a
        // later session.
        if (fresh)
            m_index.addWithSize(number, sizes[i]);
        else
            m_index.setSize(number, sizes[i]);
    }
    indexListed();
    return true;
}

bool PopCache::lookupMsgNum(const char *uidl, int32_t &number, LogBase &log) {
    const PopEntry *entry = m_index.findByUidl(uidl);
    // A known number is returned without asking the server, and it may stem from an earlier
    // session; the fetch methods translate it. Only an unknown UIDL or number costs a listing,
    // after which the entry is looked up anew.
    if (!entry || !entry->hasNumber()) {
        if (!mergeUidls(log))
            return false;
        entry = m_index.findByUidl(uidl);
    }
    if (!entry || !entry->hasNumber())
        return false;
    number = entry->getNumber();
    return true;
}

bool PopCache::listUidls(ExtPtrArray &out, LogBase &log) {
    if (!rebuildUidlIndex(log))
        return false;
    for (int i = 0; i < m_index.getCount(); ++i) {
        // The caller gets copies it must delete, so they do not depend on the index, which a later
        // rebuild clears.
        if (const PopEntry *entry = m_index.entryAt(i))
            out.append(new StringBuffer(entry->getUidl()));
    }
    return true;
}

void PopCache::stampUidl(const PopEntry &entry, Email2 &email) {
    if (!entry.hasUidl())
        return;
    StringBuffer have;
    email.getHeaderField("X-UIDL", have);
    have.trimWhitespace();
    StringBuffer want(entry.getUidl());
    want.trimWhitespace();
    // Both sides are trimmed first, so a header that differs only in outer whitespace is left
    // alone.
    if (have.getSize() == 0 || !have.equalsSb(want))
        email.setHeaderField("X-UIDL", want.getString());
}

Email2 *PopCache::fetchEmail(int32_t number, const char *logPath, bool autoSaveCerts,
                             ProgressMonitor *monitor, bool unwrap, LogBase &log, bool stamp) {
    if (!ensureConnected(log, false))
        return nullptr;
    const int32_t live = resolve(number, log);
    // Both 0 (gone) and -1 (unknown) end the fetch, and the session stays open because no command
    // was refused.
    if (live <= 0)
        return nullptr;
    StringBuffer text;
    if (!current()->fetchRetr(text, live, log, monitor)) {
        // An answer read only in part could be taken for the reply to the next command, so the
        // session is dropped and the next call connects anew.
        deleteConnections();
        return nullptr;
    }
    if (logPath && *logPath)
        appendReceivedLog(logPath, text, log);
    Email2 *email = Email2::createFromPop3Text(text.getString(), true, autoSaveCerts, unwrap, &log);
    if (!email)
        return nullptr;
    // The e-mail carries the caller's number, not the live one, so that later calls with it pass
    // through resolve again.
    email->setPopMsgNum(number);
    email->removeHeaderField("VTZ-HeaderOnly");
    // fetchAll passes false here and stamps the e-mail itself.
    if (stamp) {
        if (const PopEntry *entry = m_index.findByNumber(number))
            stampUidl(*entry, *email);
    }
    return email;
}

bool PopCache::fetchMime(int32_t number, ProgressMonitor *monitor, LogBase &log,
                         DataBuffer &out) {
    out.clear();
    if (!ensureConnected(log, false))
        return false;
    const int32_t live = resolve(number, log);
    if (live <= 0)
        return false;
    StringBuffer text;
    if (!current()->fetchRetr(text, live, log, monitor)) {
        deleteConnections();
        return false;
    }
    // The text is still dot-stuffed as it came from the server, so the dots are undone before the
    // caller sees it. On each failure out is left empty.
    if (!Pop3Reader::unstuff(text.getString(), static_cast<uint32_t>(text.getSize()), out)) {
        log.logError("Out of memory for the message");
        out.clear();
        return false;
    }
    return true;
}

Email2 *PopCache::fetchHeaderInto(PopEntry &entry, int32_t lines, ProgressMonitor *monitor,
                                  LogBase &log) {
    Email2 *result = nullptr;
    // The line count must match as well: a header cached with 0 body lines does not serve a
    // request for 10.
    if (entry.getCachedHeader() && entry.getCachedHeaderLines() == lines) {
        // The entry keeps its e-mail and the caller owns the clone, so the fields set below do not
        // reach the cached one.
        result = entry.getCachedHeader()->clone(&log);
        if (!result)
            return nullptr;
    } else {
        // Dropped before the fetch, so a failure leaves no header behind under the old line count.
        entry.dropCachedHeader();
        const int32_t live = liveNumber(entry, log);
        if (live <= 0)
            return nullptr;
        StringBuffer text;
        if (!current()->fetchTop(live, lines, log, text, monitor)) {
            deleteConnections();
            return nullptr;
        }
        result = Email2::createFromPop3Text(text.getString(), true, false, false, &log);
        if (!result)
            return nullptr;
        // The text is parsed a second time so that the cache and the caller hold separate objects.
        // The cached one lacks the fields below, which are set anew on each call from the entry's
        // current values.
        entry.setCachedHeader(Email2::createFromPop3Text(text.getString(), true, false, false, &log),
                              lines);
    }
    result->setPopMsgNum(entry.getNumber());
    if (entry.hasSize()) {
        // The size comes from the index, since the fetched header and lines do not tell how large
        // the whole message is.
        result->setHeaderField("VTZ-Size", std::to_string(entry.getSize()).c_str());
    }
    stampUidl(entry, *result);
    result->setHeaderField("VTZ-HeaderOnly", "true");
    return result;
}

Email2 *PopCache::fetchHeader(int32_t number, int32_t lines, ProgressMonitor *monitor,
                              LogBase &log) {
    if (!ensureConnected(log, false))
        return nullptr;
    PopEntry *entry = m_index.findByNumber(number);
    // Unlike fetchEmail, this needs an index entry, because the cached header lives in it.
    if (!entry) {
        log.logError("Cannot fetch header by msgNum. Message number not found.");
        log.logDataInt("msgNum", number);
        return nullptr;
    }
    return fetchHeaderInto(*entry, lines, monitor, log);
}

Email2 *PopCache::fetchHeaderByUidl(const char *uidl, int32_t lines, ProgressMonitor *monitor,
                                    LogBase &log) {
    const PopEntry *entry = m_index.findByUidl(uidl);
    // Only the index is searched, without a listing, so the UIDL must have been indexed before;
    // otherwise the result is null with no log entry.
    if (!entry || !entry->hasNumber())
        return nullptr;
    return fetchHeader(entry->getNumber(), lines, monitor, log);
}

bool PopCache::deleteByNumber(int32_t number, ProgressMonitor *monitor, LogBase &log) {
    // The call needs a session at the start; only the second attempt below connects by itself.
    if (!current()) {
        log.logError("Cannot delete from POP3 server because connection has been lost.");
        return false;
    }
    bool ok = false;
    bool reached = true;
    // The first attempt uses the present session and the second a new one, where resolve
    // translates an indexed number again. If the message has gone by then, the 0 from resolve
    // counts as success.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1) {
            deleteConnections();
            if (!ensureConnected(log, false)) {
                reached = false;
                break;
            }
        }
        const int32_t live = resolve(number, log);
        if (live == 0) {
            ok = true;
            break;
        }
        if (live < 0)
            break;
        PopSession *session = current();
        if (session->deleteMessage(live, log)) {
            ok = true;
            break;
        }
        // A refusal leaves the connection open and is final; a lost connection is retried.
        if (session->isConnected())
            break;
    }
    // No progress is reported when the reconnect failed.
    if (reached)
        addAborts(monitor, 1000);
    return ok;
}

bool PopCache::deleteUidls(const ExtPtrArray &uidls, ProgressMonitor *monitor, bool quitAfter,
                           LogBase &log) {
    if (!ensureConnected(log, false)) {
        log.logError("Cannot delete UIDLs, not connected!");
        return false;
    }
    // The result can be ignored: a failed rebuild leaves the index empty, so the first lookup
    // below misses and lists once more, and a failure there ends the call.
    rebuildUidlIndex(log);
    bool refreshed = false;
    for (int i = 0; i < uidls.getSize(); ++i) {
        const auto *uidl = uidls.elementAtT<StringBuffer>(i);
        if (!uidl)
            continue;
        // Details are logged for the first ten positions only, which keeps a long list from
        // flooding the log.
        const bool verbose = i < 10;
        if (verbose)
            log.logData("uidl_to_delete", uidl->getString());
        PopEntry *entry = m_index.findByUidl(uidl->getString());
        const auto usable = [&](const PopEntry *e) {
            if (!e) {
                if (verbose)
                    log.logError("Failed to find via UIDL");
                return false;
            }
            if (!e->hasNumber()) {
                if (verbose)
                    log.logError("Message number is not valid");
                return false;
            }
            if (!e->hasUidl()) {
                if (verbose)
                    log.logError("UIDL is not valid");
                return false;
            }
            return true;
        };
        if (!usable(entry)) {
            // One extra listing is allowed for UIDLs that are not found, so many unknown ones do
            // not cost a listing each. They are skipped and do not turn the result to false.
            if (refreshed)
                continue;
            if (!rebuildUidlIndex(log)) {
                log.logError("Failed to get UIDLs (12)");
                return false;
            }
            refreshed = true;
            entry = m_index.findByUidl(uidl->getString());
            if (!usable(entry)) {
                if (verbose)
                    log.logError("Failed to find UIDL after getAllUidls");
                continue;
            }
        }
        if (verbose)
            log.logDataInt("deleting_msgID", entry->getNumber());
        PopSession *session = current();
        // The entry's number is sent without resolve, because the index was rebuilt in this same
        // session.
        if (!session || !session->deleteMessage(entry->getNumber(), log)) {
            deleteConnections();
            return false;
        }
        // After a batch the session is ended and the index listed again in a new one. The rebuild
        // is needed before the next deletion, since the remaining messages may have other numbers
        // there.
        if ((i + 1) % kDeleteBatch == 0) {
            quitAndReset(monitor, log);
            rebuildUidlIndex(log);
            refreshed = true;
        }
    }
    if (quitAfter)
        quitAndReset(monitor, log);
    return true;
}

int64_t PopCache::totalSizeOfUidls(const ExtPtrArray &uidls) const {
    int64_t total = 0;
    for (int i = 0; i < uidls.getSize(); ++i) {
        const auto *uidl = uidls.elementAtT<StringBuffer>(i);
        const PopEntry *entry = uidl ? m_index.findByUidl(uidl->getString()) : nullptr;
        // Unknown UIDLs and entries without a size add nothing, so the sum is complete only after
        // the sizes were merged into the index.
        if (entry && entry->hasSize())
            total += entry->getSize();
    }
    return total;
}

bool PopCache::fetchAll(int64_t sizeLimit, int32_t maxCount, const char *logPath,
                        bool autoSaveCerts, ProgressMonitor *monitor, bool unwrap, LogBase &log,
                        MailBundle &out) {
    if (!ensureConnected(log, true))
        return false;
    // UIDLs are not essential here: with the index emptied, mergeSizes creates the entries from
    // the size listing alone.
    if (!rebuildUidlIndex(log))
        m_index.clear();
    if (!mergeSizes(log)) {
        log.logError("Failed to get all sizes...");
        return false;
    }
    // A negative maxCount is taken as 0 and fetches nothing.
    const int count = std::min(m_index.getCount(), std::max(maxCount, 0));
    if (monitor) {
        monitor->addStatusTag("fetchMultiple");
        int64_t total = 0;
        int64_t n = 0;
        for (int i = 0; i < count; ++i) {
            const PopEntry *entry = m_index.entryAt(i);
            if (entry && entry->getSize() <= sizeLimit) {
                total += entry->getSize();
                ++n;
            }
        }
        const bool transfer = monitor->statusContains("xferMail");
        // Three messages of 10000 bytes together give 10000 + 3000 + 3 * 1000 + 1000 = 17000 with
        // "xferMail", and 10000 + 3000 + 3 * 240 + 240 = 13960 without it.
        total += 3000 + n * (transfer ? 1000 : 240) + (transfer ? 1000 : 240);
        monitor->setAmountExpected(clampU32(total));
        if (addAborts(monitor, 1000)) {
            log.logError("Email reading aborted by application.");
            return false;
        }
        if (addAborts(monitor, 1000)) {
            log.logError("Email reading aborted by application..");
            return false;
        }
    }
    for (int i = 0; i < count; ++i) {
        const PopEntry *entry = m_index.entryAt(i);
        // A message over the limit still uses up its place: with maxCount 5 and two such messages
        // among the first five, three are fetched.
        if (!entry || entry->getSize() > sizeLimit)
            continue;
        const int32_t number = entry->getNumber();
        Email2 *email =
            fetchEmail(number, logPath, autoSaveCerts, monitor, unwrap, log, false);
        // The first failed fetch ends the run, yet the result is true and out holds what was read
        // before it.
        if (!email)
            break;
        if (const PopEntry *listed = m_index.findByNumber(number))
            stampUidl(*listed, *email);
        out.addEmail(email);
        if (monitor && monitor->wasAborted())
            break;
    }
    return true;
}

bool PopCache::prepareHeaderIndex(LogBase &log) {
    if (!ensureConnected(log, true))
        return false;
    // ensureConnected empties the index only for a new session, so it is cleared here for an open
    // one too. A failure to merge UIDLs is tolerated; the sizes decide the result.
    m_index.clear();
    mergeUidls(log);
    return mergeSizes(log);
}

bool PopCache::fetchAllHeaders(int32_t lines, int32_t maxCount, ProgressMonitor *monitor,
                               LogBase &log, MailBundle &out) {
    if (!prepareHeaderIndex(log))
        return false;
    const int count = std::min(m_index.getCount(), std::max(maxCount, 0));
    static const char aborted[] = "Fetch all headers aborted by application";
    if (monitor) {
        monitor->setAmountExpected(clampU32(static_cast<int64_t>(count) * 1000 + 100));
        for (int step = 0; step < 2; ++step) {
            if (addAborts(monitor, 1000)) {
                log.logError(aborted);
                return false;
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        PopEntry *entry = m_index.entryAt(i);
        // A header that cannot be had is skipped; a lost connection is made anew.
        if (entry && ensureConnected(log, false)) {
            // The monitor is not passed on, because each message counts as one flat step of 1000
            // below, whether its header was had or not.
            if (Email2 *email = fetchHeaderInto(*entry, lines, nullptr, log))
                out.addEmail(email);
        }
        if (addAborts(monitor, 1000)) {
            log.logError(aborted);
            // An abort at this point still returns true with the headers read so far, whereas one
            // before the loop returns false.
            break;
        }
    }
    return true;
}

bool PopCache::fetchHeaderRange(int32_t lines, int32_t first, int32_t last,
                                ProgressMonitor *monitor, LogBase &log, MailBundle &out) {
    if (!prepareHeaderIndex(log))
        return false;
    static const char aborted[] = "Fetch headers aborted by application";
    if (monitor) {
        monitor->setAmountExpected(
            clampU32(static_cast<int64_t>(m_index.getCount()) * 1000 + 2000));
        if (addAborts(monitor, 1000)) {
            log.logError(aborted);
            return false;
        }
    }
    for (int i = 0; i < m_index.getCount(); ++i) {
        PopEntry *entry = m_index.entryAt(i);
        // first and last are positions in the index, counted from 0 and both included, not message
        // numbers: 0 and 9 select the first ten entries. Entries outside the range fetch nothing
        // but still count as progress, matching the expected amount, which is based on the whole
        // index.
        if (entry && i >= first && i <= last && ensureConnected(log, false)) {
            if (Email2 *email = fetchHeaderInto(*entry, lines, monitor, log))
                out.addEmail(email);
        }
        if (addAborts(monitor, 1000)) {
            log.logError(aborted);
            break;
        }
    }
    return true;
}

} // namespace vantrel
