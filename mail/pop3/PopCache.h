// The POP3 session driver (RFC 1939): connections on demand, a message index across calls,
// fetching and deleting.
#pragma once
#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"
#include "mail/pop3/PopEntryMgr.h"

#include <cstdint>
#include <string>
#include <unordered_map>

namespace vantrel {

class DataBuffer;
class Email2;
class ExtPtrArray;
class LogBase;
class MailBundle;
class PopConnImpl;
class PopEntry;
class PopSession;
class ProgressMonitor;
class SPopConnImpl;

// Turns mail-manager requests into POP3 sessions: it keeps the server settings, opens a plain
// or TLS connection when one is needed, runs a listing, STAT or DELE once more on a fresh
// connection when the connection was lost, and keeps the message index (number, UIDL, size
// and a cached header-only e-mail per message) across calls.
//
// Message numbers belong to the session that listed them. When a command runs on a later
// session (after a reconnect, or on an index from an earlier call), an index entry is mapped
// to its number in that session by its UIDL first; a message whose UIDL the server no longer
// lists is skipped (logged), and an entry without UIDL cannot be mapped.
//
// Null logs are not accepted: callers pass a LogNull to keep nothing. E-mails fetched in a
// list go into the caller's MailBundle.
class PopCache : public VantrelObject {
public:
    static constexpr int kDefaultPort = 110;
    static constexpr int kDefaultConnectSecs = 5;
    // Deletions by UIDL are committed with QUIT after this many.
    static constexpr int kDeleteBatch = 2000;

    PopCache();
    ~PopCache() override;
    PopCache(const PopCache &) = delete;
    PopCache &operator=(const PopCache &) = delete;

    // Keeps the open connection when host, user, password, port and TLS flag are unchanged;
    // otherwise drops it. Never clears the index.
    bool setServer(bool tls, const char *host, const char *user, const char *password, bool ntlm,
                   int port, int readSecs, int connectSecs);
    // The largest message data one RETR or TOP reads (1 GiB at first).
    void setMaxDataBytes(uint64_t bytes);

    bool ensureConnected(LogBase &log, bool clearIndex);
    bool isConnected() const;
    // Drops both connections (each sends QUIT).
    void disconnect();
    // QUIT (commits the deletions), index cleared, 1000 added to the progress.
    bool quitAndReset(ProgressMonitor *monitor, LogBase &log);

    // STAT; both outputs 0 on failure. Sizes are clamped to the 32-bit range.
    bool getStatus(int32_t &count, int32_t &totalSize, LogBase &log);
    bool getStatus64(int64_t &count, int64_t &totalSize, LogBase &log);
    bool rebuildUidlIndex(LogBase &log);
    bool mergeUidls(LogBase &log);
    bool mergeSizes(LogBase &log);
    bool lookupMsgNum(const char *uidl, int32_t &number, LogBase &log);
    // Every UIDL of a fresh listing, as new StringBuffers.
    bool listUidls(ExtPtrArray &out, LogBase &log);
    // Sets the e-mail's "X-UIDL" field to the entry's UIDL when it is empty or differs.
    static void stampUidl(const PopEntry &entry, Email2 &email);

    // RETR parsed; with `logPath`, the text as fetched is appended to that received-mail log
    // (created 0600). Null on failure.
    Email2 *fetchEmail(int32_t number, const char *logPath, bool autoSaveCerts,
                       ProgressMonitor *monitor, bool unwrap, LogBase &log, bool stamp);
    // The message of RETR as the sender wrote it: dot-stuffing undone, without the final "."
    // line.
    bool fetchMime(int32_t number, ProgressMonitor *monitor, LogBase &log, DataBuffer &out);
    // TOP with the body line count, marked "VTZ-HeaderOnly"; a repeated request with the same
    // count is answered from the index without a TOP.
    Email2 *fetchHeader(int32_t number, int32_t lines, ProgressMonitor *monitor, LogBase &log);
    Email2 *fetchHeaderByUidl(const char *uidl, int32_t lines, ProgressMonitor *monitor,
                              LogBase &log);
    // DELE, once more on a fresh connection when the connection was lost (not when the server
    // refused). A message gone from the server counts as deleted.
    bool deleteByNumber(int32_t number, ProgressMonitor *monitor, LogBase &log);
    // DELE of each UIDL of the list (StringBuffers), committed with QUIT every kDeleteBatch and,
    // with `quitAfter`, at the end.
    bool deleteUidls(const ExtPtrArray &uidls, ProgressMonitor *monitor, bool quitAfter,
                     LogBase &log);
    // The sum of the known sizes of the listed UIDLs.
    int64_t totalSizeOfUidls(const ExtPtrArray &uidls) const;

    // The messages of at most `sizeLimit` bytes among the first `maxCount` entries, into `out`
    // (appended). False, with nothing added, when the session or the index cannot be had or
    // an abort comes first; a fetch that fails ends the loop with what was fetched.
    bool fetchAll(int64_t sizeLimit, int32_t maxCount, const char *logPath, bool autoSaveCerts,
                  ProgressMonitor *monitor, bool unwrap, LogBase &log, MailBundle &out);
    bool fetchAllHeaders(int32_t lines, int32_t maxCount, ProgressMonitor *monitor, LogBase &log,
                         MailBundle &out);
    // Index positions first..last (inclusive, from 0).
    bool fetchHeaderRange(int32_t lines, int32_t first, int32_t last, ProgressMonitor *monitor,
                          LogBase &log, MailBundle &out);

    PopEntryMgr &getIndex() { return m_index; }

private:
    PopSession *current() const;
    void deleteConnections();
    // Builds the index from the current connection's UIDL (and LIST) listings.
    bool runUidl(LogBase &log, bool rebuild);
    // The entry's number in the current session: 0 when its message is gone (logged), -1 when
    // it cannot be found out.
    int32_t liveNumber(const PopEntry &entry, LogBase &log);
    // The number to send for a number of the index; 0 gone, -1 failure.
    int32_t resolve(int32_t number, LogBase &log);
    // Brings an index of an earlier session to the current session's numbers.
    bool adoptIndex(LogBase &log);
    bool loadLiveUidls(LogBase &log);
    void indexListed();
    Email2 *fetchHeaderInto(PopEntry &entry, int32_t lines, ProgressMonitor *monitor,
                            LogBase &log);
    // One whole-header pass over the index positions for fetchAllHeaders and fetchHeaderRange.
    bool prepareHeaderIndex(LogBase &log);

    PopEntryMgr m_index;
    StringBuffer m_host;
    StringBuffer m_user;
    StringBuffer m_password;
    int m_port = kDefaultPort;
    bool m_ntlm = false;
    int m_readSecs = 0;
    int m_connectSecs = kDefaultConnectSecs;
    PopConnImpl *m_plain = nullptr;
    SPopConnImpl *m_secure = nullptr;
    bool m_tls = false;
    uint64_t m_maxData;
    // Each connection made is a new session; the index and the live UIDL map remember theirs.
    uint64_t m_session = 0;
    uint64_t m_indexSession = 0;
    uint64_t m_liveSession = 0;
    std::unordered_map<std::string, int32_t> m_live;
};

} // namespace vantrel
