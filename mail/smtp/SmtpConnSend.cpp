// SMTP mail transactions (RFC 5321 section 3.3) with DSN parameters (RFC 3461).
#include "mail/smtp/SmtpConnImpl.h"

#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/log/LogBase.h"
#include "include/foundation/ClsStringArray.h"
#include "mail/smtp/DistributionList.h"
#include "mime/address/Rfc822Address.h"
#include "platform/files/File.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace vantrel {

namespace {

// Only `a` is folded to upper case, so `b` has to be written in capitals: "Hdrs" matches "HDRS",
// but nothing with a letter in it would match "hdrs". `a` need not end at `n`, which lets
// isValidNotify compare one item in the middle of a list.
bool equalsNoCase(const char *a, size_t n, const char *b) {
    if (std::strlen(b) != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        char c = a[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
        if (c != b[i])
            return false;
    }
    return true;
}

// RFC 3461 section 4.1: NEVER alone, or a list of SUCCESS, FAILURE and DELAY.
bool isValidNotify(const char *value) {
    size_t len = std::strlen(value);
    if (len == 0)
        return false;
    // NEVER is compared with the whole value only, so "NEVER,DELAY" goes on to the item loop and
    // fails there at its first item.
    if (equalsNoCase(value, len, "NEVER"))
        return true;
    const char *p = value;
    for (;;) {
        const char *comma = std::strchr(p, ',');
        // For "SUCCESS,DELAY" the first item has n = 7 and the second, which has no comma after
        // it, n = 5. Blanks are not skipped and an empty item matches no keyword, so "SUCCESS,
        // DELAY" and "SUCCESS," are both invalid.
        size_t n = comma ? static_cast<size_t>(comma - p) : std::strlen(p);
        if (!equalsNoCase(p, n, "SUCCESS") && !equalsNoCase(p, n, "FAILURE") &&
            !equalsNoCase(p, n, "DELAY"))
            return false;
        if (!comma)
            return true;
        p = comma + 1;
    }
}

// RFC 3461 section 4.3.
bool isValidRet(const char *value) {
    size_t len = std::strlen(value);
    return equalsNoCase(value, len, "FULL") || equalsNoCase(value, len, "HDRS");
}

constexpr const char *kUnsafeSender =
    "The sender address holds a control character or an angle bracket";

// The address parser reads past a CR, LF or another control byte (TAB stands for a blank), so
// an address text holding one could come out as another mailbox: `"x\r\nVRFY a\r\n"@h`
// parses as a@h.
bool hasControlByteButTab(const StringBuffer &text) {
    // The bytes are read as unsigned because a signed char would make those from 0x80 up negative,
    // and UTF-8 text would then count as control bytes. The loop runs over the stored size instead
    // of stopping at a NUL, so a NUL inside the text is found too.
    const auto *p = reinterpret_cast<const unsigned char *>(text.getString());
    for (int i = 0; i < text.getSize(); ++i)
        if ((p[i] < 0x20 && p[i] != '\t') || p[i] == 0x7F)
            return true;
    return false;
}

bool aborted(ProgressMonitor *monitor) {
    return monitor && monitor->wasAborted();
}

// Adds to the monitor; true when the sink answered abort.
bool step(ProgressMonitor *monitor, uint32_t amount) {
    if (!monitor)
        return false;
    bool abort = false;
    monitor->consumeProgress(amount, &abort);
    return abort;
}

// The dot-stuffed text without its end-of-data line; the line goes to `terminator`.
void stuff(const char *text, int length, StringBuffer &out, const char *&terminator) {
    out.expectNumBytes(length + length / 50 + 8);
    bool lineStart = true;
    int runStart = 0;
    // Copies the pending run text[runStart, end) in one piece. It does not move runStart; each
    // caller sets that afterwards.
    auto flush = [&](int end) {
        if (end > runStart)
            out.appendN(text + runStart, end - runStart);
    };
    for (int i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            flush(i);
            out.append("\r\n");
            // A CR LF pair is one line end, so its LF is skipped; otherwise each such pair would
            // come out as two line ends.
            if (c == '\r' && i + 1 < length && text[i + 1] == '\n')
                ++i;
            runStart = i + 1;
            lineStart = true;
            continue;
        }
        // Example: "a\n.b" becomes "a\r\n..b". The added dot is written first and runStart stays
        // on the original dot, which is copied with the rest of its line. The receiver takes one
        // leading dot off again, so a text line of a single dot cannot end the message early.
        if (lineStart && c == '.') {
            flush(i);
            out.appendChar('.');
            runStart = i;
        }
        lineStart = false;
    }
    flush(length);
    // The dot must stand alone on its line. A text that already ends with CR LF, or is empty,
    // needs only the dot line, while "a" needs a CR LF before it. The test looks at all of `out`,
    // so `out` has to be empty when stuff begins.
    terminator = (out.getSize() == 0 || out.endsWith("\r\n")) ? ".\r\n" : "\r\n.\r\n";
}

} // namespace

