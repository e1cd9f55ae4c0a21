// Appending (RFC 3501 section 6.3.11) and flags (section 6.4.6) of the IMAP facade, and the flag
// fields of fetched e-mails.
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsEmail.h"
#include "include/mail/ClsImap.h"
#include "include/mail/ClsMessageSet.h"
#include "mail/imap/ImapResultSet.h"
#include "mime/email/Email2.h"
#include "mime/header/MimeHeader.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vantrel {

namespace {

// "vtx-imap-" and the lower-cased normalised flag name.
void flagField(const StringBuffer &normalized, StringBuffer &out) {
    // The result must match the names that flagFacts() writes at fetch time: a normalised "Seen"
    // gives "vtx-imap-seen". If the two drift apart, getMailFlag() no longer finds the fetched
    // values.
    out.setString("vtx-imap-");
    StringBuffer lower(normalized);
    lower.toLowerCaseAscii();
    out.appendSb(lower);
}

// The UID a fetch by UID wrote on the e-mail; false when there is none.
bool uidOf(const Email2 &email, int &uid) {
    StringBuffer value;
    if (!email.getHeaderField("vtx-imap-uid", value))
        return false;
    value.trimWhitespace();
    // Needed because std::strtol turns an empty string into 0 with *end at the terminator, which
    // would pass the checks below as UID 0.
    if (value.getSize() == 0)
        return false;
    // std::strtol sets errno on overflow but does not reset it on success, so an old error would
    // make a good number fail.
    errno = 0;
    char *end = nullptr;
    const long n = std::strtol(value.getString(), &end, 10);
    // Takes the value only if it was read to the end and fits an int: "12x" stops at 'x' and
    // "4294967295" is too large, so both are refused.
    if (errno != 0 || *end != '\0' || n < 0 || n > INT32_MAX)
        return false;
    uid = static_cast<int>(n);
    return true;
}

} // namespace

bool ClsImap::AppendMimeX(XString &mailbox, XString &mime) {
    StringBuffer name;
    if (!argText(mailbox, name, "mailbox")) {
        // The check is repeated inside a context so that its error is logged under AppendMime. On
        // the good path appendMimeText() opens that context itself.
        FacadeContext ctx(*this, "AppendMime");
        argText(mailbox, name, "mailbox");
        return false;
    }
    return appendMimeText(name.getString(), mime.getUtf8Sb());
}

bool ClsImap::AppendMailX(XString &mailbox, ClsEmail *email) {
    StringBuffer mime;
    StringBuffer name;
    {
        FacadeContext ctx(*this, "AppendMail");
        if (!email) {
            getLog().logError("email parameter is NULL");
            return false;
        }
        if (!argText(mailbox, name, "mailbox"))
            return false;
        email->GetMime(mime);
    }
    return appendMimeText(name.getString(), mime);
}

// Works out the date for the message and passes it on with the seen setting. The four false
// arguments are deleted, flagged, answered and draft, in that order.
bool ClsImap::appendMimeText(const char *mailbox, const StringBuffer &mime) {
    FacadeContext ctx(*this, "AppendMime");
    if (!mailbox) {
        getLog().logError("NULL parameter");
        return false;
    }
    StringBuffer date;
    if (m_appendDate) {
        StringBuffer header;
        const char *text = mime.getString();
        const char *blank = std::strstr(text, "\r\n\r\n");
        // The header part includes the blank line: if that starts at offset 100, 104 bytes are
        // taken. Without a blank line the whole text counts as header.
        header.appendN(text, blank ? static_cast<int>(blank - text) + 4 : mime.getSize());
        MimeHeader fields;
        fields.loadMimeHeaderText(header.getString());
        StringBuffer value;
        fields.getField("Date", value);
        value.trimWhitespace();
        // With no Date field, or an empty one, date stays an empty string and is passed to
        // Append() like that.
        if (value.getSize() > 0)
            appendDate(value.getString(), date);
    }
    return Append(mailbox, mime, date.getString(), m_appendSeen, false, false, false, false);
}

