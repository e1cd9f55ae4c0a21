/*
 * Holds a request as separate parts (method, path, fields, parameters, body text) and turns them
 * into wire text on demand. Callers first pick method and body kind and fill in the parts; one
 * writer then gives the complete text, and multipart POSTs take a path of their own through the
 * parameter data. Both writers check version and fields before anything is written, because a
 * stray line break there would change the structure of the request. Writing isn't free of side
 * effects: the general writer adjusts the stored Content-Type and Content-Length fields to the
 * method and body it finds.
 */
#include "web/http/HttpRequest.h"
#include "foundation/charsets/Charset.h"
#include "foundation/charsets/CharsetNaming.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringFunctions.h"
#include "foundation/text/VantrelUrl.h"
#include "platform/system/CodePages.h"
#include "web/http/HttpHeaderRules.h"
#include "web/http/HttpRequestItem.h"

#include <cstring>

namespace vantrel {

namespace {

constexpr int32_t kUtf8 = 65001;

void appendFieldsText(const MimeHeader &fields, StringBuffer &out) {
    Charset utf8;
    utf8.setByCodePage(kUtf8);
    // One line per field: folded lines are obsolete in HTTP (RFC 9112 section 5.2).
    fields.getUnfoldedHeaderText(out, nullptr, utf8);
}

// The ANSI text as UTF-8.
void ansiToUtf8(StringBuffer &text) {
    // Pure 7-bit text needs no conversion and is left as it is.
    if (!text.is7bit())
        text.convertEncoding(platform::getAnsiCodePage(), kUtf8);
}

} // namespace

HttpRequest::HttpRequest() : m_version("1.1"), m_charset("utf-8"), m_path("/") {}

HttpRequest::HttpRequest(const char *userAgent) : m_version("1.1"), m_charset("utf-8") {
    m_fields.replaceField("User-Agent", userAgent);
    m_fields.replaceField("Connection", "Keep-Alive");
}

HttpRequest::~HttpRequest() = default;

void HttpRequest::copyFrom(const HttpRequest &other) {
    if (&other == this)
        return;
    m_version.setSb(other.m_version);
    m_method = other.m_method;
    m_path.setSb(other.m_path);
    m_bodyKind = other.m_bodyKind;
    m_data.copyFrom(other.m_data);
    m_sendCharset = other.m_sendCharset;
    m_charset.setSb(other.m_charset);
}

// Body kind, body text and parameters stay, so a later usePost() finds them again; for a GET the
// parameters move into the query.
void HttpRequest::useGet() {
    m_method = kGet;
    m_fields.removeField("content-type");
    m_fields.removeField("content-length");
}

void HttpRequest::useHead() {
    m_method = kHead;
    m_fields.removeField("content-type");
    m_fields.removeField("content-length");
}

// Sets the field at once so that callers can read it back; generateRequestText() writes it again
// for a POST or PUT, then with the charset if that is wanted.
void HttpRequest::useUrlEncoded() {
    m_fields.replaceField("content-type", "application/x-www-form-urlencoded");
    m_bodyKind = kUrlEncoded;
}

void HttpRequest::useTextXml() {
    m_fields.replaceField("content-type", "text/xml");
    m_bodyKind = kTextXml;
}

void HttpRequest::useAppXml() {
    m_fields.replaceField("content-type", "application/xml");
    m_bodyKind = kAppXml;
}

bool HttpRequest::getHeaderField(const char *name, StringBuffer &out) const {
    return m_fields.getField(name, out);
}

void HttpRequest::setHeaderField(const char *name, const char *value) {
    m_fields.replaceField(name, value);
}

void HttpRequest::removeHeaderField(const char *name) {
    m_fields.removeField(name);
}

bool HttpRequest::getHeaderName(int index, StringBuffer &out) const {
    return m_fields.getNameAt(index, out);
}

bool HttpRequest::getHeaderValue(int index, StringBuffer &out) const {
    return m_fields.getValueAt(index, out);
}

void HttpRequest::addParam(const char *name, const char *value) {
    StringBuffer n(name ? name : "");
    n.trimWhitespace();
    // Inner blanks go as well as outer ones: " first name " is stored as "firstname".
    n.removeCharOccurances(' ');
    n.removeCharOccurances('\r');
    n.removeCharOccurances('\n');
    n.removeCharOccurances('\t');
    StringBuffer v(value ? value : "");
    v.toCRLF();
    m_data.setParam(n.getString(), v.getString());
}

bool HttpRequest::getParam(const char *name, StringBuffer &out) const {
    return m_data.getValueOf(name, out);
}

bool HttpRequest::getParamName(int index, StringBuffer &out) const {
    return m_data.getNameAt(index, out);
}

bool HttpRequest::getParamValue(int index, StringBuffer &out) const {
    return m_data.getValueAt(index, out);
}

bool HttpRequest::addFileForUpload(const char *name, const char *path, LogBase &log) {
    auto *item = new HttpRequestItem();
    // The item belongs to this method until addItem() hands it to the parameter data, so a failed
    // load has to delete it here and leaves the request unchanged.
    if (!item->data.loadFileAnsi(path, &log)) {
        delete item;
        return false;
    }
    item->name.setString(name ? name : "");
    item->fileName.setString(path ? path : "");
    m_data.addItem(item);
    return true;
}

bool HttpRequest::addStringForUpload(const char *name, const char *fileName, const char *content,
                                     const char *charset) {
    auto *item = new HttpRequestItem();
    const uint32_t length = content ? static_cast<uint32_t>(std::strlen(content)) : 0;
    const int32_t codePage = CharsetNaming::charsetToCodePage(charset ? charset : "");
    // Text is converted only for a known code page other than UTF-8. With code page 0, or with
    // empty content, the bytes are appended as given.
    if (codePage != 0 && codePage != kUtf8 && length > 0) {
        EncodingConvert conv;
        conv.EncConvert(kUtf8, codePage, content, length, item->data);
    } else {
        item->data.append(content, length);
    }
    item->name.setString(name ? name : "");
    item->fileName.setString(fileName ? fileName : "");
    m_data.addItem(item);
    return true;
}

void HttpRequest::setFromUrl(const char *url) {
    StringBuffer host, login, password, path, query, fragment;
    int32_t port = 80;
    // A URL that can't be taken apart leaves path and parameters as they were; the old parameters
    // are dropped only after this succeeds.
    if (!VantrelUrl::crackUrl(url, host, port, login, password, path, query, fragment))
        return;
    m_data.clear();
    m_path.setSb(path);
    ExtPtrArray pieces;
    query.split(pieces, '&', false, false);
    for (int i = 0; i < pieces.getSize(); ++i) {
        auto *piece = pieces.elementAtT<StringBuffer>(i);
        if (!piece)
            continue;
        StringBuffer name;
        StringBuffer value;
        // Only the first '=' separates: "a=b=c" gives name "a" and value "b=c", and "flag" gives a
        // name with an empty value.
        const char *eq = std::strchr(piece->getString(), '=');
        if (eq) {
            name.appendN(piece->getString(), static_cast<int>(eq - piece->getString()));
            value.append(eq + 1);
        } else {
            name.appendSb(*piece);
        }
        // Decoding comes after the splitting, so that an encoded "%26" or "%3D" stays part of its
        // text instead of acting as a separator. The charset conversion has to follow, since
        // decoding is what can produce the 8-bit bytes.
        VantrelUrl::urlDecodeInPlace(name);
        VantrelUrl::urlDecodeInPlace(value);
        ansiToUtf8(name);
        ansiToUtf8(value);
        m_data.setParam(name.getString(), value.getString());
    }
    pieces.removeAllObjects();
}

bool HttpRequest::checkLines(LogBase &log) const {
    for (int i = 0; i < m_version.getSize(); ++i) {
        const unsigned char c = static_cast<unsigned char>(m_version.charAt(i));
        // Stricter than the rule for field values: the version stands in the request line, where a
        // blank separates the parts.
        if (c <= 0x20 || c == 0x7F) {
            log.logError("The HTTP version holds a blank or control character.");
            return false;
        }
    }
    StringBuffer bad;
    if (!HttpHeaderRules::fieldsAreSafe(m_fields, bad)) {
        log.logError("A request header field holds a control character.");
        log.logData("fieldName", bad.getString());
        return false;
    }
    return true;
}

// Prefix and path are joined as they stand, with no slash added between them: "/api" and "/my
// docs" give "/api/my%20docs".
void HttpRequest::appendTarget(StringBuffer &out, const char *pathPrefix) const {
    if (pathPrefix)
        HttpHeaderRules::appendTarget(out, pathPrefix);
    HttpHeaderRules::appendTarget(out, m_path.getString());
}

bool HttpRequest::generateRequestText(StringBuffer &out, const char *extraHeaderText,
                                      const char *pathPrefix, LogBase &log) {
    out.clear();
    if (!checkLines(log))
        return false;
    if (m_method == kPost && m_bodyKind == kMultipart) {
        DataBuffer bytes;
        if (!writeMultipartRequest("HOSTNAME", nullptr, pathPrefix, bytes, true, log))
            return false;
        out.appendDb(bytes);
        return true;
    }

    // The body is built apart from the head, because Content-Length must be known before the
    // fields are written.
    StringBuffer body;
    StringBuffer text;
    const bool withBody = m_method == kPost || m_method == kPut;
    if (m_method == kGet) {
        text.append("GET ");
        appendTarget(text, pathPrefix);
        // A GET carries its parameters in the target: path "/s" with q=1 gives "GET /s?q=1
        // HTTP/1.1". They are already encoded here and so bypass appendTarget().
        if (m_data.getNumItems() > 0) {
            text.appendChar('?');
            m_data.writeUrlEncoded(text, m_charset.getString());
        }
        m_fields.removeField("content-type");
        m_fields.removeField("content-length");
    } else if (!withBody) {
        text.append(m_method == kDelete ? "DELETE " : "HEAD ");
        appendTarget(text, pathPrefix);
        m_fields.removeField("content-type");
        m_fields.removeField("content-length");
    } else {
        text.append(m_method == kPost ? "POST " : "PUT ");
        appendTarget(text, pathPrefix);
        if (m_bodyKind == kUrlEncoded) {
            StringBuffer type("application/x-www-form-urlencoded");
            // With the charset "utf-8" the field reads "application/x-www-form-urlencoded;
            // charset=utf-8".
            if (m_sendCharset) {
                type.append("; charset=");
                type.appendSb(m_charset);
            }
            m_fields.replaceField("content-type", type.getString());
            m_data.writeUrlEncoded(body, m_charset.getString());
        } else if (m_bodyKind == kTextXml || m_bodyKind == kAppXml) {
            m_fields.replaceField("content-type",
                                  m_bodyKind == kTextXml ? "text/xml" : "application/xml");
            body.appendSb(m_bodyText);
        }
        // Replaces any length set earlier by the size of the body just built; an empty body gives
        // "0".
        m_fields.replaceField("content-length", std::to_string(body.getSize()).c_str());
    }
    text.append(" HTTP/");
    text.appendSb(m_version);
    text.append("\r\n");
    appendFieldsText(m_fields, text);
    if (extraHeaderText && *extraHeaderText) {
        // Trimming drops the line end after the last field, so that exactly one is put back. A
        // second one would make an empty line, which ends the header and would push the extra
        // lines into the body.
        text.trimWhitespace();
        text.append("\r\n");
        text.append(extraHeaderText);
    }
    // The same trimming leaves exactly one empty line after the head. The body is appended only
    // afterwards, so its own leading or trailing whitespace survives and still matches
    // Content-Length.
    text.trimWhitespace();
    text.append("\r\n\r\n");
    out.appendSb(text);
    if (withBody)
        out.appendSb(body);
    return true;
}

bool HttpRequest::writeMultipartRequest(const char *host, const char *authorization,
                                        const char *pathPrefix, DataBuffer &out, bool placeholder,
                                        LogBase &log) {
    if (!checkLines(log))
        return false;
    // These two texts don't come from the stored fields, so checkLines() hasn't seen them. Null
    // passes for both and is handled below.
    if (!HttpHeaderRules::isSafeValue(host) || !HttpHeaderRules::isSafeValue(authorization)) {
        log.logError("The host or authorization holds a control character.");
        return false;
    }
    StringBuffer head("POST ");
    appendTarget(head, pathPrefix);
    head.append(" HTTP/");
    head.appendSb(m_version);
    head.append("\r\n");
    // A Host field set by the caller wins; it is written with the other fields further down, and a
    // second Host line would make the request invalid.
    if (!m_fields.hasField("host")) {
        head.append("Host: ");
        head.append(host ? host : "");
        head.append("\r\n");
    }
    if (authorization && *authorization) {
        head.append("Authorization: ");
        head.append(authorization);
        head.append("\r\n");
    }
    StringBuffer fieldsText;
    appendFieldsText(m_fields, fieldsText);
    fieldsText.trimWhitespace();
    // Without fields nothing is added, since a lone line end here would close the head too early.
    // The head is handed on ending in a single CR LF.
    if (fieldsText.getSize() > 0) {
        head.appendSb(fieldsText);
        head.append("\r\n");
    }
    return m_data.writeMultipart(head, out, kBoundary, placeholder);
}

// Appends to `out` without clearing it. For the url-encoded and XML kinds the bytes equal the body
// that generateRequestText() writes; the multipart kind adds nothing.
void HttpRequest::getRequestBody(StringBuffer &out) const {
    if (m_method != kPost && m_method != kPut)
        return;
    if (m_bodyKind == kUrlEncoded)
        m_data.writeUrlEncoded(out, m_charset.getString());
    else if (m_bodyKind != kMultipart)
        out.appendSb(m_bodyText);
}

} // namespace vantrel
