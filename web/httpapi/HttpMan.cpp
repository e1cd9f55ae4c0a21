#include "include/web/HttpMan.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/VantrelUrl.h"
#include "foundation/text/XString.h"
#include "include/web/ClsHttpRequest.h"
#include "include/web/ClsHttpResponse.h"
#include "include/markup/ClsXml.h"
#include "platform/system/CodePages.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace vantrel {

namespace {

// Stores the text as UTF-8, the encoding give reads it back in; the two must stay a pair.
void setFrom(StringBuffer &field, XString &value) {
    field.setString(value.getUtf8());
}

void give(const StringBuffer &field, XString &out) {
    out.setFromUtf8(field.getString());
}

bool startsWithNoCase(const char *text, const char *prefix) {
    StringBuffer lowered(text ? text : "");
    lowered.toLowerCaseAscii();
    return lowered.beginsWith(prefix);
}

} // namespace

HttpMan::HttpMan() = default;
HttpMan::~HttpMan() = default;

void HttpMan::put_AutoAddHostHeader(bool on) {
    m_settings.autoAddHostHeader = on ? 1 : 0;
    // A Host field of the caller would stand beside the automatic one, so it is dropped.
    // SetRequestHeader does the reverse: it stores the caller's Host and turns the automatic one
    // off.
    if (on)
        m_settings.extraHeaders.removeField("Host");
}

void HttpMan::put_MimicIE(bool on) {
    // At most one browser profile is on after either setter turns its own on. Switching one off
    // leaves the other as it was.
    m_settings.mimicIE = on ? 1 : 0;
    if (on)
        m_settings.mimicFireFox = 0;
}

void HttpMan::put_MimicFireFox(bool on) {
    m_settings.mimicFireFox = on ? 1 : 0;
    // RequestProfiles::writeRequest looks at MimicIE first, so with that flag left on this profile
    // would never be chosen.
    if (on)
        m_settings.mimicIE = 0;
}

void HttpMan::put_AllowGzip(bool on) {
    m_settings.allowGzip = on ? 1 : 0;
    // The order of calls matters: put_MimicIE(true) and then put_AllowGzip(true) ends with the IE
    // profile off, while the reverse order leaves both on.
    if (on)
        m_settings.mimicIE = 0;
}

void HttpMan::get_CookieDirX(XString &out) {
    give(m_settings.cookieDir, out);
}
void HttpMan::put_CookieDirX(XString &dir) {
    setFrom(m_settings.cookieDir, dir);
}
void HttpMan::get_ProxyDomainX(XString &out) {
    give(m_settings.proxyDomain, out);
}
void HttpMan::put_ProxyDomainX(XString &host) {
    setFrom(m_settings.proxyDomain, host);
}
void HttpMan::get_Login(XString &out) {
    give(m_settings.login, out);
}
void HttpMan::put_Login(XString &login) {
    setFrom(m_settings.login, login);
}
void HttpMan::get_Password(XString &out) {
    give(m_settings.password, out);
}
void HttpMan::put_Password(XString &password) {
    setFrom(m_settings.password, password);
}
void HttpMan::get_UserAgentX(XString &out) {
    give(m_settings.userAgent, out);
}
// The text is stored as given. RequestProfiles checks settings when it writes the header of a GET
// request, so a control byte shows up as a failed request and not here.
void HttpMan::put_UserAgentX(XString &agent) {
    setFrom(m_settings.userAgent, agent);
}
void HttpMan::get_RefererX(XString &out) {
    give(m_settings.referer, out);
}
void HttpMan::put_RefererX(XString &referer) {
    setFrom(m_settings.referer, referer);
}
void HttpMan::get_AcceptX(XString &out) {
    give(m_settings.accept, out);
}
void HttpMan::put_AcceptX(XString &accept) {
    setFrom(m_settings.accept, accept);
}
void HttpMan::get_AcceptCharsetX(XString &out) {
    give(m_settings.acceptCharset, out);
}
void HttpMan::put_AcceptCharsetX(XString &charset) {
    setFrom(m_settings.acceptCharset, charset);
}
void HttpMan::get_AcceptLanguageX(XString &out) {
    give(m_settings.acceptLanguage, out);
}
void HttpMan::put_AcceptLanguageX(XString &language) {
    setFrom(m_settings.acceptLanguage, language);
}
void HttpMan::get_ConnectionX(XString &out) {
    give(m_settings.connection, out);
}
void HttpMan::put_ConnectionX(XString &connection) {
    setFrom(m_settings.connection, connection);
}