// Needs a login but no selected mailbox, since the target is named in the command. Success takes
// both a complete exchange and a tagged OK.
bool ClsImap::Append(const char *mailbox, const StringBuffer &mime, const char *date, bool seen,
                     bool deleted, bool flagged, bool answered, bool draft) {
    LogContextExitor ctx(getLog(), "Append");
    LogBase &log = getLog();
    if (!checkAuthenticated())
        return false;
    StringBuffer wire;
    // The name is encoded for the wire, and the error log below shows this encoded form, which can
    // differ from the name the caller gave.
    encodeMailboxName(mailbox, wire);
    ImapResultSet rs;
    const bool read = m_engine.appendMime(wire.getString(), mime, date, seen, deleted, flagged,
                                          answered, draft, rs.getLines(), rs, log);
    setLastResponseFrom(rs.getLines());
    if (read && rs.isOK())
        return true;
    // A refusal of the command line arrives as its tagged answer, before the message is sent.
    if (!rs.getTaggedLine())
        return false;
    log.logError("Failed to append message");
    log.logData("mailbox", wire.getString());
    logRefusal(nullptr);
    return false;
}

// Changes one system flag of one message; add decides between setting and removing it.
bool ClsImap::setFlag(int id, bool byUid, const char *normalized, bool add) {
    LogContextExitor ctx(getLog(), "SetFlag");
    LogBase &log = getLog();
    if (!checkSelected())
        return false;
    ImapResultSet rs;
    const bool read = m_engine.storeSystemFlag(id, byUid, add, normalized, rs.getLines(), log);
    setLastResponseFrom(rs.getLines());
    if (!read)
        return false;
    // storeSystemFlag() was given only the lines of rs, so the tag has to be filled in before
    // isOK() is asked.
    tagFromLastCommand(rs);
    if (rs.isOK())
        return true;
    log.logError("Failed to store flag");
    log.logDataInt("msgId", id);
    log.logData("flag", normalized);
    logRefusal(nullptr);
    return false;
}

// Any value other than 0 sets the flag and 0 removes it. The name is normalised here because
// setFlag() expects it that way.
bool ClsImap::SetFlagX(int id, bool byUid, XString &flag, int value) {
    LogContextExitor ctx(getLog(), "SetFlag");
    StringBuffer normalized;
    normalizeFlag(flag.getUtf8(), normalized);
    return setFlag(id, byUid, normalized.getString(), value != 0);
}

// Unlike setFlag(), this sends the flag text as the caller gave it, without normalising, and goes
// through the engine's keyword command.
bool ClsImap::storeFlags(int id, bool byUid, const char *flags, bool add) {
    LogContextExitor ctx(getLog(), "StoreFlags");
    LogBase &log = getLog();
    if (!checkSelected())
        return false;
    ImapResultSet rs;
    const bool read = m_engine.storeKeyword(id, byUid, add, flags, rs.getLines(), log);
    setLastResponseFrom(rs.getLines());
    if (!read)
        return false;
    tagFromLastCommand(rs);
    if (rs.isOK())
        return true;
    log.logError("Failed to store flags");
    log.logDataInt("msgId", id);
    log.logData("flags", flags);
    logRefusal(nullptr);
    return false;
}

bool ClsImap::StoreFlagsX(int id, bool byUid, XString &flags, int value) {
    LogContextExitor ctx(getLog(), "StoreFlags");
    StringBuffer text;
    if (!argText(flags, text, "flagNames"))
        return false;
    return storeFlags(id, byUid, text.getString(), value != 0);
}

// Sends one command per message and goes on after a failure. False therefore means that at least
// one message failed, while others may have been changed. An empty set gives true.
bool ClsImap::SetFlagsX(ClsMessageSet &set, XString &flag, int value) {
    FacadeContext ctx(*this, "SetFlags");
    bool all = true;
    for (int i = 0; i < set.GetCount(); ++i) {
        if (!SetFlagX(set.GetId(i), set.HasUids(), flag, value))
            all = false;
    }
    return all;
}

