// The control connection of an FTP session (RFC 959 sections 4 and 5): greeting, login,
// replies, the fixed commands and the session log.
#include "web/ftp/Ftp2.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/files/FileInfo.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "platform/time/SysTime.h"
#include "web/ftp/FtpReply.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

namespace {

// A command line whose verb is PASS, in any case: its argument never reaches a log.
bool isPassCommand(const StringBuffer &line) {
    // Setting bit 0x20 folds an ASCII capital to its small letter: 'P' (0x50) becomes 'p' (0x70).
    // The size test comes first so that the four reads stay inside the text. "PASS x" and a bare
    // "pass" match, "PASSIVE" does not.
    const char *s = line.getString();
    return line.getSize() >= 4 && (s[0] | 0x20) == 'p' && (s[1] | 0x20) == 'a' &&
           (s[2] | 0x20) == 's' && (s[3] | 0x20) == 's' && (s[4] == ' ' || s[4] == 0);
}

} // namespace

// With "*" as the starting pattern, ensureListing asks for a plain LIST without an argument until
// a caller sets another pattern.
Ftp2::Ftp2() : m_username("anonymous"), m_password("kelp"), m_listPattern("*"), m_nameIndex(400) {}

// Unlike disconnect, this sends no QUIT. It only closes the sockets, with a null log because no
// caller's log is at hand.
Ftp2::~Ftp2() {
    LogNull quiet;
    m_data.close(quiet);
    m_listener.close(quiet);
    m_control.close(quiet);
    clearCache();
}

// Only the flags change here. The control socket is left as it is until connectAndGreet closes it
// and connects to the new host.
void Ftp2::setHostname(const char *host) {
    m_hostname.setString(host ? host : "");
    m_connected = false;
    m_loggedIn = false;
}

// A null name becomes an empty one, which login refuses before it sends anything.
void Ftp2::setUsername(const char *user) {
    setUsername(StringBuffer(user ? user : ""));
}

void Ftp2::setUsername(const StringBuffer &user) {
    m_username.clear();
    m_username.appendSb(user);
    m_loggedIn = false;
}

void Ftp2::setPassword(const char *password) {
    setPassword(StringBuffer(password ? password : ""));
}

void Ftp2::setPassword(const StringBuffer &password) {
    m_password.clear();
    m_password.appendSb(password);
    m_loggedIn = false;
}

void Ftp2::setListPattern(const char *pattern) {
    setListPattern(StringBuffer(pattern ? pattern : ""));
}

void Ftp2::setListPattern(const StringBuffer &pattern) {
    m_listPattern.clear();
    m_listPattern.appendSb(pattern);
    // The cached entries may come from another pattern, so the next ensureListing has to ask the
    // server again.
    m_listingValid = false;
}

// Turns the setting in seconds into the socket's milliseconds, with 0 for zero or a negative
// setting. The cap is tested before the multiplication, so the product fits 32 bits: 30 gives
// 30000, 4999 gives 4999000, and 5000 or more gives 5000000.
uint32_t Ftp2::readTimeoutMs() const {
    // The socket keeps 1 ms as its least and 5,000,000 ms as its greatest limit.
    if (m_readTimeout <= 0)
        return 0;
    return m_readTimeout >= 5000 ? 5000000u : static_cast<uint32_t>(m_readTimeout) * 1000u;
}

void Ftp2::appendToSessionLog(const char *text) {
    if (m_keepSessionLog)
        m_sessionLog.append(text);
}

void Ftp2::getSessionLog(StringBuffer &out) const {
    out.setSb(m_sessionLog);
}

void Ftp2::clearSessionLog() {
    m_sessionLog.clear();
}

// True means "do not send". The loop runs over the counted size and not up to the first zero byte,
// because a NUL inside the buffer would otherwise end the scan and hide itself and what follows.
bool Ftp2::refuseUnsendable(const StringBuffer &text, LogBase &log) {
    const char *s = text.getString();
    for (int i = 0; i < text.getSize(); ++i) {
        if (s[i] == '\r' || s[i] == '\n' || s[i] == 0) {
            log.logError("The text holds a CR, LF or NUL character: nothing is sent.");
            return true;
        }
    }
    return false;
}

// A null pointer has nothing to refuse. A zero-terminated text ends at its first NUL, so only CR
// and LF can be found this way; login therefore hands its whole buffers to refuseUnsendable.
bool Ftp2::refuseLineBreaks(const char *text, LogBase &log) {
    return text != nullptr && refuseUnsendable(StringBuffer(text), log);
}

