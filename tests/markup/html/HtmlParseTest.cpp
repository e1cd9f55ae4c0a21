/*
 * Pins down how HtmlParse turns a page into a tree, prepares text, classifies tags, applies drop
 * settings and collapses whitespace. Tree cases run through a helper that builds the tree and
 * prints it as one line, so nesting, attributes and text are compared as a single string. The
 * text, tag and whitespace tests call the parser's methods directly. Several expected trees differ
 * from what a browser would build; they fix this parser's own rules, so a change to its stack
 * handling shows up here first.
 */
#include "markup/html/HtmlParse.h"

#include "foundation/text/StringBuffer.h"
#include "markup/xml/TreeNode.h"
#include "tests/markup/html/TreeDump.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

using vantrel::HtmlParse;
using vantrel::StringBuffer;
using vantrel::TreeNode;
using vantrel::test::dumpHtmlTree;

namespace {

// buildTree hands over a raw pointer that the caller must free. The unique_ptr keeps the tree
// alive until the dump has been made and then deletes it.
std::string build(const HtmlParse &parse, const std::string &html, int codePage = 65001) {
    std::unique_ptr<TreeNode> root(parse.buildTree(html.c_str(), codePage));
    return dumpHtmlTree(root.get());
}

// Uses a parser with default settings: formatting tags such as b are dropped, while unknown tags
// are kept as elements.
std::string build(const std::string &html, int codePage = 65001) {
    return build(HtmlParse(), html, codePage);
}

} // namespace

