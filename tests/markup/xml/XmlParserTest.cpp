#include "markup/xml/XmlParser.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ProgressEvent.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/log/Logger.h"
#include "foundation/text/ParseEngine.h"
#include "foundation/text/StringBuffer.h"
#include "markup/xml/TreeInfo.h"
#include "markup/xml/TreeNode.h"
#include "tests/markup/xml/TreeFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include "tests/support/LogText.h"

#include <memory>
#include <string>
#include <vector>

namespace vantrel {
namespace {

using treetest::Tree;

using vantrel::test::logText;

// A compact picture of a subtree: tag, [name=value;...], 'content' (with ! for the CDATA
// flag), (children...).
std::string dump(const TreeNode *node) {
    std::string out = node->getTag();
    if (node->getNumAttributes() > 0) {
        out += "[";
        StringBuffer name;
        StringBuffer value;
        for (int i = 0; i < node->getNumAttributes(); ++i) {
            node->getAttributeName(i, name);
            node->getAttributeValue(i, value);
            out += std::string(i ? ";" : "") + name.getString() + "=" + value.getString();
        }
        out += "]";
    }
    // Content is printed ahead of the children wherever it stood in the source, so "<a>1<b/>2</a>"
    // gives a'1 2'(b) and the picture says nothing about where b was.
    if (node->hasContent())
        out += std::string("'") + node->getContent() + "'";
    // The flag is printed independently of the content, so a wrongly set CDATA flag shows up even
    // on an element without text.
    if (node->getCdata())
        out += "!";
    if (node->getNumChildren() > 0) {
        out += "(";
        for (int i = 0; i < node->getNumChildren(); ++i)
            out += (i ? "," : "") + dump(node->getChild(i));
        out += ")";
    }
    return out;
}

// Expects success even when no element is found: for such input the parser returns true with a
// null root, and callers have to test the Tree against nullptr before using it. The root goes into
// a Tree, so no test deletes it by hand.
Tree parse(const std::string &text, bool trim, Logger *log = nullptr, bool replaceDups = false) {
    StringBuffer sb;
    sb.appendN(text.data(), static_cast<int>(text.size()));
    TreeNode *root = nullptr;
    EXPECT_TRUE(parseXmlString(sb, log, nullptr, &root, trim, replaceDups));
    return Tree(root);
}

TEST(XmlParser, BuildsTreesFromTolerantInput) {
    struct Case {
        const char *what;
        const char *text;
        bool trim;
        const char *tree; // null: no root
    };
    // Without trim, "1 " and " 2" around <b/> keep their own blanks and get the joining one
    // between them, which makes the three blanks of a'1   2'. "&amp;lt;" keeps its "&amp;" because
    // decoding it would leave "&lt;", which reads as a reference to '<'; "&amp;nbsp;" is decoded,
    // as nbsp is not a predefined name, and so is "&amp;quot", which lacks the ';'. In
    // "<a><b>t</c>u</a>" the </c> closes b, so u belongs to a.
    const Case cases[] = {
        {"runs around a child join with one blank", "<a>1<b/>2</a>", true, "a'1 2'(b)"},
        {"trim cuts blanks around a run", "<a> x </a>", true, "a'x'"},
        {"without trim the blanks stay", "<a> x </a>", false, "a' x '"},
        {"without trim the blanks before a later run stay", "<a>1 <b/> 2</a>", false,
         "a'1   2'(b)"},
        {"whitespace-only content is no content (trim)", "<a>   </a>", true, "a"},
        {"whitespace-only content is no content (no trim)", "<a>  \r\n </a>", false, "a"},
        {"text before the root is ignored", "junk<a/>", true, "a"},
        {"the last top-level element wins", "<a/><b/>", true, "b"},
        {"an unfinished later top-level element is dropped", "<a/><b><c>", true, "a"},
        {"an end tag closes the innermost element", "<a><b></a>", true, "a(b)"},
        {"mismatched end tag names are not compared", "<a><b>t</c>u</a>", true, "a'u'(b't')"},
        {"an end tag that begins with the tag and goes on closes it",
         "<r><a>t</ab>u<b>v</b >w</r>", true, "r'u w'(a't',b'v')"},
        {"an end tag cut off by '<' closes the element", "<r><a>t</a<b/>u</r>", true,
         "r'u'(a't',b)"},
        {"open elements are closed at the end", "<a><b><c>x", true, "a(b(c'x'))"},
        {"a stray end tag is ignored", "</x><a/>", true, "a"},
        {"empty text", "", true, nullptr},
        {"text without an element", "just text", true, nullptr},
        {"a start tag that runs to the end creates nothing", "<abc", true, nullptr},
        {"a start tag ending inside its attributes keeps them", "<a x='1' y", true, "a[x=1;y=]"},
        {"quotes of either kind nest the other", "<a x=\"it's\" y='say \"hi\"'/>", true,
         "a[x=it's;y=say \"hi\"]"},
        {"unquoted values end at whitespace", "<a x=1 y='2'>", true, "a[x=1;y=2]"},
        {"an unquoted value does not swallow the content", "<r><a x=1>hi</a></r>", true,
         "r(a[x=1]'hi')"},
        {"an unquoted value before />", "<r><a x=1/>t</r>", true, "r't'(a[x=1])"},
        {"attribute without value", "<a checked x='1'/>", true, "a[checked=;x=1]"},
        {"quotes and '<' are removed from attribute names", "<a x\"<y='1'/>", true, "a[xy=1]"},
        {"'<' is removed from tags", "<a<b/>", true, "ab"},
        {"repeated attribute names are kept", "<a x='1' x='2'/>", true, "a[x=1;x=2]"},
        {"entities in attributes are decoded once", "<a v='&lt;&amp;lt;&quot;&apos;&gt;'/>", true,
         "a[v=<&lt;\"'>]"},
        {"entities in text are decoded once", "<a>&amp;&lt;&amp;gt</a>", true, "a'&<&gt'"},
        {"an \"&amp;\" before a predefined entity or a character reference stays",
         "<a>&amp;lt;&amp;amp;&amp;#65;&amp;nbsp;&amp;quot</a>", true,
         "a'&amp;lt;&amp;amp;&amp;#65;&nbsp;&quot'"},
        {"an earlier run is not decoded again", "<a>x<b/>&amp;lt;</a>", true, "a'x &amp;lt;'(b)"},
        {"numeric and other references stay", "<a>&#233;&nbsp;&x</a>", true, "a'&#233;&nbsp;&x'"},
        {"CDATA is content with the flag", "<a><![CDATA[<x>]]></a>", true, "a'<x>'!"},
        {"text right after CDATA continues it", "<a><![CDATA[x]]>tail&amp;lt;<b/>z</a>", true,
         "a'xtail&lt; z'!(b)"},
        {"text between CDATA sections", "<a><![CDATA[x]]> y <![CDATA[z]]></a>", false, "a'x y z'!"},
        {"CDATA text is never entity-decoded", "<a><![CDATA[&lt;]]><b/>y&amp;</a>", true,
         "a'&lt; y&'!(b)"},
        {"adjacent CDATA sections", "<a><![CDATA[x]]><![CDATA[y]]></a>", true, "a'xy'!"},
        {"a single ] inside CDATA", "<a><![CDATA[a]b]]]></a>", true, "a'a]b]'!"},
        {"CDATA after a text run", "<a>t<![CDATA[c]]></a>", true, "a'tc'!"},
        {"unterminated CDATA takes the rest", "<a><![CDATA[abc", true, "a'abc'!"},
        {"comments are dropped", "<a>x<!-- c -->y</a>", true, "a'x y'"},
        {"other <! markup is skipped", "<a><!ELEMENT x>y</a>", true, "a'y'"},
        {"blanks after < are skipped", "< a>< /a>", true, "a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Tree root = parse(c.text, c.trim);
        // A null tree stands for a parse that succeeds without finding an element; dump() would
        // dereference the null root, so the case ends here.
        if (!c.tree) {
            EXPECT_EQ(root, nullptr);
            continue;
        }
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(dump(root.get()), c.tree);
    }
}

// With replacement on, the later x wins and also takes the later place: x=1 goes, y=2 moves to the
// front and x=3 follows it. An implementation that overwrote the first x in place would give
// a[x=3;y=2] and fail.
TEST(XmlParser, ReplacesDuplicateAttributesOnlyWhenAsked) {
    Tree kept = parse("<a x='1' y='2' x='3'/>", true, nullptr, false);
    Tree replaced = parse("<a x='1' y='2' x='3'/>", true, nullptr, true);
    EXPECT_EQ(dump(kept.get()), "a[x=1;y=2;x=3]");
    EXPECT_EQ(dump(replaced.get()), "a[y=2;x=3]");
}

// Names and values around the sixteen bytes the reader copies at once, in tags far from and at
// the very end of the text, with either quote and with a reference to decode at the end, and a
// tag with more attributes and text than the reader starts with room for.
TEST(XmlParser, ReadsAttributesOfEveryLengthWhole) {
    for (size_t nameLength : {1, 15, 16, 17, 40}) {
        for (size_t valueLength : {0, 1, 15, 16, 17, 300}) {
            const std::string name(nameLength, 'n');
            std::string value;
            for (size_t i = 0; i < valueLength; ++i)
                value += static_cast<char>('a' + i % 26);
            for (const char *form : {"\"%s\"", "'%s'", "\"%s&amp;\""}) {
                const bool reference = std::string(form).find('&') != std::string::npos;
                std::string quoted = form;
                quoted.replace(quoted.find("%s"), 2, value);
                // After a first attribute, as before the second, the reader has room made.
                const std::string expected = "r[z=1;" + name + "=" + value +
                                             (reference ? "&" : "") + ";y=2]";
                const std::string tag = "<r z='1' " + name + "=" + quoted + " y='2'/>";
                SCOPED_TRACE(tag);
                EXPECT_EQ(dump(parse(tag, true).get()), expected);
                Tree inside = parse("<w>" + tag + std::string(40, ' ') + "</w>", true);
                ASSERT_NE(inside, nullptr);
                ASSERT_EQ(inside->getNumChildren(), 1);
                EXPECT_EQ(dump(inside->getChild(0)), expected);
            }
        }
    }
    std::string tag = "<r";
    std::string expected = "r[";
    for (int i = 0; i < 100; ++i) {
        const std::string value(static_cast<size_t>(i) * 7, 'v');
        tag += " a" + std::to_string(i) + "='" + value + "'";
        expected += (i ? ";a" : "a") + std::to_string(i) + "=" + value;
    }
    EXPECT_EQ(dump(parse(tag + ">", true).get()), expected + "]");
}

// Attribute spellings next to the usual name="value": each is read as the full reader reads it,
// also with plenty of text after the tag (where the reader looks at many bytes at once).
TEST(XmlParser, ReadsAttributeSpellingsBesideTheUsualOne) {
    struct Case {
        const char *attributes;
        const char *expected;
    };
    const Case cases[] = {
        {"a=\"1\" b=\"2\"", "r[a=1;b=2]"},
        {"a=\"\" b=\"\"", "r[a=;b=]"},
        {"a=\"1\"b=\"2\"", "r[a=1;b=2]"},
        {"a =\"1\" b= \"2\" c = '3'", "r[a=1;b=2;c=3]"},
        {"a\t=\"1\"\nb=\"2\"", "r[a=1;b=2]"},
        {"a\"b=\"1\" c<d=\"2\" e'f=\"3\"", "r[ab=1;cd=2;ef=3]"},
        {"a&b=\"1\" c:d-e.f=\"2\"", "r[a&b=1;c:d-e.f=2]"},
        {"a=\"x&lt;y\" b=\"&quot;\"", "r[a=x<y;b=\"]"},
        {"a=\"it's\" b='say \"hi\"'", "r[a=it's;b=say \"hi\"]"},
        {"a=\"1>2/3\" b=\"<\"", "r[a=1>2/3;b=<]"},
        {"a=1 b=\"2\"", "r[a=1;b=2]"},
        {"\xc3\xa9t\xc3\xa9=\"\xc3\xa9\"", "r[\xc3\xa9t\xc3\xa9=\xc3\xa9]"},
        {"sixteen_letters_=\"0123456789abcdef\"", "r[sixteen_letters_=0123456789abcdef]"},
        {"seventeen_letters=\"0123456789abcdefg\"", "r[seventeen_letters=0123456789abcdefg]"},
        {"a=\"&lt;&gt;&apos;&quot;\" b=\"x&y\" c=\"&amp;\" d=\"&am;&quot\"",
         "r[a=<>'\";b=x&y;c=&;d=&am;&quot]"},
        {"a1=\"1\" b-2.c=\"2\" 3=\"3\"\nd=\"4\"\te=\"5\"  f=\"6\"", "r[a1=1;b-2.c=2;3=3;d=4;e=5;f=6]"},
        {"a=\"1\"/b=\"2\" c=\"3\"/ d=\"4\" e=\"5\" / >", "r[a=1;b=2;c=3;d=4;e=5]"},
        {"a=\"1\" \x01b=\"2\" c\x02=\"3\"", "r[a=1;\x01b=2;c\x02=3]"},
        {"thirty_two_letters_of_the_name_=\"0123456789abcdef0123456789abcdef\" "
         "thirty_three_letters_of_the_name=\"0123456789abcdef0123456789abcdefg\"",
         "r[thirty_two_letters_of_the_name_=0123456789abcdef0123456789abcdef;"
         "thirty_three_letters_of_the_name=0123456789abcdef0123456789abcdefg]"},
    };
    for (const Case &c : cases) {
        const std::string tag = std::string("<r ") + c.attributes + "/>";
        SCOPED_TRACE(tag);
        EXPECT_EQ(dump(parse(tag, true).get()), c.expected);
        // With 200 bytes after it the reader takes runs of attributes from 64 bytes at a time.
        for (size_t after : {60, 200}) {
            Tree inside = parse("<w>" + tag + std::string(after, ' ') + "</w>", true);
            ASSERT_NE(inside, nullptr);
            ASSERT_EQ(inside->getNumChildren(), 1);
            EXPECT_EQ(dump(inside->getChild(0)), c.expected);
        }
    }
}

// A run of attributes read from 64 bytes at a time: as a first value grows, each attribute of
// the run in turn crosses the end of those bytes, the name, the value and a reference in it;
// either quote, the other one inside.
TEST(XmlParser, ReadsAttributeRunsAcrossTheirLooks) {
    const std::string run = "id=\"17\" x1=\"&lt;a&gt;\" xml:lang=\"en\" q=\"&quot;&apos;&amp;\" "
                            "w=\"0123456789abcdef0123456789abcdef\" e=\"\" s=\"a&b\"\nz=\"end\" "
                            "t='say \"&lt;hi&gt;\"' u=\"'&apos;'\"";
    const std::string expected = "id=17;x1=<a>;xml:lang=en;q=\"'&;w=0123456789abcdef0123456789abcdef;"
                                 "e=;s=a&b;z=end;t=say \"<hi>\";u='''";
    for (size_t length = 0; length < 100; ++length) {
        const std::string first(length, 'f');
        const std::string tag = "<r f=\"" + first + "\" " + run + "/>";
        SCOPED_TRACE(tag);
        Tree inside = parse("<w>" + tag + std::string(200, ' ') + "</w>", true);
        ASSERT_NE(inside, nullptr);
        ASSERT_EQ(inside->getNumChildren(), 1);
        EXPECT_EQ(dump(inside->getChild(0)), "r[f=" + first + ";" + expected + "]");
    }
}

TEST(XmlParser, LogsTheFaultsItNotices) {
    struct Case {
        const char *what;
        const char *text;
        const char *tree; // null: no root
        const char *logged;
    };
    // These faults are logged but do not make the parse return false, since parse() expects true
    // for each of them. In "<a><b>t</b <c/></a>" the cut end tag still closes b, so c becomes its
    // sibling; the same text is listed twice to look for both the message and the name of the open
    // element. A DOCTYPE that fails to parse leaves no root, although <a/> follows it.
    const Case cases[] = {
        {"unclosed comment before the root", "<!-- c", nullptr, "Unclosed comment"},
        {"unclosed comment inside the root finishes it", "<a>x<b/><!-- c", "a'x'(b)",
         "Unclosed comment"},
        {"end tag cut short by <", "<a><b>t</b <c/></a>", "a(b't',c)", "Error in closing tag"},
        {"the open element is named", "<a><b>t</b <c/></a>", "a(b't',c)", "error_tag: b"},
        {"DOCTYPE without its >", "<!DOCTYPE a [ <a/>", nullptr, "Failed to parse DTD"},
        {"DOCTYPE with an unclosed literal", "<!DOCTYPE a [<!ENTITY e \"x>]><a/>", nullptr,
         "Failed to parse DTD"},
        {"DOCTYPE with an unclosed comment in its subset", "<!DOCTYPE a [<!-- x>]><a/>", nullptr,
         "Failed to parse DTD"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new log for each case keeps a message from an earlier case from satisfying the search
        // below.
        Logger log;
        Tree root = parse(c.text, true, &log);
        if (c.tree) {
            ASSERT_NE(root, nullptr);
            EXPECT_EQ(dump(root.get()), c.tree);
        } else {
            EXPECT_EQ(root, nullptr);
        }
        EXPECT_NE(logText(log).find(c.logged), std::string::npos) << logText(log);
    }
}

TEST(XmlParser, FillsTheDocumentRecord) {
    struct Case {
        const char *what;
        const char *text;
        const char *declaration; // dump of the declaration node, or null for none
        std::vector<std::string> stylesheets;
        const char *docType; // null for none
    };
    // The xml declaration and the stylesheets become nodes of their own and do not appear in the
    // DOCTYPE text. The DOCTYPE and other instructions are gathered in one buffer as written, each
    // followed by a line end, and that includes an instruction inside the root element: <?in y?>
    // comes last in the final case.
    const Case cases[] = {
        {"declaration attributes in order",
         "<?xml version='1.0' encoding='utf-8'?><a/>",
         "xml[version=1.0;encoding=utf-8]",
         {},
         nullptr},
        {"declaration with a line break after xml",
         "<?xml\nversion=\"1.0\"?><a/>",
         "xml[version=1.0]",
         {},
         nullptr},
        {"standalone stays where it was read",
         "<?xml standalone='yes' version='1.0' ?><a/>",
         "xml[standalone=yes;version=1.0]",
         {},
         nullptr},
        {"stylesheets in document order",
         "<?xml-stylesheet type='text/xsl' href='s.xsl'?><?xml-stylesheet href=\"t.css\"?><a/>",
         nullptr,
         {"xml-stylesheet[type=text/xsl;href=s.xsl]", "xml-stylesheet[href=t.css]"},
         nullptr},
        {"other processing instructions are kept verbatim",
         "<?php echo 1; ?><a/>",
         nullptr,
         {},
         "<?php echo 1; ?>\n"},
        {"DOCTYPE with an internal subset is kept whole and not processed",
         "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>",
         nullptr,
         {},
         "<!DOCTYPE a [<!ENTITY e 'x'>]>\n"},
        {"DOCTYPE and instructions in document order",
         "<!doctype a SYSTEM \"http://example.invalid/a.dtd\"><?pi x?><a><?in y?></a>",
         nullptr,
         {},
         "<!doctype a SYSTEM \"http://example.invalid/a.dtd\">\n<?pi x?>\n<?in y?>\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Tree root = parse(c.text, true);
        ASSERT_NE(root, nullptr);
        TreeInfo *info = root->getTreeInfo();
        ASSERT_NE(info, nullptr);
        if (c.declaration) {
            ASSERT_NE(info->getDeclaration(), nullptr);
            EXPECT_EQ(dump(info->getDeclaration()), c.declaration);
        } else {
            EXPECT_EQ(info->getDeclaration(), nullptr);
        }
        // The count is asserted first, so that the loop below asks just for stylesheets that
        // exist.
        ASSERT_EQ(info->getNumStylesheets(), static_cast<int>(c.stylesheets.size()));
        for (size_t i = 0; i < c.stylesheets.size(); ++i)
            EXPECT_EQ(dump(info->getStylesheet(static_cast<int>(i))), c.stylesheets[i]);
        const StringBuffer *docType = info->getDocType();
        if (c.docType) {
            ASSERT_NE(docType, nullptr);
            EXPECT_STREQ(docType->getString(), c.docType);
        } else {
            // A document without DOCTYPE or instructions may have no buffer or an empty one;
            // either counts as none.
            EXPECT_TRUE(docType == nullptr || docType->getSize() == 0);
        }
    }
    // Entities declared in the DOCTYPE are not expanded.
    Tree root = parse("<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", true);
    ASSERT_NE(root, nullptr);
    // The content is neither the declared value x nor empty: the reference is kept letter by
    // letter for whoever reads or writes the tree later.
    EXPECT_STREQ(root->getContent(), "&e;");
}

// The DOCTYPE ends at its own '>': quoted literals anywhere in it, and comments and processing
// instructions in its internal subset, are passed over whole.
TEST(XmlParser, DoctypeEndsAtItsRealEnd) {
    struct Case {
        const char *what;
        const char *text;
        const char *docType;
        const char *tree;
    };
    // Each DOCTYPE is expected back unchanged plus one line end, so ending at an earlier '>' would
    // shorten the record and spill the rest into the document. The lone quote before <!ELEMENT
    // checks the opposite mistake: taken as the start of a literal it would find no closing quote,
    // and the DOCTYPE would fail. Declaring gt does not change how "&gt;" is read; it still
    // becomes '>' in the content.
    const Case cases[] = {
        {"'>' in an entity value", "<!DOCTYPE d [<!ENTITY e \"a>b\">]><d>x</d>",
         "<!DOCTYPE d [<!ENTITY e \"a>b\">]>\n", "d'x'"},
        {"'<' and '>' in an entity value",
         "<!DOCTYPE doc [<!ENTITY e \"<foo/&#62;\">]><doc>&e;</doc>",
         "<!DOCTYPE doc [<!ENTITY e \"<foo/&#62;\">]>\n", "doc'&e;'"},
        {"the entity gt declared as '>'", "<!DOCTYPE d [<!ENTITY gt \">\">]><d>&gt;</d>",
         "<!DOCTYPE d [<!ENTITY gt \">\">]>\n", "d'>'"},
        {"single quotes hold double ones", "<!DOCTYPE d [<!ENTITY e '\">]>'>]><d/>",
         "<!DOCTYPE d [<!ENTITY e '\">]>'>]>\n", "d"},
        {"'>' in an attribute default", "<!DOCTYPE d [<!ATTLIST d a CDATA \"x>y\">]><d/>",
         "<!DOCTYPE d [<!ATTLIST d a CDATA \"x>y\">]>\n", "d"},
        {"'>' and ']' in a system literal", "<!DOCTYPE d SYSTEM \"a]>.dtd\"><d/>",
         "<!DOCTYPE d SYSTEM \"a]>.dtd\">\n", "d"},
        {"a comment with '>', ']' and a quote", "<!DOCTYPE d [<!-- > ] ]> it's -->]><d/>",
         "<!DOCTYPE d [<!-- > ] ]> it's -->]>\n", "d"},
        {"a processing instruction with '>' and ']>'", "<!DOCTYPE d [<?pi > ]> ?>]><d/>",
         "<!DOCTYPE d [<?pi > ]> ?>]>\n", "d"},
        {"a quote between declarations opens no literal", "<!DOCTYPE d [ ' <!ELEMENT d ANY>]><d/>",
         "<!DOCTYPE d [ ' <!ELEMENT d ANY>]>\n", "d"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Logger log;
        Tree root = parse(c.text, true, &log);
        ASSERT_NE(root, nullptr) << logText(log);
        EXPECT_EQ(dump(root.get()), c.tree);
        const StringBuffer *docType = root->getTreeInfo()->getDocType();
        ASSERT_NE(docType, nullptr);
        EXPECT_STREQ(docType->getString(), c.docType);
        // The tree alone could look right after a fault, so the log must also be free of the
        // "Failed to parse DTD" entry.
        EXPECT_EQ(logText(log).find("DTD"), std::string::npos) << logText(log);
    }
}

// Text runs keep character references as written, CDATA text is taken as it is; an element
// holding both gets the characters the references stand for, so that its content (written as
// CDATA) reads as the original did.
TEST(XmlParser, CharacterReferencesJoinedWithCdataBecomeCharacters) {
    struct Case {
        const char *what;
        const char *text;
        const char *tree;
    };
    // An empty section, <![CDATA[]]>, is enough to have the references of its element turned into
    // characters: &#233; becomes the two bytes C3 A9 and &#x1F600; the four bytes F0 9F 98 80. The
    // order does not matter either, as &#65; and &#x3c; are converted when they come after the
    // section. &#0; and the surrogate &#xD800; name no XML character and &#12a; is not a decimal
    // number, so all three remain as written.
    const Case cases[] = {
        {"a run before CDATA", "<d>A&#32;B<![CDATA[C]]></d>", "d'A BC'!"},
        {"hexadecimal, two- and four-byte characters", "<d>&#x41;&#233;&#x1F600;<![CDATA[]]></d>",
         "d'A\xC3\xA9\xF0\x9F\x98\x80'!"},
        {"a run after CDATA", "<d><![CDATA[x]]><e/>&#65;&#x3c;</d>", "d'x A<'!(e)"},
        {"a reference inside CDATA stays text", "<d>y<![CDATA[&#65;]]></d>", "d'y&#65;'!"},
        {"references that are not to XML characters stay", "<d>&#0;&#xD800;&#12a;<![CDATA[]]></d>",
         "d'&#0;&#xD800;&#12a;'!"},
        {"other references stay", "<d>&nbsp;&e;<![CDATA[]]></d>", "d'&nbsp;&e;'!"},
        {"without CDATA references stay", "<d>A&#32;B<e/>&#65;</d>", "d'A&#32;B &#65;'(e)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Tree root = parse(c.text, true);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(dump(root.get()), c.tree);
    }
}

// A reference to an entity the DOCTYPE declares stays a reference: its element holds content
// text, not CDATA, with the '&' of CDATA text as "&amp;"; attribute values keep an "&amp;"
// that such a reference or a character reference follows as "&#38;".
TEST(XmlParser, ReferencesToDeclaredEntitiesStayReferences) {
    // Put before the text of each case: e and f are declared, while g is left undeclared on
    // purpose, to show where the two kinds of name are treated differently.
    const std::string dtd = "<!DOCTYPE d [<!ENTITY e 'x'><!ENTITY f '<b/>'>]>";
    struct Case {
        const char *what;
        const char *text;
        const char *tree;
    };
    // No '!' appears on an element that holds &e;, since its text is no longer CDATA. In
    // "&#65;<![CDATA[B]]>&e;&#x43;" the reference joined with the section is already the letter A,
    // while &#x43; after &e; stays a reference. In "&e;&amp;am<![CDATA[p;]]>" the text and the
    // section together spell "&amp;", so the first '&' must stay escaped, giving "&amp;amp;".
    // Within CDATA text "&#0;", "& x" and the undeclared "&g;" keep a bare '&', but "&nbsp;" and
    // "&copy;" are escaped without being declared.
    const Case cases[] = {
        {"in text", "<d>a &e; &f; b</d>", "d'a &e; &f; b'"},
        {"before CDATA", "<d>&e;<![CDATA[<&> &copy;]]>t</d>", "d'&e;<&> &amp;copy;t'"},
        {"between CDATA sections", "<d><![CDATA[a&b]]>&e;<![CDATA[c&#65;]]></d>",
         "d'a&amp;b&e;c&amp;#65;'"},
        {"CDATA joined with character references before", "<d>&#65;<![CDATA[B]]>&e;&#x43;</d>",
         "d'AB&e;&#x43;'"},
        {"an undeclared name is folded into CDATA as before", "<d>&g;<![CDATA[c]]></d>",
         "d'&g;c'!"},
        {"an \"&amp;\" that CDATA may complete", "<d>&e;&amp;am<![CDATA[p;]]></d>",
         "d'&e;&amp;amp;'"},
        {"escaped references", "<d>&amp;e; &amp;lt; &amp;g;</d>", "d'&amp;e; &amp;lt; &g;'"},
        {"CDATA text that would read as references",
         "<d>&e;<![CDATA[&lt; &nbsp; &#65; &#0; & x&g;]]></d>",
         "d'&e;&amp;lt; &amp;nbsp; &amp;#65; &#0; & x&g;'"},
        {"siblings and children are on their own",
         "<r><d>&e;<c><![CDATA[y]]></c></d><d><![CDATA[z]]></d></r>", "r(d'&e;'(c'y'!),d'z'!)"},
        {"attribute values", "<d v='&e;&amp;e;&amp;#65;&amp;lt;&amp;g;&#66;'/>",
         "d[v=&e;&#38;e;&#38;#65;&lt;&g;&#66;]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Tree root = parse(dtd + c.text, true);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(dump(root.get()), c.tree);
    }
}

// A content that would outgrow the limit fails the whole parse with a log entry (a small
// limit stands in for the 2 GiB one).
TEST(XmlParser, FailsOnTextBeyondTheContentLimit) {
    constexpr int kLimit = 64;
    // The limit is set through a static function of TreeNode and would outlast this test.
    // Resetting it in a destructor also covers a failed ASSERT, which returns from the test at
    // once and would skip a reset written after the loop.
    struct Limit {
        Limit() { TreeNode::setMaxContentBytesForTests(kLimit); }
        ~Limit() { TreeNode::setMaxContentBytesForTests(0); }
    } limit;
    const std::string at(kLimit, 'a');
    const std::string half(kLimit / 2, 'h');
    std::string entities; // kLimit / 2 characters written in four times as many bytes
    for (int i = 0; i < kLimit / 2; ++i)
        entities += "&lt;";
    struct Case {
        const char *what;
        std::string text;
        bool trim;
        int length; // of the root's content; -1: the parse fails
    };
    // The lengths sit right at the edge of 64. The entities take 128 bytes of source but decode to
    // 32 characters, so with half they make exactly 64 and pass. Two halves around <c/> give 32 +
    // 1 + 32 = 65, because the joining blank counts too, and fail. A run of 32 and a section of 33
    // are likewise 65. The whitespace case needs trim off, as otherwise the 32 blanks would be cut
    // before they count.
    const Case cases[] = {
        {"one run at the limit", "<r>" + at + "</r>", true, kLimit},
        {"one run past the limit", "<r>" + at + "b</r>", true, -1},
        {"decoded text counts, not its source", "<r>" + half + entities + "</r>", true, kLimit},
        {"runs around a child add up past it", "<r>" + half + "<c/>" + half + "</r>", true, -1},
        {"whitespace kept before a later run",
         "<r>" + half + "<c/>" + std::string(kLimit / 2, ' ') + "x</r>", false, -1},
        {"one CDATA section past the limit", "<r><![CDATA[" + at + "b]]></r>", true, -1},
        {"a run and CDATA past the limit", "<r>" + half + "<![CDATA[" + half + "b]]></r>", true,
         -1},
        {"an unterminated CDATA section past the limit", "<r><![CDATA[" + at + "b", true, -1},
        {"a nested element past the limit", "<r>x<a><b>" + at + "b</b></a></r>", true, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StringBuffer sb;
        sb.appendN(c.text.data(), static_cast<int>(c.text.size()));
        Logger log;
        // Starts as a pointer that is not null, so that the check for a null root proves the
        // parser wrote to it on failure. It must do so before the Tree takes the pointer over, as
        // address 1 is no node.
        TreeNode *raw = reinterpret_cast<TreeNode *>(1);
        const bool ok = parseXmlString(sb, &log, nullptr, &raw, c.trim);
        Tree root(raw);
        if (c.length < 0) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(root, nullptr);
            EXPECT_NE(logText(log).find("Text too large for one XML element"), std::string::npos)
                << logText(log);
            continue;
        }
        ASSERT_TRUE(ok) << logText(log);
        ASSERT_NE(root, nullptr);
        // Measures the decoded content in the tree: the entities case must report 64 here, not the
        // 160 characters between its tags.
        EXPECT_EQ(root->getContentLength(), c.length);
    }
}

TEST(XmlParser, EnforcesTheDepthCap) {
    // Builds depth elements inside each other with an x in the innermost; nested(2) is
    // "<d><d>x</d></d>". The x lets the test see that the deepest level was really kept.
    auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "<d>";
        text += "x";
        for (int i = 0; i < depth; ++i)
            text += "</d>";
        return text;
    };
    struct Case {
        const char *what;
        int depth;
        int cap;
        bool ok;
    };
    // A cap of 0 selects the default, kXmlMaxDepth. Each cap is tried at its exact value and one
    // above it, which would catch a comparison that is off by one in either direction.
    const Case cases[] = {
        {"at a small cap", 3, 3, true},
        {"one past a small cap", 4, 3, false},
        {"at the default cap", kXmlMaxDepth, 0, true},
        {"one past the default cap", kXmlMaxDepth + 1, 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ParseEngine engine(nested(c.depth).c_str());
        Logger log;
        TreeNode *raw = reinterpret_cast<TreeNode *>(1);
        // Calls parseXmlTree directly because the cap is its last argument. The false before it
        // leaves repeated attributes alone.
        const bool ok = parseXmlTree(engine, &log, nullptr, &raw, true, false, c.cap);
        Tree root(raw);
        EXPECT_EQ(ok, c.ok);
        if (!c.ok) {
            EXPECT_EQ(root, nullptr);
            EXPECT_NE(logText(log).find("XML nesting too deep"), std::string::npos);
            continue;
        }
        ASSERT_NE(root, nullptr);
        // The root counts as level 1, so three nested elements give 3 after two steps down.
        // Following first children is enough, as each element here has at most one child.
        int depth = 1;
        const TreeNode *node = root.get();
        while (node->getFirstChild()) {
            node = node->getFirstChild();
            ++depth;
        }
        EXPECT_EQ(depth, c.depth);
        EXPECT_STREQ(node->getContent(), "x");
    }
}

// Guards the cost of appending as well as the result: finding the end by walking the siblings each
// time would take about 500 billion steps for a million children. The last check compares two ways
// to the same node, the sibling link from the last child (index 999999) and the lookup by index
// 999998, so the links and the index have to agree.
TEST(XmlParser, LoadsAMillionSiblings) {
    std::string text = "<r>";
    for (int i = 0; i < 1000000; ++i)
        text += "<c/>";
    text += "</r>";
    Tree root = parse(text, true);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->getNumChildren(), 1000000);
    EXPECT_EQ(root->getLastChild()->getPrevSibling(), root->getChild(999998));
}

// The same shapes where the text goes on well past them, as in a large document, so that the
// start tags, texts and end tags are read with the looks that need bytes behind them.
TEST(XmlParser, BuildsTheSameTreesInsideLongerText) {
    const std::string after = "<!-- a comment after the root, long enough to read past -->";
    struct Case {
        const char *what;
        const char *text;
        bool trim;
        const char *tree;
    };
    const Case cases[] = {
        {"siblings with texts", "<r>\n<a>one</a>\n<bb>two two</bb>\n  <c>3</c>\n</r>", true,
         "r(a'one',bb'two two',c'3')"},
        {"empty siblings and nesting", "<r><a/><b><c/><d/></b><e/>\n</r>", true,
         "r(a,b(c,d),e)"},
        {"end tags closing several levels", "<r><a><b><c>x</c></b></a><d>y</d></r>", true,
         "r(a(b(c'x')),d'y')"},
        {"a text with a reference before its end tag", "<r><a>M&amp;n</a><b>z</b></r>", true,
         "r(a'M&n',b'z')"},
        {"blanks around a text with a reference (trim)", "<r><a> x &lt; y </a><b/></r>", true,
         "r(a'x < y',b)"},
        {"blanks around a text with a reference (no trim)", "<r><a> x &lt; y </a><b/></r>", false,
         "r(a' x < y ',b)"},
        {"a text with a reference before a child", "<r><a>x&amp;y<b/>z</a></r>", true,
         "r(a'x&y z'(b))"},
        {"a text with a reference before CDATA", "<r><a>x&amp;<![CDATA[<y>]]></a></r>", true,
         "r(a'x&<y>'!)"},
        {"a text with a reference and a mismatched end tag", "<r><a>x&gt;</b>t</r>", true,
         "r't'(a'x>')"},
        {"a text without references and a mismatched end tag", "<r><a>xy</b>t</r>", true,
         "r't'(a'xy')"},
        {"a '<' at the end of the first sixteen bytes", "<r><a>0123456789abcde</a></r>", true,
         "r(a'0123456789abcde')"},
        {"a '<' just past them", "<r><a>0123456789abcdef</a></r>", true,
         "r(a'0123456789abcdef')"},
        {"a '&' among them, the '<' past them", "<r><a>0123456789abcd&amp;ef</a></r>", true,
         "r(a'0123456789abcd&ef')"},
        {"whitespace alone between start tags", "<r>\n  <a>\n    <b>t</b>\n  </a>\n</r>", false,
         "r(a(b't'))"},
        {"a comment and an instruction between siblings", "<r><a>1</a><!-- c --><?pi x?><b>2</b></r>",
         true, "r(a'1',b'2')"},
        {"a tag with a blank after '<' among siblings", "<r><a>1</a>< b>2</b></r>", true,
         "r(a'1',b'2')"},
        {"a text after the first child's end tag joins the parent's", "<r><a>1</a>tail<b/></r>",
         true, "r'tail'(a'1',b)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Tree root = parse(c.text + after, c.trim);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(dump(root.get()), c.tree);
    }
}

// Each item is 22 bytes of a 1107-byte text, close to 2 percent, so reporting at end tags gives
// far more than the ten values asked for below. A parser that reported just at the end would fail
// that check.
TEST(XmlParser, ReportsProgressByEndTags) {
    struct Sink : ProgressEvent {
        std::vector<int> percents;
        void percentDone(int32_t percent, bool *) override { percents.push_back(percent); }
    };
    Sink sink;
    ProgressMonitor monitor(&sink, 0);
    std::string text = "<r>";
    for (int i = 0; i < 50; ++i)
        text += "<item>some text</item>";
    text += "</r>";
    StringBuffer sb(text.c_str());
    TreeNode *raw = nullptr;
    ASSERT_TRUE(parseXmlString(sb, nullptr, &monitor, &raw, true));
    Tree root(raw);
    ASSERT_GT(sink.percents.size(), 10u);
    // Strictly greater, so a percentage must not be reported twice or go back.
    for (size_t i = 1; i < sink.percents.size(); ++i)
        EXPECT_GT(sink.percents[i], sink.percents[i - 1]);
    EXPECT_EQ(sink.percents.back(), 100);
    // The amount is counted in bytes of the source and has to reach its full length, the closing
    // </r> included; a parser that stopped counting at the last item would fall short by 4.
    EXPECT_EQ(monitor.getAmountConsumed(), static_cast<int64_t>(text.size()));
}

// Every entry point has to return false when given no place for the root. The text passed in is
// well formed, so in the calls that get it the missing pointer is the one reason to refuse.
TEST(XmlParser, RefusesAMissingOutRoot) {
    StringBuffer sb("<a/>");
    DataBuffer data;
    data.append("<a/>", 4);
    ParseEngine engine("<a/>");
    EXPECT_FALSE(parseXmlTree(engine, nullptr, nullptr, nullptr, true));
    EXPECT_FALSE(parseXmlString(sb, nullptr, nullptr, nullptr, true));
    EXPECT_FALSE(parseXmlBuffer(data, nullptr, nullptr, nullptr, true));
    EXPECT_FALSE(parseXmlData(data, nullptr, nullptr, nullptr, true));
    EXPECT_FALSE(loadXmlFile("/nonexistent.xml", nullptr, nullptr, nullptr, true));
}

// Gives the bytes of a UTF-16 file: a byte-order mark, then each code unit with its high byte
// first or last. '<' (003C) becomes 00 3C in big-endian and 3C 00 in little-endian order. A
// character above U+FFFF already comes as two units, a surrogate pair, and each is split on its
// own while their order stays.
std::string utf16(const std::u16string &text, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : text) {
        const char hi = static_cast<char>(u >> 8);
        const char lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return out;
}

TEST(XmlParser, ConvertsDataToUtf8) {
    struct Case {
        const char *what;
        // A std::string and not a C string, because UTF-16 data is full of zero bytes at which a C
        // string would end.
        std::string data;
        const char *content;  // expected UTF-8 content of the root; null: conversion fails
        const char *encoding; // declared encoding afterwards ("" when none)
    };
    // The expected content is the UTF-8 form of what the bytes mean in the declared charset: 0x80
    // is the euro sign in windows-1252 and becomes E2 82 AC, and 93 FA in Shift_JIS becomes E6 97
    // A5. The declared name is reported as written even after a conversion, so the UTF-16LE case
    // still says utf-16. An unknown charset leaves the bytes alone and succeeds, whereas bytes
    // that are invalid in a known one fail the parse.
    const Case cases[] = {
        {"plain UTF-8", "<a>\xC3\xA9</a>", "\xC3\xA9", ""},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF<a>\xC3\xA9</a>", "\xC3\xA9", ""},
        {"UTF-16LE with a byte-order mark",
         utf16(u"<?xml version=\"1.0\" encoding=\"utf-16\"?><a>\u00E9\u65E5</a>", false),
         "\xC3\xA9\xE6\x97\xA5", "utf-16"},
        {"UTF-16BE with a byte-order mark", utf16(u"<a>\u00E9\U0001F600</a>", true),
         "\xC3\xA9\xF0\x9F\x98\x80", ""},
        {"declared iso-8859-1", "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9\xFF</a>",
         "\xC3\xA9\xC3\xBF", "ISO-8859-1"},
        {"declared windows-1252 with blanks around =",
         "<?xml version = \"1.0\" encoding = \"windows-1252\" ?><a>\x80\x93</a>",
         "\xE2\x82\xAC\xE2\x80\x9C", "windows-1252"},
        {"declared Shift_JIS", "<?xml version='1.0' encoding='Shift_JIS'?><a>\x93\xFA\x96\x7B</a>",
         "\xE6\x97\xA5\xE6\x9C\xAC", "Shift_JIS"},
        {"declared utf-8 is taken as it is",
         "<?xml version='1.0' encoding='UTF-8'?><a>\xC3\xA9</a>", "\xC3\xA9", "UTF-8"},
        {"an unknown charset leaves the bytes",
         "<?xml version='1.0' encoding='x-nothing'?><a>\xE9</a>", "\xE9", "x-nothing"},
        {"declared utf-16 on 8-bit text is not converted",
         "<?xml version='1.0' encoding='utf-16'?><a>\xC3\xA9</a>", "\xC3\xA9", "utf-16"},
        {"a declaration quoted inside the document is ignored",
         "<a>\xC3\xA9<![CDATA[<?xml version='1.0' encoding='iso-8859-1'?>]]></a>",
         "\xC3\xA9<?xml version='1.0' encoding='iso-8859-1'?>", ""},
        {"bytes that are not Shift_JIS fail",
         "<?xml version='1.0' encoding='Shift_JIS'?><a>\x85\x40</a>", nullptr, nullptr},
        {"empty data fails", "", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        DataBuffer data;
        data.append(c.data);
        Logger log;
        TreeNode *raw = nullptr;
        // The log is the third argument here, while parseXmlString and loadXmlFile take it as
        // their second; mind this when copying calls between tests.
        const bool ok = parseXmlData(data, nullptr, &log, &raw, true);
        Tree root(raw);
        if (!c.content) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(root, nullptr);
            EXPECT_NE(
                logText(log).find("Failed to convert XML data to utf-8 internal representation"),
                std::string::npos);
            continue;
        }
        ASSERT_TRUE(ok);
        ASSERT_NE(root, nullptr);
        EXPECT_STREQ(root->getContent(), c.content);
        StringBuffer encoding;
        bool found = false;
        root->getEncoding(encoding, found);
        // An empty expected name means that no encoding was declared, and then getEncoding must
        // report that it found none.
        EXPECT_EQ(found, *c.encoding != 0);
        EXPECT_STREQ(encoding.getString(), c.encoding);
    }
}

// Both files hold the same element in different encodings and must load as the same tree, with é
// as C3 A9.
TEST(XmlParser, LoadsFilesAndFixesAUtf16Declaration) {
    test::TempDir dir;
    const std::string wide = dir.file("wide.xml");
    test::writeFileBytes(
        wide,
        utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<a k=\"\u00E9\">x</a>", false));
    const std::string latin = dir.file("latin.xml");
    test::writeFileBytes(latin,
                         "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><a k=\"\xE9\">x</a>");

    for (const std::string &path : {wide, latin}) {
        SCOPED_TRACE(path);
        Logger log;
        TreeNode *raw = nullptr;
        ASSERT_TRUE(loadXmlFile(path.c_str(), &log, nullptr, &raw, true)) << logText(log);
        Tree root(raw);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(dump(root.get()), "a[k=\xC3\xA9]'x'");
        StringBuffer encoding;
        bool found = false;
        root->getEncoding(encoding, found);
        EXPECT_TRUE(found);
        // Loading from a file rewrites the declared encoding of the UTF-16 document to utf-8,
        // unlike parseXmlData in the test before, which keeps utf-16. The iso-8859-1 declaration
        // is left as it was, although that text was converted too.
        EXPECT_STREQ(encoding.getString(), path == wide ? "utf-8" : "iso-8859-1");
    }

    Logger log;
    // Not null on purpose: a failed load has to overwrite it with null, so a caller never goes on
    // with a stale pointer. The log must name the file that could not be read.
    TreeNode *raw = reinterpret_cast<TreeNode *>(1);
    EXPECT_FALSE(loadXmlFile(dir.file("missing.xml").c_str(), &log, nullptr, &raw, true));
    EXPECT_EQ(raw, nullptr);
    EXPECT_NE(logText(log).find("missing.xml"), std::string::npos) << logText(log);
}

} // namespace
} // namespace vantrel
