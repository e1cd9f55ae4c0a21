/*
 * Runs the command side of a POP3 session: it builds each command line, sends it through the
 * subclass's sendBytes() and reads the answer through m_reader, which is bound to m_channel.
 * Replies are matched to commands by order alone, so an answer that is lost or only half read
 * closes the transport. Simple commands go through command(), LIST and UIDL through readListing(),
 * RETR and TOP through fetchData(). The deletion flags in m_mailBox are shared by deleteMessage(),
 * isDeleted() and sendRset(). The greeting has to be read with readOkResponse() before
 * loginUserPass() is called.
 */
#include "mail/pop3/PopSession.h"

#include "foundation/containers/ExtIntArray.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "mail/pop3/MailOnServer.h"
#include "platform/crypto/SecureZero.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vantrel {

namespace {

// Wipes a command line that held a password or user name, then empties it.
void wipe(StringBuffer &line) {
    // The size is that of the allocated block, not of the current text, so bytes left behind by an
    // earlier, longer text are overwritten too.
    if (line.getBufferSize() > 0)
        platform::secureWipe(line.pCharAt(0), static_cast<size_t>(line.getBufferSize()));
    line.clear();
}

bool hasLineBreak(const char *text) {
    return std::strpbrk(text, "\r\n") != nullptr;
}

// Caps large values instead of letting the cast wrap: 3,000,000,000 gives 2147483647, where a
// plain cast would give -1294967296.
int32_t clampTo32(int64_t value) {
    return static_cast<int32_t>(std::min<int64_t>(value, INT32_MAX));
}

// A negative second argument means that there is none: ("RETR", 5) gives "RETR 5" and ("TOP", 3,
// 10) gives "TOP 3 10", each followed by CR LF.
StringBuffer numberedCommand(const char *verb, int32_t number, int32_t second = -1) {
    StringBuffer line(verb);
    line.appendChar(' ');
    line.appendInt(number);
    if (second >= 0) {
        line.appendChar(' ');
        line.appendInt(second);
    }
    line.append("\r\n");
    return line;
}

} // namespace

// The log texts and progress steps of one fetch command over one transport; null means none.
struct PopSession::FetchTexts {
    const char *sendAborted;
    const char *sendFailure;
    bool logNumber;
    // RETR adds 200 to the progress after sending and after the status line.
    const char *sentProgressAborted;
    const char *statusAborted;
    const char *statusFailure;
    const char *statusProgressAborted;
    // May be null; the server's reply is then logged without a text of its own before it.
    const char *negativeText;
    const char *negativeValue;
    const char *dataAborted;
    const char *dataFailure;
};

// m_reader is bound to m_channel here, which works because the class declares m_channel first and
// members are built in that order.
PopSession::PopSession(bool tls) : m_reader(m_channel), m_tls(tls) {}

PopSession::~PopSession() = default;

bool PopSession::isDeleted(int32_t number) const {
    const MailOnServer *record = m_mailBox.findByNumber(number);
    return record && record->getFlag();
}

bool PopSession::aborted(ProgressMonitor *monitor) const {
    return monitor && monitor->wasAborted();
}

// Without a monitor there is nothing to count and no way to abort, so the answer is false.
bool PopSession::consumeAborts(ProgressMonitor *monitor, uint32_t amount) {
    if (!monitor)
        return false;
    bool abort = false;
    monitor->consumeProgress(amount, &abort);
    return abort;
}

// The rest of an aborted answer may still be on its way; on an open connection the next command
// would take it for its own reply, so the connection is given up.
void PopSession::abortWith(const char *text, LogBase &log) {
    log.logError(text);
    closeTransport();
}

// After a failed send the server may hold part of a line, and the next command would be glued to
// it. Closing the transport rules that out.
bool PopSession::sendCommand(const StringBuffer &command, LogBase &log, ProgressMonitor *monitor) {
    if (!isConnected())
        return false;
    if (sendBytes(command.getString(), static_cast<uint32_t>(command.getSize()), log, monitor))
        return true;
    closeTransport();
    return false;
}

bool PopSession::readReplyLine(StringBuffer &reply, LogBase &log, ProgressMonitor *monitor) {
    reply.clear();
    if (!isConnected())
        return false;
    if (!m_reader.readReply(reply, log, monitor)) {
        log.logError(m_tls ? "No command response was returned"
                           : "Failed to get command response on socket");
        closeTransport();
        return false;
    }
    // The line still carries its line end at this point: "+OK" with CR LF is 5 characters and
    // becomes 3 here.
    reply.shorten(2);
    return true;
}

