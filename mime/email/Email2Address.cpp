// E-mail recipients and senders (RFC 5322 section 3.4) and the RFC 2047 word encoders.
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/StringFunctions.h"
#include "mime/address/Rfc822Address.h"
#include "mime/email/Email2.h"
#include "mime/header/EncodedWordMarker.h"

#include <cstring>

namespace vantrel {

namespace {

// A CR, LF or other control byte would let an address reach the SMTP envelope as a command.
bool hasControlByte(const char *text) {
    // The cast to unsigned matters: where char is signed, bytes from 0x80 up would be negative,
    // fall below 0x20 and make UTF-8 text count as control bytes. A null text ends the loop at
    // once and gives false.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); p && *p; ++p)
        if (*p < 0x20 || *p == 0x7F)
            return true;
    return false;
}

// The same for a whole address text, where a TAB may stand for a blank.
bool hasControlByteButTab(const char *text) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); p && *p; ++p)
        if ((*p < 0x20 && *p != '\t') || *p == 0x7F)
            return true;
    return false;
}

// Replaces what out held, and a null text leaves it empty. The breaks are dropped without a blank
// in their place, so "A\r\nB" becomes "AB".
void withoutLineBreaks(const char *text, StringBuffer &out) {
    out.setString(text ? text : "");
    out.removeCharOccurances('\r');
    out.removeCharOccurances('\n');
}

// Slots can hold null, so the list loops skip a null result and the accessors turn it into a false
// return.
const Rfc822Address *addressAt(const ExtPtrArray &list, int index) {
    return list.elementAtT<Rfc822Address>(index);
}

// The display name decoded and stored again as one UTF-8 word ("" stays empty).
void reencodeName(Rfc822Address &address) {
    StringBuffer decoded;
    address.appendNameDecoded(decoded);
    // An encoded word can carry CR or LF in its encoded text. They only come to light after
    // decoding, so the removal has to follow appendNameDecoded.
    decoded.removeCharOccurances('\r');
    decoded.removeCharOccurances('\n');
    StringBuffer word;
    // "utf-8" is not among the names of isBCharset, so this gives a Q word. For an empty name
    // encodeWordQ writes nothing, word stays empty and the address gets an empty name.
    Email2::encodeWord(decoded.getString(), static_cast<uint32_t>(decoded.getSize()), "utf-8",
                       word);
    address.setName(word.getString());
}

// The display name of a parsed list entry with its words decoded to UTF-8; 8-bit text is held
// as one UTF-8 word, as the address parser holds it.
void decodeListName(Rfc822Address &address) {
    StringBuffer name;
    address.appendName(name);
    // A name without an encoded word stays just as the parser stored it; only names that carry a
    // marker are decoded and stored again.
    if (!hasEncodedWordMarker(name))
        return;
    StringBuffer decoded;
    address.appendNameDecoded(decoded);
    decoded.removeCharOccurances('\r');
    decoded.removeCharOccurances('\n');
    // A decoded name that is pure 7-bit can be held as plain text. Anything else goes back into a
    // single UTF-8 word below, even if it came in as several words or in another charset.
    if (decoded.is7bit()) {
        address.setName(decoded.getString());
        return;
    }
    StringBuffer word;
    ContentCoding::appendEncodedWord(decoded.getString(), static_cast<uint32_t>(decoded.getSize()),
                                     "utf-8", word);
    address.setName(word.getString());
}

// The UTF-8 text cut into pieces of at most `limit` characters: a piece ends after the last
// blank before the limit, or at the limit when it has none. Characters are never split.
void wrapCharacters(const StringBuffer &text, int limit, ExtPtrArray &pieces) {
    const auto *s = reinterpret_cast<const unsigned char *>(text.getString());
    const int n = text.getSize();
    // Steps to the start of the next character: continuation bytes have the bit pattern 10xxxxxx,
    // so they are skipped along with their lead byte. This is what keeps a cut from falling inside
    // a character.
    auto next = [&](int i) {
        ++i;
        while (i < n && (s[i] & 0xC0) == 0x80)
            ++i;
        return i;
    };
    int start = 0;
    while (start < n) {
        // With limit 5, "ab cdefg" is read up to "ab cd", where end is 5 and afterBlank is 3. As
        // the piece does not end in a blank, end goes back to 3. The pieces are "ab " and "cdefg".
        // The limit must be at least 1, or start would not advance.
        int end = start;
        int count = 0;
        int afterBlank = -1;
        while (end < n && count < limit) {
            const bool blank = s[end] == ' ' || s[end] == '\t';
            end = next(end);
            ++count;
            if (blank)
                afterBlank = end;
        }
        // The test end < n leaves the last piece whole even when it holds blanks, since nothing
        // after it needs room. A piece that already ends in a blank is not shortened either.
        if (end < n && afterBlank > start && !(s[end - 1] == ' ' || s[end - 1] == '\t'))
            end = afterBlank;
        // Blanks stay at the end of their piece, so the pieces joined give the text back byte for
        // byte. The caller owns the buffers and has to free them, as encodeFolded does with
        // removeAllObjects.
        pieces.append(new StringBuffer(s + start, end - start, 0));
        start = end;
    }
}

