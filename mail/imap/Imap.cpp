/*
 * Runs one IMAP session over a plain or a TLS socket. After connect has read the greeting, a
 * command takes a fresh tag from nextTag, goes out through sendText, and has its lines collected
 * up to the one bearing that tag. The login exchanges also wait for "+" lines through
 * awaitContinuation. Received lines feed the transcript and noteCapabilities, which can bar login.
 * A failed send or read closes the connection, so later commands fail until connect is called
 * again.
 */
#include "mail/imap/Imap.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/ContentCoding.h"
#include "mail/imap/ImapResultSet.h"
#include "mail/imap/ImapTokens.h"
#include "net/CramMD5.h"
#include "net/VantrelSSPI.h"
#include "platform/crypto/SecureZero.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vantrel {

namespace {

// Wipes a command buffer that held a password, then empties it.
void wipe(StringBuffer &sb) {
    // An empty buffer has no first byte to point at. The bytes are overwritten before clear, since
    // clear alone need not erase them.
    if (sb.getSize() > 0)
        platform::secureWipe(sb.pCharAt(0), static_cast<size_t>(sb.getSize()));
    sb.clear();
}

// No separator is added, so the line ends in `out` are those the lines carry themselves.
void appendLines(const ExtPtrArray &lines, StringBuffer &out) {
    for (int i = 0; i < lines.getSize(); ++i) {
        const StringBuffer *line = lines.elementAtT<StringBuffer>(i);
        out.appendN(line->getString(), line->getSize());
    }
}

// The base64 form of the bytes on one line, CR LF ended.
void base64Line(const DataBuffer &bytes, StringBuffer &out) {
    ContentCoding().encodeBase64NoCrLf(bytes.getData2(), bytes.getSize(), out);
    out.append("\r\n");
}

// The bytes of a "+" continuation's text, base64-decoded; false when it is not base64.
bool continuationData(const StringBuffer &line, DataBuffer &out) {
    StringBuffer text;
    // The text starts after "+ ", or right after the "+" when the server leaves out the blank. A
    // bare "+" gives empty text.
    int at = line.getSize() > 1 && line.charAt(1) == ' ' ? 2 : 1;
    text.appendN(line.getString() + at, line.getSize() - at);
    text.trimWhitespace();
    return ContentCoding::decodeBase64ToDb(text.getString(), static_cast<uint32_t>(text.getSize()),
                                           out);
}

// `p` has to be zero-terminated or at least as long as `word`; a zero in `p` is a mismatch and
// stops the loop there.
bool startsWithNoCase(const char *p, const char *word) {
    for (; *word; ++p, ++word) {
        if (std::tolower(static_cast<unsigned char>(*p)) !=
            std::tolower(static_cast<unsigned char>(*word)))
            return false;
    }
    return true;
}

} // namespace

Imap::Imap() : m_reader(m_channel) {}

Imap::~Imap() {
    closeConnection();
}

// While the mailbox is open for examining, peek stays on whatever the caller asks.
void Imap::setPeekMode(bool peek) {
    m_peek = m_examined ? true : peek;
}

int Imap::getReadTimeout() const {
    return static_cast<int>(m_socket.getReadTimeoutMs() / 1000);
}

// Negative values count as 0. The socket takes milliseconds, so anything above 4294967 seconds is
// capped at the largest value instead of wrapping around. The seconds are also kept for a TLS
// channel made later by connect, and given at once to one that exists.
void Imap::setReadTimeout(int secs) {
    const uint32_t s = secs > 0 ? static_cast<uint32_t>(secs) : 0;
    m_socket.setReadTimeoutMs(s > UINT32_MAX / 1000 ? UINT32_MAX : s * 1000);
    m_tlsReadSecs = s;
    if (m_tls)
        m_tls->setReadTimeoutSecs(s);
}

int Imap::getConnectTimeout() const {
    return static_cast<int>(m_socket.getConnectTimeoutSecs());
}

void Imap::setConnectTimeout(int secs) {
    const uint32_t s = secs > 0 ? static_cast<uint32_t>(secs) : 0;
    m_socket.setConnectTimeoutSecs(s);
    m_tlsConnectSecs = s;
    if (m_tls)
        m_tls->setConnectTimeoutSecs(s);
}

