/*
 * Turns MIME trees into XML and back, checking both the XML text and what survives the return
 * trip. Small helpers write a node, read a document into an owned node and run the project's own
 * XML parser over the result, so most table cases go through write, parse and reload. The tables
 * cover body forms and header fields; further tests cover documents with several messages, line
 * breaks hidden in element text and the nesting limit. Writing may change the node, so checks on
 * the node itself come after the XML is made.
 */
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/Logger.h"
#include "markup/xml/TreeNode.h"
#include "markup/xml/XmlParser.h"
#include "mime/message/MimeMessage2.h"
#include "tests/support/LogText.h"

#include "tests/support/BufferHelpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using vantrel::DataBuffer;
using vantrel::ExtPtrArray;
using vantrel::MimeMessage2;
using vantrel::StringBuffer;

using vantrel::test::bytesOf;

namespace {

// Gives an empty string for a field that is absent, which the tests below use to show that no such
// field was created.
std::string field(const MimeMessage2 &node, const char *name) {
    StringBuffer out;
    node.getHeaderFieldUtf8(name, out);
    return out.getString();
}

// Takes the node by non-const reference because writing can relabel it: a body that has to go in
// as base64 changes the node's encoding.
std::string xmlOf(MimeMessage2 &node, vantrel::LogBase *log = nullptr) {
    StringBuffer out;
    node.getXml(out, log);
    return out.getString();
}

// Takes ownership of the loaded node. The result is null when the document holds no usable
// message, so callers test it before use.
std::unique_ptr<MimeMessage2> fromXml(const std::string &xml, bool preamble = false) {
    return std::unique_ptr<MimeMessage2>(
        MimeMessage2::loadOneFromXml(StringBuffer(xml.c_str()), nullptr, preamble, nullptr));
}

// Whether our own parser reads the text as one complete, well-formed element tree.
bool parses(const std::string &xml) {
    // Three things must hold: the parser reports success, it delivers a root, and its log mentions
    // no error. Searching for "rror" matches both "Error" and "error".
    vantrel::TreeNode *root = nullptr;
    vantrel::Logger log;
    const bool ok = vantrel::parseXmlString(StringBuffer(xml.c_str()), &log, nullptr, &root, true);
    delete root;
    return ok && root && vantrel::test::logText(log).find("rror") == std::string::npos;
}

// A null encoding leaves the node without one being set. The body comes as std::string so that a
// NUL byte inside it is kept.
std::unique_ptr<MimeMessage2> leafWith(const char *type, const char *encoding,
                                       const std::string &body) {
    auto node = std::make_unique<MimeMessage2>();
    node->setHeaderField("Content-Type", type);
    if (encoding)
        node->setEncoding(encoding);
    node->getBodyDb().append(body);
    return node;
}

} // namespace

// The body goes in as it is, in CDATA when it needs it, or in base64 (the part relabelled)
// when XML cannot carry it; reading the XML gives the body back.
TEST(MimeMessage2Xml, LeafBodies) {
    struct Case {
        const char *what;
        const char *type;
        const char *encoding;
        std::string body;
        const char *written; // the text of the body element
        const char *encodingAfter;
    };
    // The writer frames body text with a line break on each side and the reader takes them off
    // again, so blanks or line ends belonging to the body need CDATA to survive. "]]>" would end a
    // CDATA section early, and XML 1.0 has no form for NUL or the bell character, so those bodies
    // become base64: the five bytes of "a]]>b" give "YV1dPmI=".
    const Case cases[] = {
        {"plain text", "text/plain", "7bit", "hello", "<body>\nhello\n</body>", "7bit"},
        {"markup and line ends in CDATA", "text/html", "7bit", "<p>a & b</p>\r\n",
         "<body>\n<![CDATA[<p>a & b</p>\r\n]]>\n</body>", "7bit"},
        {"blanks at the ends in CDATA", "text/plain", "7bit", " x ",
         "<body>\n<![CDATA[ x ]]>\n</body>", "7bit"},
        {"\"]]>\" goes in base64", "text/plain", "7bit", "a]]>b",
         "<body>\n<![CDATA[YV1dPmI=\r\n]]>", "base64"},
        {"a control character goes in base64", "text/plain", "8bit", "bell\x07",
         "YmVsbAc=", "base64"},
        {"bytes that are not UTF-8 go in base64", "application/octet-stream", "8bit", "\xFF\xFE",
         "//4=", "base64"},
        {"UTF-8 text stays as it is", "text/plain", "8bit", "caf\xC3\xA9", "<body>\ncaf\xC3\xA9\n",
         "8bit"},
        {"NUL bytes go in base64", "application/octet-stream", "8bit", std::string("a\0b", 3),
         "YQBi", "base64"},
    };
    for (const Case &c : cases) {
        auto node = leafWith(c.type, c.encoding, c.body);
        const std::string xml = xmlOf(*node);
        EXPECT_NE(xml.find(c.written), std::string::npos) << c.what << "\n" << xml;
        // Has to follow xmlOf, since it is the writing that changes the label, as from 7bit to
        // base64 for "a]]>b".
        EXPECT_STREQ(node->getEncoding(), c.encodingAfter) << c.what;
        EXPECT_TRUE(parses(xml)) << c.what;
        auto back = fromXml(xml);
        ASSERT_TRUE(back) << c.what;
        // Compares with the original bytes, so a base64 body must have been decoded on reading.
        EXPECT_EQ(bytesOf(back->getBodyDb()), c.body) << c.what;
    }
}

