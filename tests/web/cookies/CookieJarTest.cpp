#include "web/cookies/CookieJar.h"

#include "foundation/text/StringBuffer.h"
#include "web/cookies/Cookie.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using vantrel::Cookie;
using vantrel::CookieJar;
using vantrel::StringBuffer;

namespace {

Cookie *makeCookie(const char *domain, const char *path, const char *pairs, bool secure = false,
                   const char *expire = "") {
    auto *c = new Cookie();
    c->setDomain(domain);
    c->setPath(path);
    c->setSecure(secure ? 1 : 0);
    c->setExpire(expire);
    std::string text(pairs);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(';', at);
        if (end == std::string::npos)
            end = text.size();
        std::string pair = text.substr(at, end - at);
        size_t eq = pair.find('=');
        c->setNameValue(pair.substr(0, eq).c_str(), pair.substr(eq + 1).c_str());
        at = end + 1;
    }
    return c;
}

std::string header(const CookieJar &jar, const char *host, const char *path, bool tls,
                   int64_t now = 1000) {
    StringBuffer out;
    jar.getCookieHeaderValue(host, path, tls, now, out);
    return out.getString();
}

} // namespace

TEST(CookieJar, BuildsTheCookieLine) {
    CookieJar jar;
    jar.addCookie(makeCookie(".example.com", "/", "a=1;b=two words"));
    jar.addCookie(makeCookie("www.example.com", "/docs", "a=2;c=3"));
    jar.addCookie(makeCookie("www.example.com", "/", "s=secret", true));
    jar.addCookie(
        makeCookie("www.example.com", "/", "old=1", false, "Thu, 01 Jan 1970 00:00:10 GMT"));

    // Only the first pair of a name goes; a value with a blank is quoted.
    EXPECT_EQ(header(jar, "www.example.com", "/docs/x", false), "a=1; b=\"two words\"; c=3");
    // Secure cookies only over TLS; expired ones never.
    EXPECT_EQ(header(jar, "www.example.com", "/", true), "a=1; b=\"two words\"; s=secret");
    // Host-only cookies stay with their host.
    EXPECT_EQ(header(jar, "api.example.com", "/docs", true), "a=1; b=\"two words\"");
    EXPECT_EQ(header(jar, "example.org", "/", true), "");
}

TEST(CookieJar, MergesByDomainAndPath) {
    CookieJar jar;
    jar.addCookie(makeCookie(".example.com", "/", "a=1"));
    std::unique_ptr<Cookie> update(makeCookie(".EXAMPLE.com", "/", "a=9;b=2"));
    jar.mergeCookie(*update);
    std::unique_ptr<Cookie> other(makeCookie(".example.com", "/x", "c=3"));
    jar.mergeCookie(*other);
    ASSERT_EQ(jar.getNumCookies(), 2);
    EXPECT_EQ(header(jar, "example.com", "/x", false), "a=9; b=2; c=3");
    EXPECT_EQ(jar.findCookie(".example.com", "/X"), jar.getCookieAt(1));
    EXPECT_EQ(jar.findCookie(".example.com", "/y"), nullptr);
}

TEST(CookieJar, HoldsTheCookieLineToItsCap) {
    CookieJar jar;
    // 400 pairs of 41 bytes each, 43 with the separator: 17 KB of line, twice the cap.
    const std::string value(36, 'v');
    for (int i = 0; i < 400; ++i)
        jar.addCookie(
            makeCookie("h.example", "/", ("c" + std::to_string(100 + i) + "=" + value).c_str()));
    // A pair too long to fit even alone; a short one after it still fits.
    jar.addCookie(makeCookie("h.example", "/", ("big=" + std::string(9000, 'b')).c_str()));
    jar.addCookie(makeCookie("h.example", "/", "z=1"));
    StringBuffer out;
    const int leftOut = jar.getCookieHeaderValue("h.example", "/", false, 1000, out);
    const std::string line = out.getString();
    ASSERT_LE(line.size(), static_cast<size_t>(CookieJar::kMaxCookieLineBytes));
    // Whole pairs only, in order, the last one of the fitting run complete.
    const int fitting = (CookieJar::kMaxCookieLineBytes + 2) / 43;
    EXPECT_EQ(leftOut, 400 - fitting + 1);
    EXPECT_EQ(line.rfind("c100=" + value, 0), 0u);
    EXPECT_NE(line.find("; c" + std::to_string(100 + fitting - 1) + "=" + value + "; z=1"),
              std::string::npos)
        << line.substr(line.size() - 100);
    EXPECT_EQ(line.find("big="), std::string::npos);
    // Under the cap nothing is left out.
    CookieJar small;
    small.addCookie(makeCookie("h.example", "/", "a=1;b=2"));
    EXPECT_EQ(small.getCookieHeaderValue("h.example", "/", false, 1000, out), 0);
    EXPECT_STREQ(out.getString(), "a=1; b=2");
}
