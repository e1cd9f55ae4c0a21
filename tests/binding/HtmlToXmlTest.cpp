/*
 * Converts HTML to XML from strings, bytes and files, and reads titles, META values and links out
 * of pages. HtmlToXml keeps its HTML and its options between calls, so ToXml can be repeated after
 * an option changes without setting the page again. For bytes and files the charset decides how
 * the text is decoded and, in ConvertFile, which encoding the XML declares. HtmlUtil is handed the
 * page with each call instead.
 */
#include <Vantrel/HtmlToXml.h>
#include <Vantrel/HtmlUtil.h>
#include <Vantrel/StringArray.h>

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

using Vantrel::ByteArray;
using Vantrel::HtmlToXml;
using Vantrel::HtmlUtil;
using Vantrel::String;

TEST(HtmlToXml, ConvertsAPage) {
    HtmlToXml h;
    EXPECT_EQ(h.get_Version().utf8(), "1.0.0");
    // Neither paragraph is closed: the second p ends the first, and the end of the input ends the
    // second.
    h.put_Html(u"<p>Gr\u00FC\u00DFe <b>fett</b> &copy;<br/><p>zwei");
    h.put_XmlCharset("utf-8");
    EXPECT_EQ(h.get_XmlCharset().utf8(), "utf-8");
    // Text formatting tags are dropped by default, so b does not appear and its text joins the
    // surrounding run. The output has two spaces before "fett" where the source has one space and
    // the tag.
    EXPECT_EQ(h.ToXml().utf16(), u"<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n\r\n<root>\r\n"
                                 u"<p>\r\n<text>Gr\u00FC\u00DFe  fett \u00A9</text>\r\n"
                                 u"<br></br>\r\n</p>\r\n<p>\r\n<text>zwei</text>\r\n</p>\r\n"
                                 u"</root>\r\n");

    // From here on b is kept as an element of its own, which splits the text around it.
    h.UndropTextFormattingTags();
    h.DropTagType("p");
    // With this setting the space is written as &#160; inside CDATA, where XML does not resolve
    // references, so a parser sees those six characters and not a space.
    h.put_Nbsp(1);
    EXPECT_EQ(h.get_Nbsp(), 1);
    h.put_Html("<div>a&nbsp;<b>b</b><xyz/></div>");
    EXPECT_EQ(h.ToXml().utf8(), "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n\r\n<root>\r\n"
                                "<div>\r\n<text><![CDATA[a&#160;]]></text>\r\n<b>\r\n"
                                "<text>b</text>\r\n</b>\r\n<xyz></xyz>\r\n</div>\r\n</root>\r\n");
    // Works on the HTML already set; only the option changes before the next ToXml. The tag xyz is
    // not an HTML element and therefore counts as custom.
    h.put_DropCustomTags(true);
    EXPECT_TRUE(h.get_DropCustomTags());
    EXPECT_EQ(h.ToXml().utf8().find("xyz"), std::string::npos);
    h.put_DropCustomTags(false);
    h.DropTextFormattingTags();
    h.UndropTagType("p");
    // Dropping the formatting tags again brings back the first behaviour, and b disappears.
    EXPECT_EQ(h.ToXml().utf8().find("<b>"), std::string::npos);

    // Bytes are read in the charset the META tag names.
    const std::string page =
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\"><p>\x80";
    // Byte 80 is the euro sign in windows-1252 but a control character in ISO-8859-1, so finding
    // U+20AC proves that the META charset was used.
    h.SetHtmlBytes(ByteArray(page.begin(), page.end()));
    EXPECT_NE(h.get_Html().utf16().find(u"\u20AC"), std::u16string::npos);
}

TEST(HtmlToXml, FilesAndStrings) {
    vantrel::test::TempDir dir;
    const std::string in = dir.file("in.html");
    const std::string out = dir.file("out.xml");
    // No META tag names a charset here. The single byte E9 is then read as ISO-8859-1, and the
    // output declares that encoding and keeps the byte.
    vantrel::test::writeFileBytes(in, "<title>T</title><p>caf\xE9");

    HtmlToXml h;
    ASSERT_TRUE(h.ConvertFile(in, out)) << h.get_LastErrorText().utf8();
    const std::string xml = vantrel::test::readFileBytes(out);
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>", 0), 0u);
    EXPECT_NE(xml.find("<text>caf\xE9</text>"), std::string::npos);

    ASSERT_TRUE(h.SetHtmlFromFile(in));
    EXPECT_EQ(h.get_Html().utf16(), u"<title>T</title><p>caf\u00E9");
    EXPECT_FALSE(h.SetHtmlFromFile(dir.file("missing.html")));

    // The zero in the middle shows that file contents are handled by length and not as terminated
    // text.
    const ByteArray bytes{'a', 0, 'b'};
    ASSERT_TRUE(h.WriteFile(dir.file("b.bin"), bytes));
    EXPECT_EQ(h.ReadFile(dir.file("b.bin")), bytes);
    EXPECT_TRUE(h.ReadFile(dir.file("missing.bin")).empty());
    EXPECT_NE(h.get_LastErrorText().utf8().find("Failed to read file"), std::string::npos);
    EXPECT_NE(h.get_LastErrorXml().utf8().find("<ReadFile>"), std::string::npos);
    EXPECT_FALSE(h.get_LastErrorHtml().utf8().empty());
    EXPECT_TRUE(h.SaveLastError(dir.file("log.xml")));

    ASSERT_TRUE(h.WriteStringToFile(dir.file("s.txt"), u"\u00E9t\u00E9", "iso-8859-1"));
    // Three characters become three bytes; in UTF-8 the same text would take five.
    EXPECT_EQ(vantrel::test::readFileBytes(dir.file("s.txt")), "\xE9t\xE9");
    EXPECT_EQ(h.ReadFileToString(dir.file("s.txt"), "iso-8859-1").utf16(), u"\u00E9t\u00E9");
    EXPECT_TRUE(h.ReadFileToString(dir.file("missing.txt"), "utf-8").isNull());
}

