// HTTP/1.1 client connection and GET engine (RFC 9110, RFC 9112).
#pragma once
#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"
#include "net/PackageExchange.h"
#include "platform/time/SysTime.h"
#include "web/http/RequestProfiles.h"
#include "web/httpclient/HttpConnection.h"
#include "web/httpclient/HttpUrl.h"

#include <cstdint>
#include <optional>

namespace vantrel {

class DataBuffer;
class HttpControl;
class HttpRequest;
class HttpResponseHeader;
class HttpResult;
class LogBase;

// One kept connection to one origin (scheme, host and port, or the proxy) and the engine that
// runs a GET on it: the caches, connection, request header, response, cookies, redirects, one
// re-open of a connection the server closed while it was kept, and NTLM and Basic logins.
// Prepared requests of any method go over the same connection. Settings, body, result and log
// are the caller's and only lent.
class HttpClient : public VantrelObject, public PackageExchange {
public:
    HttpClient();
    ~HttpClient() override;
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // The origin the client serves; the pool matches requests on it.
    void setOrigin(bool tls, const char *host, int port);
    bool matchesOrigin(bool tls, const char *host, int port) const;
    const StringBuffer &getHost() const { return m_host; }
    int getPort() const { return m_port; }
    bool isTls() const { return m_tls != 0; }
    bool isConnected() const { return m_conn.isConnected(); }
    // Closes the connection and forgets the origin.
    void close();

    // One GET. `depth` counts redirects and retries (0 for the caller's request). With
    // `useKeptConnection` the client's own connection is used (when it serves the URL's
    // origin) and left open; otherwise a connection made for this call.
    bool doRequest(const char *url, int depth, bool useKeptConnection, HttpControl &settings,
                   DataBuffer &body, HttpResult &result, LogBase &log);
    // The caller's GET: doRequest on the kept connection, one re-open and retry when the kept
    // connection turned out closed, and the NTLM login on a 401 that asks for it. Basic and
    // NTLM credentials are `login` and `password` when both are given (they serve this call
    // only), else the settings' ones; either way they go only to the URL's origin. `parsed`,
    // when given, is the URL already taken apart (it must stay unchanged for the call).
    bool getWithRetry(const char *url, HttpControl &settings, DataBuffer &body, HttpResult &result,
                      LogBase &log, const char *login = nullptr, const char *password = nullptr,
                      const HttpUrl *parsed = nullptr);
    // Follows the 301 or 302 of the last response to `url`.
    bool followRedirect(const char *url, int depth, HttpControl &settings, DataBuffer &body,
                        HttpResult &result, LogBase &log);
    // The absolute URL of a Location value against the URL it came from; empty when the
    // base has no "//".
    static void makeAbsoluteUrl(const char *base, const char *location, StringBuffer &out);
    // The request text a GET of the URL would send; nothing is sent.
    bool buildGetRequestText(const char *url, const HttpControl &settings, StringBuffer &out,
                             LogBase &log);

    // The NTLM login for `url` on the kept connection.
    bool ntlmRequest(const char *url, HttpControl &settings, DataBuffer &body, HttpResult &result,
                     LogBase &log);
    bool exchangePackage(DataBuffer &received, const DataBuffer &toSend, LogBase &log) override;
    bool sendFinal(const DataBuffer &toSend, LogBase &log) override;

    // Prepared requests. Sets the origin and connects when the connection is not open.
    bool ensureConnected(const HttpControl &settings, const char *host, int port, bool tls,
                         LogBase &log);
    // Closes and connects again to host:port with the client's scheme.
    bool openConnection(HttpControl &settings, const char *host, int port, LogBase &log);
    bool connectTo(HttpControl &settings, const char *host, int port, LogBase &log);
    bool sendPreparedRequest(HttpControl &settings, bool tls, HttpRequest &request, LogBase &log);
    bool readResponse(HttpControl &settings, bool tls, HttpRequest &request, HttpResult &result,
                      DataBuffer &body, LogBase &log);
    // sendPreparedRequest, then readResponse; a request other than POST goes once more on a
    // new connection when the kept one was found closed before any answer.
    bool exchangePrepared(HttpControl &settings, bool tls, HttpRequest &request, HttpResult &result,
                          DataBuffer &body, LogBase &log);
    // The expiry of a response for the response store, as a local time: its Expires date,
    // else now plus its max-age, else (FreshnessAlgorithm 1) now plus LMFactor percent of the
    // time since its Last-Modified date, else now plus DefaultFreshPeriod minutes (at least
    // ten). `now` (local) defaults to the clock.
    static void computeExpiry(const HttpControl &settings, const HttpResponseHeader &header,
                              platform::SystemTime &out, const platform::SystemTime *now = nullptr);
    // A negative host-name mark older than this is looked up again.
    static constexpr int64_t kDnsMarkSeconds = 3600;

