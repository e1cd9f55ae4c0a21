/*
 * Opens an SMTP session over a plain socket or a TLS channel, takes it through greeting, EHLO or
 * HELO and login, and gives the rest of the class its sending and reply-reading primitives. A
 * connect runs openConnection, the greeting, startTls if asked for, then EHLO with HELO as the
 * fall-back. Received bytes go through m_parser, which hands back lines, and judgeLine turns a
 * line into m_lastReplyCode. m_tls picks the transport for sends and receives, so it must change
 * at the moment the transport does. m_sessionOpen decides whether the destructor says QUIT.
 */
#include "mail/smtp/SmtpConnImpl.h"

#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "platform/crypto/SecureZero.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vantrel {

namespace {

// Most bytes drained from the socket after the STARTTLS reply before the handshake.
constexpr uint32_t kMaxDiscarded = 1048576;

// Works on a copy because the caller's text, possibly a collected reply, must keep its line ends.
void logTrimmed(LogBase &log, const StringBuffer &text) {
    StringBuffer t(text);
    t.trimWhitespace();
    log.logError(t.getString());
}

} // namespace

SmtpConnImpl::SmtpConnImpl() = default;

SmtpConnImpl::~SmtpConnImpl() {
    // A connection that never greeted has nobody to answer QUIT: waiting for the 221 would
    // only run out the read limit.
    if (!m_sessionOpen)
        return;
    // The outcome of QUIT changes nothing for an object that is going away, so both the send and
    // the wait for 221 log to a LogNull and their results are dropped.
    LogNull quiet;
    if (sendRaw("QUIT\r\n", 6, quiet, nullptr))
        readReply(221, quiet, nullptr);
}

// Null becomes an empty string, so a call replaces all three values and passing null clears the
// earlier one. Surrounding whitespace is trimmed off.
void SmtpConnImpl::setDsnParams(const char *notify, const char *envid, const char *ret) {
    m_dsnNotify.setString(notify ? notify : "");
    m_dsnNotify.trim();
    m_dsnEnvid.setString(envid ? envid : "");
    m_dsnEnvid.trim();
    m_dsnRet.setString(ret ? ret : "");
    m_dsnRet.trim();
}

// A null or empty name makes the connect methods announce the local host name instead. The text is
// stored as given; smtpConnect and smtpHello check its characters before they open a connection.
void SmtpConnImpl::setHeloHostname(const char *name) {
    m_heloName.setString(name ? name : "");
}

// Clearing m_sessionOpen keeps the destructor from sending QUIT over a connection that is already
// closed. m_tls is left as it was, so a TLS object still goes through the channel on its next
// connect.
void SmtpConnImpl::closeConnection() {
    m_lastReplyCode = 0;
    m_sessionOpen = false;
    LogNull quiet;
    if (m_tls)
        m_channel.shutdownChannel(quiet);
    else
        m_socket.close();
    // Bytes left over from the closed session would otherwise be taken for the first reply of the
    // next one.
    m_parser.discardBuffered();
}

// Keeps at most kTranscriptCut bytes of one send, so a large message body can't swell the
// transcript. A longer block gets its first kTranscriptCut bytes and then a line of dots to show
// the cut; a block of exactly that length is kept whole with no dots.
void SmtpConnImpl::addToTranscript(const void *bytes, uint32_t length) {
    uint32_t n = std::min<uint32_t>(length, kTranscriptCut);
    m_transcript.appendN(bytes, static_cast<int>(n));
    if (length > static_cast<uint32_t>(kTranscriptCut))
        m_transcript.append("\n...\n");
}

// Sends without adding to the transcript and without a progress monitor, unlike sendRaw. The
// STARTTLS, EHLO and HELO lines in this code go out this way.
bool SmtpConnImpl::sendDirect(const void *bytes, uint32_t length, LogBase &log) {
    if (m_tls)
        return m_channel.sendBytes(bytes, length, log, nullptr);
    return m_socket.sendBytes(bytes, length, log, nullptr);
}

bool SmtpConnImpl::sendDirectText(const StringBuffer &line, LogBase &log) {
    return sendDirect(line.getString(), static_cast<uint32_t>(line.getSize()), log);
}

