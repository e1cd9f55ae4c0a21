/*
 * Exercises a cookie that holds name/value pairs next to its domain, path, expiry text and numeric
 * attributes. Pairs are looked up by position but replaced by name, so setting a known name again
 * does not add a pair. A request is matched against the domain and path texts, where a leading dot
 * on the domain widens the match from one host to the hosts below it. Expiry is answered from the
 * text given to setExpire, and clear puts the object back to the values of a new one.
 */
#include "web/cookies/Cookie.h"

#include <gtest/gtest.h>

#include <string>

using vantrel::Cookie;
using vantrel::StringBuffer;

namespace {

std::string pairAt(const Cookie &cookie, int index) {
    StringBuffer name;
    StringBuffer value;
    if (!cookie.getNameAt(index, name) || !cookie.getValueAt(index, value))
        return "<none>";
    return std::string(name.getString()) + "=" + value.getString();
}

} // namespace

TEST(Cookie, PairsAreReplacedByNameIgnoringCase) {
    Cookie cookie;
    EXPECT_EQ(cookie.getNumPairs(), 0);
    cookie.setNameValue("SID", "1");
    cookie.setNameValue("lang", "en");
    cookie.setNameValue("sid", "2");
    cookie.setNameValue("empty", nullptr);
    ASSERT_EQ(cookie.getNumPairs(), 3);
    // The first pair keeps its name as first written.
    EXPECT_EQ(pairAt(cookie, 0), "SID=2");
    EXPECT_EQ(pairAt(cookie, 1), "lang=en");
    EXPECT_EQ(pairAt(cookie, 2), "empty=");

    // The buffer starts with text in it so that the checks below show a failed lookup empties its
    // output instead of leaving the old content.
    StringBuffer out("stale");
    EXPECT_FALSE(cookie.getNameAt(3, out));
    EXPECT_STREQ(out.getString(), "");
    out.setString("stale");
    EXPECT_FALSE(cookie.getValueAt(-1, out));
    EXPECT_STREQ(out.getString(), "");
}

TEST(Cookie, ClearResetsEveryMember) {
    Cookie cookie;
    cookie.setNameValue("a", "b");
    cookie.setDomain(".example.com");
    cookie.setPath("/docs");
    cookie.setExpire("Wed, 09 Jun 2021 10:18:14 GMT");
    cookie.setVersion(1);
    cookie.setSecure(1);
    cookie.setDiscard(1);
    cookie.setMaxAge(3600);
    EXPECT_STREQ(cookie.getDomain(), ".example.com");
    EXPECT_STREQ(cookie.getPath(), "/docs");
    EXPECT_STREQ(cookie.getExpire(), "Wed, 09 Jun 2021 10:18:14 GMT");
    EXPECT_EQ(cookie.getVersion(), 1);
    EXPECT_EQ(cookie.getSecure(), 1);
    EXPECT_EQ(cookie.getDiscard(), 1);
    EXPECT_EQ(cookie.getMaxAge(), 3600);

    cookie.clear();
    EXPECT_EQ(cookie.getNumPairs(), 0);
    EXPECT_STREQ(cookie.getDomain(), "");
    EXPECT_STREQ(cookie.getPath(), "");
    EXPECT_STREQ(cookie.getExpire(), "");
    EXPECT_EQ(cookie.getVersion(), 0);
    EXPECT_EQ(cookie.getSecure(), 0);
    EXPECT_EQ(cookie.getDiscard(), 0);
    EXPECT_EQ(cookie.getMaxAge(), 0);
    cookie.setDomain(nullptr);
    EXPECT_STREQ(cookie.getDomain(), "");
}

TEST(Cookie, MatchesHostsAndPathsAsRfc6265Says) {
    struct Case {
        const char *what;
        const char *domain;
        const char *path;
        const char *host;
        const char *requestPath;
        bool matches;
    };
    const Case cases[] = {
        {"host-only, same host", "www.example.com", "", "www.example.com", "/", true},
        {"host-only, case ignored", "www.example.com", "", "WWW.Example.com", "/", true},
        {"host-only, not a host below", "example.com", "", "www.example.com", "/", false},
        {"domain cookie, the domain itself", ".example.com", "", "example.com", "/", true},
        {"domain cookie, a host below", ".example.com", "", "a.b.example.com", "/", true},
        {"domain cookie, a name that only ends alike", ".example.com", "", "badexample.com", "/",
         false},
        {"domain cookie, never an IP address", ".0.0.1", "", "127.0.0.1", "/", false},
        {"path prefix", "h", "/docs", "h", "/docs/a", true},
        {"path prefix inside a segment", "h", "/docs", "h", "/docsXYZ", true},
        {"other path", "h", "/docs", "h", "/other", false},
        {"root path", "h", "/", "h", "/anything", true},
        {"no request path", "h", "/docs", "h", nullptr, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Cookie cookie;
        cookie.setDomain(c.domain);
        cookie.setPath(c.path);
        EXPECT_EQ(cookie.matches(c.host, c.requestPath), c.matches);
    }
}

TEST(Cookie, ExpiryComesFromTheExpireText) {
    Cookie cookie;
    int64_t when = 0;
    EXPECT_FALSE(cookie.getExpiryTime(when));
    EXPECT_FALSE(cookie.isExpiredAt(0));
    cookie.setExpire("Thu, 01 Jan 1970 00:01:40 GMT");
    ASSERT_TRUE(cookie.getExpiryTime(when));
    // One minute and 40 seconds after the epoch is 100, and a cookie is expired from that very
    // second on: 100 is expired, 99 is not.
    EXPECT_EQ(when, 100);
    EXPECT_TRUE(cookie.isExpiredAt(100));
    EXPECT_FALSE(cookie.isExpiredAt(99));
    cookie.setExpire("not a date");
    // Text that cannot be parsed gives no expiry time, so even a moment far in the future does not
    // expire the cookie.
    EXPECT_FALSE(cookie.isExpiredAt(1LL << 40));
    // Max-Age=0 is not the same as no Max-Age.
    Cookie other;
    EXPECT_FALSE(other.hasMaxAge());
    other.setMaxAge(0);
    EXPECT_TRUE(other.hasMaxAge());
    other.clear();
    EXPECT_FALSE(other.hasMaxAge());
}
