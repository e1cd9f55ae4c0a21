/*
 * Decides whether an e-mail is a bounce or another automatic message, returns a numeric type and,
 * where it can, the address concerned. checkEmail starts with the subject: a few fixed forms give
 * type 1 at once, while a subject or sender from the phrase tables leads on to classifyByBody.
 * There the recipient markers are tried first and the phrase checks follow in a fixed order, in
 * which the first hit wins. Type 0 means that no subject or sender rule applied, and 11 that one
 * did but the body matched nothing more specific.
 */
#include "mime/bounce/BounceCheck.h"

#include "foundation/text/StringFunctions.h"
#include "mime/bounce/BouncePhrases.h"
#include "mime/email/Email2.h"

#include <cstring>
#include <optional>
#include <span>

namespace vantrel {

namespace {

using Table = std::span<const std::string_view>;

// The view is good only while the buffer stays unchanged.
std::string_view view(const StringBuffer &sb) {
    return {sb.getString(), static_cast<size_t>(sb.getSize())};
}

// Changes only A to Z, whatever the locale, so bytes of UTF-8 sequences pass through untouched.
char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// First occurrence of the needle at or after `from`, ASCII letters compared without case.
size_t findNoCase(std::string_view text, std::string_view needle, size_t from) {
    if (needle.empty())
        return from <= text.size() ? from : std::string_view::npos;
    if (needle.size() > text.size())
        return std::string_view::npos;
    // Both cases of the first letter are worked out once, so most positions are rejected without
    // entering the inner loop.
    const char first = lowerAscii(needle[0]);
    const char firstUpper = (first >= 'a' && first <= 'z') ? static_cast<char>(first - 32) : first;
    // The size test above keeps this from wrapping. A start beyond the last possible position
    // skips the loop and gives npos.
    const size_t last = text.size() - needle.size();
    for (size_t i = from; i <= last; ++i) {
        const char c = text[i];
        if (c != first && c != firstUpper)
            continue;
        size_t k = 1;
        while (k < needle.size() && lowerAscii(text[i + k]) == lowerAscii(needle[k]))
            ++k;
        if (k == needle.size())
            return i;
    }
    return std::string_view::npos;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

// The whole text against a pattern where '*' stands for any run, case ignored. Each segment
// between stars is matched at its first occurrence, which is enough for a pattern of literal
// segments: no backtracking, no recursion.
bool wildcardNoCase(std::string_view text, std::string_view pattern) {
    size_t star = pattern.find('*');
    if (star == std::string_view::npos)
        return equalsNoCase(text, pattern);
    // The part before the first star has to begin the text. For "virus*mail" that is "virus", and
    // the search goes on at position 5.
    if (star > text.size() || !equalsNoCase(text.substr(0, star), pattern.substr(0, star)))
        return false;
    size_t at = star;
    size_t p = star;
    for (;;) {
        // Stars in a row count as one, and a pattern that ends in a star accepts whatever is left.
        while (p < pattern.size() && pattern[p] == '*')
            ++p;
        if (p == pattern.size())
            return true;
        const size_t next = pattern.find('*', p);
        const std::string_view segment = pattern.substr(p, next == std::string_view::npos ? std::string_view::npos : next - p);
        // The last segment must end the text without reaching back into matched characters. "ab"
        // fails against "ab*b": after "ab" no characters are left, but the segment needs one.
        if (next == std::string_view::npos)
            return segment.size() <= text.size() - at &&
                   equalsNoCase(text.substr(text.size() - segment.size()), segment);
        const size_t found = findNoCase(text, segment, at);
        if (found == std::string_view::npos)
            return false;
        at = found + segment.size();
        p = next;
    }
}

bool isWildcard(std::string_view phrase) {
    return phrase.find('*') != std::string_view::npos;
}

// Compares with case, unlike the wildcard match, so a phrase is found only in the spelling of the
// table.
bool containsAny(std::string_view text, Table table) {
    for (std::string_view phrase : table)
        if (text.find(phrase) != std::string_view::npos)
            return true;
    return false;
}

// A wildcard phrase must match the whole text, any other must begin it.
bool matchesSubjectRule(std::string_view text, Table table) {
    for (std::string_view phrase : table) {
        // Wildcard phrases ignore case here, while plain ones must match the beginning exactly.
        if (isWildcard(phrase) ? wildcardNoCase(text, phrase) : text.starts_with(phrase))
            return true;
    }
    return false;
}

void trimmedSubject(Email2 &email, StringBuffer &out) {
    out.clear();
    email.getSubject(out);
    out.trim();
}

void removeChars(StringBuffer &sb, const char *chars) {
    for (const char *c = chars; *c; ++c)
        sb.removeCharOccurances(*c);
}

void decodeUtf7Marks(StringBuffer &sb) {
    sb.replaceAllOccurances("+AEA-", "@");
    sb.replaceAllOccurances("+AF8-", "_");
}

// Skips blanks and one quoted name, then takes the word up to the next blank.
size_t takeWord(std::string_view data, size_t pos, StringBuffer &out) {
    while (pos < data.size() && isBlank(data[pos]))
        ++pos;
    if (pos < data.size() && data[pos] == '"') {
        const size_t close = data.find('"', pos + 1);
        pos = close == std::string_view::npos ? data.size() : close + 1;
        while (pos < data.size() && isBlank(data[pos]))
            ++pos;
    }
    const size_t start = pos;
    while (pos < data.size() && !isBlank(data[pos]))
        ++pos;
    out.clear();
    out.appendN(data.data() + start, static_cast<int>(pos - start));
    // Returns where the word began, so that the caller can search the same line again.
    return start;
}

// The first white-space-delimited word of the text, when it holds '@'.
bool firstWordWithAt(std::string_view text, StringBuffer &out) {
    size_t pos = 0;
    while (pos < text.size() && isBlank(text[pos]))
        ++pos;
    size_t end = pos;
    while (end < text.size() && !isBlank(text[end]))
        ++end;
    const std::string_view word = text.substr(pos, end - pos);
    // Only the first word is looked at, and the output is left untouched when it has no '@'.
    if (word.find('@') == std::string_view::npos)
        return false;
    out.clear();
    out.appendN(word.data(), static_cast<int>(word.size()));
    return true;
}

} // namespace

// Null turns into an empty text, which isAutoReply ignores.
void BounceCheck::setAutoResponderSenders(const char *first, const char *second) {
    m_autoResponder1.setString(first ? first : "");
    m_autoResponder2.setString(second ? second : "");
}

int BounceCheck::checkEmail(Email2 &email, StringBuffer &address, StringBuffer &data) {
    const int type = classifyBySubjectAndSender(email, address, data);
    // Decoding comes first so that a leading "+AEA-" is also seen as '@' and removed. Type 0 and
    // empty addresses need no clean-up.
    if (type != 0 && address.getSize() > 0) {
        decodeUtf7Marks(address);
        if (address.beginsWith("@"))
            address.removeChunk(0, 1);
    }
    return type;
}

// Tries the rules from the most specific to the most general. Both outputs are emptied first, so a
// return of 0 leaves nothing from an earlier call.
int BounceCheck::classifyBySubjectAndSender(Email2 &email, StringBuffer &address,
                                            StringBuffer &data) {
    address.clear();
    data.clear();
    StringBuffer subjectSb;
    trimmedSubject(email, subjectSb);
    const std::string_view subject = view(subjectSb);

    bool subjectRules = true;
    if (subject.starts_with("Returned mail: User unknown:")) {
        const size_t lt = subject.find('<');
        if (lt != std::string_view::npos) {
            address.appendN(subject.data() + lt, static_cast<int>(subject.size() - lt));
            removeChars(address, "<>");
            address.trim();
            return 1;
        }
        // Without a '<' the subject holds no address to take, so the phrase tables decide.
        subjectRules = false;
    }
    if (subjectRules) {
        if (subject.starts_with("Delivery failure (")) {
            const std::string_view rest = subject.substr(18);
            address.appendN(rest.data(), static_cast<int>(rest.size()));
            address.removeCharOccurances(')');
            address.trim();
            return 1;
        }
        if (subject.starts_with("Unable to deliver to ")) {
            const std::string_view rest = subject.substr(21);
            if (rest.size() < 300 && firstWordWithAt(rest, address))
                address.trim();
            // The subject alone settles the type, so 1 is returned even with an empty address.
            return 1;
        }
        if (subject.starts_with("DELIVERY FAILURE: User ")) {
            const size_t paren = subject.find('(', 23);
            if (paren != std::string_view::npos) {
                const std::string_view rest = subject.substr(paren + 1);
                if (rest.size() < 300 && firstWordWithAt(rest, address)) {
                    removeChars(address, "()");
                    address.trim();
                }
            }
            return 1;
        }
        if (subject == "Invalid E-Mail Address") {
            email.getHeaderField("original-recipient", address);
            address.replaceAllOccurances("rfc822;", "");
            address.trim();
            if (address.getSize() > 0)
                return 1;
            address.clear();
        }
    }
    // The subject table comes before the sender table, but both lead to the same examination of
    // the body.
    if (matchesSubjectRule(subject, BouncePhrases::subjects()))
        return classifyByBody(email, address, data);
    StringBuffer from;
    email.getFromAddress(from);
    if (matchesSubjectRule(view(from), BouncePhrases::senders()))
        return classifyByBody(email, address, data);
    return 0;
}

// An entry has one of three forms: "marker", "[condition]marker" or "[[condition]marker". A
// condition must occur somewhere in the data; with two brackets the marker must also follow its
// first occurrence. True means that the marker was found, and the output is still empty when no
// address stands behind it.
bool BounceCheck::addressAtMarker(std::string_view entry, std::string_view data, StringBuffer &out) {
    out.clear();
    std::string_view condition;
    bool anchored = false;
    if (entry.starts_with('[')) {
        anchored = entry.starts_with("[[");
        entry.remove_prefix(anchored ? 2 : 1);
        const size_t close = entry.find(']');
        if (close != std::string_view::npos) {
            condition = entry.substr(0, close);
            entry.remove_prefix(close + 1);
        } else {
            // Without a closing bracket the remaining text is a plain marker with no condition.
            anchored = false;
        }
    }
    // The presence tests respect case, but the position searches below do not, so the position
    // used can be that of an earlier occurrence in other letters.
    if (!condition.empty() && data.find(condition) == std::string_view::npos)
        return false;
    if (entry.empty() || data.find(entry) == std::string_view::npos)
        return false;
    size_t pos = 0;
    if (anchored) {
        const size_t at = findNoCase(data, condition, 0);
        if (at == std::string_view::npos)
            return false;
        pos = at + condition.size();
    }
    const size_t at = findNoCase(data, entry, pos);
    if (at == std::string_view::npos)
        return false;
    const size_t start = takeWord(data, at + entry.size(), out);
    if (!out.containsChar('@')) {
        size_t lineEnd = data.find_first_of("\r\n", start);
        if (lineEnd == std::string_view::npos)
            lineEnd = data.size();
        const size_t lt = data.substr(0, lineEnd).find('<', start);
        if (lt != std::string_view::npos)
            takeWord(data, lt + 1, out);
    }
    removeChars(out, "'<>`;\":()[]");
    while (out.getSize() > 0 && out.lastChar() == '.')
        out.shorten(1);
    // Must come before the test for '@', or an address in the encoded form would be thrown away.
    decodeUtf7Marks(out);
    out.trim();
    if (!out.containsChar('@'))
        out.clear();
    return true;
}

// Gathers the text to examine into the caller's data buffer, then looks for an address behind the
// known markers and finally for phrases alone. The order of the checks decides the type when
// several would match.
int BounceCheck::classifyByBody(Email2 &email, StringBuffer &address, StringBuffer &data) {
    data.clear();
    address.clear();
    const int parts = email.getNumParts();
    // A message without parts is examined itself.
    Email2 *first = parts > 0 ? email.getPart(0) : &email;
    if (first)
        data.appendN(first->getBodyDb().getData2(), static_cast<int>(first->getBodyDb().getSize()));
    Email2 *second = parts > 1 ? email.getPart(1) : nullptr;
    if (second && second->getBodyDb().getSize() > 0) {
        const char *type = email.getContentType();
        const char *secondType = second->getContentType();
        const bool report = stricmpNullSafe(type, "multipart/report") == 0;
        const bool mixed = !report && stricmpNullSafe(type, "multipart/mixed") == 0 &&
                           (stristr(secondType, "rfc822") != nullptr ||
                            stricmpNullSafe(secondType, "text/plain") == 0);
        // The second part is added for a delivery report, or for a mixed message whose second part
        // is an attached message or plain text.
        if (report || mixed) {
            data.append("\r\n");
            data.appendN(second->getBodyDb().getData2(),
                         static_cast<int>(second->getBodyDb().getSize()));
        }
    }
    // Taken after the last append. The data must not change from here on, because the view would
    // go stale.
    const std::string_view text = view(data);

    // The virus check runs at most once, although each matching marker asks for it.
    std::optional<bool> virus;
    auto virusNotice = [&] {
        if (!virus)
            virus = isVirusNotice(email, data);
        return *virus;
    };
    for (std::string_view entry : BouncePhrases::recipientMarkers()) {
        if (!addressAtMarker(entry, text, address))
            continue;
        if (virusNotice())
            return 10;
        // A marker without an address proves nothing yet, so the next one is tried.
        if (address.getSize() == 0)
            continue;
        // The more specific causes come first; an address that fits none of them counts as an
        // ordinary failure, type 1.
        if (isMailboxFull(data))
            return 2;
        if (isDelayed(data))
            return 7;
        if (isChallengeResponse(data))
            return 12;
        return 1;
    }
    address.clear();
    if (virusNotice())
        return 10;
    if (isCannotReceive(data))
        return 3;
    if (isAutoReply(email, data)) {
        // No marker gave an address, so the sender of the reply is reported.
        if (address.getSize() == 0)
            email.getFromAddress(address);
        return 6;
    }
    if (isUnsubscribe(data))
        return 9;
    if (isDelayed(data))
        return 7;
    // Taking the first piece with an '@' is a loose search, so it is limited to texts below 4000
    // bytes.
    if (isNoSuchUser(data) && data.getSize() < 4000) {
        size_t pos = 0;
        while (pos <= text.size()) {
            // Splits at spaces only, so a piece can still contain line breaks, of which trim
            // removes those at its ends. The last piece sets pos past the size and ends the loop.
            size_t end = text.find(' ', pos);
            if (end == std::string_view::npos)
                end = text.size();
            const std::string_view piece = text.substr(pos, end - pos);
            if (piece.find('@') != std::string_view::npos) {
                address.appendN(piece.data(), static_cast<int>(piece.size()));
                address.trim();
                removeChars(address, "'<>`;");
                address.trim();
                if (address.getSize() > 0)
                    return 1;
                // Only the first piece with an '@' is tried. If nothing is left of it, the result
                // is 11.
                break;
            }
            pos = end + 1;
        }
    }
    return 11;
}

bool BounceCheck::isVirusNotice(Email2 &email, const StringBuffer &data) {
    const std::string_view text = view(data);
    // This text switches off the body phrases, but the subject is still checked below.
    if (text.find("protect urself") == std::string_view::npos) {
        for (std::string_view phrase : BouncePhrases::virus()) {
            // A phrase with a star has to match the entire body text, while any other may stand
            // anywhere in it.
            if (isWildcard(phrase) ? wildcardNoCase(text, phrase)
                                   : text.find(phrase) != std::string_view::npos)
                return true;
        }
    }
    StringBuffer subject;
    trimmedSubject(email, subject);
    return containsAny(view(subject), BouncePhrases::virus());
}

// One sign is enough: a phrase in the body, a From address equal to a configured sender, or a
// phrase in the subject.
bool BounceCheck::isAutoReply(Email2 &email, const StringBuffer &data) {
    if (containsAny(view(data), BouncePhrases::autoReplyBodies()))
        return true;
    StringBuffer from;
    email.getFromAddress(from);
    // Without the size tests, an unset sender would equal an empty From address and turn such a
    // mail into an auto-reply.
    if ((m_autoResponder1.getSize() > 0 && from.equalsSb(m_autoResponder1)) ||
        (m_autoResponder2.getSize() > 0 && from.equalsSb(m_autoResponder2)))
        return true;
    StringBuffer subject;
    trimmedSubject(email, subject);
    return containsAny(view(subject), BouncePhrases::autoReplySubjects());
}

bool BounceCheck::isMailboxFull(const StringBuffer &data) {
    return containsAny(view(data), BouncePhrases::mailboxFull());
}

bool BounceCheck::isCannotReceive(const StringBuffer &data) {
    return containsAny(view(data), BouncePhrases::cannotReceive());
}

// A hit does not settle the type; classifyByBody also needs an address from the text before it
// returns 1.
bool BounceCheck::isNoSuchUser(const StringBuffer &data) {
    return containsAny(view(data), BouncePhrases::noSuchUser());
}

bool BounceCheck::isUnsubscribe(const StringBuffer &data) {
    return containsAny(view(data), BouncePhrases::unsubscribe());
}

// Asked in two places: after a marker has given an address, and again when none did. Both return
// 7, but only the first comes with an address.
bool BounceCheck::isDelayed(const StringBuffer &data) {
    return containsAny(view(data), BouncePhrases::delayed());
}

// Consulted only once a marker has given an address, so type 12 comes with the address found
// there.
bool BounceCheck::isChallengeResponse(const StringBuffer &data) {
    return containsAny(view(data), BouncePhrases::challengeResponse());
}

} // namespace vantrel