// Shared by the two delete-flag operations, with context naming the caller in the log. The engine
// gets the whole result set here, so no tag has to be taken from the last command. The message is
// only marked, not expunged.
bool ClsImap::markDeleted(const char *context, int id, bool byUid) {
    LogContextExitor ctx(getLog(), context);
    LogBase &log = getLog();
    if (!checkSelected())
        return false;
    ImapResultSet rs;
    const bool read =
        byUid ? m_engine.markDeletedUid(id, rs, log) : m_engine.markDeleted(id, rs, log);
    setLastResponseFrom(rs.getLines());
    if (!read)
        return false;
    if (rs.isOK())
        return true;
    log.logError("Failed to store flag");
    log.logDataInt("msgId", id);
    logRefusal(nullptr);
    return false;
}

bool ClsImap::SetDeleteFlag(int number) {
    return markDeleted("SetDeleteFlag", number, false);
}

bool ClsImap::UidSetDeleteFlag(int uid) {
    return markDeleted("UidSetDeleteFlag", uid, true);
}

// Works only on e-mails that carry the UID field, which a fetch by UID writes. The UID holds for
// the mailbox it was fetched from, so that mailbox must be the selected one.
bool ClsImap::setMailFlag(Email2 *email, const char *flag, int value) {
    FacadeContext ctx(*this, "SetMailFlag");
    if (!email) {
        getLog().logError("email parameter is NULL");
        return false;
    }
    int uid = 0;
    if (!uidOf(*email, uid)) {
        getLog().logError("Failed to get UID for email");
        return false;
    }
    StringBuffer normalized;
    normalizeFlag(flag, normalized);
    if (!setFlag(uid, true, normalized.getString(), value != 0))
        return false;
    StringBuffer field;
    flagField(normalized, field);
    // The field changes only after the server has accepted the flag, so the e-mail does not show a
    // state that was refused.
    email->setHeaderField(field.getString(), value != 0 ? "YES" : "NO");
    return true;
}

// Reads the e-mail's own field and asks no server, so the answer is as old as the last fetch,
// setMailFlag() or refetchMailFlags(). A null e-mail, a missing field and any value but "YES" all
// give 0.
int ClsImap::getMailFlag(Email2 *email, const char *flag) {
    FacadeContext ctx(*this, "GetMailFlag");
    if (!email)
        return 0;
    StringBuffer normalized;
    normalizeFlag(flag, normalized);
    StringBuffer field;
    flagField(normalized, field);
    StringBuffer value;
    return email->getHeaderField(field.getString(), value) && value.equalsIgnoreCase("YES") ? 1 : 0;
}

bool ClsImap::SetMailFlagX(ClsEmail *email, XString &flag, int value) {
    // A null facade is passed on as a null Email2, so that setMailFlag() reports it in the log
    // under its own context.
    return setMailFlag(email ? email->getEmail2() : nullptr, flag.getUtf8(), value);
}

int ClsImap::GetMailFlagX(ClsEmail *email, XString &flag) {
    return getMailFlag(email ? email->getEmail2() : nullptr, flag.getUtf8());
}

bool ClsImap::RefetchMailFlags(ClsEmail *email) {
    return refetchMailFlags(email ? email->getEmail2() : nullptr);
}

// Brings the five system flag fields in line with the server. Other flags are not refreshed.
bool ClsImap::refetchMailFlags(Email2 *email) {
    FacadeContext ctx(*this, "RefetchMailFlags");
    if (!email) {
        getLog().logError("email parameter is NULL");
        return false;
    }
    int uid = 0;
    if (!uidOf(*email, uid))
        return false;
    bool seen, deleted, flagged, answered, draft;
    // Leaving here on failure keeps the old fields untouched; they are rewritten together or not
    // at all.
    if (!fetchFlags(uid, true, seen, deleted, flagged, answered, draft))
        return false;
    const std::pair<const char *, bool> fields[] = {{"vtx-imap-seen", seen},
                                                    {"vtx-imap-answered", answered},
                                                    {"vtx-imap-deleted", deleted},
                                                    {"vtx-imap-flagged", flagged},
                                                    {"vtx-imap-draft", draft}};
    for (const auto &[name, set] : fields)
        email->setHeaderField(name, set ? "YES" : "NO");
    return true;
}

} // namespace vantrel
