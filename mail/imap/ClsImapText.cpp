// The texts of the IMAP facade: LIST answers (RFC 3501 section 7.2.2), modified UTF-7 mailbox
// names (section 5.1.3), search charsets and APPEND's date-time (section 6.3.11).
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/unicode/UnicodeInfo.h"
#include "foundation/unicode/Utf7.h"
#include "include/mail/ClsImap.h"
#include "include/mail/ClsMailbox.h"
#include "include/mail/ClsMailboxes.h"
#include "mail/imap/ImapTokens.h"

#include <cctype>
#include <cstring>

namespace vantrel {

namespace {

constexpr int kUtf8 = 65001;
constexpr int kUtf16 = 1200;

// Empty input counts as success and gives empty output without asking the converter.
bool toUtf16(const char *utf8, uint32_t length, DataBuffer &out) {
    out.clear();
    return length == 0 || EncodingConvert().EncConvert(kUtf8, kUtf16, utf8, length, out);
}

bool isWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// `p` needs no terminating zero, because the lengths are compared first and the loop stays within
// `n`.
bool equalsNoCase(const char *p, uint32_t n, const char *word) {
    if (std::strlen(word) != n)
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(p[i])) !=
            std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    }
    return true;
}

// The attribute list of a LIST line sets the mailbox's flags.
void readAttributes(const char *p, uint32_t n, ClsMailbox &box) {
    // Each pass skips white space, takes one word and moves behind it, so the loop ends at n.
    // After trailing blanks the word is empty and matches nothing. Attributes not named here are
    // ignored.
    uint32_t i = 0;
    while (i < n) {
        while (i < n && isWhite(p[i]))
            ++i;
        uint32_t end = i;
        while (end < n && !isWhite(p[end]))
            ++end;
        const char *word = p + i;
        const uint32_t len = end - i;
        if (equalsNoCase(word, len, "\\Marked"))
            box.setMarked(true);
        else if (equalsNoCase(word, len, "\\Noinferiors") ||
                 equalsNoCase(word, len, "\\HasNoChildren"))
            box.setHasInferiors(false);
        else if (equalsNoCase(word, len, "\\Noselect"))
            box.setSelectable(false);
        i = end;
    }
}

// One LIST line after "* LIST ": the attributes, the delimiter and the name, each read as
// RFC 3501 reads it (quoted strings without their escapes, literals by their count).
ClsMailbox *parseListLine(const StringBuffer &line, uint32_t from) {
    // Each failing path deletes the box and returns null; otherwise the caller owns the result.
    // For example, `* LIST (\HasNoChildren) "/" "INBOX/Work"` gives a selectable box named
    // INBOX/Work without inferiors.
    const ImapTokens t(line);
    uint32_t pos = t.skipWhite(from);
    auto box = new ClsMailbox();
    // The attributes can only switch these two off, so both have to start as true.
    box->setHasInferiors(true);
    box->setSelectable(true);
    if (pos < t.size() && t.data()[pos] == '(') {
        const uint32_t close = t.find(")", pos + 1);
        if (close == ImapTokens::npos) {
            delete box;
            return nullptr;
        }
        readAttributes(t.data() + pos + 1, close - pos - 1, *box);
        pos = close + 1;
    }
    // The delimiter's text is not used further; it is read to find where the name begins.
    StringBuffer delimiter;
    uint32_t end = 0;
    if (!t.readString(t.skipWhite(pos), delimiter, end)) {
        delete box;
        return nullptr;
    }
    StringBuffer name;
    if (!t.readString(t.skipWhite(end), name, end)) {
        delete box;
        return nullptr;
    }
    // One trailing slash is dropped, whatever delimiter the line gave: "Work/" becomes "Work".
    if (name.lastChar() == '/')
        name.shorten(1);
    if (name.containsChar('&')) {
        DataBuffer utf16;
        DataBuffer utf8;
        DataBuffer wire;
        wire.append(name.getString(), static_cast<uint32_t>(name.getSize()));
        // "Entw&APw-rfe" becomes "Entwürfe" here. If either step fails, the name stays as the
        // server sent it.
        if (decodeImapUtf7(wire, utf16) &&
            EncodingConvert().EncConvert(kUtf16, kUtf8, utf16.getData2(), utf16.getSize(), utf8)) {
            name.clear();
            name.appendDb(utf8);
        }
    }
    box->setName(name.getString());
    return box;
}

// The text of a quoted string of the criteria at `p` (after its opening quote), escapes
// removed; `end` gets the position after the closing quote. False when it does not close.
bool readQuoted(const char *p, int size, int at, StringBuffer &out, int &end) {
    out.clear();
    for (int i = at; i < size; ++i) {
        if (p[i] == '"') {
            end = i + 1;
            return true;
        }
        // A backslash is dropped only before a quote or another backslash; anywhere else it is
        // kept as text.
        if (p[i] == '\\' && i + 1 < size && (p[i + 1] == '"' || p[i + 1] == '\\'))
            ++i;
        out.appendChar(p[i]);
    }
    return false;
}

