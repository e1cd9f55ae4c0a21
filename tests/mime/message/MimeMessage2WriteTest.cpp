/*
 * Checks the exact bytes a MIME tree is written as. Trees are built by hand through small helpers
 * or parsed from literal text, then serialised into a fresh buffer and compared with, or searched
 * for, literal output. The cases move from a plain leaf and nested multiparts, through parts
 * without header fields and signed nodes, to charset conversion and a tree thousands of levels
 * deep. Child nodes are allocated with new and handed to their parent, which owns them from then
 * on.
 */
#include "mime/message/MimeMessage2.h"

#include "tests/support/BufferHelpers.h"

#include <gtest/gtest.h>

#include <string>

using vantrel::DataBuffer;
using vantrel::MimeMessage2;
using vantrel::StringBuffer;

using vantrel::test::bytesOf;

namespace {

std::string written(const MimeMessage2 &node) {
    DataBuffer out;
    node.getMimeDb(out);
    return bytesOf(out);
}

// Returns a raw pointer that the caller must hand on: each use here passes it straight to addPart,
// and nothing in the tests deletes it afterwards.
MimeMessage2 *textPart(const char *text) {
    auto *part = new MimeMessage2();
    part->setHeaderField("Content-Type", "text/plain");
    part->getBodyDb().append(std::string(text));
    return part;
}

// Puts the boundary in quotes inside the field value. The quotes survive into the output, while
// the unquoted boundaries used further down are written without them.
void multipart(MimeMessage2 &node, const char *type, const char *boundary) {
    node.setHeaderField("Content-Type",
                        (std::string(type) + "; boundary=\"" + boundary + "\"").c_str());
}

} // namespace

TEST(MimeMessage2Write, LeafAndMultipartLayout) {
    MimeMessage2 leaf;
    leaf.setHeaderField("Subject", "s");
    leaf.getBodyDb().append(std::string("body"));
    // A top-level leaf ends with its last body byte; no line break is added after "body".
    EXPECT_EQ(written(leaf), "Subject: s\r\n\r\nbody");

    MimeMessage2 mixed;
    multipart(mixed, "multipart/mixed", "B");
    mixed.addPart(textPart("one"));
    auto *inner = new MimeMessage2();
    multipart(*inner, "multipart/alternative", "I");
    inner->addPart(textPart("two"));
    mixed.addPart(inner);
    // The preamble sentence stands in the outermost multipart alone: the inner header is followed
    // directly by "--I". The inner part ends with "--I--" and its own line break, and a second one
    // belongs to the delimiter that follows, hence the empty line before "--B--".
    const std::string expected =
        "Content-Type: multipart/mixed;\r\n\t boundary=\"B\"\r\n\r\n"
        "This is a multi-part message in MIME format.\r\n\r\n"
        "--B\r\nContent-Type: text/plain\r\n\r\none\r\n"
        "--B\r\nContent-Type: multipart/alternative;\r\n\t boundary=\"I\"\r\n\r\n"
        "--I\r\nContent-Type: text/plain\r\n\r\ntwo\r\n--I--\r\n\r\n"
        "--B--\r\n";
    EXPECT_EQ(written(mixed), expected);

    // With the flag off the sentence disappears, and the three other writers below must agree with
    // this same shorter form.
    mixed.setPreambleFlag(false);
    const std::string withoutPreamble = written(mixed);
    EXPECT_EQ(withoutPreamble.find("This is a multi-part"), std::string::npos);
    DataBuffer body;
    mixed.getMimeBodyDb(body);
    // The + 4 skips the CRLF CRLF that ends the header, so what remains is what the body-only
    // writer must produce.
    EXPECT_EQ(withoutPreamble.substr(withoutPreamble.find("\r\n\r\n") + 4), bytesOf(body));
    StringBuffer sb;
    mixed.getMime(sb);
    EXPECT_EQ(std::string(sb.getString(), static_cast<size_t>(sb.getSize())), withoutPreamble);
    StringBuffer entire;
    mixed.getEntireBody(entire);
    EXPECT_EQ(std::string(entire.getString(), static_cast<size_t>(entire.getSize())),
              bytesOf(body));
}

