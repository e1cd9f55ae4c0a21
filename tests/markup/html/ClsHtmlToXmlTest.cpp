/*
 * Checks the conversion of HTML pages to XML, from text held in memory and from files. A page goes
 * in as text, as bytes or as a file, and most tests compare the exact XML or bytes that come out.
 * Much of the work is about charsets: which one the page is read in, which one the declaration
 * names, and what happens to characters it cannot hold. ToXml returns a string and only labels it,
 * while ConvertFile also encodes the output. The remaining tests cover failing file operations and
 * the reports on forms and links made from the finished XML.
 */
#include "include/markup/ClsHtmlToXml.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/foundation/ClsStringArray.h"
#include "include/markup/ClsXml.h"
#include "markup/xml/TreeNode.h"
#include "markup/xml/XmlParser.h"
#include "platform/system/CodePages.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/LogText.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using vantrel::ClsHtmlToXml;
using vantrel::DataBuffer;
using vantrel::StringBuffer;
using vantrel::XString;
using vantrel::test::logText;
using vantrel::test::readFileBytes;
using vantrel::test::writeFileBytes;

namespace {

// Passes the length along, so a zero byte inside the text does not cut it short.
XString x(const std::string &utf8) {
    XString s;
    s.setFromUtf8N(utf8.data(), static_cast<int>(utf8.size()));
    return s;
}

std::string toXml(ClsHtmlToXml &h) {
    XString out;
    EXPECT_TRUE(h.ToXml(out)) << logText(h);
    return out.getUtf8();
}

// The converted file, parsed again: the XML text with its declaration and whether our own
// parser reads it.
std::string convert(ClsHtmlToXml &h, const std::string &page, const std::string &xmlCharset) {
    // The directory belongs to this call, so the output is read into the returned string before
    // the directory goes away.
    vantrel::test::TempDir dir;
    writeFileBytes(dir.file("in.html"), page);
    XString charset = x(xmlCharset);
    h.put_XmlCharset(charset);
    XString in = x(dir.file("in.html"));
    XString out = x(dir.file("out.xml"));
    EXPECT_TRUE(h.ConvertFile(in, out)) << logText(h);
    return readFileBytes(dir.file("out.xml"));
}

// Stops right after the opening quote, so that a test can append the charset name it expects.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"";

} // namespace

TEST(ClsHtmlToXml, HoldsThePage) {
    ClsHtmlToXml h;
    XString page = x("<a>x<a href=y>z<A>w");
    h.put_Html(page);
    XString back;
    h.get_Html(back);
    // Setting the page rewrites an anchor tag without attributes as a closing tag, in either
    // letter case. The anchor with an href is left as it is.
    EXPECT_STREQ(back.getUtf8(), "</a>x<a href=y>z</a>w");
    h.setHtmlUtf8("<A>q");
    h.get_Html(back);
    EXPECT_STREQ(back.getUtf8(), "</a>q");

    EXPECT_EQ(h.get_Nbsp(), 0);
    h.put_Nbsp(7);
    EXPECT_EQ(h.get_Nbsp(), 7);
    EXPECT_FALSE(h.get_DropCustomTags());
    h.DropCustomTags();
    EXPECT_TRUE(h.get_DropCustomTags());
    h.UndropCustomTags();
    EXPECT_FALSE(h.get_DropCustomTags());
    XString version;
    h.get_VersionX(version);
    EXPECT_STREQ(version.getUtf8(), "1.0.0");
}