    // A prepared request on a temporary client to host:80 with default settings.
    static bool oneShotRequest(const char *host, HttpRequest &request, HttpResult &result,
                               DataBuffer &body, LogBase &log);

private:
    // The credentials of the caller's request and the origin they belong to.
    struct Login {
        bool active = false;
        bool tls = false;
        StringBuffer host;
        int port = 0;
        StringBuffer login;
        StringBuffer password;

        // As a new one, keeping the buffers.
        void reset() {
            active = false;
            tls = false;
            host.clear();
            port = 0;
            login.clear();
            password.clear();
        }
    };

    // What an expired response-store entry hands to the rest of its GET: the ETag and expiry
    // for the request's conditional fields.
    struct Revalidation {
        bool active = false;
        StringBuffer etag;
        platform::SystemTime expiry;
    };

    bool runRequest(HttpConnection &conn, bool kept, const char *url, const HttpUrl &parts,
                    int depth, HttpControl &settings, const Revalidation &revalidation,
                    DataBuffer &body, HttpResult &result, LogBase &log);
    // Saves the response's cookies when the settings keep cookies; true when there were any.
    bool saveCookies(const HttpControl &settings, const HttpResult &result, const char *host,
                     LogBase &log);
    void beginLogin(const char *url, const HttpControl &settings, const char *login,
                    const char *password);
    // The parts of `url`: those of the caller's URL when it is that text while getWithRetry
    // runs, else `url` taken apart into `own`; null when it does not parse.
    const HttpUrl *urlParts(const char *url, std::optional<HttpUrl> &own) const;
    // A login is in progress and the URL's origin is its origin.
    bool isLoginOrigin(const HttpUrl &parts) const;
    // One request of the NTLM login carrying `toSend`; the lent result holds the answer.
    bool ntlmLeg(const DataBuffer &toSend);

    // The cache's part in a GET. lookupCache sets `expired` (with the ETag and expiry of the
    // stored entry) and the result's CacheState; false only when a redirect found in the disk
    // cache could not be followed.
    bool lookupCache(const char *url, int depth, HttpControl &settings, DataBuffer &body,
                     HttpResult &result, bool &expired, StringBuffer &etag,
                     platform::SystemTime &expiry, LogBase &log);
    void fetchFromStore(const char *url, HttpControl &settings, DataBuffer &body,
                        HttpResult &result, bool &expired, StringBuffer &etag,
                        platform::SystemTime &expiry, LogBase &log);
    bool fetchFromDiskCache(const char *url, int depth, HttpControl &settings, DataBuffer &body,
                            HttpResult &result, LogBase &log);
    // The response goes to the cache that CacheKind names (updateStore or updateDiskCache).
    void offerToCache(HttpControl &settings, HttpResult &result, DataBuffer &body, const char *url,
                      LogBase &log);
    void updateStore(HttpControl &settings, HttpResult &result, DataBuffer &body, const char *url,
                     LogBase &log);
    void updateDiskCache(HttpControl &settings, HttpResult &result, DataBuffer &body,
                         const char *url, LogBase &log);
    // Records the URL as a negative entry of the disk cache (when that is in use).
    void storeFailure(HttpControl &settings, HttpResult &result, DataBuffer &body, const char *url,
                      LogBase &log);
    // A 304 to a conditional GET: the stored header and body come back and the entry's
    // expiry is renewed from the 304's own fields.
    void renewStoreEntry(const char *url, HttpControl &settings, HttpResponseHeader &cachedHeader,
                         DataBuffer &cachedBody, DataBuffer &body, HttpResult &result,
                         LogBase &log);
    // The host-name marks of the disk cache around a connect: `marked` tells that the look-up
    // before it found a mark.
    static bool usesDnsMarks(const HttpControl &settings);
    static void noteConnect(HttpControl &settings, const char *host, bool connected,
                            bool hostNotFound, bool marked);

    StringBuffer m_host;
    int m_port = 80;
    int m_tls = 0;
    HttpConnection m_conn;
    Login m_login;
    // The caller's URL of the GET in progress, taken apart once for the whole call (redirects
    // and other URLs are taken apart where they are used).
    HttpUrl m_ownUrl;
    const HttpUrl *m_callUrl = nullptr;
    const char *m_callText = nullptr;
    // The target and text of the request being written.
    RequestProfiles::Target m_target;
    StringBuffer m_request;
    // Lent for the length of an NTLM login, so that the package exchange can run requests.
    StringBuffer m_ntlmUrl;
    HttpControl *m_ntlmSettings = nullptr;
    DataBuffer *m_ntlmBody = nullptr;
    HttpResult *m_ntlmResult = nullptr;
    LogBase *m_ntlmLog = nullptr;
};

} // namespace vantrel