// The bytes are recorded before they are sent, so the transcript also holds a command whose send
// then failed.
bool SmtpConnImpl::sendRaw(const void *bytes, uint32_t length, LogBase &log,
                           ProgressMonitor *monitor) {
    addToTranscript(bytes, length);
    if (m_tls)
        return m_channel.sendBytes(bytes, length, log, monitor);
    return m_socket.sendBytes(bytes, length, log, monitor);
}

// Does one read from the active transport and feeds the result to the parser. True means that new
// bytes were fed, not that a whole line is ready, so readLine calls it in a loop. No data counts
// as a failure on both transports, because a true return without progress would keep that loop
// spinning.
bool SmtpConnImpl::receiveMore(LogBase &log, ProgressMonitor *monitor) {
    if (m_tls) {
        DataBuffer plain;
        bool closed = false;
        if (!m_channel.receiveDecrypted(plain, closed, log, monitor))
            return false;
        if (plain.getSize() == 0) {
            log.logError("Socket is no longer readable");
            return false;
        }
        if (!m_parser.feed(plain.getData2(), plain.getSize())) {
            log.logError("SMTP reply is larger than 1 MiB");
            log.logError("Failed to read data from socket");
            // Lets other code tell a reply that broke a size limit from an ordinary read failure,
            // as both return false. readLine sets the same flag for the limit on lines.
            m_replyLimitHit = true;
            return false;
        }
        return true;
    }
    char area[kReceiveStep];
    // n carries the room in the buffer into the call and the number of bytes received out of it.
    uint32_t n = sizeof area;
    bool timedOut = false;
    if (!m_socket.receiveBytes(area, n, timedOut, log, monitor) || timedOut || n == 0) {
        log.logError("Failed to read data from socket");
        return false;
    }
    if (!m_parser.feed(area, n)) {
        log.logError("SMTP reply is larger than 1 MiB");
        log.logError("Failed to read data from socket");
        m_replyLimitHit = true;
        return false;
    }
    return true;
}

// Appends one line to out, so a caller that reuses its buffer has to clear it first. Lines already
// buffered are used up before the socket is read again; one read may bring several lines of a
// reply, and reading first would wait for data that has already arrived.
bool SmtpConnImpl::readLine(StringBuffer &out, LogBase &log, ProgressMonitor *monitor) {
    StringBuffer line;
    for (;;) {
        bool overLimit = false;
        if (m_parser.nextLine(line, overLimit)) {
            out.appendSb(line);
            // Reply lines enter the transcript on a plain connection and are left out once TLS is
            // on.
            if (!m_tls)
                m_transcript.appendSb(line);
            return true;
        }
        if (overLimit) {
            log.logError("SMTP reply has more than 1000 lines");
            log.logError("Failed to read data from socket");
            m_replyLimitHit = true;
            return false;
        }
        if (!receiveMore(log, monitor))
            return false;
    }
}

// Stores the code of the line and compares it with the expected one. A line without a parsable
// code leaves m_lastReplyCode untouched, which is why the reading methods set it to 0 beforehand:
// 0 then means that no code was received.
bool SmtpConnImpl::judgeLine(const StringBuffer &line, int expected) {
    int code = 0;
    if (!SmtpReplyParser::parseCode(line.getString(), line.getSize(), code))
        return false;
    m_lastReplyCode = code;
    return code == expected;
}

// Reads a single line and judges it, without going on to the final line of a multi-line reply. The
// line is appended to out, while the judgement rests on the new line alone.
bool SmtpConnImpl::readReplyLine(int expected, StringBuffer &out, LogBase &log,
                                 ProgressMonitor *monitor) {
    m_lastReplyCode = 0;
    m_parser.beginReply();
    StringBuffer line;
    if (!readLine(line, log, monitor))
        return false;
    out.appendSb(line);
    return judgeLine(line, expected);
}