// Sends nothing, so it fits a reply that no command asked for, such as the greeting. The caller's
// reply is filled before the verdict, so a negative line is handed over as well.
bool PopSession::readOkResponse(LogBase &log, StringBuffer *reply, ProgressMonitor *monitor) {
    StringBuffer line;
    const bool read = readReplyLine(line, log, monitor);
    if (reply)
        reply->setSb(line);
    if (!read)
        return false;
    if (Pop3Reader::isPositive(line.getString()))
        return true;
    log.logError(line.getString());
    return false;
}

// The sent flag tells the two kinds of Lost apart: false means the line did not go out, true means
// that no reply came, which readReplyLine() has logged already. A Negative answer is logged here,
// keeps its text in reply and leaves the connection open.
PopSession::Answer PopSession::command(const char *line, StringBuffer &reply, LogBase &log,
                                       ProgressMonitor *monitor, bool &sent) {
    reply.clear();
    sent = false;
    StringBuffer text(line);
    if (!sendCommand(text, log, monitor))
        return Answer::Lost;
    sent = true;
    if (!readReplyLine(reply, log, monitor))
        return Answer::Lost;
    if (Pop3Reader::isPositive(reply.getString()))
        return Answer::Positive;
    log.logError(reply.getString());
    return Answer::Negative;
}

void PopSession::quitQuietly() {
    if (!isConnected())
        return;
    LogNull quiet;
    StringBuffer reply;
    bool sent = false;
    command("QUIT\r\n", reply, quiet, nullptr, sent);
}

bool PopSession::loginUserPass(const char *user, const char *password, LogBase &log) {
    if (m_tls && (!user || !password)) {
        log.logError("Cannot login to secure POP3 server, login and/or password is null");
        return false;
    }
    const char *u = user ? user : "";
    const char *p = password ? password : "";
    // Exactly 1000 characters pass and 1001 fail. The limit also keeps the int casts of the
    // lengths below in range.
    if (std::strlen(u) > kMaxLoginChars || std::strlen(p) > kMaxLoginChars) {
        log.logError("The user name or password is longer than 1000 characters");
        return false;
    }
    // A line break inside a name would end the USER line early, and the server would read the rest
    // as a separate command.
    if (hasLineBreak(u) || hasLineBreak(p)) {
        log.logError("The user name or password holds CR or LF; nothing was sent");
        return false;
    }
    if (!isConnected())
        return false;
    StringBuffer line;
    StringBuffer reply;
    bool sent = false;
    // Room for everything at once, so that no copy of the text is left in a freed block.
    line.expectNumBytes(static_cast<int>(std::strlen(u)) + 16);
    line.append("USER ");
    line.append(u);
    line.append("\r\n");
    Answer answer = command(line.getString(), reply, log, nullptr, sent);
    wipe(line);
    if (answer != Answer::Positive)
        return false;
    line.expectNumBytes(static_cast<int>(std::strlen(p)) + 16);
    line.append(*p ? "PASS " : "PASS");
    line.append(p);
    line.append("\r\n");
    answer = command(line.getString(), reply, log, nullptr, sent);
    wipe(line);
    return answer == Answer::Positive;
}

// Both results are zeroed first and are zero after every failure, so getStat() can convert them
// whatever the outcome.
bool PopSession::getStat64(int64_t &count, int64_t &totalSize, LogBase &log) {
    count = 0;
    totalSize = 0;
    if (!isConnected())
        return false;
    StringBuffer reply;
    bool sent = false;
    const Answer answer = command("STAT\r\n", reply, log, nullptr, sent);
    if (answer == Answer::Lost) {
        if (!sent)
            log.logError("Failed to send STAT command");
        return false;
    }
    if (answer == Answer::Negative) {
        if (m_tls) {
            log.logError("Error response for STAT command");
            log.logData("response", reply.getString());
        } else {
            log.logData("STAT_response", reply.getString());
        }
        return false;
    }
    if (!Pop3Reader::parseStatReply(reply.getString(), count, totalSize)) {
        log.logError("The STAT reply lacks the message count or the total size");
        log.logData("STAT_response", reply.getString());
        // The parser may have stored the count before it found the size missing, so both are
        // reset.
        count = 0;
        totalSize = 0;
        return false;
    }
    return true;
}

bool PopSession::getStat(int32_t &count, int32_t &totalSize, LogBase &log) {
    int64_t c = 0;
    int64_t s = 0;
    const bool ok = getStat64(c, s, log);
    count = clampTo32(c);
    totalSize = clampTo32(s);
    return ok;
}

