#include "web/httpclient/HttpClient.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringFunctions.h"
#include "foundation/text/VantrelUrl.h"
#include "platform/time/TimeZone.h"
#include "web/cache/CacheEntry.h"
#include "web/cookies/CookieMgr.h"
#include "web/http/HttpControl.h"
#include "web/http/HttpHeaderRules.h"
#include "web/http/HttpResult.h"
#include "web/http/RequestProfiles.h"
#include "web/httpclient/HttpResponseReader.h"
#include "web/httpclient/HttpUrl.h"

#include <cstring>
#include <optional>

namespace vantrel {

namespace {

// Whether the URL holds "about:blank" anywhere (ASCII case ignored), looked for at its colons.
bool holdsAboutBlank(const char *url) {
    for (const char *colon = std::strchr(url, ':'); colon; colon = std::strchr(colon + 1, ':')) {
        if (colon - url >= 5 && strnicmpNullSafe(colon - 5, "about:blank", 11) == 0)
            return true;
    }
    return false;
}

// Callers pass the raw URL; urlForLog alone decides what of it is shown, so URLs should reach the
// log through here.
void logUrl(LogBase &log, const char *name, const char *url) {
    StringBuffer shown;
    HttpHeaderRules::urlForLog(url, shown);
    log.logData(name, shown.getString());
}

} // namespace

HttpClient::HttpClient() = default;

HttpClient::~HttpClient() = default;

// A null host becomes an empty one, which doRequest and buildGetRequestText take as "no origin
// yet".
void HttpClient::setOrigin(bool tls, const char *host, int port) {
    m_tls = tls ? 1 : 0;
    m_host.setString(host ? host : "");
    m_host.toLowerCaseAscii();
    m_port = port;
}

// Scheme, port and host must all agree, so http and https on one host are two origins. A null host
// matches only while no host is set.
bool HttpClient::matchesOrigin(bool tls, const char *host, int port) const {
    return (m_tls != 0) == tls && m_port == port && m_host.equalsIgnoreCase(host ? host : "");
}

// The empty host is what marks the origin as unset; m_port and m_tls keep their old values until
// the next setOrigin.
void HttpClient::close() {
    m_conn.close();
    m_host.clear();
}

// Compares the text, not the pointer, so an equal copy of the caller's URL is recognised too. The
// result may point into `own`, which must therefore outlive it.
const HttpUrl *HttpClient::urlParts(const char *url, std::optional<HttpUrl> &own) const {
    if (m_callUrl && url && std::strcmp(url, m_callText) == 0)
        return m_callUrl;
    own.emplace();
    return own->parse(url) ? &*own : nullptr;
}

void HttpClient::beginLogin(const char *url, const HttpControl &settings, const char *login,
                            const char *password) {
    // Cleared before the parse, so a URL that does not parse leaves no login active and
    // isLoginOrigin refuses every origin.
    m_login.reset();
    std::optional<HttpUrl> own;
    const HttpUrl *parts = urlParts(url, own);
    if (!parts)
        return;
    m_login.active = true;
    m_login.tls = parts->tls;
    m_login.host.setSb(parts->host);
    m_login.port = parts->port;
    // The pair is taken whole or not at all: a login given with an empty password falls back to
    // both of the settings' values, never to a mix.
    if (login && *login && password && *password) {
        m_login.login.setString(login);
        m_login.password.setString(password);
    } else {
        m_login.login.setSb(settings.login);
        m_login.password.setSb(settings.password);
    }
}

// Scheme and port count as well, so a redirect from https to http on the same host is sent without
// the credentials.
bool HttpClient::isLoginOrigin(const HttpUrl &parts) const {
    return m_login.active && m_login.tls == parts.tls && m_login.port == parts.port &&
           m_login.host.equalsIgnoreCase(parts.host.getString());
}

// True means the response carried Set-Cookie and was handed to CookieMgr; it does not tell whether
// the saving worked.
bool HttpClient::saveCookies(const HttpControl &settings, const HttpResult &result,
                             const char *host, LogBase &log) {
    if (settings.cookieDir.getSize() == 0 || !settings.saveCookies ||
        !result.responseHeader.hasField("Set-Cookie"))
        return false;
    CookieMgr::saveResponseCookies(settings.cookieDir.getString(),
                                   const_cast<HashMap *>(&settings.memoryCookies),
                                   result.responseHeader, host, log);
    return true;
}

bool HttpClient::doRequest(const char *url, int depth, bool useKeptConnection,
                           HttpControl &settings, DataBuffer &body, HttpResult &result,
                           LogBase &log) {
    result.deadConnection = 0;
    result.cacheState = 0;
    result.reserved = 0;
    result.fromCache = 0;
    body.clear();
    if (!url)
        url = "";

    if (holdsAboutBlank(url)) {
        log.logInfo("Skipping about:blank");
        logUrl(log, "url", url);
        return true;
    }
    if (static_cast<int64_t>(std::strlen(url)) > settings.maxUrlLen) {
        log.logError("URL is longer than the maximum allowed length.");
        log.logDataInt("maxUrlLen", settings.maxUrlLen);
        logUrl(log, "url", url);
        return false;
    }
    Revalidation revalidation;
    bool expired = false;
    const bool hitOk = lookupCache(url, depth, settings, body, result, expired, revalidation.etag,
                                   revalidation.expiry, log);
    const bool hit = settings.cachePolicy.fetchFromCache && result.cacheState == 1;
    if (hit && !expired) {
        result.fromCache = 1;
        return hitOk;
    }
    // An expired entry is asked for again under conditions; a 304 brings the stored one back.
    std::optional<HttpResponseHeader> cachedHeader;
    std::optional<DataBuffer> cachedBody;
    if (hit && expired) {
        revalidation.active = true;
        cachedHeader.emplace();
        cachedHeader->copyFrom(result.responseHeader);
        cachedBody.emplace();
        cachedBody->takeBuffer(body);
        result.responseHeader.clear();
    }
    body.clear();

    // A request of the caller's own sets the credentials when nobody did.
    const bool ownLogin = depth == 0 && !m_login.active;
    if (ownLogin)
        beginLogin(url, settings, nullptr, nullptr);
    bool ok = false;
    std::optional<HttpUrl> own;
    const HttpUrl *parts = urlParts(url, own);
    if (!parts) {
        log.logError("Failed to parse URL");
        logUrl(log, "url", url);
    } else {
        if (m_host.getSize() == 0)
            setOrigin(parts->tls, parts->host.getString(), parts->port);
        if (useKeptConnection && matchesOrigin(parts->tls, parts->host.getString(), parts->port)) {
            ok = runRequest(m_conn, true, url, *parts, depth, settings, revalidation, body, result,
                            log);
        } else {
            HttpConnection temporary;
            ok = runRequest(temporary, false, url, *parts, depth, settings, revalidation, body,
                            result, log);
        }
        if (ok && revalidation.active && result.responseHeader.getStatusCode() == 304)
            renewStoreEntry(url, settings, *cachedHeader, *cachedBody, body, result, log);
    }
    if (ownLogin)
        m_login.reset();
    return ok;
}

// `kept` changes only the wording of two log messages; whether the connection can be reused is
// judged from `conn` itself. When false comes back with deadConnection set, the connection failed
// and not the request.
bool HttpClient::runRequest(HttpConnection &conn, bool kept, const char *url, const HttpUrl &parts,
                            int depth, HttpControl &settings, const Revalidation &revalidation,
                            DataBuffer &body, HttpResult &result, LogBase &log) {
    if (parts.tls && settings.proxyDomain.getSize() > 0) {
        log.logError("Proxies for SSL are not yet supported.");
        return false;
    }
    // Tested before the names reach the cache, the connect or the request text, where a line break
    // inside a host would end a header line early.
    if (!HttpHeaderRules::isSafeHost(parts.host.getString()) ||
        (settings.proxyDomain.getSize() > 0 &&
         !HttpHeaderRules::isSafeHost(settings.proxyDomain.getString()))) {
        log.logError("The host name holds a blank or control character.");
        return false;
    }

    // A host name the disk cache saw fail to resolve is not looked up again for an hour.
    bool marked = false;
    if (usesDnsMarks(settings)) {
        CacheEntrySummary summary;
        if (settings.diskCache.dnsLookup(parts.host.getString(), marked, summary) && marked) {
            int64_t stamped = 0;
            // A mark 3600 seconds old still counts, one of 3601 does not, and a stamp that cannot
            // be converted is treated as old. `marked` stays true for an old mark, so that
            // noteConnect below learns of it.
            if (!summary.firstStamp.toUnixTime(stamped) ||
                platform::currentUnixTime() - stamped > kDnsMarkSeconds) {
                log.logInfo("The host name's negative mark is over an hour old; looking it up "
                            "again.");
            } else if (settings.cachePolicy.consultMarkedHosts) {
                log.logError("Domain name is marked as invalid in the cache.");
                log.logData("domain", parts.host.getString());
                return false;
            }
        }
    }

    // A connection already open for this origin is reused; another one is closed first.
    bool reused = false;
    // The proxy setting is compared too, since the request target is filled in differently for a
    // proxy.
    if (conn.isConnected() && conn.isTls() == parts.tls &&
        conn.getHost().equalsIgnoreCase(parts.host.getString()) && conn.getPort() == parts.port &&
        conn.viaProxy() == (settings.proxyDomain.getSize() > 0)) {
        // A connection that openConnection has just made has carried no response yet, so it counts
        // as new and still gets the wait for writability below.
        reused = conn.getResponseCount() > 0;
        noteConnect(settings, parts.host.getString(), true, false, marked);
    } else {
        conn.close();
        bool hostNotFound = false;
        bool connected;
        if (settings.proxyDomain.getSize() > 0) {
            log.logData("proxyDomain", settings.proxyDomain.getString());
            log.logDataInt("port", settings.proxyPort);
            connected =
                conn.open(settings, false, parts.host.getString(), parts.port, hostNotFound, log);
            if (!connected)
                log.logError("Failed to connect to proxy server");
        } else {
            log.logData("httpServer", parts.host.getString());
            log.logDataInt("port", parts.port);
            if (parts.tls)
                log.logInfo("Using HTTPS.");
            connected = conn.open(settings, parts.tls, parts.host.getString(), parts.port,
                                  hostNotFound, log);
            if (!connected) {
                log.logError(kept ? "Failed to connect to HTTP server."
                                  : "Failed to connect to HTTP server");
                if (hostNotFound)
                    log.logError(kept ? "Domain name lookup failed.."
                                      : "Domain name lookup failed.");
            }
        }
        // Only a direct connection tells whether the URL's host name resolves.
        const bool direct = settings.proxyDomain.getSize() == 0;
        // Through a proxy, a failed connect reports neither a missing host nor a mark, as it says
        // nothing about the URL's host. A connect that works passes the mark on either way.
        noteConnect(settings, parts.host.getString(), connected, direct && hostNotFound,
                    marked && (connected || direct));
        if (!connected)
            return false;
    }
    if (!conn.isConnected()) {
        log.logError("Unable to connect to HTTP server.");
        return false;
    }
    // A kept connection that carried a whole exchange has nothing queued to wait for; a closed
    // or broken one shows in the send or the response.
    if (!reused && !conn.waitWritable(1000, log)) {
        log.logError("Socket connection to HTTP server is not writeable.");
        // Lets getWithRetry reconnect and send once more.
        result.deadConnection = 1;
        conn.close();
        return false;
    }

    // The target and request text are the client's (kept for their buffers); nothing after the
    // send below uses them, so a redirect or retry from this request may fill them again.
    RequestProfiles::Target &target = m_target;
    parts.fillTarget(target, settings.proxyDomain.getSize() > 0);
    if (isLoginOrigin(parts)) {
        target.login.setSb(m_login.login);
        target.password.setSb(m_login.password);
        target.ntlmToken.setSb(settings.ntlmToken);
    } else {
        // m_target outlives the request, so without this the credentials of an earlier one would
        // go to a foreign origin.
        target.login.clear();
        target.password.clear();
        target.ntlmToken.clear();
    }
    StringBuffer &request = m_request;
    request.clear();
    // Only the client's own profile receives the ETag and expiry. Under either mimic setting the
    // request is unconditional, and an expired entry is fetched in full.
    const bool ownProfile = !settings.mimicIE && !settings.mimicFireFox;
    if (!(ownProfile ? RequestProfiles::writeRequestOwn(target, settings, revalidation.active,
                                                        revalidation.etag, revalidation.expiry,
                                                        request, log)
                     : RequestProfiles::writeRequest(target, settings, request, log)))
        return false;
    // Bytes left from an earlier exchange belong to no request of ours.
    conn.discardBuffered();
    if (!conn.send(request.getString(), static_cast<uint32_t>(request.getSize()), log)) {
        log.logError("Failed to send the request.");
        result.deadConnection = 1;
        conn.close();
        return false;
    }

    const HttpResponseReader::Outcome outcome = HttpResponseReader::readResponse(
        conn, false, settings.maxResponseSize, result.responseHeader, body, log, settings.bodyRoom);
    if (!outcome.ok) {
        conn.close();
        // All three must hold before the request may be repeated. After a timeout the server may
        // still be working on it, and a new connection that yields nothing is an ordinary failure,
        // handled further down.
        if (outcome.nothingReceived && reused && outcome.endReason != HttpInput::Fill::TimedOut) {
            // The server closed the kept connection before it saw this request.
            log.logInfo("The kept connection was closed by the server.");
            result.deadConnection = 1;
            return false;
        }
        if (outcome.invalidHeader) {
            // Retries share the depth count with redirects. A server that answers each time with
            // an invalid header is asked at depths 0 to 5, six times in all, each retry on a
            // connection of its own.
            if (depth > 4)
                return false;
            body.clear();
            const bool retried = doRequest(url, depth + 1, false, settings, body, result, log);
            if (!retried)
                storeFailure(settings, result, body, url, log);
            return retried;
        }
        // Without a usable header the URL is recorded as failed. A body that broke off after a
        // good header is only logged.
        if (outcome.nothingReceived || result.responseHeader.getStatusCode() == 0) {
            log.logError("Failed to get response header");
            storeFailure(settings, result, body, url, log);
        } else {
            log.logError("Failed to fetch response data.");
        }
        return false;
    }
    // Counted only after a whole response, since the count is what makes the next request treat
    // this connection as reused.
    conn.countResponse();
    if (!HttpResponseReader::decodeContent(result.responseHeader, body, settings.maxResponseSize,
                                           log)) {
        // The response was read to its end, so a failed decoding alone does not cost the
        // connection.
        if (outcome.closeConnection)
            conn.close();
        return false;
    }

    // Cookies and cache come before the redirect below, which clears this header and body. A
    // response whose cookies were saved is not offered to the cache.
    if (!saveCookies(settings, result, parts.host.getString(), log))
        offerToCache(settings, result, body, url, log);

    // Closed before a redirect is followed, because a redirect to the same origin may run on this
    // very connection and must find it closed, not about to close.
    if (outcome.closeConnection) {
        StringBuffer connection;
        if (result.responseHeader.getField("connection", connection) &&
            connection.equalsIgnoreCase("close"))
            log.logInfo("Got connection:close header");
        conn.close();
    }
    const int status = result.responseHeader.getStatusCode();
    // Any other status, 404 and 500 included, returns true: success means that a response was
    // read, so callers must look at the status code.
    if (status == 301 || status == 302)
        return followRedirect(url, depth, settings, body, result, log);
    return true;
}

bool HttpClient::followRedirect(const char *url, int depth, HttpControl &settings, DataBuffer &body,
                                HttpResult &result, LogBase &log) {
    // Requests at depths 0 to 3 may be redirected, so four redirects are followed and a fifth
    // fails. Retries after an invalid header use up the same allowance.
    if (depth >= 4) {
        log.logError("Aborted to avoid infinite redirects.");
        return false;
    }
    StringBuffer location;
    result.responseHeader.getField("Location", location);
    location.trimWhitespace();
    if (location.getSize() == 0) {
        log.logError("Got 301/302 redirect, but no new location.");
        return false;
    }
    logUrl(log, "redirectUrl", location.getString());
    StringBuffer next;
    makeAbsoluteUrl(url, location.getString(), next);
    if (next.getSize() == 0) {
        log.logError("Failed to construct new URL");
        logUrl(log, "location", location.getString());
        logUrl(log, "url", url);
        return false;
    }
    // Needed because makeAbsoluteUrl passes on any location that merely begins with "http".
    if (!HttpUrl::hasHttpScheme(next.getString())) {
        log.logError("Redirects go to http and https URLs only.");
        logUrl(log, "location", next.getString());
        return false;
    }
    HttpUrl target;
    // A target that does not parse counts as a foreign origin in the NTLM test below. With
    // followRedirects off nothing more is sent, so that test does not apply.
    const bool parsed = target.parse(next.getString());
    // The packages of an NTLM login belong to the connection and origin that asked for them.
    if (m_ntlmSettings && settings.followRedirects && (!parsed || !isLoginOrigin(target))) {
        log.logError("The NTLM login was redirected to another origin; it ends here.");
        logUrl(log, "location", next.getString());
        return false;
    }
    // Set before the followRedirects test, so a caller that follows redirects itself finds the
    // target here, with the redirect's own header and body intact. In a chain the last target
    // wins.
    result.wasRedirected = 1;
    result.finalRedirectUrl.setSb(next);
    if (!settings.followRedirects)
        return true;
    result.responseHeader.clear();
    body.clear();
    // A redirect to another origin goes over a temporary connection, and the kept one stays with
    // its origin.
    const bool sameOrigin =
        parsed && matchesOrigin(target.tls, target.host.getString(), target.port);
    const bool ok = doRequest(next.getString(), depth + 1, sameOrigin, settings, body, result, log);
    if (!ok)
        storeFailure(settings, result, body, next.getString(), log);
    return ok;
}

void HttpClient::makeAbsoluteUrl(const char *base, const char *location, StringBuffer &out) {
    out.setString(location ? location : "");
    StringBuffer lowered(out);
    lowered.toLowerCaseAscii();
    if (lowered.beginsWith("http"))
        return;
    const char *b = base ? base : "";
    // A path from the root replaces everything after the host: a base ending in //h:81/a/c with
    // the location /b is cut after h:81 and gives //h:81/b behind the scheme. A location starting
    // with two slashes names its own host and is left to combineUrl.
    if (out.charAt(0) == '/' && out.charAt(1) != '/') {
        const char *authority = std::strstr(b, "//");
        if (!authority) {
            out.clear();
            return;
        }
        const char *slash = std::strchr(authority + 2, '/');
        StringBuffer joined;
        joined.appendN(b, slash ? static_cast<int>(slash - b) : static_cast<int>(std::strlen(b)));
        joined.appendSb(out);
        out.setSb(joined);
        return;
    }
    // `out` still holds the location and is also where combineUrl writes, so the input is copied
    // first.
    StringBuffer baseSb(b);
    StringBuffer relative(out);
    if (!VantrelUrl::combineUrl(baseSb, relative, out))
        out.clear();
}

bool HttpClient::getWithRetry(const char *url, HttpControl &settings, DataBuffer &body,
                              HttpResult &result, LogBase &log, const char *login,
                              const char *password, const HttpUrl *parsed) {
    result.clear();
    // The URL is taken apart once for the login, the request and its retry.
    const HttpUrl *const outerUrl = m_callUrl;
    const char *const outerText = m_callText;
    // An enclosing call may still be using m_ownUrl, and parsing into it would change the parts
    // under that call. The inner call then goes without, and urlParts takes the URL apart where it
    // is needed.
    if (!parsed && url && outerUrl != &m_ownUrl && m_ownUrl.parse(url))
        parsed = &m_ownUrl;
    if (parsed) {
        m_callUrl = parsed;
        // Only the pointer is kept, so the caller's text must stay valid until the old values are
        // put back at the end.
        m_callText = url;
    }
    beginLogin(url, settings, login, password);
    bool ok = doRequest(url, 0, true, settings, body, result, log);
    // One retry only, and it starts again from the caller's URL even when the connection died
    // further down a redirect chain.
    if (!ok && result.deadConnection) {
        log.logInfo("Socket not writeable, re-opening connection with HTTP server");
        // Copied because m_host is cleared before the reconnect needs the name. The port and
        // scheme survive the clearing and are used again.
        const StringBuffer host(m_host);
        m_conn.close();
        m_host.clear();
        if (openConnection(settings, host.getString(), m_port, log)) {
            log.logInfo("New connection established, re-trying GET");
            ok = doRequest(url, 0, true, settings, body, result, log);
        }
    }
    // Looks at the status whatever `ok` says, and at the credentials chosen for this call, not
    // those in the settings. The login must therefore still be in place here.
    if (result.responseHeader.getStatusCode() == 401 && settings.ntlmAuth &&
        m_login.login.getSize() > 0 && m_login.password.getSize() > 0) {
        StringBuffer scheme;
        result.responseHeader.getField("WWW-Authenticate", scheme);
        scheme.trimWhitespace();
        if (scheme.equalsIgnoreCase("ntlm"))
            ok = ntlmRequest(url, settings, body, result, log);
    }
    // Each path after beginLogin has to reach these lines. An early return would leave the
    // credentials active and m_callText pointing at text the caller may free.
    m_login.reset();
    m_callUrl = outerUrl;
    m_callText = outerText;
    return ok;
}

// Uses the settings' credentials and a local target, so a login in progress and m_target are not
// involved. Although nothing is sent, a client without an origin takes on the URL's.
bool HttpClient::buildGetRequestText(const char *url, const HttpControl &settings,
                                     StringBuffer &out, LogBase &log) {
    out.clear();
    HttpUrl parts;
    if (!parts.parse(url)) {
        log.logError("Failed to parse URL");
        logUrl(log, "url", url);
        return false;
    }
    if (m_host.getSize() == 0)
        setOrigin(parts.tls, parts.host.getString(), parts.port);
    RequestProfiles::Target target;
    parts.fillTarget(target, settings.proxyDomain.getSize() > 0);
    target.login.setSb(settings.login);
    target.password.setSb(settings.password);
    target.ntlmToken.setSb(settings.ntlmToken);
    return RequestProfiles::writeRequest(target, settings, out, log);
}

bool HttpClient::openConnection(HttpControl &settings, const char *host, int port, LogBase &log) {
    if (!host) {
        log.logError("hostname is NULL");
        return false;
    }
    log.logData("OpenConnection", host);
    // The old connection is gone even when the new one then fails to open.
    m_conn.close();
    return connectTo(settings, host, port, log);
}

bool HttpClient::connectTo(HttpControl &settings, const char *host, int port, LogBase &log) {
    if (port == 0)
        port = 80;
    // The new origin stays set when the connect fails.
    setOrigin(m_tls != 0, host, port);
    // This text is for the log alone; open gets the origin's host and port, with the settings
    // beside them.
    StringBuffer target;
    if (settings.proxyDomain.getSize() > 0) {
        log.logInfo("Connecting via proxy...");
        target.appendSb(settings.proxyDomain);
        target.appendChar(':');
        target.appendInt(settings.proxyPort);
    } else {
        log.logInfo("Connecting to HTTP server...");
        target.append(host);
        target.appendChar(':');
        target.appendInt(port);
    }
    log.logData("ConnectingTo", target.getString());
    bool hostNotFound = false;
    const bool connected =
        m_conn.open(settings, m_tls != 0, m_host.getString(), port, hostNotFound, log);
    const bool direct = settings.proxyDomain.getSize() == 0;
    // No mark was looked up here, so one is presumed whenever the outcome tells something about
    // the host name; runRequest passes what its look-up found.
    noteConnect(settings, m_host.getString(), connected, direct && hostNotFound,
                connected || direct);
    return connected;
}

// Unlike runRequest, this neither consults nor records host-name marks.
bool HttpClient::ensureConnected(const HttpControl &settings, const char *host, int port, bool tls,
                                 LogBase &log) {
    setOrigin(tls, host, port);
    // Compared with m_host, not `host`, because setOrigin has already turned a null into an empty
    // text.
    if (!m_conn.isConnected() || m_conn.isTls() != tls ||
        !m_conn.getHost().equalsIgnoreCase(m_host.getString()) || m_conn.getPort() != port) {
        bool hostNotFound = false;
        if (!m_conn.open(settings, tls, m_host.getString(), port, hostNotFound, log))
            return false;
    }
    if (!m_conn.isConnected()) {
        log.logError("Socket not connected for HTTP request");
        return false;
    }
    return true;
}

} // namespace vantrel
