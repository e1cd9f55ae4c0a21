#pragma once
#include <Vantrel/ByteArray.h>
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/HttpRequest.h>
#include <Vantrel/HttpResponse.h>
#include <Vantrel/String.h>

#include <cstdint>
#include <memory>

namespace vantrel {
class HttpMan;
}

namespace Vantrel {

/// An HTTP/1.1 client: GETs as bytes or text over kept connections, prepared requests of any
/// method (HttpRequest, answered by an HttpResponse), cookies, redirects, Basic and NTLM
/// logins, a proxy for plain HTTP, and a cache of responses.
///
/// After AddCacheRoot, GETs are answered from a response store in the form of Cache while they
/// are fresh (by Expires, max-age, the Last-Modified age times LMFactor percent, or
/// DefaultFreshPeriod minutes); an expired one is asked for again with If-None-Match (or
/// If-Modified-Since), and a 304 answer renews it. Responses marked no-store are never kept;
/// no-cache, max-age=0, s-maxage=0, "Pragma: no-cache" and "Expires: 0" keep a response out of
/// the store unless IgnoreNoCache is set. A GET that fails, or whose status is 400 or more,
/// returns an empty array or null; LastStatus and the error log (LastErrorText and the other
/// LastError members) then say why.
class VANTREL_API Http {
public:
    /// A client with the default settings and no cache root.
    Http();
    /// Closes the kept connections and frees the object.
    ~Http();
    Http(const Http &) = delete;
    Http &operator=(const Http &) = delete;

    /// The body of a GET of the URL; empty on failure or a status of 400 or more.
    ByteArray QuickGet(const String &url);
    /// The body of a GET as text, converted from its charset; null on failure or a status of
    /// 400 or more.
    String QuickGetStr(const String &url);
    /// Sends the prepared request to the host (port 0 means 80), over TLS when `ssl`; null
    /// when it fails or `request` is null. LastStatus stays as it was.
    std::unique_ptr<HttpResponse> SynchronousRequest(const String &domain, int32_t port, bool ssl,
                                                     HttpRequest *request);
    /// Sets a request header field of every GET: "Accept", "AcceptCharset", "AcceptLanguage",
    /// "Referer", "Connection" and "User-Agent" set those settings, "Host" also turns
    /// AutoAddHostHeader off, any other name replaces the caller's fields of that name (an
    /// empty value removes them).
    void SetRequestHeader(const String &name, const String &value);
    /// The value SetRequestHeader set for the name; null when absent or empty.
    String GetRequestHeader(const String &name);
    /// Whether the name has a value.
    bool HasRequestHeader(const String &name);
    /// Removes the fields of the name (the settings named by a keyword become empty).
    void RemoveRequestHeader(const String &name);
    /// Form encoding of the text in the ANSI code page (a blank as '+', other bytes as %XX).
    String UrlEncode(const String &text);
    /// Form decoding of the text.
    String UrlDecode(const String &text);
    /// The host of the URL.
    String GetDomain(const String &url);
    /// The path of the URL.
    String GetUrlPath(const String &url);
    /// The cache root at the index; null when there is none.
    String GetCacheRoot(int32_t index);
    /// Adds a cache root directory (an empty path is refused).
    void AddCacheRoot(const String &path);

