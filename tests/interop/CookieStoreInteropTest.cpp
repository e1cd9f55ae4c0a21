// Which cookies are kept and sent back (RFC 6265 sections 5.3 and 5.4): our cookie store beside
// Python's http.cookiejar with host-only cookies for Set-Cookie fields without Domain.
#include "foundation/containers/HashMap.h"
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"
#include "tests/support/TestSupport.h"
#include "web/cookies/CookieJar.h"
#include "web/cookies/CookieMgr.h"
#include "web/http/HttpResponseHeader.h"
#include "web/httpclient/HttpUrl.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace vantrel;
using test::fromHex;
using test::toHex;

namespace {

// Input lines: "<set-cookie hex> <response url> <request url> ..."; output: one line per case
// with the Cookie value (hex, "-" for none) of each request.
const char *kCookieJarScript = R"(
import email.message, sys, urllib.request
from http.cookiejar import CookieJar, DefaultCookiePolicy
class Response:
    def __init__(self, msg): self.msg = msg
    def info(self): return self.msg
policy = DefaultCookiePolicy(strict_ns_domain=DefaultCookiePolicy.DomainStrictNonDomain)
for line in sys.stdin:
    words = line.split()
    jar = CookieJar(policy)
    msg = email.message.Message()
    msg["Set-Cookie"] = bytes.fromhex(words[0]).decode()
    jar.extract_cookies(Response(msg), urllib.request.Request(words[1]))
    out = []
    for url in words[2:]:
        r = urllib.request.Request(url)
        jar.add_cookie_header(r)
        out.append((r.get_header("Cookie") or "").encode().hex() or "-")
    print(" ".join(out), flush=True)
)";

struct Case {
    const char *setCookie;
    const char *from;
    std::vector<const char *> requests;
};

// Our Cookie value for each request after the response's cookie was received.
std::vector<std::string> ours(const Case &c) {
    HashMap store(400);
    Logger log;
    HttpUrl from;
    from.parse(c.from);
    HttpResponseHeader header;
    header.parse(
        (std::string("HTTP/1.1 200 OK\r\nSet-Cookie: ") + c.setCookie + "\r\n\r\n").c_str());
    CookieMgr::saveResponseCookies("memory", &store, header, from.host.getString(), log);
    std::vector<std::string> sent;
    for (const char *u : c.requests) {
        HttpUrl to;
        to.parse(u);
        std::unique_ptr<CookieJar> jar(
            CookieMgr::loadCookieJar("memory", &store, to.host.getString(), log));
        StringBuffer value;
        if (jar)
            jar->getCookieHeaderValue(to.host.getString(), to.path.getString(), to.tls,
                                      CookieMgr::currentTime(), value);
        sent.push_back(value.getString());
    }
    return sent;
}

} // namespace

