#include "web/httpclient/HttpClient.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "tests/support/LogText.h"
#include "tests/support/ScriptedHttpServer.h"
#include "web/http/HttpControl.h"
#include "web/http/HttpRequest.h"
#include "web/http/HttpResult.h"
#include "web/httpclient/HttpConnPool.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

using namespace vantrel;
using test::httpResponse;
using test::ScriptedHttpServer;
using Request = ScriptedHttpServer::Request;
using Reply = ScriptedHttpServer::Reply;

namespace {

std::string url(const ScriptedHttpServer &s, const std::string &path,
                const std::string &host = "127.0.0.1") {
    return "http://" + host + ":" + std::to_string(s.port()) + path;
}

std::string str(const DataBuffer &b) {
    return std::string(reinterpret_cast<const char *>(b.getData2()), b.getSize());
}

struct Get {
    bool ok = false;
    int status = 0;
    std::string body;
    std::string log;
};

Get get(HttpConnPool &pool, HttpControl &settings, const std::string &u,
        HttpResult *keep = nullptr) {
    DataBuffer body;
    HttpResult result;
    Logger log;
    Get g;
    g.ok = pool.getUrl(u.c_str(), settings, body, keep ? *keep : result, log);
    g.status = (keep ? *keep : result).responseHeader.getStatusCode();
    g.body = str(body);
    g.log = test::logText(log);
    return g;
}

// A gzip member (RFC 1952) made by zlib.
std::string gzipOf(const std::string &data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

} // namespace

TEST(HttpClient, KeepsTheConnectionAndReopensOnceWhenTheServerClosedIt) {
    ScriptedHttpServer server([](const Request &r) {
        // The server drops its first connection after two answers, as at a keep-alive end.
        if (r.connection == 0 && r.onConnection == 2)
            return Reply{"", true};
        return Reply{httpResponse(200, "r" + std::to_string(r.connection)), false};
    });
    HttpConnPool pool;
    HttpControl settings;
    for (const char *expected : {"r0", "r0", "r1", "r1"}) {
        const Get g = get(pool, settings, url(server, "/x"));
        EXPECT_TRUE(g.ok) << g.log;
        EXPECT_EQ(g.body, expected);
    }
    EXPECT_EQ(server.connections(), 2);
    // The third GET went out twice: once on the dead connection, once on the new one.
    EXPECT_EQ(server.requests().size(), 5u);
}

// A GET goes to the path of its own URL, also when the one before had another or the same one,
// and a URL holding "about:blank" anywhere (ASCII case ignored) is answered without a request.
TEST(HttpClient, EachGetGoesWhereItsUrlSays) {
    ScriptedHttpServer server([](const Request &r) {
        return Reply{httpResponse(200, r.line()), false};
    });
    HttpConnPool pool;
    HttpControl settings;
    struct Case {
        std::string url;
        const char *line; // null: answered without a request
    };
    const Case cases[] = {
        {url(server, "/a"), "GET /a HTTP/1.1"},
        {url(server, "/b"), "GET /b HTTP/1.1"},
        {url(server, "/a"), "GET /a HTTP/1.1"},
        {url(server, "/a"), "GET /a HTTP/1.1"},
        {url(server, "/a", "localhost"), "GET /a HTTP/1.1"},
        {"about:blank", nullptr},
        {url(server, "/about:blank"), nullptr},
        {url(server, "/x?next=ABOUT:Blank#y"), nullptr},
        {url(server, "/a"), "GET /a HTTP/1.1"},
        {url(server, "/about:blan"), "GET /about:blan HTTP/1.1"},
        {url(server, "/about-blank:"), "GET /about-blank: HTTP/1.1"},
        {url(server, "/:blank"), "GET /:blank HTTP/1.1"},
    };
    size_t requests = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        const Get g = get(pool, settings, c.url);
        EXPECT_TRUE(g.ok) << g.log;
        if (c.line) {
            ++requests;
            EXPECT_EQ(g.body, c.line);
        } else {
            EXPECT_EQ(g.body, "");
            EXPECT_NE(g.log.find("Skipping about:blank"), std::string::npos) << g.log;
        }
        EXPECT_EQ(server.requests().size(), requests);
    }
}