// A part without header fields gets one empty line before its body, as at the top so in a
// multipart; what the writer once put there (two empty lines) still reads the same.
TEST(MimeMessage2Write, PartsWithoutHeaderFields) {
    struct Case {
        const char *what;
        std::string text;    // parsed
        std::string written; // what the parse is written as
        std::string body;    // the body of the headerless part
    };
    // In the "as once written" cases the second of the two empty lines is dropped on reading, so
    // "\r\n\r\nbody" gives the body "body" and is written back with one empty line. In the digest,
    // "Subject: s" follows an empty line, so it counts as body text and the part has no fields.
    const Case cases[] = {
        {"a message without fields", "\r\nbody", "\r\nbody", "body"},
        {"a message without fields, as once written", "\r\n\r\nbody", "\r\nbody", "body"},
        {"a part without fields",
         "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n\r\nbody\r\n--B--\r\n",
         "Content-Type: multipart/mixed;\r\n\t boundary=B\r\n\r\n"
         "This is a multi-part message in MIME format.\r\n\r\n--B\r\n\r\nbody\r\n--B--\r\n",
         "body"},
        {"a part without fields, as once written",
         "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n\r\n\r\nbody\r\n--B--\r\n",
         "Content-Type: multipart/mixed;\r\n\t boundary=B\r\n\r\n"
         "This is a multi-part message in MIME format.\r\n\r\n--B\r\n\r\nbody\r\n--B--\r\n",
         "body"},
        {"a digest message, whose header is its body",
         "Content-Type: multipart/digest; boundary=D\r\n\r\n--D\r\n\r\nSubject: s\r\n\r\nm\r\n"
         "--D--\r\n",
         "Content-Type: multipart/digest;\r\n\t boundary=D\r\n\r\n"
         "This is a multi-part message in MIME format.\r\n\r\n--D\r\n\r\nSubject: s\r\n\r\nm\r\n"
         "--D--\r\n",
         "Subject: s\r\n\r\nm"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MimeMessage2 node;
        node.loadMime(c.text.data(), static_cast<uint32_t>(c.text.size()), true, nullptr);
        // The same checks serve both shapes: the first child when the text was a multipart, else
        // the message itself.
        const MimeMessage2 &part = node.getNumParts() > 0 ? *node.getPart(0) : node;
        // Without this the case could pass on a part that did take some line as a header field.
        ASSERT_EQ(part.getNumHeaderFields(), 0);
        EXPECT_EQ(bytesOf(part.getBodyDb()), c.body);
        const std::string text = written(node);
        EXPECT_EQ(text, c.written);
        // Reads the fresh output once more, so a change in the number of empty lines that altered
        // the body would show here.
        MimeMessage2 again;
        again.loadMime(text.data(), static_cast<uint32_t>(text.size()), true, nullptr);
        const MimeMessage2 &back = again.getNumParts() > 0 ? *again.getPart(0) : again;
        EXPECT_EQ(bytesOf(back.getBodyDb()), c.body);
    }
}

// The signed form needs a first child with the text it was parsed from; any other signed node
// is written as an ordinary multipart, and a missing or null child is never read.
TEST(MimeMessage2Write, SignedNodesWithoutTheirRawText) {
    const std::string head = "Content-Type: multipart/signed;\r\n\t boundary=S\r\n\r\n";
    struct Case {
        const char *what;
        int children; // -1: one null child slot
        bool raw;
        std::string body;
    };
    // The raw text case tells the two forms apart: "RAW TEXT" replaces the child's own header and
    // body entirely, while the child without it is written from its fields. With no usable child,
    // nothing follows the header, not even the preamble or a closing delimiter.
    const Case cases[] = {
        {"no children", 0, false, ""},
        {"a first child with raw text", 1, true,
         "This is a multi-part message in MIME format.\r\n\r\n--S\r\nRAW TEXT\r\n--S--\r\n"},
        {"a first child without raw text", 1, false,
         "This is a multi-part message in MIME format.\r\n\r\n"
         "--S\r\nContent-Type: text/plain\r\n\r\nbody\r\n--S--\r\n"},
        {"a null first child", -1, false, ""},
    };
    for (const Case &c : cases) {
        MimeMessage2 node;
        node.setHeaderField("Content-Type", "multipart/signed; boundary=S");
        // Guards the setup: unless the node counts as signed, the cases would exercise the
        // ordinary multipart path.
        ASSERT_TRUE(node.isMultipartSigned());
        if (c.children == 1) {
            MimeMessage2 *child = textPart("body");
            if (c.raw)
                child->setRawText("RAW TEXT");
            node.addPart(child);
        } else if (c.children == -1) {
            // Makes the null slot: a second node takes the child over and is deleted along with
            // it. The first node must still write its header.
            node.addPart(textPart("gone"));
            auto *taken = new MimeMessage2();
            taken->takeFrom(node);
            delete taken;
        }
        EXPECT_EQ(written(node), head + c.body) << c.what;
    }
}

TEST(MimeMessage2Write, TextIsWrittenInItsCharset) {
    MimeMessage2 node;
    node.setHeaderField("Content-Type", "text/plain; charset=shift_jis");
    node.setEncoding("8bit");
    // The body is held as UTF-8. The three bytes E3 81 82 are U+3042, which Shift_JIS writes as
    // the two bytes 82 A0; with the 8bit encoding they appear in the output unencoded.
    node.getBodyDb().append(std::string("\xE3\x81\x82"));
    const std::string text = written(node);
    EXPECT_EQ(text.substr(text.find("\r\n\r\n") + 4), "\x82\xA0");
}

// Trees built by hand may be of any depth: writing walks them without recursion.
TEST(MimeMessage2Write, VeryDeepTreesAreWritten) {
    // Deep enough that one stack frame per level would risk running out of stack.
    constexpr int kLevels = 20000;
    MimeMessage2 root;
    MimeMessage2 *node = &root;
    for (int i = 0; i < kLevels; ++i) {
        multipart(*node, "multipart/mixed", "d");
        auto *child = new MimeMessage2();
        node->addPart(child);
        // Moves down to the new child, so after the loop node is the innermost part and root still
        // holds the whole chain.
        node = child;
    }
    node->setHeaderField("Content-Type", "text/plain");
    node->getBodyDb().append(std::string("leaf"));
    const std::string text = written(root);
    // The leaf must be followed at once by the closing delimiter of the multipart around it.
    EXPECT_NE(text.find("\r\n\r\nleaf\r\n--d--\r\n"), std::string::npos);
    StringBuffer xml;
    root.getXmlBody(xml);
    EXPECT_NE(std::string(xml.getString()).find("<body>\nleaf\n</body>"), std::string::npos);
}