void HttpMan::get_LastContentTypeX(XString &out) {
    StringBuffer type;
    getLastContentType(type);
    give(type, out);
}

void HttpMan::get_LastResponseHeaderX(XString &out) {
    StringBuffer text;
    // give reads its input as UTF-8, so the header text has to be asked for in that charset.
    getLastResponseHeader("utf-8", text);
    give(text, out);
}

void HttpMan::get_LastModDateX(XString &out) {
    // Emptied first, so a missing field, an unexpected date form and an unknown month name all end
    // in an empty string.
    out.clear();
    StringBuffer value;
    if (!m_result.responseHeader.getField("Last-Modified", value))
        return;
    char word[64];
    char month[64];
    int day = 0;
    int year = 0;
    // The width 63 leaves room for the closing zero in the 64-byte buffers. "Tue, 04 Mar 2014
    // 10:00:00 GMT" fills all four values; "Tue Mar 4 10:00:00 2014" stops at the second, as "Mar"
    // is no number, and is given up.
    if (std::sscanf(value.getString(), "%63s %d %63s %d", word, &day, month, &year) != 4)
        return;
    static const char *const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int m = 0; m < 12; ++m) {
        if (StringBuffer(month).equalsIgnoreCase(kMonths[m])) {
            char text[48];
            // The table counts from 0, hence m + 1: day 4, "Mar" (m = 2) and year 2014 give
            // "2014-03-04".
            std::snprintf(text, sizeof text, "%d-%02d-%02d", year, m + 1, day);
            out.setFromUtf8(text);
            return;
        }
    }
}

void HttpMan::get_FinalRedirectUrlX(XString &out) {
    give(m_result.finalRedirectUrl, out);
}

int HttpMan::get_NumCacheRoots() const {
    // cacheKind decides which store is asked. The two counts can differ, because addCacheRootCore
    // calls AddRoot on one store and fills slot 0 of the other.
    return m_settings.cacheKind == 0 ? m_settings.responseStore.get_NumRoots()
                                     : m_settings.diskCache.getNumRoots();
}

void HttpMan::put_MaxFreshPeriod(int minutes) {
    // Values below 1 are raised to 1, so 0 and -5 both give 1 while 90 stays. The maximum and the
    // minimum are limited separately and not compared with each other.
    m_settings.cachePolicy.maxFreshPeriod = minutes < 1 ? 1 : minutes;
}

void HttpMan::put_MinFreshPeriod(int minutes) {
    m_settings.cachePolicy.minFreshPeriod = minutes < 1 ? 1 : minutes;
}

void HttpMan::get_VersionX(XString &out) {
    out.setFromUtf8("2.0.0");
}

bool HttpMan::getUrlData(const char *urlAnsi, DataBuffer &body) {
    StringBuffer url(urlAnsi ? urlAnsi : "");
    url.trimWhitespace();
    body.clear();
    // Cleared before the transfer, so that after a failure the getters for the last response do
    // not show the one before.
    m_result.clear();
    const bool ok = m_pool.getUrl(url.getString(), m_settings, body, m_result, getLog());
    // A transfer that worked but ended in a status of 400 or more also counts as failed: a 404
    // gives false. The body is left as the pool filled it, and callers decide whether to keep it.
    return ok && m_result.responseHeader.getStatusCode() < 400;
}

bool HttpMan::QuickGetX(XString &url, DataBuffer &out) {
    return quickGetAnsi(url.getAnsi(), out);
}

bool HttpMan::quickGetAnsi(const char *urlAnsi, DataBuffer &out) {
    FacadeContext ctx(*this, "QuickGet");
    if (getUrlData(urlAnsi, out))
        return true;
    out.clear();
    return false;
}