TEST(MimeMessage2Xml, HeaderFields) {
    struct Case {
        const char *what;
        const char *name;
        const char *value;
        const char *written;  // a piece of the "header" element
        // Often differs from value, because reading rebuilds the field in a normal form: names and
        // parameter values gain quotes, and bare addresses gain angle brackets.
        const char *readBack; // the field's value read from the XML
    };
    // An XML element may carry an attribute name once, so of "a=1; a=2" the first becomes the
    // attribute and the second stays in the text; reading appends attributes after the text, which
    // reverses them. '*' is not allowed in an attribute name and is spelled __ASTERISK__ until it
    // is read back. "&amp;" and "&#65;" are kept as references, while "&nbsp;" and "&#0;" mean
    // nothing in plain XML, so their '&' is escaped.
    const Case cases[] = {
        {"one address", "From", "\"Ann Lee\" <ann@example.com>",
         "<from>\n<address>\n\t<addr>ann@example.com</addr>\n\t<name>Ann "
         "Lee</name>\n</address>\n</from>",
         "\"Ann Lee\" <ann@example.com>"},
        {"three addresses", "To", "a@x.org, B <b@x.org>, c@x.org",
         "</address><address>\n\t<addr>c@x.org</addr>", "<a@x.org>,\"B\" <b@x.org>,<c@x.org>"},
        {"a list without addresses is a description", "To", "undisclosed-recipients:;",
         "<to>\n<description>undisclosed-recipients:</description>\n</to>",
         "undisclosed-recipients:"},
        {"a sender that is no address stays text", "From", "MAILER DAEMON <>",
         "<from>MAILER DAEMON &lt;&gt;</from>", "MAILER DAEMON <>"},
        {"an empty return path", "Return-Path", "<>", "<return-path>&lt;&gt;</return-path>", "<>"},
        {"an 8-bit name as its encoded word", "From", "Jos\xC3\xA9 <j@x.org>",
         "<name>=?utf-8?Q?Jos=C3=A9?=</name>", "\"Jos\xC3\xA9\" <j@x.org>"},
        {"parameters as attributes", "Content-Type", "Text/Plain; charset=\"utf-8\"; format=flowed",
         "<content-type charset=\"utf-8\" format=\"flowed\">\ntext/plain\n</content-type>",
         "text/plain; charset=\"utf-8\"; format=\"flowed\""},
        {"RFC 2231 names", "Content-Disposition", "attachment; filename*0*=utf-8''a%20b",
         "<content-disposition "
         "filename__ASTERISK__0__ASTERISK__=\"utf-8&apos;&apos;a%20b\">attachment",
         "attachment; filename*0*=\"utf-8''a%20b\""},
        {"a repeated parameter stays in the value", "Content-Type", "text/plain; a=1; a=2",
         "<content-type a=\"1\">\ntext/plain; a=2\n</content-type>", "text/plain; a=2; a=\"1\""},
        {"'&' stays only before XML's own references", "Received", "AT&T &amp; &nbsp; &#65; &#0;",
         "<received>AT&amp;T &amp; &amp;nbsp; &#65; &amp;#0;</received>",
         "AT&T & &nbsp; &#65; &#0;"},
        {"text after ';' is read as parameters", "Subject", "Re: a; b c",
         "<subject>Re: a; b; c</subject>", "Re: a; b; c"},
        {"a never-encoded 8-bit value in an 8bit word", "Content-Location", "caf\xC3\xA9",
         "<content-location>=?8bit?Q?caf=C3=A9?=</content-location>", "caf\xC3\xA9"},
    };
    for (const Case &c : cases) {
        MimeMessage2 node;
        node.setHeaderField("Content-Type", "text/plain");
        // Set second, so that in the Content-Type cases the value under test takes the place of
        // the plain one.
        node.setHeaderField(c.name, c.value);
        const std::string xml = xmlOf(node);
        EXPECT_NE(xml.find(c.written), std::string::npos) << c.what << "\n" << xml;
        EXPECT_TRUE(parses(xml)) << c.what;
        auto back = fromXml(xml);
        ASSERT_TRUE(back) << c.what;
        EXPECT_EQ(field(*back, c.name), c.readBack) << c.what;
    }
}

