// Opening POP3 connections (RFC 1939) over TCP or implicit TLS.
#pragma once

namespace vantrel {

class LogBase;
class PopConnImpl;
class SPopConnImpl;

// The entry points that open a logged-in POP3 connection, or only check that a server greets.
// The connections returned belong to the caller.
class PopConn {
public:
    // Plain TCP; USER/PASS, or NTLM with `ntlm`. Null on failure (logged).
    static PopConnImpl *connectPop3(const char *host, const char *user, const char *password,
                                    bool ntlm, int port, int readSecs, int connectSecs,
                                    LogBase &log);
    // Implicit TLS with USER/PASS; the NTLM flag and the limits are not used (the channel's
    // own limits hold).
    static SPopConnImpl *connectPop3Tls(const char *host, const char *user, const char *password,
                                        bool ntlm, int port, int readSecs, int connectSecs,
                                        LogBase &log);
    // Whether the server greets with "+OK"; a read limit of 0 waits 120 s, over TLS as over
    // TCP.
    static bool checkPop3(const char *host, int port, int connectSecs, LogBase &log);
    static bool checkPop3Tls(const char *host, int port, int connectSecs, int readSecs,
                             LogBase &log);
};

} // namespace vantrel
