/*
 * Checks how cookies from responses are accepted, stored as one XML document per registrable
 * domain, and loaded again for a request. Most tests keep the documents in a hash map: they feed
 * Set-Cookie fields in, then load a jar and compare the cookie line it builds, so each check
 * covers the whole way through the document. Others use a temporary directory to look at file
 * modes, unreadable documents and the number of reads and writes. Saving takes no time argument,
 * so checks of expiry count from the current time, not from a fixed one.
 */
#include "web/cookies/CookieMgr.h"

#include "foundation/containers/ExtPtrArray.h"
#include "foundation/containers/HashMap.h"
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"
#include "tests/support/LogText.h"
#include "tests/support/TestSupport.h"
#include "web/cookies/Cookie.h"
#include "web/cookies/CookieJar.h"
#include "web/http/HttpResponseHeader.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace vantrel;

namespace {

// A fixed time for calls whose outcome does not hang on when a cookie was saved.
constexpr int64_t kNow = 1700000000;

std::string fileName(const char *domain) {
    StringBuffer out;
    return CookieMgr::cookieFileName(domain, out) ? out.getString() : "<none>";
}

// Saves the Set-Cookie fields of a response from `host` into the store.
void receive(HashMap &store, const char *host, const std::string &setCookies, Logger &log) {
    HttpResponseHeader header;
    // Each field in `setCookies` has to end with its own line break; the one added here makes the
    // blank line that closes the header.
    header.parse(("HTTP/1.1 200 OK\r\n" + setCookies + "\r\n").c_str());
    CookieMgr::saveResponseCookies("memory", &store, header, host, log);
}

// Loads the jar from the stored document on each call, so it shows what was saved. A host without
// a jar and a jar with nothing to send both give an empty string.
std::string cookieLine(const HashMap &store, const char *host, const char *path, bool tls,
                       int64_t now = CookieMgr::currentTime()) {
    Logger log;
    std::unique_ptr<CookieJar> jar(CookieMgr::loadCookieJar("memory", &store, host, log));
    if (!jar)
        return "";
    StringBuffer out;
    jar->getCookieHeaderValue(host, path, tls, now, out);
    return out.getString();
}

} // namespace

TEST(CookieMgr, NamesDocumentsByRegistrableDomain) {
    // The name is made of the registrable domain in lower case, with dots and hyphens as
    // underscores. Under co.uk that takes three labels, under com two, and an IP address is kept
    // whole.
    EXPECT_EQ(fileName(".www.example.com"), "example_com.xml");
    EXPECT_EQ(fileName(" Shop.Example.CO.UK "), "example_co_uk.xml");
    EXPECT_EQ(fileName("my-site.com"), "my_site_com.xml");
    EXPECT_EQ(fileName("127.0.0.1"), "127_0_0_1.xml");
    EXPECT_EQ(fileName("localhost"), "localhost.xml");
    // The slashes and dots of a path do not get into the file name.
    EXPECT_EQ(fileName("../../etc/x"), "__etc_x.xml");
    EXPECT_EQ(fileName(""), "<none>");
    EXPECT_EQ(fileName("."), "<none>");
}

