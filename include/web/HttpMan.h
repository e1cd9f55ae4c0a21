#pragma once
#include "foundation/core/ClsBase.h"
#include "web/http/HttpControl.h"
#include "web/http/HttpResult.h"
#include "web/httpclient/HttpConnPool.h"

#include <climits>
#include <cstddef>
#include <string>

namespace vantrel {

class ClsHttpRequest;
class ClsHttpResponse;
class ClsXml;
class DataBuffer;
class StringBuffer;
class XString;

// The facade of the public Http class and the HTTP service of the other components: one set
// of request settings, one connection pool and the result of the last GET. The properties read
// and write the settings; the request methods clear the log, open a context named after the
// method and leave the reasons for a failure in the log. A status of 400 or more counts as a
// failure of the GET methods, though the body was read.
class HttpMan : public ClsBase {
public:
    HttpMan();
    ~HttpMan() override;

    HttpControl &settings() { return m_settings; }
    HttpConnPool &pool() { return m_pool; }
    HttpResult &lastResult() { return m_result; }

    int get_MaxConnections() const { return m_pool.getMaxConnections(); }
    void put_MaxConnections(int n) { m_pool.setMaxConnections(n); }
    bool get_NtlmAuth() const { return m_settings.ntlmAuth != 0; }
    void put_NtlmAuth(bool on) { m_settings.ntlmAuth = on ? 1 : 0; }
    bool get_SendCookies() const { return m_settings.sendCookies != 0; }
    void put_SendCookies(bool on) { m_settings.sendCookies = on ? 1 : 0; }
    bool get_SaveCookies() const { return m_settings.saveCookies != 0; }
    void put_SaveCookies(bool on) { m_settings.saveCookies = on ? 1 : 0; }
    bool get_FollowRedirects() const { return m_settings.followRedirects != 0; }
    void put_FollowRedirects(bool on) { m_settings.followRedirects = on ? 1 : 0; }
    bool get_AutoAddHostHeader() const { return m_settings.autoAddHostHeader != 0; }
    // Turning it on also removes the caller's own Host fields.
    void put_AutoAddHostHeader(bool on);
    bool get_MimicIE() const { return m_settings.mimicIE != 0; }
    // Turning either browser profile on turns the other off.
    void put_MimicIE(bool on);
    bool get_MimicFireFox() const { return m_settings.mimicFireFox != 0; }
    void put_MimicFireFox(bool on);

    void get_CookieDirX(XString &out);
    void put_CookieDirX(XString &dir);
    void get_ProxyDomainX(XString &out);
    void put_ProxyDomainX(XString &host);
    void get_Login(XString &out);
    void put_Login(XString &login);
    void get_Password(XString &out);
    void put_Password(XString &password);
    void get_UserAgentX(XString &out);
    void put_UserAgentX(XString &agent);
    void get_RefererX(XString &out);
    void put_RefererX(XString &referer);
    void get_AcceptX(XString &out);
    void put_AcceptX(XString &accept);
    void get_AcceptCharsetX(XString &out);
    void put_AcceptCharsetX(XString &charset);
    void get_AcceptLanguageX(XString &out);
    void put_AcceptLanguageX(XString &language);
    void get_ConnectionX(XString &out);
    void put_ConnectionX(XString &connection);

    int get_ProxyPort() const { return m_settings.proxyPort; }
    void put_ProxyPort(int port) { m_settings.proxyPort = port; }
    int get_MaxUrlLen() const { return m_settings.maxUrlLen; }
    void put_MaxUrlLen(int n) { m_settings.maxUrlLen = n; }
    int get_MaxResponseSize() const { return m_settings.maxResponseSize; }
    void put_MaxResponseSize(int n) { m_settings.maxResponseSize = n; }
    int get_ConnectTimeout() const { return m_settings.connectTimeout; }
    void put_ConnectTimeout(int secs) { m_settings.connectTimeout = secs; }
    int get_ReadTimeout() const { return m_settings.readTimeout; }
    void put_ReadTimeout(int secs) { m_settings.readTimeout = secs; }