// Reads lines up to the final one and judges the reply by that line's code. For "250-first"
// followed by "250 last", the first line is passed over and the second sets m_lastReplyCode to
// 250. If reading fails midway, the code stays 0, even though earlier lines carried one.
bool SmtpConnImpl::readReplyWith(ReplyRule rule, int expected, StringBuffer *collect, LogBase &log,
                                 ProgressMonitor *monitor) {
    m_lastReplyCode = 0;
    m_parser.beginReply();
    if (collect)
        collect->clear();
    StringBuffer line;
    for (;;) {
        // readLine appends, so without this the final-line test and the code would be taken from
        // the first line of the reply again.
        line.clear();
        if (!readLine(line, log, monitor))
            return false;
        // A fresh SmtpCapabilities is filled for each line, and a hit is copied to the member.
        // m_dsnCapable is thus switched on here and never off.
        if (rule == ReplyRule::Dsn) {
            SmtpCapabilities caps;
            SmtpReplyParser::applyEhloLine(line.getString(), line.getSize(), caps);
            if (caps.dsn)
                m_dsnCapable = true;
        }
        if (collect)
            collect->appendSb(line);
        if (!SmtpReplyParser::isFinalLine(line.getString(), line.getSize()))
            continue;
        // Outside the Collect rule, a final line under 4 characters fails before its code is
        // looked at, so m_lastReplyCode remains 0. Under Collect, judgeLine decides about such a
        // line.
        if (rule != ReplyRule::Collect && line.getSize() < 4) {
            logTrimmed(log, line);
            return false;
        }
        bool ok = judgeLine(line, expected);
        if (!ok)
            logTrimmed(log, collect ? *collect : line);
        return ok;
    }
}

bool SmtpConnImpl::readReply(int expected, LogBase &log, ProgressMonitor *monitor) {
    return readReplyWith(ReplyRule::Plain, expected, nullptr, log, monitor);
}

bool SmtpConnImpl::readReplyCollect(int expected, StringBuffer &out, LogBase &log,
                                    ProgressMonitor *monitor) {
    return readReplyWith(ReplyRule::Collect, expected, &out, log, monitor);
}

bool SmtpConnImpl::readReplyDsn(int expected, LogBase &log, ProgressMonitor *monitor) {
    return readReplyWith(ReplyRule::Dsn, expected, nullptr, log, monitor);
}

// The sent flag separates two kinds of failure: false means the command was refused for its length
// or the send failed, true with a false result means the command went out but the expected reply
// did not come.
bool SmtpConnImpl::sendCommand(const char *command, int expected, LogBase &log,
                               ProgressMonitor *monitor, bool &sent) {
    sent = false;
    size_t length = command ? std::strlen(command) : 0;
    if (length > static_cast<size_t>(kMaxCommand)) {
        // Cutting it would send a different command.
        log.logError("SMTP command is too long to send");
        // The length is capped at the largest int before the cast, which could otherwise log a
        // negative number.
        log.logDataInt("commandLength", static_cast<int>(std::min<size_t>(length, 0x7FFFFFFF)));
        return false;
    }
    if (!sendRaw(command, static_cast<uint32_t>(length), log, monitor))
        return false;
    sent = true;
    // With a monitor, the wait for the reply is done in paced steps. It is skipped when the parser
    // already holds bytes, since the reply may be among them and the socket might then have
    // nothing more to deliver.
    if (monitor && !m_tls && m_parser.bufferedCount() == 0)
        m_socket.waitForDataPaced(kPacedWaitMs, log, monitor, kPacedStep, kPacedCap);
    return readReply(expected, log, monitor);
}

// Tells whether text can stand inside a command line. CR (0x0D) and LF (0x0A) would end the line
// and start a second command, and angle brackets delimit addresses. A space (0x20) passes, a tab
// (0x09) does not. The bytes are read as unsigned: where char is signed, a UTF-8 byte such as 0xC3
// would count as -61 and be rejected as a control character. Null passes, as there is nothing to
// send.
bool SmtpConnImpl::isSafeForCommand(const char *text) {
    if (!text)
        return true;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        if (*p < 0x20 || *p == 0x7F || *p == '<' || *p == '>')
            return false;
    return true;
}

// The size test covers both a failed lookup and an empty name, so EHLO always gets an argument.
void SmtpConnImpl::ehloName(StringBuffer &out, LogBase &log) {
    out.clear();
    VantrelSocket::getLocalHostName(out, log);
    if (out.getSize() == 0)
        out.setString("localhost");
}