// A path with a zero character inside would name the shorter file before it: every file member
// refuses it, and the shorter name is neither read nor written.
TEST(HtmlToXml, PathsWithAZeroCharacterAreRefused) {
    vantrel::test::TempDir dir;
    const std::string cut = dir.file("cut");
    const std::string good = dir.file("good.html");
    vantrel::test::writeFileBytes(good, "<p>x");
    // Copies char by char, which is right only while the temporary path is plain ASCII.
    std::u16string bad(cut.begin(), cut.end());
    // The zero is added by count because a literal beginning with a zero would be taken as empty.
    // The result is the path of cut, a zero and then "rest".
    bad += std::u16string(1, u'\0') + u"rest";
    const String badPath(bad);
    const String goodPath(std::u16string(good.begin(), good.end()));

    struct Case {
        const char *what;
        // Returns true when the call was refused, which turns the different failure values (false,
        // an empty array, a null String) into one answer.
        std::function<bool(HtmlToXml &)> refused;
        // False for the two string methods, whose log text is not checked.
        bool logged;
    };
    const Case cases[] = {
        {"ConvertFile to", [&](HtmlToXml &h) { return !h.ConvertFile(goodPath, badPath); }, true},
        {"ConvertFile from", [&](HtmlToXml &h) { return !h.ConvertFile(badPath, goodPath); }, true},
        {"WriteFile", [&](HtmlToXml &h) { return !h.WriteFile(badPath, ByteArray{1}); }, true},
        {"ReadFile", [&](HtmlToXml &h) { return h.ReadFile(badPath).empty(); }, true},
        {"SetHtmlFromFile", [&](HtmlToXml &h) { return !h.SetHtmlFromFile(badPath); }, true},
        {"WriteStringToFile",
         [&](HtmlToXml &h) { return !h.WriteStringToFile(badPath, "x", "utf-8"); }, false},
        {"ReadFileToString",
         [&](HtmlToXml &h) { return h.ReadFileToString(badPath, "utf-8").isNull(); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew for each case because the loop removes it at the end. A path cut at the
        // zero would find this file, so a read would return its text and a write would change it.
        vantrel::test::writeFileBytes(cut, "<p>shorter");
        HtmlToXml h;
        EXPECT_TRUE(c.refused(h));
        if (c.logged) {
            EXPECT_NE(h.get_LastErrorText().utf8().find("Path contains a NUL character"),
                      std::string::npos)
                << h.get_LastErrorText().utf8();
        }
        EXPECT_EQ(vantrel::test::readFileBytes(cut), "<p>shorter");
        std::filesystem::remove(cut);
    }
}

TEST(HtmlUtil, ReadsTitleMetaAndLinks) {
    HtmlUtil util;
    // Tag and attribute names vary in case, META values come through both name and http-equiv, and
    // one href uses single quotes.
    const String page = u"<html><head><TITLE>Caf\u00E9 &amp; more</TITLE>"
                        u"<meta name=\"Description\" content=\"About\">"
                        u"<META HTTP-EQUIV=\"keywords\" CONTENT=\"a, b\"></head>"
                        u"<body><a href=\"#top\">t</a><a href=\"http://x.example/\">x</a>"
                        u"<a href='http://x.example/'>again</a><a href=\"rel.htm\">r</a>";
    // Entities in the title are returned as written, not decoded.
    EXPECT_EQ(util.GetTitle(page).utf16(), u"Caf\u00E9 &amp; more");
    EXPECT_EQ(util.GetDescription(page).utf8(), "About");
    EXPECT_EQ(util.GetKeywords(page).utf8(), "a, b");
    EXPECT_EQ(util.GetTitle("<p>none").utf8(), "");

    std::unique_ptr<Vantrel::StringArray> links = util.GetHyperlinkedUrls(page);
    ASSERT_TRUE(links);
    // Of the four links, #top only points inside the page and the second x.example repeats the
    // first, which leaves two.
    ASSERT_EQ(links->get_Count(), 2);
    EXPECT_EQ(links->GetString(0).utf8(), "http://x.example/");
    EXPECT_EQ(links->GetString(1).utf8(), "rel.htm");
    EXPECT_TRUE(links->get_Unique());
    std::unique_ptr<Vantrel::StringArray> absolute = util.GetNonRelativeHrefUrls(page);
    ASSERT_TRUE(absolute);
    // The relative rel.htm is left out as well.
    ASSERT_EQ(absolute->get_Count(), 1);
    EXPECT_EQ(absolute->GetString(0).utf8(), "http://x.example/");
    // A null page still gives a list object, an empty one, so the result can be used without a
    // null check.
    EXPECT_EQ(util.GetHyperlinkedUrls(String())->get_Count(), 0);
}