void Imap::getLastCommand(StringBuffer &out) const {
    out.setSb(m_lastCommand);
}

void Imap::getLastIntermediateResponse(StringBuffer &out) const {
    out.clear();
    out.appendN(m_lastIntermediate.getString(), m_lastIntermediate.getSize());
}

void Imap::getLastAppendedMime(StringBuffer &out) const {
    out.clear();
    out.appendN(m_lastAppendedMime.getString(), m_lastAppendedMime.getSize());
}

void Imap::clearTranscript() {
    m_transcript.clearLog();
}

void Imap::getTranscriptText(StringBuffer &out) {
    m_transcript.getTextLog(out);
}

// The flag alone is not enough: the transport in use is asked as well, so a connection that has
// dropped can show up here before a command fails on it.
bool Imap::isConnected() const {
    if (!m_connected)
        return false;
    return m_connectedTls ? m_tls && m_tls->isConnected() : m_socket.isConnected();
}

void Imap::record(const char *text) {
    if (m_keepTranscript)
        m_transcript.logInfo(text);
}

void Imap::recordReceived(const StringBuffer &line) {
    if (!m_keepTranscript)
        return;
    StringBuffer entry("-->");
    StringBuffer trimmed;
    trimmed.appendN(line.getString(), line.getSize());
    trimmed.trimWhitespace();
    entry.appendSb(trimmed);
    m_transcript.logInfo(entry.getString());
}

// Looks for LOGINDISABLED in an untagged CAPABILITY line or in a "[CAPABILITY ...]" code of a
// status line. It can only set the flag, not clear it; resetConnectionState does that for the next
// connection.
void Imap::noteCapabilities(const StringBuffer &line) {
    const char *p = line.getString();
    const int size = line.getSize();
    int from = -1;
    int to = size;
    // "* CAPABILITY " is 13 characters long, so the list starts at index 13.
    if (size > 13 && p[0] == '*' && p[1] == ' ' && startsWithNoCase(p + 2, "CAPABILITY ")) {
        from = 13;
    } else {
        // A CAPABILITY response code in a status line; never inside a literal or string.
        const ImapTokens t(line);
        const uint32_t at = t.find("[CAPABILITY ", 0, ImapTokens::npos, true);
        if (at == ImapTokens::npos)
            return;
        // Steps over the 12 characters of "[CAPABILITY "; the list then runs to the closing
        // bracket, or to the end of the line without one.
        from = static_cast<int>(at) + 12;
        const uint32_t close = t.find("]", at);
        to = close == ImapTokens::npos ? size : static_cast<int>(close);
    }
    for (int i = from; i < to;) {
        while (i < to && (p[i] == ' ' || p[i] == '\r' || p[i] == '\n'))
            ++i;
        int end = i;
        while (end < to && p[end] != ' ' && p[end] != '\r' && p[end] != '\n')
            ++end;
        // The length is compared too, so that a longer word beginning with LOGINDISABLED does not
        // count.
        if (end - i == 13 && startsWithNoCase(p + i, "LOGINDISABLED"))
            m_loginDisabled = true;
        i = end;
    }
}

// Clears what belongs to a single connection. Without this, a LOGINDISABLED seen on one server
// would block login on the next.
void Imap::resetConnectionState() {
    m_loginDisabled = false;
    m_awaitingClientAnswer = false;
    m_authTag.clear();
    m_channel.detach();
}