TEST(MimeMessage2Xml, FieldsWhoseNameIsNoXmlNameAreLeftOut) {
    MimeMessage2 node;
    node.setHeaderField("Subject", "kept");
    // An XML name cannot begin with a digit, while the dot in the next field is allowed.
    node.setHeaderField("1st-Field", "dropped");
    node.setHeaderField("X-Dot.Ok", "kept too");
    vantrel::Logger log;
    const std::string xml = xmlOf(node, &log);
    EXPECT_TRUE(parses(xml));
    EXPECT_EQ(xml.find("dropped"), std::string::npos);
    EXPECT_NE(xml.find("<x-dot.ok>kept too</x-dot.ok>"), std::string::npos);
    const std::string logged = vantrel::test::logText(log);
    EXPECT_NE(logged.find("no XML name"), std::string::npos) << logged;
    // The log names the field in lower case, as the elements are named.
    EXPECT_NE(logged.find("1st-field"), std::string::npos) << logged;
}

// Element text goes back into header lines: a line break in it would start a field of its own.
TEST(MimeMessage2Xml, LineBreaksInElementTextStayInTheirField) {
    // The character references become real line breaks once parsed. They sit in three places that
    // are turned into header text by different routes: an element's text, a parameter attribute
    // and an address. Taken literally they would begin the fields bcc, x-b and cc.
    const std::string xml =
        "<mime_message><header>"
        "<subject>one&#10;bcc: evil@example.com</subject>"
        "<x-a k=\"v&#13;&#10;x-b: 2\">1</x-a>"
        "<to><address><addr>a@x.org&#10;cc: c@x.org</addr><name/></address></to>"
        "</header><body>text</body></mime_message>";
    auto node = fromXml(xml);
    ASSERT_TRUE(node);
    EXPECT_EQ(field(*node, "bcc"), "");
    EXPECT_EQ(field(*node, "cc"), "");
    EXPECT_EQ(field(*node, "x-b"), "");
    // The text after the break has to remain in the subject; dropping it would also pass the three
    // checks above.
    EXPECT_NE(field(*node, "subject").find("evil@example.com"), std::string::npos);
}

TEST(MimeMessage2Xml, PartsWithoutHeaderFields) {
    MimeMessage2 root;
    root.newMultipartMixed();
    root.addPart(new MimeMessage2()); // nothing at all: no XML form
    auto *bodyOnly = new MimeMessage2();
    bodyOnly->getBodyDb().append(std::string("kept"));
    root.addPart(bodyOnly);
    const std::string xml = xmlOf(root);
    auto back = fromXml(xml);
    ASSERT_TRUE(back);
    // Two parts went in and one comes back, so the part with a body has moved from index 1 to
    // index 0.
    ASSERT_EQ(back->getNumParts(), 1);
    EXPECT_EQ(bytesOf(back->getPart(0)->getBodyDb()), "kept");

    MimeMessage2 empty;
    StringBuffer none;
    empty.getXmlBody(none);
    // The body writer likewise produces nothing for a node with neither fields nor body.
    EXPECT_EQ(none.getSize(), 0);
}

