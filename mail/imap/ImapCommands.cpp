// The command operations of the IMAP engine (RFC 3501 section 6).
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/LogBase.h"
#include "mail/imap/Imap.h"
#include "mail/imap/ImapResultSet.h"

#include <cstring>

namespace vantrel {

namespace {

// Builds each IMAP command as one line of text, sends it and gathers the lines of the answer. Most
// operations write a new tag, a verb and their arguments into a StringBuffer and end in
// runCommand, which sends the line and reads up to the tagged line. Text from callers is checked
// for CR and LF first, since either would end the command early and start another. A true result
// means that the answer arrived, not that the server agreed, except in openMailbox, which also
// sets the state that fetchMessage reads.
bool hasLineBreak(const char *text) {
    return text && std::strpbrk(text, "\r\n") != nullptr;
}

// Appends text that goes onto the line as it is; false for text that holds CR or LF.
bool appendRaw(StringBuffer &out, const char *text) {
    // Null counts as text without a line break and adds nothing, so optional arguments such as
    // search criteria may be left out.
    if (hasLineBreak(text))
        return false;
    out.append(text ? text : "");
    return true;
}

void logRefused(LogBase &log) {
    log.logError("A value for the command holds CR, LF or NUL; the command was not sent");
}

} // namespace

// Writes text as an IMAP quoted string: a"b becomes "a\"b", and null becomes "". The check runs
// before anything is written, so a refused value leaves the buffer as it was and the caller can
// still log the command built so far.
bool Imap::appendQuoted(StringBuffer &out, const char *text) {
    if (hasLineBreak(text))
        return false;
    out.appendChar('"');
    for (const char *p = text ? text : ""; *p; ++p) {
        // A bare quote would close the string early and a bare backslash would swallow the
        // character after it, so both get a backslash in front.
        if (*p == '\\' || *p == '"')
            out.appendChar('\\');
        out.appendChar(*p);
    }
    out.appendChar('"');
    return true;
}

// Logs the command as far as it was built. After a refused argument it lacks that argument; after
// a failed send it already ends in the CR LF that sendLastCommand added.
void Imap::logSendFailure(const char *verb, const StringBuffer &command, LogBase &log) {
    StringBuffer text("Failed to send ");
    text.append(verb);
    text.append(" command");
    log.logError(text.getString());
    log.logData("ImapCommand", command.getString());
}

bool Imap::sendLastCommand(StringBuffer &command, LogBase &log) {
    // Stored before CR LF is added, so m_lastCommand keeps the command without its line ending.
    // The caller's own buffer does gain the CR LF.
    m_lastCommand.setSb(command);
    command.append("\r\n");
    if (m_keepTranscript) {
        // The transcript gets a trimmed copy, because the buffer itself must keep its CR LF for
        // sendCommand.
        StringBuffer shown(command);
        shown.trimWhitespace();
        record(shown.getString());
    }
    return sendCommand(command, log);
}

bool Imap::runCommand(StringBuffer &command, const char *verb, ExtPtrArray &lines, LogBase &log) {
    // The tag is read back as the first four characters of the command. Callers must therefore
    // write the tag before anything else, and nextTag must give tags of exactly four characters,
    // or readResponse would wait for the wrong tag.
    StringBuffer tag(command.getString(), 4, 0);
    if (!sendLastCommand(command, log)) {
        logSendFailure(verb, command, log);
        return false;
    }
    return readResponse(tag.getString(), lines, log);
}

// A NO or BAD answer also makes simpleMailboxCommand return true, so isOK is tested as well. A
// mailbox that fails to open leaves m_examined and m_peek as they were.
bool Imap::openMailbox(const char *verb, const char *mailbox, ImapResultSet &rs, LogBase &log) {
    if (!simpleMailboxCommand(verb, mailbox, &rs, nullptr, log) || !rs.isOK())
        return false;
    const bool examine = std::strcmp(verb, "EXAMINE") == 0;
    m_examined = examine;
    // A read-only mailbox turns peeking on, and a later successful SELECT turns it off again.
    m_peek = examine;
    return true;
}

bool Imap::selectMailbox(const char *mailbox, ImapResultSet &rs, LogBase &log) {
    return openMailbox("SELECT", mailbox, rs, log);
}

bool Imap::examineMailbox(const char *mailbox, ImapResultSet &rs, LogBase &log) {
    return openMailbox("EXAMINE", mailbox, rs, log);
}

// With neither argument given, the line after the tag is LIST "" "%", which asks for the names of
// one hierarchy level; "%" does not match across the hierarchy delimiter.
bool Imap::list(const char *reference, const char *pattern, ExtPtrArray &lines, LogBase &log) {
    StringBuffer command;
    nextTag(command);
    command.append(" LIST ");
    bool ok = true;
    if (!reference || !*reference)
        command.append("\"\"");
    else
        ok = appendQuoted(command, reference);
    command.appendChar(' ');
    // Testing ok first keeps an earlier refusal: a good pattern must not hide a refused reference.
    ok = ok && appendQuoted(command, pattern && *pattern ? pattern : "%");
    if (!ok) {
        logRefused(log);
        logSendFailure("LIST", command, log);
        return false;
    }
    return runCommand(command, "LIST", lines, log);
}

// Shared by the commands whose only argument is a mailbox name. Either rs or lines must be given:
// without rs, lines is dereferenced. With rs, the answer goes into the result set's own lines,
// where its status methods can find it.
bool Imap::simpleMailboxCommand(const char *verb, const char *mailbox, ImapResultSet *rs,
                                ExtPtrArray *lines, LogBase &log) {
    StringBuffer command;
    nextTag(command);
    if (rs) {
        // The buffer holds nothing but the tag at this point, so this must stay ahead of the
        // appends below.
        rs->setTag(command.getString());
        rs->setCommand(verb);
    }
    command.appendChar(' ');
    command.append(verb);
    command.appendChar(' ');
    if (!appendQuoted(command, mailbox)) {
        logRefused(log);
        logSendFailure(verb, command, log);
        return false;
    }
    return runCommand(command, verb, rs ? rs->getLines() : *lines, log);
}

bool Imap::createMailbox(const char *mailbox, ImapResultSet &rs, LogBase &log) {
    return simpleMailboxCommand("CREATE", mailbox, &rs, nullptr, log);
}

// This form keeps no tag for the caller, who has to judge the server's verdict from the lines.
bool Imap::createMailbox(const char *mailbox, ExtPtrArray &lines, LogBase &log) {
    return simpleMailboxCommand("CREATE", mailbox, nullptr, &lines, log);
}

bool Imap::deleteMailbox(const char *mailbox, ImapResultSet &rs, LogBase &log) {
    return simpleMailboxCommand("DELETE", mailbox, &rs, nullptr, log);
}

bool Imap::deleteMailbox(const char *mailbox, ExtPtrArray &lines, LogBase &log) {
    return simpleMailboxCommand("DELETE", mailbox, nullptr, &lines, log);
}

bool Imap::subscribe(const char *mailbox, ImapResultSet &rs, LogBase &log) {
    return simpleMailboxCommand("SUBSCRIBE", mailbox, &rs, nullptr, log);
}

bool Imap::unsubscribe(const char *mailbox, ImapResultSet &rs, LogBase &log) {
    return simpleMailboxCommand("UNSUBSCRIBE", mailbox, &rs, nullptr, log);
}

bool Imap::renameMailbox(const char *from, const char *to, ExtPtrArray &lines, LogBase &log) {
    StringBuffer command;
    nextTag(command);
    command.append(" RENAME ");
    bool ok = appendQuoted(command, from);
    command.appendChar(' ');
    ok = ok && appendQuoted(command, to);
    if (!ok) {
        logRefused(log);
        logSendFailure("RENAME", command, log);
        return false;
    }
    return runCommand(command, "RENAME", lines, log);
}

// The verb brings its own blanks, " SEARCH " or " UID SEARCH ". Both forms are recorded as SEARCH,
// the name getSearchIds insists on. With charset UTF-8 and criteria UNSEEN the tag is followed by
// " SEARCH CHARSET UTF-8 UNSEEN".
bool Imap::searchWith(const char *verb, const char *charset, const char *criteria,
                      ImapResultSet &rs, LogBase &log) {
    StringBuffer command;
    nextTag(command);
    rs.setTag(command.getString());
    rs.setCommand("SEARCH");
    command.append(verb);
    StringBuffer cs(charset ? charset : "");
    cs.trimWhitespace();
    bool ok = true;
    if (cs.getSize() > 0) {
        command.append("CHARSET ");
        ok = appendRaw(command, cs.getString());
    }
    // Without a charset the verb's trailing blank is still there. Dropping it and adding one back
    // leaves a single blank before the criteria in both cases.
    command.trimTrailingWhitespace();
    command.appendChar(' ');
    // Criteria are search syntax with keys and parentheses of their own, so they go out unquoted;
    // quoting would turn them into one string.
    ok = ok && appendRaw(command, criteria);
    command.trimWhitespace();
    if (!ok) {
        logRefused(log);
        logSendFailure("SEARCH", command, log);
        return false;
    }
    return runCommand(command, "SEARCH", rs.getLines(), log);
}

bool Imap::search(const char *charset, const char *criteria, ImapResultSet &rs, LogBase &log) {
    return searchWith(" SEARCH ", charset, criteria, rs, log);
}

bool Imap::searchUid(const char *charset, const char *criteria, ImapResultSet &rs, LogBase &log) {
    return searchWith(" UID SEARCH ", charset, criteria, rs, log);
}

// The text follows the tag directly, so it must begin with a blank, as in " FETCH 7 (FLAGS)". The
// line break check covers the whole text, including items and message sets passed in by callers.
bool Imap::taggedCommand(const char *verb, const StringBuffer &text, ImapResultSet &rs,
                         LogBase &log) {
    StringBuffer command;
    nextTag(command);
    rs.setTag(command.getString());
    rs.setCommand(verb);
    if (!appendRaw(command, text.getString())) {
        logRefused(log);
        logSendFailure(verb, command, log);
        return false;
    }
    return runCommand(command, verb, rs.getLines(), log);
}

// The prefix is "" or " UID"; with " UID", 7 and "(FLAGS)" the text becomes " UID FETCH 7
// (FLAGS)".
bool Imap::fetchNumbered(const char *uidPrefix, int number, const char *items, ImapResultSet &rs,
                         LogBase &log) {
    StringBuffer text(uidPrefix);
    text.append(" FETCH ");
    text.appendInt(number);
    text.appendChar(' ');
    text.append(items ? items : "");
    return taggedCommand("FETCH", text, rs, log);
}

// Fetching RFC822 makes the server set \Seen, while BODY.PEEK[] returns the same bytes and leaves
// the flags alone. m_peek chooses between them.
bool Imap::fetchMessage(int number, ImapResultSet &rs, LogBase &log) {
    return fetchNumbered("", number, m_peek ? "(FLAGS BODY.PEEK[])" : "(FLAGS RFC822)", rs, log);
}

bool Imap::fetchMessageUid(int uid, ImapResultSet &rs, LogBase &log) {
    return fetchNumbered(" UID", uid, m_peek ? "(FLAGS BODY.PEEK[])" : "(FLAGS RFC822)", rs, log);
}

bool Imap::fetchHeader(int number, ImapResultSet &rs, LogBase &log) {
    return fetchNumbered("", number, "(FLAGS BODY.PEEK[HEADER])", rs, log);
}

bool Imap::fetchHeaderUid(int uid, ImapResultSet &rs, LogBase &log) {
    return fetchNumbered(" UID", uid, "(FLAGS BODY.PEEK[HEADER])", rs, log);
}

// Asks for the items that fillSummary reads. It uses the structure only when that comes before the
// header in the answer, so the two are requested in that order.
bool Imap::fetchSummary(int number, bool byUid, ImapResultSet &rs, LogBase &log) {
    return fetchNumbered(byUid ? " UID" : "", number,
                         "(FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])", rs, log);
}

bool Imap::fetchFlags(int number, bool byUid, ImapResultSet &rs, LogBase &log) {
    return fetchNumbered(byUid ? " UID" : "", number, "(FLAGS)", rs, log);
}

// The parentheses are added here, so items is a bare list such as "FLAGS RFC822.SIZE".
bool Imap::fetchItemsUid(int uid, const char *items, ImapResultSet &rs, LogBase &log) {
    StringBuffer list("(");
    list.append(items ? items : "");
    list.appendChar(')');
    return fetchNumbered(" UID", uid, list.getString(), rs, log);
}

bool Imap::fetchSummaries(const char *messageSet, bool byUid, ImapResultSet &rs, LogBase &log) {
    StringBuffer text(byUid ? " UID FETCH " : " FETCH ");
    text.append(messageSet ? messageSet : "");
    text.append(" (FLAGS RFC822.SIZE BODYSTRUCTURE BODY.PEEK[HEADER])");
    return taggedCommand("FETCH", text, rs, log);
}

// A server includes the UID in each answer to UID FETCH without being asked, so FLAGS alone is
// enough for getUids to work on.
bool Imap::fetchAllUids(ImapResultSet &rs, LogBase &log) {
    return taggedCommand("FETCH", StringBuffer(" UID FETCH 1:* (FLAGS)"), rs, log);
}

bool Imap::fetchSubjects(ImapResultSet &rs, LogBase &log) {
    return taggedCommand("FETCH", StringBuffer(" FETCH 1:* BODY[HEADER.FIELDS (SUBJECT)]"), rs,
                         log);
}

bool Imap::markDeleted(int number, ImapResultSet &rs, LogBase &log) {
    StringBuffer text(" STORE ");
    text.appendInt(number);
    text.append(" +FLAGS (\\Deleted)");
    return taggedCommand("STORE", text, rs, log);
}

bool Imap::markDeletedUid(int uid, ImapResultSet &rs, LogBase &log) {
    StringBuffer text(" UID STORE ");
    text.appendInt(uid);
    text.append(" +FLAGS (\\Deleted)");
    return taggedCommand("STORE", text, rs, log);
}

// .SILENT asks the server not to send the changed flags back. Number 7, add, prefix "\" and name
// Seen give " STORE 7 +FLAGS.SILENT (\Seen)" after the tag.
bool Imap::store(int number, bool byUid, bool add, const char *prefix, const char *name,
                 ExtPtrArray &lines, LogBase &log) {
    StringBuffer command;
    nextTag(command);
    if (byUid)
        command.append(" UID");
    command.append(" STORE ");
    command.appendInt(number);
    command.append(add ? " +FLAGS.SILENT (" : " -FLAGS.SILENT (");
    command.append(prefix);
    if (!appendRaw(command, name)) {
        logRefused(log);
        logSendFailure("STORE", command, log);
        return false;
    }
    command.appendChar(')');
    return runCommand(command, "STORE", lines, log);
}

// The flag is named without its backslash, which the prefix supplies.
bool Imap::storeSystemFlag(int number, bool byUid, bool add, const char *flag, ExtPtrArray &lines,
                           LogBase &log) {
    return store(number, byUid, add, "\\", flag, lines, log);
}

bool Imap::storeKeyword(int number, bool byUid, bool add, const char *keyword, ExtPtrArray &lines,
                        LogBase &log) {
    return store(number, byUid, add, "", keyword, lines, log);
}

bool Imap::copyMessage(int number, bool byUid, const char *mailbox, ExtPtrArray &lines,
                       LogBase &log) {
    StringBuffer command;
    nextTag(command);
    if (byUid)
        command.append(" UID");
    command.append(" COPY ");
    command.appendInt(number);
    command.appendChar(' ');
    if (!appendQuoted(command, mailbox)) {
        logRefused(log);
        logSendFailure("COPY", command, log);
        return false;
    }
    return runCommand(command, "COPY", lines, log);
}

// Removes every message of the open mailbox that has \Deleted, whoever set it. Sequence numbers of
// later messages move down, so numbers held from before no longer fit; UIDs do.
bool Imap::expunge(ExtPtrArray &lines, LogBase &log) {
    StringBuffer command;
    nextTag(command);
    command.append(" EXPUNGE");
    return runCommand(command, "EXPUNGE", lines, log);
}

// CLOSE also removes messages marked \Deleted, without reporting them, unless the mailbox was
// opened with EXAMINE.
bool Imap::closeMailbox(ExtPtrArray &lines, LogBase &log) {
    StringBuffer command;
    nextTag(command);
    command.append(" CLOSE");
    return runCommand(command, "CLOSE", lines, log);
}

// Sends in two steps: the command line with the literal's size, then, once the server agrees, the
// message. The answer goes to lines; rs is given just the tag and the command name.
bool Imap::appendMime(const char *mailbox, const StringBuffer &mime, const char *date, bool seen,
                      bool deleted, bool flagged, bool answered, bool draft, ExtPtrArray &lines,
                      ImapResultSet &rs, LogBase &log) {
    StringBuffer when(date ? date : "");
    // An IMAP date ends in a numeric zone, so the zone name that mail dates may carry is cut:
    // "+0000 (GMT)" becomes "+0000".
    when.replaceFirstOccurance(" (GMT)", "");
    when.replaceFirstOccurance(" (BST)", "");
    StringBuffer command;
    nextTag(command);
    StringBuffer tag(command);
    rs.setTag(tag.getString());
    rs.setCommand("APPEND");
    command.append(" APPEND ");
    bool ok = appendQuoted(command, mailbox);
    if (seen || deleted || flagged || answered || draft) {
        StringBuffer flags;
        const std::pair<bool, const char *> names[] = {{seen, "\\Seen"},
                                                       {deleted, "\\Deleted"},
                                                       {flagged, "\\Flagged"},
                                                       {answered, "\\Answered"},
                                                       {draft, "\\Draft"}};
        // Joins the chosen names with single blanks: seen and draft give "\Seen \Draft". With no
        // flag set, the whole list is left out of the command.
        for (const auto &[set, name] : names) {
            if (!set)
                continue;
            if (flags.getSize() > 0)
                flags.appendChar(' ');
            flags.append(name);
        }
        command.append(" (");
        command.appendSb(flags);
        command.appendChar(')');
    }
    if (date && *date) {
        command.appendChar(' ');
        ok = ok && appendQuoted(command, when.getString());
    }
    if (!ok) {
        logRefused(log);
        logSendFailure("APPEND", command, log);
        return false;
    }
    // The message without surrounding white space; the literal counts the CR LF that follows.
    const char *text = mime.getString();
    // For CR LF, Hi, CR LF this gives first 2, last 4 and a length of 2, announced as {4}. A blank
    // message ends with first equal to last and is announced as {2}.
    int first = 0;
    int last = mime.getSize();
    auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (first < last && white(text[first]))
        ++first;
    while (last > first && white(text[last - 1]))
        --last;
    const int length = last - first;
    command.append(" {");
    command.appendInt(length + 2);
    command.appendChar('}');
    if (!sendLastCommand(command, log)) {
        logSendFailure("APPEND", command, log);
        return false;
    }
    m_lastIntermediate.clear();
    // The server must answer the announced size before any message bytes may follow. A refusal
    // ends the call without a further log entry here, unlike a failed wait.
    const Continuation go = awaitContinuation(tag.getString(), m_lastIntermediate, &lines, log);
    if (go == Continuation::Failed) {
        log.logError("Failed to get first APPEND response.");
        return false;
    }
    if (go == Continuation::Refused)
        return false;
    m_lastAppendedMime.clear();
    m_lastAppendedMime.appendN(text + first, length);
    // Of the four bytes sent after the message, the first CR LF completes the literal and the
    // second ends the APPEND command line.
    if (!sendText(text + first, static_cast<uint32_t>(length), log) ||
        !sendText("\r\n\r\n", 4, log)) {
        log.logError("Failed to send MIME message");
        return false;
    }
    return readResponse(tag.getString(), lines, log);
}

// The command is recorded as RAW, so getSearchIds, getFlags and getMessage yield nothing for it;
// the caller works from the lines and the status.
bool Imap::sendRawCommand(const char *text, ImapResultSet &rs, LogBase &log) {
    if (!text)
        return false;
    StringBuffer command;
    nextTag(command);
    rs.setTag(command.getString());
    rs.setCommand("RAW");
    StringBuffer body(text);
    // Trimming comes before the check, so text that ends in CR LF is accepted and only a break
    // inside it is refused.
    body.trimWhitespace();
    if (hasLineBreak(body.getString())) {
        logRefused(log);
        return false;
    }
    command.appendChar(' ');
    command.appendSb(body);
    StringBuffer tag(command.getString(), 4, 0);
    if (!sendLastCommand(command, log))
        return false;
    return readResponse(tag.getString(), rs.getLines(), log);
}

} // namespace vantrel