// Closes an open connection first, then sets up the transport, hooks the reader to it and reads
// the greeting. Port 0 stands for the default port. True means that a greeting line arrived; what
// it says is left to the caller.
bool Imap::connect(const char *host, int port, StringBuffer &greeting, LogBase &log) {
    greeting.clear();
    if (m_connected)
        closeConnection();
    resetConnectionState();
    if (port == 0)
        port = kDefaultPort;
    if (m_ssl) {
        m_tls = std::make_unique<SChannel>();
        // For TLS, a limit below the built-in minimum is raised to that minimum; otherwise the
        // caller's seconds are used.
        const uint32_t connectSecs =
            m_socket.getConnectTimeoutSecs() < kConnectSecs ? kConnectSecs : m_tlsConnectSecs;
        const uint32_t readSecs =
            m_socket.getReadTimeoutMs() < kReadSecs * 1000u ? kReadSecs : m_tlsReadSecs;
        m_tls->setConnectTimeoutSecs(connectSecs);
        m_tls->setHostName(host);
        m_tls->setPort(port);
        if (!m_tls->connectSecure(log)) {
            record("SSL Connect Failed (2)");
            m_tls.reset();
            return false;
        }
        // The handshake leaves its own read limit on the socket.
        m_tls->setReadTimeoutSecs(readSecs);
        // Each command goes out at once: the session waits for every answer.
        m_tls->setNoDelay(true);
        m_connectedTls = true;
        m_channel.readFrom(*m_tls);
    } else {
        m_socket.setConnectTimeoutSecs(kConnectSecs);
        bool hostNotFound = false;
        if (!m_socket.connectGuarded(host, port, log, hostNotFound)) {
            record("Connect Failed (2)");
            return false;
        }
        m_socket.setReadTimeoutMs(kReadSecs * 1000u);
        m_socket.setNoDelay(true);
        m_connectedTls = false;
        m_channel.readFrom(m_socket);
    }
    // Must be set before the greeting is read, because readLine refuses to read while it is false.
    // If that read fails, readLine closes the connection and the flag goes back to false.
    m_connected = true;
    if (!readLine(greeting, log)) {
        record("Connect Failed (3)");
        return false;
    }
    return true;
}

bool Imap::disconnect() {
    record("Disconnecting...");
    return closeConnection();
}

// Can be called at any time, also when nothing is open. The result is that of the TLS shutdown, so
// it is false for a plain connection even when closing went well.
bool Imap::closeConnection() {
    // The reader lets go of the transport before the transport goes.
    m_channel.detach();
    m_socket.close();
    bool shutdown = false;
    if (m_tls) {
        LogNull quiet;
        shutdown = m_tls->shutdownChannel(quiet);
        m_tls.reset();
    }
    m_connected = false;
    m_awaitingClientAnswer = false;
    return shutdown;
}

// Counts up the four letters like an odometer, last one first: "aaaz" becomes "aaba", and "zzzz"
// starts over at "aaaa". Each command thus differs in tag from the one before, which is how its
// answer is recognized.
void Imap::nextTag(StringBuffer &out) {
    int i = 3;
    for (; i >= 0; --i) {
        if (m_tag[i] < 'z') {
            ++m_tag[i];
            break;
        }
        m_tag[i] = 'a';
    }
    out.clear();
    out.appendN(m_tag, 4);
}

// The single way out for commands and for the raw lines of a login exchange. Any failure closes
// the connection, because a partly sent command would leave the server and this side out of step.
bool Imap::sendText(const char *bytes, uint32_t length, LogBase &log) {
    const bool sent =
        m_connected && (m_connectedTls ? m_tls->sendBytes(bytes, length, log, nullptr)
                                       : m_socket.sendBytes(bytes, length, log, nullptr));
    if (sent)
        return true;
    if (!m_connected)
        log.logError("Not connected to an IMAP server");
    record("Failed to send to IMAP server.");
    closeConnection();
    return false;
}

bool Imap::sendCommand(const StringBuffer &text, LogBase &log) {
    return sendText(text.getString(), static_cast<uint32_t>(text.getSize()), log);
}

// Reads one line, for the greeting and for the steps of a login exchange, where a "+" line may
// come before any tagged one. Complete answers go through readResponse.
bool Imap::readLine(StringBuffer &out, LogBase &log) {
    out.clear();
    m_reader.beginResponse();
    if (!m_connected || !m_reader.readLine(out, log)) {
        record(m_connectedTls ? "Failed to get command response on SSL socket"
                              : "Failed to get command response on socket");
        closeConnection();
        return false;
    }
    recordReceived(out);
    noteCapabilities(out);
    return true;
}

// Collects lines until the one with `tag`. The callback handles each as it arrives, so the
// transcript also holds the lines of an answer that breaks off. False means a closed connection,
// not a refusal by the server.
bool Imap::readResponse(const char *tag, ExtPtrArray &lines, LogBase &log) {
    m_reader.beginResponse();
    const bool ok =
        m_connected && m_reader.readResponse(tag, lines, log, [this](const StringBuffer &line) {
            recordReceived(line);
            noteCapabilities(line);
        });
    if (!ok) {
        record("Failed to get next response line from IMAP server.");
        closeConnection();
        return false;
    }
    record("END");
    return true;
}

