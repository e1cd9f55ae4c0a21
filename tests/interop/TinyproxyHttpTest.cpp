// The HTTP client through tinyproxy (RFC 9112 section 3.2.2, absolute-form targets) to nginx.
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "tests/support/HttpServers.h"
#include "tests/support/LogText.h"
#include "web/http/HttpControl.h"
#include "web/http/HttpRequest.h"
#include "web/http/HttpResult.h"
#include "web/httpclient/HttpConnPool.h"

#include <gtest/gtest.h>

#include <string>

using namespace vantrel;
using test::NginxServer;

namespace {

// Fixture that routes the client through a local tinyproxy and judges it by the proxy's log rather
// than by the client's own account. Googletest builds a new fixture for each test, so no pooled
// connection or setting carries over from one to the next.
class TinyproxyHttp : public ::testing::Test {
protected:
    void SetUp() override {
        VT_REQUIRE_TINYPROXY();
        VT_REQUIRE_NGINX();
        // Both the domain and the port are set here, and the tests hand this same object to getUrl
        // and to sendRequest, so the two entry points run with the same proxy settings.
        m_settings.proxyDomain.setString("127.0.0.1");
        m_settings.proxyPort = test::tinyproxyPort();
    }
    // The request lines the proxy logged for the tag.
    static std::vector<std::string> requestLines(const std::string &tag) {
        std::vector<std::string> lines;
        for (const auto &line : test::logLinesWith(test::tinyproxyLog(), tag)) {
            const size_t at = line.find("): ");
            // Other log lines can carry the tag too, so a line counts only if it has both marks.
            // The 3 skips the mark itself: "Request (x): GET / HTTP/1.1" gives "GET / HTTP/1.1".
            if (line.find("Request (") != std::string::npos && at != std::string::npos)
                lines.push_back(line.substr(at + 3));
        }
        return lines;
    }

    HttpConnPool m_pool;
    HttpControl m_settings;
};

} // namespace

TEST_F(TinyproxyHttp, GetRequestLinesAreAbsolute) {
    const std::string port = std::to_string(test::nginxPort(NginxServer::Plain));
    // The later URLs append "-b" and "-c" to this tag, so one search for the bare tag finds all
    // three requests.
    const std::string tag = test::uniqueTag();
    DataBuffer body;
    HttpResult result;
    Logger log;
    ASSERT_TRUE(m_pool.getUrl(("http://127.0.0.1:" + port + "/whoami?" + tag).c_str(), m_settings,
                              body, result, log))
        << test::logText(log);
    EXPECT_EQ(result.responseHeader.getStatusCode(), 200);
    // User info never reaches the proxy; port 80 is left out (nobody needs to answer there).
    m_pool.getUrl(("http://u:pw@127.0.0.1:" + port + "/whoami?" + tag + "-b").c_str(), m_settings,
                  body, result, log);
    m_pool.getUrl(("http://localhost:80/whoami?" + tag + "-c").c_str(), m_settings, body, result,
                  log);
    // The log is read after the last request, and the lines are expected in the order of the
    // calls. The size check is an ASSERT because the lines are indexed next.
    const auto lines = requestLines(tag);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "GET http://127.0.0.1:" + port + "/whoami?" + tag + " HTTP/1.1");
    EXPECT_EQ(lines[1], "GET http://127.0.0.1:" + port + "/whoami?" + tag + "-b HTTP/1.1");
    EXPECT_EQ(lines[2], "GET http://localhost/whoami?" + tag + "-c HTTP/1.1");
    // HTTPS through the proxy is refused before anything is sent.
    Logger tlsLog;
    // This call gets a log of its own, so the message searched for can only come from it.
    EXPECT_FALSE(m_pool.getUrl("https://localhost/x", m_settings, body, result, tlsLog));
    EXPECT_NE(test::logText(tlsLog).find("Proxies for SSL are not yet supported."),
              std::string::npos);
}

TEST_F(TinyproxyHttp, PreparedRequestLinesAreAbsolute) {
    const int port = test::nginxPort(NginxServer::Plain);
    const std::string tag = test::uniqueTag();
    DataBuffer body;
    HttpResult result;
    Logger log;
    HttpRequest request;
    // The request holds only a path; host and port go to sendRequest as arguments. The absolute
    // target in the proxy's log must therefore have been put together while sending.
    request.setPath(("/whoami?" + tag).c_str());
    ASSERT_TRUE(
        m_pool.sendRequest(m_settings, "127.0.0.1", port, false, request, result, body, log))
        << test::logText(log);
    EXPECT_EQ(result.responseHeader.getStatusCode(), 200);
    HttpRequest other;
    other.setPath(("/whoami?" + tag + "-80").c_str());
    m_pool.sendRequest(m_settings, "localhost", 80, false, other, result, body, log);
    const auto lines = requestLines(tag);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "GET http://127.0.0.1:" + std::to_string(port) + "/whoami?" + tag + " HTTP/1.1");
    EXPECT_EQ(lines[1], "GET http://localhost/whoami?" + tag + "-80 HTTP/1.1");
}
