#pragma once
#include "foundation/containers/ExtPtrArray.h"
#include "web/httpclient/HttpUrl.h"

#include <cstdint>

namespace vantrel {

class DataBuffer;
class HttpClient;
class HttpControl;
class HttpRequest;
class HttpResult;
class LogBase;
class StringBuffer;

// The entry of every HTTP request: it keeps one HttpClient per origin (scheme, host and port,
// or the proxy), least recently used first, and hands each request to the client that serves
// its origin.
class HttpConnPool {
public:
    HttpConnPool();
    // Deletes every client.
    virtual ~HttpConnPool();
    HttpConnPool(const HttpConnPool &) = delete;
    HttpConnPool &operator=(const HttpConnPool &) = delete;

    // The client for the origin, made (and the oldest one evicted when the pool is full) when
    // there is none. Through a proxy the proxy's host and port are the origin.
    HttpClient *getConnection(bool tls, const char *host, int port, const HttpControl &settings,
                              LogBase &log);
    // A GET. User name and password in the URL serve this request only.
    bool getUrl(const char *url, HttpControl &settings, DataBuffer &body, HttpResult &result,
                LogBase &log);
    // A GET whose body is delivered as UTF-8 text (converted from the charset that the
    // Content-Type or, for HTML, the page's META tag names).
    bool getUrlText(const char *url, HttpControl &settings, StringBuffer &text, HttpResult &result,
                    LogBase &log);
    // The request text a GET of the URL would send; nothing is sent.
    bool requestUrl(const char *url, HttpControl &settings, StringBuffer &text, LogBase &log);
    // A prepared request to host:port (0 means 80), over TLS when `tls`.
    bool sendRequest(HttpControl &settings, const char *host, int port, bool tls,
                     HttpRequest &request, HttpResult &result, DataBuffer &body, LogBase &log);

    // Deletes every client.
    void clear();
    int getNumClients() const { return m_clients.getSize(); }
    HttpClient *getClientAt(int index) const;
    // 0 = unbounded.
    int32_t getMaxConnections() const { return m_maxConnections; }
    void setMaxConnections(int32_t n) { m_maxConnections = n; }
    // Takes the client out of the pool without deleting it (only when the pool is bounded);
    // true when it was there.
    bool detachClient(HttpClient *client);

private:
    int32_t m_maxConnections = 10;
    ExtPtrArray m_clients; // owned HttpClient, least recently used first
    // The URL of the GET in progress, taken apart (kept for its buffers).
    HttpUrl m_urlParts;
    // The URL m_urlParts was parsed from; empty when they are not a parse's result.
    StringBuffer m_urlPartsOf;
    bool m_urlPartsBusy = false;
};

} // namespace vantrel