bool Imap::readAnswer(const char *tag, ExtPtrArray &lines, LogBase &log) {
    return readResponse(tag, lines, log);
}

// Waits for the server's "+" during a login exchange. Go leaves that line in `last`; Refused means
// that the server ended the command, with the connection still usable if the answer was read out;
// Failed means that the connection is closed. Untagged lines met on the way go to `lines`, whose
// owner must delete them, or are dropped when it is null.
Imap::Continuation Imap::awaitContinuation(const char *tag, StringBuffer &last, ExtPtrArray *lines,
                                           LogBase &log) {
    last.clear();
    ExtPtrArray scratch;
    // With a caller's array, `scratch` stays empty, and clearing it at each exit does not touch
    // the caller's lines.
    ExtPtrArray &kept = lines ? *lines : scratch;
    for (;;) {
        auto *line = new StringBuffer();
        if (!readLine(*line, log)) {
            delete line;
            scratch.removeAllObjects();
            return Continuation::Failed;
        }
        if (line->charAt(0) == '+') {
            last.appendN(line->getString(), line->getSize());
            delete line;
            scratch.removeAllObjects();
            return Continuation::Go;
        }
        kept.append(line);
        if (line->charAt(0) == '*')
            continue;
        last.appendN(line->getString(), line->getSize());
        // Anything else ends the step; the answer is read to its end so nothing is left over.
        if (!ImapReader::isTaggedLine(*line, tag))
            readAnswer(tag, kept, log);
        scratch.removeAllObjects();
        return Continuation::Refused;
    }
}

// A line with a lone "*" is IMAP's way for the client to give up an AUTHENTICATE. The server still
// answers with a tagged line, which must be read here, or the next command would find it in its
// own answer.
void Imap::cancelAuthentication(const char *tag, StringBuffer *response, LogBase &log) {
    m_awaitingClientAnswer = false;
    log.logInfo("Cancelling the authentication exchange");
    if (!sendText("*\r\n", 3, log))
        return;
    ExtPtrArray lines;
    if (readAnswer(tag, lines, log) && response)
        appendLines(lines, *response);
    lines.removeAllObjects();
}

// Sends LOGIN with user and password as quoted strings. Nothing is sent when the server announced
// LOGINDISABLED or when a value holds CR or LF, which would break the command line. `response`
// gets the lines received, also when reading breaks off.
bool Imap::login(const char *user, const char *password, StringBuffer &response, LogBase &log) {
    response.clear();
    const char *sendFailure = m_connectedTls ? "Failed to send Login command on IMAP SSL socket."
                                             : "Failed to send Login command on IMAP socket.";
    if (m_loginDisabled) {
        log.logError("The IMAP server disallows LOGIN (LOGINDISABLED): the password would go "
                     "in clear text to a server that refuses it; nothing was sent");
        return false;
    }
    StringBuffer tag;
    nextTag(tag);
    StringBuffer command;
    // Room for everything at once, so that no copy of the password is left in a freed block.
    command.expectNumBytes(static_cast<int>(std::min<size_t>(
        64 + 2 * (std::strlen(user ? user : "") + std::strlen(password ? password : "")),
        1 << 30)));
    command.appendSb(tag);
    command.append(" LOGIN ");
    bool quoted = appendQuoted(command, user);
    const int userEnd = command.getSize();
    command.appendChar(' ');
    // The password is not even put into the buffer when the user name was rejected.
    quoted = quoted && appendQuoted(command, password);
    if (!quoted) {
        wipe(command);
        log.logError("A user name or password holds CR or LF");
        log.logError(sendFailure);
        return false;
    }
    command.append("\r\n");
    if (m_keepTranscript) {
        // Cut off at the end of the user name, so the password does not reach the transcript.
        StringBuffer shown(command.getString(), userEnd, 0);
        record(shown.getString());
    }
    const bool sent = sendCommand(command, log);
    wipe(command);
    if (!sent) {
        log.logError(sendFailure);
        return false;
    }
    ImapResultSet rs;
    rs.setTag(tag.getString());
    const bool read = readAnswer(tag.getString(), rs.getLines(), log);
    appendLines(rs.getLines(), response);
    if (!read) {
        log.logError("Failed to get IMAP server response to Login command");
        return false;
    }
    // Checked before the tagged status, so this text fails the login even under an OK.
    if (response.containsSubstringNoCase("incorrect password")) {
        log.logError("Received 'incorrect password' response from IMAP server");
        return false;
    }
    if (!rs.isOK()) {
        log.logError("Received failed login response from IMAP server");
        return false;
    }
    return true;
}

