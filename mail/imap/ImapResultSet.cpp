/*
 * Turns the collected lines of one answer into a status, search ids, flags, message bytes or
 * summaries. The tag and command must be set first: the tag finds the status line, and several
 * readers return nothing unless the command is the one they expect. Most readers join the lines
 * they need and search them through ImapTokens. For summaries, parseSummaries splits the answer
 * into groups for fillSummary, while parseSummary treats the whole answer as one message.
 */
#include "mail/imap/ImapResultSet.h"

#include "foundation/containers/ExtIntArray.h"
#include "foundation/log/LogBase.h"
#include "mail/imap/ImapAttachment.h"
#include "mail/imap/ImapBodyStructure.h"
#include "mail/imap/ImapMsgSummary.h"
#include "mail/imap/ImapTokens.h"

#include <climits>
#include <cstring>

namespace vantrel {

namespace {

constexpr uint32_t npos = ImapTokens::npos;

struct Flags {
    bool seen = false;
    bool deleted = false;
    bool flagged = false;
    bool answered = false;
    bool draft = false;
};

// The five system flags named in the plain text between `from` and `to`, ignoring case.
Flags findFlags(const ImapTokens &t, uint32_t from, uint32_t to) {
    Flags f;
    f.seen = t.find("\\Seen", from, to, true) != npos;
    f.deleted = t.find("\\Deleted", from, to, true) != npos;
    f.flagged = t.find("\\Flagged", from, to, true) != npos;
    f.answered = t.find("\\Answered", from, to, true) != npos;
    f.draft = t.find("\\Draft", from, to, true) != npos;
    return f;
}

// The number at `pos`, or 0.
uint32_t numberAt(const ImapTokens &t, uint32_t pos) {
    uint32_t value = 0;
    return pos != npos && t.readNumber(pos, value) ? value : 0;
}

// The string value (literal, quoted string or atom) after `pos` and blanks.
bool stringAfter(const ImapTokens &t, uint32_t pos, StringBuffer &out) {
    uint32_t end = 0;
    return t.readString(t.skipWhite(pos), out, end);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

ImapResultSet::~ImapResultSet() {
    m_lines.removeAllObjects();
}

void ImapResultSet::setCommand(const char *command) {
    m_command.setString(command ? command : "");
}

void ImapResultSet::setTag(const char *tag) {
    m_tag.setString(tag ? tag : "");
}

void ImapResultSet::join(int from, int to, StringBuffer &out) const {
    int64_t total = 0;
    for (int i = from; i < to; ++i)
        total += m_lines.elementAtT<StringBuffer>(i)->getSize();
    // The total is summed in 64 bits and capped, because the size hint is an int.
    out.expectNumBytes(static_cast<int>(std::min<int64_t>(total, INT_MAX - 1)));
    for (int i = from; i < to; ++i) {
        const StringBuffer *line = m_lines.elementAtT<StringBuffer>(i);
        out.appendN(line->getString(), line->getSize());
    }
}

// Returns the first line that begins with the tag, or null when no tag is set or no such line
// came. The line still belongs to this object.
const StringBuffer *ImapResultSet::getTaggedLine() const {
    const int n = m_tag.getSize();
    if (n == 0)
        return nullptr;
    for (int i = 0; i < m_lines.getSize(); ++i) {
        const StringBuffer *line = m_lines.elementAtT<StringBuffer>(i);
        if (line && line->getSize() >= n &&
            std::memcmp(line->getString(), m_tag.getString(), static_cast<size_t>(n)) == 0)
            return line;
    }
    return nullptr;
}

// For tag aaab and line "aaab OK done", at moves from 4 to 5 and OK is compared there, case
// included. Without a tagged line every status is false, so a false isOK does not imply isNO.
bool ImapResultSet::statusIs(const char *word) const {
    const StringBuffer *line = getTaggedLine();
    if (!line)
        return false;
    int at = m_tag.getSize();
    while (at < line->getSize() && line->charAt(at) == ' ')
        ++at;
    const int n = static_cast<int>(std::strlen(word));
    return line->getSize() - at >= n &&
           std::memcmp(line->getString() + at, word, static_cast<size_t>(n)) == 0;
}

bool ImapResultSet::isOK() const {
    return statusIs("OK");
}

bool ImapResultSet::isNO() const {
    return statusIs("NO");
}

bool ImapResultSet::isBAD() const {
    return statusIs("BAD");
}

bool ImapResultSet::isBYE() const {
    return statusIs("BYE");
}

bool ImapResultSet::isPREAUTH() const {
    return statusIs("PREAUTH");
}

// Appends to out without clearing it. "* SEARCH 2 84 882" adds 2, 84 and 882, and several SEARCH
// lines add up.
void ImapResultSet::getSearchIds(ExtIntArray &out) const {
    if (!m_command.equals("SEARCH"))
        return;
    for (int i = 0; i < m_lines.getSize(); ++i) {
        const StringBuffer *line = m_lines.elementAtT<StringBuffer>(i);
        const char *p = line->getString();
        const int size = line->getSize();
        if (size < 1 || p[0] != '*')
            continue;
        int at = 1;
        while (at < size && p[at] == ' ')
            ++at;
        if (size - at < 6 || std::memcmp(p + at, "SEARCH", 6) != 0)
            continue;
        // The numbers begin after the word and the character that follows it.
        at += 7;
        while (at < size) {
            while (at < size && p[at] == ' ')
                ++at;
            bool negative = false;
            int digits = at;
            if (digits < size && (p[digits] == '-' || p[digits] == '+')) {
                negative = p[digits] == '-';
                ++digits;
            }
            int64_t value = 0;
            int end = digits;
            // Reading stops once the value passes INT32_MAX, so the 64-bit value cannot overflow
            // however many digits follow.
            while (end < size && isDigit(p[end]) && value <= INT32_MAX) {
                value = value * 10 + (p[end] - '0');
                ++end;
            }
            // No digits here means the end of the list, normally the CR LF.
            if (end == digits)
                break;
            if (negative)
                value = -value;
            // A number beyond 32 bits ends the list, as one that cannot be read does.
            if (value > INT32_MAX || value < INT32_MIN)
                break;
            out.append(static_cast<int32_t>(value));
            // Whatever sticks to a number is skipped up to the next blank, so "12x 13" gives 12
            // and 13.
            while (end < size && p[end] != ' ')
                ++end;
            at = end;
        }
    }
}

// Takes at most one UID from a line, and only where UID is the first item in the parentheses;
// other lines add nothing.
void ImapResultSet::getUids(ExtIntArray &out) const {
    for (int i = 0; i < m_lines.getSize(); ++i) {
        const ImapTokens t(*m_lines.elementAtT<StringBuffer>(i));
        const uint32_t at = t.find("(UID ");
        uint32_t uid = 0;
        if (at != npos && t.readNumber(at + 5, uid))
            out.append(static_cast<int32_t>(uid));
    }
}

void ImapResultSet::getFullResponse(StringBuffer &out) const {
    join(0, m_lines.getSize(), out);
}

// All lines are searched as one text, so in an answer about several messages a flag is true when
// any of them has it.
bool ImapResultSet::getFlags(bool &seen, bool &deleted, bool &flagged, bool &answered,
                             bool &draft) const {
    seen = deleted = flagged = answered = draft = false;
    if (!m_command.equals("FETCH"))
        return false;
    StringBuffer text;
    join(0, m_lines.getSize(), text);
    const ImapTokens t(text);
    const Flags f = findFlags(t, 0, t.size());
    seen = f.seen;
    deleted = f.deleted;
    flagged = f.flagged;
    answered = f.answered;
    draft = f.draft;
    return true;
}

// An answer without a flag list still returns true, with out empty; false means the command was
// not FETCH. The 7 is the length of "FLAGS (".
bool ImapResultSet::getFlagsText(StringBuffer &out) const {
    out.clear();
    if (!m_command.equals("FETCH"))
        return false;
    StringBuffer text;
    join(0, m_lines.getSize(), text);
    const ImapTokens t(text);
    const uint32_t open = t.find("FLAGS (");
    if (open == npos)
        return true;
    const uint32_t close = t.find(")", open + 7);
    if (close != npos)
        out.appendN(t.data() + open + 7, static_cast<int>(close - open - 7));
    return true;
}

// Every output is reset first, so a failed call leaves an empty message and no flags.
bool ImapResultSet::getMessage(StringBuffer &out, bool &seen, bool &deleted, bool &flagged,
                               bool &answered, bool &draft, LogBase *log) const {
    out.clear();
    seen = deleted = flagged = answered = draft = false;
    if (!m_command.equals("FETCH")) {
        if (log)
            log->logError("Unexpected command, expected FETCH");
        return false;
    }
    if (!isOK()) {
        if (log)
            log->logError("IMAP message fetch failed, check the message ID to make sure it exists");
        return false;
    }
    // The first line with a "{" outside quoted strings carries the message. A literal that
    // runs to the end of its line may go on in the lines after it (lines that were cut at each
    // CR LF): then those lines are joined to it.
    int line = 0;
    for (; line < m_lines.getSize(); ++line) {
        const ImapTokens probe(*m_lines.elementAtT<StringBuffer>(line));
        uint32_t b = 0;
        uint32_t s0 = 0;
        uint32_t n0 = 0;
        if (probe.find("{") != npos || probe.nextLiteral(0, b, s0, n0))
            break;
    }
    if (line == m_lines.getSize()) {
        if (log)
            log->logError("IMAP message not found, check the message ID to make sure it exists");
        return false;
    }
    // Declared outside the block below because carrier may point to it, and the tokens read from
    // it, until the method ends.
    StringBuffer text;
    const StringBuffer *carrier = m_lines.elementAtT<StringBuffer>(line);
    {
        const ImapTokens probe(*carrier);
        uint32_t b = 0;
        uint32_t s0 = 0;
        uint32_t n0 = 0;
        const bool literal = probe.nextLiteral(0, b, s0, n0);
        // A line read whole by ImapReader goes on after its literal, at least with a closing
        // parenthesis, so it is used in place. A literal that reaches the line's last byte shows
        // that the rest may sit in later lines.
        if ((!literal || s0 + n0 == probe.size()) && line + 1 < m_lines.getSize()) {
            join(line, m_lines.getSize(), text);
            carrier = &text;
        }
    }
    const ImapTokens t(*carrier);
    uint32_t brace = t.find("{");
    uint32_t start = 0;
    uint32_t count = 0;
    // nextLiteral is tried only when no brace was found. A brace that was found but does not start
    // a readable literal is an error, and the digit after it decides which message is logged.
    if (brace == npos || !t.literalAt(brace, start, count)) {
        uint32_t literalBrace = 0;
        if (brace == npos && t.nextLiteral(0, literalBrace, start, count)) {
            brace = literalBrace;
        } else if (brace == npos) {
            if (log)
                log->logError(
                    "IMAP message not found, check the message ID to make sure it exists");
            return false;
        } else {
            if (log)
                log->logError(brace + 1 < t.size() && isDigit(t.data()[brace + 1])
                                  ? "Failed to parse message size"
                                  : "Did not receive message size");
            return false;
        }
    }
    // The flags of the answer line that carries the message, before or after its bytes.
    uint32_t lineStart = 0;
    // Moves to the start of the line that holds the brace, so flags from earlier joined lines are
    // not counted.
    for (uint32_t at = t.find("\r\n"); at != npos && at < brace; at = t.find("\r\n", at + 2))
        lineStart = at + 2;
    // The search starts after the literal, since line breaks inside the message do not end the
    // answer line.
    const uint32_t lineEnd = t.find("\r\n", start + count);
    const Flags f = findFlags(t, lineStart, lineEnd == npos ? t.size() : lineEnd);
    seen = f.seen;
    deleted = f.deleted;
    flagged = f.flagged;
    answered = f.answered;
    draft = f.draft;
    const char *data = t.data();
    uint32_t first = start;
    uint32_t last = start + count;
    auto white = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // Outer white space goes, including the CR LF that appendMime counts into its literal.
    while (first < last && white(data[first]))
        ++first;
    while (last > first && white(data[last - 1]))
        --last;
    out.appendN(data + first, static_cast<int>(last - first));
    return true;
}

// Missing items are no failure: number and size become 0, and flags and header stay as they were.
void ImapResultSet::fillSummary(const ImapTokens &t, ImapMsgSummary &out) const {
    uint32_t at = t.find("(UID ");
    // The UID need not be the first item; both search texts are five characters long, so the
    // offset below fits either.
    if (at == npos)
        at = t.find(" UID ");
    out.setNumber(numberAt(t, at == npos ? npos : at + 5));
    at = t.find("RFC822.SIZE ");
    out.setSize(numberAt(t, at == npos ? npos : at + 12));
    const uint32_t header = t.find("BODY[HEADER]");
    const uint32_t structure = t.find("BODYSTRUCTURE");
    if (structure != npos && header != npos && header > structure) {
        ImapBodyStructure body(t);
        // 13 is the length of BODYSTRUCTURE. A list that ends beyond the header's position was
        // misread, so its attachments are not taken.
        if (body.parse(structure + 13) && body.getEnd() <= header)
            body.collectAttachments(out.getAttachments());
    }
    const uint32_t open = t.find("FLAGS (");
    const uint32_t close = open == npos ? npos : t.find(")", open + 7);
    if (close != npos) {
        const Flags f = findFlags(t, open + 7, close);
        out.setFlags(f.seen, f.deleted, f.flagged, f.answered, f.draft);
    }
    if (header != npos)
        stringAfter(t, header + 12, out.getHeader());
}

// The first line opens a group whatever it holds. Lines that start no message, such as the tagged
// line, go into the group before them.
bool ImapResultSet::parseSummaries(bool byUid, ExtPtrArray &out) const {
    const int n = m_lines.getSize();
    int i = 0;
    while (i < n) {
        // A group runs from its first line to the next line that starts a message.
        int next = i + 1;
        for (; next < n; ++next) {
            const StringBuffer *line = m_lines.elementAtT<StringBuffer>(next);
            if (line->getSize() < 1 || line->charAt(0) != '*')
                continue;
            // FETCH counts only near the start of a line: in "* 12 FETCH (" it is found at offset
            // 4. The 7 extra bytes let a match that begins just before offset 20 fit completely.
            const int limit = std::min(line->getSize(), 20 + 7);
            const void *hit = memmem(line->getString(), static_cast<size_t>(limit), " FETCH ", 7);
            if (hit && static_cast<const char *>(hit) - line->getString() < 20)
                break;
        }
        // A group of one line, as the engine reads answers, is parsed where it is.
        StringBuffer text;
        if (next > i + 1)
            join(i, next, text);
        const ImapTokens t(next > i + 1 ? text : *m_lines.elementAtT<StringBuffer>(i));
        auto *summary = new ImapMsgSummary();
        summary->setByUid(byUid);
        fillSummary(t, *summary);
        out.append(summary);
        i = next;
    }
    return true;
}

// Unlike fillSummary, this ignores case, requires a header and does not set the number.
bool ImapResultSet::parseSummary(ImapMsgSummary &out) const {
    StringBuffer text;
    join(0, m_lines.getSize(), text);
    const ImapTokens t(text);
    const uint32_t header = t.find("BODY[HEADER]", 0, npos, true);
    if (header == npos)
        return false;
    uint32_t end = 0;
    const uint32_t value = t.skipWhite(header + 12);
    // The header must be a literal or a quoted string; NIL or an atom is refused. The old header
    // is cleared only after this test, so such an answer leaves it in place.
    if (value >= t.size() || (t.data()[value] != '{' && t.data()[value] != '"'))
        return false;
    out.getHeader().clear();
    if (!t.readString(value, out.getHeader(), end))
        return false;
    const uint32_t flags = t.find("FLAGS", 0, npos, true);
    if (flags != npos) {
        const uint32_t close = t.find(")", flags);
        // Without a closing parenthesis the search for flags runs to the end of the answer.
        const Flags f = findFlags(t, flags, close == npos ? t.size() : close);
        out.setFlags(f.seen, f.deleted, f.flagged, f.answered, f.draft);
    }
    const uint32_t size = t.find("RFC822.SIZE", 0, npos, true);
    if (size != npos) {
        const uint32_t blank = t.find(" ", size);
        out.setSize(numberAt(t, blank == npos ? npos : blank + 1));
    }
    const uint32_t structure = t.find("BODYSTRUCTURE", 0, npos, true);
    if (structure != npos && header > structure) {
        ImapBodyStructure body(t);
        if (body.parse(structure + 13) && body.getEnd() <= header)
            body.collectAttachments(out.getAttachments());
    }
    return true;
}

} // namespace vantrel
