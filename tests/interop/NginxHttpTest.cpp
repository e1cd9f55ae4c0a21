// The HTTP client (RFC 9110, RFC 9112, RFC 6265) against nginx from tests/servers/nginx.sh.
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "platform/tls/TlsPeerChain.h"
#include "tests/support/HttpServers.h"
#include "tests/support/LogText.h"
#include "tests/support/TestServers.h"
#include "tests/support/TestSupport.h"
#include "web/http/HttpControl.h"
#include "web/http/HttpResult.h"
#include "web/httpclient/HttpConnPool.h"

#include <Vantrel/Http.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

using namespace vantrel;
using test::NginxServer;

namespace {

// The pool, the settings and the last response header live as long as one test. Connections,
// logins and extra headers therefore carry over from one get() to the next within a test, and none
// of them reach another test.
class NginxHttp : public ::testing::Test {
protected:
    void SetUp() override {
        VT_REQUIRE_NGINX();
        // The servers' certificates come from the test CA, which has to be trusted before the
        // first TLS request.
        platform::setTlsExtraTrustFile(test::testCaPath().c_str());
    }
    // The trust file is set through a free function and not on the fixture's objects, so it has to
    // be taken back here. googletest runs TearDown after a failed or skipped test too.
    void TearDown() override { platform::setTlsExtraTrustFile(nullptr); }

    static std::string url(NginxServer server, const std::string &path,
                           const std::string &host = "localhost") {
        const bool tls = server == NginxServer::Tls || server == NginxServer::WrongHost;
        return std::string(tls ? "https://" : "http://") + host + ":" +
               std::to_string(test::nginxPort(server)) + path;
    }

    // ok and status are separate answers: a 401 is a completed exchange, with ok true.
    struct Get {
        bool ok = false;
        int status = 0;
        std::string body;
        std::string log;
    };
    // Body, result and log are new for each call, so a test that searches the log sees this
    // request only. The response header is copied to m_last, replacing the one before it.
    Get get(const std::string &u) {
        DataBuffer body;
        HttpResult result;
        Logger log;
        Get g;
        g.ok = m_pool.getUrl(u.c_str(), m_settings, body, result, log);
        g.status = result.responseHeader.getStatusCode();
        g.body.assign(reinterpret_cast<const char *>(body.getData2()), body.getSize());
        g.log = test::logText(log);
        m_last.copyFrom(result.responseHeader);
        return g;
    }
    // The $connection numbers of the access-log lines that carry the tag.
    static std::set<std::string> connectionsOf(const std::string &tag, size_t requests) {
        // The number is the text before the first blank of the line. The set drops repeats, so ten
        // lines of one connection give size 1.
        std::set<std::string> seen;
        for (const auto &line : test::logLinesWith(test::nginxDir() + "/access.log", tag, requests))
            seen.insert(line.substr(0, line.find(' ')));
        return seen;
    }

    HttpConnPool m_pool;
    HttpControl m_settings;
    HttpResponseHeader m_last;
};

} // namespace

TEST_F(NginxHttp, TenGetsShareOneConnection) {
    for (NginxServer server : {NginxServer::Plain, NginxServer::Tls}) {
        const std::string tag = test::uniqueTag();
        for (int i = 0; i < 10; ++i) {
            // Each URL is different but holds the same tag, so one search of the log finds all
            // ten.
            const Get g = get(url(server, "/whoami?" + tag + "-" + std::to_string(i)));
            ASSERT_TRUE(g.ok) << g.log;
            EXPECT_EQ(g.status, 200);
        }
        // Ten lines prove that each GET reached nginx. Without this count, a single connection
        // number could also come from a single request.
        EXPECT_EQ(test::logLinesWith(test::nginxDir() + "/access.log", tag, 10).size(), 10u);
        EXPECT_EQ(connectionsOf(tag, 10).size(), 1u);
    }
}