// True means that the answer was read to its end, not that its status was OK; the text is in
// `response`.
bool Imap::capability(StringBuffer &response, LogBase &log) {
    response.clear();
    StringBuffer tag;
    nextTag(tag);
    StringBuffer command;
    command.appendSb(tag);
    command.append(" CAPABILITY\r\n");
    if (!sendCommand(command, log)) {
        log.logError("Failed to send CAPABILITY command");
        return false;
    }
    ExtPtrArray lines;
    const bool read = readAnswer(tag.getString(), lines, log);
    appendLines(lines, response);
    lines.removeAllObjects();
    if (!read)
        log.logError("Failed to get IMAP server response to CAPABILITY command");
    return read;
}

// Errors are kept out of the caller's log, since a lost connection is an ordinary end here. If
// reading breaks off but a "* BYE" had arrived, the logout still counts as done.
bool Imap::logout(StringBuffer &response) {
    response.clear();
    record("Logout...");
    LogNull quiet;
    StringBuffer tag;
    nextTag(tag);
    StringBuffer command;
    command.appendSb(tag);
    command.append(" LOGOUT\r\n");
    if (!sendCommand(command, quiet))
        return false;
    ExtPtrArray lines;
    bool read = readAnswer(tag.getString(), lines, quiet);
    appendLines(lines, response);
    // The server may close the connection right after its BYE.
    for (int i = 0; !read && i < lines.getSize(); ++i)
        read = lines.elementAtT<StringBuffer>(i)->beginsWith("* BYE");
    lines.removeAllObjects();
    return read;
}

// Sends AUTHENTICATE, waits for the "+", then hands control to the SSPI object, which calls back
// into exchangePackage and sendFinal on this object for each step. `notSupported` is true only
// when no NTLM package is installed, in which case nothing was sent.
bool Imap::authenticateNtlm(const char *user, const char *password, const char *domain,
                            LogBase &log, bool &notSupported) {
    notSupported = false;
    VantrelSSPI sspi;
    const int package = sspi.findPackageIndex("NTLM");
    if (package < 0) {
        notSupported = true;
        return false;
    }
    StringBuffer tag;
    nextTag(tag);
    StringBuffer command;
    command.appendSb(tag);
    command.append(" AUTHENTICATE NTLM\r\n");
    if (!sendCommand(command, log))
        return false;
    StringBuffer answer;
    const Continuation first = awaitContinuation(tag.getString(), answer, nullptr, log);
    if (first != Continuation::Go) {
        if (first == Continuation::Refused)
            log.logError("The IMAP server refused AUTHENTICATE NTLM");
        return false;
    }
    // The callbacks receive no tag, so they take it from this member; it has to be set before
    // authenticate runs.
    m_authTag.setSb(tag);
    m_awaitingClientAnswer = true;
    sspi.setPackageExchange(this);
    const bool ok =
        sspi.authenticate(package, domain && *domain ? domain : nullptr, user, password, log);
    if (!ok) {
        log.logError("NTLM authentication failed");
        // A cancel line is due only while the server waits for this side. After a refusal, or on a
        // closed connection, it would be read as a broken command or go nowhere.
        if (m_awaitingClientAnswer && m_connected)
            cancelAuthentication(tag.getString(), nullptr, log);
    }
    m_awaitingClientAnswer = false;
    m_authTag.clear();
    return ok;
}