// Decides between the B and Q forms in encodeWord. The whole name is compared without regard to
// case, so each spelling needs its own entry, as shift_jis and shift-jis show. A name not listed
// here gets Q.
bool isBCharset(const char *charset) {
    static const char *const kB[] = {
        "shift_jis",  "shift-jis",    "iso-2022-jp", "euc-jp",      "euc-kr",     "iso-2022-kr",
        "gb2312",     "hz-gb-2312",   "euc-cn",      "cp-936",      "euc-tw",     "big5",
        "cp-950",     "cp-932",       "tis-620",     "windows-874", "iso-8859-9", "windows-1254",
        "iso-8859-6", "windows-1256", "cp-1256"};
    for (const char *name : kB)
        if (stricmpNullSafe(charset, name) == 0)
            return true;
    return false;
}

} // namespace

// Accessors.

#define VT_RECIPIENT_ACCESSORS(Kind, list)                                                         \
    bool Email2::get##Kind##Full(int index, StringBuffer &out) const {                             \
        const Rfc822Address *a = addressAt(list, index);                                           \
        if (a)                                                                                     \
            a->appendFormatted(out);                                                               \
        return a != nullptr;                                                                       \
    }                                                                                              \
    bool Email2::get##Kind##FullDecoded(int index, StringBuffer &out) const {                      \
        const Rfc822Address *a = addressAt(list, index);                                           \
        if (a)                                                                                     \
            a->appendFormattedDecoded(out);                                                        \
        return a != nullptr;                                                                       \
    }                                                                                              \
    bool Email2::get##Kind##Name(int index, StringBuffer &out) const {                             \
        const Rfc822Address *a = addressAt(list, index);                                           \
        if (a)                                                                                     \
            a->appendName(out);                                                                    \
        return a != nullptr;                                                                       \
    }                                                                                              \
    bool Email2::get##Kind##NameDecoded(int index, StringBuffer &out) const {                      \
        const Rfc822Address *a = addressAt(list, index);                                           \
        if (a)                                                                                     \
            a->appendNameDecoded(out);                                                             \
        return a != nullptr;                                                                       \
    }                                                                                              \
    bool Email2::get##Kind##Addr(int index, StringBuffer &out) const {                             \
        const Rfc822Address *a = addressAt(list, index);                                           \
        if (a)                                                                                     \
            a->appendAddress(out);                                                                 \
        return a != nullptr;                                                                       \
    }

// Each expansion defines five getters over one list, for the full form, the name and the bare
// address, the first two also decoded. They append to out; when the list has no address at the
// index they return false and leave out as it was.
VT_RECIPIENT_ACCESSORS(To, m_to)
VT_RECIPIENT_ACCESSORS(Cc, m_cc)
VT_RECIPIENT_ACCESSORS(Bcc, m_bcc)
#undef VT_RECIPIENT_ACCESSORS

void Email2::getFromFull(StringBuffer &out) const {
    if (m_from)
        m_from->appendFormatted(out);
}

void Email2::getFromFullDecoded(StringBuffer &out) const {
    if (m_from)
        m_from->appendFormattedDecoded(out);
}

void Email2::getFromName(StringBuffer &out) const {
    // A name given before any sender address waits in m_pendingFromName. It is read from there
    // until setFromAddress or setFrom creates m_from, which from then on takes precedence.
    if (m_from)
        m_from->appendName(out);
    else
        out.appendSb(m_pendingFromName);
}

void Email2::getFromNameDecoded(StringBuffer &out) const {
    if (m_from)
        m_from->appendNameDecoded(out);
    else
        out.appendSb(m_pendingFromName);
}

void Email2::getFromAddress(StringBuffer &out) const {
    if (m_from)
        m_from->appendAddress(out);
}

// Lists.