// The shape of the tree: what is kept, what closes implicitly, what stays raw.
TEST(HtmlParse, BuildsTheTree) {
    // In the expected trees, parentheses hold children, square brackets hold attributes and quotes
    // hold content. An exclamation mark before the quote means the content is CDATA, as in the raw
    // text of script and pre.
    struct Case {
        const char *what;
        std::string html;
        std::string tree;
    };
    // End tags mostly pop one level without looking for their match: in <div><p>x</div>y the
    // </div> closes the p, so y lands in the div. The ends of dl and select do close what is open
    // inside them, so text after them returns to the root. The end of body acts only when body is
    // the innermost open element; with a div still open, y stays in the div.
    const Case cases[] = {
        {"no tag at all", "plain text", R"(root(text"plain text"))"},
        {"empty page", "", "root"},
        {"text before the first tag is not kept", "Hello <p>x</p>", R"(root(p(text"x")))"},
        {"formatting tags dropped, their text joined", "<p>a<b>x</b>c", R"(root(p(text"a x c")))"},
        {"paragraphs close each other", "<p>one<p>two", R"(root(p(text"one") p(text"two")))"},
        {"list items close each other", "<ul><li>a<li>b</ul>",
         R"(root(ul(li(text"a") li(text"b"))))"},
        {"options close each other", "<select><option>a<option>b</select>",
         R"(root(select(option(text"a") option(text"b"))))"},
        {"definition terms and data", "<dl><dt>t<dd>d<dt>u</dl>x",
         R"(root(dl(dt(text"t") dd(text"d") dt(text"u")) text"x"))"},
        {"a cell without a row gets one", "<table><td>x</td></table>",
         R"(root(table(tr(td(text"x")))))"},
        {"a row after a cell nests in it", "<table><tr><td>a<tr><td>b",
         R"(root(table(tr(td(text"a" tr(td(text"b")))))))"},
        {"cells close each other", "<table><tr><td>a<td>b</table>",
         R"(root(table(tr(td(text"a") td(text"b")))))"},
        {"an end of table without a table is ignored", "</table><p>x", R"(root(p(text"x")))"},
        {"an end tag closes one level only", "<div><p>x</div>y",
         R"(root(div(p(text"x") text"y")))"},
        {"an empty br is kept though br is dropped", "<p>x<br/>y<br>z",
         R"(root(p(text"x" br text"y z")))"},
        {"script kept raw", "<script>if (a<b) x();</script>",
         R"(root(script(text!"if (a<b) x();")))"},
        {"script starting with a tag", "<script><!-- x < y --></script>",
         R"(root(script!"<!-- x < y -->"))"},
        {"pre kept raw", "<pre>a &amp; b</pre>", R"(root(pre(text!"a &amp; b")))"},
        {"comment", "<!-- note -->x", R"(root(comment"note" text"x"))"},
        {"doctype", "<!DOCTYPE html>", R"(root(doctype"html"))"},
        {"lower-case doctype keeps its marker", "<!doctype html>",
         R"(root(doctype"<!doctype html"))"},
        {"other declaration", "<!x>y", R"(root(comment"x>" text"y"))"},
        {"a declaration runs to the next comment end", "<!x>y<!-- z -->w",
         R"(root(comment"x>y<!-- z" text"w"))"},
        {"comment holding an LF is CDATA", "<!--a\nb-->", "root(comment!\"a\nb\")"},
        {"a repeated attribute keeps its last value", "<a href=1 href=2>", R"(root(a[href=2]))"},
        {"tag names in any case", "<TD>x</TD><td>y</td>", R"(root(td(text"x") td(text"y")))"},
        {"spacer and span, neither a container", "<spacer><span>x</span>",
         R"(root(spacer span text"x"))"},
        {"tbody is a container", "<tbody>x</tbody>y", R"(root(tbody(text"x") text"y"))"},
        {"unknown tags are empty elements", "<xyz>a</xyz>b", R"(root(xyz text"a b"))"},
        {"an attribute without a value", "<input disabled>", R"(root(input[disabled=]))"},
        {"quoted and bare values", "<img src='a b' alt=c>", R"(root(img[src=a b alt=c]))"},
        {"entities in values are the XML parser's", "<a title=\"x&amp;y&copy;\">",
         R"(root(a[title=x&y&copy;]))"},
        {"a quote inside a tag hides its '>'", "<a title=\"x>y\">z</a>",
         R"(root(a[title=x>y](text"z")))"},
        {"an instruction is no element", "<?xml version=\"1.0\"?><p>x", R"(root(p(text"x")))"},
        {"an unclosed tag ends the build", "<p>x<a href=\"y", R"(root(p(text"x")))"},
        {"an unclosed comment ends the build", "<p>x<!-- y", R"(root(p(text"x")))"},
        {"a form's end waits for the next end tag", "<form><div></form></div></p>x",
         R"(root(form(div) text"x"))"},
        {"nobr takes the next end tag", "<div><nobr>a</p>b", R"(root(div(nobr text"a") text"b"))"},
        {"the end of body closes only a body", "<body><div>x</body>y",
         R"(root(body(div(text"x y"))))"},
        {"option closed by the end of select", "<select><option>a</select>b",
         R"(root(select(option(text"a")) text"b"))"},
        {"font is kept off the stack", "<td>a<font>b</font></td>", R"(root(td(text"a b")))"},
        {"names become elements as written", "<my-tag data-x=1>", R"(root(my-tag[data-x=1]))"},
        {"a text after an element starts a new text node", "<p>x<xyz>y",
         R"(root(p(text"x" xyz text"y")))"},
        {"a '<' before a quote is text", "<li>using \"<\" instead of \"=\"</li><li>next",
         R"(root(li(text"using "<" instead of "="") li(text"next")))"},
        {"a '<' before a blank, a digit or '=' is text", "<p>a < b<=c <3</p>x",
         R"(root(p(text"a < b<=c <3") text"x"))"},
        {"a '<' right after a tag and at the end", "<p>< b<i>c</i><", R"(root(p(text"< b c <")))"},
        {"text with a '<' before the first tag is not kept", "1 < 2 <p>x", R"(root(p(text"x")))"},
        {"a page without tags is text", "1 < 2", R"(root(text"1 < 2"))"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a parser of its own, so the stack and settings of one page cannot affect
        // the next.
        EXPECT_EQ(build(c.html), c.tree);
    }
}

// Entities decode into the text's code page; what cannot be decoded stays, and a numeric or
// undefined named reference makes the text CDATA.
TEST(HtmlParse, PreparesText) {
    struct Case {
        const char *what;
        std::string in;
        // Code page of the resulting bytes. The same &euro; becomes E2 82 AC under 65001 and 80
        // under 1252, but stays a reference under 28591, which has no euro sign.
        int codePage;
        // How &nbsp; is treated: 0 turns it into a blank, 1 into &#160;, which then needs CDATA,
        // and 2 removes it, so a&nbsp;b becomes ab.
        int nbsp;
        std::string out;
        // Whether the text has to be stored as CDATA. A reference that stays undecoded does not
        // settle it: &foo; stays and needs none, while &#169; stays and does.
        bool cdata;
    };
    // The mdash result is split into several literals because a hex escape takes in every hex
    // digit that follows: written together, \x94b would be read as one escape instead of a byte
    // and the letter b.
    const Case cases[] = {
        {"copy in UTF-8", "&copy;", 65001, 0, "\xC2\xA9", false},
        {"copy in Latin-1", "&copy;", 28591, 0, "\xA9", false},
        {"copy in Windows-1252", "&copy;", 1252, 0, "\xA9", false},
        {"XML's own names stay", "&amp; &lt; &gt; &quot;", 65001, 0, "&amp; &lt; &gt; &quot;",
         false},
        {"an unknown name stays", "&foo;", 65001, 0, "&foo;", false},
        {"a numeric reference stays and needs CDATA", "&#169;", 65001, 0, "&#169;", true},
        {"euro is the character U+20AC", "&euro;", 65001, 0, "\xE2\x82\xAC", false},
        {"mdash is U+2014", "a&mdash;b", 65001, 0,
         "a\xE2\x80\x94"
         "b",
         false},
        {"euro in Windows-1252 is its byte", "&euro;", 1252, 0, "\x80", false},
        {"euro does not fit Latin-1", "&euro;", 28591, 0, "&euro;", true},
        {"hellip is not decoded; the writer escapes it", "&hellip;", 65001, 0, "&hellip;", false},
        {"bull would be passed through: CDATA", "&bull;", 65001, 0, "&bull;", true},
        {"brvbar and laquo are not decoded", "&brvbar;&laquo;", 65001, 0, "&brvbar;&laquo;", false},
        {"the misspelt Aelig", "&Aelig;&aElig;", 65001, 0, "\xC3\x86\xC3\xA6", false},
        {"spaces become a blank", "a&ensp;b&emsp;c&thinsp;d", 65001, 0, "a b c d", false},
        {"names are case-sensitive", "&COPY;", 65001, 0, "&COPY;", false},
        {"a name needs its ';'", "&copy 2024", 65001, 0, "&copy 2024", false},
        {"nbsp mode 0", "a&nbsp;b", 65001, 0, "a b", false},
        {"nbsp mode 1", "a&nbsp;b", 65001, 1, "a&#160;b", true},
        {"nbsp mode 2", "a&nbsp;b", 65001, 2, "ab", false},
        {"nbsp only in exact case", "&NBSP;", 65001, 0, "&NBSP;", false},
        {"a lone ampersand", "a & b &", 65001, 0, "a & b &", false},
        {"an escaped ampersand before a name needs CDATA", "&amp;copy;", 65001, 0, "&amp;copy;",
         true},
        {"an escaped ampersand before a number too", "&amp;#60;", 65001, 0, "&amp;#60;", true},
        {"an escaped ampersand before a blank does not", "&amp; x", 65001, 0, "&amp; x", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HtmlParse parse;
        parse.setNbspMode(c.nbsp);
        StringBuffer text(c.in.c_str());
        // Starts as the opposite of the expected flag, so the check fails if prepareText leaves it
        // unset in either direction.
        bool cdata = !c.cdata;
        parse.prepareText(text, c.codePage, cdata);
        // Takes getSize() bytes instead of stopping at a terminator, so a size out of step with
        // the content is noticed too.
        EXPECT_EQ(std::string(text.getString(), static_cast<size_t>(text.getSize())), c.out);
        EXPECT_EQ(cdata, c.cdata);
    }
    // The text node of a page carries the flag.
    EXPECT_EQ(build("<p>&#169; &copy;"), "root(p(text!\"&#169; \xC2\xA9\"))");
    // The flag belongs to one text node and not to the page: the first paragraph needs CDATA, the
    // second does not.
    EXPECT_EQ(build("<p>&bull;</p><p>&foo;"), R"(root(p(text!"&bull;") p(text"&foo;")))");
}

TEST(HtmlParse, ClassifiesTags) {
    struct Case {
        std::string tag;
        // The numeric ids are fixed here, so renumbering a tag breaks the test. Names the parser
        // does not know, such as abbr, h7 and 1x, share 8888.
        int id;
        int kind;
        std::string name;
    };
    // Many cases are names that begin with another tag's name, such as basefont and base, colgroup
    // and col, or thead and th. Matching a prefix alone would return the wrong id for the longer
    // one.
    const Case cases[] = {
        {"<a href=x>", 23, HtmlParse::kStartTag, "a"},
        {"</A>", 23, HtmlParse::kEndTag, "a"},
        {"<br/>", 66, HtmlParse::kEmptyTag, "br"},
        {"<BR />", 66, HtmlParse::kEmptyTag, "br"},
        {"<abbr>", 8888, HtmlParse::kStartTag, "abbr"},
        {"<basefont>", 63, HtmlParse::kStartTag, "basefont"},
        {"<base>", 5, HtmlParse::kStartTag, "base"},
        {"<colgroup>", 41, HtmlParse::kStartTag, "colgroup"},
        {"<col>", 40, HtmlParse::kStartTag, "col"},
        {"<h3>", 19, HtmlParse::kStartTag, "h3"},
        {"<h7>", 8888, HtmlParse::kStartTag, "h7"},
        {"<html>", HtmlParse::kTagHtml, HtmlParse::kStartTag, "html"},
        {"<header>", 1, HtmlParse::kStartTag, "header"},
        {"<frameset>", 71, HtmlParse::kStartTag, "frameset"},
        {"<frame>", 70, HtmlParse::kStartTag, "frame"},
        {"<kbd>", 85, HtmlParse::kStartTag, "kbd"},
        {"<link>", 7, HtmlParse::kStartTag, "link"},
        {"<li>", 37, HtmlParse::kStartTag, "li"},
        {"<optgroup>", 89, HtmlParse::kStartTag, "optgroup"},
        {"<spacer>", 82, HtmlParse::kStartTag, "spacer"},
        {"<span>", 57, HtmlParse::kStartTag, "span"},
        {"<thead>", 42, HtmlParse::kStartTag, "thead"},
        {"<th>", 47, HtmlParse::kStartTag, "th"},
        {"<textarea>", 29, HtmlParse::kStartTag, "textarea"},
        {"<wbr>", 83, HtmlParse::kStartTag, "wbr"},
        {"<1x>", 8888, HtmlParse::kStartTag, "1x"},
        {"<", HtmlParse::kTagNotATag, HtmlParse::kStartTag, ""},
        {"<a", HtmlParse::kTagNotATag, HtmlParse::kStartTag, "a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tag);
        std::string tag = c.tag;
        int kind = -1;
        std::string name;
        // Kind and name are filled in even when the result is kTagNotATag: "<a" lacks its '>' but
        // still reports a start tag named a. Callers have to test the id first.
        EXPECT_EQ(HtmlParse::classifyTag(tag, kind, name), c.id);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(name, c.name);
    }
    // This is not a full inverse of classifyTag. An id without a name comes back in brackets, as
    // 11 does, and 8888 yields the word custom, so an unknown tag's own name must be taken from
    // classifyTag.
    EXPECT_EQ(HtmlParse::tagIdToName(0), "nothing");
    EXPECT_EQ(HtmlParse::tagIdToName(23), "a");
    EXPECT_EQ(HtmlParse::tagIdToName(11), "[11]");
    EXPECT_EQ(HtmlParse::tagIdToName(8888), "custom");
    EXPECT_EQ(HtmlParse::tagIdToName(9999), "error");
    EXPECT_EQ(HtmlParse::tagIdToName(7777), "html");
}

TEST(HtmlParse, DropSettings) {
    struct Case {
        const char *what;
        // Changes the settings of a new parser before the page is built.
        std::function<void(HtmlParse &)> set;
        std::string html;
        std::string tree;
    };
    // Dropping a tag removes its node but not its effect on nesting. With li dropped, nothing is
    // pushed for the first li, so the second one closes the ul instead and b ends up at the root.
    // Undropping b leaves the other formatting tags dropped, so i still vanishes and y is bare
    // text.
    const Case cases[] = {
        {"formatting tags kept", [](HtmlParse &p) { p.undropTextFormattingTags(); },
         "<p>a<b>x</b>c", R"(root(p(text"a" b(text"x") text"c")))"},
        {"dropping html changes nothing", [](HtmlParse &p) { p.dropTagType("html"); }, "<html>x",
         R"(root(html(text"x")))"},
        {"dropping an unknown name changes nothing", [](HtmlParse &p) { p.dropTagType("xyz"); },
         "<xyz>", "root(xyz)"},
        {"a name with a blank", [](HtmlParse &p) { p.dropTagType("P "); }, "<p>x</p>",
         R"(root(text"x"))"},
        {"custom tags dropped", [](HtmlParse &p) { p.dropCustomTags(); }, "<xyz>x<xyz/>",
         R"(root(text"x"))"},
        {"a dropped tag still closes what it would", [](HtmlParse &p) { p.dropTagType("li"); },
         "<ul><li>a<li>b</ul>", R"(root(ul(text"a") text"b"))"},
        {"undrop one", [](HtmlParse &p) { p.undropTagType("b"); }, "<b>x</b><i>y</i>",
         R"(root(b(text"x") text"y"))"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HtmlParse parse;
        c.set(parse);
        EXPECT_EQ(build(parse, c.html), c.tree);
    }
    // Custom tags are kept by default, and the two setters must undo each other.
    HtmlParse parse;
    EXPECT_FALSE(parse.getDropCustomTags());
    parse.dropCustomTags();
    EXPECT_TRUE(parse.getDropCustomTags());
    parse.undropCustomTags();
    EXPECT_FALSE(parse.getDropCustomTags());
}

TEST(HtmlParse, CollapsesWhitespace) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Leading whitespace goes, each inner run becomes one blank, and a trailing run shrinks to one
    // blank instead of vanishing: the first case ends as "a b " with its last blank. Text made
    // only of whitespace becomes empty, because its single run counts as leading.
    const Case cases[] = {
        {"  a \t\r\n b  ", "a b "}, {"", ""}, {" \n ", ""}, {"a", "a"}, {"a\n\nb", "a b"},
    };
    for (const Case &c : cases) {
        StringBuffer text(c.in.c_str());
        // Works in place on the buffer and needs no parser object, so no setting can influence it.
        HtmlParse::collapseWhitespace(text);
        EXPECT_EQ(text.getString(), c.out) << c.in;
    }
}
