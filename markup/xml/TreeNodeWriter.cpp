// XML 1.0 (W3C Recommendation, Fifth Edition): the text form written from a TreeNode tree.
#include "markup/xml/AttributeSet.h"
#include "markup/xml/TreeInfo.h"
#include "markup/xml/TreeNode.h"
#include "markup/xml/XmlCharRef.h"
#include "markup/xml/XmlEntityNames.h"

#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "platform/system/Fatal.h"

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

namespace {

// One writing call: the general entities the document's DOCTYPE declares (their references
// pass as written), and what had to be changed to keep the output well-formed, reported once.
struct WriteState {
    const XmlEntityNames *entities = nullptr;
    int droppedChars = 0;
    int renamedNames = 0;
    int droppedAttributes = 0;
    int droppedDeclAttributes = 0;

    void report(LogBase *log) const {
        if (!log)
            return;
        if (droppedChars > 0) {
            log->logError("Dropped characters that XML does not allow");
            log->logDataInt("numDropped", droppedChars);
        }
        if (renamedNames > 0) {
            log->logError("Replaced characters that XML names do not allow");
            log->logDataInt("numNames", renamedNames);
        }
        if (droppedAttributes > 0) {
            log->logError("Dropped repeated attribute names");
            log->logDataInt("numAttributes", droppedAttributes);
        }
        if (droppedDeclAttributes > 0) {
            log->logError("Dropped attributes that an XML declaration cannot hold");
            log->logDataInt("numAttributes", droppedDeclAttributes);
        }
    }
};

using Byte = unsigned char;

// Collects output in a local block and hands it to the caller's buffer in large pieces, so that
// the many small appends of a document cost a copy each rather than a buffer call each. Without
// a target it is a plain scratch text.
class Sink {
public:
    static constexpr size_t kFlushAt = 1 << 16;

    explicit Sink(StringBuffer *target = nullptr) : m_target(target) {}
    ~Sink() { flush(); }
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;

    void appendN(const void *bytes, int count) {
        if (count > 0)
            m_text.append(static_cast<const char *>(bytes), static_cast<size_t>(count));
    }
    void appendChar(char c) { m_text.push_back(c); }
    void append(const char *text) { m_text.append(text); }
    void appendSb(const StringBuffer &sb) { appendN(sb.getString(), sb.getSize()); }
    int getSize() const { return static_cast<int>(m_text.size()); }
    const char *pCharAt(int index) const { return m_text.data() + index; }
    // Removes the last `count` bytes.
    void shorten(int count) { m_text.resize(m_text.size() - static_cast<size_t>(count)); }

