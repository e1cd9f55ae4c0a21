/*
 * Covers resolving a relative reference against a base URL and, separately, removing dot segments
 * from a path. Table cases pair inputs with an expected result, where a missing value means
 * refusal. Output strings are often filled with "stale" beforehand, so a failing call has to empty
 * them to pass. The length limit is tested right at its edge, with the default and with a limit
 * passed by the caller.
 */
#include "platform/net/UrlResolver.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using vantrel::platform::combineUrl;
using vantrel::platform::kMaxCombinedUrlLength;
using vantrel::platform::removeDotSegments;

// The RFC's own examples live in the interop tests; these are the corners around them.
TEST(UrlResolver, ResolvesAndRefuses) {
    struct Case {
        const char *what;
        const char *base;
        const char *relative;
        std::optional<std::string> expected;
    };
    // In the network path case the reference supplies authority, path and query, and only "https"
    // comes from the base; "/../y" then shrinks to "/y" because nothing lies above the root.
    const Case cases[] = {
        {"base with authority and empty path gets a root", "http://a", "g", "http://a/g"},
        {"base without authority merges into its path", "urn:x/y", "z", "urn:x/z"},
        {"base path without slash", "mailto:joe", "ann", "mailto:ann"},
        {"base fragment is dropped for an empty reference", "http://a/b?q#f", "", "http://a/b?q"},
        {"reference query replaces the base query", "http://a/b?q#f", "?r", "http://a/b?r"},
        {"fragment only keeps the base query", "http://a/b?q", "#s", "http://a/b?q#s"},
        {"own scheme has its dots removed", "http://a/b", "ftp://x/a/./b/../c", "ftp://x/a/c"},
        {"network path keeps the base scheme", "https://a/b", "//x/../y?z", "https://x/y?z"},
        {"empty authority is kept", "file:///etc/hosts", "passwd", "file:///etc/passwd"},
        {"digit-led prefix is no scheme", "http://a/b/c", "1x:y", "http://a/b/1x:y"},
        {"colon after a slash is path", "http://a/b/c", "./x:y", "http://a/b/x:y"},
        {"scheme text is kept as written", "HTTP://A/b", "c", "HTTP://A/c"},
        {"base without scheme", "/dir/page.html", "x.html", std::nullopt},
        {"empty base", "", "x", std::nullopt},
        {"base starting with a colon", ":a/b", "x", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = "stale";
        bool ok = combineUrl(c.base, c.relative, out);
        EXPECT_EQ(ok, c.expected.has_value());
        // A refused case expects an empty string, so leaving "stale" in place fails as well.
        EXPECT_EQ(out, c.expected.value_or(""));
    }
}

TEST(UrlResolver, NullArgumentsFail) {
    std::string out = "stale";
    EXPECT_FALSE(combineUrl(nullptr, "g", out));
    EXPECT_EQ(out, "");
    out = "stale";
    EXPECT_FALSE(combineUrl("http://a/", nullptr, out));
    EXPECT_EQ(out, "");
}

TEST(UrlResolver, KeepsTheLengthLimit) {
    const std::string base = "http://a/";
    // Base and reference add up to exactly the limit, which must still be accepted; the extra
    // character added later must tip it over.
    std::string relative(kMaxCombinedUrlLength - base.size(), 'x');
    std::string out;
    ASSERT_TRUE(combineUrl(base.c_str(), relative.c_str(), out));
    EXPECT_EQ(out.size(), kMaxCombinedUrlLength);

    relative.push_back('x');
    out = "stale";
    EXPECT_FALSE(combineUrl(base.c_str(), relative.c_str(), out));
    EXPECT_EQ(out, "");

    // The limit applies to the result, not the inputs: dot segments may shrink a long reference.
    std::string shrinking;
    // Each "seg/../" cancels itself, so a reference of 7001 characters resolves to a 10-character
    // URL.
    for (int i = 0; i < 1000; ++i)
        shrinking += "seg/../";
    shrinking += "g";
    ASSERT_TRUE(combineUrl("http://a/b", shrinking.c_str(), out));
    EXPECT_EQ(out, "http://a/g");

    ASSERT_TRUE(combineUrl("http://a/", "abc", out, 12));
    EXPECT_FALSE(combineUrl("http://a/", "abcd", out, 12));
}

TEST(UrlResolver, RemovesDotSegments) {
    struct Case {
        const char *what;
        const char *in;
        const char *out;
    };
    // A ".." removes the segment before it, even next to an empty one: in "/a//b/../c" only "b"
    // goes, giving "/a//c". With nothing left to remove, the ".." itself is dropped, and a leading
    // slash survives only if the input had one.
    const Case cases[] = {
        {"the RFC's first example", "/a/b/c/./../../g", "/a/g"},
        {"the RFC's second example", "mid/content=5/../6", "mid/6"},
        {"climbing above the root stops there", "/../../x", "/x"},
        {"relative climbing is dropped", "../../x", "x"},
        {"trailing dot keeps the slash", "/a/b/.", "/a/b/"},
        {"trailing dot-dot keeps the slash", "/a/b/..", "/a/"},
        {"lone dots vanish", "..", ""},
        {"dots inside names stay", "/a/.b/c../...", "/a/.b/c../..."},
        {"empty segments stay", "/a//b/../c", "/a//c"},
        {"empty path", "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(removeDotSegments(c.in), c.out);
    }
}
