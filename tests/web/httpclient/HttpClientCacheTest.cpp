// The GET engine with the response store and the disk cache, against a scripted loopback
// server.
#include "web/httpclient/HttpClient.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "foundation/text/XString.h"
#include "foundation/time/DateParser.h"
#include "tests/support/LogText.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TimeTestSupport.h"
#include "web/cache/CacheEntry.h"
#include "web/cache/StoreBuffer.h"
#include "web/http/HttpControl.h"
#include "web/http/HttpResult.h"
#include "web/httpclient/HttpConnPool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

using namespace vantrel;
using test::httpResponse;
using test::ScriptedHttpServer;
using Request = ScriptedHttpServer::Request;
using Reply = ScriptedHttpServer::Reply;

namespace {

std::string pathOf(const Request &r) {
    const std::string line = r.line();
    const size_t start = line.find(' ') + 1;
    return line.substr(start, line.find(' ', start) - start);
}

std::string fieldOf(const Request &r, const std::string &name) {
    const size_t at = r.raw.find("\r\n" + name + ": ");
    if (at == std::string::npos || at > r.raw.find("\r\n\r\n"))
        return "";
    const size_t start = at + name.size() + 4;
    return r.raw.substr(start, r.raw.find("\r\n", start) - start);
}

// A server whose replies come from a table of path -> handler.
class Scripted {
public:
    using Handler = std::function<Reply(const Request &)>;
    Scripted()
        : m_server([this](const Request &r) {
              auto it = m_routes.find(pathOf(r));
              return it == m_routes.end() ? Reply{httpResponse(404, "no route\n")} : it->second(r);
          }) {}
    void route(const std::string &path, Handler h) { m_routes[path] = std::move(h); }
    void route(const std::string &path, const std::string &reply) {
        m_routes[path] = [reply](const Request &) { return Reply{reply}; };
    }
    std::string url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(m_server.port()) + path;
    }
    std::vector<Request> requestsFor(const std::string &path) {
        std::vector<Request> out;
        for (const Request &r : m_server.requests())
            if (pathOf(r) == path)
                out.push_back(r);
        return out;
    }

private:
    std::map<std::string, Handler> m_routes;
    ScriptedHttpServer m_server;
};

struct Get {
    bool ok = false;
    int status = 0;
    bool fromCache = false;
    std::string body;
    std::string log;
};

class ClientCache : public ::testing::Test {
protected:
    void useStore() {
        XString root;
        root.setFromUtf8(m_dir.path().c_str());
        m_settings.responseStore.AddRoot(root);
    }
    void useDiskCache() {
        m_settings.cacheKind = 1;
        m_settings.diskCache.setRoot(0, m_dir.path().c_str());
    }
    Get get(const std::string &url) {
        DataBuffer body;
        HttpResult result;
        Logger log;
        Get g;
        g.ok = m_pool.getUrl(url.c_str(), m_settings, body, result, log);
        g.status = result.responseHeader.getStatusCode();
        g.fromCache = result.fromCache != 0;
        g.body.assign(reinterpret_cast<const char *>(body.getData2()), body.getSize());
        g.log = test::logText(log);
        return g;
    }
    int filesEnding(const std::string &extension) {
        int n = 0;
        for (const auto &e : std::filesystem::recursive_directory_iterator(m_dir.path()))
            if (e.is_regular_file() && e.path().extension() == extension)
                ++n;
        return n;
    }

    test::TempDir m_dir;
    Scripted m_server;
    HttpConnPool m_pool;
    HttpControl m_settings;
};

} // namespace

