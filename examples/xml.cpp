// Xml: builds a document with attributes and an encoding declaration, saves it, loads it
// again, walks it by moving one handle, searches it and changes it; a failed load leaves the
// reason in the error log.
#include "examples/ExampleSupport.h"

#include <Vantrel/Xml.h>

#include <cstdio>
#include <memory>

using example::fail;

int main() {
    example::TempDir dir("vantrel-xml");

    // A small catalogue. NewChild returns a handle on the new child; the handles share one
    // document, which lives until the last of them goes.
    Vantrel::Xml catalogue;
    catalogue.put_Tag("catalogue");
    catalogue.put_Encoding("utf-8");
    const struct {
        const char8_t *title;
        const char8_t *author;
        int year;
    } books[] = {
        {u8"Der Zauberberg", u8"Thomas Mann", 1924},
        {u8"Le Petit Prince", u8"Antoine de Saint-Exup\u00E9ry", 1943},
        {u8"Sm\u00E5land", u8"Anon.", 1901},
    };
    for (const auto &b : books) {
        std::unique_ptr<Vantrel::Xml> book = catalogue.NewChild("book", "");
        book->AddAttributeInt("year", b.year);
        book->NewChild2("title", b.title);
        book->NewChild2("author", b.author);
    }
    catalogue.SortByAttribute("year", true);
    if (!catalogue.SaveXml(dir / "catalogue.xml"))
        fail("SaveXml", catalogue.get_LastErrorText());

    Vantrel::Xml doc;
    if (!doc.LoadXmlFile(dir / "catalogue.xml"))
        fail("LoadXmlFile", doc.get_LastErrorText());
    std::printf("%s", doc.GetXml().utf8().c_str());

    // One handle walks the tree: the members ending in 2 move it and say whether they could.
    Vantrel::Xml walker(doc);
    if (!walker.FirstChild2())
        fail("FirstChild2: the catalogue is empty");
    do {
        std::printf("%d: %s by %s\n", walker.GetAttrValueInt("year"),
                    walker.GetChildContent("title").utf8().c_str(),
                    walker.GetChildContent("author").utf8().c_str());
    } while (walker.NextSibling2());

    // Searches look below a node, breadth-first; the next search starts after the last hit.
    std::unique_ptr<Vantrel::Xml> prince = doc.SearchForContent(nullptr, "title", "*Prince*");
    std::unique_ptr<Vantrel::Xml> of1924 = doc.SearchForAttribute(nullptr, "book", "year", "1924");
    if (!prince || !of1924)
        fail("a search found nothing");
    std::unique_ptr<Vantrel::Xml> book = prince->GetParent();
    book->UpdateAttributeInt("year", 1946);
    book->NewChild2("note", "first French edition");
    std::printf("all titles: %s\n", doc.AccumulateTagContent("title", "").utf8().c_str());
    if (doc.NumChildrenHavingTag("book") != 3 || book->GetAttrValueInt("year") != 1946)
        fail("the document did not change as expected");

    // The parser closes what a text leaves open, but a text without any element fails: false,
    // the handle keeps its document, the reason is in the log.
    Vantrel::Xml broken;
    if (broken.LoadXml("just text") || broken.get_Tag().utf8() != "unnamed")
        fail("LoadXml accepted a text without an element");
    std::printf("a text without an element fails to load:\n%s",
                broken.get_LastErrorText().utf8().c_str());
    return 0;
}
