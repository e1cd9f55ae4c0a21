#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

// The HTTP pieces of the test-server kit (tests/servers/), started by .ci/run: nginx.sh,
// http-odd.sh and tinyproxy.sh. Environment, read by the scripts and these functions alike:
// VANTREL_SERVERS_DIR, VANTREL_NGINX_PORT (first of nginx's four ports, default the block's
// port 52), VANTREL_HTTP_ODD_PORT (default port 50; TLS on the next port), VANTREL_TINYPROXY_PORT
// (default port 56).
namespace vantrel::test {

enum class NginxServer { Plain = 0, Tls = 1, WrongHost = 2, ShortKeepAlive = 3 };
int nginxPort(NginxServer server);
// nginx's state directory (www/, access.log).
std::string nginxDir();
int httpOddPort();
int httpOddTlsPort();
// http-odd's one line per request.
std::string httpOddLog();
int tinyproxyPort();
std::string tinyproxyLog();

// Empty when the server answers; else what to install or start.
std::string nginxSkipReason();
std::string httpOddSkipReason();
std::string tinyproxySkipReason();

// The lines of a log file that contain `tag`. nginx writes a request's line only after it has
// sent the response, so a caller that knows how many lines its requests made passes that count
// and the file is read again (for up to five seconds) until it holds that many.
std::vector<std::string> logLinesWith(const std::string &path, const std::string &tag,
                                      size_t expected = 0);
// A text unique to this process and call, to find a test's own lines in a server log.
std::string uniqueTag();

} // namespace vantrel::test

#define VT_REQUIRE_HTTP_SERVER(reasonFunction)                                                     \
    do {                                                                                           \
        const std::string vtReason = ::vantrel::test::reasonFunction();                            \
        if (!vtReason.empty())                                                                     \
            GTEST_SKIP() << vtReason;                                                              \
    } while (0)
#define VT_REQUIRE_NGINX() VT_REQUIRE_HTTP_SERVER(nginxSkipReason)
#define VT_REQUIRE_HTTP_ODD() VT_REQUIRE_HTTP_SERVER(httpOddSkipReason)
#define VT_REQUIRE_TINYPROXY() VT_REQUIRE_HTTP_SERVER(tinyproxySkipReason)