bool HttpMan::QuickGetUtf16(const char16_t *units, size_t count, DataBuffer &out) {
    if (count > static_cast<size_t>(INT_MAX / 2))
        count = 0;
    const int codePage = platform::getAnsiCodePage();
    if (codePage != m_quickCodePage || count != m_quickUnits.size() ||
        (count > 0 && std::memcmp(units, m_quickUnits.data(), count * sizeof(char16_t)) != 0)) {
        XString x;
        if (count > 0)
            x.setFromUnicode2(units, static_cast<int>(count));
        const char *ansi = x.getAnsi();
        m_quickAnsi.setString(ansi ? ansi : "");
        m_quickUnits.assign(units ? units : u"", units ? count : 0);
        m_quickCodePage = codePage;
    }
    return quickGetAnsi(m_quickAnsi.getString(), out);
}

bool HttpMan::QuickGetHtml(XString &url, XString &out) {
    out.clear();
    m_result.clear();
    StringBuffer address(url.getAnsi());
    address.trimWhitespace();
    StringBuffer text;
    // The status is looked at only after a transfer that worked. On false, m_result keeps the
    // header that arrived, if any, and get_LastResponseHeaderX can still show it.
    if (!m_pool.getUrlText(address.getString(), m_settings, text, m_result, getLog()) ||
        m_result.responseHeader.getStatusCode() >= 400)
        return false;
    out.setFromUtf8(text.getString());
    return true;
}

bool HttpMan::QuickGetStr(XString &url, XString &out) {
    FacadeContext ctx(*this, "QuickGetHtml");
    return QuickGetHtml(url, out);
}

// Null means that the pool reported failure. The status is not examined here, so callers that care
// about it, such as headCheck, test it themselves. The returned object belongs to the caller.
ClsHttpResponse *HttpMan::synchronousRequest(const char *domainAnsi, int port, bool ssl,
                                             ClsHttpRequest &request) {
    auto response = std::make_unique<ClsHttpResponse>();
    // The response needs the host later, when it parses cookies that carry no Domain of their own.
    response->setDomain(domainAnsi);
    if (!m_pool.sendRequest(m_settings, domainAnsi, port, ssl, request.request(),
                            response->result(), response->getBodyData(), getLog()))
        return nullptr;
    return response.release();
}

ClsHttpResponse *HttpMan::SynchronousRequest(XString &domain, int port, bool ssl,
                                             ClsHttpRequest *request) {
    if (!request)
        return nullptr;
    FacadeContext ctx(*this, "SynchronousRequest");
    return synchronousRequest(domain.getAnsi(), port, ssl, *request);
}

// Decides for the four request header methods where a field lives: a listed name has a setting of
// its own, and null sends the caller to extraHeaders. "user-agent" leads to m_settings.userAgent,
// "X-Trace" to null. A name added to the table moves in all four at once. The pointer goes into
// m_settings, so it is good only while this object exists.
StringBuffer *HttpMan::keywordSetting(XString &name) {
    struct Keyword {
        const char *name;
        StringBuffer HttpControl::*field;
    };
    static const Keyword kKeywords[] = {
        {"Accept", &HttpControl::accept},
        {"AcceptCharset", &HttpControl::acceptCharset},
        {"AcceptLanguage", &HttpControl::acceptLanguage},
        {"Referer", &HttpControl::referer},
        {"Connection", &HttpControl::connection},
        {"User-Agent", &HttpControl::userAgent},
    };
    for (const Keyword &k : kKeywords) {
        if (name.equalsIgnoreCaseUtf8(k.name))
            return &(m_settings.*k.field);
    }
    return nullptr;
}

void HttpMan::SetRequestHeader(XString &name, XString &value) {
    if (StringBuffer *setting = keywordSetting(name)) {
        setting->setString(value.getUtf8());
        return;
    }
    // A Host given by the caller replaces the automatic one, so the request does not end up with
    // two.
    if (name.equalsIgnoreCaseUtf8("Host"))
        m_settings.autoAddHostHeader = 0;
    m_settings.extraHeaders.replaceField(name.getUtf8(), value.getUtf8());
}

bool HttpMan::GetRequestHeader(XString &name, XString &out) {
    out.clear();
    if (const StringBuffer *setting = keywordSetting(name)) {
        // An empty setting means that the field is not set, the same reading HasRequestHeader
        // uses.
        if (setting->getSize() == 0)
            return false;
        give(*setting, out);
        return true;
    }
    StringBuffer value;
    if (!m_settings.extraHeaders.getField(name.getUtf8(), value) || value.getSize() == 0)
        return false;
    give(value, out);
    return true;
}

