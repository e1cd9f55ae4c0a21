// XML form follows Extensible Markup Language (XML) 1.0 (Fifth Edition), W3C Recommendation.
#include "foundation/log/LogEntry2.h"

#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/StringBuffer.h"

namespace vantrel {

namespace {

const char kCrLf[] = "\r\n";

// Accepts ASCII only, so each byte of a multi-byte UTF-8 character fails and becomes its own '_'
// in appendXmlName.
bool isNameByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

bool isNameStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// Appends the tag as an XML name: bytes outside [A-Za-z0-9_.-] become '_' (':' too, so that
// namespace-aware parsers accept it), a name that cannot start an XML name gets a '_' prefix,
// and an empty tag becomes "_".
void appendXmlName(StringBuffer &out, const StringBuffer &tag) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(tag.getString());
    int n = tag.getSize();
    bool valid = n > 0 && isNameStart(p[0]);
    for (int i = 0; i < n && valid; ++i)
        valid = isNameByte(p[i]);
    if (valid) {
        out.appendSb(tag);
        return;
    }
    // The prefix is added before the first byte is converted, not in place of it: "2nd try"
    // becomes "_2nd_try" and ":a" becomes "__a".
    if (n == 0 || !isNameStart(p[0]))
        out.appendChar('_');
    for (int i = 0; i < n; ++i)
        out.appendChar(isNameByte(p[i]) ? static_cast<char>(p[i]) : '_');
}

bool isContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at p (1 to 4), or 0 when there is none;
// `cp` receives the code point. Overlong forms, surrogates and values above U+10FFFF are
// not well-formed.
int decodeUtf8(const unsigned char *p, int avail, uint32_t &cp) {
    unsigned char b0 = p[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    int len;
    // These bounds apply to the second byte alone and are narrowed for four lead bytes. E0 and F0
    // raise the lower bound to exclude overlong forms; ED lowers the upper one to exclude
    // surrogates, and F4 to stay within U+10FFFF. ED A0 80, for example, would give U+D800 and is
    // refused because A0 exceeds 9F.
    unsigned char lo = 0x80, hi = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0Fu;
        if (b0 == 0xE0)
            lo = 0xA0;
        else if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07u;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    // The length test must come first: it keeps p[1] and the loop below from reading past the end
    // of a truncated sequence.
    if (avail < len || p[1] < lo || p[1] > hi)
        return 0;
    for (int k = 1; k < len; ++k) {
        if (!isContinuation(p[k]))
            return 0;
        // Each continuation byte adds six bits. For E2 82 AC, cp goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (p[k] & 0x3Fu);
    }
    return len;
}

bool isXmlChar(uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Copies the value with every character XML 1.0 forbids, and every byte that does not begin a
// well-formed UTF-8 sequence, replaced by one '?'.
void appendXmlSafeChars(StringBuffer &out, const StringBuffer &value) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(value.getString());
    int n = value.getSize();
    int i = 0;
    while (i < n) {
        uint32_t cp = 0;
        int len = decodeUtf8(p + i, n - i, cp);
        if (len == 0) {
            out.appendChar('?');
            ++i;
        } else {
            // A well-formed but forbidden character is skipped whole, so the three bytes of U+FFFE
            // give one '?'.
            if (isXmlChar(cp))
                out.appendN(p + i, len);
            else
                out.appendChar('?');
            i += len;
        }
    }
}

// Shortcut for appendXmlValue: printable ASCII without markup characters needs neither cleaning
// nor CDATA. False does not mean that CDATA is required, since accented text fails here and may
// still be written bare after cleaning.
bool isPlainText(const StringBuffer &value) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(value.getString());
    int n = value.getSize();
    for (int i = 0; i < n; ++i) {
        unsigned char c = p[i];
        if (c < 0x20 || c > 0x7E || c == '&' || c == '<' || c == '>')
            return false;
    }
    return true;
}

// Appends the value as element content that a parser reads back unchanged: written bare when
// it holds no LF, TAB, '&', '>' or '<', otherwise inside CDATA sections, where each "]]>" is
// split across two sections.
void appendXmlValue(StringBuffer &out, const StringBuffer &value) {
    if (isPlainText(value)) {
        out.appendSb(value);
        return;
    }
    StringBuffer clean;
    appendXmlSafeChars(clean, value);
    const char *s = clean.getString();
    int n = clean.getSize();
    bool wrap = false;
    for (int i = 0; i < n && !wrap; ++i)
        wrap = s[i] == '\n' || s[i] == '\t' || s[i] == '&' || s[i] == '>' || s[i] == '<';
    if (!wrap) {
        out.appendSb(clean);
        return;
    }
    out.append("<![CDATA[");
    int start = 0;
    // The bound i + 2 < n keeps the three-byte comparison inside the text and also skips the loop
    // for values shorter than three bytes.
    for (int i = 0; i + 2 < n; ++i) {
        if (s[i] == ']' && s[i + 1] == ']' && s[i + 2] == '>') {
            // The cut falls after the two brackets, so neither section contains the full
            // terminator. For "a]]>b" the first section ends with "a]]" and the next starts at
            // start = 3 with ">b".
            out.appendN(s + start, i + 2 - start);
            out.append("]]><![CDATA[");
            start = i + 2;
        }
    }
    out.appendN(s + start, n - start);
    out.append("]]>");
}

// Scans first so that the usual value without special characters is appended directly. Otherwise a
// copy is encoded, because the entry's own value must stay unchanged for the other renderings.
void appendEscapedHtml(StringBuffer &out, const StringBuffer &value) {
    const char *s = value.getString();
    int n = value.getSize();
    bool plain = true;
    for (int i = 0; i < n && plain; ++i)
        plain = s[i] != '&' && s[i] != '<' && s[i] != '>' && s[i] != '"';
    if (plain) {
        out.appendSb(value);
        return;
    }
    StringBuffer escaped(value);
    escaped.encodeXmlEntities4();
    out.appendSb(escaped);
}

} // namespace

