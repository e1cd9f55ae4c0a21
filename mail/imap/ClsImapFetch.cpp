// The fetch operations of the IMAP facade (RFC 3501 section 6.4.5): messages, headers, header
// summaries and flags, as MIME text or as e-mails with their vtx-imap-* facts.
#include "foundation/containers/ExtIntArray.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/Logger.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsEmail.h"
#include "include/mime/ClsEmailBundle.h"
#include "include/mail/ClsImap.h"
#include "include/mail/ClsMessageSet.h"
#include "include/foundation/ClsStringArray.h"
#include "mail/imap/ImapAttachment.h"
#include "mail/imap/ImapMsgSummary.h"
#include "mail/imap/ImapResultSet.h"
#include "mail/imap/ImapTokens.h"
#include "mime/email/Email2.h"

#include <cctype>
#include <cstring>
#include <string>

namespace vantrel {

namespace {

// Upper limit of ids in one summary FETCH, which keeps the command line bounded. In
// fetchSummariesOfIds 2500 ids go out as 1000, 1000 and 500.
constexpr int kSummaryBatch = 1000;

const char *yesNo(bool value) {
    return value ? "YES" : "NO";
}

// The order of the flags differs from that of fetchComplete(), which has seen, deleted, flagged,
// answered, draft. All are bool, so the compiler does not notice a swap.
void flagFacts(bool seen, bool answered, bool deleted, bool flagged, bool draft, ImapFacts &out) {
    out.emplace_back("vtx-imap-seen", yesNo(seen));
    out.emplace_back("vtx-imap-answered", yesNo(answered));
    out.emplace_back("vtx-imap-deleted", yesNo(deleted));
    out.emplace_back("vtx-imap-flagged", yesNo(flagged));
    out.emplace_back("vtx-imap-draft", yesNo(draft));
}

// Matches the prefixes "vtx-" and "vtz-" in any case, so "VTX-Imap-Uid" is found. The size check
// covers the reads of p[0] to p[3].
bool isLibraryField(const StringBuffer &name) {
    const char *p = name.getString();
    if (name.getSize() < 4 || p[3] != '-')
        return false;
    const char a = static_cast<char>(std::tolower(static_cast<unsigned char>(p[0])));
    const char b = static_cast<char>(std::tolower(static_cast<unsigned char>(p[1])));
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(p[2])));
    return a == 'v' && b == 't' && (c == 'x' || c == 'z');
}

// Whether the untagged FETCH line is the answer for the message: its sequence number, or the
// UID item it carries.
bool fetchLineFor(const StringBuffer &line, int id, bool byUid) {
    // For "* 12 FETCH (UID 345 FLAGS (\Seen))" the number read is 12. With byUid false the line
    // belongs to id 12, with byUid true to id 345.
    const ImapTokens t(line);
    if (t.size() < 2 || t.data()[0] != '*' || t.data()[1] != ' ')
        return false;
    uint32_t number = 0;
    uint32_t end = 0;
    if (!t.readNumber(t.skipBlanks(2), number, &end))
        return false;
    const uint32_t fetch = t.skipBlanks(end);
    // The word must stand directly after the number, which rules out other untagged lines such as
    // "* 12 EXISTS".
    if (t.find("FETCH", fetch, fetch + 5, true) != fetch)
        return false;
    if (!byUid)
        return static_cast<int64_t>(number) == id;
    // "UID " may also turn up inside a longer word, so a hit counts only after '(' or a blank and
    // with a number behind it; otherwise the search moves on. The first real UID item decides.
    // Reading the byte before is in range because the search starts behind FETCH.
    for (uint32_t at = t.find("UID ", fetch + 5, ImapTokens::npos, true); at != ImapTokens::npos;
         at = t.find("UID ", at + 4, ImapTokens::npos, true)) {
        const char before = t.data()[at - 1];
        uint32_t uid = 0;
        if ((before == '(' || before == ' ') && t.readNumber(at + 4, uid))
            return static_cast<int64_t>(uid) == id;
    }
    return false;
}

} // namespace