    /// The most connections kept at once (0: no bound).
    int32_t get_MaxConnections();
    /// Sets the most connections kept at once.
    void put_MaxConnections(int32_t n);
    /// Whether a 401 asking for NTLM is answered with an NTLM login of Login and Password.
    bool get_NtlmAuth();
    /// Sets whether a 401 asking for NTLM is answered with an NTLM login.
    void put_NtlmAuth(bool on);
    /// Whether stored cookies go with the requests (when CookieDir is set).
    bool get_SendCookies();
    /// Sets whether stored cookies go with the requests.
    void put_SendCookies(bool on);
    /// Whether the responses' cookies are stored (when CookieDir is set).
    bool get_SaveCookies();
    /// Sets whether the responses' cookies are stored.
    void put_SaveCookies(bool on);
    /// Whether 301 and 302 answers are followed (at most four in a row).
    bool get_FollowRedirects();
    /// Sets whether 301 and 302 answers are followed.
    void put_FollowRedirects(bool on);
    /// Whether GETs carry a Host field made from the URL.
    bool get_AutoAddHostHeader();
    /// Sets whether GETs carry a Host field made from the URL; on also removes the Host
    /// field SetRequestHeader set.
    void put_AutoAddHostHeader(bool on);
    /// Whether GETs carry the fields of a browser of the Internet Explorer 6 kind.
    bool get_MimicIE();
    /// Sets the Internet Explorer profile; on turns MimicFireFox off.
    void put_MimicIE(bool on);
    /// Whether GETs carry the fields of a browser of the Firefox 1.0 kind.
    bool get_MimicFireFox();
    /// Sets the Firefox profile; on turns MimicIE off.
    void put_MimicFireFox(bool on);
    /// The cookie directory, or "memory"; empty: no cookies.
    String get_CookieDir();
    /// Sets the cookie directory, or "memory" for cookies kept in the object.
    void put_CookieDir(const String &dir);
    /// The proxy host; empty for direct connections.
    String get_ProxyDomain();
    /// Sets the proxy host (plain HTTP only).
    void put_ProxyDomain(const String &host);
    /// The user name of Basic and NTLM logins.
    String get_Login();
    /// Sets the user name of Basic and NTLM logins.
    void put_Login(const String &login);
    /// The password of Basic and NTLM logins.
    String get_Password();
    /// Sets the password of Basic and NTLM logins.
    void put_Password(const String &password);
    /// The User-Agent value.
    String get_UserAgent();
    /// Sets the User-Agent value.
    void put_UserAgent(const String &agent);
    /// The Referer value; empty for none.
    String get_Referer();
    /// Sets the Referer value.
    void put_Referer(const String &referer);
    /// The Accept value.
    String get_Accept();
    /// Sets the Accept value.
    void put_Accept(const String &accept);
    /// The Accept-Charset value.
    String get_AcceptCharset();
    /// Sets the Accept-Charset value.
    void put_AcceptCharset(const String &charset);
    /// The Accept-Language value.
    String get_AcceptLanguage();
    /// Sets the Accept-Language value.
    void put_AcceptLanguage(const String &language);
    /// The Connection value.
    String get_Connection();
    /// Sets the Connection value.
    void put_Connection(const String &connection);
    /// The proxy's port.
    int32_t get_ProxyPort();
    /// Sets the proxy's port.
    void put_ProxyPort(int32_t port);
    /// The longest URL accepted, in characters.
    int32_t get_MaxUrlLen();
    /// Sets the longest URL accepted.
    void put_MaxUrlLen(int32_t n);
    /// The largest body accepted, in bytes (0: no limit).
    int32_t get_MaxResponseSize();
    /// Sets the largest body accepted.
    void put_MaxResponseSize(int32_t n);
    /// The connect time limit in seconds.
    int32_t get_ConnectTimeout();
    /// Sets the connect time limit in seconds.
    void put_ConnectTimeout(int32_t secs);
    /// The read time limit in seconds.
    int32_t get_ReadTimeout();
    /// Sets the read time limit in seconds.
    void put_ReadTimeout(int32_t secs);
    /// The status code of the last GET's response.
    int32_t get_LastStatus();
    /// The last response's Content-Type; empty when none.
    String get_LastContentType();
    /// The last response's header fields as text, without the status line.
    String get_LastResponseHeader();
    /// The last response's Last-Modified date as "yyyy-mm-dd"; empty when none.
    String get_LastModDate();
    /// Whether the last GET met a redirect.
    bool get_WasRedirected();
    /// The absolute URL of the last redirect.
    String get_FinalRedirectUrl();
    /// The response store's depth of subdirectories, 0 to 2.
    int32_t get_NumCacheLevels();
    /// Sets the response store's depth of subdirectories.
    void put_NumCacheLevels(int32_t levels);
    /// The number of cache roots.
    int32_t get_NumCacheRoots();
    /// Whether responses are stored in the cache.
    bool get_UpdateCache();
    /// Sets whether responses are stored in the cache.
    void put_UpdateCache(bool on);
    /// Whether GETs are answered from the cache.
    bool get_FetchFromCache();
    /// Sets whether GETs are answered from the cache.
    void put_FetchFromCache(bool on);
    /// Whether no-cache, max-age=0, s-maxage=0, "Pragma: no-cache" and "Expires: 0" are
    /// ignored when storing (no-store never is).
    bool get_IgnoreNoCache();
    /// Sets whether those directives are ignored when storing.
    void put_IgnoreNoCache(bool on);
    /// Kept with the other cache settings; no GET reads it.
    bool get_IgnoreMustRevalidate();
    /// Sets the flag kept with the other cache settings.
    void put_IgnoreMustRevalidate(bool on);
    /// The freshness in minutes of a response without Expires, max-age or Last-Modified (at
    /// least ten minutes are used).
    int32_t get_DefaultFreshPeriod();
    /// Sets the default freshness in minutes.
    void put_DefaultFreshPeriod(int32_t minutes);
    /// 1: a response with only a Last-Modified date stays fresh for LMFactor percent of its age.
    int32_t get_FreshnessAlgorithm();
    /// Sets the freshness algorithm.
    void put_FreshnessAlgorithm(int32_t n);
    /// The percentage of a response's age that it stays fresh by its Last-Modified date.
    int32_t get_LMFactor();
    /// Sets that percentage.
    void put_LMFactor(int32_t percent);
    /// Kept with the other cache settings, in minutes.
    int32_t get_MaxFreshPeriod();
    /// Sets it; values below 1 become 1.
    void put_MaxFreshPeriod(int32_t minutes);
    /// Kept with the other cache settings, in minutes.
    int32_t get_MinFreshPeriod();
    /// Sets it; values below 1 become 1.
    void put_MinFreshPeriod(int32_t minutes);
    /// The component's version, "2.0.0".
    String get_Version();

    /// The error log of the last call as text, with CR LF line ends.
    String get_LastErrorText();
    /// The error log of the last call as XML, with CR LF line ends.
    String get_LastErrorXml();
    /// The error log of the last call as HTML, with CR LF line ends.
    String get_LastErrorHtml();
    /// Writes the XML error log to the file; false for an empty path or when it cannot be
    /// written.
    bool SaveLastError(const String &path);

private:
    friend struct NativeAccess;
    VANTREL_LOCAL vantrel::HttpMan *native() const noexcept { return m_http.get(); }

    FacadePtr<vantrel::HttpMan> m_http;
};

} // namespace Vantrel