void SmtpConnImpl::toDataForm(const char *text, int length, StringBuffer &out) {
    const char *terminator = nullptr;
    stuff(text ? text : "", text ? length : 0, out, terminator);
    out.append(terminator);
}

void SmtpConnImpl::xtextEncode(const char *text, StringBuffer &out) {
    static const char hex[] = "0123456789ABCDEF";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text ? text : ""); *p;
         ++p) {
        // Printable ASCII but '+' and '=' passes as it is; any other byte becomes '+' and two
        // capital hex digits. "a+b c" gives "a+2Bb+20c". The result is appended, so a caller can
        // build a command line around it.
        if (*p >= 33 && *p <= 126 && *p != '+' && *p != '=') {
            out.appendChar(static_cast<char>(*p));
        } else {
            out.appendChar('+');
            out.appendChar(hex[*p >> 4]);
            out.appendChar(hex[*p & 15]);
        }
    }
}

void SmtpConnImpl::logTranscript(LogBase &log) {
    log.logInfo(m_transcript.getString());
}

// An abort can fall in the middle of the message text, where the server would read a command as
// more text. The connection is therefore closed without QUIT, and the caller must connect again
// before another send.
void SmtpConnImpl::abortSend(LogBase &log) {
    log.logError("Mail sending aborted by application");
    closeConnection();
}

void SmtpConnImpl::resetTransaction(LogBase &log) {
    // The server keeps the transaction of an accepted MAIL FROM open; the next MAIL FROM on
    // this session would be refused as nested.
    bool sent = false;
    // The code that made the transaction fail is kept over the RSET: after a refusal with 550,
    // getLastReplyCode() still gives 550 and not the 250 that answers RSET. The result of the RSET
    // itself is ignored, and no monitor is passed, so an abort request does not stop it.
    int code = m_lastReplyCode;
    sendCommand("RSET\r\n", 250, log, nullptr, sent);
    m_lastReplyCode = code;
}

// The sender must have passed isSafeForCommand, since it is copied in unchanged; an empty one
// gives "MAIL FROM:<>". The DSN parameters are added only when the server advertised DSN, because
// a server without the extension may refuse the command over them.
bool SmtpConnImpl::buildMailFrom(const char *sender, StringBuffer &line, LogBase &log) {
    line.setString("MAIL FROM:<");
    line.append(sender);
    line.append(">");
    if (m_dsnCapable) {
        if (m_dsnRet.getSize() > 0) {
            if (isValidRet(m_dsnRet.getString())) {
                line.append(" RET=");
                line.appendSb(m_dsnRet);
            } else {
                log.logInfo("DSN RET value is neither FULL nor HDRS; left out");
            }
        }
        if (m_dsnEnvid.getSize() > 0) {
            line.append(" ENVID=");
            // The envelope id is free text, and a blank in it would end the parameter: "id 7" goes
            // out as ENVID=id+207.
            xtextEncode(m_dsnEnvid.getString(), line);
        }
        // NOTIFY belongs to RCPT TO. It is checked here only to log a bad value once per
        // transaction; buildRcptTo leaves it out without a word for each recipient.
        if (m_dsnNotify.getSize() > 0 && !isValidNotify(m_dsnNotify.getString()))
            log.logInfo("DSN NOTIFY value is not NEVER or a list of SUCCESS, FAILURE and DELAY; "
                        "left out");
    }
    line.append("\r\n");
    return true;
}

void SmtpConnImpl::buildRcptTo(const char *address, bool dsn, StringBuffer &line) {
    line.setString("RCPT TO:<");
    line.append(address);
    line.append(">");
    if (dsn && m_dsnCapable && m_dsnNotify.getSize() > 0 &&
        isValidNotify(m_dsnNotify.getString())) {
        line.append(" NOTIFY=");
        line.appendSb(m_dsnNotify);
    }
    line.append("\r\n");
}

