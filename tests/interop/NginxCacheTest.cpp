// The public Http and Cache against nginx from tests/servers/nginx.sh (RFC 9111): responses
// kept and revalidated by ETag, refused by their Cache-Control, a 404 in the disk cache; and
// the HttpResponse and LastModDate readings beside Python's http.cookies and email.utils.
#include <Vantrel/Cache.h>
#include <Vantrel/Http.h>
#include <Vantrel/HttpRequest.h>
#include <Vantrel/HttpResponse.h>

#include "binding/runtime/NativeAccess.h"
#include "include/web/HttpMan.h"
#include "tests/support/HttpServers.h"
#include "tests/support/TestServers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

using Vantrel::ByteArray;
using Vantrel::Cache;
using Vantrel::DateTime;
using Vantrel::Http;
using Vantrel::HttpRequest;
using Vantrel::NativeAccess;
namespace vt = vantrel::test;

namespace {

std::string str(const ByteArray &b) {
    return std::string(b.begin(), b.end());
}

// The client and the cache object share one temporary directory: m_http fills it and m_cache looks
// into it. googletest builds a new fixture for each test, so a test starts with an empty cache,
// and the file counts cover only its own requests.
class NginxCache : public ::testing::Test {
protected:
    void SetUp() override {
        VT_REQUIRE_NGINX();
        // Both roots must be the same path, or m_cache could not see what m_http has stored.
        m_http.AddCacheRoot(m_dir.path());
        m_cache.AddRoot(m_dir.path());
    }
    static std::string url(const std::string &path) {
        return "http://localhost:" + std::to_string(vt::nginxPort(vt::NginxServer::Plain)) + path;
    }
    // The access log is shared by all requests to the server. Tests put a unique tag into the
    // query string and count only the lines that carry it, which tells a request that reached
    // nginx from one answered by the cache.
    static std::vector<std::string> logged(const std::string &tag, size_t expected = 0) {
        return vt::logLinesWith(vt::nginxDir() + "/access.log", tag, expected);
    }
    // The search is recursive, so a file counts at whatever depth the cache puts it. The extension
    // is compared with its dot, as in ".dat".
    int filesEnding(const std::string &extension) {
        int n = 0;
        for (const auto &e : std::filesystem::recursive_directory_iterator(m_dir.path()))
            if (e.is_regular_file() && e.path().extension() == extension)
                ++n;
        return n;
    }

    // Declared first and so destroyed last, after the two objects that use the directory.
    vt::TempDir m_dir;
    Http m_http;
    Cache m_cache;
};

} // namespace

TEST_F(NginxCache, FreshHitsThenARevalidationByETag) {
    const std::string tag = vt::uniqueTag();
    const std::string u = url("/cache/expires.txt?" + tag);
    const std::string file = vt::readFileBytes(vt::nginxDir() + "/www/cache/expires.txt");
    EXPECT_EQ(str(m_http.QuickGet(u)), file) << m_http.get_LastErrorText().utf8();
    EXPECT_EQ(str(m_http.QuickGet(u)), file);
    // Two GETs and one log line: the second body came from the cache.
    ASSERT_EQ(logged(tag, 1).size(), 1u);
    EXPECT_NE(logged(tag)[0].find(" 200 "), std::string::npos);
    // nginx logs an absent field as "-" and a quote as \x22.
    EXPECT_NE(logged(tag)[0].find("inm=\"-\""), std::string::npos) << logged(tag)[0];
    const DateTime first = m_cache.GetExpiration(u);
    EXPECT_NE(first, DateTime());
    EXPECT_EQ(m_cache.GetEtag(u).utf8().front(), '"');

    // "expires 1s": two seconds on, the next GET asks under If-None-Match and gets a 304.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(str(m_http.QuickGet(u)), file) << m_http.get_LastErrorText().utf8();
    // The 304 stays inside the client. The caller sees status 200 and the stored body.
    EXPECT_EQ(m_http.get_LastStatus(), 200);
    const auto lines = logged(tag, 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find(" 304 "), std::string::npos) << lines[1];
    std::string etag = m_cache.GetEtag(u).utf8();
    // Writes the ETag the way nginx logs it. The replacement is four characters long, so the
    // search goes on at + 4: in "ab" with its quotes, the quote at 0 is replaced and the next one
    // is found at 6.
    for (size_t at = etag.find('"'); at != std::string::npos; at = etag.find('"', at + 4))
        etag.replace(at, 1, "\\x22");
    EXPECT_NE(lines[1].find("inm=\"" + etag + "\""), std::string::npos) << lines[1];
    // The 304 must also renew the stored expiry. The GET that follows at once is then fresh again
    // and adds no third log line.
    EXPECT_GT(m_cache.GetExpiration(u), first);
    EXPECT_EQ(str(m_http.QuickGet(u)), file);
    EXPECT_EQ(logged(tag, 2).size(), 2u);
}

