/*
 * Gives callers access to a finished exchange: the response header in m_result and the body bytes
 * in m_body, both filled from outside before the getters are of use. Header values are read on
 * request and converted for the caller, and the body can be had as raw bytes, decoded text or
 * parsed XML. The cookie methods share one list, built from the header at the first cookie call.
 * The domain and the header must therefore be in place before that call, as later changes do not
 * reach the list.
 */
#include "include/web/ClsHttpResponse.h"
#include "foundation/charsets/CharsetNaming.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/text/XString.h"
#include "foundation/time/DateParser.h"
#include "include/markup/ClsXml.h"
#include "platform/time/SysTime.h"
#include "web/cookies/Cookie.h"

#include <memory>

namespace vantrel {

ClsHttpResponse::ClsHttpResponse() = default;

ClsHttpResponse::~ClsHttpResponse() {
    // A pointer got from cookieAt must not be used after this, so it may not outlive the response.
    m_cookies.removeAllObjects();
}

void ClsHttpResponse::setDomain(const char *domainAnsi) {
    m_domain.setString(domainAnsi ? domainAnsi : "");
}

void ClsHttpResponse::get_Header(XString &out) {
    StringBuffer text;
    m_result.responseHeader.getHeaderText(text, "utf-8");
    out.setFromUtf8(text.getString());
}

void ClsHttpResponse::copyBody(DataBuffer &out) const {
    out.copyFrom(m_body);
}

void ClsHttpResponse::get_BodyStr(XString &out) {
    out.clear();
    StringBuffer charset;
    m_result.responseHeader.getCharset(charset);
    // A body without a charset is read as iso-8859-1, which has a character for each byte value,
    // so unlabelled bytes still give text.
    if (charset.getSize() == 0)
        charset.setString("iso-8859-1");
    const int codePage = CharsetNaming::charsetToCodePage(charset.getString());
    if (codePage == 65001) {
        // Already UTF-8, so no conversion is needed. The length is passed because body bytes need
        // not end in a zero.
        out.setFromUtf8N(reinterpret_cast<const char *>(m_body.getData2()),
                         static_cast<int>(m_body.getSize()));
        return;
    }
    EncodingConvert conv;
    DataBuffer utf8;
    conv.EncConvert(codePage, 65001, m_body.getData2(), m_body.getSize(), utf8);
    // When the conversion yields nothing, the raw bytes are used, so a body in a charset that
    // could not be converted is not lost.
    const DataBuffer &text = utf8.getSize() > 0 ? utf8 : m_body;
    out.setFromUtf8N(reinterpret_cast<const char *>(text.getData2()),
                     static_cast<int>(text.getSize()));
}

void ClsHttpResponse::get_StatusText(XString &out) {
    out.setFromUtf8(m_result.responseHeader.getStatusText().getString());
}

int ClsHttpResponse::get_StatusCode() const {
    return m_result.responseHeader.getStatusCode();
}

void ClsHttpResponse::get_Charset(XString &out) {
    StringBuffer charset;
    m_result.responseHeader.getCharset(charset);
    // This default is for the report only: get_BodyStr takes its own, iso-8859-1, when the header
    // names no charset.
    out.setFromUtf8(charset.getSize() > 0 ? charset.getString() : "us-ascii");
}

void ClsHttpResponse::get_Domain(XString &out) {
    out.setFromAnsi(m_domain.getString());
}

int ClsHttpResponse::get_ContentLength() const {
    const int64_t n = m_result.responseHeader.getContentLength();
    // A negative length reads as 0, and one too large for int is capped before the cast:
    // 3000000000 gives 2147483647.
    return n < 0 ? 0 : n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
}

bool ClsHttpResponse::get_Date(platform::SystemTime &out) {
    out = platform::SystemTime();
    StringBuffer date;
    if (!m_result.responseHeader.getField("Date", date)) {
        // Without a Date field the current system time stands in and the call succeeds. A Date
        // that is there but cannot be parsed gives false.
        platform::getSystemTime(out);
        return true;
    }
    date.trimWhitespace();
    return DateParser::parseRfc822Date(date.getString(), &out);
}

bool ClsHttpResponse::getHeaderField(const char *name, StringBuffer &out) const {
    return m_result.responseHeader.getField(name, out);
}

bool ClsHttpResponse::getHeaderFieldAttr(const char *name, const char *attr,
                                         StringBuffer &out) const {
    out.clear();
    return m_result.responseHeader.getFieldAttribute(name, attr, out);
}

bool ClsHttpResponse::GetHeaderField(XString &name, XString &out) {
    out.clear();
    StringBuffer value;
    if (!getHeaderField(name.getUtf8(), value))
        return false;
    out.setFromUtf8(value.getString());
    return true;
}

bool ClsHttpResponse::GetHeaderFieldAttr(XString &name, XString &attr, XString &out) {
    out.clear();
    StringBuffer value;
    if (!getHeaderFieldAttr(name.getUtf8(), attr.getUtf8(), value))
        return false;
    out.setFromUtf8(value.getString());
    return true;
}

int ClsHttpResponse::get_NumHeaderFields() const {
    return m_result.responseHeader.getNumFields();
}

bool ClsHttpResponse::GetHeaderName(int index, XString &out) {
    out.clear();
    StringBuffer text;
    if (!m_result.responseHeader.getNameAt(index, text))
        return false;
    out.setFromUtf8(text.getString());
    return true;
}

bool ClsHttpResponse::GetHeaderValue(int index, XString &out) {
    out.clear();
    StringBuffer text;
    if (!m_result.responseHeader.getValueAt(index, text))
        return false;
    out.setFromUtf8(text.getString());
    return true;
}

void ClsHttpResponse::parseCookies() {
    if (m_cookiesParsed)
        return;
    // The flag, not the size of the list, records that parsing was done: a response without
    // cookies is not parsed again, and one with cookies does not get them added twice.
    m_cookiesParsed = true;
    // As the client stores them: a cookie without a Domain is the request host's own.
    StringBuffer host(m_domain);
    host.trimWhitespace();
    host.toLowerCaseAscii();
    m_result.responseHeader.getSetCookies(m_cookies,
                                          host.getSize() > 0 ? host.getString() : nullptr);
}

Cookie *ClsHttpResponse::cookieAt(int index) {
    // Parsing on demand lets the index getters work without a call of get_NumCookies first.
    // Callers test the result for null.
    parseCookies();
    return m_cookies.elementAtT<Cookie>(index);
}

int ClsHttpResponse::get_NumCookies() {
    parseCookies();
    return m_cookies.getSize();
}

namespace {

// Returns true so that the getters can chain it behind their null test: a missing cookie gives
// false, a cookie with a null or empty text gives true and an empty string.
bool giveText(const char *text, XString &out) {
    out.setFromUtf8(text ? text : "");
    return true;
}

} // namespace

bool ClsHttpResponse::GetCookieDomain(int index, XString &out) {
    out.clear();
    const Cookie *c = cookieAt(index);
    return c && giveText(c->getDomain(), out);
}

bool ClsHttpResponse::GetCookiePath(int index, XString &out) {
    out.clear();
    const Cookie *c = cookieAt(index);
    return c && giveText(c->getPath(), out);
}

bool ClsHttpResponse::GetCookieExpiresStr(int index, XString &out) {
    out.clear();
    const Cookie *c = cookieAt(index);
    return c && giveText(c->getExpire(), out);
}

bool ClsHttpResponse::GetCookieExpires(int index, platform::SystemTime &out) {
    out = platform::SystemTime();
    const Cookie *c = cookieAt(index);
    if (!c || !DateParser::parseRfc822Date(c->getExpire(), &out)) {
        // A failed parse may have filled in some of the fields, so the time is reset and false
        // comes with an empty one.
        out = platform::SystemTime();
        return false;
    }
    return true;
}

bool ClsHttpResponse::GetCookieName(int index, XString &out) {
    out.clear();
    const Cookie *c = cookieAt(index);
    StringBuffer text;
    // Name and value are both taken from entry 0 of the cookie, which keeps this method and
    // GetCookieValue in step.
    if (!c || !c->getNameAt(0, text))
        return false;
    out.setFromUtf8(text.getString());
    return true;
}

bool ClsHttpResponse::GetCookieValue(int index, XString &out) {
    out.clear();
    const Cookie *c = cookieAt(index);
    StringBuffer text;
    if (!c || !c->getValueAt(0, text))
        return false;
    out.setFromUtf8(text.getString());
    return true;
}

bool ClsHttpResponse::getCookieValue(const char *name, StringBuffer &out) {
    out.clear();
    parseCookies();
    StringBuffer first;
    for (int i = 0; i < m_cookies.getSize(); ++i) {
        const Cookie *c = m_cookies.elementAtT<Cookie>(i);
        // The first match in list order wins and case is ignored: with ID=1 before id=2, asking
        // for "Id" gives "1". A null name is compared as an empty one.
        if (c && c->getNameAt(0, first) && first.equalsIgnoreCase(name ? name : ""))
            return c->getValueAt(0, out);
    }
    return false;
}

ClsXml *ClsHttpResponse::getBodyXml() {
    // The caller owns the returned document. If the body does not load as XML, the unique_ptr
    // deletes the object and the result is null.
    auto xml = std::make_unique<ClsXml>();
    StringBuffer text;
    // LoadXml takes a plain char pointer without a length, so the body bytes are first copied into
    // a string buffer.
    text.appendDb(m_body);
    if (!xml->LoadXml(text.getString(), true))
        return nullptr;
    return xml.release();
}

} // namespace vantrel