// Runs after the server has taken the message, so a failure to open or write the log is dropped
// silently and does not change the result of the send. The text is stored in its dot-stuffed form,
// with leading dots still doubled.
void SmtpConnImpl::appendSentLog(const char *path, const StringBuffer &stuffed) {
    if (!path || !*path)
        return;
    platform::File file;
    // A new log holds whole messages: only its owner may read it.
    if (!file.open(path, platform::kGenericWrite, platform::kOpenAlways, platform::kOpenPrivate))
        return;
    if (!file.seek(0, platform::SeekFrom::End))
        return;
    static const char head[] = "--BEGIN SENT VANTREL EMAIL--\n";
    static const char tail[] = "\n--END SENT VANTREL EMAIL--\n";
    // The writes are chained so that the first failure stops the rest. The sizes leave out the NUL
    // that ends each literal.
    file.writeAll(head, sizeof head - 1) &&
        file.writeAll(stuffed.getString(), static_cast<uint64_t>(stuffed.getSize())) &&
        file.writeAll(tail, sizeof tail - 1);
}

bool SmtpConnImpl::runTransaction(const char *sender, const std::vector<Recipient> &recipients,
                                  const StringBuffer &mime, bool emailForm, const char *sentLogPath,
                                  DistributionList *badAddresses, LogBase &log,
                                  ProgressMonitor *monitor, TransactionResult &result) {
    result = TransactionResult();
    // Accepted RCPT TOs deliver nothing by themselves, so an abort sets the sent count back to 0.
    // The attempted count stays.
    auto abort = [&]() {
        abortSend(log);
        result.sent = 0;
        return false;
    };
    if (aborted(monitor)) {
        closeConnection();
        log.logError("Mail sending aborted by application");
        return false;
    }
    // An unsafe sender ends the transaction before anything is sent. An unsafe recipient is only
    // counted as refused, in sendRecipient.
    if (!isSafeForCommand(sender)) {
        log.logError(kUnsafeSender);
        result.messageRefused = emailForm;
        return false;
    }
    StringBuffer line;
    buildMailFrom(sender, line, log);
    bool sent = false;
    if (!sendCommand(line.getString(), 250, log, monitor, sent)) {
        // An abort also shows up as a failed command, so it is looked for first; otherwise it
        // would be reported as a refusal by the server.
        if (aborted(monitor))
            return abort();
        StringBuffer text("Failed when sending MAIL FROM:<");
        text.append(sender);
        text.append(">");
        log.logError(text.getString());
        logTranscript(log);
        result.messageRefused = emailForm;
        return false;
    }
    if (emailForm && step(monitor, 50))
        return abort();

    {
        LogContextExitor ctx(log, "recipients");
        for (const Recipient &r : recipients) {
            if (r.address && *r.address) {
                ++result.attempted;
                bool abortNow = false;
                bool accepted = sendRecipient(r, true, log, monitor, abortNow);
                if (abortNow)
                    return abort();
                if (accepted)
                    ++result.sent;
                else if (badAddresses)
                    badAddresses->addAddress(r.address);
            }
            // Every list entry takes a progress step, even an empty one that is not tried. With
            // the steps after MAIL FROM and DATA, three recipients use 50 * (1 + 3 + 1) = 250
            // units, and a total set for the monitor has to count the same way.
            if (emailForm && step(monitor, 50))
                return abort();
        }
    }

    int refused = result.attempted - result.sent;
    // An empty list ends here as well, with 0 attempted. messageRefused stays false, as the
    // recipients and not the message were the trouble.
    if (result.sent == 0) {
        if (!emailForm)
            log.logError("No valid recipients");
        resetTransaction(log);
        return false;
    }
    // With all-or-none set, one refusal among five recipients is enough to give up. This has to
    // come before DATA, while RSET can still drop the transaction.
    if (refused > 0 && m_allOrNone) {
        log.logError("One or more RCPT TO commands failed.");
        resetTransaction(log);
        return false;
    }
    if (refused > 0 && emailForm) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "Warning: failed to send to %d recipient(s), continuing to send to %d "
                      "recipient(s)",
                      refused, result.sent);
        log.logError(text);
    }

    if (!sendCommand("DATA\r\n", 354, log, monitor, sent)) {
        if (!emailForm && aborted(monitor))
            return abort();
        log.logError("Failed when sending DATA command");
        logTranscript(log);
        result.messageRefused = emailForm;
        result.sent = 0;
        // closeConnection leaves the reply code at 0, so RSET is sent only when the code shows an
        // answer from the server.
        if (m_lastReplyCode != 0)
            resetTransaction(log);
        return false;
    }
    // From the 354 reply on, the server takes whatever it gets as message text. The failure paths
    // below therefore do not use RSET.
    if (emailForm && step(monitor, 50))
        return abort();

    StringBuffer body;
    const char *terminator = nullptr;
    stuff(mime.getString(), mime.getSize(), body, terminator);
    log.logDataInt("email_size", body.getSize());
    // The end-of-data line goes out with the text: sent on its own after the body, it would
    // wait for the acknowledgement of the body's last segment.
    const int terminatorLength = static_cast<int>(std::strlen(terminator));
    body.append(terminator);
    bool bodySent = sendRaw(body.getString(), static_cast<uint32_t>(body.getSize()), log, monitor);
    // The terminator, 3 or 5 bytes, is cut off again so that the sent-mail log gets the message
    // text alone.
    body.shorten(terminatorLength);
    if (!bodySent) {
        if (aborted(monitor))
            return abort();
        log.logError("Failed when sending email body");
        logTranscript(log);
        result.messageRefused = emailForm;
        result.sent = 0;
        return false;
    }
    if (aborted(monitor))
        return abort();
    // Bytes already in the parser may be the reply itself, so the socket is waited on only when
    // there are none. The outcome of the wait is ignored, because readReply decides.
    if (monitor && !m_tls && m_parser.bufferedCount() == 0)
        m_socket.waitForDataPaced(kPacedWaitMs, log, monitor, kPacedStep, kPacedCap);
    if (!readReply(250, log, monitor)) {
        log.logError("Failed when sending end-of-body");
        logTranscript(log);
        result.messageRefused = emailForm;
        result.sent = 0;
        return false;
    }
    // A ready MIME text succeeds once the server takes it, even if some recipients were refused.
    // An e-mail delivered to 3 of 5 recipients returns false below, with messageRefused false to
    // show that the message itself went out.
    if (!emailForm)
        return true;
    appendSentLog(sentLogPath, body);
    result.messageRefused = false;
    return result.sent == result.attempted;
}