// The one path by which whole messages are fetched; the single, bundle and chunk operations all
// end here. Text and flags are reset first, so a failed command leaves them empty and false.
// m_lastResponse holds the raw answer while the result is checked and is then replaced by a short
// status line, such as "Fetch single complete, message ID = 7", so that it does not keep the whole
// message.
bool ClsImap::fetchComplete(int id, bool byUid, StringBuffer &mime, bool &seen, bool &deleted,
                            bool &flagged, bool &answered, bool &draft) {
    LogContextExitor ctx(getLog(), byUid ? "UidFetchSingleComplete" : "FetchSingleComplete");
    LogBase &log = getLog();
    mime.clear();
    seen = deleted = flagged = answered = draft = false;
    ImapResultSet rs;
    const bool read =
        byUid ? m_engine.fetchMessageUid(id, rs, log) : m_engine.fetchMessage(id, rs, log);
    setLastResponseFrom(rs.getLines());
    if (!read)
        return false;
    if (!rs.isOK()) {
        log.logError(byUid ? "Failed to fetch email by UID"
                           : "Failed to fetch email by sequence number");
        log.logDataInt(byUid ? "uid" : "seqNum", id);
        logRefusal(nullptr);
        return false;
    }
    // A tagged OK does not prove that a message came with it, so a missing body is a failure of
    // its own.
    if (!rs.getMessage(mime, seen, deleted, flagged, answered, draft, &log)) {
        if (!byUid)
            log.logDataInt("seqNum", id);
        m_lastResponse.setString("Failed to Fetch message from IMAP server, message ID = ");
        m_lastResponse.appendInt(id);
        return false;
    }
    m_lastResponse.setString("Fetch single complete, message ID = ");
    m_lastResponse.appendInt(id);
    return true;
}

bool ClsImap::fetchSingleCompleteX(int number, XString &mime, bool &seen, bool &deleted,
                                   bool &flagged, bool &answered, bool &draft) {
    StringBuffer text;
    const bool ok = fetchComplete(number, false, text, seen, deleted, flagged, answered, draft);
    // Assigned on failure as well, so that text from an earlier call does not stay in the caller's
    // string.
    mime.setFromUtf8N(text.getString(), text.getSize());
    return ok;
}

bool ClsImap::uidFetchSingleCompleteX(int uid, XString &mime, bool &seen, bool &deleted,
                                      bool &flagged, bool &answered, bool &draft) {
    StringBuffer text;
    const bool ok = fetchComplete(uid, true, text, seen, deleted, flagged, answered, draft);
    mime.setFromUtf8N(text.getString(), text.getSize());
    return ok;
}

// Same course as fetchComplete(), but for the header alone.
bool ClsImap::fetchHeaderText(int id, bool byUid, StringBuffer &out) {
    LogContextExitor ctx(getLog(), byUid ? "UidFetchSingleHeader" : "FetchSingleHeader");
    LogBase &log = getLog();
    out.clear();
    ImapResultSet rs;
    const bool read =
        byUid ? m_engine.fetchHeaderUid(id, rs, log) : m_engine.fetchHeader(id, rs, log);
    setLastResponseFrom(rs.getLines());
    if (!read)
        return false;
    if (!rs.isOK()) {
        log.logError(byUid ? "Failed to fetch header by UID"
                           : "Failed to fetch header by sequence number");
        logRefusal(nullptr);
        return false;
    }
    // getMessage() demands these, but a header fetch has no use for them; they are not read
    // afterwards.
    bool seen, deleted, flagged, answered, draft;
    // On this failure the last response stays the server's raw answer, where fetchComplete() puts
    // a message of its own.
    if (!rs.getMessage(out, seen, deleted, flagged, answered, draft, &log))
        return false;
    m_lastResponse.setString("Fetch single header, message ID = ");
    m_lastResponse.appendInt(id);
    return true;
}

bool ClsImap::fetchSingleHeaderX(int number, XString &header) {
    StringBuffer text;
    const bool ok = fetchHeaderText(number, false, text);
    header.setFromUtf8N(text.getString(), text.getSize());
    return ok;
}

bool ClsImap::uidFetchSingleHeaderX(int uid, XString &header) {
    StringBuffer text;
    const bool ok = fetchHeaderText(uid, true, text);
    header.setFromUtf8N(text.getString(), text.getSize());
    return ok;
}

bool ClsImap::FetchSingleAsMimeX(int id, bool byUid, XString &out) {
    LogContextExitor ctx(getLog(), "FetchSingleAsMime");
    out.clear();
    StringBuffer mime;
    bool seen, deleted, flagged, answered, draft;
    if (!fetchComplete(id, byUid, mime, seen, deleted, flagged, answered, draft))
        return false;
    // The bytes are taken as ANSI here, while fetchSingleCompleteX() reads the same text as UTF-8.
    // For bytes above 127 the two can give different strings.
    out.setFromAnsiN(mime.getString(), mime.getSize());
    return true;
}