namespace {

// Joins the addresses with a comma and a blank. The raw form keeps encoded words as they are
// stored, which is what the header fields need; the decoded form is for reading.
void joinFullForms(const ExtPtrArray &list, bool decoded, StringBuffer &out) {
    bool first = true;
    for (int i = 0; i < list.getSize(); ++i) {
        const Rfc822Address *a = addressAt(list, i);
        if (!a)
            continue;
        StringBuffer text;
        if (decoded)
            a->appendFormattedDecoded(text);
        else
            a->appendFormatted(text);
        // Each address is formatted into a buffer of its own, so that one which formats to nothing
        // can be skipped before its separator is written. Otherwise the list would show ", , ".
        if (text.getSize() == 0)
            continue;
        if (!first)
            out.append(", ");
        out.appendSb(text);
        first = false;
    }
}

} // namespace

void Email2::getToList(StringBuffer &out, bool decoded) const {
    joinFullForms(m_to, decoded, out);
}

void Email2::getCcList(StringBuffer &out, bool decoded) const {
    joinFullForms(m_cc, decoded, out);
}

// Unlike the To and Cc lists, this one carries bare addresses without names, joined by a comma
// with no blank after it.
void Email2::getBccList(StringBuffer &out) const {
    bool first = true;
    for (int i = 0; i < m_bcc.getSize(); ++i) {
        const Rfc822Address *a = addressAt(m_bcc, i);
        if (!a)
            continue;
        if (!first)
            out.appendChar(',');
        a->appendAddress(out);
        first = false;
    }
}

void Email2::headerValueOf(const ExtPtrArray &list, StringBuffer &out) const {
    bool first = true;
    for (int i = 0; i < list.getSize(); ++i) {
        const Rfc822Address *a = addressAt(list, i);
        if (!a)
            continue;
        // Each further address starts a folded line. The blank after CRLF marks it as a
        // continuation of the same field; without it a reader would take the line for a new header
        // field.
        if (!first)
            out.append(",\r\n ");
        formatAddressForHeader(*a, out);
        first = false;
    }
}

void Email2::getToHeaderValue(StringBuffer &out) const {
    headerValueOf(m_to, out);
}

void Email2::getCcHeaderValue(StringBuffer &out) const {
    headerValueOf(m_cc, out);
}

// Adding and clearing.

void Email2::rebuildRecipientField(const ExtPtrArray &list, const char *field) {
    StringBuffer value;
    joinFullForms(list, false, value);
    m_header.replaceField(field, value.getString());
}

bool Email2::addRecipient(ExtPtrArray &list, const char *field, const char *name,
                          const char *address) {
    // The address is refused before anything changes, so a false return leaves both list and
    // header untouched. A line break in the name is no reason to refuse: it is taken out below.
    if (!address || !*address || hasControlByte(address))
        return false;
    StringBuffer cleanName;
    withoutLineBreaks(name, cleanName);
    list.append(new Rfc822Address(cleanName.getString(), address));
    if (field)
        rebuildRecipientField(list, field);
    return true;
}

bool Email2::addTo(const char *name, const char *address) {
    return addRecipient(m_to, "To", name, address);
}

bool Email2::addCc(const char *name, const char *address) {
    return addRecipient(m_cc, "Cc", name, address);
}

bool Email2::addBcc(const char *name, const char *address) {
    // With a null field name the address goes into m_bcc only. No header field is written, which
    // keeps blind recipients from being shown to the others.
    return addRecipient(m_bcc, nullptr, name, address);
}

int Email2::addMultiple(ExtPtrArray &list, const char *field, const char *text,
                        bool dropDuplicates) {
    if (!text)
        return 0;
    // The list is cut into addresses before the display names are decoded, so that a comma
    // inside an encoded name cannot split an address.
    ExtPtrArray parsed;
    // The result starts from the parser's count and falls by one for each address refused for a
    // control byte. A dropped duplicate does not lower it, so with dropDuplicates the result can
    // be higher than the number of addresses appended.
    int count = Rfc822Address::parseAddressList(text, parsed, false);
    for (int i = 0; i < parsed.getSize(); ++i) {
        auto *a = parsed.elementAtT<Rfc822Address>(i);
        if (!a)
            continue;
        if (hasControlByte(a->getAddressPtr())) {
            --count;
            delete a;
            continue;
        }
        // Only the address is compared, without regard to case; the name plays no part and the
        // entry already held keeps its own. As list grows during the loop, an address that occurs
        // twice in the same text is caught too.
        bool duplicate = false;
        for (int k = 0; dropDuplicates && k < list.getSize() && !duplicate; ++k) {
            const Rfc822Address *held = addressAt(list, k);
            duplicate = held && stricmpNullSafe(held->getAddressPtr(), a->getAddressPtr()) == 0;
        }
        if (duplicate) {
            delete a;
            continue;
        }
        // Decoding has to wait until here: a name such as "Doe, Jane" hidden in an encoded word
        // shows its comma only once decoded, when the split is already done.
        decodeListName(*a);
        list.append(a);
    }
    // Each entry has by now either moved to list or been deleted. The array therefore only forgets
    // its pointers; freeing the objects here would destroy the addresses that list holds.
    parsed.removeAll();
    if (field)
        rebuildRecipientField(list, field);
    return count;
}

