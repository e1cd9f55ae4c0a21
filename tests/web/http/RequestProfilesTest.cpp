#include "web/http/RequestProfiles.h"

#include "foundation/log/Logger.h"
#include "web/http/HttpControl.h"
#include "web/http/HttpHeaderRules.h"

#include <gtest/gtest.h>

#include <string>

using namespace vantrel;

namespace {

RequestProfiles::Target target(const char *host = "example.com", int port = 0) {
    RequestProfiles::Target t;
    t.host.setString(host);
    t.port = port;
    t.path.setString("/a b");
    t.query.setString("q=1");
    t.absoluteUrl.setString("http://example.com/a b?q=1");
    return t;
}

std::string write(const RequestProfiles::Target &t, const HttpControl &s) {
    StringBuffer out;
    Logger log;
    if (!RequestProfiles::writeRequest(t, s, out, log))
        return "<refused>";
    return out.getString();
}

} // namespace

TEST(RequestProfiles, OwnProfileFollowsTheSettings) {
    HttpControl s;
    s.referer.setString("http://ref/");
    s.extraHeaders.replaceField("X-Extra", "1");
    RequestProfiles::Target t = target("example.com", 8080);
    t.login.setString("user");
    t.password.setString("pw");
    EXPECT_EQ(write(t, s), "GET /a%20b?q=1 HTTP/1.1\r\n"
                           "X-Extra: 1\r\n"
                           "Accept: */*\r\n"
                           "Accept-Charset: ISO-8859-1,utf-8;q=0.7,*;q=0.7\r\n"
                           "Accept-Language: en-us,en;q=0.5\r\n"
                           "Referer: http://ref/\r\n"
                           "User-Agent: Vantrel/1.0.0 (+)\r\n"
                           "Authorization: Basic dXNlcjpwdw==\r\n"
                           "Host: example.com:8080\r\n"
                           "Connection: Keep-Alive\r\n\r\n");
    // No Host line without AutoAddHostHeader, no Accept-Language when empty, no Basic line
    // under NTLM; through a proxy the request line carries the absolute URL.
    s.autoAddHostHeader = 0;
    s.acceptLanguage.clear();
    s.ntlmAuth = 1;
    t.viaProxy = true;
    const std::string text = write(t, s);
    EXPECT_EQ(text.rfind("GET http://example.com/a%20b?q=1 HTTP/1.1\r\n", 0), 0u) << text;
    EXPECT_EQ(text.find("Host:"), std::string::npos);
    EXPECT_EQ(text.find("Accept-Language"), std::string::npos);
    EXPECT_EQ(text.find("Authorization"), std::string::npos);
}

TEST(RequestProfiles, BrowserProfilesSendTheirFixedTexts) {
    HttpControl s;
    s.mimicIE = 1;
    s.userAgent.setString("Mine/1.0");
    s.acceptLanguage.clear();
    s.allowGzip = 0;
    std::string text = write(target(), s);
    EXPECT_NE(text.find("User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; "
                        ".NET CLR 1.0.3705; .NET CLR 1.1.4322)\r\n"),
              std::string::npos);
    EXPECT_EQ(text.find("Mine/1.0"), std::string::npos);
    EXPECT_NE(text.find("Accept-Language: en-us\r\n"), std::string::npos);
    EXPECT_NE(text.find("Accept-Encoding: \r\n"), std::string::npos);
    EXPECT_NE(text.find("Connection: Keep-Alive\r\nHost: example.com\r\n\r\n"), std::string::npos);

    s.mimicIE = 0;
    s.mimicFireFox = 1;
    s.allowGzip = 1;
    s.autoAddHostHeader = 0;
    text = write(target(), s);
    EXPECT_EQ(text.find("GET /a%20b?q=1 HTTP/1.1\r\nHost: example.com\r\nUser-Agent: Mozilla/5.0 "),
              0u)
        << text;
    EXPECT_NE(text.find("Accept-Encoding: gzip\r\nAccept-Language: en-us,en;q=0.5\r\n"
                        "Keep-Alive: 300\r\nConnection: keep-alive\r\n"),
              std::string::npos)
        << text;
}

TEST(RequestProfiles, RefusesValuesThatWouldAddLines) {
    struct Case {
        const char *what;
        void (*spoil)(HttpControl &, RequestProfiles::Target &);
    };
    const Case cases[] = {
        {"user agent",
         [](HttpControl &s, RequestProfiles::Target &) { s.userAgent.setString("x\r\nEvil: 1"); }},
        {"referer",
         [](HttpControl &s, RequestProfiles::Target &) { s.referer.setString("x\nEvil: 1"); }},
        {"accept", [](HttpControl &s, RequestProfiles::Target &) { s.accept.setString("a\x01"); }},
        {"extra field",
         [](HttpControl &s, RequestProfiles::Target &) {
             s.extraHeaders.replaceField("X-A", "a\x7f");
         }},
        {"host", [](HttpControl &,
                    RequestProfiles::Target &t) { t.host.setString("example.com\r\nEvil: 1"); }},
        {"host with a blank",
         [](HttpControl &, RequestProfiles::Target &t) { t.host.setString("exa mple.com"); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (int profile = 0; profile < 3; ++profile) {
            HttpControl s;
            s.mimicIE = profile == 1;
            s.mimicFireFox = profile == 2;
            RequestProfiles::Target t = target();
            c.spoil(s, t);
            // Refused, or (for a setting a browser profile does not send) left out.
            EXPECT_EQ(write(t, s).find("\r\nEvil"), std::string::npos);
        }
        HttpControl s;
        RequestProfiles::Target t = target();
        c.spoil(s, t);
        EXPECT_EQ(write(t, s), "<refused>");
    }
    // Controls in the target are encoded, never sent.
    RequestProfiles::Target t = target();
    t.path.setString("/x\r\nEvil: 1");
    const std::string text = write(t, HttpControl());
    EXPECT_EQ(text.rfind("GET /x%0D%0AEvil:%201?q=1 HTTP/1.1\r\n", 0), 0u) << text;
}

TEST(HttpHeaderRules, LogsUrlsWithoutUserInfo) {
    struct Case {
        const char *url;
        const char *shown;
    };
    const Case cases[] = {
        {"http://user:secret@host/p?x=1", "http://host/p?x=1"},
        {"https://a@b@host:444/", "https://host:444/"},
        {"http://host/path@x", "http://host/path@x"},
        {"host/only", "host/only"},
    };
    for (const auto &c : cases) {
        StringBuffer out;
        HttpHeaderRules::urlForLog(c.url, out);
        EXPECT_STREQ(out.getString(), c.shown) << c.url;
    }
}