TEST(HttpClient, ANewConnectionThatEndsUnansweredFailsWithoutRetry) {
    ScriptedHttpServer server([](const Request &) { return Reply{"", true}; });
    HttpConnPool pool;
    HttpControl settings;
    EXPECT_FALSE(get(pool, settings, url(server, "/x")).ok);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClient, FollowsAtMostFourRedirects) {
    int port = 0;
    ScriptedHttpServer server([&port](const Request &r) {
        const std::string line = r.line();
        if (line.rfind("GET /r", 0) == 0) {
            const int n = line[6] - '0';
            const std::string next = n > 1 ? "/r" + std::to_string(n - 1) : "/final";
            return Reply{httpResponse(302, "", "Location: " + next + "\r\n"), false};
        }
        if (line.rfind("GET /ftp", 0) == 0)
            return Reply{httpResponse(301, "", "Location: ftp://example.com/x\r\n"), false};
        return Reply{httpResponse(200, "done"), false};
    });
    port = server.port();
    HttpConnPool pool;
    HttpControl settings;
    HttpResult result;
    Get g = get(pool, settings, url(server, "/r4"), &result);
    EXPECT_TRUE(g.ok) << g.log;
    EXPECT_EQ(g.body, "done");
    EXPECT_EQ(result.wasRedirected, 1);
    EXPECT_EQ(std::string(result.finalRedirectUrl.getString()), url(server, "/final"));

    g = get(pool, settings, url(server, "/r5"));
    EXPECT_FALSE(g.ok);
    EXPECT_NE(g.log.find("Aborted to avoid infinite redirects."), std::string::npos);

    g = get(pool, settings, url(server, "/ftp"));
    EXPECT_FALSE(g.ok);

    settings.followRedirects = 0;
    HttpResult stay;
    g = get(pool, settings, url(server, "/r1"), &stay);
    EXPECT_TRUE(g.ok);
    EXPECT_EQ(g.status, 302);
    EXPECT_EQ(stay.wasRedirected, 1);
    EXPECT_EQ(std::string(stay.finalRedirectUrl.getString()), url(server, "/final"));
}

TEST(HttpClient, CredentialsGoOnlyToTheCallersOrigin) {
    ScriptedHttpServer other([](const Request &) {
        return Reply{httpResponse(200, "other"), false};
    });
    const std::string elsewhere = url(other, "/landing");
    ScriptedHttpServer server([&elsewhere](const Request &r) {
        if (r.line().rfind("GET /away", 0) == 0)
            return Reply{httpResponse(302, "", "Location: " + elsewhere + "\r\n"), false};
        return Reply{httpResponse(200, "here"), false};
    });
    HttpConnPool pool;
    HttpControl settings;
    settings.login.setString("vtuser");
    settings.password.setString("s3cret");
    Get g = get(pool, settings, url(server, "/away"));
    EXPECT_TRUE(g.ok) << g.log;
    EXPECT_EQ(g.body, "other");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(server.requests()[0].hasHeader("Authorization: Basic dnR1c2VyOnMzY3JldA=="));
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_FALSE(other.requests()[0].hasHeader("Authorization:"));

    // User info in a URL serves that request only and stays out of settings and log.
    settings.login.clear();
    settings.password.clear();
    g = get(pool, settings, "http://u:topsecret@127.0.0.1:" + std::to_string(server.port()) + "/x");
    EXPECT_TRUE(g.ok) << g.log;
    EXPECT_TRUE(server.requests().back().hasHeader("Authorization: Basic dTp0b3BzZWNyZXQ="));
    EXPECT_EQ(settings.login.getSize(), 0);
    EXPECT_EQ(g.log.find("topsecret"), std::string::npos) << g.log;
    g = get(pool, settings, url(server, "/x"));
    EXPECT_FALSE(server.requests().back().hasHeader("Authorization:"));
}

TEST(HttpClient, RefusesARequestWhoseHeaderWouldBreak) {
    ScriptedHttpServer server([](const Request &) { return Reply{httpResponse(200, ""), false}; });
    HttpConnPool pool;
    HttpControl settings;
    settings.userAgent.setString("agent\r\nX-Injected: 1");
    EXPECT_FALSE(get(pool, settings, url(server, "/x")).ok);
    settings.userAgent.setString("agent");
    EXPECT_TRUE(get(pool, settings, url(server, "/x")).ok);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(server.requests()[0].hasHeader("X-Injected"));
}