void appendConverted(const char *utf8, int length, int codePage, StringBuffer &out) {
    StringBuffer piece;
    piece.appendN(utf8, length);
    if (codePage != kUtf8)
        piece.convertEncoding(kUtf8, codePage);
    out.appendSb(piece);
}

} // namespace

// Lines that do not begin with "* LIST " in any letter case, such as the tagged status, are passed
// over. A line that cannot be parsed adds nothing, because appendMailbox ignores a null. `out`
// becomes the owner of the new boxes.
void ClsImap::parseListAnswer(const ExtPtrArray &lines, ClsMailboxes &out) {
    for (int i = 0; i < lines.getSize(); ++i) {
        const StringBuffer *line = lines.elementAtT<StringBuffer>(i);
        if (line->getSize() < 7 || !equalsNoCase(line->getString(), 7, "* LIST "))
            continue;
        out.appendMailbox(parseListLine(*line, 7));
    }
}

// Gives the modified UTF-7 form of a name; null counts as empty. ASCII without '&' is already in
// that form. ASCII with '&' is ambiguous, so it is kept only if it survives a round trip: "A&-B"
// stays as it is, while "A&B" becomes "A&-B". Text beyond ASCII is encoded directly, so "Entwürfe"
// becomes "Entw&APw-rfe".
void ClsImap::encodeMailboxName(const char *utf8, StringBuffer &out) {
    out.clear();
    const char *name = utf8 ? utf8 : "";
    const uint32_t length = static_cast<uint32_t>(std::strlen(name));
    StringBuffer text(name);
    if (text.is7bit()) {
        if (!text.containsChar('&')) {
            out.setSb(text);
            return;
        }
        // Already modified UTF-7 when decoding and encoding again give the same bytes.
        DataBuffer wire;
        wire.append(name, length);
        DataBuffer units;
        DataBuffer again;
        if (decodeImapUtf7(wire, units) && encodeImapUtf7(units, again) &&
            again.getSize() == length && std::memcmp(again.getData2(), name, length) == 0) {
            out.setSb(text);
            return;
        }
    }
    DataBuffer units;
    DataBuffer encoded;
    toUtf16(name, length, units);
    encodeImapUtf7(units, encoded);
    out.appendDb(encoded);
}

// Pure 7-bit text is passed on unchanged with an empty charset. Other text is converted to one
// code page for the whole criteria, chosen by the Unicode blocks it uses, and `charset` gets the
// name that goes with those bytes.
void ClsImap::searchCriteria(const char *utf8, StringBuffer &criteria, StringBuffer &charset) {
    criteria.clear();
    charset.clear();
    const char *text = utf8 ? utf8 : "";
    const int size = static_cast<int>(std::strlen(text));
    StringBuffer sb(text);
    if (sb.is7bit()) {
        criteria.setSb(sb);
        return;
    }
    DataBuffer units;
    toUtf16(text, static_cast<uint32_t>(size), units);
    UnicodeInfo info;
    info.analyze(reinterpret_cast<const char16_t *>(units.getData2()),
                 static_cast<int32_t>(units.getSize() / 2));
    struct Choice {
        UnicodeInfo::Block block;
        const char *name;
        int codePage;
    };
    // The first block that occurs in the text decides, so the order matters. Kana stands before
    // the CJK block, so that Japanese text mixing kana and ideographs gets SHIFT_JIS, and Latin-1
    // comes last, so that any other listed block wins over it. Text with none of these blocks
    // stays UTF-8.
    static const Choice kTable[] = {
        {UnicodeInfo::kLatinExtended, "ISO-8859-2", 28592},
        {UnicodeInfo::kGreek, "ISO-8859-7", 28597},
        {UnicodeInfo::kHebrew, "ISO-8859-8", 28598},
        {UnicodeInfo::kArabic, "ISO-8859-6", 28596},
        {UnicodeInfo::kKana, "SHIFT_JIS", 932},
        {UnicodeInfo::kHangul, "KS_C_5601-1987", 949},
        {UnicodeInfo::kCjk, "BIG5", 950},
        {UnicodeInfo::kThai, "WINDOWS-874", 874},
        {UnicodeInfo::kCyrillic, "ISO-8859-5", 28595},
        {UnicodeInfo::kLatin1, "ISO-8859-1", 28591},
    };
    int codePage = kUtf8;
    charset.setString("UTF-8");
    for (const Choice &c : kTable) {
        if (info.getBlockCount(c.block) > 0) {
            charset.setString(c.name);
            codePage = c.codePage;
            break;
        }
    }
    // Each quoted string is converted on its own and quoted again, so that a converted byte
    // that is a quote or a backslash (a trail byte of SHIFT_JIS or BIG5) is escaped.
    int plain = 0;
    // Looking for quotes byte by byte works because the bytes of a multi-byte UTF-8 character are
    // all 0x80 or above. `plain` marks the start of the unquoted text not yet written.
    for (int i = 0; i < size; ++i) {
        if (text[i] != '"')
            continue;
        StringBuffer inner;
        int end = 0;
        // With no closing quote the loop ends, and the rest, opening quote included, is converted
        // as plain text after it.
        if (!readQuoted(text, size, i + 1, inner, end))
            break;
        appendConverted(text + plain, i - plain, codePage, criteria);
        StringBuffer converted;
        appendConverted(inner.getString(), inner.getSize(), codePage, converted);
        criteria.appendChar('"');
        // In SHIFT_JIS the katakana "ソ" is the bytes 83 5C, and 5C is a backslash; it goes out as
        // 83 5C 5C.
        for (int k = 0; k < converted.getSize(); ++k) {
            const char c = converted.charAt(k);
            if (c == '"' || c == '\\')
                criteria.appendChar('\\');
            criteria.appendChar(c);
        }
        criteria.appendChar('"');
        plain = end;
        // The loop's own increment then lands on `end`, the first byte after the closing quote.
        i = end - 1;
    }
    appendConverted(text + plain, size - plain, codePage, criteria);
}

