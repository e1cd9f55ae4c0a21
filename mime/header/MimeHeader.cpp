// RFC 5322 header blocks (section 2.2), with RFC 2047 encoded words and HTTP Set-Cookie fields.
#include "mime/header/MimeHeader.h"
#include "foundation/charsets/Charset.h"
#include "foundation/charsets/CharsetNaming.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/StringFunctions.h"
#include "foundation/unicode/Utf8.h"
#include "mime/header/EncodedWordMarker.h"
#include "mime/header/MimeField.h"
#include "platform/system/CodePages.h"
#include "web/cookies/Cookie.h"

#include <cstring>
#include <utility>
#include <vector>

namespace vantrel {

namespace {

// Bounds the loop in loadMimeHeaderText. It counts non-empty physical lines, so a field folded
// over three lines uses up three. When the limit is reached, the field collected so far is still
// filed and the rest of the block is ignored.
constexpr int kMaxLines = 100000;

bool isBlankOrTab(char c) {
    return c == ' ' || c == '\t';
}

// The charset named by the first encoded word that uses the given encoding marker.
int codePageOfFirstWord(const char *h, const char *marker) {
    const char *start = std::strstr(h, "=?");
    if (!start)
        return 0;
    const char *mark = stristr(start, marker);
    if (!mark)
        return 0;
    StringBuffer name;
    name.appendN(start + 2, static_cast<int>(mark - start - 2));
    return CharsetNaming::charsetToCodePage(name.getString());
}

// The converted bytes in `out` are thrown away. The conversion is run just for its result, which
// tells detectCodePage whether the candidate page fits the text.
bool convertsLosslessly(int fromCodePage, const StringBuffer &text) {
    EncodingConvert conv;
    DataBuffer out;
    return conv.EncConvert(fromCodePage, 65001, text.getString(),
                           static_cast<uint32_t>(text.getSize()), out);
}

// The code page that the 8-bit text of a header block is read in; `sevenBit` tells whether
// the block is all 7-bit.
uint32_t detectCodePage(const StringBuffer &h, bool sevenBit) {
    const char *s = h.getString();
    if (hasEncodedWordMarker(h, 'Q'))
        return static_cast<uint32_t>(codePageOfFirstWord(s, "?Q?"));
    if (hasEncodedWordMarker(h, 'B'))
        return static_cast<uint32_t>(codePageOfFirstWord(s, "?B?"));
    if (sevenBit)
        return 0;
    if (isWellFormedUtf8(reinterpret_cast<const unsigned char *>(s),
                         static_cast<uint32_t>(h.getSize())))
        return 65001;
    const int n = h.getSize();
    for (int i = 0; i + 1 < n; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if ((c == 0xC2 || c == 0xC3) && static_cast<unsigned char>(s[i + 1]) >= 0x80)
            return 65001;
    }
    const int ansi = platform::getAnsiCodePage();
    if (convertsLosslessly(ansi, h))
        return static_cast<uint32_t>(ansi);
    if (convertsLosslessly(28591, h))
        return 28591;
    if (convertsLosslessly(28592, h))
        return 28592;
    return 0;
}

// Brings the 8-bit bytes of one unfolded field line to UTF-8. The bytes inside the encoded words
// of the value stay as they are: the word decoder converts them from the word's own charset, so
// they are converted once. The other bytes stay when they are all well-formed UTF-8 and are
// converted from `codePage` otherwise.
void lineToUtf8(StringBuffer &line, int codePage) {
    const char *s = line.getString();
    const size_t n = static_cast<size_t>(line.getSize());
    const auto *colon = static_cast<const char *>(std::memchr(s, ':', n));
    // A line without a colon gets valueStart = n, which leaves an empty value with no encoded
    // words, and the line is then handled as one plain stretch.
    const size_t valueStart = colon ? static_cast<size_t>(colon - s) + 1 : n;
    std::vector<std::pair<size_t, size_t>> words;
    ContentCoding::findEncodedWords(s + valueStart, n - valueStart, words);
    // The word positions are relative to the value and are moved to positions in the line. With
    // "Subject: =?..." the colon is at 7 and valueStart is 8, so a word at value offset 1 becomes
    // line offset 9.
    for (auto &w : words) {
        w.first += valueStart;
        w.second += valueStart;
    }
    auto isUtf8 = [s](size_t from, size_t to) {
        return isWellFormedUtf8(reinterpret_cast<const unsigned char *>(s + from),
                                static_cast<uint32_t>(to - from));
    };
    bool utf8 = true;
    size_t pos = 0;
    // Tests the stretches between the words, and line 'pos' on return marks the tail after the
    // last one. A single malformed stretch makes the whole line count as not UTF-8, so all its
    // stretches are then converted from the same code page instead of being mixed.
    for (const auto &w : words) {
        utf8 = utf8 && isUtf8(pos, w.first);
        pos = w.second;
    }
    if (utf8 && isUtf8(pos, n))
        return;
    if (words.empty()) {
        line.convertEncoding(codePage, 65001);
        return;
    }
    // The result is built in a separate buffer because `s` and the word positions refer to the
    // bytes of `line`, which must stay unchanged until the last stretch is copied.
    StringBuffer out;
    StringBuffer piece;
    auto putConverted = [&](size_t from, size_t to) {
        piece.clear();
        piece.appendN(s + from, static_cast<int>(to - from));
        if (!piece.is7bit())
            piece.convertEncoding(codePage, 65001);
        out.appendSb(piece);
    };
    pos = 0;
    for (const auto &w : words) {
        putConverted(pos, w.first);
        out.appendN(s + w.first, static_cast<int>(w.second - w.first));
        pos = w.second;
    }
    putConverted(pos, n);
    line.setSb(out);
}

// The next CR LF in [s, stop), or null.
const char *findCrLf(const char *s, const char *stop) {
    // A CR without an LF after it is part of the line: in "a\rb\r\n" the CR at 1 is passed over
    // and the one at 3 is returned. A CR as the last byte before `stop` gives null, so cr[1] is
    // not read beyond the range.
    while (s < stop) {
        const auto *cr = static_cast<const char *>(std::memchr(s, '\r', stop - s));
        if (!cr || cr + 1 >= stop)
            return nullptr;
        if (cr[1] == '\n')
            return cr;
        s = cr + 1;
    }
    return nullptr;
}

bool isSecretField(const char *name) {
    return stricmpNullSafe(name, "Authorization") == 0 ||
           stricmpNullSafe(name, "Proxy-Authorization") == 0 ||
           stricmpNullSafe(name, "Cookie") == 0 || stricmpNullSafe(name, "Set-Cookie") == 0;
}

} // namespace

MimeHeader::MimeHeader() = default;

MimeHeader::~MimeHeader() {
    m_fields.removeAllObjects();
    m_spares.removeAllObjects();
}

void MimeHeader::clear() {
    m_fields.removeAllObjects();
    m_spares.removeAllObjects();
    m_headerCodePage = 0;
}

void MimeHeader::clearKeepingFields() {
    constexpr int kMaxSpares = 64;
    for (int i = 0; i < m_fields.getSize(); ++i) {
        auto *field = m_fields.elementAtT<MimeField>(i);
        if (field && m_spares.getSize() < kMaxSpares)
            m_spares.append(field);
        else
            delete field;
    }
    m_fields.removeAll();
    m_headerCodePage = 0;
}

MimeField *MimeHeader::newField() {
    if (m_spares.getSize() == 0)
        return new MimeField();
    auto *field = static_cast<MimeField *>(m_spares.pop());
    field->clear();
    return field;
}

MimeField *MimeHeader::getFieldAt(int index) const {
    return m_fields.elementAtT<MimeField>(index);
}

bool MimeHeader::getNameAt(int index, StringBuffer &out) const {
    const MimeField *field = getFieldAt(index);
    if (!field)
        return false;
    field->appendName(out);
    return true;
}

bool MimeHeader::getValueAt(int index, StringBuffer &out) const {
    const MimeField *field = getFieldAt(index);
    if (!field)
        return false;
    field->appendValue(out);
    return true;
}

bool MimeHeader::getNameAtAnsi(int index, StringBuffer &out) const {
    const MimeField *field = getFieldAt(index);
    if (!field)
        return false;
    field->appendNameAnsi(out);
    return true;
}

bool MimeHeader::getValueAtAnsi(int index, StringBuffer &out) const {
    const MimeField *field = getFieldAt(index);
    if (!field)
        return false;
    field->appendValueAnsi(out);
    return true;
}

MimeField *MimeHeader::findField(const char *name) const {
    if (!name)
        return nullptr;
    for (int i = 0; i < m_fields.getSize(); ++i) {
        MimeField *field = getFieldAt(i);
        if (field && field->nameEquals(name))
            return field;
    }
    return nullptr;
}

bool MimeHeader::hasField(const char *name) const {
    return findField(name) != nullptr;
}

bool MimeHeader::getField(const char *name, StringBuffer &out) const {
    const MimeField *field = findField(name);
    if (!field)
        return false;
    field->appendValue(out);
    return true;
}

bool MimeHeader::emitField(const char *name, StringBuffer &out, const Charset &charset) const {
    const MimeField *field = findField(name);
    if (!field)
        return false;
    field->emitPlainOrEncoded(out, charset);
    return true;
}

bool MimeHeader::getFieldAttribute(const char *fieldName, const char *attribute,
                                   StringBuffer &out) const {
    out.clear();
    if (!fieldName || !attribute)
        return false;
    const MimeField *field = findField(fieldName);
    // A cheap early exit before the value is split. A hit proves nothing yet, since the text may
    // also occur inside another parameter's name or value; the comparison of whole names in the
    // loop decides.
    if (!field || !field->getValueSb().containsSubstringNoCase(attribute))
        return false;
    ExtPtrArray pieces;
    field->getValueSb().split(pieces, ';', true, true);
    StringBuffer name;
    StringBuffer value;
    bool found = false;
    for (int i = 0; i < pieces.getSize() && !found; ++i) {
        const auto *piece = pieces.elementAtT<StringBuffer>(i);
        // Pieces without '=', such as the leading "attachment" of a Content-Disposition value, are
        // not parameters.
        if (!piece->containsChar('='))
            continue;
        piece->splitNameValue(name, value);
        if (name.equalsIgnoreCase(attribute)) {
            out.setSb(value);
            found = true;
        }
    }
    pieces.removeAllObjects();
    return found;
}

bool MimeHeader::addField(const char *name, const char *value) {
    if (!value || !MimeField::isValidName(name))
        return false;
    // The trimmed copy serves just to detect a blank value. The field receives the value as the
    // caller passed it, surrounding blanks included.
    StringBuffer trimmed(value);
    trimmed.trimWhitespace();
    if (trimmed.getSize() == 0)
        return false;
    auto *field = new MimeField();
    field->setNameValue(name, value);
    m_fields.append(field);
    return true;
}

void MimeHeader::replaceField(const char *name, const char *value) {
    // The name is checked before anything is removed. addField would refuse a bad name as well,
    // but by then the existing fields would already have been deleted.
    if (!MimeField::isValidName(name))
        return;
    removeField(name);
    addField(name, value);
}

void MimeHeader::removeField(const char *name) {
    if (!name)
        return;
    // Runs backwards so that taking out an entry does not shift the ones still to be visited.
    // removeAt merely unlinks the pointer, so the field has to be deleted separately; the other
    // removal loops in this class follow the same pattern.
    for (int i = m_fields.getSize() - 1; i >= 0; --i) {
        MimeField *field = getFieldAt(i);
        if (field && field->nameEquals(name)) {
            m_fields.removeAt(i);
            delete field;
        }
    }
}

void MimeHeader::appendField(MimeField *field) {
    if (field)
        m_fields.append(field);
}

void MimeHeader::replaceWithField(const MimeField &field) {
    replaceField(field.getName(), field.getValue());
}

void MimeHeader::copyFrom(const MimeHeader &other) {
    // Without this check, clear() would delete the very fields that are about to be cloned.
    if (&other == this)
        return;
    clear();
    for (int i = 0; i < other.m_fields.getSize(); ++i)
        if (const MimeField *field = other.getFieldAt(i))
            m_fields.append(field->clone());
}

void MimeHeader::addMissingFieldsFrom(const MimeHeader &other) {
    static const char *const kSkipped[] = {
        "content-type", "content-transfer-encoding", "received",
        "message-id",   "content-disposition",       "content-id"};
    for (int i = 0; i < other.m_fields.getSize(); ++i) {
        const MimeField *field = other.getFieldAt(i);
        if (!field)
            continue;
        // The look-up runs against this header as it grows. If the other header has two X-A fields
        // and this one has none, the first is appended and the second is then found present and
        // left out.
        bool skip = hasField(field->getName());
        for (const char *name : kSkipped)
            skip = skip || field->nameEquals(name);
        if (!skip)
            m_fields.append(field->clone());
    }
}

void MimeHeader::replaceFieldsFrom(const MimeHeader &other) {
    // replaceField deletes and appends fields, which must not happen to the list that the loop is
    // walking. For a different header with repeated names, each call removes what the previous one
    // added, so the last field of a name is the one that stays.
    if (&other == this)
        return;
    for (int i = 0; i < other.m_fields.getSize(); ++i)
        if (const MimeField *field = other.getFieldAt(i))
            replaceField(field->getName(), field->getValue());
}

void MimeHeader::mergeFields(const char *name) {
    MimeField *first = nullptr;
    StringBuffer joined;
    int count = 0;
    // The values are gathered in document order and no field is changed until the scan is over.
    // Fields with the values a, b and c end as one field "a,b,c" at the position of the first.
    for (int i = 0; i < m_fields.getSize(); ++i) {
        MimeField *field = getFieldAt(i);
        if (!field || !field->nameEquals(name))
            continue;
        if (!first)
            first = field;
        else
            joined.appendChar(',');
        field->appendValue(joined);
        ++count;
    }
    // With no match `first` is null, and with one match there is nothing to join, so the field
    // keeps its value untouched.
    if (count < 2)
        return;
    first->setValue(joined.getString());
    for (int i = m_fields.getSize() - 1; i >= 0; --i) {
        MimeField *field = getFieldAt(i);
        if (field && field != first && field->nameEquals(name)) {
            m_fields.removeAt(i);
            delete field;
        }
    }
}

void MimeHeader::removeAllButContentFields() {
    for (int i = m_fields.getSize() - 1; i >= 0; --i) {
        MimeField *field = getFieldAt(i);
        // A null entry fails this test and is taken out of the list too; deleting a null pointer
        // does nothing.
        if (field &&
            (field->nameEquals("content-type") || field->nameEquals("content-disposition") ||
             field->nameEquals("content-transfer-encoding")))
            continue;
        m_fields.removeAt(i);
        delete field;
    }
}

void MimeHeader::removeEmptyFields() {
    StringBuffer value;
    for (int i = m_fields.getSize() - 1; i >= 0; --i) {
        MimeField *field = getFieldAt(i);
        if (field) {
            // Trimming works on a copy, so the fields that stay keep their blanks. A value made up
            // of whitespace alone counts as empty.
            value.setSb(field->getValueSb());
            value.trimWhitespace();
            if (value.getSize() > 0)
                continue;
        }
        m_fields.removeAt(i);
        delete field;
    }
}

void MimeHeader::getSetCookies(ExtPtrArray &out, const char *defaultDomain) const {
    StringBuffer domain;
    for (int i = 0; i < m_fields.getSize(); ++i) {
        const MimeField *field = getFieldAt(i);
        if (!field || !(field->nameEquals("Set-Cookie") || field->nameEquals("Set-Cookie2")))
            continue;
        auto *cookie = new Cookie();
        cookie->setVersion(field->nameEquals("Set-Cookie2") ? 1 : 0);
        field->toCookie(*cookie);
        // The domain is tested as a trimmed copy, so a domain of blanks counts as missing. The
        // cookie passes to `out` in the first two branches; in the last one nobody takes it, so it
        // is deleted here.
        domain.setString(cookie->getDomain());
        domain.trimWhitespace();
        if (domain.getSize() > 0) {
            out.append(cookie);
        } else if (defaultDomain) {
            cookie->setDomain(defaultDomain);
            out.append(cookie);
        } else {
            delete cookie;
        }
    }
}

void MimeHeader::addParsedLine(StringBuffer &line, bool sevenBit) {
    if (!sevenBit && !line.is7bit())
        lineToUtf8(line, m_headerCodePage != 0 ? static_cast<int>(m_headerCodePage)
                                               : platform::getAnsiCodePage());
    MimeField *field = newField();
    if (!field->parseLine(line)) {
        delete field;
        return;
    }
    if (field->nameEquals("content-type")) {
        // Only the last Content-Type stays; a blank one just removes the earlier ones.
        removeField("content-type");
        StringBuffer value(field->getValueSb());
        value.trimWhitespace();
        if (value.getSize() == 0) {
            delete field;
            return;
        }
    }
    m_fields.append(field);
}

void MimeHeader::loadMimeHeaderText(const char *text) {
    clearKeepingFields();
    loadFields(text);
    m_spares.removeAllObjects();
}

void MimeHeader::loadFields(const char *text) {
    if (!text)
        return;

    // The header ends at its first empty line.
    const char *end = std::strstr(text, "\r\n\r\n");
    if (!end)
        end = std::strstr(text, "\n\r\n");
    if (!end)
        end = std::strstr(text, "\r\n\r");
    const char *bareEnd = std::strstr(text, "\n\n");
    // A block that holds the text up to the end found, so that copying it there does not grow.
    const char *stopAt = bareEnd && (!end || bareEnd < end) ? bareEnd : end;
    const size_t expected = stopAt ? static_cast<size_t>(stopAt - text) : std::strlen(text);
    StringBuffer h(expected < (1u << 20) ? static_cast<int>(expected) + 1 : 0);
    bool normalise = false;
    if (bareEnd && (!end || bareEnd < end)) {
        h.appendN(text, static_cast<int>(bareEnd - text));
        if (h.containsSubstring("\r\n")) {
            h.clear();
            bareEnd = nullptr;
        } else {
            normalise = true;
        }
    } else {
        bareEnd = nullptr;
    }
    if (!bareEnd) {
        if (end) {
            h.appendN(text, static_cast<int>(end - text));
            normalise = h.getSize() > 0 && !h.containsSubstring("\r\n");
        } else {
            h.append(text);
            normalise = true;
        }
    }
    if (normalise) {
        h.toLF();
        h.toCRLF();
    }

    // The lines are pieces of the block: in a 7-bit block each is 7-bit too.
    const bool sevenBit = h.is7bit();
    m_headerCodePage = detectCodePage(h, sevenBit);

    StringBuffer pending;
    const char *s = h.getString();
    const char *const stop = s + h.getSize();
    int lines = 0;
    while (s < stop && lines < kMaxLines) {
        const char *eol = findCrLf(s, stop);
        const char *lineEnd = eol ? eol : stop;
        const int length = static_cast<int>(lineEnd - s);
        if (length > 0) {
            ++lines;
            if (length >= 5 && std::strncmp(s, "From ", 5) == 0) {
                // An mbox separator line.
            } else if (isBlankOrTab(*s)) {
                // A continuation: its first blank or TAB stays, except the TAB that folds
                // after a ';' or ',' (the library's own writer folds so).
                const char last = pending.lastChar();
                const bool ownFold = *s == '\t' && (last == ';' || last == ',');
                pending.appendN(ownFold ? s + 1 : s, ownFold ? length - 1 : length);
            } else {
                if (pending.getSize() > 0)
                    addParsedLine(pending, sevenBit);
                pending.clear();
                pending.appendN(s, length);
            }
        }
        s = eol ? eol + 2 : stop;
    }
    if (pending.getSize() > 0)
        addParsedLine(pending, sevenBit);
}

void MimeHeader::writeHeader(StringBuffer &out, const char *skipPrefix, const char *skipPrefix2,
                             const Charset &charset, bool unfolded) const {
    Charset cs;
    // The caller's charset wins if it names a code page, then the page of the loaded block. With
    // neither, the caller's charset is copied as it is.
    if (charset.getCodePage() != 0)
        cs.copy(charset);
    else if (m_headerCodePage != 0)
        cs.setByCodePage(static_cast<int32_t>(m_headerCodePage));
    else
        cs.copy(charset);
    // An empty prefix is turned into null because a comparison over zero characters matches any
    // name, which would leave out all the fields.
    if (skipPrefix && !*skipPrefix)
        skipPrefix = nullptr;
    const int prefixLength = skipPrefix ? static_cast<int>(std::strlen(skipPrefix)) : 0;
    if (skipPrefix2 && !*skipPrefix2)
        skipPrefix2 = nullptr;
    const int prefixLength2 = skipPrefix2 ? static_cast<int>(std::strlen(skipPrefix2)) : 0;
    // Remembers where this header begins in `out`, so that removing line ends below cannot eat
    // into text the caller already had there.
    const int start = out.getSize();
    StringBuffer line;
    for (int i = 0; i < m_fields.getSize(); ++i) {
        const MimeField *field = getFieldAt(i);
        if (!field)
            continue;
        if (skipPrefix && strnicmpNullSafe(field->getName(), skipPrefix, prefixLength) == 0)
            continue;
        if (skipPrefix2 && strnicmpNullSafe(field->getName(), skipPrefix2, prefixLength2) == 0)
            continue;
        line.clear();
        field->emit(line, cs);
        if (unfolded) {
            // The order matters: the longer pattern removes the folding TAB together with its line
            // break. With the plain CR LF replaced first, those TABs would stay in the text. A
            // fold that goes on with a blank keeps the blank.
            line.replaceAllOccurances("\r\n\t", "");
            line.replaceAllOccurances("\r\n", "");
        }
        out.appendSb(line);
        out.append("\r\n");
    }
    // Each step drops one CR LF. The loop takes off more than the final separator when the last
    // fields wrote nothing and left empty lines behind.
    while (out.getSize() - start >= 2 && out.lastChar() == '\n')
        out.shorten(2);
}

void MimeHeader::getMimeHeaderText(StringBuffer &out, const char *skipPrefix,
                                   const Charset &charset) const {
    writeHeader(out, skipPrefix, nullptr, charset, false);
}

void MimeHeader::getMimeHeaderText(StringBuffer &out, const char *skipPrefix,
                                   const char *skipPrefix2, const Charset &charset) const {
    writeHeader(out, skipPrefix, skipPrefix2, charset, false);
}

void MimeHeader::getUnfoldedHeaderText(StringBuffer &out, const char *skipPrefix,
                                       const Charset &charset) const {
    writeHeader(out, skipPrefix, nullptr, charset, true);
}

int MimeHeader::estimateSize() const {
    // A constant-time guess that ignores the contents: ten fields give 600, however long they are.
    // getTextSize walks the fields and adds up their own sizes.
    return m_fields.getSize() * 60;
}

int MimeHeader::getTextSize() const {
    int total = 0;
    for (int i = 0; i < m_fields.getSize(); ++i)
        if (const MimeField *field = getFieldAt(i))
            total += field->textSize();
    return total;
}

void MimeHeader::logHeader(LogBase &log) const {
    log.logInfo("MIME Header:");
    for (int i = 0; i < m_fields.getSize(); ++i) {
        const MimeField *field = getFieldAt(i);
        if (!field)
            continue;
        // The mask has a fixed length, so a masked entry does not show how long the value was.
        log.logData(field->getName(), isSecretField(field->getName()) ? "****" : field->getValue());
    }
    log.logInfo("END MIME Header:");
}

} // namespace vantrel