TEST(MimeMessage2Xml, ReadingDocuments) {
    const std::string one = "<mime_message><header><subject>%s</subject></header>"
                            "<body>b</body></mime_message>";
    // Fills the template by replacing its "%s"; the template is copied first, so it can be used
    // again.
    auto message = [&](const char *subject) {
        std::string s = one;
        s.replace(s.find("%s"), 2, subject);
        return s;
    };
    // Mixes depths and content: "first" sits one level deeper than the others, and the third
    // message has an empty header and no body.
    const std::string bundle = "<email_bundle><x>" + message("first") + "</x>" + message("second") +
                               "<mime_message><header/></mime_message>" + message("third") +
                               "</email_bundle>";
    ExtPtrArray nodes;
    ASSERT_TRUE(
        MimeMessage2::loadAllFromXml(StringBuffer(bundle.c_str()), nullptr, nodes, false, nullptr));
    // Three nodes come from four elements, as the one with nothing in it is passed over. They
    // arrive in document order: a breadth-first walk would have put "first" last.
    ASSERT_EQ(nodes.getSize(), 3);
    const char *subjects[] = {"first", "second", "third"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(field(*nodes.elementAtT<MimeMessage2>(i), "Subject"), subjects[i]);
    // Empties the list so that the failing load below starts without earlier results.
    nodes.removeAllObjects();
    EXPECT_FALSE(
        MimeMessage2::loadAllFromXml(StringBuffer("no xml"), nullptr, nodes, false, nullptr));

    // One: the root when it matches, else the first in breadth-first order.
    auto first = std::unique_ptr<MimeMessage2>(MimeMessage2::loadOneFromXml(
        StringBuffer(("<r><a>" + message("deep") + "</a>" + message("shallow") + "</r>").c_str()),
        nullptr, false, nullptr));
    ASSERT_TRUE(first);
    // "deep" comes earlier in the text but lies one level lower, so the breadth-first search
    // reaches "shallow" before it.
    EXPECT_EQ(field(*first, "Subject"), "shallow");
    // A message element holding just an empty body yields no node.
    EXPECT_FALSE(fromXml("<r><mime_message><body/></mime_message></r>"));

    // The preamble flag gives a multipart without body text the preamble sentence.
    const std::string multipart =
        "<mime_message><header><content-type boundary=\"b\">multipart/mixed</content-type>"
        "</header><body><subpart>" +
        message("child") + "</subpart></body></mime_message>";
    for (bool preamble : {false, true}) {
        auto node = fromXml(multipart, preamble);
        ASSERT_TRUE(node);
        ASSERT_EQ(node->getNumParts(), 1);
        // The sentence is stored as the multipart's own body, without a line break at its end;
        // with the flag off that body stays empty.
        EXPECT_EQ(bytesOf(node->getBodyDb()),
                  preamble ? "This is a multi-part message in MIME format." : "");
    }
}

TEST(MimeMessage2Xml, NestingIsCappedOnReading) {
    // Goes 40 levels past the limit, and the innermost message adds one more.
    constexpr int kLevels = MimeMessage2::kMaxNesting + 40;
    std::string xml;
    for (int i = 0; i < kLevels; ++i)
        xml += "<mime_message><header><content-type boundary=\"b\">multipart/mixed</content-type>"
               "</header><body><subpart>";
    xml += "<mime_message><header><subject>innermost</subject></header><body>x</body>"
           "</mime_message>";
    for (int i = 0; i < kLevels; ++i)
        xml += "</subpart></body></mime_message>";
    vantrel::Logger log;
    std::unique_ptr<MimeMessage2> root(
        MimeMessage2::loadOneFromXml(StringBuffer(xml.c_str()), nullptr, false, &log));
    ASSERT_TRUE(root);
    // Counts the root as level 1, so the deepest node kept is exactly at kMaxNesting.
    int depth = 1;
    const MimeMessage2 *node = root.get();
    while (node->getNumParts() > 0) {
        node = node->getPart(0);
        ++depth;
    }
    EXPECT_EQ(depth, MimeMessage2::kMaxNesting);
    // What lies below the limit is not lost: its XML ends up as body text of the last node, where
    // the innermost subject can still be found.
    EXPECT_NE(bytesOf(node->getBodyDb()).find("innermost"), std::string::npos);
    EXPECT_NE(vantrel::test::logText(log).find("nested too deeply"), std::string::npos);
}

TEST(MimeMessage2Xml, NeedsCdata) {
    struct Case {
        const char *text;
        bool cdata;
    };
    // Text that is already a CDATA section must not be wrapped again, since such sections cannot
    // nest. Tabs and line breaks ask for one even without markup characters.
    const Case cases[] = {
        {"plain", false}, {"a\nb", true},           {"a\tb", true},
        {"a&b", true},    {"<![CDATA[ ]]>", false}, {"x > y", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MimeMessage2::needsCdata(c.text), c.cdata) << c.text;
}