// Messages that cannot be fetched are left out, so the array may be shorter than the set and its
// indexes need not match those of the set. The caller gets the new array, never null, and has to
// release it.
ClsStringArray *ClsImap::FetchBundleAsMime(ClsMessageSet &set) {
    FacadeContext ctx(*this, "FetchBundleAsMime");
    auto array = new ClsStringArray();
    for (int i = 0; i < set.GetCount(); ++i) {
        StringBuffer mime;
        bool seen, deleted, flagged, answered, draft;
        if (fetchComplete(set.GetId(i), set.HasUids(), mime, seen, deleted, flagged, answered,
                          draft))
            array->appendString(mime.getString());
    }
    return array;
}

// Fetches one message's summary.
bool ClsImap::fetchSummary(int id, bool byUid, ImapMsgSummary &out) {
    LogContextExitor ctx(getLog(), "FetchSummary");
    LogBase &log = getLog();
    ImapResultSet rs;
    const bool read = m_engine.fetchSummary(id, byUid, rs, log);
    setLastResponseFrom(rs.getLines());
    if (!read)
        return false;
    if (!rs.isOK()) {
        log.logError("Failed to fetch email summary");
        log.logDataInt("msgID", id);
        log.logDataInt("bUid", byUid ? 1 : 0);
        logRefusal(nullptr);
        return false;
    }
    const bool ok = rs.parseSummary(out);
    // The number stored is the id that was asked for, not one read from the answer. summaryFacts()
    // later writes it as the UID when byUid is set, so the two values must be set together.
    out.setNumber(static_cast<uint32_t>(id));
    out.setByUid(byUid);
    return ok;
}

// One command for a whole comma list. fetchHeaderEmails() and fetchSummariesOfIds() pass the same
// list for batch after batch, so the summaries of earlier batches must stay in it.
bool ClsImap::fetchMultipleSummaries(const char *ids, bool byUid, ExtPtrArray &out) {
    LogContextExitor ctx(getLog(), "FetchMultipleSummaries");
    LogBase &log = getLog();
    ImapResultSet rs;
    const bool read = m_engine.fetchSummaries(ids, byUid, rs, log);
    setLastResponseFrom(rs.getLines());
    if (!read)
        return false;
    if (!rs.isOK()) {
        logRefusal(nullptr);
        return false;
    }
    return rs.parseSummaries(byUid, out);
}

// Splits a comma list of any length into batches. A null list is treated as an empty one, and when
// there are no parts the result is true without a command being sent.
bool ClsImap::fetchSummariesOfIds(const char *ids, bool byUid, ExtPtrArray &out) {
    StringBuffer text(ids ? ids : "");
    text.trimWhitespace();
    ExtPtrArray parts;
    text.split(parts, ',', false, false);
    bool ok = true;
    StringBuffer batch;
    int inBatch = 0;
    for (int i = 0; i < parts.getSize() && ok; ++i) {
        // The test on inBatch, not on i, keeps a new batch from starting with a comma.
        if (inBatch > 0)
            batch.appendChar(',');
        batch.appendSb(*parts.elementAtT<StringBuffer>(i));
        // A batch goes out when it is full or when the last part has been added. With 2500 parts
        // that is after the 1000th, the 2000th and the 2500th. Both the text and the counter must
        // be reset, or the next command would repeat ids already fetched.
        if (++inBatch == kSummaryBatch || i == parts.getSize() - 1) {
            ok = fetchMultipleSummaries(batch.getString(), byUid, out);
            batch.clear();
            inBatch = 0;
        }
    }
    // A failed batch ends the loop through ok rather than by a return, so the parts are released
    // on that path too.
    parts.removeAllObjects();
    return ok;
}

