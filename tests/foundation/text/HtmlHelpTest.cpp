/*
 * Pins the exact output of HtmlHelp's static functions, which read titles, META values, attributes
 * and charsets out of HTML text and rewrite tags, page structure, charset declarations and numeric
 * character references. Most tests run a table of cases, with SCOPED_TRACE putting the case's
 * label into a failure message. Output buffers often start out holding "stale", so a function that
 * finds nothing has to clear its output rather than leave it alone. Small helpers turn the
 * library's buffers into std::string for comparison, and a recording log shows how the tag cleaner
 * finished.
 */
#include "foundation/text/HtmlHelp.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"

#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <utility>
#include <vector>

using vantrel::DataBuffer;
using vantrel::HtmlHelp;
using vantrel::StringBuffer;
using vantrel::XString;

namespace {

// Uses the stored size rather than the terminator, so an embedded zero byte or a size that
// disagrees with the text makes a comparison fail.
std::string str(const StringBuffer &sb) {
    return std::string(sb.getString(), sb.getSize());
}

// An empty buffer is answered without asking for its data pointer, so the result does not depend
// on what that pointer is when there are no bytes.
std::string bytes(const DataBuffer &db) {
    return db.getSize() ? std::string(reinterpret_cast<const char *>(db.getData2()), db.getSize())
                        : std::string();
}

// Records the name/value entries cleanHtmlTag writes.
class RecordingLog : public vantrel::LogNull {
public:
    // The strings are copied into entries, so they stay readable after the caller's pointers are
    // gone.
    bool logData(const char *name, const char *value) override {
        entries.emplace_back(name, value);
        return true;
    }
    std::vector<std::pair<std::string, std::string>> entries;
};

TEST(HtmlHelpTest, TitleDescriptionKeywords) {
    struct Case {
        const char *what;
        const char *html;
        const char *title;
        const char *description;
        const char *keywords;
    };
    // A title is the raw text between the end of the start tag and the closing tag; if either is
    // missing, the result is empty. For META values, a tag with empty content does not end the
    // search: the second description in that row is the one returned. In the last row the inner
    // description sits inside the quoted content of the tag named x, so the scan must step over
    // the whole value and answer "yes", not "no".
    const Case cases[] = {
        {"upper-case title", "<TITLE>Hi</TITLE>", "Hi", "", ""},
        {"title with attributes", "<title lang=en>Hi</title>", "Hi", "", ""},
        {"no closing tag", "<title>Hi", "", "", ""},
        {"untrimmed, undecoded", "<title> a &amp; b </title>", " a &amp; b ", "", ""},
        {"unclosed start tag", "<title lang=en", "", "", ""},
        {"meta name, any case",
         "<head><META NAME=Description CONTENT=\"A page\"><meta name='keywords' "
         "content='x, y'></head>",
         "", "A page", "x, y"},
        {"empty content skipped",
         "<meta name=\"description\" content=\"\"><meta name=\"description\" content=\"second\">",
         "", "second", ""},
        {"http-equiv match", "<meta http-equiv=\"keywords\" content=\"k\">", "", "", "k"},
        {"non-ASCII title", "<title>caf\xC3\xA9</title>", "caf\xC3\xA9", "", ""},
        {"a META inside a quoted value is no tag",
         "<meta name=\"x\" content=\"<meta name='description' content='no'>\">"
         "<meta name=\"description\" content=\"yes\">",
         "", "yes", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // One out serves all three getters, so a getter without a match must empty it. In the
        // first case GetTitleX leaves "Hi", which GetDescriptionX has to replace with "".
        XString html, out;
        html.setFromUtf8(c.html);
        HtmlHelp::GetTitleX(html, out);
        EXPECT_STREQ(out.getUtf8(), c.title);
        HtmlHelp::GetDescriptionX(html, out);
        EXPECT_STREQ(out.getUtf8(), c.description);
        HtmlHelp::GetKeywordsX(html, out);
        EXPECT_STREQ(out.getUtf8(), c.keywords);
    }
}

TEST(HtmlHelpTest, AttributeValues) {
    struct Case {
        const char *what;
        const char *tag;
        const char *name;
        const char *value;
        const char *tagValue;
    };
    // The two lookups part ways in the data-src row only. getAttributeValue accepts src= as the
    // tail of a longer name and returns a.png, while getTagAttribute wants a blank before the name
    // and returns nothing. Both read quoted values only, trim blanks, tabs and line breaks, and
    // turn backslashes into slashes.
    const Case cases[] = {
        {"double quotes", "<a href=\"x.html\">", "href", "x.html", "x.html"},
        {"single quotes, any case", "<a HREF='y.html'>", "href", "y.html", "y.html"},
        {"backslashes to slashes", "<a href=\"C:\\dir\\f.htm\">", "href", "C:/dir/f.htm",
         "C:/dir/f.htm"},
        {"trimmed", "<a href=\" \t x \r\n\">", "href", "x", "x"},
        {"no closing quote", "<a href=\"x.html>", "href", "", ""},
        {"unquoted is not read", "<a href=x.html>", "href", "", ""},
        {"blank needed for the tag form", "<img data-src=\"a.png\">", "src", "a.png", ""},
        {"absent", "<a>", "href", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StringBuffer out("stale");
        HtmlHelp::getAttributeValue(c.tag, c.name, out);
        EXPECT_EQ(str(out), c.value);
        // The first lookup has already overwritten out, so it is made stale again for the second.
        out.setString("stale");
        HtmlHelp::getTagAttribute(c.tag, c.name, out);
        EXPECT_EQ(str(out), c.tagValue);
    }
}

TEST(HtmlHelpTest, CleanHtmlTag) {
    struct Case {
        const char *what;
        const char *tag;
        const char *clean;
        const char *lastLog;
    };
    // lastLog names the exit through which the function left. In these rows clean_tag_1 goes with
    // no tag at all and clean_tag_2 with a name that has no attributes. A tag closing after a
    // valued attribute gives clean_tag_4, and one closing after a bare flag gives clean_tag_6.
    // clean_tag_3 goes with input that breaks off or holds a piece that cannot be read; what was
    // already cleaned is kept and closed with ">". Values come out in double quotes, except that a
    // value containing a double quote, or one already in single quotes, gets single quotes.
    const Case cases[] = {
        {"no tag", "plain text", "", "clean_tag_1"},
        {"bare name", "< br >", "<br>", "clean_tag_2"},
        {"name with slash", "<br/>", "<br/>", "clean_tag_2"},
        {"unquoted and quoted values", "<A HREF=x.html TARGET=\"_top\">",
         "<A HREF=\"x.html\" TARGET=\"_top\">", "clean_tag_4"},
        {"value holding a double quote", "<a title=say\"hi>", "<a title='say\"hi'>", "clean_tag_4"},
        {"single-quoted kept", "<a t='v w'>", "<a t='v w'>", "clean_tag_4"},
        {"line breaks between attributes", "<input\r\n type=text\r\n\tchecked\r\n name=\"n\">",
         "<input type=\"text\" checked name=\"n\">", "clean_tag_4"},
        {"line break in a value", "<a title=\"a\r\nb\">", "<a title=\"a b\">", "clean_tag_4"},
        {"flag at the end", "<option value=1 selected>", "<option value=\"1\" selected>",
         "clean_tag_6"},
        {"blanks around equals, backslash", "<a href = \\\"x\\\">", "<a href=\"x\">",
         "clean_tag_4"},
        {"digit drops the piece", "<a href=\"x\" b 9>", "<a href=\"x\">", "clean_tag_3"},
        {"ends without >", "<a href=\"x\"", "<a href=\"x\">", "clean_tag_3"},
        {"unclosed quote", "<a href=\"x", "<a href=\"x\">", "clean_tag_3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RecordingLog log;
        StringBuffer out("stale");
        HtmlHelp::cleanHtmlTag(c.tag, out, &log);
        // front() and back() need a non-empty vector, so the test stops here if nothing was
        // logged. Two entries are required because the opening cleaning_tag record and the closing
        // result must be separate.
        ASSERT_GE(log.entries.size(), 2u);
        EXPECT_EQ(log.entries.front().first, "cleaning_tag");
        EXPECT_EQ(log.entries.front().second, c.tag);
        EXPECT_EQ(log.entries.back().first, c.lastLog);
        EXPECT_EQ(log.entries.back().second, str(out));
        EXPECT_EQ(str(out), c.clean);
        // The log is optional: passing null must give the same cleaned tag.
        HtmlHelp::cleanHtmlTag(c.tag, out, nullptr);
        EXPECT_EQ(str(out), c.clean);
        // The counted form reads only its bytes.
        const std::string padded = std::string(c.tag) + " more=\"x\">";
        std::string counted = "stale";
        // The bytes after the count would change the result if they were read. For the case that
        // ends without ">", reading on would turn <a href="x" into a tag with a second attribute,
        // more="x".
        HtmlHelp::cleanHtmlTag(padded.data(), std::strlen(c.tag), counted);
        EXPECT_EQ(counted, c.clean);
    }
}

// Feeds 150 valued attributes to reach the limit, which has its own exit name, clean_tag_5.
TEST(HtmlHelpTest, CleanHtmlTagStopsAfter101ValuedAttributes) {
    std::string tag = "<x";
    for (int i = 0; i < 150; ++i)
        tag += " a" + std::to_string(i) + "=v";
    tag += ">";
    RecordingLog log;
    StringBuffer out;
    HtmlHelp::cleanHtmlTag(tag.c_str(), out, &log);
    EXPECT_EQ(log.entries.back().first, "clean_tag_5");
    std::string o = str(out);
    // Names count from a0, so a100 is the 101st attribute and the last one written.
    EXPECT_NE(o.find(" a100=\"v\""), std::string::npos);
    EXPECT_EQ(o.find(" a101="), std::string::npos);
    // Stopping at the limit leaves the tag open, unlike the cut-off tags in CleanHtmlTag, which do
    // get their ">".
    EXPECT_NE(o.back(), '>');
}

TEST(HtmlHelpTest, BaseHref) {
    struct Case {
        const char *what;
        const char *html;
        bool found;
        const char *href;
    };
    // The return value and the text must agree: false comes with an emptied out. A tag that the
    // text ends inside still counts as long as its quoted value is complete, whereas an unquoted
    // value is not read.
    const Case cases[] = {
        {"present", "<head><BASE HREF=\"http://h/d/\"></head>", true, "http://h/d/"},
        {"unquoted not read", "<base href=http://h/>", false, ""},
        {"absent", "<head></head>", false, ""},
        {"no closing >", "<base href=\"http://h/\"", true, "http://h/"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StringBuffer html(c.html), out("stale");
        EXPECT_EQ(HtmlHelp::getBaseHref(html, out), c.found);
        EXPECT_EQ(str(out), c.href);
    }
}

TEST(HtmlHelpTest, CharsetFromHtml) {
    struct Case {
        const char *what;
        const char *html;
        const char *charset;
    };
    // The first META that yields a charset decides, whether it is a content-type declaration or a
    // charset attribute. Tags that yield none are passed over: in the "first deciding tag wins"
    // row the charset=no belongs to a tag without http-equiv and the next content is empty, so "a"
    // is taken before "b". Quoted values are read as units. In the unclosed-quote row, the value
    // opened before x runs on to the quote after the second charset=, so the second "<meta" is
    // text inside a value and "no" is not reported.
    const Case cases[] = {
        {"content with charset",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">",
         "windows-1252"},
        {"semicolon ends it", "<META HTTP-EQUIV='content-type' CONTENT='text/html;charset=big5;x'>",
         "big5"},
        {"blank ends it",
         "<meta http-equiv=\"content-type\" content=\"text/html;charset=koi8-r x\">", "koi8-r"},
        {"charset attribute when content lacks it",
         "<meta http-equiv=\"content-type\" content=\"text/html\" charset=\"euc-kr\">", "euc-kr"},
        {"html5 charset", "<meta charset=\"utf-8\">", "utf-8"},
        {"html5 charset, unquoted and in any case", "<META CharSet=UTF-8>", "UTF-8"},
        {"html5 charset before a content type",
         "<meta charset='koi8-r'><meta http-equiv=\"content-type\" "
         "content=\"text/html;charset=big5\">",
         "koi8-r"},
        {"content type before an html5 charset",
         "<meta http-equiv=\"content-type\" content=\"text/html;charset=big5\"><meta "
         "charset='koi8-r'>",
         "big5"},
        {"an empty charset attribute decides nothing",
         "<meta charset=\"\"><meta name=\"x\" data-charset=\"no\"><meta charset=\"a\">", "a"},
        {"a META inside a quoted value is no tag",
         "<meta name=\"x\" content=\"<meta charset='no'>\"><meta charset=\"yes\">", "yes"},
        {"an unclosed quote takes the rest", "<meta name=\"x><meta charset=\"no\">", ""},
        {"charset inside another value is not the tag's",
         "<meta name=\"a charset='no'\" content=\"b\"><meta x=1 charset=\" c \">", "c"},
        {"first deciding tag wins",
         "<meta name=\"x\" content=\"charset=no\"><meta http-equiv=\"content-type\" "
         "content=\"\"><meta http-equiv=\"content-type\" content=\"text/html;charset=a\">"
         "<meta http-equiv=\"content-type\" content=\"text/html;charset=b\">",
         "a"},
        {"> inside quotes", "<meta content=\"a>b;charset=x\" http-equiv=\"content-type\">", "x"},
        {"unterminated tag", "<meta http-equiv=\"content-type\" content=\"text/html;charset=y\"",
         "y"},
        {"none", "<html><body>charset=z</body></html>", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StringBuffer out("stale");
        HtmlHelp::getCharsetFromHtml(c.html, out);
        EXPECT_EQ(str(out), c.charset);
        // getCharset takes a StringBuffer and must agree with the C-string form on the same text,
        // including clearing a stale result.
        StringBuffer html(c.html);
        out.setString("stale");
        HtmlHelp::getCharset(html, out);
        EXPECT_EQ(str(out), c.charset);
    }
}

// A META whose quote is never closed runs to the end of the text: the "<meta" strings after it
// are inside it, and the scan reads each byte once (read again for every "<meta", this text
// would take hours).
TEST(HtmlHelpTest, MetaScanAfterAnUnclosedQuoteIsLinear) {
    std::string page = "<html><head><meta name=\"description\" content=\"x";
    // 50000 copies of 43 bytes add just over two million bytes, enough for a rescan from each
    // "<meta" to show up as a test that does not finish in reasonable time.
    for (int i = 0; i < 50000; ++i)
        page += "<meta name=description content=y charset=z>";
    StringBuffer out("stale");
    HtmlHelp::getCharsetFromHtml(page.c_str(), out);
    // None of the many charset=z strings may be reported, because they all lie inside the first
    // tag's open quote.
    EXPECT_EQ(out.getSize(), 0);
    // The first tag's content is the rest of the text.
    HtmlHelp::getMetaContent(page.c_str(), "description", out);
    // The x that opens the content value is the first x in the page, so find gives the start of
    // that value. Adding an earlier x to the page text would break this expected size.
    EXPECT_EQ(out.getSize(), static_cast<int>(page.size() - page.find("x")));
    StringBuffer html(page.c_str());
    HtmlHelp::removeCharsetMeta(html);
    // The one tag the scan sees is a description, not a charset declaration, so the page keeps its
    // full length.
    EXPECT_EQ(html.getSize(), static_cast<int>(page.size()));
}

TEST(HtmlHelpTest, EnsureHtmlHeadBody) {
    struct Case {
        const char *what;
        const char *in;
        const char *out;
    };
    // Missing parts are added around what is there. Start tags that are recognised come back in
    // lower case while closing tags keep theirs, so <BODY>x</BODY> becomes <body>x</BODY>. An html
    // tag with attributes takes another path: neither a head nor a body start tag is inserted, and
    // only </body> appears before </html>.
    const Case cases[] = {
        {"bare text", "Hello", "<html><head></head><body>Hello</body></html>"},
        {"full document unchanged", "<html><head><title>t</title></head><body>b</body></html>",
         "<html><head><title>t</title></head><body>b</body></html>"},
        {"body without head", "<HTML><BODY>x</BODY></HTML>",
         "<html><head></head><body>x</BODY></HTML>"},
        {"head without body", "<html><head></head>x</html>",
         "<html><head></head><body>x</body></html>"},
        {"html with attributes gets no head", "<html lang=en>x</html>",
         "<html lang=en>x</body></html>"},
        {"empty", "", "<html><head></head><body></body></html>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StringBuffer sb(c.in);
        HtmlHelp::ensureHtmlHeadBody(sb);
        EXPECT_EQ(str(sb), c.out);
    }
}

TEST(HtmlHelpTest, AddAndRemoveCharsetMeta) {
    StringBuffer sb("<html><head><title>x</title></head><body></body></html>");
    // The declaration goes directly after <head>, ahead of the title and other existing content.
    HtmlHelp::addCharsetMeta(sb, "utf-8");
    EXPECT_EQ(str(sb), "<html><head><META http-equiv=\"Content-Type\" "
                       "content=\"text/html;charset=utf-8\"><title>x</title></head><body></body>"
                       "</html>");

    StringBuffer upper("<HTML><HEAD></HEAD><BODY></BODY></HTML>");
    // With upper-case input the head start tag is rewritten as <head> while </HEAD> stays as it
    // was. The expected offset 6 is the length of the html start tag, so the check holds for
    // either case of that tag.
    HtmlHelp::addCharsetMeta(upper, "big5");
    EXPECT_EQ(str(upper).find("<head><META http-equiv=\"Content-Type\" "
                              "content=\"text/html;charset=big5\"></HEAD>"),
              6u);

    // Of the four META tags only the first and the last are to go: they are content-type
    // declarations that carry a charset, in different quoting and case. The second names no
    // charset and the third is a description, so both stay.
    const char *page = "<html><head>\n <meta http-equiv=\"Content-Type\" "
                       "content=\"text/html; charset=iso-8859-1\">\n"
                       " <META HTTP-EQUIV=content-type CONTENT=\"text/html\">\n"
                       " <meta name=\"description\" content=\"d\">\n"
                       " <meta http-equiv='CONTENT-TYPE' content='text/html;CHARSET=x'></head>"
                       "<body>a > b</body></html>";
    StringBuffer removed(page);
    HtmlHelp::removeCharsetMeta(removed);
    // Only the tags themselves are cut out. The blank before the first one and the line break
    // after it remain, which leaves a line holding a single blank.
    EXPECT_EQ(str(removed), "<html><head>\n \n"
                            " <META HTTP-EQUIV=content-type CONTENT=\"text/html\">\n"
                            " <meta name=\"description\" content=\"d\">\n"
                            " </head><body>a > b</body></html>");
}

TEST(HtmlHelpTest, ConvertHtmlCharset) {
    struct Case {
        const char *what;
        std::string in;
        const char *target;
        const char *defaultCharset;
        const char *found;
        std::string out;
    };
    // The upper-case name and the blank after it are deliberate: the charset reported for this
    // page must come back trimmed and in lower case, as "iso-8859-1".
    const std::string meta88591 = "<html><head><meta http-equiv=\"Content-Type\" "
                                  "content=\"text/html; charset=ISO-8859-1 \"></head>";
    const std::string metaUtf8 =
        "<html><head><META http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\">";
    // The source charset comes from the page's own declaration, else from the default argument,
    // else it is utf-8, as the third row shows with a null default. The old declaration is
    // replaced by one naming the target, and a page without html or head tags gains them first.
    // Conversion is checked by bytes: E9 in iso-8859-1 becomes C3 A9 in utf-8, and back to E9 in
    // windows-1252. A target name that is not known still goes into the declaration, with the text
    // left in utf-8.
    const Case cases[] = {
        {"iso-8859-1 to utf-8", meta88591 + "<body>caf\xE9</body></html>", "utf-8", nullptr,
         "iso-8859-1", metaUtf8 + "</head><body>caf\xC3\xA9</body></html>"},
        {"default charset used", "<p>\xE9</p>", "utf-8", "Windows-1252", "windows-1252",
         "<html><head><META http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\">"
         "</head><body><p>\xC3\xA9</p></body></html>"},
        {"utf-8 default, to 1252", "<body>\xC3\xA9</body>", "windows-1252", nullptr, "utf-8",
         "<html><head><META http-equiv=\"Content-Type\" "
         "content=\"text/html;charset=windows-1252\"></head><body>\xE9</body></html>"},
        {"unknown target keeps utf-8", "<body>\xC3\xA9</body>", "no-such-cs", "utf-8", "utf-8",
         "<html><head><META http-equiv=\"Content-Type\" "
         "content=\"text/html;charset=no-such-cs\"></head><body>\xC3\xA9</body></html>"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DataBuffer db;
        db.append(c.in);
        StringBuffer found("stale");
        EXPECT_TRUE(HtmlHelp::convertHtmlCharset(db, c.target, c.defaultCharset, found));
        EXPECT_EQ(str(found), c.found);
        EXPECT_EQ(bytes(db), c.out);
        StringBuffer check;
        // Reading the result back ties the two functions together: the declaration written by the
        // conversion must be the one that getCharsetFromHtml finds.
        HtmlHelp::getCharsetFromHtml(bytes(db).c_str(), check);
        EXPECT_EQ(str(check), c.target);
    }
}

TEST(HtmlHelpTest, ConvertHtmlCharsetFromUtf16) {
    // UTF-16LE bytes hold no readable declaration: the default charset decides, and the
    // zero bytes go into the conversion with the rest.
    std::string in;
    // For ASCII text, UTF-16LE is the character's byte followed by a zero byte, so "A" becomes 41
    // 00.
    for (char c : std::string("<p>A</p>")) {
        in += c;
        in += '\0';
    }
    DataBuffer db;
    db.append(in);
    StringBuffer found;
    EXPECT_TRUE(HtmlHelp::convertHtmlCharset(db, "utf-8", "utf-16le", found));
    EXPECT_EQ(str(found), "utf-16le");
    // After conversion the text is the plain fragment <p>A</p>, with no zero bytes left, and it is
    // wrapped in the missing html, head and body tags.
    EXPECT_EQ(bytes(db), "<html><head><META http-equiv=\"Content-Type\" "
                         "content=\"text/html;charset=utf-8\"></head><body><p>A</p></body>"
                         "</html>");
}

TEST(HtmlHelpTest, DecodeNumericEntities) {
    struct Case {
        const char *what;
        // Both sides are std::string because some expected results contain zero bytes, which a
        // plain C string would cut short.
        std::string in;
        int codePage;
        std::string out;
    };
    // The input is UTF-8 and codePage selects the output encoding. A reference is decoded only if
    // it ends in a semicolon, has at most seven decimal or six hex digits and does not exceed
    // U+10FFFF; 1114112 is 0x110000, one too high. Otherwise it is copied unchanged, while a
    // closed reference without digits vanishes. For U+1F600, subtracting 0x10000 leaves 0xF600;
    // its upper ten bits, 0x3D, give D83D and its lower ten, 0x200, give DE00, hence the bytes 3D
    // D8 00 DE.
    const Case cases[] = {
        {"decimal and hex", "A&#66;&#x43;", 1252, "ABC"},
        {"upper X", "&#X44;", 1252, "D"},
        {"unclosed kept", "&#12a", 1252, "&#12a"},
        {"unclosed hex kept", "&#x4g;", 1252, "&#x4g;"},
        {"text ends in reference", "x&#65", 1252, "x&#65"},
        {"eighth decimal digit kept", "&#00000065;x", 1252, "&#00000065;x"},
        {"seventh hex digit kept", "&#x0000041;", 1252, "&#x0000041;"},
        {"seven decimal digits", "&#0000065;", 1252, "A"},
        {"six hex digits", "&#x000041;", 1252, "A"},
        {"beyond U+10FFFF kept", "&#x110000;&#1114112;", 65001, "&#x110000;&#1114112;"},
        {"highest code point", "&#x10FFFF;", 65001, "\xF4\x8F\xBF\xBF"},
        {"no digits writes nothing", "a&#;b", 1252, "ab"},
        {"no digits, not closed", "&#z", 1252, "&#z"},
        {"ampersand alone", "a & b &amp;", 1252, "a & b &amp;"},
        {"trailing ampersand", "a&", 1252, "a&"},
        {"outside ANSI into utf-8", "&#x4E2D;&#26085;", 65001, "\xE4\xB8\xAD\xE6\x97\xA5"},
        {"utf-8 text to 1252", "caf\xC3\xA9 &#233;", 1252, "caf\xE9 \xE9"},
        {"above U+FFFF is a surrogate pair", "&#x1F600;", 65001, "\xF0\x9F\x98\x80"},
        {"decimal above U+FFFF", "&#128512;!", 65001, "\xF0\x9F\x98\x80!"},
        {"above U+FFFF into UTF-16LE", "&#x1F600;", 1200, std::string("\x3D\xD8\x00\xDE", 4)},
        {"lone surrogate replaced", "&#xD800;", 65001, "\xEF\xBF\xBD"},
        {"into UTF-16LE", "A&#x42;", 1200, std::string("A\0B\0", 4)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        StringBuffer text(c.in.data(), static_cast<int>(c.in.size()), 0);
        DataBuffer out;
        // The buffer starts non-empty to show that the result replaces its content and is not
        // appended to it.
        out.append(std::string("stale"));
        HtmlHelp::decodeNumericEntities(text, out, c.codePage);
        EXPECT_EQ(bytes(out), c.out);
    }
}

TEST(HtmlHelpTest, DecodeNumericEntitiesLongRunsKeepCharacters) {
    // Multi-byte characters around every multiple of the pending run's size survive.
    std::string in, expected;
    // Every third character takes two bytes, so character starts fall at shifting offsets. A
    // reference follows at i = 0, 37, 74 and so on up to 185, so literal text is also broken off
    // by references, at i = 0 and 111 straight after a two-byte character.
    for (int i = 0; i < 200; ++i) {
        in += (i % 3 == 0) ? "\xC3\xA9" : "a";
        expected += (i % 3 == 0) ? "\xE9" : "a";
        if (i % 37 == 0) {
            in += "&#66;";
            expected += "B";
        }
    }
    StringBuffer text(in.data(), static_cast<int>(in.size()), 0);
    DataBuffer out;
    HtmlHelp::decodeNumericEntities(text, out, 1252);
    EXPECT_EQ(bytes(out), expected);
    // out still holds the 1252 result, so this call also has to replace it.
    HtmlHelp::decodeNumericEntities(text, out, 65001);
    std::string utf8 = in;
    // With UTF-8 output only the references change, so the expected text is the input with each
    // one swapped for B. The loop ends because a replacement leaves no new reference behind.
    for (size_t at; (at = utf8.find("&#66;")) != std::string::npos;)
        utf8.replace(at, 5, "B");
    EXPECT_EQ(bytes(out), utf8);
}

} // namespace