int Email2::addMultipleTo(const char *text, LogBase *) {
    return addMultiple(m_to, "To", text);
}

int Email2::addMultipleCc(const char *text, LogBase *) {
    return addMultiple(m_cc, "Cc", text);
}

int Email2::addMultipleBcc(const char *text, LogBase *) {
    return addMultiple(m_bcc, nullptr, text);
}

// List and field are cleared together, or the header would go on naming recipients that the list
// no longer has.
void Email2::clearTo() {
    m_to.removeAllObjects();
    m_header.removeField("To");
}

void Email2::clearCc() {
    m_cc.removeAllObjects();
    m_header.removeField("Cc");
}

void Email2::clearBcc() {
    m_bcc.removeAllObjects();
}

// Adds to the recipients already here instead of replacing them. Each address is formatted and
// parsed again by addMultiple, so its control byte check, name decoding and header update apply to
// copied addresses as well.
void Email2::copyRecipientsFrom(const Email2 &other) {
    struct Pair {
        const ExtPtrArray &from;
        ExtPtrArray &to;
        const char *field;
    };
    const Pair pairs[] = {
        {other.m_to, m_to, "To"}, {other.m_cc, m_cc, "Cc"}, {other.m_bcc, m_bcc, nullptr}};
    for (const Pair &p : pairs) {
        for (int i = 0; i < p.from.getSize(); ++i) {
            const Rfc822Address *a = addressAt(p.from, i);
            if (!a)
                continue;
            StringBuffer full;
            a->appendFormatted(full);
            addMultiple(p.to, p.field, full.getString());
        }
    }
}

// Sender.

void Email2::setFrom(const char *text) {
    if (!text || hasControlByteButTab(text))
        return;
    const StringBuffer sb(text);
    Rfc822Address *a = Rfc822Address::createFromString(&sb);
    if (!a)
        return;
    // The first test lets a TAB through because it may separate name and address. Inside the
    // address itself a TAB is not accepted, hence the stricter second test on the parsed result.
    if (hasControlByte(a->getAddressPtr())) {
        delete a;
        return;
    }
    reencodeName(*a);
    // The old sender is freed only after the new text has passed each check, so a refused text
    // leaves the former sender and its header field in place.
    delete m_from;
    m_from = a;
    StringBuffer full;
    m_from->appendFormatted(full);
    m_header.replaceField("From", full.getString());
    // A return path is set only when there is none. A second call with another sender changes From
    // but keeps the first return path, which getBounceAddress consults before the sender.
    if (!m_header.hasField("return-path"))
        m_header.addField("return-path", m_from->getAddressPtr());
}

// With a sender present the name goes straight into it and into the From field. Without one it is
// kept for later, and an empty or null name then just clears what was waiting.
void Email2::setFromName(const char *name) {
    m_pendingFromName.clear();
    StringBuffer clean;
    withoutLineBreaks(name, clean);
    if (m_from) {
        m_from->setName(clean.getString());
        StringBuffer full;
        m_from->appendFormatted(full);
        m_header.replaceField("From", full.getString());
    } else if (clean.getSize() > 0) {
        m_pendingFromName.setSb(clean);
    }
}

void Email2::setFromAddress(const char *address) {
    // The text has to hold an '@' and no control byte; otherwise the call has no effect. Unlike
    // setFrom, this takes a bare address and keeps the display name the sender already has.
    if (!address || !std::strchr(address, '@') || hasControlByte(address))
        return;
    // The first address given takes up the name that setFromName left waiting, so name and address
    // can be set in either order.
    if (!m_from)
        m_from = new Rfc822Address(m_pendingFromName.getString(), address);
    else
        m_from->setAddress(address);
    StringBuffer full;
    m_from->appendFormatted(full);
    m_header.replaceField("From", full.getString());
    if (!m_header.hasField("return-path"))
        m_header.addField("return-path", m_from->getAddressPtr());
}