TEST_F(ClientCache, StoreKeepsWhatTheResponseAllows) {
    struct Row {
        const char *what;
        std::string fields;
        int status;
        bool ignoreNoCache;
        bool stored;
    };
    const Row rows[] = {
        {"fresh for an hour", "Cache-Control: max-age=3600\r\n", 200, false, true},
        {"no directive at all", "", 200, false, true},
        {"no-cache", "Cache-Control: no-cache\r\n", 200, false, false},
        {"no-store", "Cache-Control: no-store\r\n", 200, false, false},
        {"private, max-age=0", "Cache-Control: private, max-age=0\r\n", 200, false, false},
        {"private,max-age=0", "Cache-Control: private,max-age=0\r\n", 200, false, false},
        {"no-store, no-cache", "Cache-Control: no-store, no-cache\r\n", 200, false, false},
        {"no-cache, must-revalidate", "Cache-Control: no-cache, must-revalidate\r\n", 200, false,
         false},
        {"max-age=0 in a second field", "Cache-Control: public\r\nCache-Control: max-age=0\r\n",
         200, false, false},
        {"s-maxage=\"0\"", "Cache-Control: public, s-maxage=\"0\"\r\n", 200, false, false},
        {"Pragma no-cache", "Pragma: no-cache\r\n", 200, false, false},
        {"Expires 0", "Expires: 0\r\n", 200, false, false},
        {"a 404", "Cache-Control: max-age=3600\r\n", 404, false, false},
        {"IgnoreNoCache lifts no-cache", "Cache-Control: no-cache, must-revalidate\r\n", 200, true,
         true},
        {"IgnoreNoCache lifts Expires 0", "Expires: 0\r\n", 200, true, true},
        {"IgnoreNoCache keeps no-store out", "Cache-Control: private, no-store\r\n", 200, true,
         false},
    };
    useStore();
    int i = 0;
    for (const Row &row : rows) {
        const std::string path = "/row" + std::to_string(i++);
        // Short bodies too: a stored body of fewer than four bytes is still a hit.
        const std::string body = "ok";
        m_server.route(path, httpResponse(row.status, body, row.fields));
        m_settings.cachePolicy.ignoreNoCache = row.ignoreNoCache ? 1 : 0;
        const Get first = get(m_server.url(path));
        EXPECT_EQ(first.status, row.status) << row.what;
        EXPECT_FALSE(first.fromCache) << row.what;
        const Get second = get(m_server.url(path));
        EXPECT_EQ(second.body, body) << row.what;
        EXPECT_EQ(second.fromCache, row.stored) << row.what << "\n" << second.log;
        EXPECT_EQ(m_server.requestsFor(path).size(), row.stored ? 1u : 2u) << row.what;
        EXPECT_EQ(m_settings.responseStore.isCached(StringBuffer(m_server.url(path).c_str())),
                  row.stored)
            << row.what;
    }
}

TEST_F(ClientCache, ExpiredEntriesAreAskedForUnderConditions) {
    useStore();
    // Expired on arrival, with an ETag: the next GET asks with If-None-Match and a 304 brings
    // the stored response back with a new expiry.
    m_server.route("/etag", [](const Request &r) {
        if (fieldOf(r, "If-None-Match") == "\"v1\"")
            return Reply{"HTTP/1.1 304 Not Modified\r\nCache-Control: max-age=3600\r\n\r\n"};
        return Reply{httpResponse(200, "version one",
                                  "ETag: \"v1\"\r\nExpires: Thu, 01 Jan 2004 12:00:00 GMT\r\n")};
    });
    const Get first = get(m_server.url("/etag"));
    ASSERT_TRUE(first.ok) << first.log;
    EXPECT_NE(first.log.find("Cache updated."), std::string::npos) << first.log;
    const Get second = get(m_server.url("/etag"));
    ASSERT_TRUE(second.ok) << second.log;
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body, "version one");
    EXPECT_TRUE(second.fromCache);
    EXPECT_NE(second.log.find("Updating cache entry with new expiration."), std::string::npos);
    const Get third = get(m_server.url("/etag"));
    EXPECT_EQ(third.body, "version one");
    EXPECT_TRUE(third.fromCache);
    auto requests = m_server.requestsFor("/etag");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(fieldOf(requests[0], "If-None-Match"), "");
    EXPECT_EQ(fieldOf(requests[1], "If-None-Match"), "\"v1\"");

    // Without an ETag the entry's expiry goes as If-Modified-Since; a 200 replaces the entry.
    m_server.route("/dated", [](const Request &r) {
        if (fieldOf(r, "If-Modified-Since").empty())
            return Reply{httpResponse(200, "old", "Expires: Thu, 01 Jan 2004 12:00:00 GMT\r\n")};
        return Reply{httpResponse(200, "new", "Cache-Control: max-age=3600\r\n")};
    });
    get(m_server.url("/dated"));
    EXPECT_EQ(get(m_server.url("/dated")).body, "new");
    const Get again = get(m_server.url("/dated"));
    EXPECT_EQ(again.body, "new");
    EXPECT_TRUE(again.fromCache);
    requests = m_server.requestsFor("/dated");
    ASSERT_EQ(requests.size(), 2u);
    platform::SystemTime sent;
    ASSERT_TRUE(
        DateParser::parseRfc822Date(fieldOf(requests[1], "If-Modified-Since").c_str(), &sent))
        << requests[1].raw;
    EXPECT_EQ(sent.wYear, 2004);
    EXPECT_EQ(sent.wDay, 1);
    EXPECT_EQ(sent.wHour, 12);

    // The browser profiles send no conditions: the expired entry is fetched whole.
    m_settings.mimicFireFox = 1;
    m_server.route(
        "/plain",
        httpResponse(200, "plain", "ETag: \"p\"\r\nExpires: Thu, 01 Jan 2004 12:00:00 GMT\r\n"));
    get(m_server.url("/plain"));
    EXPECT_EQ(get(m_server.url("/plain")).body, "plain");
    requests = m_server.requestsFor("/plain");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(fieldOf(requests[1], "If-None-Match"), "");
}

