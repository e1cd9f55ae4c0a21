/*
 * Checks how Html decodes escapes, lists links and hosts, and rewrites the text it holds. Most
 * tests are tables: a row names its case and gives the input with the expected result, and the
 * loop runs it on a fresh buffer or page, so one row cannot affect the next. List operations go
 * through listOf, which sets the page, runs the operation and turns the entries into plain
 * strings. Operations that rewrite the page are checked by reading the held text back with
 * getHtmlSb.
 */
#include "markup/html/Html.h"

#include "foundation/containers/ExtPtrArray.h"
#include "foundation/containers/HashMap.h"
#include "foundation/text/StringBuffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using vantrel::ExtPtrArray;
using vantrel::Html;
using vantrel::StringBuffer;

namespace {

// Takes the length from getSize, so a NUL inside the buffer would show up in a comparison instead
// of ending the string early.
std::string str(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

// Runs a list operation on a page and returns the entries (deleting them).
std::vector<std::string> listOf(const std::string &page,
                                const std::function<void(Html &, ExtPtrArray &)> &op) {
    Html html;
    html.setHtmlBytes(page.data(), static_cast<int>(page.size()));
    ExtPtrArray list;
    op(html, list);
    std::vector<std::string> out;
    // The entries are copied into out before removeAllObjects deletes them, so the result does not
    // point into freed buffers.
    for (int i = 0; i < list.getSize(); ++i)
        out.push_back(list.elementAtT<StringBuffer>(i)->getString());
    list.removeAllObjects();
    return out;
}

using List = std::vector<std::string>;

} // namespace

TEST(Html, DecodesEscapes) {
    struct Case {
        const char *what;
        std::string in;
        std::string out;
    };
    // An escape that cannot be decoded must come back byte for byte, which is why many rows have
    // equal input and output. In the last row %25 gives '%', and decoding goes on after it, so the
    // following "41" stays text and the result is "%41", not "A".
    const Case cases[] = {
        {"percent and numeric references", "%41%2e&#66;x", "A.Bx"},
        {"not hexadecimal", "%zz", "%zz"},
        {"a hexadecimal reference is its character", "&#x41;", "A"},
        {"upper-case X", "&#X42;", "B"},
        {"beyond ASCII in UTF-8", "&#233;&#x20AC;", "\xC3\xA9\xE2\x82\xAC"},
        {"beyond the BMP", "&#x1F600;", "\xF0\x9F\x98\x80"},
        {"without the ';'", "&#65 x", "A x"},
        {"a character after the digits stays", "&#65x", "Ax"},
        {"a percent escape of a byte above 0x7F stays", "%E9", "%E9"},
        {"NUL stays as written", "%00&#0;&#x0;", "%00&#0;&#x0;"},
        {"a surrogate stays", "&#xD800;", "&#xD800;"},
        {"beyond U+10FFFF stays", "&#1114112;", "&#1114112;"},
        {"no digits", "&#;&#x;", "&#;&#x;"},
        {"a percent at the end", "a%", "a%"},
        {"one digit at the end", "a%4", "a%4"},
        {"other ampersands", "a&b&amp;&&#65;", "a&b&amp;&A"},
        {"decoded text is not read again", "%2541", "%41"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StringBuffer text(c.in.data(), static_cast<int>(c.in.size()), 0);
        // Decoding works in place: the buffer that held the input holds the result afterwards.
        Html::decodeEscapes(text);
        EXPECT_EQ(str(text), c.out);
    }
}

TEST(Html, ListsHrefs) {
    struct Case {
        const char *what;
        std::string page;
        List hrefs;
    };
    // The rows pin down what counts as an anchor and where its value ends. In the unclosed case
    // the second value has neither a closing quote nor a '>', yet "2" is still listed as the last
    // entry.
    const Case cases[] = {
        {"upper case anchor and attribute, single-quoted value",
         "<A HREF=\"up.htm\">x</A> <a href='low.htm'>y</a>",
         {"up.htm", "low.htm"}},
        {"a TAB after the name makes no anchor", "<a\thref=\"tab.htm\">", {}},
        {"bare value", "<a href=bare.htm>", {"bare.htm"}},
        {"empty href left out", "<a href=\"\">x</a><a name=n>", {}},
        {"a quoted '>' stays in the value", "<a href=\"a>b\">", {"a>b"}},
        {"backslashes become slashes", "<a href=\"a\\b\">", {"a/b"}},
        {"data-href is no href", "<a data-href=\"x\" href=\"y\">", {"y"}},
        {"an unclosed anchor ends the list", "<a href=\"1\">x<a href=\"2", {"1", "2"}},
        {"anchors inside comments count", "<!-- <a href=\"c\"> -->", {"c"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(listOf(c.page, [](Html &h, ExtPtrArray &l) { h.getHrefs(l); }), c.hrefs);
    }
    // Collecting rewrites the upper-case anchors of the held text.
    Html html;
    // With "<A href=x>" the entry must be the whole tag, brackets included, with its name in lower
    // case. The last check reads the page itself, since the rewrite has to reach the held text and
    // not just the copy in the list.
    html.setHtml(StringBuffer("<A href=x>"));
    ExtPtrArray raw;
    html.collectTags("a", false, raw);
    // Stops the test here if the count is wrong, because the next line reads entry 0.
    ASSERT_EQ(raw.getSize(), 1);
    EXPECT_STREQ(raw.elementAtT<StringBuffer>(0)->getString(), "<a href=x>");
    raw.removeAllObjects();
    EXPECT_STREQ(html.getHtmlSb().getString(), "<a href=x>");
}

TEST(Html, ListsHostsOfHttpUrls) {
    struct Case {
        const char *what;
        std::string page;
        List urls;
    };
    // Entries are cut to scheme and host, and http URLs come before https ones whatever their
    // place on the page. The order of steps shows in "W%57W": lower-casing first gives "w%57w",
    // then %57 becomes 'W', so the result is "wWw"; decoding first would have given "www".
    const Case cases[] = {
        {"quoted with a user part",
         "<a href=\"http://user@host.example/p\">",
         {"http://host.example"}},
        {"the same unquoted keeps the user part",
         "see http://user@host.example/p",
         {"http://user@host.example"}},
        {"a host without a dot is left out", "http://localhost/x", {}},
        {"a host twice is listed twice",
         "http://a.b/ and http://a.b/",
         {"http://a.b", "http://a.b"}},
        {"an https URL before the last http URL",
         "https://s.example/ http://h.example/",
         {"http://h.example", "https://s.example"}},
        {"lower-cased, then escapes decoded",
         "HTTP://W%57W.Example.COM/",
         {"http://wWw.example.com"}},
        {"a quoted URL stops at '?'", "\"http://q.example?x=1\"", {"http://q.example"}},
        {"an unquoted URL stops at ','", "http://c.example, more", {"http://c.example"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(listOf(c.page, [](Html &h, ExtPtrArray &l) { h.getHttpUrls(l); }), c.urls);
    }
    Html html;
    html.setHtml(StringBuffer("http://www.a.example/ https://www.a.example/x http://b.example"));
    vantrel::HashMap hosts(16);
    html.getHttpDomains(hosts);
    EXPECT_TRUE(hosts.containsKey("www.a.example"));
    EXPECT_TRUE(hosts.containsKey("b.example"));
}

TEST(Html, ListsHrefTargets) {
    // Four anchors give two entries. The mailto link yields the host after the '@', cut before
    // '?', and "p%20q.htm" yields just "p". The empty href and the unquoted one add nothing.
    EXPECT_EQ(listOf("<a HREF=\"mailto:me@mail.example?subject=x\"> <a href=\"p%20q.htm\">"
                     "<a href=\"\"> <a href=x>",
                     [](Html &h, ExtPtrArray &l) { h.getHrefTargets(l); }),
              (List{"mail.example", "p"}));
}

TEST(Html, RewritesText) {
    struct Case {
        const char *what;
        std::function<void(Html &)> op;
        std::string in;
        std::string out;
    };
    // Declarations end at their first '>', even inside a comment: "a<!-- b > c -->d" loses "<!-- b
    // >" and keeps " c -->". Replacing a marked section keeps both markers and swaps what is
    // between them, while removing it takes the markers too. If the end marker comes first there
    // is no section, and the text stays as it was.
    const Case cases[] = {
        {"anchors decoded, the comment removed, text kept", [](Html &h) { h.decodeAnchorTags(); },
         "<!-- c --><a href=\"%68ttp://x\">%68</a>", "<a href=\"http://x\">%68</a>"},
        {"an anchor without '>' stays", [](Html &h) { h.decodeAnchorTags(); }, "x<a href=%41",
         "x<a href=%41"},
        {"declarations cut through their '>'", [](Html &h) { h.removeDeclarations(); },
         "<!DOCTYPE html>a<!-- b > c -->d", "a c -->d"},
        {"a declaration without '>' cuts the rest", [](Html &h) { h.removeDeclarations(); },
         "a<!-- b", "a"},
        {"marked section replaced", [](Html &h) { h.replaceMarkedSection("s", "new"); },
         "a<!--s -->old<!--/s -->b", "a<!--s -->new<!--/s -->b"},
        {"marked section removed", [](Html &h) { h.removeMarkedSection("s"); },
         "a<!--s -->old<!--/s -->b", "ab"},
        {"end marker before the start", [](Html &h) { h.removeMarkedSection("s"); },
         "<!--/s --><!--s -->", "<!--/s --><!--s -->"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Html html;
        html.setHtml(StringBuffer(c.in.c_str()));
        c.op(html);
        EXPECT_EQ(str(html.getHtmlSb()), c.out);
    }
    // The two complete tags go and their inner text stays. The final "<e" has no '>', so
    // everything from that '<' on is dropped, leaving "acd".
    StringBuffer text("a<b>c</b>d<e");
    Html::stripTags(text);
    EXPECT_EQ(str(text), "acd");
}