void Email2::setReplyTo(const char *text) {
    if (!text || hasControlByteButTab(text))
        return;
    const StringBuffer sb(text);
    Rfc822Address *a = Rfc822Address::createFromString(&sb);
    if (!a)
        return;
    // The address object only serves to check and format the text. The message keeps nothing but
    // the header field, so the object is deleted whether or not the field was written.
    if (!hasControlByte(a->getAddressPtr())) {
        reencodeName(*a);
        StringBuffer full;
        a->appendFormatted(full);
        m_header.replaceField("Reply-To", full.getString());
    }
    delete a;
}

void Email2::getBounceAddress(StringBuffer &out) const {
    out.clear();
    // Takes the first candidate that is not empty once angle brackets and outer blanks are gone. A
    // return path of "<>" shrinks to nothing, so the search moves on to the sender. The candidate
    // is a copy, so value itself stays unchanged.
    auto take = [&](StringBuffer candidate) {
        candidate.removeCharOccurances('<');
        candidate.removeCharOccurances('>');
        candidate.trimWhitespace();
        if (candidate.getSize() == 0)
            return false;
        out.setSb(candidate);
        return true;
    };
    StringBuffer value;
    m_header.getField("return-path", value);
    if (take(value))
        return;
    value.clear();
    getFromAddress(value);
    if (take(value))
        return;
    value.clear();
    // Reached when the message holds no usable sender object but its header may still have a From
    // field. An address that does not parse leaves value empty, so take refuses it and Reply-To
    // comes next.
    if (m_header.getField("from", value)) {
        Rfc822Address parsed(value);
        value.clear();
        if (parsed.isValid())
            parsed.appendAddress(value);
        if (take(value))
            return;
    }
    value.clear();
    m_header.getField("reply-to", value);
    take(value);
}

// Encoded words.

void Email2::encodeWordB(const void *bytes, uint32_t length, const char *charset,
                         StringBuffer &out) {
    if (!bytes || !charset || length == 0)
        return;
    const auto *p = static_cast<const unsigned char *>(bytes);
    // A UTF-8 byte order mark at the start is no part of the text and would end up inside the
    // word. The bytes EF BB BF 48 69 are encoded as the two bytes "Hi"; a mark alone writes
    // nothing.
    if (stricmpNullSafe(charset, "utf-8") == 0 && length >= 3 && p[0] == 0xEF && p[1] == 0xBB &&
        p[2] == 0xBF) {
        p += 3;
        length -= 3;
        if (length == 0)
            return;
    }
    ContentCoding::appendEncodedWordB(p, length, *charset ? charset : "utf-8", out);
}

void Email2::encodeWordQ(const void *bytes, uint32_t length, const char *charset,
                         StringBuffer &out) {
    if (!bytes || !charset || length == 0)
        return;
    const auto *p = static_cast<const unsigned char *>(bytes);
    if (stricmpNullSafe(charset, "utf-8") == 0 && length >= 3 && p[0] == 0xEF && p[1] == 0xBB &&
        p[2] == 0xBF) {
        p += 3;
        length -= 3;
        if (length == 0)
            return;
    }
    ContentCoding::appendEncodedWordQ(p, length, charset, out);
}

void Email2::encodeWord(const void *bytes, uint32_t length, const char *charset,
                        StringBuffer &out) {
    if (isBCharset(charset))
        encodeWordB(bytes, length, charset, out);
    else
        encodeWordQ(bytes, length, charset, out);
}

void Email2::wordCharsetFor(const char *text, StringBuffer &name, int &codePage) const {
    // UTF-8 is the answer unless the charset of the message proves fit, so each early exit leaves
    // a usable pair of name and code page.
    codePage = 65001;
    name.setString("utf-8");
    const int cp = m_charset.getCodePage();
    if (cp == 0 || cp == 65001 || !*m_charset.getName())
        return;
    EncodingConvert conv;
    DataBuffer converted;
    // The whole text is tried at once. If the conversion fails, the message charset is passed over
    // and the text is labelled utf-8, so that a word never names a charset its bytes are not in.
    if (conv.convertExactly(65001, cp, text, static_cast<uint32_t>(std::strlen(text)), converted)) {
        codePage = cp;
        name.setString(m_charset.getName());
    }
}