TEST_F(ClientCache, DamagedStoreEntriesAreMisses) {
    useStore();
    m_server.route("/doc", httpResponse(200, "from the server", "Cache-Control: max-age=3600\r\n"));
    struct Row {
        const char *what;
        std::string buffer;
        const char *logged;
    };
    auto offsetOf = [](uint32_t v) { return std::string(reinterpret_cast<const char *>(&v), 4); };
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n";
    const Row rows[] = {
        {"offset past the end", offsetOf(1000) + header + "body", "Bad offset in cache file"},
        {"offset inside itself", offsetOf(2) + header + "body", "Bad offset in cache file"},
        {"twenty bytes or fewer", offsetOf(8) + "HTTP", "Bad offset in cache file"},
        {"no status line", offsetOf(4 + 6) + "hello!" + "0123456789abcdef", "no status line"},
    };
    for (const Row &row : rows) {
        DataBuffer stored;
        stored.append(row.buffer);
        platform::SystemTime later;
        platform::getLocalTime(later);
        later.wYear = static_cast<uint16_t>(later.wYear + 1);
        Logger quiet;
        ASSERT_TRUE(m_settings.responseStore.saveForHttp(StringBuffer(m_server.url("/doc").c_str()),
                                                         later, StringBuffer(), stored, quiet));
        const Get g = get(m_server.url("/doc"));
        EXPECT_EQ(g.body, "from the server") << row.what;
        EXPECT_FALSE(g.fromCache) << row.what;
        EXPECT_NE(g.log.find(row.logged), std::string::npos) << row.what << "\n" << g.log;
    }
    // The last GET stored a sound entry again.
    EXPECT_TRUE(get(m_server.url("/doc")).fromCache);
}

TEST_F(ClientCache, ResponsesSettingCookiesStayOutOfTheStore) {
    useStore();
    m_settings.cookieDir.setString("memory");
    m_server.route("/cookie",
                   httpResponse(200, "with cookie",
                                "Cache-Control: max-age=3600\r\nSet-Cookie: a=1; Path=/\r\n"));
    get(m_server.url("/cookie"));
    EXPECT_FALSE(get(m_server.url("/cookie")).fromCache);
    EXPECT_EQ(m_server.requestsFor("/cookie").size(), 2u);
    EXPECT_EQ(filesEnding(".dat"), 0);
}