bool SmtpConnImpl::sendRecipient(const Recipient &r, bool dsn, LogBase &log,
                                 ProgressMonitor *monitor, bool &abortNow) {
    abortNow = false;
    bool accepted = false;
    if (!isSafeForCommand(r.address)) {
        log.logError("Recipient address holds a control character or an angle bracket; not sent");
    } else {
        StringBuffer line;
        buildRcptTo(r.address, dsn, line);
        bool sent = false;
        accepted = sendCommand(line.getString(), 250, log, monitor, sent);
        // An abort is kept apart from a refusal, so the address is neither logged as bad nor added
        // to the caller's bad-address list.
        if (!accepted && aborted(monitor)) {
            abortNow = true;
            return false;
        }
        if (!accepted) {
            const char *prefix = r.kind == RecipientKind::Cc ? "Failed when sending cc RCPT TO:<"
                                 : r.kind == RecipientKind::Bcc
                                     ? "Failed when sending bcc RCPT TO:<"
                                     : "Failed when sending RCPT TO:<";
            StringBuffer text(prefix);
            text.append(r.address);
            text.append(">");
            log.logError(text.getString());
        }
    }
    // Indexed by RecipientKind, so the order must follow the enum, and a new kind needs a name
    // here.
    static const char *const names[] = {"to", "cc", "bcc", "recipient"};
    if (accepted)
        log.logData(names[static_cast<int>(r.kind)], r.address);
    else
        log.logData("bad_address", r.address);
    return accepted;
}

// The entries point into the strings of the envelope, which must stay alive and unchanged while
// `out` is in use.
void SmtpConnImpl::recipientsOf(const SmtpEnvelope &envelope, std::vector<Recipient> &out) {
    for (const auto &a : envelope.to)
        out.push_back({a.c_str(), RecipientKind::To});
    for (const auto &a : envelope.cc)
        out.push_back({a.c_str(), RecipientKind::Cc});
    for (const auto &a : envelope.bcc)
        out.push_back({a.c_str(), RecipientKind::Bcc});
}