TEST_F(NginxCache, RefusingResponsesLeaveNoFile) {
    for (const char *name : {"no-cache", "no-store", "private-max-age-0", "no-store-no-cache",
                             "no-cache-must-revalidate", "expires-0"}) {
        const std::string tag = vt::uniqueTag();
        const std::string u = url(std::string("/cache/") + name + ".txt?" + tag);
        EXPECT_FALSE(m_http.QuickGet(u).empty()) << name;
        EXPECT_FALSE(m_http.QuickGet(u).empty()) << name;
        // Two log lines for two GETs mean that neither was answered from the cache.
        EXPECT_EQ(logged(tag, 2).size(), 2u) << name;
        EXPECT_FALSE(m_cache.IsCached(u)) << name;
    }
    // The directory is kept through the loop, so this one count covers all six responses.
    EXPECT_EQ(filesEnding(".dat"), 0);
    // A response with only a Last-Modified date ten days old stays fresh for a quarter of that.
    const std::string tag = vt::uniqueTag();
    // Ten days give two and a half days of freshness, so the second GET sends no request. The one
    // .dat file also shows that the zero above was counted with the right extension.
    const std::string u = url("/cache/lastmod.txt?" + tag);
    m_http.QuickGet(u);
    m_http.QuickGet(u);
    EXPECT_EQ(logged(tag, 1).size(), 1u);
    EXPECT_EQ(filesEnding(".dat"), 1);
}

TEST_F(NginxCache, TheDiskCacheTakesA404AndTheStoreDoesNot) {
    const std::string tag = vt::uniqueTag();
    const std::string u = url("/cache/missing.txt?" + tag);
    EXPECT_TRUE(m_http.QuickGet(u).empty());
    EXPECT_EQ(m_http.get_LastStatus(), 404);
    EXPECT_TRUE(m_http.QuickGet(u).empty());
    // With the default settings the 404 is not kept, so both GETs reach nginx.
    EXPECT_EQ(logged(tag, 2).size(), 2u);
    EXPECT_EQ(filesEnding(".dat"), 0);

    // No public member chooses the disk cache; the settings do.
    NativeAccess::native(m_http)->settings().cacheKind = 1;
    EXPECT_TRUE(m_http.QuickGet(u).empty());
    EXPECT_TRUE(m_http.QuickGet(u).empty());
    EXPECT_EQ(m_http.get_LastStatus(), 404);
    // Two requests came from the first half. Of the two made since the switch only the first went
    // out, and the other got its 404 status from the disk cache, which makes three.
    EXPECT_EQ(logged(tag, 3).size(), 3u);
    EXPECT_EQ(filesEnding(".dat"), 0);
    // The disk cache writes .caf files and the store .dat files, so the two counts tell which of
    // them kept the response.
    EXPECT_EQ(filesEnding(".caf"), 1);
}

namespace {

// Each line of standard input a Set-Cookie value; for each cookie "name value path domain
// expires" in hex.
const char *kSimpleCookieScript = R"(
import http.cookies, sys
h = lambda s: s.encode().hex() or "-"
for line in sys.stdin.read().splitlines():
    c = http.cookies.SimpleCookie()
    c.load(line)
    for name, m in c.items():
        print(h(name), h(m.value), h(m["path"]), h(m["domain"]), h(m["expires"]))
)";

} // namespace

