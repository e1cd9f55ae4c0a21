// RFC 5322 section 3.4 mailboxes and address lists, read leniently.
#include "mime/address/Rfc822Address.h"
#include "foundation/charsets/CharsetNaming.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/ContentCoding.h"
#include "markup/xml/XmlCharRef.h"
#include "mime/header/EncodedWordMarker.h"

#include <cstring>

namespace vantrel {

namespace {

// Replaces the text by the raw bytes of its encoded words (the "8bit" words of the XML forms).
void decodeToRawBytes(StringBuffer &text) {
    // Collected in a separate buffer, since the text is the input of the decoding and is replaced
    // only afterwards.
    DataBuffer raw;
    ContentCoding::decodeEncodedWords(text, raw);
    text.clear();
    text.appendDb(raw);
}

// Appends without clearing the output. The decoding works in place, so it is done on a copy and
// the stored name stays encoded.
void decodeToUtf8(const StringBuffer &name, StringBuffer &out) {
    if (hasEncodedWordMarker(name)) {
        StringBuffer decoded(name);
        ContentCoding::decodeEncodedWordsToUtf8(decoded);
        out.appendSb(decoded);
    } else {
        out.appendSb(name);
    }
}

// Where a group name ("Team:") in front of the address ends: after the last ':' outside quotes
// before `limit`, else 0.
int groupNameEnd(const char *s, int limit) {
    // For "Team: Ann <" the colon at 4 gives 5. A colon inside quotes belongs to the name, and a
    // backslash there hides the next character, so an escaped quote does not end the quoted part.
    int after = 0;
    bool quoted = false;
    for (int i = 0; i < limit; ++i) {
        if (s[i] == '\\' && quoted)
            ++i;
        else if (s[i] == '"')
            quoted = !quoted;
        else if (s[i] == ':' && !quoted)
            after = i + 1;
    }
    return after;
}

void appendFormattedWith(const StringBuffer &name, const StringBuffer &address, StringBuffer &out) {
    if (name.getSize() == 0) {
        out.appendSb(address);
        return;
    }
    out.appendChar('"');
    out.appendSb(name);
    out.append("\" <");
    out.appendSb(address);
    out.appendChar('>');
}

} // namespace

Rfc822Address::Rfc822Address() = default;

Rfc822Address::Rfc822Address(const char *name, const char *address) {
    m_valid = true;
    m_name.append(name);
    // Only the stored name is decoded; the full text below is built from the name as it was passed
    // in.
    if (m_name.containsSubstring("?8bit?"))
        decodeToRawBytes(m_name);
    extractAddress(address, m_address);
    if (name && *name) {
        m_fullText.appendChar('"');
        m_fullText.append(name);
        m_fullText.append("\" <");
        m_fullText.append(address);
        m_fullText.appendChar('>');
    } else {
        m_fullText.append(address);
    }
    m_name.trim();
    m_address.trim();
    // A name that merely repeats the address carries nothing and is dropped, after both are
    // trimmed so that blanks do not hide the match. The full text still shows it.
    if (m_name.equalsSb(m_address))
        m_name.clear();
}

Rfc822Address::Rfc822Address(const StringBuffer &text) {
    parse(text);
}

Rfc822Address::~Rfc822Address() = default;

void Rfc822Address::extractAddress(const char *text, StringBuffer &out) {
    out.clear();
    if (!text)
        return;
    const char *begin = std::strchr(text, '<');
    begin = begin ? begin + 1 : text;
    const char *end = std::strrchr(begin, '>');
    if (!end)
        end = begin + std::strlen(begin);
    out.appendN(begin, static_cast<int>(end - begin));
    out.removeCharOccurances(' ');
}

// Appends to the members, so it relies on a newly built object. Each early return before m_valid
// is set leaves the object not valid.
void Rfc822Address::parse(const StringBuffer &text) {
    if (!text.isValidObject() || text.getSize() == 0)
        return;
    // Such text is a placeholder for hidden recipients and not a mailbox, so not even the full
    // text is kept.
    if (text.containsSubstringNoCase("undisclosed recipient") ||
        text.containsSubstringNoCase("undisclosed-recipient"))
        return;
    m_fullText.setSb(text);
    m_fullText.trim();
    const char *s = m_fullText.getString();
    const int n = m_fullText.getSize();

    // A certificate's distinguished name as the display name: everything before the '<'.
    const char *lt = std::strchr(s, '<');
    if (std::strstr(s, "CN=") && lt && std::strchr(s, '>')) {
        m_name.appendN(s, static_cast<int>(lt - s));
        m_name.removeCharOccurances('"');
        m_name.trimWhitespace();
        // The test above is met by a '>' anywhere, so there may be none after the '<'; the address
        // then runs to the end of the text.
        const char *gt = std::strchr(lt + 1, '>');
        m_address.appendN(lt + 1,
                          gt ? static_cast<int>(gt - lt - 1) : n - static_cast<int>(lt - s) - 1);
        m_address.trimWhitespace();
        m_valid = m_address.getSize() > 0;
        return;
    }

    const char *at = std::strrchr(s, '@');
    const int pos = at ? static_cast<int>(at - s) : (n >= 2 ? n - 2 : 0);
    int back = pos - 1;
    // A ':' or ';' cannot stand in an address outside quotes: they open and close a group
    // (RFC 5322 section 3.4, "Team: a@example.com, b@example.com;").
    while (back >= 0 && s[back] != ' ' && s[back] != '<' && s[back] != ':')
        --back;
    const int start = back >= 0 ? back + 1 : 0;
    int end = pos + 1;
    while (end < n && s[end] != ' ' && s[end] != '>' && s[end] != ';')
        ++end;
    // Needed for text of blanks only: it trims to length 0, while the end begins at 1.
    if (end > n)
        end = n;
    m_address.appendN(s + start, end - start);
    if (!m_address.containsChar('@'))
        return;
    m_valid = true;

    if (start > 0) {
        // Continues the example: the group ends at 5, the blank is skipped to 6, the scan runs to
        // the limit 10 and the trailing blank is cut, so characters 6 to 8 give "Ann".
        int from = groupNameEnd(s, start);
        while (from < n && (s[from] == '"' || s[from] == '\'' || s[from] == ' '))
            ++from;
        // The blank or '<' in front of the address bounds the name.
        const int limit = start - 1;
        int to = from;
        // The opening quote was skipped above, so the next quote without a backslash closes the
        // name, and text between it and the address is dropped.
        while (to < limit && !(s[to] == '"' && (to == 0 || s[to - 1] != '\\')))
            ++to;
        while (to > from &&
               (s[to - 1] == '<' || s[to - 1] == '"' || s[to - 1] == '\'' || s[to - 1] == ' '))
            --to;
        if (to > from)
            m_name.appendN(s + from, to - from);
        m_name.trim();
        if (m_name.equalsSb(m_address))
            m_name.clear();
        // Has to come before the 7-bit test below, which wraps the raw bytes into an encoded word
        // again, labelled as UTF-8.
        if (m_name.containsSubstring("?8bit?"))
            decodeToRawBytes(m_name);
        m_address.removeCharOccurances(' ');
    }
    m_address.removeCharOccurances('"');
    if (!m_name.is7bit()) {
        // The encoder reads from m_name, so its result goes into a separate buffer first.
        StringBuffer word;
        ContentCoding::appendEncodedWord(m_name.getString(),
                                         static_cast<uint32_t>(m_name.getSize()), "utf-8", word);
        m_name.setSb(word);
    }
}

// The constructor cannot report a failure, so the object is built, asked for its validity and
// deleted when it has none. A returned object belongs to the caller.
Rfc822Address *Rfc822Address::createFromString(const StringBuffer *text) {
    if (!text || !text->isValidObject())
        return nullptr;
    auto *address = new Rfc822Address(*text);
    if (!address->m_valid) {
        delete address;
        return nullptr;
    }
    return address;
}

int Rfc822Address::parseAddressList(const char *text, ExtPtrArray &out, bool dropDuplicates) {
    if (!text)
        return 0;
    StringBuffer trimmed(text);
    trimmed.trim();
    StringBuffer unfolded;
    unfold(trimmed, unfolded);
    ExtPtrArray pieces;
    unfolded.split(pieces, ',', true, true);
    int count = 0;
    for (int i = 0; i < pieces.getSize(); ++i) {
        Rfc822Address *address = createFromString(pieces.elementAtT<StringBuffer>(i));
        if (!address)
            continue;
        ++count;
        bool duplicate = false;
        if (dropDuplicates) {
            // Compares with everything in the output, including what earlier calls put there, so
            // several header fields can be gathered into one list without repeats.
            for (int k = 0; k < out.getSize() && !duplicate; ++k) {
                const auto *held = out.elementAtT<Rfc822Address>(k);
                duplicate = held && held->m_address.equalsIgnoreCaseSb(address->m_address);
            }
        }
        if (duplicate)
            delete address;
        else
            out.append(address);
    }
    pieces.removeAllObjects();
    return count;
}

void Rfc822Address::appendAddress(StringBuffer &out) const {
    out.appendSb(m_address);
}

void Rfc822Address::appendName(StringBuffer &out) const {
    out.appendSb(m_name);
}

void Rfc822Address::appendNameDecoded(StringBuffer &out) const {
    decodeToUtf8(m_name, out);
}

void Rfc822Address::appendFormatted(StringBuffer &out) const {
    appendFormattedWith(m_name, m_address, out);
}

void Rfc822Address::appendFormattedDecoded(StringBuffer &out) const {
    StringBuffer name;
    decodeToUtf8(m_name, name);
    appendFormattedWith(name, m_address, out);
}

StringBuffer *Rfc822Address::newFormatted() const {
    auto *out = new StringBuffer();
    appendFormatted(*out);
    return out;
}

// Changes the name alone; the full text keeps the wording it was built from. The same holds for
// setAddress, which also leaves the validity as it was.
void Rfc822Address::setName(const char *name) {
    m_name.setString(name ? name : "");
}

void Rfc822Address::setAddress(const char *address) {
    extractAddress(address, m_address);
}

// All three texts are processed whether or not an earlier one matched. The name is searched in its
// stored form, so words inside an encoded word are not found.
bool Rfc822Address::replaceInAll(const char *from, const char *to) {
    int replaced = m_address.replaceAllOccurances(from, to);
    replaced += m_name.replaceAllOccurances(from, to);
    replaced += m_fullText.replaceAllOccurances(from, to);
    return replaced > 0;
}

// Copying is explicit because the copy constructor and the assignment are deleted; clone builds on
// this as well.
void Rfc822Address::copyFrom(const Rfc822Address &other) {
    if (&other == this)
        return;
    m_valid = other.m_valid;
    m_address.setSb(other.m_address);
    m_fullText.setSb(other.m_fullText);
    m_name.setSb(other.m_name);
}

Rfc822Address *Rfc822Address::clone() const {
    auto *copy = new Rfc822Address();
    copy->copyFrom(*this);
    return copy;
}

// Writes the address and the name only; the full text and the validity are not carried over.
void Rfc822Address::toXml(StringBuffer &out) const {
    // A name that is not 7-bit, or text XML cannot carry, goes in as one Q encoded word with
    // the charset "8bit", which the XML readers turn back into the bytes. The rest is escaped
    // so that an '&' stays only where it begins a reference XML itself defines.
    auto appendText = [&out](const StringBuffer &text, bool keep8bit) {
        const char *p = text.getString();
        const auto n = static_cast<size_t>(text.getSize());
        // The address passes true and so may keep its 8-bit bytes, while the name has to be 7-bit.
        // Both must also be text that XML can hold, or the encoded word below is used.
        if ((keep8bit || text.is7bit()) && isXmlText(p, n)) {
            appendXmlEscapedStrict(out, p, n, false);
            return;
        }
        StringBuffer word;
        ContentCoding::appendEncodedWordQ(p, static_cast<uint32_t>(n), "8bit", word);
        appendXmlEscapedStrict(out, word.getString(), static_cast<size_t>(word.getSize()), false);
    };
    out.append("<address>\n");
    if (m_address.getSize() > 0) {
        out.append("\t<addr>");
        appendText(m_address, true);
        out.append("</addr>\n");
    } else {
        out.append("\t<addr/>\n");
    }
    if (m_name.getSize() > 0) {
        out.append("\t<name>");
        appendText(m_name, false);
        out.append("</name>\n");
    } else {
        out.append("\t<name/>\n");
    }
    out.append("</address>");
}

void Rfc822Address::encodeNameInCharset(const char *charsetName) {
    if (!CharsetNaming::isKnownCharset(charsetName))
        return;
    StringBuffer text;
    // Decoding first keeps an encoded name from being encoded twice. For iso-8859-1,
    // "=?utf-8?Q?Zo=C3=AB?=" is decoded to UTF-8, its last letter becomes the single byte EB, and
    // the new word is built from those bytes.
    decodeToUtf8(m_name, text);
    const int codePage = CharsetNaming::charsetToCodePage(charsetName);
    DataBuffer bytes;
    // 65001 is the code page of UTF-8, which the decoded name already is, so no conversion is
    // needed.
    if (codePage == 65001) {
        bytes.appendSb(text);
    } else {
        EncodingConvert conv;
        conv.EncConvert(65001, codePage, text.getString(), static_cast<uint32_t>(text.getSize()),
                        bytes);
    }
    // The encoder appends, so the old name has to go first; its contents are already in the byte
    // buffer.
    m_name.clear();
    ContentCoding::appendEncodedWord(bytes.getData2(), bytes.getSize(), charsetName, m_name);
}

} // namespace vantrel