// Connects by TLS at once when m_tls is set, otherwise by plain socket, and stops before the
// greeting is read. A connect timeout of 0 leaves the transport's own setting alone. The two
// failure texts come from the caller so that the log shows which operation was connecting.
bool SmtpConnImpl::openConnection(const char *host, int port, uint32_t connectTimeoutSecs,
                                  uint32_t readTimeoutMs, const char *tlsFailure,
                                  const char *plainFailure, LogBase &log) {
    // Until noteGreeting has seen a reply on the new connection, the destructor must not send QUIT
    // and wait for an answer.
    m_sessionOpen = false;
    if (m_tls) {
        if (connectTimeoutSecs)
            m_channel.setConnectTimeoutSecs(connectTimeoutSecs);
        // The channel takes whole seconds, so the division rounds down and the floor of 1 keeps a
        // short timeout from becoming 0: 2500 ms gives 2 s, 500 ms gives 1 s. The plain socket
        // gets the milliseconds as they are.
        m_channel.setReadTimeoutSecs(std::max<uint32_t>(1, readTimeoutMs / 1000));
        m_channel.setPort(port);
        m_channel.setHostName(host);
        if (!m_channel.connectSecure(log)) {
            log.logError(tlsFailure);
            return false;
        }
        // Commands and replies alternate: a held-back segment would wait for a delayed ACK.
        m_channel.setNoDelay(true);
        return true;
    }
    if (connectTimeoutSecs)
        m_socket.setConnectTimeoutSecs(connectTimeoutSecs);
    m_socket.setReadTimeoutMs(readTimeoutMs);
    bool notFound = false;
    if (!m_socket.connectGuarded(host, port, log, notFound)) {
        log.logError(plainFailure);
        return false;
    }
    m_socket.setNoDelay(true);
    return true;
}

void SmtpConnImpl::noteGreeting() {
    // A whole reply with a code, even a refusal such as 554, opens the session: RFC 5321
    // section 3.1 has the server wait for QUIT after it.
    m_sessionOpen = m_lastReplyCode != 0;
}

// Upgrades the plain connection in place. A 220 leads straight to the handshake; a 503 leads to
// one EHLO and a second STARTTLS; another code, or no reply at all (code 0), ends the attempt.
// False means the session is still not encrypted, and smtpConnect gives up then rather than log in
// over plain text.
bool SmtpConnImpl::startTls(const char *host, int port, uint32_t connectTimeoutSecs,
                            uint32_t readTimeoutMs, const StringBuffer &ehloLine, LogBase &log) {
    if (!sendDirect("STARTTLS\r\n", 10, log)) {
        log.logError("Failed to send STARTTLS");
        return false;
    }
    StringBuffer line;
    if (!readReplyLine(220, line, log, nullptr)) {
        if (m_lastReplyCode != 503) {
            log.logError("Failed to receive STARTTLS response");
            return false;
        }
        // The server wants EHLO first; what it advertises now is not recorded, since the
        // session says EHLO again inside TLS.
        if (!sendDirectText(ehloLine, log)) {
            log.logError("Failed to send Hello (EHLO)");
            return false;
        }
        StringBuffer reply;
        if (!readReplyCollect(250, reply, log, nullptr)) {
            log.logError("Failed to get EHLO response (2)");
            return false;
        }
        if (!sendDirect("STARTTLS\r\n", 10, log)) {
            log.logError("Failed to send STARTTLS (2)");
            return false;
        }
        line.clear();
        if (!readReplyLine(220, line, log, nullptr)) {
            log.logError("Failed to receive STARTTLS response (2)");
            return false;
        }
    }
    // Whatever came after the 220 was sent before TLS protects anything: a man in the middle
    // could have added it to be read as a reply inside TLS (RFC 3207 section 5).
    uint32_t discarded = m_parser.bufferedCount();
    m_parser.discardBuffered();
    LogNull quiet;
    // The cap keeps a server that never stops sending from holding the loop. It is tested before
    // each read, so the total can pass it by less than one kReceiveStep: at 1048575 bytes one more
    // read is made, and then the loop ends.
    while (discarded < kMaxDiscarded && m_socket.isReadableNow()) {
        char area[kReceiveStep];
        uint32_t n = sizeof area;
        bool timedOut = false;
        if (!m_socket.receiveBytes(area, n, timedOut, quiet, nullptr) || n == 0)
            break;
        discarded += n;
    }
    if (discarded > 0) {
        log.logInfo("Discarded plaintext received after the STARTTLS reply");
        log.logDataInt("discardedBytes", static_cast<int>(discarded));
    }
    if (connectTimeoutSecs)
        m_channel.setConnectTimeoutSecs(connectTimeoutSecs);
    m_channel.setReadTimeoutSecs(std::max<uint32_t>(1, readTimeoutMs / 1000));
    // The channel offers TLS 1.2 and later whatever the selector.
    m_channel.setProtocol(4);
    // The certificate is checked against the name the caller connected to.
    m_channel.setHostName(host);
    m_channel.setPort(port);
    if (!m_channel.convertToSecure(m_socket, log)) {
        log.logError("Failed to establish TLS connection.");
        return false;
    }
    // Set after the handshake has succeeded and not before: from here on, sends and receives use
    // the channel, while a failed conversion leaves them on the plain socket.
    m_tls = true;
    return true;
}