// One round of the exchange: sends a package as a base64 line and decodes the next from the
// server's "+" line. m_awaitingClientAnswer is false while the server has the turn and true again
// once it has asked for more.
bool Imap::exchangePackage(DataBuffer &received, const DataBuffer &toSend, LogBase &log) {
    received.clear();
    StringBuffer line;
    base64Line(toSend, line);
    m_awaitingClientAnswer = false;
    if (!sendCommand(line, log)) {
        log.logError(m_connectedTls ? "exchangePackage: failed to send package on SSL socket"
                                    : "exchangePackage: failed to send package on socket");
        return false;
    }
    StringBuffer answer;
    const Continuation next = awaitContinuation(m_authTag.getString(), answer, nullptr, log);
    if (next != Continuation::Go) {
        if (next == Continuation::Refused)
            log.logError("The IMAP server ended the NTLM exchange");
        return false;
    }
    m_awaitingClientAnswer = true;
    // The flag is already true here, so failing now makes authenticateNtlm cancel the exchange.
    if (!continuationData(answer, received)) {
        log.logError("exchangePackage: the server's package is not base64");
        return false;
    }
    return true;
}

// Sends the last package, after which a tagged status is expected instead of another "+". The
// waiting flag stays false, so a refusal is not followed by a cancel.
bool Imap::sendFinal(const DataBuffer &toSend, LogBase &log) {
    StringBuffer line;
    base64Line(toSend, line);
    m_awaitingClientAnswer = false;
    if (!sendCommand(line, log)) {
        log.logError(m_connectedTls ? "sendFinal: failed to send package on SSL socket"
                                    : "sendFinal: failed to send package on socket");
        return false;
    }
    ImapResultSet rs;
    rs.setTag(m_authTag.getString());
    if (!readAnswer(m_authTag.getString(), rs.getLines(), log))
        return false;
    if (rs.isOK())
        return true;
    StringBuffer tagged;
    tagged.appendN(rs.getTaggedLine()->getString(), rs.getTaggedLine()->getSize());
    tagged.trimWhitespace();
    log.logError("The IMAP server refused the NTLM login");
    log.logData("response", tagged.getString());
    return false;
}

// True means only that the final answer was read; whether the server accepted the login has to be
// taken from `response`. When an exchange step fails on the connection itself, the lines read so
// far are not handed over.
bool Imap::authenticateCramMd5(const char *user, const char *password, StringBuffer &response,
                               LogBase &log) {
    record("Authenticating w/CRAM-MD5");
    StringBuffer tag;
    nextTag(tag);
    StringBuffer command;
    command.appendSb(tag);
    command.append(" AUTHENTICATE CRAM-MD5\r\n");
    if (!sendCommand(command, log)) {
        record("Authenticating w/CRAM-MD5 FAILED (1)");
        return false;
    }
    StringBuffer challengeLine;
    ExtPtrArray lines;
    const Continuation first = awaitContinuation(tag.getString(), challengeLine, &lines, log);
    if (first != Continuation::Go) {
        if (first == Continuation::Failed) {
            record("Authenticating w/CRAM-MD5 FAILED (2)");
        } else {
            appendLines(lines, response);
            log.logError("The IMAP server refused AUTHENTICATE CRAM-MD5");
        }
        lines.removeAllObjects();
        return false;
    }
    lines.removeAllObjects();
    DataBuffer challenge;
    // An empty challenge is treated like a broken one. The server is waiting for an answer at this
    // point, so the exchange is cancelled to leave the connection usable.
    if (!continuationData(challengeLine, challenge) || challenge.getSize() == 0) {
        log.logError("The CRAM-MD5 challenge is not base64 text");
        cancelAuthentication(tag.getString(), &response, log);
        return false;
    }
    StringBuffer secret(password ? password : "");
    StringBuffer answer;
    CramMD5().buildResponse(StringBuffer(user ? user : ""), secret, challenge, answer);
    // The plain password is needed only to compute the answer, so this copy is erased before
    // anything is sent.
    wipe(secret);
    DataBuffer answerBytes;
    answerBytes.appendSb(answer);
    StringBuffer line;
    base64Line(answerBytes, line);
    if (!sendCommand(line, log)) {
        record("Authenticating w/CRAM-MD5 FAILED (3)");
        log.logError("Failed to send CRAM-MD5 response");
        return false;
    }
    ExtPtrArray final;
    const bool read = readAnswer(tag.getString(), final, log);
    if (read)
        appendLines(final, response);
    else
        record("Authenticating w/CRAM-MD5 FAILED (4)");
    final.removeAllObjects();
    return read;
}

} // namespace vantrel