    // The last GET's response.
    int get_LastStatus() const { return m_result.responseHeader.getStatusCode(); }
    void get_LastContentTypeX(XString &out);
    // The header fields without the status line.
    void get_LastResponseHeaderX(XString &out);
    // The Last-Modified date as "yyyy-mm-dd"; empty when the field is absent or not read.
    void get_LastModDateX(XString &out);
    bool get_LastWasRedirect() const { return m_result.wasRedirected != 0; }
    void get_FinalRedirectUrlX(XString &out);

    // The response store's Level.
    int get_NumCacheLevels() const { return m_settings.responseStore.get_Level(); }
    void put_NumCacheLevels(int levels) { m_settings.responseStore.put_Level(levels); }
    // The roots of the cache that CacheKind chooses.
    int get_NumCacheRoots() const;
    bool get_UpdateCache() const { return m_settings.cachePolicy.updateCache != 0; }
    void put_UpdateCache(bool on) { m_settings.cachePolicy.updateCache = on ? 1 : 0; }
    bool get_FetchFromCache() const { return m_settings.cachePolicy.fetchFromCache != 0; }
    void put_FetchFromCache(bool on) { m_settings.cachePolicy.fetchFromCache = on ? 1 : 0; }
    bool get_IgnoreNoCache() const { return m_settings.cachePolicy.ignoreNoCache != 0; }
    void put_IgnoreNoCache(bool on) { m_settings.cachePolicy.ignoreNoCache = on ? 1 : 0; }
    bool get_IgnoreMustRevalidate() const {
        return m_settings.cachePolicy.ignoreMustRevalidate != 0;
    }
    void put_IgnoreMustRevalidate(bool on) {
        m_settings.cachePolicy.ignoreMustRevalidate = on ? 1 : 0;
    }
    int get_DefaultFreshPeriod() const { return m_settings.cachePolicy.defaultFreshPeriod; }
    void put_DefaultFreshPeriod(int minutes) {
        m_settings.cachePolicy.defaultFreshPeriod = minutes;
    }
    int get_FreshnessAlgorithm() const { return m_settings.cachePolicy.freshnessAlgorithm; }
    void put_FreshnessAlgorithm(int n) { m_settings.cachePolicy.freshnessAlgorithm = n; }
    int get_LMFactor() const { return m_settings.cachePolicy.lmFactor; }
    void put_LMFactor(int percent) { m_settings.cachePolicy.lmFactor = percent; }
    int get_MaxFreshPeriod() const { return m_settings.cachePolicy.maxFreshPeriod; }
    // Values below 1 become 1.
    void put_MaxFreshPeriod(int minutes);
    int get_MinFreshPeriod() const { return m_settings.cachePolicy.minFreshPeriod; }
    void put_MinFreshPeriod(int minutes);
    void get_VersionX(XString &out);

    // The body of a GET; false on failure or a status of 400 or more.
    bool QuickGetX(XString &url, DataBuffer &out);
    // The same for a URL given as UTF-16 units (a count over INT_MAX / 2 is an empty URL). The
    // URL's ANSI form is kept with its units and code page, so a URL fetched again is not
    // converted again.
    bool QuickGetUtf16(const char16_t *units, size_t count, DataBuffer &out);
    // The body of a GET as text, converted to UTF-8 from its charset.
    bool QuickGetStr(XString &url, XString &out);
    // A prepared request; a new response the caller owns, or null. The last GET's result
    // stays as it was.
    ClsHttpResponse *SynchronousRequest(XString &domain, int port, bool ssl,
                                        ClsHttpRequest *request);

    // The settings behind a field name ("Accept", "AcceptCharset", "AcceptLanguage",
    // "Referer", "Connection", "User-Agent", ASCII case ignored), else the caller's own fields;
    // setting "Host" also turns AutoAddHostHeader off.
    void SetRequestHeader(XString &name, XString &value);
    // False when absent or empty.
    bool GetRequestHeader(XString &name, XString &out);
    bool HasRequestHeader(XString &name);
    void RemoveRequestHeader(XString &name);