// The result and completed together give three outcomes. False ends the connect; true with
// completed set means that each line was a 250 up to the final one; true without it asks
// smtpConnect to fall back to HELO. Capabilities are recorded line by line, so those read before a
// refusal stay set.
bool SmtpConnImpl::readEhloReply(bool &completed, LogBase &log) {
    completed = false;
    m_lastReplyCode = 0;
    m_parser.beginReply();
    StringBuffer line;
    for (bool first = true;; first = false) {
        line.clear();
        // A reply that never came ends the session: a late one would answer the HELO that a
        // fall-back sends next.
        if (!readLine(line, log, nullptr)) {
            log.logError("Failed to receive EHLO response");
            return false;
        }
        if (!judgeLine(line, 250)) {
            // On a plain connection a refused EHLO, such as a 502 from an old server, leads to the
            // HELO fall-back. Inside TLS, a refusal on the first line fails the connect instead.
            if (first && m_tls) {
                log.logError("Failed to receive EHLO response");
                return false;
            }
            return true;
        }
        SmtpCapabilities caps;
        SmtpReplyParser::applyEhloLine(line.getString(), line.getSize(), caps);
        if (caps.dsn)
            m_dsnCapable = true;
        for (int m = 0; m < kMechCount; ++m)
            if (caps.mechanisms[m])
                m_mechanisms[m] = true;
        if (SmtpReplyParser::isFinalLine(line.getString(), line.getSize())) {
            completed = true;
            return true;
        }
    }
}