    // Passes what has collected on once it is large; only between complete pieces, since
    // the pieces above look back at what they wrote.
    void flushIfLarge() {
        if (m_text.size() >= kFlushAt)
            flush();
    }
    void flush() {
        if (!m_target || m_text.empty())
            return;
        // Growing by at least the text so far keeps a large document linear.
        const int size = m_target->getSize();
        const int more = static_cast<int>(m_text.size());
        if (m_target->getBufferSize() - size <= more)
            m_target->expectNumBytes(more > size ? more : size);
        m_target->appendN(m_text.data(), more);
        m_text.clear();
    }

private:
    StringBuffer *m_target;
    std::string m_text;
};

// Appends a string literal without measuring it at run time.
template <size_t N> inline void appendLiteral(Sink &out, const char (&text)[N]) {
    out.appendN(text, static_cast<int>(N - 1));
}

// The byte length of the character at p and whether XML allows it: not a control character
// other than TAB, LF and CR, not U+FFFE or U+FFFF, and well-formed UTF-8 (a stray byte counts
// as one character that is not allowed).
inline int scanChar(const Byte *p, const Byte *end, bool &allowed) {
    uint32_t cp = 0;
    const int length = decodeUtf8Char(p, end, cp);
    if (length == 0) {
        allowed = false;
        return 1;
    }
    allowed = isXmlCharCodePoint(cp);
    return length;
}

// Whether the bytes after an '&' spell one of the entity names the writer passes through.
bool knownEntityAt(const Byte *p, const Byte *end) {
    static const std::string_view exact[] = {
        "amp",    "apos",   "aacute", "acute",  "acirc", "atilde", "auml",   "aring",
        "aelig",  "aElig",  "agrave", "Aacute", "Acirc", "Atilde", "Auml",   "Aring",
        "AElig",  "Aelig",  "Agrave", "lt",     "gt",    "quot",   "shy",    "sect",
        "sup1",   "sup2",   "sup3",   "szlig",  "nbsp",  "not",    "ntilde", "frac12",
        "frac14", "frac34", "brkbar", "bull",   "micro", "middot", "pound",  "para",
        "plusmn", "hibar",  "reg",    "raquo",  "deg",   "divide"};
    // The first letter of these may be written in either case.
    static const std::string_view eitherCase[] = {
        "ccedil", "cedil",  "cent",   "copy",   "curren", "eacute", "ecirc",  "euml",
        "eTH",    "eth",    "egrave", "iacute", "icirc",  "iuml",   "igrave", "iquest",
        "iexcl",  "oacute", "ocirc",  "otilde", "ordf",   "ordm",   "ouml",   "oslash",
        "oelig",  "oElig",  "ograve", "uacute", "ucirc",  "utilde", "uuml",   "uml",
        "ugrave", "yacute", "yuml",   "yen",    "thorn",  "tHORN"};
    // Every name is at most six letters long and ends at the first ';'.
    constexpr size_t kLongest = 6;
    size_t n = 0;
    while (n <= kLongest && p + n < end && p[n] != ';')
        ++n;
    if (n == 0 || n > kLongest || p + n >= end)
        return false;
    const std::string_view name(reinterpret_cast<const char *>(p), n);
    for (std::string_view known : exact) {
        if (known == name)
            return true;
    }
    char folded[kLongest];
    std::memcpy(folded, p, n);
    if (folded[0] >= 'A' && folded[0] <= 'Z')
        folded[0] = static_cast<char>(folded[0] + 32);
    const std::string_view foldedName(folded, n);
    for (std::string_view known : eitherCase) {
        if (known == foldedName)
            return true;
    }
    return false;
}

// Whether the writer copies an '&' followed by these bytes as it is: before a well-formed
// character reference or a name the DOCTYPE declares, and in content before the known names.
bool keepsReference(const Byte *afterAmp, const Byte *end, bool isAttribute,
                    const XmlEntityNames *entities) {
    const char *p = reinterpret_cast<const char *>(afterAmp);
    const char *e = reinterpret_cast<const char *>(end);
    uint32_t codePoint = 0;
    return xmlCharRefAfterAmp(p, e, codePoint) > 0 ||
           (!isAttribute && knownEntityAt(afterAmp, end)) ||
           (entities && entities->referenceAfter(p, e));
}

// The general entities the DOCTYPE text declares, read into `names`; null when it declares
// none, so that most documents are written without a look-up per '&'.
const XmlEntityNames *declaredEntities(const TreeInfo *info, XmlEntityNames &names) {
    const StringBuffer *docType = info ? info->getDocType() : nullptr;
    if (!docType || !docType->containsSubstring("<!ENTITY"))
        return nullptr;
    names.read(docType->getString(), static_cast<size_t>(docType->getSize()));
    return names.empty() ? nullptr : &names;
}

// Bytes that need a look: markup characters, control bytes and every byte of a multi-byte
// sequence (checked for well-formed UTF-8).
// `raw` holds the same without the markup characters, for text copied unescaped. `nameStart`
// and `name` mark the ASCII bytes an XML name may start with or contain.
struct SpecialTable {
    bool special[256] = {};
    bool raw[256] = {};
    bool nameStart[256] = {};
    bool name[256] = {};
    SpecialTable() {
        for (int c = 0; c < 0x20; ++c)
            special[c] = raw[c] = true;
        for (int c = 0x80; c < 0x100; ++c)
            special[c] = raw[c] = true;
        for (char c : {'<', '>', '"', '\'', '&'})
            special[static_cast<Byte>(c)] = true;
        for (int c = 0; c < 0x80; ++c) {
            nameStart[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
            name[c] = nameStart[c] || (c >= '0' && c <= '9') || c == '-' || c == '.';
        }
    }
};
const SpecialTable kSpecial;

inline bool isMarkupByte(Byte c) {
    return c >= 0x20 && c < 0x80;
}

// Appends text escaped for element content (isAttribute false) or for a double-quoted
// attribute value; with `escape` false the text is copied as it is. Content passes an '&' that
// starts a known entity name; both pass a well-formed character reference. Characters XML
// forbids are dropped.
void appendText(Sink &out, const Byte *p, const Byte *end, bool escape, bool isAttribute,
                WriteState &state) {
    const bool *special = escape ? kSpecial.special : kSpecial.raw;
    const Byte *run = p;
    while (p < end) {
        while (p < end && !special[*p])
            ++p;
        if (p >= end)
            break;
        const Byte c = *p;
        if (!isMarkupByte(c)) {
            bool allowed = false;
            const int length = scanChar(p, end, allowed);
            if (allowed) {
                p += length;
                continue;
            }
            out.appendN(run, static_cast<int>(p - run));
            ++state.droppedChars;
            p += length;
            run = p;
            continue;
        }
        out.appendN(run, static_cast<int>(p - run));
        switch (c) {
        case '<':
            appendLiteral(out, "&lt;");
            break;
        case '>':
            appendLiteral(out, "&gt;");
            break;
        case '"':
            appendLiteral(out, "&quot;");
            break;
        case '\'':
            appendLiteral(out, "&apos;");
            break;
        default: // '&'
            if (keepsReference(p + 1, end, isAttribute, state.entities))
                out.appendChar('&');
            else
                appendLiteral(out, "&amp;");
            break;
        }
        ++p;
        run = p;
    }
    out.appendN(run, static_cast<int>(p - run));
}

void appendEscapedText(Sink &out, const Byte *p, const Byte *end, bool isAttribute,
                       WriteState &state) {
    appendText(out, p, end, true, isAttribute, state);
}

// Appends text unchanged but for the characters XML forbids.
void appendAllowed(Sink &out, const Byte *p, const Byte *end, WriteState &state) {
    appendText(out, p, end, false, false, state);
}

// A CDATA section; a "]]>" inside the text is split over two sections. Forbidden characters
// go first, so that dropping one cannot join a "]]>" of its own.
void appendCdata(Sink &out, const Byte *p, const Byte *end, WriteState &state) {
    Sink clean;
    appendAllowed(clean, p, end, state);
    const Byte *q = reinterpret_cast<const Byte *>(clean.pCharAt(0));
    const Byte *cleanEnd = q + clean.getSize();
    appendLiteral(out, "<![CDATA[");
    const Byte *run = q;
    for (; cleanEnd - q >= 3; ++q) {
        if (q[0] == ']' && q[1] == ']' && q[2] == '>') {
            out.appendN(run, static_cast<int>(q + 2 - run));
            appendLiteral(out, "]]><![CDATA[");
            run = q + 2;
        }
    }
    out.appendN(run, static_cast<int>(cleanEnd - run));
    appendLiteral(out, "]]>");
}

// Appends a tag or attribute name; a character no XML name may hold (or a byte that is not
// UTF-8) becomes '_', and a name that cannot start as written gets a leading '_'.
void appendName(Sink &out, const Byte *p, const Byte *end, WriteState &state) {
    // Most names are plain ASCII name characters and go out as they are.
    if (p < end && kSpecial.nameStart[*p]) {
        const Byte *q = p + 1;
        while (q < end && kSpecial.name[*q])
            ++q;
        if (q == end) {
            out.appendN(p, static_cast<int>(end - p));
            return;
        }
    }
    bool changed = false;
    bool first = true;
    const Byte *run = p;
    while (p < end) {
        uint32_t cp = 0;
        const int length = decodeUtf8Char(p, end, cp);
        const bool valid = length > 0 && (first ? isXmlNameStartChar(cp) : isXmlNameChar(cp));
        if (valid) {
            p += length;
            first = false;
            continue;
        }
        out.appendN(run, static_cast<int>(p - run));
        out.appendChar('_');
        changed = true;
        if (first && length > 0 && isXmlNameChar(cp)) {
            // A digit, '-' or '.' may follow the '_'.
            out.appendN(p, length);
            p += length;
        } else {
            p += length > 0 ? length : 1;
        }
        first = false;
        run = p;
    }
    out.appendN(run, static_cast<int>(p - run));
    if (changed)
        ++state.renamedNames;
}

void appendTagName(Sink &out, const TreeNode &node, WriteState &state) {
    const char *tag = node.getTag();
    if (!*tag) {
        appendLiteral(out, "nothing");
        return;
    }
    const Byte *p = reinterpret_cast<const Byte *>(tag);
    appendName(out, p, p + std::strlen(tag), state);
}

// The names of one element written so far, as spans of the output, for finding a repeated one
// among many: one open-addressing table sized for all of them, so a million names cost one
// allocation and mostly one probe each.
class WrittenNames {
public:
    WrittenNames(const Sink &out, int count) : m_out(out) {
        size_t size = 16;
        while (size < 2 * static_cast<size_t>(count))
            size *= 2;
        m_slots.assign(size, Slot{-1, 0, 0});
    }

