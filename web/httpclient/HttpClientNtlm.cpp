// NTLM over HTTP: the packages travel in Authorization and WWW-Authenticate fields on one
// connection.
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/ContentCoding.h"
#include "net/VantrelSSPI.h"
#include "web/http/HttpControl.h"
#include "web/http/HttpResult.h"
#include "web/httpclient/HttpClient.h"

#include <cstring>

namespace vantrel {

// Runs the login by lending its arguments to the callbacks. While authenticate works, sspi hands
// the packages to this object as its package exchange, and exchangePackage and sendFinal each send
// one request through ntlmLeg. The result and body of the last request are what the caller
// receives.
bool HttpClient::ntlmRequest(const char *url, HttpControl &settings, DataBuffer &body,
                             HttpResult &result, LogBase &log) {
    // A login that was already active belongs to a caller further up and must survive this call;
    // only one begun here is reset at the end.
    const bool ownLogin = !m_login.active;
    if (ownLogin)
        beginLogin(url, settings, nullptr, nullptr);
    // A copy, because the next steps rewrite it.
    StringBuffer login(m_login.login);
    const StringBuffer password(m_login.password);
    VantrelSSPI sspi;
    const int package = sspi.findPackageIndex("NTLM");
    bool ok = false;
    login.trimWhitespace();
    login.replaceChar('/', '\\');
    const char *backslash = std::strchr(login.getString(), '\\');
    if (package < 0) {
        log.logError("Failed to load NTLM security package");
    } else if (login.getSize() == 0) {
        log.logError("NTLM Authentication failed, not domain\\login");
    } else if (!backslash) {
        log.logError("NTLM Authentication failed, no domain.");
    } else {
        StringBuffer domain;
        domain.appendN(login.getString(), static_cast<int>(backslash - login.getString()));
        const StringBuffer user(backslash + 1);
        m_ntlmUrl.setString(url);
        m_ntlmSettings = &settings;
        m_ntlmBody = &body;
        m_ntlmResult = &result;
        m_ntlmLog = &log;
        sspi.setPackageExchange(this);
        ok = sspi.authenticate(package, domain.getString(), user.getString(), password.getString(),
                               log);
        // The members point at this call's arguments, so they are dropped as soon as authenticate
        // returns. ntlmLeg refuses to run without them.
        m_ntlmUrl.clear();
        m_ntlmSettings = nullptr;
        m_ntlmBody = nullptr;
        m_ntlmResult = nullptr;
        m_ntlmLog = nullptr;
    }
    if (ownLogin)
        m_login.reset();
    return ok;
}

bool HttpClient::ntlmLeg(const DataBuffer &toSend) {
    if (!m_ntlmSettings || !m_ntlmResult || !m_ntlmBody || !m_ntlmLog)
        return false;
    HttpControl &settings = *m_ntlmSettings;
    ContentCoding coding;
    // The token travels to doRequest inside the settings. It is cleared again after the request,
    // or a later one with the same settings would still carry it.
    settings.ntlmToken.clear();
    coding.encodeBase64NoCrLf(toSend.getData2(), toSend.getSize(), settings.ntlmToken);
    // Emptied so that the status and challenge read by the callers belong to this request and not
    // to the one before.
    m_ntlmResult->clear();
    const bool ok =
        doRequest(m_ntlmUrl.getString(), 0, true, settings, *m_ntlmBody, *m_ntlmResult, *m_ntlmLog);
    settings.ntlmToken.clear();
    return ok;
}

bool HttpClient::exchangePackage(DataBuffer &received, const DataBuffer &toSend, LogBase &log) {
    (void)log;
    // The order of the tests matters: a true from ntlmLeg shows that m_ntlmResult was set, so it
    // may be read afterwards. Any status but 401 ends the exchange, since the server's package is
    // expected there.
    if (!ntlmLeg(toSend) || m_ntlmResult->responseHeader.getStatusCode() != 401)
        return false;
    StringBuffer challenge;
    m_ntlmResult->responseHeader.getField("WWW-Authenticate", challenge);
    challenge.trimWhitespace();
    // Leaves the bare base64 text: "NTLM abcd" becomes "abcd", which decodes to 3 bytes.
    challenge.replaceFirstOccurance("NTLM ", "");
    challenge.trimWhitespace();
    received.clear();
    return ContentCoding::decodeBase64ToDb(challenge.getString(),
                                           static_cast<uint32_t>(challenge.getSize()), received) &&
           received.getSize() > 0;
}

// Judges the login only. An answer such as 404 or 500 returns true as well, and its status remains
// in the result for the caller.
bool HttpClient::sendFinal(const DataBuffer &toSend, LogBase &log) {
    (void)log;
    if (!ntlmLeg(toSend))
        return false;
    // A server that answers the last package with 401 refused the login.
    if (m_ntlmResult->responseHeader.getStatusCode() == 401) {
        m_ntlmLog->logError("The server refused the NTLM login.");
        return false;
    }
    return true;
}

} // namespace vantrel