// Turns a mail Date header into APPEND's date-time: "Mon, 5 Feb 2024 10:20:30 +0100" becomes "
// 5-Feb-2024 10:20:30 +0100". `out` stays empty when the date is null, has no comma or shows no
// known month, so empty means that no date is available.
void ClsImap::appendDate(const char *rfc822Date, StringBuffer &out) {
    out.clear();
    const char *comma = rfc822Date ? std::strchr(rfc822Date, ',') : nullptr;
    if (!comma)
        return;
    const char *p = comma + 1;
    while (*p == ' ')
        ++p;
    StringBuffer date(p);
    // Has to be noted before the blanks are replaced. The day field is two characters wide, so a
    // single digit gets a leading blank further down.
    const bool oneDigitDay = date.getSize() > 1 && date.charAt(1) == ' ';
    // Two passes, each turning the first blank left into a hyphen: the one after the day, then the
    // one after the month. The blank before the time stays.
    for (int n = 0; n < 2; ++n) {
        for (int i = 0; i < date.getSize(); ++i) {
            if (date.charAt(i) == ' ') {
                *date.pCharAt(i) = '-';
                break;
            }
        }
    }
    if (oneDigitDay)
        date.prepend(" ");
    static const char *const kMonths[][2] = {
        {"January", "Jan"}, {"February", "Feb"}, {"March", "Mar"},    {"April", "Apr"},
        {"June", "Jun"},    {"July", "Jul"},     {"August", "Aug"},   {"September", "Sep"},
        {"October", "Oct"}, {"November", "Nov"}, {"December", "Dec"},
    };
    for (const auto &m : kMonths)
        date.replaceFirstOccurance(m[0], m[1]);
    static const char *const kMarks[] = {"-Jan-", "-Feb-", "-Mar-", "-Apr-", "-May-", "-Jun-",
                                         "-Jul-", "-Aug-", "-Sep-", "-Oct-", "-Nov-", "-Dec-"};
    for (const char *mark : kMarks) {
        if (date.containsSubstring(mark)) {
            out.setSb(date);
            return;
        }
    }
}

// Maps a loosely written flag to one of five system flag names, without the backslash: "\deleted"
// and "del" both give "Deleted". Null, empty and unmatched text give "Seen".
void ClsImap::normalizeFlag(const char *flag, StringBuffer &out) {
    StringBuffer name(flag ? flag : "");
    name.trimWhitespace();
    name.removeCharOccurances('\\');
    name.removeCharOccurances('/');
    name.removeCharOccurances('"');
    // Trimmed again because taking out the quotes can expose blanks that stood inside them.
    name.trimWhitespace();
    name.toLowerCase();
    static const char *const kPrefixes[][2] = {{"rea", "Seen"},
                                               {"ans", "Answered"},
                                               {"flag", "Flagged"},
                                               {"del", "Deleted"},
                                               {"dra", "Draft"}};
    out.setString("Seen");
    if (name.equals("seen"))
        return;
    for (const auto &p : kPrefixes) {
        if (name.beginsWith(p[0])) {
            out.setString(p[1]);
            return;
        }
    }
}

} // namespace vantrel
