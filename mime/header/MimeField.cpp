// RFC 5322 header fields with RFC 2047 encoded words; Set-Cookie values (RFC 6265, RFC 2965).
#include "mime/header/MimeField.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/StringFunctions.h"
#include "mime/address/Rfc822Address.h"
#include "mime/header/EncodedWordMarker.h"
#include "web/cookies/Cookie.h"

#include <cstring>

namespace vantrel {

namespace {

// Takes an unsigned char because UTF-8 bytes from 0x80 up would be negative as signed chars, fall
// below 0x20 and count as controls. TAB (0x09) counts as one.
bool isControl(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

// A CR, LF or NUL byte in a value (left by a caller, or decoded from an encoded word) would end
// the header line, or the header text, when written: each becomes a blank.
void blankLineBreaks(StringBuffer &value) {
    const int n = value.getSize();
    if (n == 0)
        return;
    char *c = value.pCharAt(0);
    for (int i = 0; i < n; ++i) {
        if (c[i] == '\r' || c[i] == '\n' || c[i] == '\0')
            c[i] = ' ';
    }
}

// Removes the folds of a value: a CR LF followed by a blank or TAB goes, and so does the TAB
// that the library's own writer puts after a ';' or ','. Any other blank or TAB after the line
// break stays, as RFC 5322 section 2.2.3 unfolds, so that words on both sides stay apart.
// Line breaks that are left become blanks.
void unfoldValue(StringBuffer &value) {
    // Searches by length, not up to a NUL, since a decoded value may hold NUL bytes. Without an LF
    // there is no fold to remove and the copy is skipped.
    if (std::memchr(value.getString(), '\n', static_cast<size_t>(value.getSize()))) {
        StringBuffer out;
        const char *s = value.getString();
        const int n = value.getSize();
        out.expectNumBytes(n);
        for (int i = 0; i < n; ++i) {
            if (s[i] == '\r' && i + 2 < n && s[i + 1] == '\n' &&
                (s[i + 2] == ' ' || s[i + 2] == '\t')) {
                // The last byte already written decides what goes. "a;\r\n\tb" becomes "a;b",
                // while "a\r\n\tb" keeps its TAB: i then stops on the LF, and the next round
                // copies the TAB.
                const char before = out.lastChar();
                if (s[i + 2] == '\t' && (before == ';' || before == ','))
                    i += 2;
                else
                    i += 1;
                continue;
            }
            out.appendChar(s[i]);
        }
        value.clear();
        value.appendSb(out);
    }
    // Needed even when nothing was unfolded, because a lone CR or a NUL does not trigger the copy
    // above.
    blankLineBreaks(value);
}

// Converts a copy, since utf8ToAnsi works in place and the field itself has to stay UTF-8.
void appendAnsi(const StringBuffer &utf8, StringBuffer &out) {
    StringBuffer copy(utf8);
    copy.utf8ToAnsi();
    out.appendSb(copy);
}

} // namespace

MimeField::MimeField() = default;

MimeField::~MimeField() = default;

void MimeField::clear() {
    m_noFold = false;
    m_name.clear();
    m_value.clear();
}

bool MimeField::isValidName(const char *name) {
    if (!name || !*name)
        return false;
    for (const char *p = name; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        // Bytes from 0x80 up pass, so a name may hold UTF-8 text. TAB is refused as a control.
        if (c == ':' || c == ' ' || isControl(c))
            return false;
    }
    return true;
}

// A null value is stored as empty text, so setNameValue and setValue both accept null.
void MimeField::storeValue(const char *value) {
    m_value.setString(value ? value : "");
}

bool MimeField::setNameValue(const char *name, const char *value) {
    if (!isValidName(name))
        return false;
    m_name.setString(name);
    storeValue(value);
    if (hasEncodedWordMarker(m_value, 'Q'))
        ContentCoding::decodeEncodedWordsToUtf8(m_value);
    if (hasEncodedWordMarker(m_value, 'B'))
        ContentCoding::decodeEncodedWordsToUtf8(m_value);
    // Must come after decoding: an encoded word can decode to CR or LF, which would otherwise stay
    // in the value and break the header line when written.
    unfoldValue(m_value);
    if (m_name.equalsIgnoreCase("user-agent") || m_name.equalsIgnoreCase("accept") ||
        m_name.equalsIgnoreCase("accept-charset"))
        m_noFold = true;
    return true;
}

void MimeField::setValue(const char *value) {
    storeValue(value);
    // Nothing is unfolded here, so a CR LF blank in the value turns into three blanks.
    blankLineBreaks(m_value);
}

void MimeField::decodeAddressValue() {
    bool escaped = false;
    // Commas that come out of encoded words are held as "_COMMA_" while the list is parsed.
    // Otherwise a decoded name such as Doe, Ann would be cut in two at its comma. When no comma
    // was escaped, the decoded value can stay as it is.
    ContentCoding::decodeEncodedWordsEscapeCommas(m_value, escaped);
    if (!escaped)
        return;
    ExtPtrArray list;
    Rfc822Address::parseAddressList(m_value.getString(), list, false);
    StringBuffer rebuilt;
    StringBuffer name;
    for (int i = 0; i < list.getSize(); ++i) {
        const auto *address = list.elementAtT<Rfc822Address>(i);
        name.clear();
        address->appendNameDecoded(name);
        name.replaceAllOccurances("_COMMA_", ",");
        if (i > 0)
            rebuilt.appendChar(',');
        if (name.containsChar(',') || name.containsChar(' ')) {
            rebuilt.appendChar('"');
            rebuilt.appendSb(name);
            rebuilt.appendChar('"');
        } else {
            rebuilt.appendSb(name);
        }
        rebuilt.append(" <");
        address->appendAddress(rebuilt);
        rebuilt.appendChar('>');
    }
    list.removeAllObjects();
    m_value.setSb(rebuilt);
}

bool MimeField::parseLine(const StringBuffer &line) {
    m_name.clear();
    m_value.clear();
    const char *s = line.getString();
    const char *colon = std::strchr(s, ':');
    if (!colon)
        return false;
    m_name.appendN(s, static_cast<int>(colon - s));
    m_name.trimWhitespace();
    static const char kToHyphen[] = " <>\"'";
    if (std::strpbrk(m_name.getString(), kToHyphen))
        m_name.replaceAnyOf5Chars(kToHyphen, 5, '-');
    for (const char *p = m_name.getString(); *p; ++p) {
        if (isControl(static_cast<unsigned char>(*p))) {
            m_name.clear();
            return false;
        }
    }
    const char *v = colon + 1;
    if (*v == ' ' || *v == '\t')
        ++v;
    m_value.append(v);
    m_value.trimWhitespace();
    if (hasEncodedWordMarker(m_value)) {
        if (m_name.equalsIgnoreCase("to") || m_name.equalsIgnoreCase("cc") ||
            m_name.equalsIgnoreCase("from"))
            decodeAddressValue();
        else
            ContentCoding::decodeEncodedWordsToUtf8(m_value);
    }
    unfoldValue(m_value);
    if (m_name.getSize() == 10 && m_name.equalsIgnoreCase("user-agent"))
        m_noFold = true;
    return true;
}

bool MimeField::nameEquals(const char *text) const {
    // A name holds no zero byte, so names of other lengths differ.
    return text && std::strlen(text) == static_cast<size_t>(m_name.getSize()) &&
           m_name.equalsIgnoreCase(text);
}

void MimeField::appendName(StringBuffer &out) const {
    out.appendSb(m_name);
}

void MimeField::appendValue(StringBuffer &out) const {
    out.appendSb(m_value);
}

void MimeField::appendNameAnsi(StringBuffer &out) const {
    appendAnsi(m_name, out);
}

void MimeField::appendValueAnsi(StringBuffer &out) const {
    appendAnsi(m_value, out);
}

void MimeField::appendRaw(StringBuffer &out) const {
    out.appendSb(m_name);
    out.append(": ");
    out.appendSb(m_value);
}

int MimeField::textSize() const {
    // For the name "To" and the value "a@b" this gives 2 + 3 + 4 = 9.
    return m_name.getSize() + m_value.getSize() + 4;
}

// The caller owns the new object. The stored text is copied without being decoded again, and
// m_noFold keeps its default of false.
MimeField *MimeField::clone() const {
    auto *copy = new MimeField();
    copy->m_name.setSb(m_name);
    copy->m_value.setSb(m_value);
    return copy;
}

void MimeField::toCookie(Cookie &cookie) const {
    // The version given by the field name stays unless the value names 0 or 1.
    const int32_t fieldVersion = cookie.getVersion();
    cookie.clear();
    cookie.setVersion(fieldVersion);
    ExtPtrArray pieces;
    m_value.split(pieces, ';', true, false);
    StringBuffer name;
    StringBuffer value;
    for (int i = 0; i < pieces.getSize(); ++i) {
        StringBuffer *piece = pieces.elementAtT<StringBuffer>(i);
        piece->trimWhitespace();
        if (piece->getSize() == 0)
            continue;
        // A piece without '=' is a flag. "httponly" is dropped, and any other unknown word becomes
        // a cookie name with an empty value.
        if (!piece->containsChar('=')) {
            if (piece->equalsIgnoreCase("secure"))
                cookie.setSecure(1);
            else if (piece->equalsIgnoreCase("discard"))
                cookie.setDiscard(1);
            else if (!piece->equalsIgnoreCase("httponly"))
                cookie.setNameValue(piece->getString(), "");
            continue;
        }
        // In "id=7; Path=/; Secure", "id" matches no attribute and reaches the last branch as the
        // cookie's own pair, "Path" goes to setPath, and "Secure" was handled above.
        piece->splitNameValue(name, value);
        if (name.equalsIgnoreCase("domain")) {
            cookie.setDomain(value.getString());
        } else if (name.equalsIgnoreCase("path")) {
            cookie.setPath(value.getString());
        } else if (name.equalsIgnoreCase("expires")) {
            cookie.setExpire(value.getString());
        } else if (name.equalsIgnoreCase("version")) {
            const int version = value.intValue();
            if (version == 0 || version == 1)
                cookie.setVersion(version);
        } else if (name.equalsIgnoreCase("max-age")) {
            cookie.setMaxAge(value.intValue());
        } else if (name.equalsIgnoreCase("port") || name.equalsIgnoreCase("comment") ||
                   name.equalsIgnoreCase("commentUrl") || name.equalsIgnoreCase("samesite")) {
            // Attributes of the cookie, not pairs to send back.
        } else if (name.getSize() > 0) {
            cookie.setNameValue(name.getString(), value.getString());
        }
    }
    pieces.removeAllObjects();
}

} // namespace vantrel
