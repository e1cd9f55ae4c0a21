/*
 * Puts an interface of XString and plain char text over one request object, m_request, mostly by
 * converting the encoding and forwarding. The Use methods choose verb and body type, the header,
 * parameter and upload methods fill in content, and generateRequestText renders the outcome. Two
 * helpers do more than forward: addFirefoxHeaders sets a browser's fixed fields, and addCookies
 * turns stored cookies into a Cookie field.
 */
#include "include/web/ClsHttpRequest.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "platform/system/CodePages.h"
#include "web/cookies/CookieJar.h"
#include "web/cookies/CookieMgr.h"

#include <memory>
#include <string>

namespace vantrel {

ClsHttpRequest::ClsHttpRequest() = default;
ClsHttpRequest::~ClsHttpRequest() = default;

void ClsHttpRequest::UsePost() {
    // The verb alone does not settle the body format, so each posting method picks one too: form
    // encoding here, multipart in UseUpload.
    m_request.usePost();
    m_request.useUrlEncoded();
}

void ClsHttpRequest::UseGet() {
    m_request.useGet();
}

void ClsHttpRequest::UseHead() {
    m_request.useHead();
}

void ClsHttpRequest::UseXmlHttp(const StringBuffer &xml) {
    m_request.usePost();
    // This pair of overloads selects useTextXml, whereas usePostXml and usePutXml select
    // useAppXml, so they are not interchangeable for a server that looks at the content type.
    m_request.useTextXml();
    m_request.setBodyText(xml.getString());
}

void ClsHttpRequest::UseXmlHttp(XString &xml) {
    UseXmlHttp(StringBuffer(xml.getAnsi()));
}

void ClsHttpRequest::UseUpload() {
    m_request.usePost();
    m_request.useMultipart();
}

void ClsHttpRequest::SetFromUrl(const char *urlAnsi) {
    m_request.setFromUrl(urlAnsi ? urlAnsi : "");
}

void ClsHttpRequest::SetFromUrl(XString &url) {
    SetFromUrl(url.getAnsi());
}

void ClsHttpRequest::get_Path(XString &out) {
    out.setFromUtf8(m_request.getPath().getString());
}

void ClsHttpRequest::put_PathX(XString &path) {
    m_request.setPath(path.getUtf8());
}

void ClsHttpRequest::get_HttpVersion(XString &out) {
    out.setFromAnsi(m_request.getVersion().getString());
}

void ClsHttpRequest::put_HttpVersion(XString &version) {
    m_request.setVersion(version.getAnsi());
}

void ClsHttpRequest::get_Charset(XString &out) {
    out.setFromUtf8(m_request.getCharset().getString());
}

void ClsHttpRequest::put_Charset(XString &charset) {
    m_request.setCharset(charset.getUtf8());
}

void ClsHttpRequest::AddHeaderFieldX(XString &name, XString &value) {
    m_request.setHeaderField(name.getUtf8(), value.getUtf8());
}

void ClsHttpRequest::AddParamX(XString &name, XString &value) {
    m_request.addParam(name.getUtf8(), value.getUtf8());
}

bool ClsHttpRequest::AddFileForUpload(XString &name, XString &path) {
    LogNull quiet;
    // The signature has no log, so the details of a failure go to a LogNull and the caller learns
    // only the bool.
    return m_request.addFileForUpload(name.getAnsi(), path.getAnsi(), quiet);
}

bool ClsHttpRequest::AddStringForUpload(XString &name, XString &fileName, XString &content,
                                        XString &charset) {
    // Only the content is handed over as UTF-8; the names and the charset label go as ANSI text.
    return m_request.addStringForUpload(name.getAnsi(), fileName.getAnsi(), content.getUtf8(),
                                        charset.getAnsi());
}

bool ClsHttpRequest::generateRequestText(StringBuffer &out, LogBase &log) {
    return m_request.generateRequestText(out, nullptr, nullptr, log);
}

void ClsHttpRequest::GenerateRequestTextX(XString &out) {
    LogNull quiet;
    StringBuffer text;
    generateRequestText(text, quiet);
    out.setFromUtf8(text.getString());
}

bool ClsHttpRequest::GetHeaderField(XString &name, XString &out) {
    out.clear();
    StringBuffer value;
    // A field that is present but empty counts as missing, so true means there is a value.
    // GetHeaderValue makes no such test.
    if (!m_request.getHeaderField(name.getUtf8(), value) || value.getSize() == 0)
        return false;
    out.setFromUtf8(value.getString());
    return true;
}

bool ClsHttpRequest::GetHeaderName(int index, XString &out) {
    out.clear();
    StringBuffer text;
    if (!m_request.getHeaderName(index, text))
        return false;
    out.setFromUtf8(text.getString());
    return true;
}

bool ClsHttpRequest::GetHeaderValue(int index, XString &out) {
    out.clear();
    StringBuffer text;
    if (!m_request.getHeaderValue(index, text))
        return false;
    out.setFromUtf8(text.getString());
    return true;
}

bool ClsHttpRequest::GetParam(XString &name, XString &out) {
    out.clear();
    StringBuffer value;
    // Here an empty value is passed on with true, since a parameter may be given without one.
    if (!m_request.getParam(name.getUtf8(), value))
        return false;
    out.setFromUtf8(value.getString());
    return true;
}

bool ClsHttpRequest::GetParamName(int index, XString &out) {
    out.clear();
    StringBuffer text;
    // An entry without a name is reported like an index that does not exist; its value can still
    // be read through GetParamValue.
    if (!m_request.getParamName(index, text) || text.getSize() == 0)
        return false;
    out.setFromAnsi(text.getString());
    return true;
}

bool ClsHttpRequest::GetParamValue(int index, XString &out) {
    out.clear();
    StringBuffer text;
    if (!m_request.getParamValue(index, text))
        return false;
    out.setFromUtf8(text.getString());
    return true;
}

void ClsHttpRequest::usePostXml(const char *body) {
    m_request.usePost();
    m_request.useAppXml();
    m_request.setBodyText(body);
}

void ClsHttpRequest::usePutXml(const char *body) {
    m_request.usePut();
    m_request.useAppXml();
    m_request.setBodyText(body);
}

void ClsHttpRequest::addHeader(const char *name, const char *value) {
    m_request.setHeaderField(name, value);
}

void ClsHttpRequest::addParam(const char *name, const char *value) {
    m_request.addParam(name, value);
}

void ClsHttpRequest::addParamInt(const char *name, int value) {
    // The number travels as decimal text, -5 as "-5". The temporary string lives until addParam
    // returns, so a copy has to be made there if the text is to be kept.
    m_request.addParam(name, std::to_string(value).c_str());
}

void ClsHttpRequest::setCharset(const char *charsetAnsi) {
    m_request.setCharset(charsetAnsi);
}

void ClsHttpRequest::setPath(const char *pathAnsi) {
    StringBuffer path(pathAnsi ? pathAnsi : "");
    // put_PathX hands the path over as UTF-8 (code page 65001), so ANSI text is converted to
    // match. Pure 7-bit text such as "/index.html" is the same in both and skips the conversion.
    if (!path.is7bit())
        path.convertEncoding(platform::getAnsiCodePage(), 65001);
    m_request.setPath(path.getString());
}

void ClsHttpRequest::setVersion(const char *versionAnsi) {
    m_request.setVersion(versionAnsi);
}

void ClsHttpRequest::addFirefoxHeaders() {
    m_request.setHeaderField("User-Agent", "Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; "
                                           "rv:1.7.8) Gecko/20050511 Firefox/1.0.4");
    m_request.setHeaderField("Accept", "text/xml,application/xml,application/xhtml+xml,text/"
                                       "html;q=0.9,text/plain;q=0.8,image/png,*/*;q=0.5");
    m_request.setHeaderField("Accept-Language", "en");
    // Announcing gzip allows the server to compress the body, so whoever reads the response must
    // be able to expand it.
    m_request.setHeaderField("Accept-Encoding", "gzip");
    m_request.setHeaderField("Accept-Charset", "ISO-8859-1,utf-8;q=0.7,*;q=0.7");
    m_request.setHeaderField("Keep-Alive", "300");
    m_request.setHeaderField("Connection", "keep-alive");
}

bool ClsHttpRequest::addCookies(const char *cookieDir, const char *domain, const char *path,
                                LogBase &log) {
    // False means that there was no directory or no jar to read, and m_request is then unchanged.
    if (!cookieDir || !*cookieDir)
        return false;
    StringBuffer host(domain ? domain : "");
    host.trimWhitespace();
    host.toLowerCase();
    if (!host.beginsWith("www.") && !host.beginsWith("."))
        host.prepend(".");
    std::unique_ptr<CookieJar> jar(
        CookieMgr::loadCookieJar(cookieDir, nullptr, host.getString(), log));
    if (!jar)
        return false;
    StringBuffer value;
    jar->getCookieHeaderValue(host.getString(), path ? path : "/", false, CookieMgr::currentTime(),
                              value);
    value.trimWhitespace();
    // When no cookie fits, no empty Cookie field is set, and the result is still true because the
    // jar was found.
    if (value.getSize() > 0)
        m_request.setHeaderField("Cookie", value.getString());
    return true;
}

} // namespace vantrel