TEST_F(NginxHttp, OneReopenAfterTheKeepAliveClose) {
    const std::string tag = test::uniqueTag();
    Get g = get(url(NginxServer::ShortKeepAlive, "/whoami?" + tag + "-a"));
    ASSERT_TRUE(g.ok) << g.log;
    // nginx closes the idle connection after one second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    // The pool still holds the connection nginx has closed. The client has to notice that, open a
    // new one and complete the GET without an error to the caller.
    g = get(url(NginxServer::ShortKeepAlive, "/whoami?" + tag + "-b"));
    EXPECT_TRUE(g.ok) << g.log;
    EXPECT_NE(g.log.find("re-opening connection"), std::string::npos) << g.log;
    EXPECT_EQ(connectionsOf(tag, 2).size(), 2u);
    // Two lines for two GETs: the retry did not make nginx handle a request twice.
    EXPECT_EQ(test::logLinesWith(test::nginxDir() + "/access.log", tag, 2).size(), 2u);
}

TEST_F(NginxHttp, GzippedChunkedBodyEqualsTheFile) {
    const std::string file = test::readFileBytes(test::nginxDir() + "/www/1mb.txt");
    // Makes sure the file has its full size, so that equal bodies below mean a full megabyte was
    // compared.
    ASSERT_EQ(file.size(), 1048576u);
    m_settings.extraHeaders.replaceField("Accept-Encoding", "gzip");
    for (NginxServer server : {NginxServer::Plain, NginxServer::Tls}) {
        const Get g = get(url(server, "/1mb.txt"));
        ASSERT_TRUE(g.ok) << g.log;
        StringBuffer field;
        // The headers must show that the body really came compressed and in chunks. Otherwise an
        // equal body would say nothing about the decoding.
        EXPECT_TRUE(m_last.getField("Content-Encoding", field));
        EXPECT_STREQ(field.getString(), "gzip");
        EXPECT_TRUE(m_last.getField("Transfer-Encoding", field));
        EXPECT_STREQ(field.getString(), "chunked");
        // A plain comparison in EXPECT_TRUE, because EXPECT_EQ would print both megabyte strings
        // on a failure.
        EXPECT_TRUE(g.body == file) << "decoded size " << g.body.size();
    }
    // Without Accept-Encoding the file comes as it is, by length.
    m_settings.extraHeaders.clear();
    const Get plain = get(url(NginxServer::Plain, "/1mb.txt"));
    ASSERT_TRUE(plain.ok);
    EXPECT_TRUE(plain.body == file);
}

TEST_F(NginxHttp, TheFifthRedirectFails) {
    // A chain of four redirects still reaches its page, and one more is refused. The two chains
    // run on different servers, so the limit is seen over plain HTTP and TLS.
    Get g = get(url(NginxServer::Plain, "/r4"));
    EXPECT_TRUE(g.ok) << g.log;
    EXPECT_EQ(g.body, "redirected\n");
    g = get(url(NginxServer::Tls, "/r5"));
    EXPECT_FALSE(g.ok);
    EXPECT_NE(g.log.find("Aborted to avoid infinite redirects."), std::string::npos);
}

TEST_F(NginxHttp, BasicLoginStaysWithItsOrigin) {
    Get g = get(url(NginxServer::Plain, "/private/secret.txt"));
    // Without a login the 401 is handed to the caller as an ordinary response.
    EXPECT_TRUE(g.ok);
    EXPECT_EQ(g.status, 401);
    m_settings.login.setString("vtuser");
    m_settings.password.setString("vtpass-1");
    g = get(url(NginxServer::Plain, "/private/secret.txt"));
    EXPECT_EQ(g.status, 200) << g.log;
    EXPECT_EQ(g.body, "the secret\n");

    // localhost sends its credentials; the redirect to 127.0.0.1 is another origin.
    const std::string tag = test::uniqueTag();
    g = get(url(NginxServer::Plain, "/to-ip?" + tag));
    ASSERT_TRUE(g.ok) << g.log;
    // This body comes from the redirect's target and shows that no credentials arrived there. The
    // log line below shows that the first request did carry them.
    EXPECT_EQ(g.body, "cookie= auth=no\n");
    const auto lines = test::logLinesWith(test::nginxDir() + "/access.log", tag, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("host=localhost auth=yes"), std::string::npos) << lines[0];
    // The password must not appear in the log text.
    EXPECT_EQ(g.log.find("vtpass-1"), std::string::npos);
}

