#include "web/http/HttpResponseHeader.h"
#include "foundation/charsets/Charset.h"
#include "foundation/containers/DataBuffer.h"
#include "mime/header/MimeField.h"

#include <cstring>

namespace vantrel {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal number of at most 18 digits after optional blanks; -1 when there is none.
int64_t leadingDecimal(const char *p) {
    while (*p == ' ' || *p == '\t')
        ++p;
    // Text after the digits is ignored, so "12, 34" reads as 12, while a sign in front gives -1.
    if (!isDigit(*p))
        return -1;
    int64_t n = 0;
    for (int digits = 0; isDigit(*p); ++p, ++digits) {
        // Eighteen digits reach at most 10^18 - 1, which fits in int64_t, so the multiplication
        // cannot overflow. Leading zeros count as digits too.
        if (digits == 18)
            return -1;
        n = n * 10 + (*p - '0');
    }
    return n;
}

} // namespace

HttpResponseHeader::HttpResponseHeader() = default;
HttpResponseHeader::~HttpResponseHeader() = default;

void HttpResponseHeader::clear() {
    m_statusCode = 0;
    m_statusText.clear();
    m_statusLine.clear();
    m_version.clear();
    // The field objects are filled again by the next response's header.
    m_fields.clearKeepingFields();
    m_contentLength = 0;
    m_contentLengthKnown = 0;
}

void HttpResponseHeader::setDefaultOk() {
    clear();
    m_statusCode = 200;
}

void HttpResponseHeader::copyFrom(const HttpResponseHeader &other) {
    m_statusCode = other.m_statusCode;
    m_statusText.setSb(other.m_statusText);
    m_statusLine.setSb(other.m_statusLine);
    m_version.setSb(other.m_version);
    m_fields.copyFrom(other.m_fields);
    m_contentLength = other.m_contentLength;
    m_contentLengthKnown = other.m_contentLengthKnown;
}

void HttpResponseHeader::parse(const char *text) {
    clear();
    if (!text)
        return;
    const char *lineEnd = std::strchr(text, '\n');
    const char *rest = lineEnd ? lineEnd + 1 : text + std::strlen(text);
    const char *statusEnd = lineEnd ? lineEnd : rest;
    if (statusEnd > text && statusEnd[-1] == '\r')
        --statusEnd;
    m_statusLine.appendN(text, static_cast<int>(statusEnd - text));
    const char *line = m_statusLine.getString();
    if (std::strncmp(line, "HTTP/", 5) != 0) {
        m_statusLine.clear();
        return;
    }
    const char *blank = std::strchr(line, ' ');
    if (!blank) {
        m_statusLine.clear();
        return;
    }
    const char *code = blank;
    while (*code == ' ')
        ++code;
    // Exactly three digits, ended by a blank or the line's end.
    if (!isDigit(code[0]) || !isDigit(code[1]) || !isDigit(code[2]) ||
        (code[3] != '\0' && code[3] != ' ') || code[0] == '0') {
        m_statusLine.clear();
        return;
    }
    m_version.appendN(line, static_cast<int>(blank - line));
    m_statusCode = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    m_statusText.append(code + 3);
    m_statusText.trimWhitespace();

    m_fields.loadMimeHeaderText(rest);
    if (const MimeField *length = m_fields.findField("Content-Length")) {
        m_contentLengthKnown = 1;
        const int64_t n = leadingDecimal(length->getValue());
        m_contentLength = n < 0 ? 0 : n;
    }
}

void HttpResponseHeader::parseBytes(const DataBuffer &bytes) {
    StringBuffer text;
    // parse() needs zero-terminated text, hence the copy; it reads no further than the first zero
    // byte.
    text.appendDb(bytes);
    parse(text.getString());
}

void HttpResponseHeader::getHeaderText(StringBuffer &out, const char *charset) const {
    Charset cs;
    cs.setByName(charset && *charset ? charset : "utf-8");
    // A name that yields no code page falls back to UTF-8.
    if (cs.getCodePage() == 0)
        cs.setByName("utf-8");
    m_fields.getMimeHeaderText(out, nullptr, cs);
}

void HttpResponseHeader::getHeaderTextWithStatus(StringBuffer &out, const char *charset) const {
    out.appendSb(m_statusLine);
    out.append("\r\n");
    getHeaderText(out, charset);
}

bool HttpResponseHeader::getField(const char *name, StringBuffer &out) const {
    out.clear();
    return m_fields.getField(name, out);
}

bool HttpResponseHeader::hasField(const char *name) const {
    return m_fields.hasField(name);
}

bool HttpResponseHeader::getFieldAttribute(const char *name, const char *attribute,
                                           StringBuffer &out) const {
    return m_fields.getFieldAttribute(name, attribute, out);
}

void HttpResponseHeader::getCharset(StringBuffer &out) const {
    if (!m_fields.getFieldAttribute("Content-Type", "charset", out))
        out.clear();
    out.trimWhitespace();
}

bool HttpResponseHeader::getNameAt(int index, StringBuffer &out) const {
    out.clear();
    return m_fields.getNameAt(index, out);
}

bool HttpResponseHeader::getValueAt(int index, StringBuffer &out) const {
    out.clear();
    return m_fields.getValueAt(index, out);
}

void HttpResponseHeader::getSetCookies(ExtPtrArray &out, const char *defaultDomain) const {
    m_fields.getSetCookies(out, defaultDomain);
}

} // namespace vantrel