void Email2::encodeFolded(const char *text, bool base64, StringBuffer &out) const {
    if (!text || !*text)
        return;
    const StringBuffer source(text);
    // Text that already holds a word of the wanted kind goes out unchanged. Encoding it again
    // would make the reader see the raw word instead of the name.
    if (hasEncodedWordMarker(source, base64 ? 'B' : 'Q')) {
        out.appendSb(source);
        return;
    }
    StringBuffer charset;
    int codePage = 65001;
    wordCharsetFor(text, charset, codePage);
    ExtPtrArray pieces;
    // The charset was chosen for the full text, so all pieces share it. A text of 100 characters
    // without blanks gives pieces of 40, 40 and 20 and thus three words.
    wrapCharacters(source, 40, pieces);
    EncodingConvert conv;
    for (int i = 0; i < pieces.getSize(); ++i) {
        const auto *piece = pieces.elementAtT<StringBuffer>(i);
        DataBuffer bytes;
        if (codePage == 65001)
            bytes.appendSb(*piece);
        else
            conv.EncConvert(65001, codePage, piece->getString(),
                            static_cast<uint32_t>(piece->getSize()), bytes);
        // Words are set apart by a line fold. Readers drop the white space between neighbouring
        // encoded words, so the blanks of the text have to travel inside the words, at the end of
        // each piece.
        if (i > 0)
            out.append("\r\n ");
        if (base64)
            encodeWordB(bytes.getData2(), bytes.getSize(), charset.getString(), out);
        else
            encodeWordQ(bytes.getData2(), bytes.getSize(), charset.getString(), out);
    }
    pieces.removeAllObjects();
}

void Email2::encodeFoldedQ(const char *text, StringBuffer &out) const {
    encodeFolded(text, false, out);
}

void Email2::encodeFoldedB(const char *text, StringBuffer &out) const {
    encodeFolded(text, true, out);
}

void Email2::encodePhrase(const char *text, StringBuffer &out) const {
    if (!text)
        return;
    const StringBuffer source(text);
    if (hasEncodedWordMarker(source)) {
        out.appendSb(source);
        return;
    }
    if (isBase64CodePage(m_charset.getCodePage()))
        encodeFoldedB(text, out);
    else
        encodeFoldedQ(text, out);
}

void Email2::encodeAddressPhrase(const char *text, StringBuffer &out) const {
    if (!text)
        return;
    // At most 399 bytes, cut at a character boundary.
    int n = static_cast<int>(std::strlen(text));
    // If byte 399 continues a character that starts at 398, n moves back to 398 and the whole
    // character is left out. Reading text[n] is in range because n is below the length here.
    if (n > 399) {
        n = 399;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    }
    StringBuffer copy(text, n, 0);
    // Quotes have to go because an encoded word inside a quoted string is not decoded by readers.
    copy.removeCharOccurances('"');
    const char *s = copy.getString();
    const char *at = std::strrchr(s, '@');
    if (!at) {
        out.appendSb(copy);
        return;
    }
    // Walks back from the last '@' to where the address begins. A '<' belongs to the address and
    // stays with it; a blank or TAB does not, so start moves past it. If neither is found the
    // whole text is the address.
    int start = static_cast<int>(at - s) - 1;
    while (start >= 0 && s[start] != ' ' && s[start] != '\t' && s[start] != '<')
        --start;
    if (start < 0)
        start = 0;
    else if (s[start] != '<')
        ++start;
    // In "Zoé <u@h>" the é takes two bytes, so '<' is at 5 and end goes back to 4. "Zoé" is
    // encoded and " <u@h>" is appended as it stands, its blank included. When the name touches
    // '<', a blank is added, since an encoded word must stand apart.
    int end = start;
    while (end > 0 && s[end - 1] == ' ')
        --end;
    if (end > 0) {
        const StringBuffer phrase(s, end, 0);
        encodePhrase(phrase.getString(), out);
        if (s[end] != ' ')
            out.appendChar(' ');
    }
    out.append(s + end);
}

void Email2::formatAddressForHeader(const Rfc822Address &address, StringBuffer &out) const {
    StringBuffer full;
    address.appendFormatted(full);
    // Only a name with 8-bit text has to be encoded. A 7-bit form, including one whose name is
    // already an encoded word, goes into the header unchanged.
    if (!address.hasNoName() && m_charset.getCodePage() != 0 &&
        stricmpNullSafe(m_charset.getName(), "us-ascii") != 0 && !full.is7bit())
        encodeAddressPhrase(full.getString(), out);
    else
        out.appendSb(full);
}

} // namespace vantrel