TEST(HttpClient, SendsAndKeepsCookiesInMemory) {
    ScriptedHttpServer server([](const Request &r) {
        if (r.line().rfind("GET /set", 0) == 0)
            return Reply{httpResponse(200, "",
                                      "Set-Cookie: sid=abc; Path=/\r\n"
                                      "Set-Cookie: sec=1; Secure\r\n"
                                      "Set-Cookie: wide=1; Domain=example.com\r\n"),
                         false};
        if (r.line().rfind("GET /bad", 0) == 0)
            return Reply{"HTTP/1.1 abc\r\nSet-Cookie: sid=badvalue\r\n\r\n", true};
        return Reply{httpResponse(200, ""), false};
    });
    HttpConnPool pool;
    HttpControl settings;
    settings.cookieDir.setString("memory");
    Get g = get(pool, settings, url(server, "/set"));
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.log.find("abc"), std::string::npos) << g.log;
    g = get(pool, settings, url(server, "/check"));
    ASSERT_TRUE(g.ok);
    EXPECT_EQ(g.log.find("abc"), std::string::npos) << g.log;
    const Request last = server.requests().back();
    EXPECT_TRUE(last.hasHeader("Cookie: sid=abc\r\n")) << last.raw;
    // A header that does not parse is logged by its status line only.
    g = get(pool, settings, url(server, "/bad"));
    EXPECT_FALSE(g.ok);
    EXPECT_NE(g.log.find("HTTP/1.1 abc"), std::string::npos) << g.log;
    EXPECT_EQ(g.log.find("badvalue"), std::string::npos) << g.log;
    // A localhost request is another host: no cookie of 127.0.0.1 goes there.
    ASSERT_TRUE(get(pool, settings, url(server, "/check", "localhost")).ok);
    EXPECT_FALSE(server.requests().back().hasHeader("Cookie:"));
    settings.sendCookies = 0;
    ASSERT_TRUE(get(pool, settings, url(server, "/check")).ok);
    EXPECT_FALSE(server.requests().back().hasHeader("Cookie:"));
}

TEST(HttpClient, DeliversTextInUtf8) {
    ScriptedHttpServer server([](const Request &r) {
        if (r.line().rfind("GET /latin", 0) == 0)
            return Reply{
                httpResponse(200, "caf\xe9", "Content-Type: text/plain; charset=windows-1252\r\n"),
                false};
        if (r.line().rfind("GET /meta", 0) == 0)
            return Reply{
                httpResponse(200,
                             "<html><head><meta http-equiv=\"Content-Type\" "
                             "content=\"text/html; charset=iso-8859-1\"></head>\xe0</html>",
                             "Content-Type: text/html\r\n"),
                false};
        return Reply{
            httpResponse(200, "plain ascii", "Content-Type: text/plain; charset=us-ascii\r\n"),
            false};
    });
    HttpConnPool pool;
    HttpControl settings;
    StringBuffer text;
    HttpResult result;
    Logger log;
    ASSERT_TRUE(pool.getUrlText(url(server, "/latin").c_str(), settings, text, result, log));
    EXPECT_STREQ(text.getString(), "caf\xc3\xa9");
    ASSERT_TRUE(pool.getUrlText(url(server, "/meta").c_str(), settings, text, result, log));
    EXPECT_NE(std::string(text.getString()).find("\xc3\xa0</html>"), std::string::npos);
    ASSERT_TRUE(pool.getUrlText(url(server, "/ascii").c_str(), settings, text, result, log));
    EXPECT_STREQ(text.getString(), "plain ascii");
}

TEST(HttpConnPool, KeepsOneClientPerOriginLeastRecentlyUsedFirst) {
    HttpConnPool pool;
    HttpControl settings;
    Logger log;
    pool.setMaxConnections(2);
    HttpClient *a = pool.getConnection(false, "a.example", 80, settings, log);
    HttpClient *b = pool.getConnection(false, "b.example", 80, settings, log);
    EXPECT_EQ(pool.getConnection(false, "A.EXAMPLE", 80, settings, log), a);
    HttpClient *c = pool.getConnection(false, "c.example", 80, settings, log);
    ASSERT_EQ(pool.getNumClients(), 2);
    EXPECT_EQ(pool.getClientAt(0), a);
    EXPECT_EQ(pool.getClientAt(1), c);
    (void)b;

    HttpConnPool unbounded;
    unbounded.setMaxConnections(0);
    HttpClient *first = unbounded.getConnection(false, "a", 80, settings, log);
    for (int i = 0; i < 20; ++i)
        unbounded.getConnection(false, ("h" + std::to_string(i)).c_str(), 80, settings, log);
    EXPECT_EQ(unbounded.getConnection(false, "a", 80, settings, log), first);
    EXPECT_EQ(unbounded.getClientAt(0), first);
    EXPECT_EQ(unbounded.getNumClients(), 21);
    // Scheme and port belong to the origin. Checked where nothing is evicted, so a new client
    // cannot take the address of a deleted one.
    EXPECT_NE(unbounded.getConnection(false, "a", 8080, settings, log), first);
    EXPECT_NE(unbounded.getConnection(true, "a", 80, settings, log), first);
    EXPECT_EQ(unbounded.getNumClients(), 23);
}

