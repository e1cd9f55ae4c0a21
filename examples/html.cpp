// HtmlToXml and HtmlUtil: turns an HTML page (read from a file in the charset its META tag
// names) into XML, finds its title and links in the XML tree, and reads the same from the page
// text with HtmlUtil.
#include "examples/ExampleSupport.h"

#include <Vantrel/HtmlToXml.h>
#include <Vantrel/HtmlUtil.h>
#include <Vantrel/StringArray.h>
#include <Vantrel/Xml.h>

#include <cstdio>
#include <memory>

using example::fail;

// Tag soup as browsers accept it: unclosed paragraphs and list items, an unquoted attribute.
static const char kPage[] =
    "<!DOCTYPE html>\n"
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">\n"
    "<title>Caf\u00E9 menu</title>\n"
    "<meta name=\"description\" content=\"What we serve\"></head>\n"
    "<body><h1>Caf\u00E9 <b>menu</b></h1>\n"
    "<p>Coffee, tea and cake.\n"
    "<ul><li><a href=\"coffee.html\">Coffee</a><li><a href=tea.html>Tea</a>\n"
    "<li><a href=\"https://example.org/cake\">Cake</a></ul>\n"
    "<p>Open daily.\n"
    "</body></html>\n";

int main() {
    example::TempDir dir("vantrel-html");

    // The page as a windows-1252 file, as its META tag says.
    example::writeText(dir / "menu.html", kPage, "windows-1252");

    Vantrel::HtmlToXml converter;
    if (!converter.SetHtmlFromFile(dir / "menu.html"))
        fail("SetHtmlFromFile", converter.get_LastErrorText());
    converter.put_XmlCharset("utf-8");
    const Vantrel::String xml = converter.ToXml();
    if (xml.isNullOrEmpty())
        fail("ToXml", converter.get_LastErrorText());
    std::printf("%s\n", xml.utf8().c_str());

    // The XML is well-formed: the tree finds the title's text and every link.
    Vantrel::Xml doc;
    if (!doc.LoadXml(xml))
        fail("LoadXml of the converted page", doc.get_LastErrorText());
    std::unique_ptr<Vantrel::Xml> title = doc.SearchForTag(nullptr, "title");
    std::unique_ptr<Vantrel::Xml> titleText = title ? title->FindChild("text") : nullptr;
    if (!titleText || titleText->get_Content() != u8"Caf\u00E9 menu")
        fail("the converted page has no title");
    int links = 0;
    for (std::unique_ptr<Vantrel::Xml> a = doc.SearchForTag(nullptr, "a"); a;
         a = doc.SearchForTag(a.get(), "a")) {
        std::printf("link %s\n", a->GetAttrValue("href").utf8().c_str());
        ++links;
    }
    if (links != 3)
        fail("the converted page does not hold three links");

    // The same page as text: HtmlUtil reads the title, the description and the links.
    Vantrel::HtmlUtil util;
    std::unique_ptr<Vantrel::StringArray> hrefs = util.GetHyperlinkedUrls(kPage);
    std::unique_ptr<Vantrel::StringArray> absolute = util.GetNonRelativeHrefUrls(kPage);
    std::printf("title \"%s\", description \"%s\", %d links, %d absolute\n",
                util.GetTitle(kPage).utf8().c_str(), util.GetDescription(kPage).utf8().c_str(),
                hrefs->get_Count(), absolute->get_Count());
    if (hrefs->get_Count() != 3 || absolute->get_Count() != 1 ||
        absolute->GetString(0).utf8() != "https://example.org/cake")
        fail("HtmlUtil found other links");

    // A file that cannot be read answers false and leaves the page as it was.
    const Vantrel::String before = converter.get_Html();
    if (converter.SetHtmlFromFile(dir / "missing.html") || converter.get_Html() != before)
        fail("SetHtmlFromFile of a missing file");
    return 0;
}