bool Ftp2::sendCommandLine(const char *verb, const char *argument, LogBase &log) {
    StringBuffer line(verb);
    // Null and empty differ: a null argument gives "NOOP", an empty one gives "SITE " with its
    // trailing blank.
    if (argument != nullptr) {
        line.appendChar(' ');
        line.append(argument);
    }
    // This check has to come before the closing CR LF is appended, or every command would be
    // refused. It also precedes the session log, so a refused line leaves no trace there.
    if (refuseLineBreaks(line.getString(), log))
        return false;
    if (m_keepSessionLog) {
        m_sessionLog.append(".\r\n");
        // The test looks at the finished line, so a PASS typed by the caller through sendCommand
        // is masked just like the one from login.
        m_sessionLog.append(isPassCommand(line) ? "PASS ****" : line.getString());
        m_sessionLog.append("\r\n");
    }
    line.append("\r\n");
    return m_control.sendString(line, log, nullptr);
}

// The return value and `ok` answer different questions: false means no complete reply was read,
// while true with `ok` false means the server answered negatively. Callers need both, since only
// in the second case is there a full reply to report.
bool Ftp2::readReply(int &status, StringBuffer &replyText, LogBase &log, bool &ok) {
    ok = false;
    status = -1;
    replyText.clear();
    FtpReply reply;
    reply.begin();
    DataBuffer line;
    for (;;) {
        line.clear();
        // Taken before addLine changes the count, because a failure on the first line is reported
        // differently from one inside a multiline reply.
        const bool first = reply.lineCount() == 0;
        if (!m_control.receiveLine(line, log, nullptr, false)) {
            replyText.setSb(reply.text());
            // The piece of the line that did arrive is added to the lines already accepted, so the
            // caller sees everything that was received.
            replyText.appendN(line.getData2(), static_cast<int>(line.getSize()));
            status = reply.status();
            if (first) {
                log.logError("Failed to read FTP response line.");
            } else {
                log.logError("Failed to receive multiline FTP reply.");
                appendToSessionLog(replyText.getString());
            }
            return false;
        }
        // An empty line ends the reading with a failure only after the first line; an empty first
        // line goes to addLine and comes back as EmptyFirstLine.
        if (!first && line.getSize() == 0) {
            log.logError("Received empty FTP response line.");
            replyText.setSb(reply.text());
            status = reply.status();
            appendToSessionLog(replyText.getString());
            return false;
        }
        const FtpReply::Step step = reply.addLine(reinterpret_cast<const char *>(line.getData2()),
                                                  static_cast<int>(line.getSize()));
        if (step == FtpReply::Step::Done)
            break;
        if (step == FtpReply::Step::Failed) {
            replyText.setSb(reply.text());
            status = reply.status();
            switch (reply.failure()) {
            case FtpReply::Failure::EmptyFirstLine:
                log.logError("Unexpected empty reply received.");
                break;
            case FtpReply::Failure::NoStatus:
                log.logError("Unexpected FTP reply received.");
                log.logData("FtpReply", replyText.getString());
                appendToSessionLog(replyText.getString());
                break;
            default:
                log.logError("Failed to receive multiline FTP reply.");
                log.logDataInt("maxLines", FtpReply::kMaxLines);
                appendToSessionLog(replyText.getString());
                break;
            }
            return false;
        }
    }
    status = reply.status();
    ok = reply.positive();
    replyText.setSb(reply.text());
    // The session log gets the text as received; trimming follows and affects only what the caller
    // sees.
    appendToSessionLog(replyText.getString());
    replyText.trimWhitespace();
    return true;
}

void Ftp2::skipReply() {
    LogNull quiet;
    int status = 0;
    StringBuffer reply;
    bool ok = false;
    // Without a connection no reply can come, so nothing is read. The outcome is dropped on
    // purpose: the aim is only to take the reply off the connection before the next command.
    if (m_control.isConnected())
        readReply(status, reply, quiet, ok);
}

bool Ftp2::exchange(const char *verb, const char *argument, int &status, StringBuffer &reply,
                    bool &ok, LogBase &log) {
    // The results are reset here because readReply does not run when sending fails, and callers
    // such as login reuse the same variables for several commands.
    status = -1;
    ok = false;
    reply.clear();
    return sendCommandLine(verb, argument, log) && readReply(status, reply, log, ok);
}

