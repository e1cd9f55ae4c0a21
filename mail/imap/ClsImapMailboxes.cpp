// The mailbox operations of the IMAP facade (RFC 3501 sections 6.3 and 6.4): select, list,
// create, delete, rename, subscribe, search, expunge and copy.
#include "foundation/containers/ExtIntArray.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/XString.h"
#include "include/mail/ClsImap.h"
#include "include/mail/ClsMailboxes.h"
#include "include/mail/ClsMessageSet.h"
#include "mail/imap/ImapResultSet.h"

namespace vantrel {

namespace {

// The class's header cannot name an enum from this unnamed namespace, so a verb travels to
// mailboxCommand as an int. The switch there takes kUnsubscribe as its default, so a new verb
// needs a case of its own or it would be sent as an unsubscribe.
enum MailboxVerb { kCreate, kDelete, kSubscribe, kUnsubscribe };

} // namespace

// Shared body of selectMailboxX and examineMailboxX. The argument and the login are checked before
// the engine is called, and the name goes out in its wire form. The engine's bool is the whole
// verdict here: isOK is not asked, so a failed read and a refusal end in the same error lines.
bool ClsImap::openMailbox(bool examine, XString &mailbox) {
    LogContextExitor ctx(getLog(), examine ? "ExamineMailbox" : "SelectMailbox");
    LogBase &log = getLog();
    StringBuffer name;
    if (!argText(mailbox, name, "mailbox") || !checkAuthenticated())
        return false;
    StringBuffer wire;
    encodeMailboxName(name.getString(), wire);
    ImapResultSet rs;
    const bool ok = examine ? m_engine.examineMailbox(wire.getString(), rs, log)
                            : m_engine.selectMailbox(wire.getString(), rs, log);
    // Stored before the result is looked at, so that a refused call also leaves the server's lines
    // as the last response.
    setLastResponseFrom(rs.getLines());
    if (ok) {
        m_selected = true;
        return true;
    }
    log.logError(examine ? "Failed to examine mailbox" : "Failed to select mailbox");
    log.logData("mailbox", wire.getString());
    logRefusal(nullptr);
    return false;
}

bool ClsImap::selectMailboxX(XString &mailbox) {
    return openMailbox(false, mailbox);
}

bool ClsImap::examineMailboxX(XString &mailbox) {
    return openMailbox(true, mailbox);
}

// Both arguments are encoded as mailbox names are, so the wildcard of an ASCII pattern such as
// "Work/%" passes through unchanged. `out` is filled only after an OK, and it is added to, not
// cleared first.
bool ClsImap::listMailboxesX(XString &reference, XString &pattern, ClsMailboxes &out) {
    LogContextExitor ctx(getLog(), "ListMailboxes");
    LogBase &log = getLog();
    StringBuffer ref;
    StringBuffer pat;
    if (!argText(reference, ref, "reference") || !argText(pattern, pat, "pattern"))
        return false;
    StringBuffer wireRef;
    StringBuffer wirePat;
    encodeMailboxName(ref.getString(), wireRef);
    encodeMailboxName(pat.getString(), wirePat);
    ImapResultSet rs;
    if (!m_engine.list(wireRef.getString(), wirePat.getString(), rs.getLines(), log)) {
        setLastResponseFrom(rs.getLines());
        return false;
    }
    // The engine was handed the line array alone, not the result set, so the tag must be filled in
    // before isOK can judge the answer.
    tagFromLastCommand(rs);
    ExtPtrArray &lines = rs.getLines();
    if (!rs.isOK()) {
        setLastResponseFrom(lines);
        log.logError("Failed to list mailboxes");
        log.logData("reference", wireRef.getString());
        log.logData("pattern", wirePat.getString());
        logRefusal(nullptr);
        return false;
    }
    // Parsing comes first because the loop below trims these same line objects in place; the
    // parser needs them as they were received.
    parseListAnswer(lines, out);
    for (int i = 0; i < lines.getSize(); ++i)
        lines.elementAtT<StringBuffer>(i)->trimWhitespace();
    setLastResponseFrom(lines);
    return true;
}

// Shared body of the create, delete, subscribe and unsubscribe methods, which differ in the engine
// call and the texts. `read` says only that the answer arrived; whether the server agreed is up to
// isOK. A failed read therefore returns without logging `error`, while a refusal logs it with the
// wire form of the name.
bool ClsImap::mailboxCommand(const char *context, const char *error, XString &mailbox, int which) {
    FacadeContext ctx(*this, context);
    LogBase &log = getLog();
    StringBuffer name;
    if (!argText(mailbox, name, "mailbox") || !checkAuthenticated())
        return false;
    StringBuffer wire;
    encodeMailboxName(name.getString(), wire);
    ImapResultSet rs;
    bool read = false;
    switch (which) {
    case kCreate:
        read = m_engine.createMailbox(wire.getString(), rs, log);
        break;
    case kDelete:
        read = m_engine.deleteMailbox(wire.getString(), rs, log);
        break;
    case kSubscribe:
        read = m_engine.subscribe(wire.getString(), rs, log);
        break;
    default:
        read = m_engine.unsubscribe(wire.getString(), rs, log);
        break;
    }
    // Subscribing leaves the last response as it was when it succeeds.
    const bool quietOnSuccess = which == kSubscribe || which == kUnsubscribe;
    // Even for the two quiet verbs a failure replaces the last response; only their success leaves
    // it alone.
    if (!read) {
        setLastResponseFrom(rs.getLines());
        return false;
    }
    if (rs.isOK()) {
        if (!quietOnSuccess)
            setLastResponseFrom(rs.getLines());
        return true;
    }
    setLastResponseFrom(rs.getLines());
    log.logError(error);
    log.logData("mailbox", wire.getString());
    logRefusal(nullptr);
    return false;
}

bool ClsImap::createMailboxX(XString &mailbox) {
    return mailboxCommand("CreateMailbox", "Failed to create mailbox", mailbox, kCreate);
}

bool ClsImap::deleteMailboxX(XString &mailbox) {
    return mailboxCommand("DeleteMailbox", "Failed to delete mailbox", mailbox, kDelete);
}

bool ClsImap::SubscribeX(XString &mailbox) {
    return mailboxCommand("Subscribe", "Failed to subscribe to mailbox", mailbox, kSubscribe);
}

bool ClsImap::UnsubscribeX(XString &mailbox) {
    return mailboxCommand("Unsubscribe", "Failed to unsubscribe to mailbox", mailbox, kUnsubscribe);
}

// The two names are checked and encoded separately, so one may be plain ASCII and the other not.
// As in listMailboxesX, the engine fills only the lines, and the tag is added once the answer has
// been read.
bool ClsImap::renameMailboxX(XString &from, XString &to) {
    LogContextExitor ctx(getLog(), "RenameMailbox");
    LogBase &log = getLog();
    StringBuffer oldName;
    StringBuffer newName;
    if (!argText(from, oldName, "fromMailbox") || !argText(to, newName, "toMailbox") ||
        !checkAuthenticated())
        return false;
    StringBuffer wireFrom;
    StringBuffer wireTo;
    encodeMailboxName(oldName.getString(), wireFrom);
    encodeMailboxName(newName.getString(), wireTo);
    ImapResultSet rs;
    const bool read =
        m_engine.renameMailbox(wireFrom.getString(), wireTo.getString(), rs.getLines(), log);
    setLastResponseFrom(rs.getLines());
    if (!read)
        return false;
    tagFromLastCommand(rs);
    if (rs.isOK())
        return true;
    log.logError("Failed to rename mailbox");
    log.logData("fromMailbox", wireFrom.getString());
    log.logData("toMailbox", wireTo.getString());
    logRefusal(nullptr);
    return false;
}

// Runs the search for SearchX. `out` is filled only after an OK, so a failed call leaves it
// untouched. With byUid the numbers are UIDs, otherwise message sequence numbers.
bool ClsImap::searchIds(const char *utf8, bool byUid, ExtIntArray &out) {
    LogContextExitor ctx(getLog(), byUid ? "UidSearch" : "Search2");
    LogBase &log = getLog();
    if (!checkSelected())
        return false;
    StringBuffer criteria;
    StringBuffer charset;
    searchCriteria(utf8, criteria, charset);
    if (charset.getSize() > 0)
        log.logData("charset", charset.getString());
    ImapResultSet rs;
    // Pure 7-bit criteria leave the charset empty; the engine then gets null instead of an empty
    // name.
    const char *cs = charset.getSize() > 0 ? charset.getString() : nullptr;
    const bool read = byUid ? m_engine.searchUid(cs, criteria.getString(), rs, log)
                            : m_engine.search(cs, criteria.getString(), rs, log);
    setLastResponseFrom(rs.getLines());
    if (!read)
        return false;
    if (!rs.isOK()) {
        logRefusal(nullptr);
        return false;
    }
    rs.getSearchIds(out);
    return true;
}

// Returns a new set, or null on failure; a search without hits gives an empty set, so the two can
// be told apart. The criteria are logged before the argument check takes effect, so they show up
// for a rejected argument too.
ClsMessageSet *ClsImap::SearchX(XString &criteria, bool byUid) {
    FacadeContext ctx(*this, "Search");
    LogBase &log = getLog();
    StringBuffer text;
    const bool usable = argText(criteria, text, "criteria");
    log.logData("criteria", text.getString());
    ExtIntArray ids;
    if (!usable || !searchIds(text.getString(), byUid, ids)) {
        log.logError("Search failed.");
        return nullptr;
    }
    log.logDataInt("numMessages", ids.getSize());
    auto set = new ClsMessageSet();
    set->setIds(ids, byUid);
    return set;
}

ClsMessageSet *ClsImap::GetAllUids() {
    FacadeContext ctx(*this, "GetAllUids");
    LogBase &log = getLog();
    if (!checkSelected())
        return nullptr;
    ImapResultSet rs;
    const bool read = m_engine.fetchAllUids(rs, log);
    setLastResponseFrom(rs.getLines());
    // There is a refusal to log only when the answer was read to its end; the block below then
    // handles both kinds of failure alike.
    if (read && !rs.isOK())
        logRefusal(nullptr);
    if (!read || !rs.isOK()) {
        log.logError("FetchAll failed.");
        return nullptr;
    }
    ExtIntArray uids;
    rs.getUids(uids);
    log.logDataInt("numMessages", uids.getSize());
    auto set = new ClsMessageSet();
    set->setIds(uids, true);
    return set;
}

// Sequence numbers shift when messages go: if message 2 of 5 is removed, the old number 3 becomes
// 2. Numbers kept from an earlier search without byUid then point at other messages, while UIDs
// stay valid.
bool ClsImap::expunge() {
    FacadeContext ctx(*this, "Expunge");
    if (!checkSelected())
        return false;
    ImapResultSet rs;
    const bool read = m_engine.expunge(rs.getLines(), getLog());
    setLastResponseFrom(rs.getLines());
    if (!read)
        return false;
    tagFromLastCommand(rs);
    if (rs.isOK())
        return true;
    logRefusal("Failed to expunge");
    return false;
}

// No separate expunge is requested, because IMAP's CLOSE itself removes the messages flagged
// \Deleted.
bool ClsImap::expungeAndClose() {
    FacadeContext ctx(*this, "ExpungeAndClose");
    if (!checkSelected())
        return false;
    ImapResultSet rs;
    const bool read = m_engine.closeMailbox(rs.getLines(), getLog());
    setLastResponseFrom(rs.getLines());
    if (!read)
        return false;
    tagFromLastCommand(rs);
    if (rs.isOK())
        return true;
    logRefusal("Failed to close mailbox");
    return false;
}

// The source is the selected mailbox, hence checkSelected and not just the login check. A refusal
// logs `id` together with byUid, since the same number names different messages as a UID and as a
// sequence number.
bool ClsImap::copyX(int id, bool byUid, XString &mailbox) {
    FacadeContext ctx(*this, "Copy");
    LogBase &log = getLog();
    StringBuffer name;
    if (!argText(mailbox, name, "mailbox") || !checkSelected())
        return false;
    StringBuffer wire;
    encodeMailboxName(name.getString(), wire);
    ImapResultSet rs;
    const bool read = m_engine.copyMessage(id, byUid, wire.getString(), rs.getLines(), log);
    setLastResponseFrom(rs.getLines());
    if (!read)
        return false;
    tagFromLastCommand(rs);
    if (rs.isOK())
        return true;
    log.logError("Failed to copy message");
    log.logDataInt("msgId", id);
    log.logDataInt("bUid", byUid ? 1 : 0);
    log.logData("mailbox", wire.getString());
    logRefusal(nullptr);
    return false;
}

} // namespace vantrel