TEST(CookieStoreInterop, KeptAndSentAsHttpCookiejarDecides) {
    VT_REQUIRE_TOOL("python3", "python3");
    const std::vector<Case> cases = {
        {"a=1",
         "http://www.example.com/",
         {"http://www.example.com/x", "http://sub.www.example.com/", "http://example.com/"}},
        {"a=1; Domain=example.com",
         "http://www.example.com/",
         {"http://example.com/", "http://a.b.example.com/", "http://badexample.com/"}},
        {"a=1; Domain=example.com",
         "http://example.com/",
         {"http://example.com/", "http://www.example.com/", "http://badexample.com/"}},
        {"a=1; Domain=.example.com",
         "http://www.example.com/",
         {"http://example.com/", "http://www.example.com/"}},
        {"a=1; Domain=other.com",
         "http://www.example.com/",
         {"http://other.com/", "http://www.example.com/"}},
        {"a=1; Domain=ample.com", "http://www.example.com/", {"http://ample.com/"}},
        {"a=1; Domain=sub.www.example.com",
         "http://www.example.com/",
         {"http://sub.www.example.com/"}},
        {"a=1; Domain=com",
         "http://www.example.com/",
         {"http://x.com/", "http://www.example.com/"}},
        {"a=1; Domain=co.uk", "http://www.example.co.uk/", {"http://other.co.uk/"}},
        {"a=1; Domain=example.co.uk", "http://www.example.co.uk/", {"http://shop.example.co.uk/"}},
        {"a=1; Secure",
         "https://www.example.com/",
         {"https://www.example.com/", "http://www.example.com/"}},
        {"a=1; Max-Age=0", "http://www.example.com/", {"http://www.example.com/"}},
        {"a=1; Max-Age=3600", "http://www.example.com/", {"http://www.example.com/"}},
        {"a=1; Expires=Thu, 01 Jan 1970 00:00:10 GMT",
         "http://www.example.com/",
         {"http://www.example.com/"}},
        {"a=1; Expires=Fri, 01 Jan 2100 00:00:00 GMT",
         "http://www.example.com/",
         {"http://www.example.com/"}},
        {"a=1; Path=/docs",
         "http://www.example.com/docs/x",
         {"http://www.example.com/docs/a", "http://www.example.com/docsXYZ",
          "http://www.example.com/other"}},
        {"a=1",
         "http://www.example.com/docs/x",
         {"http://www.example.com/docs/y", "http://www.example.com/other"}},
        {"a=1", "http://127.0.0.1:8080/", {"http://127.0.0.1/", "http://localhost/"}},
        {"a=1; Domain=127.0.0.1", "http://127.0.0.1/", {"http://127.0.0.1/"}},
        {"a=1; Domain=0.0.1", "http://127.0.0.1/", {"http://127.0.0.1/"}},
        {"a=1", "http://localhost/", {"http://localhost/", "http://127.0.0.1/"}},
        {"a=1; Domain=localhost", "http://localhost/", {"http://localhost/"}},
    };
    // Where we and http.cookiejar decide differently, on purpose.
    const std::map<std::pair<std::string, std::string>, std::string> differences = {
        // The cookie path is a plain prefix here, a path segment in http.cookiejar.
        {{"a=1; Path=/docs", "http://www.example.com/docsXYZ"}, "prefix test"},
        // Without Path the cookie serves every path of its host here; http.cookiejar takes the
        // directory of the request path as default.
        {{"a=1", "http://www.example.com/other"}, "no default path"},
        // A public second-level domain takes no cookies here; http.cookiejar's heuristic lets
        // "co.uk" through.
        {{"a=1; Domain=co.uk", "http://other.co.uk/"}, "public suffix"},
        // Domain matching never applies to IP addresses (RFC 6265 5.1.3).
        {{"a=1; Domain=0.0.1", "http://127.0.0.1/"}, "IP address"},
        // A Domain equal to a single-label host makes a host-only cookie here (RFC 6265 5.3
        // step 5); http.cookiejar refuses a Domain without an inner dot.
        {{"a=1; Domain=localhost", "http://localhost/"}, "Domain of the host"},
    };

    std::string input;
    for (const auto &c : cases) {
        input += toHex(c.setCookie) + " " + c.from;
        for (const char *r : c.requests)
            input += std::string(" ") + r;
        input += "\n";
    }
    const auto result = test::runCommand({"python3", "-c", kCookieJarScript}, input);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::istringstream lines(result.output);
    int listed = 0;
    for (const auto &c : cases) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        const auto theirs = test::fieldsPerLine(line).at(0);
        const auto mine = ours(c);
        ASSERT_EQ(theirs.size(), c.requests.size());
        for (size_t i = 0; i < c.requests.size(); ++i) {
            SCOPED_TRACE(std::string(c.setCookie) + " from " + c.from + " to " + c.requests[i]);
            const std::string python = theirs[i] == "-" ? "" : fromHex(theirs[i]);
            if (differences.count({c.setCookie, c.requests[i]})) {
                EXPECT_NE(mine[i], python) << "no longer a difference";
                ++listed;
                continue;
            }
            EXPECT_EQ(mine[i], python);
        }
    }
    EXPECT_EQ(listed, static_cast<int>(differences.size()));
}