TEST_F(ClientCache, DiskCacheKeepsStatusesUpTo499AndFollowsStoredRedirects) {
    useDiskCache();
    m_server.route("/missing", httpResponse(404, "not here"));
    m_server.route("/moved",
                   "HTTP/1.1 301 Moved\r\nLocation: /target\r\nContent-Length: 0\r\n\r\n");
    m_server.route("/target", httpResponse(200, "landed"));
    m_server.route("/secret", httpResponse(200, "secret", "Cache-Control: no-store\r\n"));
    m_server.route("/broken", [](const Request &) { return Reply{"", true}; });

    const Get missing = get(m_server.url("/missing"));
    EXPECT_EQ(missing.status, 404);
    const Get missingAgain = get(m_server.url("/missing"));
    EXPECT_EQ(missingAgain.status, 404);
    EXPECT_EQ(missingAgain.body, "not here");
    EXPECT_TRUE(missingAgain.fromCache);
    EXPECT_EQ(m_server.requestsFor("/missing").size(), 1u);

    EXPECT_EQ(get(m_server.url("/moved")).body, "landed");
    const Get moved = get(m_server.url("/moved"));
    EXPECT_TRUE(moved.ok) << moved.log;
    EXPECT_EQ(moved.body, "landed");
    EXPECT_EQ(m_server.requestsFor("/moved").size(), 1u);
    EXPECT_EQ(m_server.requestsFor("/target").size(), 1u);

    get(m_server.url("/secret"));
    EXPECT_FALSE(get(m_server.url("/secret")).fromCache);
    EXPECT_EQ(m_server.requestsFor("/secret").size(), 2u);

    // A failed request leaves a negative entry, which the next GET reports and passes over.
    EXPECT_FALSE(get(m_server.url("/broken")).ok);
    const size_t tried = m_server.requestsFor("/broken").size();
    const Get broken = get(m_server.url("/broken"));
    EXPECT_FALSE(broken.ok);
    EXPECT_NE(broken.log.find("Found negative cache entry."), std::string::npos) << broken.log;
    EXPECT_GT(m_server.requestsFor("/broken").size(), tried);
    m_settings.cachePolicy.quietNegativeEntries = 1;
    EXPECT_EQ(get(m_server.url("/broken")).log.find("Found negative cache entry."),
              std::string::npos);

    // A stored redirect whose target cannot be reached fails the GET.
    m_server.route("/to-broken",
                   "HTTP/1.1 302 Found\r\nLocation: /broken\r\nContent-Length: 0\r\n\r\n");
    EXPECT_FALSE(get(m_server.url("/to-broken")).ok);
    EXPECT_FALSE(get(m_server.url("/to-broken")).ok);
    EXPECT_EQ(m_server.requestsFor("/to-broken").size(), 1u);
    EXPECT_EQ(filesEnding(".dat"), 0);
}

TEST_F(ClientCache, HostNamesThatDoNotResolveAreMarked) {
    useDiskCache();
    const std::string host = "vt-" + std::to_string(::getpid()) + ".invalid";
    const std::string url = "http://" + host + "/";
    const Get first = get(url);
    EXPECT_FALSE(first.ok);
    EXPECT_NE(first.log.find("Domain name lookup failed."), std::string::npos) << first.log;
    const Get second = get(url);
    EXPECT_FALSE(second.ok);
    EXPECT_NE(second.log.find("Domain name is marked as invalid in the cache."), std::string::npos)
        << second.log;
    EXPECT_EQ(second.log.find("Domain name lookup failed."), std::string::npos) << second.log;

    // A mark stamped more than an hour ago is looked up again, and renewed.
    StringBuffer file;
    ASSERT_TRUE(m_settings.diskCache.pathForKey(("dns://" + host).c_str(), file));
    std::string bytes = test::readFileBytes(file.getString());
    ASSERT_GT(bytes.size(), 88u + 16u);
    bytes[88 + 12] = static_cast<char>(bytes[88 + 12] - 1); // a year earlier
    test::writeFileBytes(file.getString(), bytes);
    const Get third = get(url);
    EXPECT_NE(third.log.find("over an hour old"), std::string::npos) << third.log;
    EXPECT_NE(third.log.find("Domain name lookup failed."), std::string::npos) << third.log;
    EXPECT_NE(get(url).log.find("Domain name is marked as invalid in the cache."),
              std::string::npos);

    // A marked host that does resolve: refused while marks are consulted, cleared by the
    // connect once they are not.
    m_server.route("/", httpResponse(200, "here"));
    ASSERT_TRUE(m_settings.diskCache.dnsMarkInvalid("127.0.0.1"));
    EXPECT_NE(get(m_server.url("/")).log.find("Domain name is marked as invalid in the cache."),
              std::string::npos);
    m_settings.cachePolicy.consultMarkedHosts = 0;
    EXPECT_EQ(get(m_server.url("/")).body, "here");
    bool marked = true;
    CacheEntrySummary summary;
    EXPECT_TRUE(m_settings.diskCache.dnsLookup("127.0.0.1", marked, summary));
    EXPECT_FALSE(marked);
}

