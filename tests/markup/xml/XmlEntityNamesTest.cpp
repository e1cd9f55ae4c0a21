/*
 * Checks which entity names are collected from a DOCTYPE text and which references then match
 * them. Both tests hand the whole DOCTYPE to read() first and then ask referenceAfter() about a
 * range that holds a reference without its '&'. The names live in the XmlEntityNames object, and a
 * new object is made for each DOCTYPE.
 */
#include "markup/xml/XmlEntityNames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace vantrel {
namespace {

// Which names a DOCTYPE text declares: declarations in comments, instructions and quoted
// literals count for nothing, and a quote inside them does not hide what follows.
TEST(XmlEntityNames, ReadsTheGeneralEntitiesOfTheInternalSubset) {
    struct Case {
        const char *what;
        const char *doctype;
        std::vector<const char *> declared;
        std::vector<const char *> notDeclared;
    };
    // In the case of a literal with the other quote, the value of a runs from one ' to the next,
    // so the double quotes and the <!ENTITY b between them are plain value text. The unclosed
    // literal of b runs to the end of the text, yet both a and b are expected as declared.
    const Case cases[] = {
        {"plain declarations",
         "<!DOCTYPE d [<!ENTITY a \"1\"><!ENTITY b-2.x SYSTEM 'f'>]>",
         {"a", "b-2.x"},
         {"c", "A"}},
        {"parameter entities are not referenced from content",
         "<!DOCTYPE d [<!ENTITY % p \"<!ENTITY q 'x'>\">]>",
         {},
         {"p", "q", "%"}},
        {"a comment with a quote does not hide the next declaration",
         "<!DOCTYPE d [<!-- it's <!ENTITY c \"x\"> --><!ENTITY e \"v\">]>",
         {"e"},
         {"c"}},
        {"an instruction with a quote does not hide the next declaration",
         "<!DOCTYPE d [<?pi \" <!ENTITY i 'x'> ?><!ENTITY e \"v\">]>",
         {"e"},
         {"i"}},
        {"a literal with the other quote and markup",
         "<!DOCTYPE d [<!ENTITY a '\"<!ENTITY b \"x\">'><!ENTITY c \"'\">]>",
         {"a", "c"},
         {"b"}},
        {"names over line ends", "<!DOCTYPE d [<!ENTITY\n\tname\r\n\"v\">]>", {"name"}, {}},
        {"the predefined names are left out",
         "<!DOCTYPE d [<!ENTITY lt \"&#38;#60;\">]>",
         {},
         {"lt"}},
        {"case counts", "<!DOCTYPE d [<!entity a \"1\"><!ENTITY B \"2\">]>", {"B"}, {"a", "b"}},
        {"no internal subset", "<!DOCTYPE d SYSTEM \"d.dtd\">\n<?pi x?>\n", {}, {"d"}},
        {"an unclosed literal keeps what came before",
         "<!DOCTYPE d [<!ENTITY a \"1\"><!ENTITY b \"2>]>",
         {"a", "b"},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        XmlEntityNames names;
        names.read(c.doctype, std::strlen(c.doctype));
        // Names that are passed over must not be stored either: a DOCTYPE declaring just lt or a
        // parameter entity leaves the object empty.
        EXPECT_EQ(names.empty(), c.declared.empty());
        for (const char *name : c.declared) {
            const std::string reference = std::string(name) + ";";
            EXPECT_TRUE(names.referenceAfter(reference.data(), reference.data() + reference.size()))
                << name;
        }
        for (const char *name : c.notDeclared) {
            const std::string reference = std::string(name) + ";";
            EXPECT_FALSE(
                names.referenceAfter(reference.data(), reference.data() + reference.size()))
                << name;
        }
    }
}

// A reference is the whole name and its ';', within the text given.
TEST(XmlEntityNames, MatchesWholeNamesFollowedBySemicolons) {
    XmlEntityNames names;
    const std::string doctype = "<!DOCTYPE d [<!ENTITY ent \"x\"><!ENTITY entity \"y\">]>";
    names.read(doctype.data(), doctype.size());
    // "enti;" is refused although it begins with ent and is itself a beginning of entity, while
    // "entity;x" matches because the text may go on after the ';'.
    const struct {
        const char *text;
        bool reference;
    } cases[] = {
        {"ent;", true},   {"entity;", true}, {"ent", false},      {"enti;", false},
        {"ent ;", false}, {";", false},      {"ent&amp;", false}, {"entity;x", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(names.referenceAfter(c.text, c.text + std::strlen(c.text)), c.reference);
    }
    // The ';' must lie inside the text given.
    const char *cut = "ent;";
    // The range stops before index 3, where the ';' stands, so a lookup that read one byte past
    // its end would find a match here.
    EXPECT_FALSE(names.referenceAfter(cut, cut + 3));
}

} // namespace
} // namespace vantrel