    // Adds the name at `offset` of the output; false when an equal name is there already.
    // At most `count` names are added.
    bool add(int offset, int length) {
        const char *name = m_out.pCharAt(offset);
        const auto hash = static_cast<uint32_t>(
            std::hash<std::string_view>{}(std::string_view(name, static_cast<size_t>(length))));
        const size_t mask = m_slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            Slot &slot = m_slots[i];
            if (slot.offset < 0) {
                slot = Slot{offset, length, hash};
                return true;
            }
            if (slot.hash == hash && slot.length == length &&
                std::memcmp(m_out.pCharAt(slot.offset), name, static_cast<size_t>(length)) == 0)
                return false;
        }
    }

private:
    struct Slot {
        int offset; // -1: free
        int length;
        uint32_t hash;
    };
    const Sink &m_out;
    std::vector<Slot> m_slots;
};

void appendAttributes(Sink &out, const AttributeSet &set, WriteState &state) {
    const int count = set.getNumAttributes();
    // A repeated name (which no XML element may have, also when two names only became equal
    // by renaming) is dropped rather than written twice. Small sets compare the names already
    // written; large ones keep a table of them.
    struct Span {
        int offset;
        int length;
    };
    constexpr int kSmall = 16;
    Span written[kSmall];
    int numWritten = 0;
    std::optional<WrittenNames> seen;
    if (count > kSmall)
        seen.emplace(out, count);
    set.forEachNameValue([&](const char *n, int nLength, const char *v, int vLength) {
        const int mark = out.getSize();
        out.appendChar(' ');
        const int nameStart = out.getSize();
        const Byte *nb = reinterpret_cast<const Byte *>(n);
        appendName(out, nb, nb + nLength, state);
        const int nameLength = out.getSize() - nameStart;
        bool repeated = false;
        if (count > kSmall) {
            repeated = !seen->add(nameStart, nameLength);
        } else if (count > 1) {
            for (int j = 0; j < numWritten && !repeated; ++j) {
                repeated = written[j].length == nameLength &&
                           std::memcmp(out.pCharAt(written[j].offset), out.pCharAt(nameStart),
                                       static_cast<size_t>(nameLength)) == 0;
            }
            if (!repeated)
                written[numWritten++] = {nameStart, nameLength};
        }
        if (repeated) {
            out.shorten(out.getSize() - mark);
            ++state.droppedAttributes;
            return;
        }
        appendLiteral(out, "=\"");
        const Byte *vb = reinterpret_cast<const Byte *>(v);
        const void *zero = vLength > 0 ? std::memchr(vb, 0, static_cast<size_t>(vLength)) : nullptr;
        const Byte *vEnd = zero ? static_cast<const Byte *>(zero) : vb + vLength;
        appendEscapedText(out, vb, vEnd, true, state);
        out.appendChar('"');
    });
}

void appendStartTagImpl(Sink &out, const TreeNode &node, WriteState &state) {
    out.appendChar('<');
    appendTagName(out, node, state);
    if (const AttributeSet *set = node.getAttributeSet())
        appendAttributes(out, *set, state);
    out.appendChar('>');
}

void appendContentImpl(Sink &out, const TreeNode &node, WriteState &state) {
    const int length = node.getContentLength();
    if (length <= 0)
        return;
    const Byte *p = reinterpret_cast<const Byte *>(node.getContent());
    if (node.getCdata())
        appendCdata(out, p, p + length, state);
    else
        appendEscapedText(out, p, p + length, false, state);
}

void appendEndTag(Sink &out, const TreeNode &node) {
    appendLiteral(out, "</");
    // The start tag already counted a renamed tag.
    WriteState once;
    appendTagName(out, node, once);
    appendLiteral(out, ">\r\n");
}

void appendStylesheetsImpl(Sink &out, const TreeInfo &info, WriteState &state) {
    for (int i = 0; i < info.getNumStylesheets(); ++i) {
        const TreeNode *sheet = info.getStylesheet(i);
        const AttributeSet *set = sheet ? sheet->getAttributeSet() : nullptr;
        if (!set || set->getNumAttributes() == 0)
            continue;
        appendLiteral(out, "<?xml-stylesheet");
        appendAttributes(out, *set, state);
        appendLiteral(out, " ?>\r\n");
    }
}

// Whether a declaration value has the form XML gives it: version "1." and digits, an
// encoding name of letters, digits, '.', '_' and '-' that starts with a letter, standalone
// "yes" or "no".
bool isValidDeclValue(const char *name, const StringBuffer &value) {
    const char *v = value.getString();
    const int n = value.getSize();
    if (std::strcmp(name, "standalone") == 0)
        return value.equals("yes") || value.equals("no");
    if (std::strcmp(name, "version") == 0) {
        if (n < 3 || v[0] != '1' || v[1] != '.')
            return false;
        for (int i = 2; i < n; ++i) {
            if (v[i] < '0' || v[i] > '9')
                return false;
        }
        return true;
    }
    if (n < 1 || !((v[0] >= 'a' && v[0] <= 'z') || (v[0] >= 'A' && v[0] <= 'Z')))
        return false;
    for (int i = 1; i < n; ++i) {
        const char c = v[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-'))
            return false;
    }
    return true;
}

// The XML declaration in the order XML requires: version ("1.0" when absent or malformed),
// encoding, standalone. Other attributes and malformed values have no place in a declaration
// and are dropped.
void appendDeclaration(Sink &out, TreeNode &decl, WriteState &state) {
    StringBuffer value;
    if (decl.getAttributeValueByName("standalone", value))
        decl.updateAttribute("standalone", value.getString());
    appendLiteral(out, "<?xml");
    int distinct = 0;
    static const char *const names[] = {"version", "encoding", "standalone"};
    for (const char *name : names) {
        const bool isVersion = std::strcmp(name, "version") == 0;
        const bool present = decl.getAttributeValueByName(name, value);
        if (present)
            ++distinct;
        if (present && !isValidDeclValue(name, value)) {
            ++state.droppedDeclAttributes;
            if (!isVersion)
                continue;
            value.setString("1.0");
        } else if (!present) {
            if (!isVersion)
                continue;
            value.setString("1.0");
        }
        out.appendChar(' ');
        out.append(name);
        appendLiteral(out, "=\"");
        out.appendSb(value);
        out.appendChar('"');
    }
    StringBuffer name;
    int known = 0;
    for (int i = 0; i < decl.getNumAttributes(); ++i) {
        decl.getAttributeName(i, name);
        if (name.equals("version") || name.equals("encoding") || name.equals("standalone"))
            ++known;
    }
    // Repeated and unknown attributes.
    state.droppedDeclAttributes += decl.getNumAttributes() - known + (known - distinct);
    appendLiteral(out, " ?>\r\n");
}

// Runs one writing call into the target and reports what it had to change; the entities
// the record's DOCTYPE declares pass as references.
template <class Write>
void writeReported(StringBuffer &target, LogBase *log, const TreeInfo *info, Write write) {
    WriteState state;
    XmlEntityNames entities;
    state.entities = declaredEntities(info, entities);
    Sink out(&target);
    write(out, state);
    out.flush();
    state.report(log);
}

} // namespace

void TreeNode::getXml(StringBuffer &target, int index, LogBase *log) {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    WriteState state;
    XmlEntityNames entities;
    state.entities = declaredEntities(m_info, entities);
    Sink out(&target);
    if (m_info && m_info->getRoot() == this) {
        if (TreeNode *decl = m_info->getDeclaration())
            appendDeclaration(out, *decl, state);
        appendStylesheetsImpl(out, *m_info, state);
        const StringBuffer *docType = m_info->getDocType();
        if (docType && docType->getSize() > 0) {
            const Byte *p = reinterpret_cast<const Byte *>(docType->getString());
            appendAllowed(out, p, p + docType->getSize(), state);
            appendLiteral(out, "\r\n");
        }
    }
    // Depth-first with the sibling and parent links instead of recursion, so any depth fits.
    // A node's index only matters as zero (first child) or not.
    const TreeNode *node = this;
    bool first = index == 0;
    for (;;) {
        out.flushIfLarge();
        if (first)
            appendLiteral(out, "\r\n");
        appendStartTagImpl(out, *node, state);
        appendContentImpl(out, *node, state);
        if (const TreeNode *child = node->getFirstChild()) {
            node = child;
            first = true;
            continue;
        }
        for (;;) {
            appendEndTag(out, *node);
            if (node == this) {
                out.flush();
                state.report(log);
                return;
            }
            if (const TreeNode *next = node->getNextSibling()) {
                node = next;
                first = false;
                break;
            }
            node = node->getParent();
        }
    }
}

void TreeNode::appendStartTag(StringBuffer &target, LogBase *log) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    writeReported(target, log, m_info,
                  [this](Sink &out, WriteState &state) { appendStartTagImpl(out, *this, state); });
}