TEST(ComputeExpiry, FromExpiresMaxAgeLastModifiedOrTheDefault) {
    // Berlin is an hour ahead of UTC in March before the change to summer time.
    test::ScopedTz tz("Europe/Berlin");
    const platform::SystemTime now = test::record(2024, 3, 10, 12, 0, 0);
    struct Row {
        const char *what;
        std::string fields;
        int algorithm;
        int defaultMinutes;
        platform::SystemTime expect;
    };
    const Row rows[] = {
        {"Expires, a UTC date", "Expires: Sun, 10 Mar 2024 15:00:00 GMT\r\n", 1, 10080,
         test::record(2024, 3, 10, 16, 0, 0)},
        {"Expires wins over max-age",
         "Expires: Sun, 10 Mar 2024 15:00:00 GMT\r\nCache-Control: max-age=60\r\n", 1, 10080,
         test::record(2024, 3, 10, 16, 0, 0)},
        {"an Expires that is no date falls to max-age",
         "Expires: soon\r\nCache-Control: public, max-age=120\r\n", 1, 10080,
         test::record(2024, 3, 10, 12, 2, 0)},
        {"Last-Modified ten days back, 25 percent",
         "Last-Modified: Thu, 29 Feb 2024 11:00:00 GMT\r\n", 1, 10080,
         test::record(2024, 3, 13, 0, 0, 0)},
        {"Last-Modified without the algorithm", "Last-Modified: Thu, 29 Feb 2024 11:00:00 GMT\r\n",
         0, 10080, test::record(2024, 3, 17, 12, 0, 0)},
        {"Last-Modified in the future", "Last-Modified: Mon, 11 Mar 2024 11:00:00 GMT\r\n", 1, 60,
         test::record(2024, 3, 10, 13, 0, 0)},
        {"a default below ten minutes", "", 1, 5, test::record(2024, 3, 10, 12, 10, 0)},
    };
    for (const Row &row : rows) {
        HttpControl settings;
        settings.cachePolicy.freshnessAlgorithm = row.algorithm;
        settings.cachePolicy.defaultFreshPeriod = row.defaultMinutes;
        HttpResponseHeader header;
        header.parse(("HTTP/1.1 200 OK\r\n" + row.fields + "\r\n").c_str());
        platform::SystemTime out;
        HttpClient::computeExpiry(settings, header, out, &now);
        StringBuffer got, want;
        DateParser::systemTimeToIso8601(&out, got);
        DateParser::systemTimeToIso8601(&row.expect, want);
        EXPECT_STREQ(got.getString(), want.getString()) << row.what;
    }
}

TEST(StoreBuffer, SplitsAtItsOffset) {
    DataBuffer buffer;
    StoreBuffer::build(StringBuffer("HTTP/1.1 200 OK\r\nA: b"), DataBuffer(), buffer);
    StringBuffer header;
    int32_t offset = 0;
    ASSERT_TRUE(StoreBuffer::split(buffer.getData2(), buffer.getSize(), header, offset));
    EXPECT_STREQ(header.getString(), "HTTP/1.1 200 OK\r\nA: b");
    EXPECT_EQ(static_cast<uint32_t>(offset), buffer.getSize());
}