TEST(CookieMgr, AppliesTheReceivingRules) {
    struct Case {
        const char *what;
        const char *setCookie;
        const char *host;
        // Empty: refused.
        const char *storedDomain;
    };
    // In the expected domain a leading dot stands for a cookie shared with subdomains, and no dot
    // for one that stays with its host. A host that names itself gets the dot only if it is a
    // registrable or deeper name, not a single label, a public suffix or an address.
    const Case cases[] = {
        {"no Domain: host-only", "a=1", "www.example.com", "www.example.com"},
        {"Domain of the host itself", "a=1; Domain=WWW.example.com", "www.example.com",
         ".www.example.com"},
        {"a single-label host naming itself: host-only", "a=1; Domain=localhost", "localhost",
         "localhost"},
        {"a public suffix naming itself: host-only", "a=1; Domain=co.uk", "co.uk", "co.uk"},
        {"Domain above the host", "a=1; Domain=example.com", "www.example.com", ".example.com"},
        {"leading dot ignored", "a=1; Domain=.example.com", "www.example.com", ".example.com"},
        {"Domain of another site", "a=1; Domain=other.com", "www.example.com", ""},
        {"Domain that only ends alike", "a=1; Domain=ample.com", "www.example.com", ""},
        {"a public suffix", "a=1; Domain=com", "www.example.com", ""},
        {"a public second level", "a=1; Domain=co.uk", "www.example.co.uk", ""},
        {"registrable under a second level", "a=1; Domain=example.co.uk", "www.example.co.uk",
         ".example.co.uk"},
        {"a Domain below the host", "a=1; Domain=sub.www.example.com", "www.example.com", ""},
        {"an IP host with its own address", "a=1; Domain=127.0.0.1", "127.0.0.1", "127.0.0.1"},
        {"an IP host with a suffix", "a=1; Domain=0.0.1", "127.0.0.1", ""},
        {"a name with a control byte", "a\x01=1", "h.example", ""},
        {"a value with a control byte", "a=1\x02", "h.example", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        HttpResponseHeader header;
        header.parse(
            (std::string("HTTP/1.1 200 OK\r\nSet-Cookie: ") + c.setCookie + "\r\n\r\n").c_str());
        ExtPtrArray cookies;
        header.getSetCookies(cookies, "");
        // The refused cases get through the parser too, so the refusal comes from the check below
        // and not from a field that was dropped earlier.
        ASSERT_EQ(cookies.getSize(), 1);
        Cookie *cookie = cookies.elementAtT<Cookie>(0);
        Logger log;
        // The check also rewrites the cookie's domain, which is why the stored form is read back
        // from the same object.
        const bool accepted = CookieMgr::acceptReceived(*cookie, c.host, kNow, log);
        EXPECT_EQ(accepted, *c.storedDomain != '\0') << test::logText(log);
        if (accepted) {
            EXPECT_STREQ(cookie->getDomain(), c.storedDomain);
        }
        // The array is emptied last because `cookie` points at one of its elements.
        cookies.removeAllObjects();
    }
}

TEST(CookieMgr, MaxAgeCountsFromReceiptAndExpiredCookiesGo) {
    HashMap store(400);
    Logger log;
    // `gone` and `past` are expired on arrival. `later` has both attributes, and its Max-Age of
    // 100 seconds wins over an Expires date long past.
    receive(store, "www.example.com",
            "Set-Cookie: keep=1; Max-Age=3600\r\nSet-Cookie: gone=1; Max-Age=0\r\n"
            "Set-Cookie: past=1; Expires=Thu, 01 Jan 1970 00:00:10 GMT\r\n"
            "Set-Cookie: later=1; Max-Age=100; Expires=Thu, 01 Jan 1970 00:00:10 GMT\r\n",
            log);
    EXPECT_EQ(cookieLine(store, "www.example.com", "/", false), "keep=1; later=1");
    // An hour and a half later only nothing is left to send.
    EXPECT_EQ(cookieLine(store, "www.example.com", "/", false, CookieMgr::currentTime() + 5400),
              "");
    // A server deletes a cookie by sending it expired.
    receive(store, "www.example.com", "Set-Cookie: keep=; Max-Age=0\r\n", log);
    EXPECT_EQ(cookieLine(store, "www.example.com", "/", false), "later=1");
    receive(store, "www.example.com",
            "Set-Cookie: later=x; Expires=Thu, 01 Jan 1970 00:00:10 GMT\r\n", log);
    StringBuffer text;
    // Looks into the document itself: a cookie line leaves out expired cookies and could not tell
    // a deleted one from one still stored.
    ASSERT_TRUE(store.lookupString("example_com.xml", text));
    EXPECT_EQ(std::string(text.getString()).find("later"), std::string::npos) << text.getString();
}

TEST(CookieMgr, KeepsOneDocumentPerDomainAndOneElementPerKey) {
    HashMap store(400);
    Logger log;
    // Three hosts share one document because example.com is the registrable domain of each. The
    // third response replaces the x of the first, as name, domain and path agree.
    receive(store, "a.example.com", "Set-Cookie: x=1; Domain=example.com; Path=/\r\n", log);
    receive(store, "b.example.com", "Set-Cookie: y=2\r\n", log);
    receive(store, "c.example.com", "Set-Cookie: x=3; Domain=example.com; Path=/\r\n", log);
    StringBuffer text;
    ASSERT_TRUE(store.lookupString("example_com.xml", text));
    const std::string xml = text.getString();
    // Equal first and last positions mean that the key does not occur twice. A key is the domain,
    // a comma and the path, which is empty for `y` because it was sent without one.
    EXPECT_EQ(xml.find("key=\".example.com,/\""), xml.rfind("key=\".example.com,/\"")) << xml;
    EXPECT_NE(xml.find("key=\"b.example.com,\""), std::string::npos) << xml;
    EXPECT_EQ(cookieLine(store, "b.example.com", "/", false), "x=3; y=2");
    // `y` came without a Domain and so stays with b.example.com, though it lies in the same
    // document.
    EXPECT_EQ(cookieLine(store, "c.example.com", "/", false), "x=3");
}

TEST(CookieMgr, EachCookieKeepsItsOwnAttributes) {
    HashMap store(400);
    Logger log;
    receive(
        store, "h.example.com",
        "Set-Cookie: plain=1; Path=/\r\nSet-Cookie: safe=2; Path=/; Secure\r\n"
        "Set-Cookie: long=3; Path=/; Max-Age=86400\r\nSet-Cookie: short=4; Path=/; Max-Age=60\r\n",
        log);
    // Four cookies of one domain and path differ in Secure and lifetime. If they shared one set of
    // attributes, `safe` would leak into this line or hold the others back.
    EXPECT_EQ(cookieLine(store, "h.example.com", "/", false), "plain=1; long=3; short=4");
    EXPECT_EQ(cookieLine(store, "h.example.com", "/", true), "plain=1; safe=2; long=3; short=4");
    // After 3600 seconds `short` with its 60 is over, while `long` with 86400 is not.
    EXPECT_EQ(cookieLine(store, "h.example.com", "/", false, CookieMgr::currentTime() + 3600),
              "plain=1; long=3");
    // A cookie sent again with other attributes moves to their element.
    receive(store, "h.example.com", "Set-Cookie: plain=5; Path=/; Secure\r\n", log);
    // The old plain=1 must be gone from the element without Secure, or it would still be sent
    // here. Over TLS the cookie now comes after `safe`, whose element it joined.
    EXPECT_EQ(cookieLine(store, "h.example.com", "/", false), "long=3; short=4");
    EXPECT_EQ(cookieLine(store, "h.example.com", "/", true), "safe=2; plain=5; long=3; short=4");
}

TEST(CookieMgr, DocumentsRoundTripEveryCookieName) {
    HashMap store(400);
    Logger log;
    // Names that are no XML element names come back unchanged.
    receive(store, "h.example.com",
            "Set-Cookie: 1P_JAR=a\r\nSet-Cookie: x:y=b\r\nSet-Cookie: plain=c\r\n"
            "Set-Cookie: spaced=\"q r\"\r\n",
            log);
    // The quotes around the last value are there because it contains a blank.
    EXPECT_EQ(cookieLine(store, "h.example.com", "/", false),
              "1P_JAR=a; x:y=b; plain=c; spaced=\"q r\"");
}

TEST(CookieMgr, LoadingSkipsElementsWithoutADomain) {
    HashMap store(400);
    // The first key has no comma and the second has nothing before it, so neither gives a domain.
    // Only the third element becomes a cookie.
    store.insertString("example_com.xml",
                       "<cookies><cookie key=\"nocomma\" v=\"0\"><a>1</a></cookie>"
                       "<cookie key=\",/\" v=\"0\"><b>2</b></cookie>"
                       "<cookie key=\".example.com,/\" v=\"0\" maxAge=\"5\" discard=\"yes\">"
                       "<c>3</c></cookie></cookies>");
    Logger log;
    std::unique_ptr<CookieJar> jar(CookieMgr::loadCookieJar("memory", &store, "example.com", log));
    ASSERT_TRUE(jar);
    ASSERT_EQ(jar->getNumCookies(), 1);
    // A version-0 cookie loses max-age and discard on the way through the document.
    EXPECT_EQ(jar->getCookieAt(0)->getMaxAge(), 0);
    EXPECT_EQ(jar->getCookieAt(0)->getDiscard(), 0);
}

TEST(CookieMgr, FilesArePrivateAndNeverReplacedByAnUnreadableOne) {
    VT_RUN_UNPRIVILEGED();
    test::TempDir dir;
    Cookie cookie;
    cookie.setDomain(".example.com");
    cookie.setPath("/");
    cookie.setNameValue("a", "1");
    Logger log;
    // With a null map the documents are files in the given directory.
    ASSERT_TRUE(CookieMgr::saveCookie(dir.path().c_str(), nullptr, cookie, log))
        << test::logText(log);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("example_com.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::unique_ptr<CookieJar> jar(
        CookieMgr::loadCookieJar(dir.path().c_str(), nullptr, "www.example.com", log));
    ASSERT_TRUE(jar);
    EXPECT_EQ(jar->getNumCookies(), 1);

    // A document that does not parse stays as it was.
    test::writeFileBytes(dir.file("example_com.xml"), "no markup here");
    // The save has to fail rather than start a new document, since that would wipe out whatever
    // the file held.
    EXPECT_FALSE(CookieMgr::saveCookie(dir.path().c_str(), nullptr, cookie, log));
    EXPECT_EQ(test::readFileBytes(dir.file("example_com.xml")), "no markup here");
    // A missing directory fails.
    EXPECT_FALSE(CookieMgr::saveCookie(dir.file("missing").c_str(), nullptr, cookie, log));
}

TEST(CookieMgr, KeepsAtMostTheCapSoonestExpiryFirst) {
    HashMap store(400);
    Logger log;
    const std::string later = "; Expires=Wed, 01 Jan 2098 00:00:00 GMT\r\n";
    // 20 that end in a minute, 20 that never end, then 160 that end in 2098: 200 in all.
    std::string fields;
    for (int i = 0; i < 20; ++i)
        fields += "Set-Cookie: soon" + std::to_string(i) + "=1; Max-Age=60\r\n";
    for (int i = 0; i < 20; ++i)
        fields += "Set-Cookie: session" + std::to_string(i) + "=1\r\n";
    for (int i = 0; i < 160; ++i)
        fields += "Set-Cookie: day" + std::to_string(i) + "=1" + later;
    // All 200 cookies arrive in one response, so the cap has to hold within a single save.
    receive(store, "h.example.com", fields, log);
    std::vector<std::string> names;
    // Refills `names` from the store and returns how many there are. expectKept reads the same
    // vector, so load() has to run first after each change.
    const auto load = [&store, &names] {
        names.clear();
        // A logger of its own keeps messages from loading out of `log`, which is searched for
        // "dropped" below.
        Logger quiet;
        std::unique_ptr<CookieJar> jar(
            CookieMgr::loadCookieJar("memory", &store, "h.example.com", quiet));
        StringBuffer name;
        // The test of `jar` makes a missing document count as zero names.
        for (int i = 0; jar && i < jar->getNumCookies(); ++i) {
            for (int j = 0; j < jar->getCookieAt(i)->getNumPairs(); ++j) {
                jar->getCookieAt(i)->getNameAt(j, name);
                names.push_back(name.getString());
            }
        }
        return names.size();
    };
    // Each name with whether the store still holds it.
    const auto expectKept = [&names](std::initializer_list<std::pair<const char *, bool>> rows) {
        for (const auto &[name, kept] : rows)
            EXPECT_EQ(std::find(names.begin(), names.end(), name) != names.end(), kept) << name;
    };
    ASSERT_EQ(load(), static_cast<size_t>(CookieMgr::kMaxCookiesPerDocument));
    // The 20 short-lived ones are gone and day0, the next in line, is kept, which fits a cap of
    // 180. Session cookies have no end and so outlast those with a date.
    expectKept({{"soon0", false},
                {"soon19", false},
                {"session0", true},
                {"day0", true},
                {"day159", true}});
    EXPECT_NE(test::logText(log).find("dropped"), std::string::npos) << test::logText(log);

    // Of cookies that end alike the least recently stored go first: the 20 sent again stay,
    // the 20 after them make room for the new ones.
    fields.clear();
    // Sending day0 to day19 again makes them the latest stored, which leaves day20 to day39 as the
    // oldest of the 2098 group. The 20 new names then push out exactly those.
    for (int i = 0; i < 20; ++i)
        fields += "Set-Cookie: day" + std::to_string(i) + "=2" + later;
    for (int i = 0; i < 20; ++i)
        fields += "Set-Cookie: more" + std::to_string(i) + "=1" + later;
    receive(store, "h.example.com", fields, log);
    ASSERT_EQ(load(), static_cast<size_t>(CookieMgr::kMaxCookiesPerDocument));
    expectKept({{"day0", true},
                {"day19", true},
                {"day20", false},
                {"day39", false},
                {"day40", true},
                {"more19", true},
                {"session19", true}});
    // The cookie was kept with its new value, not the one from the first response.
    EXPECT_NE(cookieLine(store, "h.example.com", "/", false).find("day0=2"), std::string::npos);
}

TEST(CookieMgr, ReadsAndWritesTheDocumentOncePerResponse) {
    test::TempDir dir;
    // Non-blocking, so that the read in `events` fails once the queue is empty instead of waiting
    // for more.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // The watch is on the directory because the document does not exist yet and is later replaced
    // by a rename, which a watch on the file itself would not follow.
    ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_OPEN | IN_MOVED_TO), 0);
    // The opens and the renames onto the document since the last call.
    const auto events = [watch] {
        std::pair<int, int> counts{0, 0};
        // Aligned because the bytes are read as inotify_event structures.
        alignas(inotify_event) char buffer[65536];
        ssize_t n;
        while ((n = ::read(watch, buffer, sizeof buffer)) > 0) {
            for (char *p = buffer; p < buffer + n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(p);
                // Events without a name have a length of 0. Names are padded with zero bytes,
                // which the conversion to a string cuts off; files under other names are not
                // counted.
                if (e->len > 0 && std::string(e->name) == "example_com.xml") {
                    if (e->mask & IN_OPEN)
                        ++counts.first;
                    if (e->mask & IN_MOVED_TO)
                        ++counts.second;
                }
                // Records vary in size: the fixed part is followed by `len` bytes of name, padding
                // included.
                p += sizeof(inotify_event) + e->len;
            }
        }
        return counts;
    };
    std::string fields;
    for (int i = 0; i < 50; ++i)
        fields += "Set-Cookie: c" + std::to_string(i) + "=" + std::to_string(i) + "; Path=/\r\n";
    Logger log;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        HttpResponseHeader header;
        header.parse(("HTTP/1.1 200 OK\r\n" + fields + "\r\n").c_str());
        CookieMgr::saveResponseCookies(dir.path().c_str(), nullptr, header, "www.example.com", log);
        // Draining the queue here keeps the counts of the rounds apart. 50 cookies saved one by
        // one would show up as 50 renames.
        const auto [reads, writes] = events();
        // The first response finds no document to read.
        EXPECT_EQ(reads, round);
        EXPECT_EQ(writes, 1);
    }
    ::close(watch);
    std::unique_ptr<CookieJar> jar(
        CookieMgr::loadCookieJar(dir.path().c_str(), nullptr, "www.example.com", log));
    ASSERT_TRUE(jar);
    StringBuffer line;
    // These cookies have no expiry, so the fixed time does for the line. The second round replaced
    // each cookie in place, and the order of the fields is still that of the response.
    jar->getCookieHeaderValue("www.example.com", "/", false, kNow, line);
    EXPECT_EQ(std::string(line.getString()).rfind("c0=0; c1=1; ", 0), 0u) << line.getString();
}