TEST_F(NginxCache, ResponseReadingsAgreeWithPython) {
    VT_REQUIRE_TOOL("python3", "python3");
    HttpRequest request;
    request.put_Path("/cache/cookie.txt");
    auto response = m_http.SynchronousRequest("localhost", vt::nginxPort(vt::NginxServer::Plain),
                                              false, &request);
    ASSERT_NE(response, nullptr) << m_http.get_LastErrorText().utf8();
    // The script reads one cookie per line, so each Set-Cookie value is passed on a line of its
    // own.
    std::string values;
    for (int i = 0; i < response->get_NumHeaderFields(); ++i)
        if (response->GetHeaderName(i).utf8() == "Set-Cookie")
            values += response->GetHeaderValue(i).utf8() + "\n";
    const auto python = vt::runCommand({"python3", "-c", kSimpleCookieScript}, values);
    ASSERT_EQ(python.exitCode, 0);
    const auto cookies = vt::fieldsPerLine(python.output);
    ASSERT_EQ(cookies.size(), 2u);
    ASSERT_EQ(response->get_NumCookies(), 2);
    // The columns are name, value, path, domain and expires. The script prints "-" for an empty
    // one, so a line still splits into five fields and the indexes hold.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(response->GetCookieName(i).utf8(), vt::fromHex(cookies[i][0]));
        EXPECT_EQ(response->GetCookieValue(i).utf8(), vt::fromHex(cookies[i][1]));
        EXPECT_EQ(response->GetCookiePath(i).utf8(), vt::fromHex(cookies[i][2]));
        EXPECT_EQ(response->GetCookieExpiresStr(i).utf8(), vt::fromHex(cookies[i][4]));
        // Neither names a domain: ours reports the host the response came from.
        EXPECT_EQ(vt::fromHex(cookies[i][3]), "");
        EXPECT_EQ(response->GetCookieDomain(i).utf8(), "localhost");
    }
    EXPECT_EQ(response->GetCookieExpires(0), DateTime(2037, 10, 21, 7, 28, 0));

    // The same request object is used again with only its path changed.
    request.put_Path("/cache/latin1.txt");
    response = m_http.SynchronousRequest("localhost", vt::nginxPort(vt::NginxServer::Plain), false,
                                         &request);
    ASSERT_NE(response, nullptr);
    const auto decoded = vt::runCommand(
        {"python3", "-c",
         "import sys; sys.stdout.write(open(sys.argv[1], 'rb').read().decode('latin-1'))",
         vt::nginxDir() + "/www/cache/latin1.txt"});
    ASSERT_EQ(decoded.exitCode, 0);
    EXPECT_EQ(response->get_BodyStr().utf8(), decoded.output);
    EXPECT_EQ(response->get_Charset().utf8(), "us-ascii");

    // LastModDate beside email.utils.parsedate of the same Last-Modified value.
    for (const char *path : {"/cache/lastmod.txt", "/small.txt"}) {
        m_http.put_FetchFromCache(false);
        ASSERT_FALSE(m_http.QuickGet(url(path)).empty());
        std::string value;
        const std::string header = m_http.get_LastResponseHeader().utf8();
        const size_t at = header.find("Last-Modified: ");
        ASSERT_NE(at, std::string::npos) << header;
        // 15 is the length of "Last-Modified: ". With the field at 40 and its line end at 84, the
        // value is 84 - 40 - 15 = 29 characters, the length of a date such as "Sun, 06 Nov 1994
        // 08:49:37 GMT".
        value = header.substr(at + 15, header.find("\r\n", at) - at - 15);
        const auto date =
            vt::runCommand({"python3", "-c",
                            "import email.utils, sys; t = email.utils.parsedate(sys.argv[1]); "
                            "print('%d-%02d-%02d' % t[:3])",
                            value});
        ASSERT_EQ(date.exitCode, 0);
        // Python's print ends the date with a newline, so one is added to ours. Only year, month
        // and day are compared, as in 1994-11-06.
        EXPECT_EQ(m_http.get_LastModDate().utf8() + "\n", date.output) << value;
    }
}