// Shared by getSizes() and getUidls(). The callback runs for lines as the reader hands them over,
// so when the listing breaks off, the caller's arrays may hold the entries that came before the
// break, although the result is false.
bool PopSession::readListing(const char *verb, const char *sendFailure, const char *statusFailure,
                             const char *negativeValue, const char *listingFailure, LogBase &log,
                             const std::function<void(const char *line, uint32_t size)> &line) {
    StringBuffer reply;
    bool sent = false;
    const Answer answer = command(verb, reply, log, nullptr, sent);
    if (answer == Answer::Lost) {
        log.logError(sent ? statusFailure : sendFailure);
        return false;
    }
    if (answer == Answer::Negative) {
        log.logData(negativeValue, reply.getString());
        return false;
    }
    if (!m_reader.readListing(line, log, nullptr)) {
        log.logError(listingFailure);
        closeTransport();
        return false;
    }
    return true;
}

// Both arrays are appended to, not cleared, and only after a line has parsed, so the new entries
// stay in step: "2 340" adds 2 to numbers and 340 to sizes.
bool PopSession::getSizes(LogBase &log, ExtIntArray &numbers, std::vector<int64_t> &sizes) {
    if (!isConnected())
        return false;
    return readListing("LIST\r\n", "Failed to send LIST command", "Failed to get LIST response",
                       "LIST_response",
                       m_tls ? "Failed to get LIST response 2 (SSL)" : "Failed to get LIST response",
                       log, [&](const char *text, uint32_t) {
                           int32_t number = 0;
                           int64_t size = 0;
                           if (!Pop3Reader::parseSizeLine(text, number, size))
                               return;
                           numbers.append(number);
                           sizes.push_back(size);
                       });
}

bool PopSession::getUidls(LogBase &log, ExtIntArray &numbers, ExtPtrArray &uidls) {
    if (!isConnected()) {
        log.logError("Cannot get UIDLs, not connected");
        return false;
    }
    StringBuffer uidl;
    return readListing("UIDL\r\n", "Cannot get UIDLs, failed to send UIDL command",
                       "Cannot get UIDLs, failed to get UIDL response", "UIDL_response",
                       m_tls ? "Cannot get UIDLs, failed to get UIDL response 1 (SSL)"
                             : "Cannot get UIDLs, failed to get UIDL response",
                       log, [&](const char *text, uint32_t) {
                           int32_t number = 0;
                           if (!Pop3Reader::parseUidlLine(text, m_tls, number, uidl))
                               return;
                           numbers.append(number);
                           // The lambda reuses one uidl buffer for every line, so each entry needs
                           // its own copy.
                           uidls.append(new StringBuffer(uidl));
                       });
}

// Works in fixed steps: send, status line, data. It reads the status line itself instead of
// calling command(), because each step has its own abort and failure text and RETR adds progress
// between them. A negative status leaves the connection open; a failed or aborted step closes it.
bool PopSession::fetchData(const StringBuffer &command, int32_t number, const FetchTexts &texts,
                           bool trimBlankLines, LogBase &log, StringBuffer &out,
                           ProgressMonitor *monitor) {
    out.clear();
    if (!isConnected())
        return false;
    if (!sendCommand(command, log, monitor)) {
        // The transport is closed by now and the monitor only decides which text is logged.
        // abortWith() closes it a second time, so a subclass's closeTransport() must tolerate
        // repeated calls.
        if (aborted(monitor)) {
            abortWith(texts.sendAborted, log);
        } else {
            log.logError(texts.sendFailure);
            if (texts.logNumber)
                log.logDataInt("msgID", number);
        }
        return false;
    }
    if (texts.sentProgressAborted && consumeAborts(monitor, 200)) {
        abortWith(texts.sentProgressAborted, log);
        return false;
    }
    StringBuffer reply;
    if (!readReplyLine(reply, log, monitor)) {
        if (aborted(monitor))
            abortWith(texts.statusAborted, log);
        else
            log.logError(texts.statusFailure);
        return false;
    }
    // Progress counts before the sign of the reply is checked, so a refused RETR has still added
    // 200 + 200 = 400.
    if (texts.statusProgressAborted && consumeAborts(monitor, 200)) {
        abortWith(texts.statusProgressAborted, log);
        return false;
    }
    if (!Pop3Reader::isPositive(reply.getString())) {
        if (texts.negativeText)
            log.logError(texts.negativeText);
        log.logData(texts.negativeValue, reply.getString());
        return false;
    }
    if (!m_reader.readData(out, log, monitor)) {
        closeTransport();
        if (aborted(monitor))
            log.logError(texts.dataAborted);
        else
            log.logError(texts.dataFailure);
        return false;
    }
    if (trimBlankLines)
        Pop3Reader::dropTrailingBlankLines(out);
    return true;
}

