/*
 * Breaks a request URL into the parts the client works with and hands them on as a request target,
 * whose absolute form is rebuilt from those parts.
 */
#include "web/httpclient/HttpUrl.h"
#include "foundation/text/VantrelUrl.h"

#include <strings.h>

namespace vantrel {

bool HttpUrl::parse(const char *url) {
    if (!url)
        return false;
    tls = strncasecmp(url, "https:", 6) == 0;
    int32_t p = 80;
    if (!VantrelUrl::crackUrl(url, host, p, login, password, path, query, fragment))
        return false;
    host.toLowerCaseAscii();
    port = p;
    // A URL that names only a host still needs a path to ask for, so an empty one becomes the
    // root.
    if (path.getSize() == 0)
        path.setString("/");
    return true;
}

bool HttpUrl::hasHttpScheme(const char *url) {
    return url && (strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0);
}

void HttpUrl::fillTarget(RequestProfiles::Target &target, bool viaProxy) const {
    target.host.setSb(host);
    // Port 0 marks the scheme's default: https on 443 adds no port to absoluteUrl, https on 8443
    // adds ":8443".
    target.port = port == defaultPort() ? 0 : port;
    target.path.setSb(path);
    target.query.setSb(query);
    target.secure = tls;
    target.viaProxy = viaProxy;
    target.absoluteUrl.setString(tls ? "https://" : "http://");
    target.absoluteUrl.appendSb(host);
    if (target.port != 0) {
        target.absoluteUrl.appendChar(':');
        target.absoluteUrl.appendInt(port);
    }
    target.absoluteUrl.appendSb(path);
    if (query.getSize() > 0) {
        target.absoluteUrl.appendChar('?');
        target.absoluteUrl.appendSb(query);
    }
}

} // namespace vantrel