bool Ftp2::connectAndGreet(LogBase &log) {
    m_connected = false;
    LogNull quiet;
    // Ends an earlier connection first, so calling this again starts a fresh session. Clearing the
    // session log next limits it to the new connection.
    m_control.close(quiet);
    m_sessionLog.clear();
    m_control.setConnectTimeoutSecs(m_connectTimeout > 0 ? static_cast<uint32_t>(m_connectTimeout)
                                                         : 0);
    m_control.setReadTimeoutMs(readTimeoutMs());
    bool hostNotFound = false;
    if (!m_control.connect(m_hostname.getString(), m_port, false, hostNotFound, log))
        return false;
    int status = -1;
    StringBuffer greeting;
    bool ok = false;
    const bool read = readReply(status, greeting, log, ok);
    if (!read || !ok) {
        // An unreadable greeting was already logged by readReply; only a greeting that was read
        // but is negative needs its own message.
        if (read) {
            log.logError("The FTP server refused the connection.");
            log.logData("FtpResponse", greeting.getString());
        }
        m_control.close(quiet);
        return false;
    }
    m_connected = true;
    return true;
}

bool Ftp2::login(LogBase &log) {
    m_loggedIn = false;
    StringBuffer user;
    // Trimming works on a copy, so getUsername still returns the name as it was set.
    user.appendSb(m_username);
    user.trimWhitespace();
    if (user.getSize() == 0) {
        log.logError("Login name is empty or NULL");
        return false;
    }
    StringBuffer password;
    password.appendSb(m_password);
    password.trimWhitespace();
    // Both texts are checked before USER goes out. Later steps pass only getString(), so a name
    // with a NUL inside would be cut there and sent as a shorter name.
    if (refuseUnsendable(user, log) || refuseUnsendable(password, log))
        return false;
    int status = -1;
    StringBuffer reply;
    bool ok = false;
    if (!exchange("USER", user.getString(), status, reply, ok, log))
        return false;
    if (!ok) {
        log.logError("Username failed");
        log.logData("FtpResponse", reply.getString());
        return false;
    }
    // 230 to USER: logged in without a password; PASS still goes out, but its answer no longer
    // decides.
    const bool loggedInByUser = status == 230;
    if (password.getSize() == 0) {
        log.logError("Password is empty or NULL");
        return false;
    }
    if (!sendCommandLine("PASS", password.getString(), log))
        return false;
    // This overwrites the status of USER, which is why loggedInByUser was saved before.
    const bool passRead = readReply(status, reply, log, ok);
    if (passRead && !ok) {
        log.logError("Password failed");
        log.logData("FtpResponse", reply.getString());
    }
    // With 230 to USER, a negative answer to PASS is logged but login goes on. Without it, PASS
    // must be accepted. An unread reply fails in both cases.
    if (!passRead || (!ok && !loggedInByUser))
        return false;
    m_loggedIn = true;
    // Cleared before the call below, which would otherwise return at once on a second login and
    // send no TYPE.
    m_typeSet = false;
    return ensureBinaryType(log);
}

void Ftp2::disconnect(LogBase &log) {
    if (m_data.isConnected())
        m_data.close(log);
    if (m_control.isConnected()) {
        int status = -1;
        StringBuffer reply;
        bool ok = false;
        // The result is ignored because the connection is closed next whatever the server answers.
        exchange("QUIT", nullptr, status, reply, ok, log);
    }
    m_control.close(log);
}

// Asks the server instead of relying on the m_connected flag. The null log hides only messages:
// with the session log on, the NOOP and its reply are still recorded there.
bool Ftp2::isConnectedProbe() {
    if (!m_control.isConnected())
        return false;
    LogNull quiet;
    return noop(quiet);
}

bool Ftp2::noop(LogBase &log) {
    int status = -1;
    StringBuffer reply;
    bool ok = false;
    return exchange("NOOP", nullptr, status, reply, ok, log) && ok;
}

bool Ftp2::syst(StringBuffer &out, LogBase &log) {
    out.clear();
    int status = -1;
    StringBuffer reply;
    bool ok = false;
    if (!exchange("SYST", nullptr, status, reply, ok, log) || !ok)
        return false;
    // For example, "215 UNIX Type: L8" yields "UNIX Type: L8".
    FtpReply::textAfterFirstBlank(reply.getString(), out);
    return true;
}

bool Ftp2::stat(StringBuffer &out, LogBase &log) {
    out.clear();
    int status = -1;
    StringBuffer reply;
    bool ok = false;
    if (!exchange("STAT", nullptr, status, reply, ok, log) || !ok)
        return false;
    out.setSb(reply);
    return true;
}

bool Ftp2::site(const char *params, LogBase &log) {
    const uint32_t start = platform::getTickCount();
    int status = -1;
    StringBuffer reply;
    bool ok = false;
    // Null is turned into an empty text so that the blank after SITE is sent in either case.
    const bool read = exchange("SITE", params ? params : "", status, reply, ok, log);
    // Logged before the result is looked at, so failed exchanges are timed too.
    log.logDataInt("NOOPTimeMS", static_cast<int>(platform::getTickCount() - start));
    return read && ok;
}