bool HttpMan::HasRequestHeader(XString &name) {
    if (const StringBuffer *setting = keywordSetting(name))
        return setting->getSize() > 0;
    // For extra fields presence is enough: one stored with an empty value gives true here, while
    // GetRequestHeader gives false for it.
    return m_settings.extraHeaders.hasField(name.getUtf8());
}

void HttpMan::RemoveRequestHeader(XString &name) {
    if (StringBuffer *setting = keywordSetting(name)) {
        setting->clear();
        return;
    }
    m_settings.extraHeaders.removeField(name.getUtf8());
}

void HttpMan::UrlEncode(XString &text, XString &out) {
    // Encoding and decoding both work on the ANSI bytes of the text, so that UrlDecode reads the
    // escapes made here back in the same code page.
    StringBuffer value(text.getAnsi());
    VantrelUrl::urlEncodeInPlace(value);
    out.setFromAnsi(value.getString());
}

void HttpMan::UrlDecode(XString &text, XString &out) {
    StringBuffer value(text.getAnsi());
    VantrelUrl::urlDecodeInPlace(value);
    out.setFromAnsi(value.getString());
}

void HttpMan::ExtractDomain(XString &url, XString &out) {
    StringBuffer host;
    VantrelUrl::getHostFromUrl(url.getUtf8(), host);
    give(host, out);
}

void HttpMan::GetUrlPath(XString &url, XString &out) {
    StringBuffer path;
    VantrelUrl::getPathFromUrl(url.getAnsi(), path);
    out.setFromAnsi(path.getString());
}

bool HttpMan::GetCacheRoot(int index, XString &out) {
    out.clear();
    // The same test of cacheKind as in get_NumCacheRoots, so count and roots come from the same
    // store.
    if (m_settings.cacheKind == 0)
        return m_settings.responseStore.GetRoot(index, out);
    StringBuffer root;
    if (!m_settings.diskCache.getRoot(0, root))
        return false;
    give(root, out);
    return true;
}

// The common end of the three methods that set a root. A path that is blank after trimming is
// logged and refused before either store is touched.
bool HttpMan::addCacheRootCore(const char *pathUtf8) {
    StringBuffer path(pathUtf8 ? pathUtf8 : "");
    path.trimWhitespace();
    if (path.getSize() == 0) {
        // An empty root would put the cache files into the current directory.
        getLog().logError("The cache root is empty.");
        return false;
    }
    XString root;
    root.setFromUtf8(path.getString());
    m_settings.responseStore.AddRoot(root);
    // Both stores get the trimmed path, whichever kind is in use, so the root is there after a
    // change of cacheKind. Slot 0 is the one GetCacheRoot reads; a second path takes the place of
    // the first in it.
    m_settings.diskCache.setRoot(0, path.getString());
    return true;
}

void HttpMan::AddCacheRootX(XString &path) {
    FacadeContext ctx(*this, "AddCacheRoot");
    addCacheRootCore(path.getUtf8());
}

void HttpMan::addCacheRoot(const char *pathAnsi) {
    XString path;
    path.setFromAnsi(pathAnsi ? pathAnsi : "");
    addCacheRootCore(path.getUtf8());
}

void HttpMan::setCacheRoot(XString &path) {
    StringBuffer root(path.getUtf8());
    root.trimWhitespace();
    // Tested before the roots are removed: the check in addCacheRootCore would come too late, with
    // both stores already empty. A blank path thus leaves the old roots in place.
    if (root.getSize() == 0) {
        getLog().logError("The cache root is empty.");
        return;
    }
    m_settings.responseStore.removeAllRoots();
    m_settings.diskCache.clearRoots();
    addCacheRootCore(root.getString());
}

void HttpMan::put_ProxyDomain(const char *hostAnsi) {
    XString host;
    host.setFromAnsi(hostAnsi ? hostAnsi : "");
    m_settings.proxyDomain.setString(host.getUtf8());
}

