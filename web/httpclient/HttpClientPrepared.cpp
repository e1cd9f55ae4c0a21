// Prepared requests of any method on the client's connection (RFC 9112 section 3).
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "platform/system/CodePages.h"
#include "web/http/HttpControl.h"
#include "web/http/HttpHeaderRules.h"
#include "web/http/HttpRequest.h"
#include "web/http/HttpResult.h"
#include "web/http/RequestProfiles.h"
#include "web/httpclient/HttpClient.h"
#include "web/httpclient/HttpResponseReader.h"

namespace vantrel {

// Builds the whole request before sending, so a refusal on the way leaves the connection unused.
// It needs m_host and m_port set and the connection open.
bool HttpClient::sendPreparedRequest(HttpControl &settings, bool tls, HttpRequest &request,
                                     LogBase &log) {
    // The name is written into the Host field and, with a proxy, into the request target, where a
    // blank or line break would change the structure of the request.
    if (!HttpHeaderRules::isSafeHost(m_host.getString())) {
        log.logError("The host name holds a blank or control character.");
        return false;
    }
    const int defaultPort = tls ? 443 : 80;
    StringBuffer hostField(m_host);
    // The port is named only when it is not the scheme's own: over TLS, 443 gives just the host
    // and 8443 gives "host:8443".
    if (m_port != defaultPort) {
        hostField.appendChar(':');
        hostField.appendInt(m_port);
    }
    // Unlike the credentials, this field is set in the caller's request object and remains there
    // after the call.
    request.setHeaderField("Host", hostField.getString());

    // The Authorization value goes onto the wire only, never into the caller's request.
    StringBuffer basic;
    // Basic credentials need both a name and a password, and they give way to NTLM when that is
    // switched on.
    if (settings.login.getSize() > 0 && settings.password.getSize() > 0 && !settings.ntlmAuth)
        RequestProfiles::appendBasicValue(settings.login, settings.password, basic);

    StringBuffer prefix;
    const bool viaProxy = settings.proxyDomain.getSize() > 0;
    if (viaProxy) {
        prefix.append("http://");
        prefix.appendSb(m_host);
        if (m_port != 80) {
            prefix.appendChar(':');
            prefix.appendInt(m_port);
        }
    }

    DataBuffer bytes;
    StringBuffer text;
    if (request.getMethod() == HttpRequest::kPost &&
        request.getBodyKind() == HttpRequest::kMultipart) {
        if (!request.writeMultipartRequest(m_host.getString(), basic.getString(),
                                           viaProxy ? prefix.getString() : nullptr, bytes, false,
                                           log))
            return false;
    } else {
        // The target serves only to choose the cookies; the path that is sent comes from the
        // request itself, so the conversion below does not alter it.
        RequestProfiles::Target target;
        target.host.setSb(m_host);
        target.secure = tls;
        target.path.setSb(request.getPath());
        if (!target.path.is7bit())
            target.path.convertEncoding(65001, platform::getAnsiCodePage());
        StringBuffer extra;
        if (basic.getSize() > 0) {
            extra.append("Authorization: ");
            extra.appendSb(basic);
            extra.append("\r\n");
        }
        if (!RequestProfiles::appendCookieHeader(target, settings, extra, log))
            return false;
        // Cuts the line end after the last field but keeps those between fields. With neither
        // credentials nor cookies, extra is empty and nullptr is passed.
        extra.trimWhitespace();
        if (!request.generateRequestText(text, extra.getSize() > 0 ? extra.getString() : nullptr,
                                         viaProxy ? prefix.getString() : nullptr, log))
            return false;
        bytes.appendSb(text);
    }
    // Bytes left over from an earlier response would otherwise be read as the beginning of this
    // one's answer, so they go before the request is sent.
    m_conn.discardBuffered();
    return m_conn.send(bytes.getData2(), bytes.getSize(), log);
}

bool HttpClient::readResponse(HttpControl &settings, bool tls, HttpRequest &request,
                              HttpResult &result, DataBuffer &body, LogBase &log) {
    (void)tls;
    body.clear();
    result.deadConnection = 0;
    const bool head = request.getMethod() == HttpRequest::kHead;
    // Has to be read before countResponse below. A count above 0 means the connection has already
    // carried a response and was kept.
    const bool reused = m_conn.getResponseCount() > 0;
    const HttpResponseReader::Outcome outcome = HttpResponseReader::readResponse(
        m_conn, head, settings.maxResponseSize, result.responseHeader, body, log);
    if (!outcome.ok) {
        m_conn.close();
        // Three things together mean a dead connection: no byte arrived, it had served before, and
        // the wait did not time out. After a time-out the server may still be working on the
        // request, so that case is not offered for repetition.
        if (outcome.nothingReceived && reused && outcome.endReason != HttpInput::Fill::TimedOut) {
            log.logInfo("The kept connection was closed by the server.");
            result.deadConnection = 1;
            return false;
        }
        if (outcome.invalidHeader)
            log.logError("Received unexpected HTTP response");
        else if (result.responseHeader.getStatusCode() == 0)
            log.logError("Failed to get response header");
        return false;
    }
    // Counted before decoding, because the response has been read from the connection even if its
    // content cannot be decoded. For the same reason a decoding failure closes the connection only
    // when the response called for it.
    m_conn.countResponse();
    if (!HttpResponseReader::decodeContent(result.responseHeader, body, settings.maxResponseSize,
                                           log)) {
        if (outcome.closeConnection)
            m_conn.close();
        return false;
    }
    if (outcome.closeConnection)
        m_conn.close();
    // Reached only with a complete, decoded response, so a failed read stores no cookies.
    saveCookies(settings, result, m_host.getString(), log);
    return true;
}

// Needs an open connection for the first attempt. True means that a response was read, whatever
// its status.
bool HttpClient::exchangePrepared(HttpControl &settings, bool tls, HttpRequest &request,
                                  HttpResult &result, DataBuffer &body, LogBase &log) {
    if (!sendPreparedRequest(settings, tls, request, log))
        return false;
    if (!readResponse(settings, tls, request, result, body, log)) {
        // A request that may be repeated (RFC 9110 9.2.2) goes once more on a new connection
        // when the kept one turned out closed before any answer.
        const int method = request.getMethod();
        // POST is left out because the server may have acted on the first copy before the
        // connection ended.
        if (!result.deadConnection || method == HttpRequest::kPost)
            return false;
        log.logInfo("Re-opening the connection and sending the request again.");
        // readResponse has closed the old connection, so this opens a new one. There is no loop: a
        // second failure is final.
        if (!ensureConnected(settings, m_host.getString(), m_port, tls, log) ||
            !sendPreparedRequest(settings, tls, request, log) ||
            !readResponse(settings, tls, request, result, body, log))
            return false;
    }
    if (result.responseHeader.getStatusCode() == 405 && settings.proxyDomain.getSize() > 0)
        log.logError("Proxy Server does not support the HTTP method being attempted");
    return true;
}

// Uses default settings and a client of its own on plain port 80, outside any pool, so no
// connection, cookie setting or login of another request plays a part.
bool HttpClient::oneShotRequest(const char *host, HttpRequest &request, HttpResult &result,
                                DataBuffer &body, LogBase &log) {
    HttpControl settings;
    HttpClient client;
    // Comes first because sendPreparedRequest takes the Host field from the client's origin, not
    // from the host passed here.
    client.setOrigin(false, host, 80);
    if (!client.openConnection(settings, host, 80, log))
        return false;
    const bool ok = client.exchangePrepared(settings, false, request, result, body, log);
    client.close();
    return ok;
}

} // namespace vantrel
