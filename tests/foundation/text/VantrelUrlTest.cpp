#include "foundation/text/VantrelUrl.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using vantrel::DataBuffer;
using vantrel::StringBuffer;
using vantrel::VantrelUrl;

namespace {

std::string text(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

std::string bytes(const DataBuffer &db) {
    return std::string(reinterpret_cast<const char *>(db.getData2()), db.getSize());
}

} // namespace

TEST(VantrelUrl, CracksUrls) {
    struct Case {
        const char *what;
        const char *url;
        const char *host;
        int port;
        const char *login;
        const char *password;
        const char *path;
        const char *query;
        const char *fragment;
    };
    const Case cases[] = {
        {"every part", "https://joe:s3cret@WWW.Example.COM:8443/a/b.html?x=1&y=2#top",
         "www.example.com", 8443, "joe", "s3cret", "/a/b.html", "x=1&y=2", "top"},
        {"host only", "http://example.com", "example.com", 80, "", "", "/", "", ""},
        {"host and port", "http://example.com:8080", "example.com", 8080, "", "", "/", "", ""},
        {"query right after the host", "http://example.com?q=1", "example.com", 80, "", "", "/",
         "q=1", ""},
        {"https default port", "HTTPS://example.com/", "example.com", 443, "", "", "/", "", ""},
        {"ftp scheme", "ftp://files.example.com/pub/x.tgz", "files.example.com", 80, "", "",
         "/pub/x.tgz", "", ""},
        {"backslashes are slashes", "http:\\\\example.com\\dir\\f.txt", "example.com", 80, "", "",
         "/dir/f.txt", "", ""},
        {"file URL with a drive letter", "file:///C:/dir/f.txt", "", 80, "", "", "/dir/f.txt", "",
         ""},
        {"drive letter without a scheme", "c:\\temp\\x.htm", "", 80, "", "", "/temp/x.htm", "", ""},
        {"one-letter host with a port", "http://a:8080/x", "a", 8080, "", "", "/x", "", ""},
        {"no scheme", "www.example.com/x", "www.example.com", 80, "", "", "/x", "", ""},
        {"@ in the query without a slash after it", "http://example.com/p?mail=a@b.com",
         "example.com", 80, "", "", "/p", "mail=a@b.com", ""},
        {"@ in the path is not user info", "http://a.com/@b.com/x", "a.com", 80, "", "",
         "/@b.com/x", "", ""},
        {"@ in the query before a slash", "http://a.com?x=u:p@b.com/y", "a.com", 80, "", "", "/",
         "x=u:p@b.com/y", ""},
        {"@ in the fragment", "http://a.com#u:p@b.com/y", "a.com", 80, "", "", "/", "",
         "u:p@b.com/y"},
        {"user info without a path", "http://user:pw@h.com", "h.com", 80, "user", "pw", "/", "",
         ""},
        {"user info without a colon sets no login", "http://joe@h.com/", "h.com", 80, "", "", "/",
         "", ""},
        {"the last @ ends the user info", "http://u:p@ss:w@h.com:81/", "h.com", 81, "u", "p@ss:w",
         "/", "", ""},
        {"fragment right after the host", "http://h.com#frag", "h.com", 80, "", "", "/", "",
         "frag"},
        {"the first # starts the fragment", "http://h.com/p#a?b#c", "h.com", 80, "", "", "/p", "",
         "a?b#c"},
        {"query with a slash", "http://h.com?q=/x", "h.com", 80, "", "", "/", "q=/x", ""},
        {"unreadable port keeps the default", "https://h.com:abc/", "h.com", 443, "", "", "/", "",
         ""},
        {"port out of range keeps the default", "http://h.com:99999999999/", "h.com", 80, "", "",
         "/", "", ""},
        {"host cut and trimmed", "http:// H.com%20x/ a ", "h.com", 80, "", "", "/ a", "", ""},
        {"host bytes above 0x7F keep their case",
         "http://B\xC3\x9C"
         "CHER.de/",
         "b\xC3\x9C"
         "cher.de",
         80, "", "", "/", "", ""},
        {"empty text", "", "", 80, "", "", "/", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StringBuffer host("x"), login("x"), password("x"), path("x"), query("x"), fragment("x");
        int32_t port = -1;
        ASSERT_TRUE(
            VantrelUrl::crackUrl(c.url, host, port, login, password, path, query, fragment));
        EXPECT_EQ(text(host), c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(text(login), c.login);
        EXPECT_EQ(text(password), c.password);
        EXPECT_EQ(text(path), c.path);
        EXPECT_EQ(text(query), c.query);
        EXPECT_EQ(text(fragment), c.fragment);
    }
}

TEST(VantrelUrl, NullUrlClearsAndFails) {
    StringBuffer host("x"), login("x"), password("x"), path("x"), query("x"), fragment("x");
    int32_t port = -1;
    EXPECT_FALSE(VantrelUrl::crackUrl(nullptr, host, port, login, password, path, query, fragment));
    EXPECT_EQ(port, 80);
    for (const StringBuffer *sb : {&host, &login, &password, &path, &query, &fragment})
        EXPECT_EQ(sb->getSize(), 0);
    EXPECT_FALSE(VantrelUrl::getHostFromUrl(nullptr, host));
    EXPECT_FALSE(VantrelUrl::getPathFromUrl(nullptr, path));
}

TEST(VantrelUrl, TakesHostOrPathAlone) {
    StringBuffer host("stale"), path("stale");
    ASSERT_TRUE(VantrelUrl::getHostFromUrl("http://u:p@Mail.Example.org:25/in?x", host));
    EXPECT_EQ(text(host), "mail.example.org");
    ASSERT_TRUE(VantrelUrl::getPathFromUrl("http://u:p@Mail.Example.org:25/in?x", path));
    EXPECT_EQ(text(path), "/in");
}

TEST(VantrelUrl, CombinesUrls) {
    struct Case {
        const char *what;
        const char *base;
        const char *relative;
        std::optional<std::string> expected;
    };
    const std::string longName(1990, 'x');
    const Case cases[] = {
        {"file name replaces the last segment", "http://h.com/dir/page.html", "other.html",
         "http://h.com/dir/other.html"},
        {"parent directory", "http://h.com/a/b/page.html?x=1#top", "../img/p.png",
         "http://h.com/a/img/p.png"},
        {"upper-case https reference comes back unchanged", "http://h.com/", "HTTPS://X.com/./A",
         "HTTPS://X.com/./A"},
        {"http reference comes back unchanged", "http://h.com/", "http:g", "http:g"},
        {"empty base gives the relative text", "", "foo/../bar", "foo/../bar"},
        {"other schemes go through the resolver", "http://h.com/", "mailto:joe@h.com",
         "mailto:joe@h.com"},
        {"base without a scheme fails", "dir/page.html", "x.html", std::nullopt},
        {"result over 1999 characters fails", "http://h.com/", longName.c_str(), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StringBuffer out("stale");
        bool ok = VantrelUrl::combineUrl(StringBuffer(c.base), StringBuffer(c.relative), out);
        EXPECT_EQ(ok, c.expected.has_value());
        EXPECT_EQ(text(out), c.expected.value_or(""));
    }
}

TEST(VantrelUrl, CombineMayWriteOverItsArguments) {
    StringBuffer base("http://h.com/a/b"), relative("c");
    ASSERT_TRUE(VantrelUrl::combineUrl(base, relative, base));
    EXPECT_EQ(text(base), "http://h.com/a/c");
    ASSERT_TRUE(VantrelUrl::combineUrl(base, relative, relative));
    EXPECT_EQ(text(relative), "http://h.com/a/c");
}

TEST(VantrelUrl, SetsUrlText) {
    StringBuffer out("old");
    VantrelUrl::setUrlText("http://h.com/", out);
    EXPECT_EQ(text(out), "http://h.com/");
    VantrelUrl::setUrlText(nullptr, out);
    EXPECT_EQ(out.getSize(), 0);
}

TEST(VantrelUrl, FormEncodes) {
    struct Case {
        const char *what;
        std::string in;
        const char *out;
    };
    const Case cases[] = {
        {"blank and ampersand", "a b&c", "a+b%26c"},
        {"letters and digits stay", "AZaz09", "AZaz09"},
        {"unreserved marks are encoded too", "-._~", "%2D%2E%5F%7E"},
        {"plus and percent", "+%", "%2B%25"},
        {"zero and 8-bit bytes", std::string("\0\x7F\x80\xFF", 4), "%00%7F%80%FF"},
        {"empty", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DataBuffer in;
        in.append(c.in);
        StringBuffer out("pre:");
        ASSERT_TRUE(VantrelUrl::urlEncode(in, out));
        EXPECT_EQ(text(out), std::string("pre:") + c.out);

        StringBuffer inPlace(c.in.data(), static_cast<int>(c.in.size()), 0);
        ASSERT_TRUE(VantrelUrl::urlEncodeInPlace(inPlace));
        EXPECT_EQ(text(inPlace), c.out);
    }
}

TEST(VantrelUrl, FormDecodesWithoutReadingPastTheEnd) {
    struct Case {
        const char *what;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plus and escape", "a+b%26c", "a b&c"},
        {"escape digits in either case", "%e9%C3%fF", "\xE9\xC3\xFF"},
        {"zero byte", "a%00b", std::string("a\0b", 3)},
        {"percent with one digit at the end is kept", "a+b%26c%2", "a b&c%2"},
        {"lone percent at the end is kept", "100%", "100%"},
        {"percent with non-hex digits is kept", "%zz%4g%g4", "%zz%4g%g4"},
        {"a kept percent does not swallow the next escape", "%%41", "%A"},
        {"8-bit bytes pass", "\xC3\xA9+", "\xC3\xA9 "},
        {"empty", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A counted buffer with no slack, so a read past the end shows under the sanitizer.
        StringBuffer in(c.in.data(), static_cast<int>(c.in.size()), 0);
        DataBuffer out;
        out.append(std::string("pre:"));
        ASSERT_TRUE(VantrelUrl::urlDecode(in, out));
        EXPECT_EQ(bytes(out), "pre:" + c.out);

        ASSERT_TRUE(VantrelUrl::urlDecodeInPlace(in));
        EXPECT_EQ(text(in), c.out);
    }
}

TEST(VantrelUrl, FindsTheBaseDomain) {
    struct Case {
        const char *what;
        const char *host;
        const char *domain;
    };
    const Case cases[] = {
        {"three labels under com", "www.example.com", "example.com"},
        {"two labels under a country", "example.de", "example.de"},
        {"generic domain with many labels", "a.b.c.example.museum", "example.museum"},
        {"shared hosting keeps the customer", "joe.blogspot.com", "joe.blogspot.com"},
        {"shared hosting under net", "ann.homestead.net", "ann.homestead.net"},
        {"shared hosting only with three labels", "www.joe.blogspot.com", "blogspot.com"},
        {"shared hosting label under org does not count", "joe.blogspot.org", "blogspot.org"},
        {"co under a country", "a.b.c.co.uk", "c.co.uk"},
        {"com under a country", "shop.example.com.au", "example.com.au"},
        {"gov under a two-letter country", "www.health.gov.au", "health.gov.au"},
        {"gov without a third label", ".gov.au", "gov.au"},
        {"gov under a longer label", "www.x.gov.info2", "gov.info2"},
        {"other second level", "www.example.co.jp.xx", "jp.xx"},
        {"US state", "www.city.ca.us", "city.ca.us"},
        {"US federal", "www.agency.fed.us", "agency.fed.us"},
        {"US other", "www.example.abc.us", "abc.us"},
        {"one label", "localhost", "localhost"},
        {"port cut off", " www.example.com:8080", "example.com"},
        {"query text cut off", "www.example.com?x=1", "example.com"},
        {"empty", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StringBuffer out("stale");
        VantrelUrl::getBaseDomain(StringBuffer(c.host), out);
        EXPECT_EQ(text(out), c.domain);
    }
}

TEST(VantrelUrl, CrackMayReadFromAnOutput) {
    StringBuffer path("HTTP://H.com/a/b?q");
    ASSERT_TRUE(VantrelUrl::getPathFromUrl(path.getString(), path));
    EXPECT_EQ(text(path), "/a/b");
    StringBuffer host("http://u:p@H.com/");
    ASSERT_TRUE(VantrelUrl::getHostFromUrl(host.getString(), host));
    EXPECT_EQ(text(host), "h.com");
}