// Returns true once greeting, hello and login have all succeeded. On failure m_lastReplyCode holds
// the code of the last judged reply, or 0 if none came, for example when the host is null or the
// connection could not be opened.
bool SmtpConnImpl::smtpConnect(const char *host, int port, const char *user, const char *password,
                               const char *domain, const char *method, uint32_t connectTimeoutSecs,
                               uint32_t readTimeoutMs, LogBase &log) {
    m_lastReplyCode = 0;
    if (readTimeoutMs == 0)
        readTimeoutMs = kDefaultReadTimeoutMs;
    // Both parts must be non-empty. A user name with an empty password counts as no credentials:
    // both pointers become null and the method becomes NONE, whatever the caller passed.
    bool haveCredentials = user && *user && password && *password;
    StringBuffer loginMethod(method ? method : "");
    if (!haveCredentials) {
        user = nullptr;
        password = nullptr;
        loginMethod.setString("NONE");
    }
    LogContextExitor ctx(log, "SMTP_Connect");
    if (!host) {
        log.logError("No hostname");
        return false;
    }
    // The host is cut to 500 characters so that the line fits: 26 of fixed text, 500 of host, a
    // colon, up to 11 for the port and the terminator make 539 of the 600 bytes.
    char text[600];
    std::snprintf(text, sizeof text, "Connecting to SMTP server %.500s:%d", host, port);
    log.logInfo(text);
    log.logData("smtp_host", host);
    log.logDataInt("smtp_port", port);
    if (domain && *domain)
        log.logData("domain", domain);
    log.logData("smtp_user", user ? user : "NULL");
    // Checked before connecting, because the name is pasted into the EHLO and HELO lines, where a
    // line break would add a command of its own.
    if (!isSafeForCommand(m_heloName.getString())) {
        log.logError("The HELO host name holds a control character or an angle bracket");
        return false;
    }
    if (m_tls && user)
        loginMethod.setString("LOGIN");
    if (loginMethod.getSize() > 0)
        log.logData("trying_auth_method", loginMethod.getString());

    if (!openConnection(host, port, connectTimeoutSecs, readTimeoutMs,
                        "Failed to connect to secure SMTP (1)", "Failed to connect (1)", log))
        return false;
    StringBuffer greeting;
    bool greeted = readReplyCollect(220, greeting, log, nullptr);
    // Must run before the greeted test returns: after a 554 greeting the connect fails, yet the
    // destructor still owes the server a QUIT.
    noteGreeting();
    log.logData("InitialResponse", greeting.getString());
    if (!greeted) {
        log.logError("Failed to get initial response");
        log.logError("The SMTP server may be denying access for this domain.");
        return false;
    }

    StringBuffer localName;
    ehloName(localName, log);
    StringBuffer ehloLine("EHLO ");
    ehloLine.appendSb(m_heloName.getSize() > 0 ? m_heloName : localName);
    ehloLine.append("\r\n");

    if (m_startTls && !m_tls) {
        if (!startTls(host, port, connectTimeoutSecs, readTimeoutMs, ehloLine, log))
            return false;
        if (user) {
            log.logData("trying_auth_method", loginMethod.getString());
            loginMethod.setString("LOGIN");
        }
    }

    // After STARTTLS this is a new EHLO inside TLS. Its answer, not one from the plain part of the
    // session, fills the capabilities used for login.
    if (!sendDirectText(ehloLine, log)) {
        log.logError("Failed to send Hello (EHLO)");
        log.logData("hostname", localName.getString());
        return false;
    }
    bool completed = false;
    if (!readEhloReply(completed, log)) {
        log.logData("hostname", localName.getString());
        return false;
    }
    if (completed) {
        // By now the method is NONE without credentials, LOGIN with credentials over TLS of either
        // kind, and otherwise the caller's own choice, which may be empty.
        applyForcedMethod(loginMethod.getString());
        if (!fullLogin(user, password, domain, log))
            return false;
        std::snprintf(text, sizeof text, "CONNECTED to ESMTP server %.500s:%d", host, port);
        log.logInfo(text);
        return true;
    }

    log.logError("EHLO failed, sending HELO...");
    StringBuffer heloLine("HELO ");
    heloLine.appendSb(m_heloName.getSize() > 0 ? m_heloName : localName);
    heloLine.append("\r\n");
    if (!sendDirectText(heloLine, log)) {
        log.logError("Failed to send Hello");
        return false;
    }
    StringBuffer heloReply;
    m_lastReplyCode = 0;
    m_parser.beginReply();
    if (!readLine(heloReply, log, nullptr)) {
        log.logError("Failed to get response to Hello (HELO)");
        return false;
    }
    bool heloOk = judgeLine(heloReply, 250);
    log.logData("HeloResponse", heloReply.getString());
    if (!heloOk) {
        log.logError("Failed to get response to Hello (HELO)");
        if (!isSafeForCommand(host)) {
            log.logError("The SMTP host name holds a control character or an angle bracket");
            return false;
        }
        // The second try announces the name of the server being connected to instead of the
        // client's own. That name comes from the caller and has not been through the character
        // check until now, hence the test just above.
        heloLine.setString("HELO ");
        heloLine.append(host);
        heloLine.append("\r\n");
        if (!sendDirectText(heloLine, log)) {
            log.logError("Failed to send Hello");
            return false;
        }
        if (!readReplyDsn(250, log, nullptr)) {
            log.logError("Failed to get response to 2nd-try Hello (HELO)");
            return false;
        }
    }
    if (!reducedLogin(user, password, loginMethod.getString(), log))
        return false;
    std::snprintf(text, sizeof text, "CONNECTED to SMTP server %.500s:%d", host, port);
    log.logInfo(text);
    return true;
}

