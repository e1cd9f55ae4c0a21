#pragma once
#include "foundation/text/StringBuffer.h"
#include "web/http/RequestProfiles.h"

namespace vantrel {

// The parts of a request URL as the client uses them (VantrelUrl::crackUrl, with the scheme
// decided by an "https:" start).
class HttpUrl {
public:
    // False for a null URL.
    bool parse(const char *url);
    // The URL begins with "http://" or "https://" (ASCII case ignored).
    static bool hasHttpScheme(const char *url);
    // The port the scheme implies.
    int defaultPort() const { return tls ? 443 : 80; }
    // Host, port (0 when it is the default), path, query, the absolute form for a proxy and the
    // TLS flag; the credentials stay empty.
    void fillTarget(RequestProfiles::Target &target, bool viaProxy) const;

    bool tls = false;
    // Lower case.
    StringBuffer host;
    int port = 80;
    StringBuffer login;
    StringBuffer password;
    StringBuffer path;
    StringBuffer query;
    StringBuffer fragment;
};

} // namespace vantrel