TEST_F(NginxHttp, CookiesComeBackOnlyWhereTheyBelong) {
    test::TempDir dir;
    m_settings.cookieDir.setString(dir.path().c_str());
    Get g = get(url(NginxServer::Plain, "/set-cookie"));
    ASSERT_TRUE(g.ok) << g.log;
    // The cookie file is named after the host, and the key inside it joins host and path.
    const std::string doc = test::readFileBytes(dir.file("localhost.xml"));
    EXPECT_NE(doc.find("<cookies>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("<cookie key=\"localhost,/\" v=\"0\""), std::string::npos) << doc;
    EXPECT_NE(doc.find("<vtplain>p1</vtplain>"), std::string::npos) << doc;
    EXPECT_NE(doc.find("secure=\"yes\""), std::string::npos) << doc;

    // The secure cookie is held back on the plain connection and sent over TLS. The port differs
    // between the two servers, but cookies are not separated by port, so vtplain goes to both.
    g = get(url(NginxServer::Plain, "/whoami"));
    EXPECT_EQ(g.body, "cookie=vtplain=p1 auth=no\n");
    g = get(url(NginxServer::Tls, "/whoami"));
    EXPECT_EQ(g.body, "cookie=vtplain=p1; vtsecure=s1 auth=no\n");
    g = get(url(NginxServer::Plain, "/whoami", "127.0.0.1"));
    EXPECT_EQ(g.body, "cookie= auth=no\n");
}

TEST_F(NginxHttp, AWrongHostCertificateStopsTheRequestBeforeItIsSent) {
    const std::string tag = test::uniqueTag();
    // The fixture trusts the test CA, so what is left to fail is the host name in the certificate.
    const Get g = get(url(NginxServer::WrongHost, "/whoami?" + tag));
    EXPECT_FALSE(g.ok);
    EXPECT_NE(g.log.find("CERT_E_CN_NO_MATCH"), std::string::npos) << g.log;
    // No log line at all: the path and query were never sent.
    EXPECT_TRUE(test::logLinesWith(test::nginxDir() + "/access.log", tag).empty());
}

// The public class's GET answers the body as the server sent it, whether it was received into
// the returned array itself (by length), decoded (gzip, chunked) or came after redirects; each
// twice over the kept connection.
TEST_F(NginxHttp, QuickGetAnswersTheBodyItself) {
    const std::string big = test::readFileBytes(test::nginxDir() + "/www/1mb.txt");
    const std::string small = test::readFileBytes(test::nginxDir() + "/www/small.txt");
    ASSERT_EQ(big.size(), 1048576u);
    struct Case {
        const char *path;
        bool gzip;
        // A reference, so the megabyte is not copied for each case. The strings must outlive the
        // array.
        const std::string &body;
    };
    const std::string redirected = "redirected\n";
    const Case cases[] = {
        {"/1mb.txt", false, big},
        {"/1mb.txt", true, big},
        {"/small.txt", false, small},
        {"/r2", false, redirected},
    };
    for (NginxServer server : {NginxServer::Plain, NginxServer::Tls}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(url(server, c.path) + (c.gzip ? " gzip" : ""));
            // A new client for each case, so the Accept-Encoding header of one case does not reach
            // the next. The two GETs inside the case share it.
            Vantrel::Http http;
            if (c.gzip)
                http.SetRequestHeader("Accept-Encoding", "gzip");
            for (int i = 0; i < 2; ++i) {
                const Vantrel::ByteArray got = http.QuickGet(url(server, c.path));
                EXPECT_EQ(http.get_LastStatus(), 200) << http.get_LastErrorText().utf8();
                EXPECT_TRUE(std::string(got.begin(), got.end()) == c.body) << "size " << got.size();
            }
        }
    }
}