LogEntry2::~LogEntry2() {
    reset(kInfo);
}

// Brings the entry back to a state without tag, value or children before it takes its new kind.
// The make methods call this before they read their arguments, so those must not point into this
// entry's own strings.
void LogEntry2::reset(Kind kind) {
    delete m_tag;
    m_tag = nullptr;
    delete m_value;
    m_value = nullptr;
    if (m_children) {
        m_children->removeAllObjects();
        delete m_children;
        m_children = nullptr;
    }
    m_kind = kind;
}

// Only contexts get a child array; addChild and getNumChildren rely on its presence rather than on
// the kind.
void LogEntry2::makeContext(const char *tag) {
    reset(kContext);
    m_tag = new StringBuffer(tag);
    m_children = new ExtPtrArray();
}

void LogEntry2::makeError(const char *text) {
    reset(kError);
    m_value = new StringBuffer(text);
}

void LogEntry2::makeInfo(const char *text) {
    reset(kInfo);
    m_value = new StringBuffer(text);
}

void LogEntry2::makeRaw(const char *text) {
    reset(kRaw);
    m_value = new StringBuffer(text);
}

void LogEntry2::makeTaggedValue(const char *name, const char *value) {
    reset(kTaggedValue);
    m_tag = new StringBuffer(name);
    m_value = new StringBuffer(value);
}

void LogEntry2::addChild(LogEntry2 *child) {
    if (!child)
        return;
    // The caller handed the child over; an entry that cannot hold it deletes it.
    if (!m_children) {
        delete child;
        return;
    }
    m_children->append(child);
}

bool LogEntry2::isContext() const {
    return m_kind == kContext;
}

int LogEntry2::getNumChildren() const {
    return m_children ? m_children->getSize() : 0;
}

const LogEntry2 *LogEntry2::getChild(int index) const {
    if (!m_children || index < 0 || index >= m_children->getSize())
        return nullptr;
    return m_children->elementAtT<LogEntry2>(index);
}

