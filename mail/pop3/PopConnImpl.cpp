/*
 * Runs one POP3 session over a plain socket, from the connect through greeting and login to the
 * first STAT. Replies come in through m_channel, which reads from m_socket and so is attached
 * after the connect and detached before the close. For NTLM the object hands itself to VantrelSSPI
 * as the package carrier: exchangePackage and sendFinal each send one token with sendPackage and
 * judge the reply line by their own rule.
 */
#include "mail/pop3/PopConnImpl.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/ContentCoding.h"
#include "net/VantrelSSPI.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

PopConnImpl::PopConnImpl() : PopSession(false) {}

PopConnImpl::~PopConnImpl() {
    // QUIT needs the socket still open, so it comes before the close. Both belong in this
    // destructor: when the base class destructor runs, m_socket is gone and virtual calls no
    // longer reach this class.
    quitQuietly();
    closeTransport();
}

bool PopConnImpl::isConnected() const {
    return m_socket.isConnected();
}

bool PopConnImpl::sendBytes(const char *bytes, uint32_t length, LogBase &log,
                            ProgressMonitor *monitor) {
    return m_socket.sendBytes(bytes, length, log, monitor);
}

void PopConnImpl::closeTransport() {
    // The reader lets go of the socket before it closes.
    m_channel.detach();
    m_socket.close();
}

bool PopConnImpl::connectAndLogin(const char *host, const char *user, const char *password,
                                  bool ntlm, int port, int readSecs, int connectSecs,
                                  LogBase &log) {
    // An earlier session on this object is closed here without QUIT, so deletions it had marked
    // are not committed.
    closeTransport();
    m_mailBox.deleteAll();
    // The product is formed in 64 bits and capped below: 30 s gives 30000 ms, while 5000000 s
    // would give 5000000000 ms, past the 32-bit limit, and becomes 4294967295.
    const uint64_t readMs = readSecs > 0 ? static_cast<uint64_t>(readSecs) * 1000
                                         : static_cast<uint64_t>(kDefaultLimitSecs) * 1000;
    m_socket.setConnectTimeoutSecs(
        static_cast<uint32_t>(connectSecs > 0 ? connectSecs : kDefaultLimitSecs));
    m_socket.setReadTimeoutMs(static_cast<uint32_t>(std::min<uint64_t>(readMs, UINT32_MAX)));
    bool hostNotFound = false;
    if (!m_socket.connectGuarded(host, port, log, hostNotFound)) {
        log.logError("Failed to connect to POP3 server");
        return false;
    }
    // Each command goes out at once: the session waits for every reply.
    m_socket.setNoDelay(true);
    m_channel.readFrom(m_socket);
    if (!readOkResponse(log)) {
        log.logError("Failed to get POP server's hello");
        return false;
    }
    // Only two nulls mean a mere check; a null for just one of them still goes on to the login.
    // The result is true although the socket is closed by then.
    if (!user && !password) {
        closeTransport();
        return true;
    }
    if (ntlm) {
        if (!loginNtlm(user, password, log)) {
            log.logError("Secure Password Authentication login to POP3 server failed.");
            return false;
        }
    } else if (!loginUserPass(user, password, log)) {
        log.logError("Failed to login to POP3 server: login name and/or password is invalid");
        return false;
    }
    int32_t count = 0;
    int32_t size = 0;
    if (!getStat(count, size, log)) {
        log.logError("Failed to get POP3 server status");
        return false;
    }
    return true;
}

bool PopConnImpl::loginNtlm(const char *user, const char *password, LogBase &log) {
    if ((user && std::strlen(user) > kMaxLoginChars) ||
        (password && std::strlen(password) > kMaxLoginChars)) {
        log.logError("The user name or password is longer than 1000 characters");
        return false;
    }
    if (!isConnected())
        return false;
    VantrelSSPI sspi;
    const int package = sspi.findPackageIndex("NTLM");
    if (package < 0)
        return false;
    StringBuffer reply;
    if (!sendCommand(StringBuffer("AUTH NTLM\r\n"), log, nullptr) ||
        !readReplyLine(reply, log, nullptr))
        return false;
    // RFC 5034 servers answer with a continuation; some answer +OK.
    if (!Pop3Reader::isPositive(reply.getString()) &&
        !Pop3Reader::isContinuation(reply.getString())) {
        log.logError(reply.getString());
        return false;
    }
    sspi.setPackageExchange(this);
    if (!sspi.authenticate(package, nullptr, user, password, log)) {
        log.logError("NTLM authentication failed");
        return false;
    }
    return true;
}

bool PopConnImpl::sendPackage(const DataBuffer &toSend, StringBuffer &reply, LogBase &log) {
    StringBuffer line;
    // A line break inside the base64 text would end the line early and split the token, so the
    // encoding without CRLF is used.
    ContentCoding().encodeBase64NoCrLf(toSend.getData2(), toSend.getSize(), line);
    line.append("\r\n");
    if (!sendCommand(line, log, nullptr)) {
        log.logError("Failed to send the NTLM package");
        return false;
    }
    if (!readReplyLine(reply, log, nullptr)) {
        log.logError("No command response was returned");
        return false;
    }
    return true;
}

bool PopConnImpl::exchangePackage(DataBuffer &received, const DataBuffer &toSend, LogBase &log) {
    // Cleared first, so that a failure or a reply without a token leaves no token from the round
    // before.
    received.clear();
    StringBuffer reply;
    if (!sendPackage(toSend, reply, log))
        return false;
    if (reply.charAt(0) != '+') {
        log.logError("POP3 SPA login failed.");
        log.logData("serverResponse", reply.getString());
        return false;
    }
    // The token follows the first blank (or TAB) and any further blanks and TABs.
    const char *p = reply.getString();
    // For "+ TlRMTVNT" the first loop stops at the blank and the second at "T", and the rest
    // decodes to 6 bytes. A bare "+" leaves p at the end of the text.
    while (*p && *p != ' ' && *p != '\t')
        ++p;
    while (*p == ' ' || *p == '\t')
        ++p;
    uint32_t length = 0;
    unsigned char *bytes =
        ContentCoding::decodeBase64(p, static_cast<uint32_t>(std::strlen(p)), &length);
    if (bytes)
        received.takeData(bytes, length);
    return true;
}

bool PopConnImpl::sendFinal(const DataBuffer &toSend, LogBase &log) {
    StringBuffer reply;
    if (!sendPackage(toSend, reply, log))
        return false;
    // After the last token only a positive reply will do; a bare "+", which exchangePackage
    // accepts, counts as a refusal.
    if (Pop3Reader::isPositive(reply.getString()))
        return true;
    log.logError("POP3 SPA login failed!");
    log.logData("serverResponse", reply.getString());
    return false;
}

} // namespace vantrel