// Leaves in rs just the one line that carries the flags of the wanted message. A server may send
// FETCH lines for other messages in the same answer, when their flags were changed elsewhere, and
// parsing the full answer could report those flags instead.
bool ClsImap::fetchFlagsAnswer(int id, bool byUid, ImapResultSet &rs) {
    LogBase &log = getLog();
    ImapResultSet answer;
    const bool read = m_engine.fetchFlags(id, byUid, answer, log);
    setLastResponseFrom(answer.getLines());
    if (!read)
        return false;
    if (!answer.isOK()) {
        log.logError("Failed to fetch flags");
        log.logDataInt("msgId", id);
        logRefusal(nullptr);
        return false;
    }
    rs.setCommand("FETCH");
    rs.setTag(answer.getTag().getString());
    const ExtPtrArray &lines = answer.getLines();
    for (int i = 0; i < lines.getSize(); ++i) {
        const StringBuffer *line = lines.elementAtT<StringBuffer>(i);
        // Both tests are needed: the line must belong to the message, and it must carry a FLAGS
        // item, since a FETCH line can hold other items only.
        if (fetchLineFor(*line, id, byUid) &&
            ImapTokens(*line).find("FLAGS (", 0, ImapTokens::npos, true) != ImapTokens::npos) {
            // A copy is stored because answer, which holds the original line, goes away at the end
            // of this method.
            rs.getLines().append(new StringBuffer(*line));
            return true;
        }
    }
    // dovecot answers OK without a FETCH line for a UID that is gone.
    log.logError("The answer holds no flags for the message");
    log.logDataInt("msgId", id);
    logRefusal(nullptr);
    return false;
}

bool ClsImap::FetchFlagsStrX(int id, bool byUid, XString &out) {
    LogContextExitor ctx(getLog(), "FetchFlags");
    out.clear();
    ImapResultSet rs;
    StringBuffer flags;
    if (!fetchFlagsAnswer(id, byUid, rs) || !rs.getFlagsText(flags))
        return false;
    out.setFromUtf8N(flags.getString(), flags.getSize());
    m_lastResponse.setString("Fetch flags, message ID = ");
    m_lastResponse.appendInt(id);
    return true;
}

bool ClsImap::fetchFlags(int id, bool byUid, bool &seen, bool &deleted, bool &flagged,
                         bool &answered, bool &draft) {
    LogContextExitor ctx(getLog(), "FetchFlags");
    // Set to false up front, so when no flags arrive they look like those of an unmarked message.
    // Only the return value tells the two cases apart.
    seen = deleted = flagged = answered = draft = false;
    ImapResultSet rs;
    if (!fetchFlagsAnswer(id, byUid, rs) || !rs.getFlags(seen, deleted, flagged, answered, draft))
        return false;
    m_lastResponse.setString("Fetch flags, message ID = ");
    m_lastResponse.appendInt(id);
    return true;
}

// Nothing is parsed: the subjects reach the caller only as raw lines in the last response. The
// result tells whether the answer was read, not whether its tagged status was OK.
bool ClsImap::FetchAllSubjects() {
    LogContextExitor ctx(getLog(), "FetchAllSubjects");
    ImapResultSet rs;
    const bool read = m_engine.fetchSubjects(rs, getLog());
    setLastResponseFrom(rs.getLines());
    return read;
}

// Gives the caller a new e-mail to own, or null when the text does not parse. Details of the
// parsing go to the log passed in, which the callers keep apart from the facade's own.
Email2 *ClsImap::emailFromMime(const StringBuffer &mime, bool unwrap, LogBase &log) {
    LogContextExitor ctx(log, "LoadMime");
    Email2 *email = Email2::createFromMimeText(mime, unwrap, false, &log);
    if (!email) {
        log.logError("Failed to create email object from MIME string");
        return nullptr;
    }
    // The library's own fields come only from this fetch, never from the message.
    for (int i = email->getNumHeaderFields() - 1; i >= 0; --i) {
        StringBuffer name;
        if (email->getHeaderNameAt(i, name) && isLibraryField(name))
            email->removeHeaderField(name.getString());
    }
    return email;
}

// The UID is written only for a fetch by UID. Setting or refetching flags on an e-mail later
// depends on that field, so e-mails fetched by sequence number cannot be used there.
void ClsImap::summaryFacts(const ImapMsgSummary &summary, bool byUid, ImapFacts &out) {
    if (byUid)
        out.emplace_back("vtx-imap-uid", std::to_string(summary.getNumber()));
    out.emplace_back("vtx-imap-isUid", yesNo(byUid));
    flagFacts(summary.isSeen(), summary.isAnswered(), summary.isDeleted(), summary.isFlagged(),
              summary.isDraft(), out);
    out.emplace_back("vtx-imap-totalSize", std::to_string(summary.getSize()));
    out.emplace_back("vtx-imap-numAttach", std::to_string(summary.getNumAttachments()));
    for (int i = 0; i < summary.getNumAttachments(); ++i) {
        const ImapAttachment *a = summary.getAttachment(i);
        // Attachment fields count from 1 while the index counts from 0: the first attachment gives
        // "vtx-imap-attach-nm-1" and "vtx-imap-attach-sz-1".
        const std::string n = std::to_string(i + 1);
        out.emplace_back("vtx-imap-attach-nm-" + n, a->getFileName().getString());
        out.emplace_back("vtx-imap-attach-sz-" + n, std::to_string(a->getSize()));
    }
}