void TreeNode::appendContentXml(StringBuffer &target, LogBase *log) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    writeReported(target, log, m_info,
                  [this](Sink &out, WriteState &state) { appendContentImpl(out, *this, state); });
}

void TreeNode::appendStylesheets(StringBuffer &target, LogBase *log) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "TreeNode");
    if (!m_info)
        return;
    writeReported(target, log, nullptr, [this](Sink &out, WriteState &state) {
        appendStylesheetsImpl(out, *m_info, state);
    });
}

bool TreeNode::contentKeepsReference(const char *amp, const char *end) {
    if (!amp || amp >= end || *amp != '&')
        return false;
    return keepsReferenceAfterAmp(amp + 1, end, false, nullptr);
}

bool TreeNode::keepsReferenceAfterAmp(const char *afterAmp, const char *end, bool inAttribute,
                                      const XmlEntityNames *entities) {
    if (!afterAmp || afterAmp >= end)
        return false;
    return keepsReference(reinterpret_cast<const Byte *>(afterAmp),
                          reinterpret_cast<const Byte *>(end), inAttribute, entities);
}

void AttributeSet::appendXml(StringBuffer &target, LogBase *log) const {
    platform::verifyCheckByte(m_magic, kCheckByte, "AttributeSet");
    writeReported(target, log, nullptr,
                  [this](Sink &out, WriteState &state) { appendAttributes(out, *this, state); });
}

void AttributeSet::appendEscaped(StringBuffer &target, const char *value, int length,
                                 LogBase *log) {
    if (!value || length <= 0)
        return;
    const Byte *p = reinterpret_cast<const Byte *>(value);
    const void *zero = std::memchr(p, 0, static_cast<size_t>(length));
    const Byte *end = zero ? static_cast<const Byte *>(zero) : p + length;
    writeReported(target, log, nullptr, [p, end](Sink &out, WriteState &state) {
        appendEscapedText(out, p, end, true, state);
    });
}

} // namespace vantrel
