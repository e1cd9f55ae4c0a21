/*
 * Opens a POP3 connection over TCP or implicit TLS and hands it over logged in, or only checks
 * that a server greets. The functions test their text arguments before a connection object exists,
 * so a missing host name never reaches the network. For plain TCP the whole sequence of connect,
 * greeting, login and STAT is left to connectAndLogin; for TLS the same steps are spelled out here
 * in that order. A failing step ends the sequence with null or false.
 */
#include "mail/pop3/PopConn.h"

#include "foundation/log/LogBase.h"
#include "mail/pop3/PopConnImpl.h"
#include "mail/pop3/SPopConnImpl.h"

#include <cstring>
#include <memory>

namespace vantrel {

namespace {

bool missing(const char *text) {
    return !text || !*text;
}

// A user name or password that would break the command line: the login is not tried, and
// neither text is logged.
bool unsendable(const char *user, const char *password, LogBase &log) {
    // Null texts are skipped, because strpbrk needs a string. A user name such as "bob\r\nQUIT"
    // would reach the server as two lines, the second a command of its own.
    for (const char *text : {user, password}) {
        if (text && std::strpbrk(text, "\r\n")) {
            log.logError("The user name or password holds CR or LF; nothing was sent");
            return true;
        }
    }
    return false;
}

} // namespace

PopConnImpl *PopConn::connectPop3(const char *host, const char *user, const char *password,
                                  bool ntlm, int port, int readSecs, int connectSecs,
                                  LogBase &log) {
    LogContextExitor context(log, "pop3-connect");
    if (missing(host)) {
        log.logError("Hostname is missing for POP connection");
        return nullptr;
    }
    if (missing(user)) {
        log.logError("User name is missing for POP connection");
        return nullptr;
    }
    if (unsendable(user, password, log))
        return nullptr;
    log.logInfo("Attempting to connect and log into POP3 server");
    log.logData("hostname", host);
    log.logDataInt("port", port);
    log.logData("username", user);
    // The unique_ptr owns the connection until the login is through, so a failure deletes it and
    // its destructor closes the socket; release() then passes ownership to the caller.
    auto conn = std::make_unique<PopConnImpl>();
    if (!conn->connectAndLogin(host, user, password, ntlm, port, readSecs, connectSecs, log))
        return nullptr;
    log.logInfo("Login successful");
    return conn.release();
}

SPopConnImpl *PopConn::connectPop3Tls(const char *host, const char *user, const char *password,
                                      bool, int port, int, int, LogBase &log) {
    LogContextExitor context(log, "pop3-ssl-connect");
    if (missing(host)) {
        log.logError("Hostname is missing for POP3/SSL connection");
        return nullptr;
    }
    if (missing(user)) {
        log.logError("User name is missing for POP3/SSL connection");
        return nullptr;
    }
    if (unsendable(user, password, log))
        return nullptr;
    log.logInfo("Attempting to connect and log into POP3/SSL server");
    log.logData("hostname", host);
    log.logDataInt("port", port);
    log.logData("login", user);
    auto conn = std::make_unique<SPopConnImpl>();
    if (!conn->connect(host, port, log))
        return nullptr;
    // The greeting has to be read before USER goes out, or it would be taken for the reply to that
    // command.
    if (!conn->readOkResponse(log)) {
        log.logError("Failed to get Secure POP server's hello");
        return nullptr;
    }
    if (!conn->loginUserPass(user, password, log)) {
        log.logError("Login failed.");
        return nullptr;
    }
    // The numbers are thrown away; only whether the server answers STAT after the login counts.
    int32_t count = 0;
    int32_t size = 0;
    if (!conn->getStat(count, size, log)) {
        log.logError("Failed to get POP3 server status");
        return nullptr;
    }
    log.logInfo("Login successful");
    return conn.release();
}

bool PopConn::checkPop3(const char *host, int port, int connectSecs, LogBase &log) {
    if (missing(host)) {
        log.logError("Hostname is missing for POP connection");
        return false;
    }
    log.logInfo("Checking connection for POP3 server");
    log.logData("hostname", host);
    log.logDataInt("port", port);
    PopConnImpl conn;
    // Null for both user name and password makes connectAndLogin stop after the greeting and close
    // the socket, so no login is tried.
    if (!conn.connectAndLogin(host, nullptr, nullptr, false, port, 0, connectSecs, log))
        return false;
    log.logInfo("Connection successful");
    return true;
}

bool PopConn::checkPop3Tls(const char *host, int port, int connectSecs, int readSecs,
                           LogBase &log) {
    if (missing(host)) {
        log.logError("Hostname is missing for Secure POP connection");
        return false;
    }
    log.logInfo("Checking connection for Secure POP3 server");
    log.logData("hostname", host);
    log.logDataInt("port", port);
    SPopConnImpl conn;
    // A read limit of 0 means the plain connection's 120 s, not the channel's minimum.
    conn.setTimeouts(readSecs > 0 ? readSecs : PopConnImpl::kDefaultLimitSecs, connectSecs);
    if (!conn.connect(host, port, log))
        return false;
    if (!conn.readOkResponse(log)) {
        log.logError("Failed to get Secure Secure POP server's hello");
        return false;
    }
    return true;
}

} // namespace vantrel
