/*
 * Checks how ClsHtmlUtil lists links and frames and resolves relative URLs, using small pages held
 * in memory. The listing tests hand a lambda to one helper that owns the page, the output array
 * and the utility object, so a case states just the call and the URLs expected, in order.
 * Resolving a single link is tested apart, since it rewrites a buffer in place and reports success
 * separately.
 */
#include "include/markup/ClsHtmlUtil.h"

#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/foundation/ClsStringArray.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using vantrel::ClsHtmlUtil;
using vantrel::ClsStringArray;
using vantrel::StringBuffer;
using vantrel::XString;

namespace {

using List = std::vector<std::string>;

// Page, list and utility are new for each call, so no case sees entries left by another.
List run(const std::string &page,
         const std::function<void(ClsHtmlUtil &, XString &, ClsStringArray &)> &op) {
    XString html;
    html.setFromUtf8(page.c_str());
    ClsStringArray list;
    ClsHtmlUtil util;
    op(util, html, list);
    List out;
    for (int i = 0; i < list.get_Count(); ++i)
        out.push_back(list.stringAt(i));
    return out;
}

// Shared by all the link cases, so a link added here changes several expected lists. The last six
// anchors have no end tag: links must be found from start tags alone.
const char kLinks[] = "<a href=\"#top\">t</a><a href=\"p.htm\">p</a><a href='p.htm'>again</a>"
                      "<a href=\"http://h.example/\"><a href=\"https://s.example/x\">"
                      "<a href=\"HTTP://upper.example/\"><a href=\"mailto:me@m.example\">"
                      "<a href=\"../up.htm\"><a href=\"/root?q=1\">";

} // namespace

TEST(ClsHtmlUtil, ListsLinks) {
    struct Case {
        const char *what;
        std::function<void(ClsHtmlUtil &, XString &, ClsStringArray &)> op;
        List urls;
    };
    const Case cases[] = {
        {"hyperlinked: fragments out, repeats once",
         [](ClsHtmlUtil &u, XString &h, ClsStringArray &l) { u.GetHyperlinkedUrls(h, l); },
         {"p.htm", "http://h.example/", "https://s.example/x", "HTTP://upper.example/",
          "mailto:me@m.example", "../up.htm", "/root?q=1"}},
        {"non-relative: http and https in that case only",
         [](ClsHtmlUtil &u, XString &h, ClsStringArray &l) { u.GetNonRelativeHrefUrls(h, l); },
         {"http://h.example/", "https://s.example/x"}},
        {"http hrefs containing a filter in any case",
         [](ClsHtmlUtil &u, XString &h, ClsStringArray &l) {
             u.getHttpHrefUrls(h, l, "S.EXAMPLE");
         },
         {"https://s.example/x"}},
        {"resolved against the base; http ones in any case, repeats kept",
         [](ClsHtmlUtil &u, XString &h, ClsStringArray &l) {
             // The base's last path segment gives way to the link: p.htm becomes /dir/p.htm,
             // ../up.htm climbs to /up.htm and /root?q=1 replaces the whole path. With a null
             // filter every http result stays.
             u.getResolvedHttpUrls("http://base.example/dir/page.html", h, l, nullptr);
         },
         {"http://base.example/dir/p.htm", "http://base.example/dir/p.htm", "http://h.example/",
          "https://s.example/x", "HTTP://upper.example/", "http://base.example/up.htm",
          "http://base.example/root?q=1"}},
        {"resolved and filtered",
         [](ClsHtmlUtil &u, XString &h, ClsStringArray &l) {
             // No href on the page contains /dir/; it comes from the base. The filter therefore
             // has to be applied after resolving, not to the link as written.
             u.getResolvedHttpUrls("http://base.example/dir/page.html", h, l, "/DIR/");
         },
         {"http://base.example/dir/p.htm", "http://base.example/dir/p.htm"}},
        {"a base without a scheme resolves nothing relative",
         [](ClsHtmlUtil &u, XString &h, ClsStringArray &l) {
             u.getResolvedHttpUrls("base.example/dir/", h, l, nullptr);
         },
         {"http://h.example/", "https://s.example/x", "HTTP://upper.example/"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(kLinks, c.op), c.urls);
    }
}

TEST(ClsHtmlUtil, ResolvesOneLink) {
    struct Case {
        const char *link;
        const char *base;
        bool ok;
        std::string out;
    };
    // Too long to resolve, so the link must come back unchanged. The table keeps a pointer into
    // this string, which must outlive it.
    const std::string longPath(2000, 'a');
    const Case cases[] = {
        {"x/y.htm", "http://b.example/a/b", true, "http://b.example/a/x/y.htm"},
        {"HTTPS:keep", "http://b.example/", true, "HTTPS:keep"},
        {"../../../x", "http://b.example/a/", true, "http://b.example/x"},
        {"?q", "http://b.example/p?old#f", true, "http://b.example/p?q"},
        {"rel", "not a url", false, "rel"},
        {longPath.c_str(), "http://b.example/", false, longPath},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        StringBuffer link(c.link);
        // The buffer is input and output at once. Surplus ../ steps stop at the root: ../../../x
        // against /a/ gives /x.
        EXPECT_EQ(ClsHtmlUtil().resolveUrl(link, c.base), c.ok);
        EXPECT_EQ(link.getString(), c.out);
    }
}

TEST(ClsHtmlUtil, ListsFrames) {
    // The empty src adds no entry, and the nested frameset's unquoted b.htm is still found.
    EXPECT_EQ(run("<html><FRAMESET cols=\"50%,50%\"><frame src=\"a.htm\"><frame src=\"\">"
                  "<frameset><frame name=x src=b.htm></frameset></frameset>",
                  [](ClsHtmlUtil &u, XString &h, ClsStringArray &l) { u.getFrameUrls(h, l); }),
              (List{"a.htm", "b.htm"}));
    // A frame outside any frameset is not listed.
    EXPECT_EQ(run("<frame src=\"a.htm\">",
                  [](ClsHtmlUtil &u, XString &h, ClsStringArray &l) { u.getFrameUrls(h, l); }),
              List{});
}