// Connects and says EHLO without STARTTLS, login or a HELO fall-back. m_dsnCapable is reset first,
// so that afterwards it reflects this server's answer alone.
bool SmtpConnImpl::smtpHello(const char *host, int port, uint32_t connectTimeoutSecs,
                             uint32_t readTimeoutMs, LogBase &log) {
    m_dsnCapable = false;
    m_lastReplyCode = 0;
    if (readTimeoutMs == 0)
        readTimeoutMs = kDefaultReadTimeoutMs;
    LogContextExitor ctx(log, "SMTP_Hello");
    if (!host) {
        log.logError("No hostname");
        return false;
    }
    char text[600];
    std::snprintf(text, sizeof text, "Connecting to SMTP server %.500s:%d", host, port);
    log.logInfo(text);
    log.logData("smtp_host", host);
    log.logDataInt("smtp_port", port);
    if (!isSafeForCommand(m_heloName.getString())) {
        log.logError("The HELO host name holds a control character or an angle bracket");
        return false;
    }
    if (!openConnection(host, port, connectTimeoutSecs, readTimeoutMs,
                        "Failed to connect to secure SMTP (1)", "Failed to connect (1A)", log))
        return false;
    const bool greeted = readReply(220, log, nullptr);
    noteGreeting();
    if (!greeted) {
        log.logError("Failed to get initial response");
        log.logError("The SMTP server may be denying access for this domain.");
        return false;
    }
    StringBuffer localName;
    ehloName(localName, log);
    StringBuffer ehloLine("EHLO ");
    ehloLine.appendSb(m_heloName.getSize() > 0 ? m_heloName : localName);
    ehloLine.append("\r\n");
    if (!sendDirectText(ehloLine, log)) {
        log.logError("Failed to send Hello (EHLO)");
        log.logData("hostname", localName.getString());
        return false;
    }
    StringBuffer response;
    bool ok = false;
    m_parser.beginReply();
    for (;;) {
        StringBuffer line;
        // Reset per line so that the code tested at the end belongs to the final line. The result
        // of judgeLine is ignored on purpose: a refusal is read to its end and logged whole.
        // "250-a" then "250 b" gives true, "550 no" gives false.
        m_lastReplyCode = 0;
        if (!readLine(line, log, nullptr))
            break;
        judgeLine(line, 250);
        response.appendSb(line);
        SmtpCapabilities caps;
        SmtpReplyParser::applyEhloLine(line.getString(), line.getSize(), caps);
        if (caps.dsn)
            m_dsnCapable = true;
        if (SmtpReplyParser::isFinalLine(line.getString(), line.getSize())) {
            ok = m_lastReplyCode == 250;
            break;
        }
    }
    log.logData("HelloResponse", response.getString());
    return ok;
}

// Checks that the server can be reached and greets with 220, and sends no command itself. The read
// timeout is the fixed kVerifyReadTimeoutMs, not a value from the caller. The connection stays
// open on return, and the noted greeting makes the destructor end it with QUIT.
bool SmtpConnImpl::verifyConnection(const char *host, int port, uint32_t connectTimeoutSecs,
                                    LogBase &log) {
    if (!host) {
        log.logError("No hostname");
        return false;
    }
    char text[600];
    std::snprintf(text, sizeof text, "Checking connectivity to SMTP server %.500s:%d", host, port);
    log.logInfo(text);
    log.logData("smtp_host", host);
    log.logDataInt("smtp_port", port);
    if (!openConnection(host, port, connectTimeoutSecs, kVerifyReadTimeoutMs,
                        "Failed to connect to secure SMTP (2)", "Failed to connect (2)", log))
        return false;
    const bool greeted = readReply(220, log, nullptr);
    noteGreeting();
    if (!greeted) {
        log.logError("Failed to get initial response");
        log.logError("The SMTP server may be denying access for this domain.");
        return false;
    }
    std::snprintf(text, sizeof text, "ESMTP server %.500s:%d is reachable", host, port);
    log.logInfo(text);
    return true;
}

} // namespace vantrel