bool PopSession::fetchRetr(StringBuffer &out, int32_t number, LogBase &log,
                           ProgressMonitor *monitor) {
    // The initializers are positional and nearly all strings, so an entry out of order still
    // compiles and logs the wrong text. Keep them in the order of the FetchTexts fields.
    static const FetchTexts plain = {
        "POP3 fetch aborted by application.",   "Failed to send RETR command",
        true,                                    "POP3 fetch aborted by application..",
        "POP3 fetch aborted by application ...", "Failed to get RETR response",
        "POP3 fetch aborted by application...",  nullptr,
        "RETR_response",                         "POP3 fetch aborted by application....",
        "Failed to fetch message data."};
    static const FetchTexts tls = {
        "POP3 fetch aborted by application.",
        "Cannot fetch mail message, failed to send RETR command",
        false,
        "POP3 fetch aborted by application..",
        "POP3 fetch aborted by application ...",
        "Failed to get RETR response 1 (SSL)",
        "POP3 fetch aborted by application...",
        nullptr,
        "RETR_response",
        "POP3 fetch aborted by application....",
        "Failed to get RETR response 2 (SSL)"};
    // The trailing blank lines of a message are trimmed over TCP only.
    return fetchData(numberedCommand("RETR", number), number, m_tls ? tls : plain, !m_tls, log, out,
                     monitor);
}

bool PopSession::fetchTop(int32_t number, int32_t lines, LogBase &log, StringBuffer &out,
                          ProgressMonitor *monitor) {
    static const FetchTexts plain = {"POP3 TOP cmd aborted by application.",
                                     "Failed to send TOP command",
                                     false,
                                     nullptr,
                                     "POP3 TOP cmd aborted by application..",
                                     "Failed to get TOP response",
                                     nullptr,
                                     nullptr,
                                     "TOP_response",
                                     "POP3 TOP cmd aborted by application...",
                                     "Failed to fetch TOP message data."};
    static const FetchTexts tls = {"POP3 TOP cmd aborted by application.",
                                   "Cannot fetch mail message, failed to send TOP command",
                                   false,
                                   nullptr,
                                   "POP3 TOP cmd aborted by application..",
                                   "Failed to get TOP response",
                                   nullptr,
                                   "Failed to retrieve email headers",
                                   "PopResponse",
                                   "POP3 TOP cmd aborted by application...",
                                   "Failed to get TOP response 2 (SSL)"};
    // A count of 0 becomes 1 and 20000 becomes 10000. The lower bound also keeps out negative
    // counts, which numberedCommand() would take for a missing argument, leaving TOP without its
    // required line count.
    const int32_t count = std::clamp<int32_t>(lines, 1, kMaxTopLines);
    return fetchData(numberedCommand("TOP", number, count), number, m_tls ? tls : plain, true, log, out,
                     monitor);
}

bool PopSession::deleteMessage(int32_t number, LogBase &log) {
    if (!isConnected())
        return false;
    // A server answers DELE for an already deleted message with an error, so the repeat is settled
    // locally and counts as success.
    if (isDeleted(number)) {
        log.logInfo("The message was deleted in this session already");
        log.logDataInt("msgID", number);
        return true;
    }
    StringBuffer reply;
    bool sent = false;
    const StringBuffer line = numberedCommand("DELE", number);
    const Answer answer = command(line.getString(), reply, log, nullptr, sent);
    if (answer == Answer::Lost) {
        if (!sent)
            log.logError("Failed to send DELE command");
        return false;
    }
    if (answer == Answer::Negative) {
        if (m_tls) {
            log.logError("Failed to delete email");
            log.logData("PopResponse", reply.getString());
        } else {
            log.logData("DELE_response", reply.getString());
        }
        return false;
    }
    // The mark is set only after the positive reply. A number that m_mailBox does not know yet
    // gets a new record, so that the mark has a place to live.
    MailOnServer *record = m_mailBox.findByNumber(number);
    if (!record)
        record = m_mailBox.addRecord(number, 0, "");
    record->setFlag(true);
    return true;
}

bool PopSession::sendRset(LogBase &log) {
    if (!isConnected())
        return false;
    StringBuffer reply;
    bool sent = false;
    if (command("RSET\r\n", reply, log, nullptr, sent) != Answer::Positive)
        return false;
    // Cleared only once the server has confirmed, for until then its own deletion marks still
    // stand and isDeleted() has to match them.
    m_mailBox.clearFlags();
    return true;
}

// QUIT is what makes the server carry out the deletions marked with DELE. A positive reply does
// not close the transport here.
bool PopSession::sendQuit(LogBase &log) {
    if (!isConnected())
        return false;
    StringBuffer reply;
    bool sent = false;
    return command("QUIT\r\n", reply, log, nullptr, sent) == Answer::Positive;
}

} // namespace vantrel