// Returns the e-mail and its facts separately, so that each caller can decide how to wrap them.
// The facts are cleared first and stay empty when null is returned.
Email2 *ClsImap::fetchSingleEmail(int id, bool byUid, ImapFacts &facts) {
    LogContextExitor ctx(getLog(), "FetchSingle");
    LogBase &log = getLog();
    facts.clear();
    StringBuffer mime;
    bool seen, deleted, flagged, answered, draft;
    if (!fetchComplete(id, byUid, mime, seen, deleted, flagged, answered, draft))
        return nullptr;
    // A log of its own takes the parser's output, which is copied into the facade's log only if
    // the parsing fails.
    Logger mailman;
    Email2 *email = emailFromMime(mime, m_autoUnwrap, mailman);
    if (!email) {
        log.logError("Failed to load MIME");
        StringBuffer text;
        mailman.getTextLog(text);
        log.logData("info", text.getString());
        return nullptr;
    }
    if (byUid)
        facts.emplace_back("vtx-imap-uid", std::to_string(id));
    facts.emplace_back("vtx-imap-isUid", yesNo(byUid));
    flagFacts(seen, answered, deleted, flagged, draft, facts);
    return email;
}

// Fields are added here, not replaced. That gives no doubles because emailFromMime() has already
// removed fields with the same prefix that came with the message.
void ClsImap::writeFacts(ClsEmail &email, const ImapFacts &facts) {
    for (const auto &[name, value] : facts)
        email.AddHeaderField(name.c_str(), value.c_str());
}

namespace {

// A new facade owning the fetched e-mail, its facts written; null stays null.
ClsEmail *wrapFetched(Email2 *email, const ImapFacts &facts) {
    if (!email)
        return nullptr;
    auto *wrapped = new ClsEmail(email);
    ClsImap::writeFacts(*wrapped, facts);
    return wrapped;
}

// The sink of the many-message fetches that files each e-mail into the bundle.
ImapFetchedSink bundleSink(ClsEmailBundle &bundle) {
    // The bundle is captured by reference, so the sink must not outlive it. The fetch methods here
    // call a sink only with an e-mail that was loaded, so no null is filed.
    return [&bundle](Email2 *email, const ImapFacts &facts) {
        bundle.appendEmail(wrapFetched(email, facts));
    };
}

} // namespace

// Null means that the fetch or the parsing failed; the log holds the reason.
ClsEmail *ClsImap::FetchSingle(int id, bool byUid) {
    ImapFacts facts;
    Email2 *email = fetchSingleEmail(id, byUid, facts);
    return wrapFetched(email, facts);
}

ClsEmail *ClsImap::FetchSingleHeader(int id, bool byUid) {
    ImapFacts facts;
    Email2 *email = fetchSingleHeaderEmail(id, byUid, facts);
    return wrapFetched(email, facts);
}

// Always returns a bundle. Messages that failed are simply missing from it, so compare its size
// with that of the set to notice them.
ClsEmailBundle *ClsImap::FetchBundle(ClsMessageSet &set) {
    auto *bundle = new ClsEmailBundle();
    fetchBundleEmails(set, bundleSink(*bundle));
    return bundle;
}

ClsEmailBundle *ClsImap::FetchHeaders(ClsMessageSet &set) {
    auto *bundle = new ClsEmailBundle();
    // The bool result is dropped, so a bundle cut short by a failed batch looks like a complete
    // one; only the log tells.
    fetchHeaderEmails(set, bundleSink(*bundle));
    return bundle;
}

ClsEmailBundle *ClsImap::FetchChunk(int first, int count, ClsMessageSet &failed,
                                    ClsMessageSet &fetched) {
    auto *bundle = new ClsEmailBundle();
    fetchChunkEmails(first, count, failed, fetched, bundleSink(*bundle));
    return bundle;
}

