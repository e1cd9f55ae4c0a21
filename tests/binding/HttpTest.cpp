#include <Vantrel/Http.h>

#include "binding/runtime/NativeAccess.h"
#include "include/web/HttpMan.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

using Vantrel::ByteArray;
using Vantrel::Http;
using Vantrel::HttpRequest;
using Vantrel::NativeAccess;
using vantrel::test::httpResponse;
using vantrel::test::ScriptedHttpServer;
using Request = ScriptedHttpServer::Request;
using Reply = ScriptedHttpServer::Reply;
namespace vt = vantrel::test;

namespace {

std::string str(const ByteArray &b) {
    return std::string(b.begin(), b.end());
}

// The cut falls two characters into the blank-line mark, so the last header line keeps its CRLF
// and can be matched as a whole line like the others.
std::string headerOf(const Request &r) {
    return r.raw.substr(0, r.raw.find("\r\n\r\n") + 2);
}

// The search resumes one character after each hit. Matching is case-sensitive and not tied to the
// start of a line, so "Host: " would also be found inside "X-Host: ".
size_t count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(Http, SettingsAndTheirRules) {
    Http http;
    EXPECT_EQ(http.get_Version().utf8(), "2.0.0");
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the agent text open.
    EXPECT_EQ(http.get_UserAgent().utf8().rfind("Vantrel/1.0.0 (+", 0), 0u);
    EXPECT_EQ(http.get_Accept().utf8(), "*/*");
    EXPECT_EQ(http.get_Connection().utf8(), "Keep-Alive");
    EXPECT_EQ(http.get_MaxConnections(), 10);
    EXPECT_EQ(http.get_MaxUrlLen(), 2000);
    EXPECT_EQ(http.get_ConnectTimeout(), 10);
    EXPECT_EQ(http.get_ReadTimeout(), 20);
    EXPECT_EQ(http.get_ProxyPort(), 80);
    EXPECT_TRUE(http.get_FollowRedirects());
    EXPECT_TRUE(http.get_UpdateCache());
    EXPECT_TRUE(http.get_FetchFromCache());
    EXPECT_FALSE(http.get_IgnoreNoCache());
    EXPECT_EQ(http.get_DefaultFreshPeriod(), 10080);
    EXPECT_EQ(http.get_LMFactor(), 25);
    EXPECT_EQ(http.get_MaxFreshPeriod(), 525600);
    EXPECT_EQ(http.get_MinFreshPeriod(), 30);

    // The two mimic switches exclude each other: turning on FireFox turns IE off, and turning IE
    // off again leaves FireFox on.
    http.put_MimicIE(true);
    http.put_MimicFireFox(true);
    EXPECT_FALSE(http.get_MimicIE());
    EXPECT_TRUE(http.get_MimicFireFox());
    http.put_MimicIE(false);
    EXPECT_TRUE(http.get_MimicFireFox());
    // Both periods have a floor of 1, so 0 and -5 each read back as 1.
    http.put_MinFreshPeriod(0);
    http.put_MaxFreshPeriod(-5);
    EXPECT_EQ(http.get_MinFreshPeriod(), 1);
    EXPECT_EQ(http.get_MaxFreshPeriod(), 1);
    // The level count is capped: 7 is stored as 2.
    http.put_NumCacheLevels(7);
    EXPECT_EQ(http.get_NumCacheLevels(), 2);

    // The two UTF-8 bytes of the accented letter become the single escape %E9, not %C3%A9, so the
    // text passes through a single-byte charset before escaping. Decoding has to reverse that as
    // well.
    EXPECT_EQ(http.UrlEncode("a b&c/\xc3\xa9").utf8(), "a+b%26c%2F%E9");
    EXPECT_EQ(http.UrlDecode("a+b%26c%2F%E9").utf8(), "a b&c/\xc3\xa9");
    // Scheme, credentials, port and path are all dropped, and the host is lower-cased.
    EXPECT_EQ(http.GetDomain("https://user:pw@Example.COM:8443/x?y=1").utf8(), "example.com");
    EXPECT_EQ(http.GetUrlPath("http://example.com/a/b.html?y=1").utf8(), "/a/b.html");
    EXPECT_EQ(http.SynchronousRequest("127.0.0.1", 80, false, nullptr), nullptr);
}

TEST(Http, CacheRootsGoToBothCaches) {
    vt::TempDir one, two;
    Http http;
    EXPECT_EQ(http.get_NumCacheRoots(), 0);
    EXPECT_TRUE(http.GetCacheRoot(0).isNull());
    // A root of blanks counts as empty: it is refused with a logged reason and the count stays 0.
    http.AddCacheRoot(" ");
    EXPECT_NE(http.get_LastErrorText().utf8().find("The cache root is empty."), std::string::npos);
    EXPECT_EQ(http.get_NumCacheRoots(), 0);
    http.AddCacheRoot(one.path());
    http.AddCacheRoot(two.path());
    EXPECT_EQ(http.get_NumCacheRoots(), 2);
    // The root reads back with a slash added to the path that was given.
    EXPECT_EQ(http.GetCacheRoot(1).utf8(), two.path() + "/");
    // The disk cache has one root, the last one added, whatever the index asked for.
    NativeAccess::native(http)->put_CacheKind(1);
    EXPECT_EQ(http.get_NumCacheRoots(), 1);
    EXPECT_EQ(http.GetCacheRoot(5).utf8(), two.path() + "/");
}

TEST(Http, RequestHeaderKeywords) {
    ScriptedHttpServer server([](const Request &) { return Reply{httpResponse(200, "ok")}; });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
    Http http;
    // The name goes to SetRequestHeader, and sentLine is the exact line expected on the wire. Its
    // closing CRLF keeps a longer value from matching.
    struct Row {
        const char *name;
        const char *value;
        const char *sentLine;
    };
    // The spellings vary on purpose in case and hyphens: ACCEPTLANGUAGE has to leave as
    // Accept-Language, while X-Extra is an ordinary field sent under its own name.
    const Row rows[] = {
        {"accept", "text/plain", "Accept: text/plain\r\n"},
        {"AcceptCharset", "utf-8", "Accept-Charset: utf-8\r\n"},
        {"ACCEPTLANGUAGE", "de", "Accept-Language: de\r\n"},
        {"Referer", "http://from.test/", "Referer: http://from.test/\r\n"},
        {"Connection", "keep-alive", "Connection: keep-alive\r\n"},
        {"User-Agent", "tester/1", "User-Agent: tester/1\r\n"},
        {"X-Extra", "one", "X-Extra: one\r\n"},
    };
    for (const Row &row : rows) {
        http.SetRequestHeader(row.name, row.value);
        EXPECT_EQ(http.GetRequestHeader(row.name).utf8(), row.value) << row.name;
        EXPECT_TRUE(http.HasRequestHeader(row.name)) << row.name;
    }
    // An ordinary field of the same meaning goes as well.
    http.SetRequestHeader("Accept-Charset", "iso-8859-2");
    http.SetRequestHeader("Host", "virtual.test");
    EXPECT_FALSE(http.get_AutoAddHostHeader());
    EXPECT_EQ(str(http.QuickGet(url)), "ok");
    std::string sent = headerOf(server.requests().back());
    for (const Row &row : rows)
        EXPECT_EQ(count(sent, row.sentLine), 1u) << row.name << "\n" << sent;
    EXPECT_EQ(count(sent, "Accept-Charset: iso-8859-2\r\n"), 1u) << sent;
    // The two counts work together: one Host line in total, and that line is the custom one, so
    // none built from the URL was added beside it.
    EXPECT_EQ(count(sent, "Host: "), 1u) << sent;
    EXPECT_EQ(count(sent, "Host: virtual.test\r\n"), 1u) << sent;

    http.RemoveRequestHeader("Referer");
    EXPECT_TRUE(http.GetRequestHeader("Referer").isNull());
    EXPECT_FALSE(http.HasRequestHeader("Referer"));
    // Setting an empty value removes the field instead of sending it blank.
    http.SetRequestHeader("X-Extra", "");
    EXPECT_FALSE(http.HasRequestHeader("X-Extra"));
    http.RemoveRequestHeader("Accept-Charset");
    // Turning this on discards the Host value set by hand, so the next request names the host of
    // the URL again.
    http.put_AutoAddHostHeader(true);
    EXPECT_FALSE(http.HasRequestHeader("Host"));
    http.QuickGet(url);
    sent = headerOf(server.requests().back());
    EXPECT_EQ(sent.find("Referer:"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("X-Extra:"), std::string::npos) << sent;
    // This looks for the value, not the field name, because the AcceptCharset keyword set earlier
    // may still send its own Accept-Charset line.
    EXPECT_EQ(sent.find("iso-8859-2"), std::string::npos) << sent;
    // The match stops at the colon because the server's port is known only at run time.
    EXPECT_EQ(count(sent, "Host: 127.0.0.1:"), 1u) << sent;
}

TEST(Http, GetsAndTheirResults) {
    // The spaces round each path make it match the whole target of the request line. Any other
    // path, including /text where /moved leads, gets the 200 reply, whose body holds the
    // windows-1252 byte E9.
    ScriptedHttpServer server([](const Request &r) {
        const std::string line = r.line();
        if (line.find(" /missing ") != std::string::npos)
            return Reply{httpResponse(404, "not here\n", "Content-Type: text/plain\r\n")};
        if (line.find(" /moved ") != std::string::npos)
            return Reply{"HTTP/1.1 302 Found\r\nLocation: /text\r\nContent-Length: 0\r\n\r\n"};
        return Reply{httpResponse(200, "caf\xe9\n",
                                  "Content-Type: text/plain; charset=windows-1252\r\n"
                                  "Last-Modified: Tue, 15 Nov 1994 08:12:31 GMT\r\n")};
    });
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    Http http;
    // The 404 carries a body, yet the byte result is empty and the string result null; status and
    // content type are still recorded.
    EXPECT_TRUE(http.QuickGet(base + "/missing").empty());
    EXPECT_EQ(http.get_LastStatus(), 404);
    EXPECT_EQ(http.get_LastContentType().utf8(), "text/plain");
    EXPECT_TRUE(http.QuickGetStr(base + "/missing").isNull());

    // The declared charset drives the conversion: byte E9 arrives as C3 A9 in UTF-8. The relative
    // Location /text is resolved against the first URL, which gives base + "/text".
    EXPECT_EQ(http.QuickGetStr(base + "/moved").utf8(), "caf\xc3\xa9\n");
    EXPECT_TRUE(http.get_WasRedirected());
    EXPECT_EQ(http.get_FinalRedirectUrl().utf8(), base + "/text");
    EXPECT_EQ(http.get_LastModDate().utf8(), "1994-11-15");
    const std::string header = http.get_LastResponseHeader().utf8();
    EXPECT_EQ(header.find("HTTP/1.1"), std::string::npos) << header;
    EXPECT_NE(header.find("Last-Modified: Tue, 15 Nov 1994 08:12:31 GMT"), std::string::npos);

    // A prepared request keeps its result to itself.
    HttpRequest request;
    request.put_Path("/missing");
    auto response = http.SynchronousRequest("127.0.0.1", server.port(), false, &request);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->get_StatusCode(), 404);
    // This 200 is left over from the redirected fetch above; the 404 shows only in the response
    // object.
    EXPECT_EQ(http.get_LastStatus(), 200);
    // Nothing is expected to listen on port 1, so the failed connection gives null and a logged
    // reason.
    EXPECT_EQ(http.SynchronousRequest("127.0.0.1", 1, false, &request), nullptr);
    EXPECT_FALSE(http.get_LastErrorText().utf8().empty());
}