bool HttpMan::headCheck(XString &url) {
    StringBuffer host;
    StringBuffer login, password, path, query, fragment;
    int32_t port = 80;
    // The host is needed for the connection, so a URL that cannot be split gives false before
    // anything is sent.
    if (!VantrelUrl::crackUrl(url.getAnsi(), host, port, login, password, path, query, fragment))
        return false;
    const bool tls = startsWithNoCase(url.getAnsi(), "https:");
    ClsHttpRequest request;
    request.SetFromUrl(url);
    // HEAD is chosen after SetFromUrl, so nothing the URL sets in the request can override the
    // verb.
    request.UseHead();
    std::unique_ptr<ClsHttpResponse> response(
        synchronousRequest(host.getString(), tls ? 443 : 80, tls, request));
    // A failed exchange and a status of 400 or more both give false; 200 and 302 give true. The
    // unique_ptr deletes the response on return.
    return response && response->get_StatusCode() < 400;
}

bool HttpMan::getRequestText(XString &url, XString &out) {
    StringBuffer text;
    const bool ok = m_pool.requestUrl(url.getAnsi(), m_settings, text, getLog());
    out.setFromUtf8(text.getString());
    return ok;
}

ClsXml *HttpMan::xmlRpc(XString &url, XString &xml) {
    FacadeContext ctx(*this, "XmlRpc");
    StringBuffer host, login, password, path, query, fragment;
    int32_t port = 80;
    VantrelUrl::crackUrl(url.getAnsi(), host, port, login, password, path, query, fragment);
    const bool tls = startsWithNoCase(url.getAnsi(), "https");
    ClsHttpRequest request;
    request.UseXmlHttp(xml);
    request.request().setPath(path.getString());
    request.addHeader("Host", host.getString());
    // The request is built by hand here, so the agent from the settings is copied into it; an
    // empty setting adds no field.
    if (m_settings.userAgent.getSize() > 0)
        request.addHeader("User-Agent", m_settings.userAgent.getString());
    std::unique_ptr<ClsHttpResponse> response(
        synchronousRequest(host.getString(), port, tls, request));
    if (!response) {
        getLog().logError("Synchronous request failed.");
        return nullptr;
    }
    // The status is not tested: an error answer with an XML body is returned like any other. Null
    // can therefore mean a failed exchange, which is logged above, or a body that is not XML. The
    // document belongs to the caller and outlives the response, which is deleted here.
    return response->getBodyXml();
}

void HttpMan::getFinalRedirectUrl(StringBuffer &out) const {
    out.setSb(m_result.finalRedirectUrl);
}

void HttpMan::getLastContentType(StringBuffer &out) const {
    // Cleared when the field is missing, so that text the caller had in the buffer is not taken
    // for a content type.
    if (!m_result.responseHeader.getField("content-type", out))
        out.clear();
}

void HttpMan::getUserAgent(StringBuffer &out) const {
    out.setSb(m_settings.userAgent);
}
void HttpMan::getCookieDir(StringBuffer &out) const {
    out.setSb(m_settings.cookieDir);
}
void HttpMan::getProxyDomain(StringBuffer &out) const {
    out.setSb(m_settings.proxyDomain);
}

namespace {

// The ANSI counterpart of setFrom: the detour through XString turns the text into UTF-8, so the
// getters work the same after either kind of setter. Null empties the field.
void setFromAnsi(StringBuffer &field, const char *ansi) {
    XString text;
    text.setFromAnsi(ansi ? ansi : "");
    field.setString(text.getUtf8());
}

} // namespace

void HttpMan::setUserAgent(const char *ansi) {
    setFromAnsi(m_settings.userAgent, ansi);
}
void HttpMan::setAccept(const char *ansi) {
    setFromAnsi(m_settings.accept, ansi);
}
void HttpMan::setAcceptLanguage(const char *ansi) {
    setFromAnsi(m_settings.acceptLanguage, ansi);
}
void HttpMan::setAcceptCharset(const char *ansi) {
    setFromAnsi(m_settings.acceptCharset, ansi);
}
void HttpMan::setConnection(const char *ansi) {
    setFromAnsi(m_settings.connection, ansi);
}
void HttpMan::setCookieDir(const char *ansi) {
    setFromAnsi(m_settings.cookieDir, ansi);
}

void HttpMan::getLastResponseHeader(const char *charset, StringBuffer &out) const {
    out.clear();
    m_result.responseHeader.getHeaderText(out, charset);
}

} // namespace vantrel
