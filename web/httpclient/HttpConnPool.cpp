#include "web/httpclient/HttpConnPool.h"
#include "foundation/charsets/CharsetNaming.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/HtmlHelp.h"
#include "foundation/text/StringBuffer.h"
#include "web/http/HttpControl.h"
#include "web/http/HttpHeaderRules.h"
#include "web/http/HttpResult.h"
#include "web/httpclient/HttpClient.h"
#include "web/httpclient/HttpUrl.h"

#include <optional>

namespace vantrel {

HttpConnPool::HttpConnPool() = default;

HttpConnPool::~HttpConnPool() {
    m_clients.removeAllObjects();
}

void HttpConnPool::clear() {
    m_clients.removeAllObjects();
}

HttpClient *HttpConnPool::getClientAt(int index) const {
    return m_clients.elementAtT<HttpClient>(index);
}

bool HttpConnPool::detachClient(HttpClient *client) {
    if (m_maxConnections == 0 || !client)
        return false;
    for (int i = 0; i < m_clients.getSize(); ++i) {
        // Compares addresses only. After the removal the caller owns the client and has to delete
        // it.
        if (m_clients.elementAt(i) == client) {
            m_clients.removeAt(i);
            return true;
        }
    }
    return false;
}

// The returned client still belongs to the pool: the pointer ends with the client's eviction or
// with clear(), so it should not be kept across calls.
HttpClient *HttpConnPool::getConnection(bool tls, const char *host, int port,
                                        const HttpControl &settings, LogBase &log) {
    (void)log;
    (void)settings;
    for (int i = 0; i < m_clients.getSize();) {
        auto *client = m_clients.elementAtT<HttpClient>(i);
        if (!client) {
            // The index stays put, since the next element has moved into this slot.
            m_clients.removeAt(i);
            continue;
        }
        // Through a proxy too, each origin has its client (and its connection to the proxy).
        if (client->matchesOrigin(tls, host, port)) {
            // The order matters only for eviction, so an unbounded pool skips the move. With a
            // limit of 3 and clients A, B, C, a request for A gives B, C, A, and a new origin then
            // evicts B.
            if (m_maxConnections != 0) {
                m_clients.removeAt(i);
                m_clients.append(client);
            }
            return client;
        }
        ++i;
    }
    // Makes room before the new client is added. One client goes per call, so a pool whose limit
    // was lowered does not shrink to it at once.
    if (m_maxConnections != 0 && m_clients.getSize() >= m_maxConnections)
        delete static_cast<HttpClient *>(m_clients.removeAt(0));
    auto *client = new HttpClient();
    client->setOrigin(tls, host, port);
    m_clients.append(client);
    return client;
}

bool HttpConnPool::getUrl(const char *url, HttpControl &settings, DataBuffer &body,
                          HttpResult &result, LogBase &log) {
    // A GET started while another runs (from a callback) takes its own parts.
    std::optional<HttpUrl> own;
    if (m_urlPartsBusy)
        own.emplace();
    HttpUrl &parts = own ? *own : m_urlParts;
    // The kept parts are those of the same URL when the last GET fetched it.
    if (own || !url || !*url || !m_urlPartsOf.equals(url)) {
        if (!own)
            m_urlPartsOf.clear();
        if (!parts.parse(url)) {
            log.logError("Failed to parse URL");
            StringBuffer shown;
            HttpHeaderRules::urlForLog(url, shown);
            log.logData("url", shown.getString());
            return false;
        }
        if (!own)
            m_urlPartsOf.setString(url);
    }
    HttpClient *client =
        getConnection(parts.tls, parts.host.getString(), parts.port, settings, log);
    const bool userInfo = parts.login.getSize() > 0 && parts.password.getSize() > 0;
    const bool wasBusy = m_urlPartsBusy;
    m_urlPartsBusy = true;
    const bool ok = client->getWithRetry(url, settings, body, result, log,
                                         userInfo ? parts.login.getString() : nullptr,
                                         userInfo ? parts.password.getString() : nullptr, &parts);
    m_urlPartsBusy = wasBusy;
    return ok;
}

bool HttpConnPool::getUrlText(const char *url, HttpControl &settings, StringBuffer &text,
                              HttpResult &result, LogBase &log) {
    text.clear();
    DataBuffer body;
    const bool ok = getUrl(url, settings, body, result, log);
    // An empty body is no failure: the result of the request is returned with empty text.
    if (!ok || body.getSize() == 0)
        return ok;
    StringBuffer charset;
    result.responseHeader.getCharset(charset);
    StringBuffer contentType;
    result.responseHeader.getField("content-type", contentType);
    // The page itself is searched only when the header names no charset and the bytes need one; a
    // pure 7-bit body reads the same without it.
    if (charset.getSize() == 0 && !body.is7bit() &&
        contentType.containsSubstringNoCase("text/html")) {
        StringBuffer html;
        html.appendDb(body);
        HtmlHelp::getCharset(html, charset);
    }
    const int32_t codePage =
        charset.getSize() > 0 ? CharsetNaming::charsetToCodePage(charset.getString()) : 0;
    // 65001 is UTF-8 and 20127 is US-ASCII, whose bytes are valid UTF-8 already, so both are taken
    // over unchanged.
    if (codePage != 65001 && codePage != 20127) {
        EncodingConvert conv;
        DataBuffer converted;
        conv.EncConvert(codePage, 65001, body.getData2(), body.getSize(), converted);
        // When the conversion yields nothing, the original bytes are delivered rather than an
        // empty text.
        text.appendDb(converted.getSize() > 0 ? converted : body);
    } else {
        text.appendDb(body);
    }
    return ok;
}

bool HttpConnPool::requestUrl(const char *url, HttpControl &settings, StringBuffer &text,
                              LogBase &log) {
    // Uses its own parts, so it can run during a GET without touching m_urlParts.
    HttpUrl parts;
    if (!parts.parse(url)) {
        log.logError("Failed to parse URL");
        return false;
    }
    // Nothing is sent, yet the pool may change: an origin without a client gets one, which can
    // evict the oldest.
    HttpClient *client =
        getConnection(parts.tls, parts.host.getString(), parts.port, settings, log);
    return client->buildGetRequestText(url, settings, text, log);
}

bool HttpConnPool::sendRequest(HttpControl &settings, const char *host, int port, bool tls,
                               HttpRequest &request, HttpResult &result, DataBuffer &body,
                               LogBase &log) {
    if (!host) {
        log.logError("No domain");
        return false;
    }
    if (port == 0)
        port = 80;
    if (tls && settings.proxyDomain.getSize() > 0) {
        log.logError("Proxies for SSL are not yet supported.");
        return false;
    }
    HttpClient *client = getConnection(tls, host, port, settings, log);
    // exchangePrepared sends at once and reconnects only for its single repetition, so the
    // connection has to be open before it is called.
    if (!client->ensureConnected(settings, host, port, tls, log))
        return false;
    return client->exchangePrepared(settings, tls, request, result, body, log);
}

} // namespace vantrel