bool Ftp2::sendCommand(const char *text, StringBuffer &out, LogBase &log) {
    out.clear();
    StringBuffer command(text ? text : "");
    // Trimming also brings the verb to the front, where isPassCommand looks for it.
    command.trimWhitespace();
    int status = -1;
    StringBuffer reply;
    bool ok = false;
    // The whole line travels as the verb with no argument, so nothing is added to it but the line
    // end.
    if (!exchange(command.getString(), nullptr, status, reply, ok, log) || !ok)
        return false;
    FtpReply::textAfterFirstBlank(reply.getString(), out);
    return true;
}

// Tells three failures apart: an empty name gets emptyMessage and nothing is sent, a failed
// exchange returns without a further message, and a negative reply gets failureMessage with the
// server's text.
bool Ftp2::nameCommand(const char *verb, const char *name, const char *emptyMessage,
                       const char *failureMessage, LogBase &log) {
    StringBuffer arg(name ? name : "");
    arg.trimWhitespace();
    if (arg.getSize() == 0) {
        log.logError(emptyMessage);
        return false;
    }
    int status = -1;
    StringBuffer reply;
    bool ok = false;
    if (!exchange(verb, arg.getString(), status, reply, ok, log))
        return false;
    if (!ok) {
        log.logError(failureMessage);
        log.logData("FtpResponse", reply.getString());
    }
    return ok;
}

bool Ftp2::changeDirectory(const char *name, LogBase &log) {
    // Dropped before the command is sent, so even when the reply is lost and the current directory
    // is uncertain, the old listing is not reused.
    m_listingValid = false;
    return nameCommand("CWD", name, "Directory name is empty or NULL",
                       "Change working directory failed", log);
}

bool Ftp2::makeDirectory(const char *name, LogBase &log) {
    return nameCommand("MKD", name, "Directory name is empty or NULL", "Make directory failed",
                       log);
}

bool Ftp2::removeDirectory(const char *name, LogBase &log) {
    return nameCommand("RMD", name, "Directory name is empty or NULL", "Remove directory failed",
                       log);
}

bool Ftp2::deleteFile(const char *name, LogBase &log) {
    return nameCommand("DELE", name, "Filename is empty or NULL", "Delete file failed", log);
}

bool Ftp2::renameFile(const char *from, const char *to, LogBase &log) {
    StringBuffer target(to ? to : "");
    target.trimWhitespace();
    // Both names are checked first, so a bad target never leaves a lone RNFR behind.
    if (refuseLineBreaks(target.getString(), log))
        return false;
    StringBuffer source(from ? from : "");
    source.trimWhitespace();
    // An empty source is left to the RNFR call below, which logs the same message, so it appears
    // once even when both names are empty.
    if (source.getSize() > 0 && target.getSize() == 0) {
        log.logError("Filename is empty or NULL");
        return false;
    }
    return nameCommand("RNFR", source.getString(), "Filename is empty or NULL",
                       "Rename From (RNFR) failed", log) &&
           nameCommand("RNTO", target.getString(), "Filename is empty or NULL",
                       "Rename To (RNTO) failed", log);
}

bool Ftp2::printWorkingDirectory(StringBuffer &out, LogBase &log) {
    out.clear();
    int status = -1;
    StringBuffer reply;
    bool ok = false;
    if (!exchange("PWD", nullptr, status, reply, ok, log))
        return false;
    if (!ok) {
        log.logError("Print working directory failed");
        log.logData("FtpResponse", reply.getString());
        return false;
    }
    // A reply such as 257 "/pub" is current gives /pub. A positive reply without a quoted path
    // still counts as a failure.
    if (!FtpReply::quotedText(reply.getString(), out)) {
        log.logError("Failed to parse response");
        log.logData("FtpResponse", reply.getString());
        return false;
    }
    return true;
}

bool Ftp2::setTransferType(char letter, LogBase &log) {
    // The added zero makes the single letter a terminated string, as exchange expects.
    const char arg[2] = {letter, 0};
    int status = -1;
    StringBuffer reply;
    bool ok = false;
    if (!exchange("TYPE", arg, status, reply, ok, log))
        return false;
    if (!ok) {
        log.logError("Failed to set transfer type.");
        log.logData("FtpResponse", reply.getString());
    }
    return ok;
}

bool Ftp2::ensureBinaryType(LogBase &log) {
    if (m_typeSet)
        return true;
    int status = -1;
    StringBuffer reply;
    bool ok = false;
    const bool read = exchange("TYPE", "I", status, reply, ok, log);
    // The flag records that TYPE was tried, not that it was accepted: later calls in the same
    // login return true without sending. Because setTransferType leaves the flag alone, a type
    // chosen there is not overridden by a later transfer.
    m_typeSet = true;
    return read && ok;
}

} // namespace vantrel