// Built from a summary rather than a plain header fetch, because the size and attachment facts
// come from the summary.
Email2 *ClsImap::fetchSingleHeaderEmail(int id, bool byUid, ImapFacts &facts) {
    LogContextExitor ctx(getLog(), "FetchSingleHeader");
    facts.clear();
    ImapMsgSummary summary;
    if (!fetchSummary(id, byUid, summary))
        return nullptr;
    Logger mailman;
    Email2 *email = emailFromMime(summary.getHeader(), false, mailman);
    if (!email)
        return nullptr;
    summaryFacts(summary, byUid, facts);
    return email;
}

void ClsImap::fetchBundleEmails(ClsMessageSet &set, const ImapFetchedSink &sink) {
    FacadeContext ctx(*this, "FetchBundle");
    for (int i = 0; i < set.GetCount(); ++i) {
        ImapFacts facts;
        if (Email2 *email = fetchSingleEmail(set.GetId(i), set.HasUids(), facts))
            sink(email, facts);
    }
}

// Works in two passes: first all summaries are fetched in batches, then each is turned into an
// e-mail for the sink. A failed batch stops the fetching, but the summaries already received are
// still delivered, so a false result can come with some e-mails. A header that does not parse is
// skipped and does not change the result.
bool ClsImap::fetchHeaderEmails(ClsMessageSet &set, const ImapFetchedSink &sink) {
    FacadeContext ctx(*this, "FetchHeaders");
    LogBase &log = getLog();
    const bool byUid = set.HasUids();
    log.logDataInt("messageCount", set.GetCount());
    log.logData("fetchMethod",
                byUid ? "Fetching headers by UID" : "Fetching headers by sequence numbers");
    ExtPtrArray lists;
    set.toCommaListChunks(kSummaryBatch, lists);
    log.logDataInt("numFetchSets", lists.getSize());
    ExtPtrArray summaries;
    bool ok = true;
    for (int i = 0; i < lists.getSize(); ++i) {
        const StringBuffer *list = lists.elementAtT<StringBuffer>(i);
        log.logData("fetching", list->getString());
        if (!fetchMultipleSummaries(list->getString(), byUid, summaries)) {
            log.logError("Failed to fetch multiple summaries");
            ok = false;
            break;
        }
    }
    log.logDataInt("numHeadersFetched", summaries.getSize());
    Logger mailman;
    for (int i = 0; i < summaries.getSize(); ++i) {
        const ImapMsgSummary *summary = summaries.elementAtT<ImapMsgSummary>(i);
        // One log serves all summaries, so it is emptied each time; otherwise a failure would be
        // reported together with the output of earlier headers.
        mailman.clearLog();
        Email2 *email = emailFromMime(summary->getHeader(), true, mailman);
        if (!email) {
            log.logError("MailMan.LoadMime failed.");
            StringBuffer text;
            mailman.getTextLog(text);
            log.logData("mailmanLog", text.getString());
            continue;
        }
        ImapFacts facts;
        summaryFacts(*summary, byUid, facts);
        sink(email, facts);
    }
    // The summaries can go now because the facts hold their own copies of the names and numbers as
    // strings.
    summaries.removeAllObjects();
    lists.removeAllObjects();
    return ok;
}

void ClsImap::fetchChunkEmails(int first, int count, ClsMessageSet &failed, ClsMessageSet &fetched,
                               const ImapFetchedSink &sink) {
    FacadeContext ctx(*this, "FetchChunk");
    ExtIntArray good;
    ExtIntArray bad;
    // The 64-bit counter keeps first + count from overflowing. With first 2147483646 and count 5,
    // two numbers are tried and the loop stops at INT32_MAX. A count of zero or less fetches
    // nothing.
    for (int64_t n = first; n < static_cast<int64_t>(first) + count && n <= INT32_MAX; ++n) {
        const int number = static_cast<int>(n);
        ImapFacts facts;
        if (Email2 *email = fetchSingleEmail(number, false, facts)) {
            good.append(number);
            sink(email, facts);
        } else {
            bad.append(number);
        }
    }
    // Both sets are filled after the loop, also when a list is empty, and they hold sequence
    // numbers, as the fetches above use no UIDs. Each number tried ends up in exactly one of them.
    failed.setIds(bad, false);
    fetched.setIds(good, false);
}

} // namespace vantrel