bool SmtpConnImpl::verifyEnvelope(const SmtpEnvelope &envelope, ClsStringArray &refused,
                                  LogBase &log) {
    const char *sender = envelope.sender.getString();
    if (!isSafeForCommand(sender)) {
        log.logError(kUnsafeSender);
        return false;
    }
    // The line is built without DSN parameters, and the RCPT TOs below pass false for `dsn`, since
    // no message follows that could be reported on.
    StringBuffer line("MAIL FROM:<");
    line.append(sender);
    line.append(">\r\n");
    bool sent = false;
    if (!sendCommand(line.getString(), 250, log, nullptr, sent)) {
        StringBuffer text("Failed when sending MAIL FROM:<");
        text.append(sender);
        text.append(">");
        log.logError(text.getString());
        logTranscript(log);
        return false;
    }
    std::vector<Recipient> list;
    recipientsOf(envelope, list);
    {
        LogContextExitor ctx(log, "recipients");
        for (const Recipient &r : list) {
            bool abortNow = false;
            // Empty addresses are skipped and not listed as refused. Without a monitor abortNow
            // stays false, so false from sendRecipient means a refused or unsafe address. The
            // method returns true even when every recipient was refused.
            if (*r.address && !sendRecipient(r, false, log, nullptr, abortNow))
                refused.appendString(r.address);
        }
    }
    // Nothing is sent: the transaction is closed so that the session can carry mail after it.
    resetTransaction(log);
    return true;
}

bool SmtpConnImpl::sendPrepared(const SmtpEnvelope &envelope, const StringBuffer &mime,
                                const char *sentLogPath, LogBase &log, ProgressMonitor *monitor,
                                SmtpSendCounts &counts, DistributionList *badAddresses) {
    counts = SmtpSendCounts();
    log.logData("from", envelope.sender.getString());
    std::vector<Recipient> list;
    recipientsOf(envelope, list);
    // `mime` is passed as plain MIME text; runTransaction does the dot-stuffing, so text already
    // in DATA form would get its leading dots doubled twice.
    return runTransaction(envelope.sender.getString(), list, mime, true, sentLogPath, badAddresses,
                          log, monitor, counts);
}

bool SmtpConnImpl::sendMime(const StringBuffer &from, const StringBuffer &recipients,
                            const StringBuffer &mime, LogBase &log, ProgressMonitor *monitor) {
    // Cleared first, so that a failure found before any command is sent does not show the reply
    // code of an earlier transaction.
    m_lastReplyCode = 0;
    if (from.getSize() == 0) {
        log.logError("No From Address");
        return false;
    }
    if (hasControlByteButTab(from)) {
        log.logError("The sender holds a CR, LF or another control character; nothing sent");
        return false;
    }
    std::unique_ptr<Rfc822Address> sender(Rfc822Address::createFromString(&from));
    if (!sender)
        return false;
    if (recipients.getSize() == 0) {
        log.logError("No Recipients");
        return false;
    }
    if (hasControlByteButTab(recipients)) {
        log.logError("The recipients hold a CR, LF or another control character; nothing sent");
        return false;
    }
    ExtPtrArray parsed;
    Rfc822Address::parseAddressList(recipients.getString(), parsed, true);
    if (parsed.getSize() == 0) {
        log.logError("No Valid Recipients");
        return false;
    }
    std::vector<Recipient> list;
    for (int i = 0; i < parsed.getSize(); ++i) {
        auto *a = parsed.elementAtT<Rfc822Address>(i);
        // Entries without an address are dropped. If none is left, runTransaction still says MAIL
        // FROM, then logs "No valid recipients" and resets.
        if (a && a->getAddressPtr() && *a->getAddressPtr())
            list.push_back({a->getAddressPtr(), RecipientKind::Plain});
    }
    TransactionResult result;
    bool ok = runTransaction(sender->getAddressPtr(), list, mime, false, nullptr, nullptr, log,
                             monitor, result);
    // The recipient list points into these parsed addresses, so they may be removed only after the
    // transaction has ended.
    parsed.removeAllObjects();
    return ok;
}

bool SmtpConnImpl::sendMimeToDistList(DistributionList &list, const StringBuffer &from,
                                      const StringBuffer &mime, LogBase &log,
                                      ProgressMonitor *monitor) {
    m_lastReplyCode = 0;
    int count = list.getCount();
    // 250 addresses go out as three transactions, starting at 0, 100 and 200, the last with 50. An
    // empty list sends nothing and returns true.
    for (int start = 0; start < count; start += kListBatch) {
        StringBuffer group;
        for (int i = start; i < count && i < start + kListBatch; ++i) {
            if (i > start)
                group.appendChar(',');
            group.append(list.getAddress(i));
        }
        // The first failing group ends the send, while the groups before it have already been
        // delivered. Since sendMime checks the joined text, one address with a control byte fails
        // its whole group.
        if (!sendMime(from, group, mime, log, monitor))
            return false;
    }
    return true;
}

} // namespace vantrel