    // Form encoding and decoding of the ANSI text.
    void UrlEncode(XString &text, XString &out);
    void UrlDecode(XString &text, XString &out);
    void ExtractDomain(XString &url, XString &out);
    void GetUrlPath(XString &url, XString &out);
    // The response store's root at the index (CacheKind 0), else the disk cache's first root.
    bool GetCacheRoot(int index, XString &out);
    // Adds the root to the response store and makes it the disk cache's first root. An empty
    // path is refused (logged).
    void AddCacheRootX(XString &path);

    // Native callers: no log context and no clearing of the log.
    void put_ProxyDomain(const char *hostAnsi);
    // A GET into `body`; false on failure or a status of 400 or more.
    bool getUrlData(const char *urlAnsi, DataBuffer &body);
    ClsHttpResponse *synchronousRequest(const char *domainAnsi, int port, bool ssl,
                                        ClsHttpRequest &request);
    // A HEAD request to the URL; true for a status below 400.
    bool headCheck(XString &url);
    // The GET request text of the URL; nothing is sent.
    bool getRequestText(XString &url, XString &out);
    bool QuickGetHtml(XString &url, XString &out);
    // A POST of the XML text (text/xml) to the URL; the answer as a new document the caller
    // owns, or null.
    ClsXml *xmlRpc(XString &url, XString &xml);
    int get_CacheKind() const { return m_settings.cacheKind; }
    void put_CacheKind(int kind) { m_settings.cacheKind = kind; }
    // Both caches get this root alone.
    void setCacheRoot(XString &path);
    bool get_AllowGzip() const { return m_settings.allowGzip != 0; }
    // Turning it on also turns MimicIE off.
    void put_AllowGzip(bool on);
    bool get_ConsultMarkedHosts() const { return m_settings.cachePolicy.consultMarkedHosts != 0; }
    void put_ConsultMarkedHosts(bool on) { m_settings.cachePolicy.consultMarkedHosts = on ? 1 : 0; }
    bool get_QuietNegativeEntries() const {
        return m_settings.cachePolicy.quietNegativeEntries != 0;
    }
    void put_QuietNegativeEntries(bool on) {
        m_settings.cachePolicy.quietNegativeEntries = on ? 1 : 0;
    }
    bool get_LastFromCache() const { return m_result.fromCache != 0; }
    void getFinalRedirectUrl(StringBuffer &out) const;
    void getLastContentType(StringBuffer &out) const;
    void getUserAgent(StringBuffer &out) const;
    void getCookieDir(StringBuffer &out) const;
    void getProxyDomain(StringBuffer &out) const;
    void setUserAgent(const char *ansi);
    void setAccept(const char *ansi);
    void setAcceptLanguage(const char *ansi);
    void setAcceptCharset(const char *ansi);
    void setConnection(const char *ansi);
    void setCookieDir(const char *ansi);
    // The last response's fields as text in the charset (UTF-8 when empty or unknown).
    void getLastResponseHeader(const char *charset, StringBuffer &out) const;
    void addCacheRoot(const char *pathAnsi);

private:
    // The setting a request-header keyword names, or null for an ordinary field name.
    StringBuffer *keywordSetting(XString &name);
    bool addCacheRootCore(const char *pathUtf8);

    // QuickGet's work once the URL is in ANSI: in its log context, the body emptied on failure.
    bool quickGetAnsi(const char *urlAnsi, DataBuffer &out);

    HttpControl m_settings;
    HttpConnPool m_pool;
    HttpResult m_result;
    // The last URL of QuickGetUtf16, its ANSI form and the code page of that form (-1: none).
    std::u16string m_quickUnits;
    StringBuffer m_quickAnsi;
    int m_quickCodePage = -1;
};

} // namespace vantrel
