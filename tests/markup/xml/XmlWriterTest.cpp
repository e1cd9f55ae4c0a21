/*
 * Checks the text that TreeNode::getXml produces: its fixed layout, escaping, name repair, the
 * declaration and DOCTYPE before the root, and its cost on very large trees. Trees are built by
 * hand or by parseXmlString, written into a StringBuffer, and then compared as exact text, parsed
 * again, or piped to Python's ElementTree as an independent judge of well-formedness. Where the
 * writer has to drop or replace something, a Logger passed to it collects the message, so the
 * tests check both the repaired text and the report. The expected strings depend on the index
 * given to getXml, since index 0 puts a CR LF before the element.
 */
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"
#include "markup/xml/AttributeSet.h"
#include "markup/xml/TreeInfo.h"
#include "markup/xml/TreeNode.h"
#include "markup/xml/XmlParser.h"
#include "tests/markup/xml/TreeFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include "tests/support/LogText.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>

namespace vantrel {
namespace {

using treetest::Tree;

using vantrel::test::logText;

// EXPECT_TRUE marks a failed parse but does not end the test, and root starts as null, so the
// returned Tree may be empty. Callers that go on to use it assert that it is not null first.
Tree parse(const std::string &text) {
    StringBuffer sb;
    sb.appendN(text.data(), static_cast<int>(text.size()));
    TreeNode *root = nullptr;
    EXPECT_TRUE(parseXmlString(sb, nullptr, nullptr, &root, true));
    return Tree(root);
}

// Writes with index 0, so the result of an element without a declaration begins with CR LF. The
// string is built from the buffer's size and not up to a terminator, so a wrong size shows up in
// the comparison too.
std::string write(TreeNode *node, Logger *log = nullptr) {
    StringBuffer out;
    node->getXml(out, 0, log);
    return std::string(out.getString(), static_cast<size_t>(out.getSize()));
}

TEST(XmlWriter, WritesTheFixedForm) {
    Tree root(TreeNode::createRoot("r", "x"));
    // The encoding is what brings the declaration here; the tree named bare below has none and
    // begins with just the CR LF.
    root->setEncoding("utf-8");
    TreeNode::newChild(root.get(), "a", "1 < 2");
    TreeNode *b = TreeNode::newChild(root.get(), "b");
    TreeNode *c = TreeNode::newChild(b, "c");
    c->addAttribute("k", "v");
    // Each element ends with CR LF, and only a first child adds one in front. So a, at index 0,
    // breaks the line after x, while b, at index 1, follows a's own line end directly. The empty
    // line after the declaration comes from the declaration's CR LF followed by the one before the
    // root.
    EXPECT_EQ(write(root.get()), "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"
                                 "\r\n"
                                 "<r>x\r\n"
                                 "<a>1 &lt; 2</a>\r\n"
                                 "<b>\r\n"
                                 "<c k=\"v\"></c>\r\n"
                                 "</b>\r\n"
                                 "</r>\r\n");
    // A node below the root writes no declaration; its index decides the leading CR LF.
    StringBuffer out;
    b->getXml(out, 1);
    EXPECT_STREQ(out.getString(), "<b>\r\n<c k=\"v\"></c>\r\n</b>\r\n");

    Tree bare(TreeNode::createRoot("a", "x"));
    EXPECT_EQ(write(bare.get()), "\r\n<a>x</a>\r\n");
}

// Content and attribute values follow different rules: known entity names pass in content but are
// escaped in attributes, while valid numeric references pass in both.
TEST(XmlWriter, EscapesContentAndAttributes) {
    struct Case {
        const char *what;
        const char *content;
        bool cdata;
        const char *attribute; // value of attribute v, or null
        const char *written;
        bool logged;
    };
    // Some literals are cut in two because a hex escape takes every hex digit that follows it:
    // without the cut, \x1F and the letter b would be read as one escape. In the CDATA rows the
    // cut falls between ]] and >, so x]]>y becomes a section ending in x]] and another starting
    // with >y. The row with \x01 shows that the split has to look at the characters that remain
    // after dropping, since ]] and > only meet once the control character is gone.
    const Case cases[] = {
        {"a bare ampersand", "AT&T", false, nullptr, "<a>AT&amp;T</a>", false},
        {"markup characters", "<\"'>", false, nullptr, "<a>&lt;&quot;&apos;&gt;</a>", false},
        {"character references stay", "&#233;&#x1F600;&#9;", false, nullptr,
         "<a>&#233;&#x1F600;&#9;</a>", false},
        {"known entity names stay", "&copy;&divide;&Ccedil;&THORN;&lt;&amp;", false, nullptr,
         "<a>&copy;&divide;&Ccedil;&THORN;&lt;&amp;</a>", false},
        {"unknown entity names are escaped", "&hellip;&mdash;&copy", false, nullptr,
         "<a>&amp;hellip;&amp;mdash;&amp;copy</a>", false},
        {"broken or forbidden character references are escaped", "&#;&#xZZ;&#1;&#55296;&#", false,
         nullptr, "<a>&amp;#;&amp;#xZZ;&amp;#1;&amp;#55296;&amp;#</a>", false},
        {"forbidden control characters are dropped",
         "a\x01\x08\x0B\x0C\x1F"
         "b\t\r\nc",
         false, nullptr, "<a>ab\t\r\nc</a>", true},
        {"U+FFFE and U+FFFF are dropped",
         "a\xEF\xBF\xBE\xEF\xBF\xBF"
         "b\xEF\xBF\xBD",
         false, nullptr, "<a>ab\xEF\xBF\xBD</a>", true},
        {"bytes that are not UTF-8 are dropped",
         "a\xFF\xC3"
         "b\xC0\xAF\xED\xA0\x80"
         "c",
         false, nullptr, "<a>abc</a>", true},
        {"CDATA is written unchanged", "a<b&c", true, nullptr, "<a><![CDATA[a<b&c]]></a>", false},
        {"]]> inside CDATA is split over two sections", "x]]>y]]]>", true, nullptr,
         "<a><![CDATA[x]]]]><![CDATA[>y]]]]]><![CDATA[>]]></a>", false},
        {"a dropped character does not join a ]]>", "]]\x01>", true, nullptr,
         "<a><![CDATA[]]]]><![CDATA[>]]></a>", true},
        {"control characters are dropped from CDATA", "x\x02y", true, nullptr,
         "<a><![CDATA[xy]]></a>", true},
        {"empty content writes nothing, even with the flag", "", true, nullptr, "<a></a>", false},
        {"attribute quotes", nullptr, false, "say \"it's\"",
         "<a v=\"say &quot;it&apos;s&quot;\"></a>", false},
        {"attribute references: numeric stays, named is escaped", nullptr, false,
         "&#38;&lt;&nbsp;<>", "<a v=\"&#38;&amp;lt;&amp;nbsp;&lt;&gt;\"></a>", false},
        {"control characters are dropped from attributes", nullptr, false,
         "1\x7"
         "2",
         "<a v=\"12\"></a>", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Content is null in the attribute rows, which gives an element without text.
        Tree node(TreeNode::createRoot("a", c.content));
        node->setCdata(c.cdata);
        if (c.attribute)
            node->addAttribute("v", c.attribute);
        Logger log;
        EXPECT_EQ(write(node.get(), &log), std::string("\r\n") + c.written + "\r\n");
        // The comparison works both ways: a row that drops characters must log the message, and a
        // row that only escapes must not.
        EXPECT_EQ(logText(log).find("Dropped characters that XML does not allow") !=
                      std::string::npos,
                  c.logged)
            << logText(log);
    }
}

// References to the entities the document's DOCTYPE declares pass as written, in content and
// in attribute values, also when a subtree or one content is written; other names stay
// escaped as before.
TEST(XmlWriter, PassesReferencesToDeclaredEntities) {
    Tree root(TreeNode::createRoot("d"));
    // The declaration of no stands inside a comment of the DOCTYPE, so it must not count as
    // declared, and references to it are escaped.
    root->setDocType("<!DOCTYPE d [<!ENTITY ent \"x\"><!-- <!ENTITY no \"y\"> -->]>\n");
    // The third reference has no semicolon and is escaped although ent is declared. The final
    // &amp;ent; stays as it is, because &amp; is itself a known reference and ent; after it is
    // plain text.
    TreeNode *child = TreeNode::newChild(root.get(), "c", "&ent;&no;&ent&copy;&amp;ent;");
    child->addAttribute("v", "&ent;&no;&lt;&#65;");
    const std::string element = "<c v=\"&ent;&amp;no;&amp;lt;&#65;\">"
                                "&ent;&amp;no;&amp;ent&copy;&amp;ent;</c>";
    EXPECT_NE(write(root.get()).find("\r\n" + element + "\r\n"), std::string::npos)
        << write(root.get());
    // Writing starts at the child here, so the writer has to find the declared names through the
    // tree and not only when it passes the root. appendContentXml gives the same content without
    // tags or line ends.
    StringBuffer subtree;
    child->getXml(subtree, 1);
    EXPECT_STREQ(subtree.getString(), (element + "\r\n").c_str());
    StringBuffer content;
    child->appendContentXml(content);
    EXPECT_STREQ(content.getString(), "&ent;&amp;no;&amp;ent&copy;&amp;ent;");

    // Without the declaration the reference is text.
    root->setDocType(nullptr);
    // The same child now gives different text, so the set of declared names must follow the
    // current DOCTYPE; names remembered from an earlier write would let &ent; through undeclared.
    StringBuffer plain;
    child->getXml(plain, 1);
    EXPECT_STREQ(plain.getString(), "<c v=\"&amp;ent;&amp;no;&amp;lt;&#65;\">"
                                    "&amp;ent;&amp;no;&amp;ent&copy;&amp;ent;</c>\r\n");
}

// Names that XML cannot hold are changed rather than refused, and the check for repeated
// attributes runs on the changed names.
TEST(XmlWriter, KeepsNamesAndAttributeListsWellFormed) {
    struct Case {
        const char *what;
        const char *tag;
        std::vector<std::pair<const char *, const char *>> attributes;
        const char *written;
        const char *logged; // null: nothing logged
    };
    // Each character that is not allowed becomes one underscore, whatever its length in bytes: the
    // two-byte C3 97 gives one, the three-byte EF BF BE gives one, and the stray FF gives one, so
    // the tag ends up as a_b__. A digit is legal inside a name but not at its start, so 1a keeps
    // the digit and gains an underscore in front. Of equal names the first one wins with its
    // value.
    const Case cases[] = {
        {"an empty tag is written as nothing", "", {}, "<nothing></nothing>", nullptr},
        {"names with namespace prefixes and punctuation stay",
         "p:a-b.c_d",
         {{"x:y", "1"}},
         "<p:a-b.c_d x:y=\"1\"></p:a-b.c_d>",
         nullptr},
        {"non-ASCII names stay",
         "\xC3\xA9t\xC3\xA9",
         {},
         "<\xC3\xA9t\xC3\xA9></\xC3\xA9t\xC3\xA9>",
         nullptr},
        {"a blank in a tag", "a b", {}, "<a_b></a_b>", "Replaced characters that XML names"},
        {"a tag that cannot start as written",
         "1a",
         {},
         "<_1a></_1a>",
         "Replaced characters that XML names"},
        {"non-name and non-UTF-8 characters in a tag",
         "a\xC3\x97"
         "b\xEF\xBF\xBE\xFF",
         {},
         "<a_b__></a_b__>",
         "Replaced characters that XML names"},
        {"markup in an attribute name",
         "a",
         {{"x\"=<y", "1"}},
         "<a x___y=\"1\"></a>",
         "Replaced characters that XML names"},
        {"a repeated attribute name is written once",
         "a",
         {{"x", "1"}, {"y", "2"}, {"x", "3"}},
         "<a x=\"1\" y=\"2\"></a>",
         "Dropped repeated attribute names"},
        {"names that became equal by renaming",
         "a",
         {{"x y", "1"}, {"x_y", "2"}},
         "<a x_y=\"1\"></a>",
         "Dropped repeated attribute names"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Tree node(TreeNode::createRoot(c.tag));
        // Repeated names go into the tree as they are; it is the writer that drops them, which is
        // why the message is expected in the logger given to write.
        for (const auto &[name, value] : c.attributes)
            node->addAttribute(name, value);
        Logger log;
        EXPECT_EQ(write(node.get(), &log), std::string("\r\n") + c.written + "\r\n");
        // Rows without a message only require that the word XML is absent from the log.
        if (c.logged)
            EXPECT_NE(logText(log).find(c.logged), std::string::npos) << logText(log);
        else
            EXPECT_EQ(logText(log).find("XML"), std::string::npos) << logText(log);
    }

    // Many attributes take the other path of the repeat check.
    Tree wide(TreeNode::createRoot("a"));
    std::string expected = "\r\n<a";
    // The names run from n0 to n19 twice. The second round, from i = 20 on, repeats all of them
    // and must leave no trace in the output, so only the first twenty are added to the expected
    // text.
    for (int i = 0; i < 40; ++i) {
        const std::string name = "n" + std::to_string(i % 20);
        wide->addAttribute(name.c_str(), "v");
        if (i < 20)
            expected += " " + name + "=\"v\"";
    }
    expected += "></a>\r\n";
    EXPECT_EQ(write(wide.get()), expected);
}

// Covers what comes before the root element: the declaration, stylesheet instructions, the DOCTYPE
// and other instructions. The source gives the declaration's attributes out of order and one
// stylesheet instruction without any; the output has version, encoding and standalone in that
// order and leaves the empty instruction out.
TEST(XmlWriter, WritesTheRecordBeforeTheRoot) {
    Tree root = parse("<?xml standalone='yes' version='1.0' encoding='utf-8'?>"
                      "<?xml-stylesheet href='a.css' type='text/css'?>"
                      "<?xml-stylesheet?>"
                      "<!DOCTYPE r>"
                      "<?pi data?>"
                      "<r><c>t</c></r>");
    ASSERT_NE(root, nullptr);
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>\r\n"
        "<?xml-stylesheet href=\"a.css\" type=\"text/css\" ?>\r\n"
        "<!DOCTYPE r>\n<?pi data?>\n\r\n"
        "\r\n<r>\r\n<c>t</c>\r\n</r>\r\n";
    EXPECT_EQ(write(root.get()), expected);
    // The standalone attribute moved to the end of the declaration and stays there.
    TreeNode *decl = root->getTreeInfo()->getDeclaration();
    ASSERT_NE(decl, nullptr);
    StringBuffer name;
    decl->getAttributeName(decl->getNumAttributes() - 1, name);
    EXPECT_STREQ(name.getString(), "standalone");
    // Writing reorders the declaration's attributes in the tree itself, so a second write must
    // give the same text as the first.
    EXPECT_EQ(write(root.get()), expected);
    // A child written alone carries no record.
    StringBuffer out;
    // Index 0 still gives the leading CR LF; what is missing is only the declaration and the rest
    // of the record, which belong to the root.
    root->getFirstChild()->getXml(out, 0);
    EXPECT_STREQ(out.getString(), "\r\n<c>t</c>\r\n");

    // A declaration without version (or with stray attributes) is written in the form XML
    // requires.
    Tree odd = parse("<?xml encoding='utf-8' foo='bar'?><a/>");
    ASSERT_NE(odd, nullptr);
    Logger log;
    // The missing version is filled in with 1.0, and foo is dropped with a message.
    EXPECT_EQ(write(odd.get(), &log),
              "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n\r\n<a></a>\r\n");
    EXPECT_NE(logText(log).find("Dropped attributes that an XML declaration cannot hold"),
              std::string::npos);
}

// The written text is not compared with the source, since quotes, line ends and indentation change
// on the first write. What must hold is that writing is stable: parsing the output and writing it
// again gives the same bytes.
TEST(XmlWriter, RoundTripsThroughTheParser) {
    const std::string source =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<!DOCTYPE catalog>\n"
        "<catalog lang='en' note=\"a &amp; b &lt;c&gt; &quot;q&quot;\">\n"
        "  <book id=\"1\"><title>Caf\xC3\xA9 &amp; more "
        "&lt;b&gt;</title><price>12.50</price></book>\n"
        "  <book id=\"2\"><title><![CDATA[x < y ]]]]><![CDATA[> z]]></title><empty/></book>\n"
        "  <mixed>one<br/>two &#233; &copy;</mixed>\n"
        "</catalog>\n";
    Tree first = parse(source);
    ASSERT_NE(first, nullptr);
    const std::string written = write(first.get());
    Tree second = parse(written);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(write(second.get()), written);
    // The title of the second book came from two CDATA sections, x < y ]] and > z. They must read
    // back as one content with the CDATA flag set, even after the writer has split them again.
    const TreeNode *title = second->getChild(1)->getChildWithTag("title");
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(title->getContent(), "x < y ]]> z");
    EXPECT_TRUE(title->getCdata());
    EXPECT_STREQ(second->getChild(0)->getChildWithTag("title")->getContent(),
                 "Caf\xC3\xA9 & more <b>");
    StringBuffer note;
    ASSERT_TRUE(second->getAttributeValueByName("note", note));
    EXPECT_STREQ(note.getString(), "a & b <c> \"q\"");
}

// A load, save and load again sees the same content where text runs with character references
// and CDATA text met in one element; Python reads the saved text as it reads the original.
TEST(XmlWriter, ReferencesJoinedWithCdataReadBackTheSame) {
    VT_REQUIRE_TOOL("python3", "python3");
    // An element holds one content and one CDATA flag, and flagged content is written without
    // escaping. So references in the text beside a CDATA section have to be resolved before the
    // two are joined, while &#65; inside a section must stay as five literal characters. The fifth
    // document resolves to ]]> and so also needs the writer's split.
    const char *const documents[] = {
        "<d>A&#32;B<![CDATA[C]]></d>",         "<d>&#x41;&#x1F600;&#233;<![CDATA[B]]></d>",
        "<d><![CDATA[x]]><e/>&#65;&#x3C;</d>", "<d>y<![CDATA[&#65; stays text]]></d>",
        "<d>&#93;&#93;&#62;<![CDATA[z]]></d>", "<d>&lt;&amp;<![CDATA[&lt;]]></d>",
    };
    std::string batch;
    for (const char *text : documents) {
        SCOPED_TRACE(text);
        Tree first = parse(text);
        ASSERT_NE(first, nullptr);
        const std::string written = write(first.get());
        Tree second = parse(written);
        ASSERT_NE(second, nullptr);
        EXPECT_STREQ(second->getContent(), first->getContent()) << written;
        EXPECT_TRUE(second->getCdata());
        // NUL cannot occur in XML, so it can separate the documents. Every text is followed by
        // one, which leaves an empty last piece after the split; zip stops at the shorter list and
        // ignores it.
        batch += std::string(text) + '\0' + written + '\0';
    }
    // The element's text runs (its text and its children's tails) joined by blanks, as the
    // tree model holds them.
    const std::string script = R"(
import sys, xml.etree.ElementTree as ET
def view(doc):
    e = ET.fromstring(doc)
    return ' '.join(r.strip() for r in [e.text] + [c.tail for c in e] if r and r.strip())
parts = sys.stdin.buffer.read().split(b"\0")
for original, saved in zip(parts[0::2], parts[1::2]):
    a, b = view(original), view(saved)
    print('same' if a == b else 'DIFF %r | %r' % (a, b))
)";
    const test::CommandResult result = test::runCommand({"python3", "-c", script}, batch);
    ASSERT_EQ(result.exitCode, 0);
    std::string expected;
    for (size_t i = 0; i < std::size(documents); ++i)
        expected += "same\n";
    EXPECT_EQ(result.output, expected);
}

// Writing an element's attributes, and copying them to another element, walks them once: a
// million of them take about the CPU time of parsing them (the factor is loose for sanitizer
// builds; the quadratic walk took minutes).
TEST(XmlWriter, WritesAndCopiesAMillionAttributesInLinearTime) {
    using vantrel::test::threadCpuSeconds;
    // Each attribute takes at most 12 characters, as in a999999="v" with its blank, so the 16
    // reserved for each are enough to avoid reallocation.
    constexpr int kCount = 1000000;
    std::string text = "<r";
    text.reserve(static_cast<size_t>(kCount) * 16);
    for (int i = 0; i < kCount; ++i)
        text += " a" + std::to_string(i) + "=\"v\"";
    text += "/>";
    StringBuffer sb;
    sb.appendN(text.data(), static_cast<int>(text.size()));

    const double t0 = threadCpuSeconds();
    TreeNode *raw = nullptr;
    ASSERT_TRUE(parseXmlString(sb, nullptr, nullptr, &raw, true));
    Tree root(raw);
    const double parsed = threadCpuSeconds() - t0;
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->getNumAttributes(), kCount);

    const double t1 = threadCpuSeconds();
    StringBuffer out;
    // The expected size is the source plus 7: the two characters of /> become the five of ></r>,
    // which adds 3, and the CR LF before and after adds 4.
    root->getXml(out, 0);
    const double written = threadCpuSeconds() - t1;
    // "/>" became "></r>", with CR LF before and after.
    EXPECT_EQ(out.getSize(), static_cast<int>(text.size()) + 7);

    Tree copy(TreeNode::createRoot("c"));
    const double t2 = threadCpuSeconds();
    copy->copyAttributes(root.get());
    const double copied = threadCpuSeconds() - t2;
    ASSERT_EQ(copy->getNumAttributes(), kCount);
    // Checking the last name as well as the count shows that the copy kept the order.
    StringBuffer last;
    copy->getAttributeName(kCount - 1, last);
    EXPECT_STREQ(last.getString(), ("a" + std::to_string(kCount - 1)).c_str());

    // The parse time serves as the yardstick, so the limit scales with the machine and the build.
    // The fixed 2 seconds keep a very fast parse from making it too tight: a parse of 0.4 s allows
    // 4 s.
    const double bound = 5 * parsed + 2;
    EXPECT_LT(written, bound) << "parse " << parsed << " s, write " << written << " s";
    EXPECT_LT(copied, bound) << "parse " << parsed << " s, copy " << copied << " s";
}

// A writer that called itself for each level would use up the stack at this depth.
TEST(XmlWriter, WritesAMillionLevelsWithoutRecursion) {
    constexpr int kDepth = 1000000;
    Tree root(TreeNode::createRoot("d"));
    TreeNode *node = root.get();
    // Starts at 1 because the root is already the first level.
    for (int i = 1; i < kDepth; ++i)
        node = TreeNode::newChild(node, "d");
    node->setContent("x");
    StringBuffer out;
    root->getXml(out, 0);
    // Every level adds 11 characters, 5 for CR LF and <d> and 6 for </d> and CR LF, and the x at
    // the bottom adds one more.
    EXPECT_EQ(out.getSize(), kDepth * 11 + 1);
    EXPECT_EQ(std::string(out.getString(), 12), "\r\n<d>\r\n<d>\r\n");
}

// Python's XML parser reads what the writer made from hostile trees, with the same names and
// texts apart from what had to be changed to keep the document well-formed.
TEST(XmlWriter, PythonAcceptsOutputOfHostileTrees) {
    VT_REQUIRE_TOOL("python3", "python3");
    Tree root(TreeNode::createRoot("root"));
    root->setEncoding("utf-8");
    root->setStandalone("yes");
    struct Leaf {
        const char *tag;
        const char *content;
        bool cdata;
        const char *attrName;
        const char *attrValue;
    };
    // The order matters: the getChild(6) call below relies on dup being the seventh entry, and the
    // expected output lists the elements in this order.
    const Leaf leaves[] = {
        {"cdata", "a]]>b]]]>c<&>", true, "q", "\"'<>&"},
        {"controls", "x\x01y\x1Fz\tw\xEF\xBF\xBE", false, "c",
         "1\x02"
         "2"},
        {"refs", "&#38;&#x41;&#0;&#xD800;&#12a;&amp;&lt;", false, "r", "&#65;&amp;&#;"},
        {"bad name", "t", false, "bad attr", "v"},
        {"9lives", "t", false, "x", "1"},
        {"", "empty tag", false, "x", "1"},
        {"dup", "t", false, "k", "first"},
        {"markup", "</root><x>", false, "a>b", "c"},
        {"cdata2", "", true, "e", ""},
    };
    for (const Leaf &leaf : leaves) {
        TreeNode *node = TreeNode::newChild(root.get(), leaf.tag, leaf.content);
        node->setCdata(leaf.cdata);
        node->addAttribute(leaf.attrName, leaf.attrValue);
    }
    // Gives dup a second k; were it written, the parser would reject the whole document for a
    // duplicate attribute.
    root->getChild(6)->addAttribute("k", "second");
    const std::string xml = write(root.get());

    // ElementTree gives None as the text of an empty element, hence the fallback to an empty
    // string. A document that is not well-formed raises an exception, so the script ends with a
    // nonzero exit code and the check on it fails before the output is compared.
    const std::string script = R"(
import sys, xml.etree.ElementTree as ET
root = ET.fromstring(sys.stdin.buffer.read())
for e in root:
    attrs = ";".join(k + "=" + v for k, v in e.attrib.items())
    sys.stdout.write(e.tag + "|" + attrs + "|" + (e.text or "") + "\n")
)";
    const test::CommandResult result = test::runCommand({"python3", "-c", script}, xml);
    ASSERT_EQ(result.exitCode, 0) << xml;
    // In refs the valid references are resolved, while &#0;, &#xD800; and &#12a; come back as
    // literal text because the writer escaped their ampersand. The attribute's &amp; also comes
    // back literally, since named references are escaped there.
    EXPECT_EQ(result.output, "cdata|q=\"'<>&|a]]>b]]]>c<&>\n"
                             "controls|c=12|xyz\tw\n"
                             "refs|r=A&amp;&#;|&A&#0;&#xD800;&#12a;&<\n"
                             "bad_name|bad_attr=v|t\n"
                             "_9lives|x=1|t\n"
                             "nothing|x=1|empty tag\n"
                             "dup|k=first|t\n"
                             "markup|a_b=c|</root><x>\n"
                             "cdata2|e=|\n");
}

// Whatever tree the tolerant parser makes of tag soup, the writer's text is well-formed XML.
// Entity names the writer passes through are left out of the soup, since they pass as the
// known names do.
TEST(XmlWriter, PythonAcceptsWhatTheWriterMakesOfTagSoup) {
    VT_REQUIRE_TOOL("python3", "python3");
    const char *const tokens[] = {"<a",
                                  "<b x=1",
                                  " y='2'",
                                  " z=\"3\"",
                                  "\"",
                                  "'",
                                  ">",
                                  "/>",
                                  "</a>",
                                  "</b>",
                                  "</",
                                  "<![CDATA[",
                                  "]]>",
                                  "<!--",
                                  "-->",
                                  "<?xml version='1.0' encoding='utf-8'?>",
                                  "<?pi data?>",
                                  "&amp;",
                                  "&lt;",
                                  "&#1;",
                                  "&#x41;",
                                  "&",
                                  "text",
                                  " ",
                                  "\t",
                                  "\x01",
                                  "\xEF\xBF\xBE",
                                  "\xC3\xA9",
                                  "=",
                                  "<",
                                  "<1",
                                  "< >",
                                  "<!x>"};
    // The fixed seed and the plain modulo make every run build the same soups, with any standard
    // library, because the standard fixes the generator's sequence but not that of its
    // distributions.
    std::mt19937 random(20261227);
    std::string batch;
    int written = 0;
    for (int i = 0; i < 400; ++i) {
        std::string soup;
        const int count = 1 + static_cast<int>(random() % 40);
        for (int j = 0; j < count; ++j)
            soup += tokens[random() % std::size(tokens)];
        StringBuffer sb(soup.c_str());
        TreeNode *raw = nullptr;
        // The parser must accept every soup, and the last argument alternates so that both of its
        // settings are covered.
        ASSERT_TRUE(parseXmlString(sb, nullptr, nullptr, &raw, i % 2 == 0));
        Tree root(raw);
        // A successful parse can still give no root, for example when the soup has no element;
        // such rounds have nothing to write.
        if (!root)
            continue;
        // The separator goes only between documents. One at the end would hand Python an empty
        // last document, which it would report as an error.
        if (written++)
            batch += '\0';
        batch += write(root.get());
    }
    // Guards against a test that passes because hardly any soup gave a tree: more than half of the
    // 400 must have been written.
    ASSERT_GT(written, 200);
    // Parse errors are collected instead of ending the script, so one run shows every failing
    // document with its number, and the failure appears in the output rather than in the exit
    // code.
    const std::string script = R"(
import sys, xml.etree.ElementTree as ET
bad = []
for i, doc in enumerate(sys.stdin.buffer.read().split(b"\0")):
    try:
        ET.fromstring(doc)
    except ET.ParseError as e:
        bad.append("%d: %s: %r" % (i, e, doc[:200]))
print("\n".join(bad) if bad else "ok")
)";
    const test::CommandResult result = test::runCommand({"python3", "-c", script}, batch);
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "ok\n");
}

} // namespace
} // namespace vantrel

// What the writer copies as it is after an '&' in element content, for builders that must know
// which references reach the output unescaped.
TEST(XmlWriter, TellsWhichReferencesContentKeeps) {
    struct Case {
        const char *text;
        bool kept;
    };
    // The closing semicolon is required, so &amp without it is not kept, and a numeric reference
    // must name a character XML allows, which rules out 0 and the surrogate D800. The text x&
    // fails because the range has to begin with the ampersand.
    const Case cases[] = {
        {"&amp;", true},  {"&#169;", true}, {"&#xE9;", true},    {"&bull;", true},
        {"&Copy;", true}, {"&foo;", false}, {"&#0;", false},     {"&amp", false},
        {"&", false},     {"x&", false},    {"&#xD800;", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The range is passed as a start pointer and an end one past the last character. The call
        // needs no node, so names declared in a DOCTYPE play no part in the answer.
        EXPECT_EQ(vantrel::TreeNode::contentKeepsReference(c.text, c.text + std::strlen(c.text)),
                  c.kept);
    }
}