// Looks at the last child alone, which is where a context just left sits. An error, info or other
// non-context entry stays, as does a context with at least one child.
void LogEntry2::dropLastEmptyContext() {
    if (!m_children)
        return;
    LogEntry2 *last = static_cast<LogEntry2 *>(m_children->lastElement());
    // pop detaches the child before it is deleted, so the array never keeps a pointer to a freed
    // entry.
    if (last && last->isContext() && last->getNumChildren() == 0)
        delete static_cast<LogEntry2 *>(m_children->pop());
}

// Writes the entry and, for a context, its subtree depth first in the order the children were
// added. An entry lacking the parts its kind needs writes nothing, so no unmatched tag is left
// behind.
void LogEntry2::renderXml(StringBuffer &out) const {
    switch (m_kind) {
    case kContext: {
        if (!m_children || !m_tag)
            return;
        out.appendChar('<');
        appendXmlName(out, *m_tag);
        out.append(">\r\n");
        int n = m_children->getSize();
        for (int i = 0; i < n; ++i)
            m_children->elementAtT<LogEntry2>(i)->renderXml(out);
        out.append("</");
        // The closing name is derived from the same tag by the same conversion, so it matches the
        // opening one even when characters were replaced.
        appendXmlName(out, *m_tag);
        out.append(">\r\n");
        return;
    }
    case kError:
    case kInfo: {
        if (!m_value)
            return;
        const char *element = m_kind == kError ? "error" : "info";
        out.appendChar('<');
        out.append(element);
        out.appendChar('>');
        appendXmlValue(out, *m_value);
        out.append("</");
        out.append(element);
        out.append(">\r\n");
        return;
    }
    case kTaggedValue: {
        if (!m_tag || !m_value)
            return;
        out.appendChar('<');
        appendXmlName(out, *m_tag);
        out.appendChar('>');
        appendXmlValue(out, *m_value);
        out.append("</");
        appendXmlName(out, *m_tag);
        out.append(">\r\n");
        return;
    }
    case kRaw:
        // Raw text becomes character content of its context, so it cannot break the markup.
        if (!m_value)
            return;
        appendXmlValue(out, *m_value);
        out.append(kCrLf);
        return;
    }
}

// Indents by two blanks per level: a root rendered at level 0 has its children at 2 blanks and
// their children at 4. Values are written as they are, so just the first line of a multi-line
// value is indented.
void LogEntry2::renderText(StringBuffer &out, int level) const {
    if (m_kind == kContext) {
        if (!m_children)
            return;
        out.appendCharN(' ', 2 * level);
        if (m_tag)
            out.appendSb(*m_tag);
        out.append(":\r\n");
        int n = m_children->getSize();
        for (int i = 0; i < n; ++i)
            m_children->elementAtT<LogEntry2>(i)->renderText(out, level + 1);
        return;
    }
    // A tagged value needs both parts, while the other kinds reaching this point need only the
    // value.
    if (!m_value || (m_kind == kTaggedValue && !m_tag))
        return;
    out.appendCharN(' ', 2 * level);
    if (m_kind == kTaggedValue) {
        out.appendSb(*m_tag);
        out.append(": ");
    }
    out.appendSb(*m_value);
    out.append(kCrLf);
}

// Nesting comes from the blockquote elements wrapped around each context's children, so no level
// has to be passed down.
void LogEntry2::renderHtml(StringBuffer &out) const {
    if (m_kind == kContext) {
        if (!m_children)
            return;
        if (m_tag)
            out.appendSb(*m_tag);
        out.append(":<blockquote>\r\n");
        int n = m_children->getSize();
        for (int i = 0; i < n; ++i)
            m_children->elementAtT<LogEntry2>(i)->renderHtml(out);
        out.append("</blockquote>\r\n");
        return;
    }
    if (!m_value || (m_kind == kTaggedValue && !m_tag))
        return;
    if (m_kind == kTaggedValue) {
        out.appendSb(*m_tag);
        out.append(": ");
    }
    // Raw entries take this path too, so markup characters in their text are shown rather than
    // interpreted.
    appendEscapedHtml(out, *m_value);
    out.append("<br>\r\n");
}

} // namespace vantrel