TEST(ClsHtmlToXml, ToXmlLabelsTheDeclaration) {
    struct Case {
        const char *what;
        std::string html;
        bool ansi;
        std::string xmlCharset;
        std::string xml;
    };
    // The rows show the order of choice: XmlCharset first, then the META charset, then the way the
    // text was set, which is UTF-8 or the ANSI code page. In the last row the euro sign stays in
    // UTF-8 under an iso-8859-1 label, because ToXml hands back a string and does not encode it.
    const Case cases[] = {
        {"empty page: the ANSI code page", "", true, "",
         std::string(kDeclaration) + "windows-1252\" ?>\r\n\r\n<root></root>\r\n"},
        {"text held as UTF-8", "x", false, "",
         std::string(kDeclaration) + "utf-8\" ?>\r\n\r\n<root>\r\n<text>x</text>\r\n</root>\r\n"},
        {"the META charset",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=koi8-r\">", false, "",
         std::string(kDeclaration) +
             "koi8-r\" ?>\r\n\r\n<root>\r\n<meta http-equiv=\"Content-Type\" "
             "content=\"text/html; charset=koi8-r\"></meta>\r\n</root>\r\n"},
        {"XmlCharset wins", "<p>a &euro;", false, "iso-8859-1",
         std::string(kDeclaration) +
             "iso-8859-1\" ?>\r\n\r\n<root>\r\n<p>\r\n<text>a \xE2\x82\xAC</text>\r\n</p>\r\n"
             "</root>\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClsHtmlToXml h;
        XString page;
        // For a page without a META charset the label depends on how the text was set, so the two
        // setters are not interchangeable here.
        if (c.ansi)
            page.setFromAnsi(c.html.c_str());
        else
            page = x(c.html);
        h.put_Html(page);
        XString charset = x(c.xmlCharset);
        h.put_XmlCharset(charset);
        EXPECT_EQ(toXml(h), c.xml);
    }
    // Plain US-ASCII as the ANSI code page names its Latin-1 superset.
    vantrel::platform::setCodePages(20127, 0);
    ClsHtmlToXml ascii;
    XString empty;
    empty.setFromAnsi("");
    ascii.put_Html(empty);
    EXPECT_NE(toXml(ascii).find("encoding=\"iso-8859-1\""), std::string::npos);
    // The code pages are shared by the whole process. Putting 1252 back keeps this test from
    // changing others, and its own first row needs that value when the tests are repeated.
    vantrel::platform::setCodePages(1252, 0);
}

// The file is read in its META charset (else XmlCharset, else ISO-8859-1) and written in the
// charset its declaration names; what that charset cannot hold becomes a reference.
TEST(ClsHtmlToXml, ConvertFileWritesTheDeclaredCharset) {
    struct Case {
        const char *what;
        std::string page;
        std::string xmlCharset;
        // The charset the declaration must name, which need not be the one the page was read in.
        // The first row reads windows-1252 and writes utf-8, so byte E9 becomes C3 A9 and byte 80
        // becomes E2 82 AC.
        std::string encoding;
        std::vector<std::string> contains;
    };
    const std::string meta1252 =
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">";
    const std::string metaUtf8 =
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">";
    // The euro sign is U+20AC, decimal 8364, hence &#8364;. References are not recognised inside
    // CDATA, so the section is closed before one and reopened after it. Names cannot hold
    // references either, so such a character turns into an underscore; a€ and a™ then both become
    // a_, and only the first is kept because attribute names must be unique. The literal with "b"
    // is split since b is a hex digit and would extend the escape before it.
    const Case cases[] = {
        {"a windows-1252 page written as utf-8",
         meta1252 + "<p>caf\xE9 \x80",
         "utf-8",
         "utf-8",
         {"caf\xC3\xA9 \xE2\x82\xAC"}},
        {"no META: ISO-8859-1 both ways", "<p>caf\xE9", "", "iso-8859-1", {"caf\xE9"}},
        {"a character beyond Latin-1 as a reference",
         "<p>a&euro;b",
         "",
         "iso-8859-1",
         {"a&#8364;b"}},
        {"inside CDATA between two sections",
         metaUtf8 + "<pre>a\xE2\x82\xAC"
                    "b</pre>",
         "iso-8859-1",
         "iso-8859-1",
         {"<![CDATA[a]]>&#8364;<![CDATA[b]]>"}},
        {"in an attribute value",
         metaUtf8 + "<a title=\"\xE2\x82\xAC\">",
         "iso-8859-1",
         "iso-8859-1",
         {"title=\"&#8364;\""}},
        {"names keep only characters of the charset",
         metaUtf8 + "<x\xE2\x82\xACy a\xE2\x82\xAC=1 a\xE2\x84\xA2=2>",
         "iso-8859-1",
         "iso-8859-1",
         {"<x_y a_=\"1\">"}},
        {"the META charset names it", meta1252 + "<p>\x80", "", "windows-1252", {"<text>\x80"}},
        {"an HTML5 META charset names it",
         "<meta charset=\"utf-8\"><p>caf\xC3\xA9",
         "",
         "utf-8",
         {"<text>caf\xC3\xA9"}},
        {"an unknown META charset counts as none",
         "<meta http-equiv=\"content-type\" content=\"text/html; charset=x-nothing\"><p>\xE9",
         "",
         "iso-8859-1",
         {"<text>\xE9"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClsHtmlToXml h;
        const std::string xml = convert(h, c.page, c.xmlCharset);
        // Matching at position 0 also shows that no byte-order mark comes before the declaration
        // in these charsets.
        EXPECT_EQ(xml.rfind(kDeclaration + c.encoding + "\"", 0), 0u) << xml;
        for (const std::string &part : c.contains)
            EXPECT_NE(xml.find(part), std::string::npos) << part << " in " << xml;
        // Well-formed for our own reader, in the declared charset.
        DataBuffer bytes = vantrel::test::fromBytes(xml);
        // The parser hands the tree over through this pointer, and the test has to delete it.
        vantrel::TreeNode *root = nullptr;
        EXPECT_TRUE(vantrel::parseXmlData(bytes, nullptr, nullptr, &root, true));
        ASSERT_NE(root, nullptr);
        EXPECT_STREQ(root->getTag(), "root");
        delete root;
    }

    // UTF-16 comes with its byte-order mark.
    ClsHtmlToXml wide;
    const std::string utf16 = convert(wide, "<p>x", "utf-16");
    ASSERT_GE(utf16.size(), 2u);
    // The length is given because the literal holds a zero byte. FF FE is the little-endian mark,
    // and "<" follows as 3C 00.
    EXPECT_EQ(utf16.substr(0, 4), std::string("\xFF\xFE<\0", 4));
}

TEST(ClsHtmlToXml, FileFailuresAreExplained) {
    vantrel::test::TempDir dir;
    writeFileBytes(dir.file("page.html"), "<p>x");
    const std::string missing = dir.file("missing.html");
    std::string nul = dir.file("cut");
    // Builds the name "cut", a zero byte and "rest". A C function that took this path would see
    // only "cut".
    nul += std::string(1, '\0') + "rest";

    ClsHtmlToXml h;
    XString charset = x("x-unknown");
    h.put_XmlCharset(charset);
    XString in = x(dir.file("page.html"));
    XString out = x(dir.file("out.xml"));
    EXPECT_FALSE(h.ConvertFile(in, out));
    EXPECT_NE(logText(h).find("The XmlCharset is not a known charset."), std::string::npos);
    // The charset is checked before the output is opened, so a failed call leaves no empty file
    // behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.xml")));

    ClsHtmlToXml plain;
    XString absent = x(missing);
    EXPECT_FALSE(plain.ConvertFile(absent, out));
    EXPECT_NE(logText(plain).find("ConvertFile"), std::string::npos);

    // A missing file leaves the page as it was, and the log as it was.
    XString page = x("<p>kept");
    plain.put_Html(page);
    XString before = x("");
    // The failed conversion above has written to this log. Clearing it makes sure that a "Failed"
    // found below could come only from SetHtmlFromFile.
    plain.getLog().clearLog();
    EXPECT_FALSE(plain.SetHtmlFromFile(absent));
    plain.get_Html(before);
    EXPECT_STREQ(before.getUtf8(), "<p>kept");
    EXPECT_EQ(logText(plain).find("Failed"), std::string::npos) << logText(plain);

    DataBuffer data;
    // Unlike SetHtmlFromFile, this call does log the missing file.
    EXPECT_FALSE(plain.ReadFileX(absent, data));
    EXPECT_NE(logText(plain).find("Failed to read file"), std::string::npos);

    // A zero character inside a path would name the shorter file before it.
    XString cut;
    cut.setFromUtf8N(nul.data(), static_cast<int>(nul.size()));
    // The bad path is tried as an output here and as an input in the next call, since both
    // directions have to reject it.
    EXPECT_FALSE(plain.ConvertFile(in, cut));
    EXPECT_NE(logText(plain).find("Path contains a NUL character"), std::string::npos);
    EXPECT_FALSE(plain.SetHtmlFromFile(cut));
    EXPECT_NE(logText(plain).find("Path contains a NUL character"), std::string::npos);
    data.append("x", 1);
    EXPECT_FALSE(plain.WriteFileX(cut, data));
    EXPECT_FALSE(plain.ReadFileX(cut, data));
    // The shorter name must not exist either, which proves that the path was rejected and not cut
    // at the zero byte.
    EXPECT_FALSE(std::filesystem::exists(dir.file("cut")));

    XString copy = x(dir.file("copy.bin"));
    // Makes the content exactly one byte, whatever the calls above left in the buffer.
    data.clear();
    data.append("x", 1);
    EXPECT_TRUE(plain.WriteFileX(copy, data));
    DataBuffer back;
    EXPECT_TRUE(plain.ReadFileX(copy, back));
    EXPECT_EQ(vantrel::test::bytesOf(back), "x");
}

TEST(ClsHtmlToXml, SetHtmlBytesReadsTheMetaCharset) {
    struct Case {
        const char *what;
        std::string bytes;
        std::string text;
    };
    // Byte 80 shows which charset was used: ISO-8859-1 gives the control character U+0080, or C2
    // 80, and windows-1252 gives the euro sign. A C3 with nothing after it is an incomplete UTF-8
    // sequence and becomes U+FFFD, EF BF BD. A META tag that can be read byte by byte proves that
    // the page is not UTF-16, so that name is not followed.
    const Case cases[] = {
        {"no META: ISO-8859-1", "<p>\xE9\x80", "<p>\xC3\xA9\xC2\x80"},
        {"windows-1252",
         "<meta http-equiv=\"content-type\" content=\"text/html;charset=windows-1252\">\x80",
         "<meta http-equiv=\"content-type\" content=\"text/html;charset=windows-1252\">"
         "\xE2\x82\xAC"},
        {"utf-8 with a broken sequence",
         "<meta http-equiv=\"content-type\" content=\"text/html;charset=utf-8\">\xC3\xA9\xC3",
         "<meta http-equiv=\"content-type\" "
         "content=\"text/html;charset=utf-8\">\xC3\xA9\xEF\xBF\xBD"},
        {"an HTML5 META charset", "<meta charset=utf-8>\xC3\xA9", "<meta charset=utf-8>\xC3\xA9"},
        {"utf-16 named in 8-bit text is read as UTF-8",
         "<meta http-equiv=\"content-type\" content=\"text/html;charset=utf-16\">\xC3\xA9",
         "<meta http-equiv=\"content-type\" content=\"text/html;charset=utf-16\">\xC3\xA9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClsHtmlToXml h;
        h.SetHtmlBytes(vantrel::test::fromBytes(c.bytes));
        XString text;
        h.get_Html(text);
        EXPECT_EQ(std::string(text.getUtf8()), c.text);
    }
}

// Both reports work on the parsed XML and not on the HTML, so the page is first converted and
// loaded again.
TEST(ClsHtmlToXml, ReportsFormsAndLinks) {
    ClsHtmlToXml h;
    h.setHtmlUtf8("<form name=f action=/go><input type=text name=q value=v>"
                  "<input type=submit name=s><select name=pick><option value=1>One\r\n  "
                  "choice<option value=2>Two</select><textarea name=t></textarea></form>"
                  "<a href=\" %41.htm \">Hello <img alt=Pic> World</a><area HREF=map.htm>"
                  "<a name=nowhere>none</a>");
    h.getParser().undropTextFormattingTags();
    XString text;
    ASSERT_TRUE(h.ToXml(text));
    vantrel::ClsXml xml;
    ASSERT_TRUE(xml.LoadXml(text.getUtf8(), true)) << logText(xml);

    StringBuffer forms;
    ClsHtmlToXml::describeForms(xml, forms);
    // Two dashes are added per level: form, then its fields, then the options. The submit button
    // is left out, and the line break and spaces inside "One choice" shrink to one space.
    EXPECT_STREQ(forms.getString(), "--form\nName:f\nAction:/go\n"
                                    "----input\nType:text\nName:q\nValue:v\n"
                                    "----select\nName:pick\n"
                                    "------option\nValue:1\nText:One choice\n"
                                    "------option\nValue:2\nText:Two\n"
                                    "----textarea\nName:t\n");

    vantrel::ClsStringArray urls, texts;
    // Turned on so the test can see collectLinks turn it off. The two arrays are matched by index,
    // and dropping a repeated address from one of them would shift the rest.
    urls.put_Unique(true);
    ClsHtmlToXml::collectLinks(xml, urls, texts);
    EXPECT_FALSE(urls.get_Unique());
    // The anchor without an href adds no entry.
    ASSERT_EQ(urls.get_Count(), 2);
    // The spaces around the address are removed and %41 is decoded to A.
    EXPECT_STREQ(urls.stringAt(0), "A.htm");
    EXPECT_STREQ(urls.stringAt(1), "map.htm");
    ASSERT_EQ(texts.get_Count(), 2);
    // The link text is in lower case, with the image's alt text after the words, although the
    // image stands between them in the page.
    EXPECT_STREQ(texts.stringAt(0), "hello world pic");
    // An area has no text of its own, so an empty entry keeps both arrays the same length.
    EXPECT_STREQ(texts.stringAt(1), "");
}