TEST(HttpConnPool, RequestUrlShowsTheTextWithoutSendingIt) {
    ScriptedHttpServer server([](const Request &) { return Reply{httpResponse(200, ""), false}; });
    HttpConnPool pool;
    HttpControl settings;
    settings.autoAddHostHeader = 1;
    settings.connection.clear();
    StringBuffer text;
    Logger log;
    ASSERT_TRUE(pool.requestUrl(url(server, "/p?q=1").c_str(), settings, text, log));
    const std::string shown = text.getString();
    EXPECT_EQ(shown.rfind("GET /p?q=1 HTTP/1.1\r\n", 0), 0u) << shown;
    EXPECT_NE(shown.find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n"),
              std::string::npos)
        << shown;
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClient, SendsPreparedRequests) {
    ScriptedHttpServer server([](const Request &r) {
        return Reply{httpResponse(200, r.line().rfind("HEAD", 0) == 0 ? "" : "seen"), false};
    });
    HttpConnPool pool;
    HttpControl settings;
    settings.login.setString("vtuser");
    settings.password.setString("pw");
    HttpRequest upload;
    upload.setPath("/up");
    upload.usePost();
    upload.useMultipart();
    upload.addParam("a", "1");
    HttpResult result;
    DataBuffer body;
    Logger log;
    ASSERT_TRUE(
        pool.sendRequest(settings, "127.0.0.1", server.port(), false, upload, result, body, log))
        << test::logText(log);
    EXPECT_EQ(str(body), "seen");
    std::string raw = server.requests().back().raw;
    EXPECT_EQ(raw.find("Authorization:"), raw.rfind("Authorization:")) << raw;
    EXPECT_NE(raw.find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"),
              std::string::npos)
        << raw;
    // The caller's request does not keep the credentials.
    StringBuffer field;
    EXPECT_FALSE(upload.getHeaderField("Authorization", field));

    HttpRequest head;
    head.setPath("/h");
    head.useHead();
    ASSERT_TRUE(
        pool.sendRequest(settings, "127.0.0.1", server.port(), false, head, result, body, log));
    EXPECT_EQ(body.getSize(), 0u);
    EXPECT_EQ(server.connections(), 1);

    HttpRequest none;
    EXPECT_FALSE(pool.sendRequest(settings, nullptr, 80, false, none, result, body, log));
}

TEST(HttpClient, DecodesGzipOnlyUnderContentEncodingAndWithinTheLimit) {
    const std::string big(3 << 20, 'z');
    const std::string packed = gzipOf(big);
    ScriptedHttpServer server([&packed](const Request &r) {
        const std::string line = r.line();
        if (line.rfind("GET /labelled", 0) == 0)
            return Reply{httpResponse(200, packed, "Content-Encoding: gzip\r\n"), false};
        if (line.rfind("GET /file", 0) == 0)
            return Reply{httpResponse(200, packed, "Content-Type: application/gzip\r\n"), false};
        return Reply{httpResponse(200, "\x1f\x8b not gzip", "Content-Encoding: gzip\r\n"), false};
    });
    HttpConnPool pool;
    HttpControl settings;
    Get g = get(pool, settings, url(server, "/labelled"));
    ASSERT_TRUE(g.ok) << g.log;
    EXPECT_TRUE(g.body == big);
    // A .gz file without Content-Encoding comes as it is.
    g = get(pool, settings, url(server, "/file"));
    ASSERT_TRUE(g.ok);
    EXPECT_TRUE(g.body == packed);
    // A labelled body that does not decode fails.
    EXPECT_FALSE(get(pool, settings, url(server, "/broken")).ok);
    // The limit holds for the decoded size, not only for the bytes on the wire.
    settings.maxResponseSize = 1 << 20;
    g = get(pool, settings, url(server, "/labelled"));
    EXPECT_FALSE(g.ok);
    settings.maxResponseSize = 4 << 20;
    EXPECT_TRUE(get(pool, settings, url(server, "/labelled")).ok);
}

TEST(HttpClient, RepeatsAPreparedRequestOtherThanPostOnceWhenTheKeptConnectionDied) {
    // The first connection of each pool (0, then 2) drops its second request unanswered.
    ScriptedHttpServer server([](const Request &r) {
        if (r.connection % 2 == 0 && r.onConnection == 1)
            return Reply{"", true};
        return Reply{httpResponse(200, "ok"), false};
    });
    for (bool post : {false, true}) {
        SCOPED_TRACE(post ? "POST" : "PUT");
        HttpConnPool pool;
        HttpControl settings;
        HttpResult result;
        DataBuffer body;
        Logger log;
        HttpRequest first;
        first.setPath("/a");
        ASSERT_TRUE(pool.sendRequest(settings, "127.0.0.1", server.port(), false, first, result,
                                     body, log));
        HttpRequest second;
        second.setPath("/b");
        if (post)
            second.usePost();
        else
            second.usePut();
        second.setBodyText("x");
        second.useTextXml();
        EXPECT_EQ(pool.sendRequest(settings, "127.0.0.1", server.port(), false, second, result,
                                   body, log),
                  !post)
            << test::logText(log);
    }
}
