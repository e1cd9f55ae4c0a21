/*
 * Checks how MIME text becomes a tree of MimeMessage2 nodes: where a header ends, how line ends
 * are repaired, how a multipart body is split at its delimiter lines, and how deep nesting may go.
 * Most checks load a text into a new node, print the tree with outline and compare it with the
 * expected text, so structure, content types and leaf bodies are tested together. Other tests
 * cover what the parse leaves on a node besides its parts, namely the boundary it will write and
 * the raw text of signed parts. The clone test sends a tree through writing and parsing and
 * expects the same tree back.
 */
#include "foundation/log/Logger.h"
#include "mime/message/MimeMessage2.h"
#include "tests/support/LogText.h"
#include "tests/support/MemoryCap.h"

#include "tests/support/BufferHelpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using vantrel::DataBuffer;
using vantrel::MimeMessage2;
using vantrel::StringBuffer;

using vantrel::test::bytesOf;

namespace {

std::string field(const MimeMessage2 &node, const char *name) {
    StringBuffer out;
    node.getHeaderFieldUtf8(name, out);
    return out.getString();
}

// Repair of line ends is on unless a case turns it off. The length is passed explicitly, so NUL
// bytes in the text would not cut it short.
void load(MimeMessage2 &node, const std::string &text, bool repair = true,
          vantrel::LogBase *log = nullptr) {
    node.loadMime(text.data(), static_cast<uint32_t>(text.size()), repair, log);
}

// The tree as text: one line per part, indented by depth, with its content type and, for a
// leaf, its body.
std::string outline(const MimeMessage2 &node, int depth = 0) {
    std::string out = std::string(static_cast<size_t>(2 * depth), ' ') + node.getContentType();
    // The blank before the bracket is added even if the content type is empty. A child without a
    // Content-Type therefore prints with three blanks, two of indent and this one, as in "
    // [two]".
    if (node.getNumParts() == 0)
        out += " [" + bytesOf(node.getBodyDb()) + "]";
    out += "\n";
    for (int i = 0; i < node.getNumParts(); ++i)
        out += outline(*node.getPart(i), depth + 1);
    return out;
}

// Counts the root as 1 and follows the last child of each node in a loop. It gives the full depth
// just for trees where the last child is the deepest, as in the nesting test, where a multipart
// has one child.
int treeDepth(const MimeMessage2 &root) {
    int depth = 1;
    const MimeMessage2 *node = &root;
    while (node->getNumParts() > 0) {
        node = node->getPart(node->getNumParts() - 1);
        ++depth;
    }
    return depth;
}

} // namespace

TEST(MimeMessage2Parse, HeaderEndAndLineEnds) {
    struct Case {
        const char *what;
        std::string text;
        bool repair;
        const char *subject;
        std::string body;
    };
    // In the third case the text has no CR LF at all, and the body's LF becomes CR LF even with
    // repair off. In the fourth the text does use CR LF, and its LF LF is left alone. The last
    // case ends its header at the first CR LF; the odd line end after it goes into the body,
    // together with the X-Body line.
    const Case cases[] = {
        {"CR LF", "Subject: s\r\nX-A: 1\r\n\r\nline\r\n", true, "s", "line\r\n"},
        {"bare LF is repaired", "Subject: s\n\nline one\nline two\n", true, "s",
         "line one\r\nline two\r\n"},
        {"bare LF with repair off still finds its header end", "Subject: s\n\na\nb", false, "s",
         "a\r\nb"},
        {"LF LF in the body of CR LF text without repair stays", "Subject: s\r\n\r\na\n\nb", false,
         "s", "a\n\nb"},
        {"CR CR LF line ends", "Subject: s\r\r\n\r\r\nline\r\r\n", true, "s", "line\r\n"},
        {"a leading CR LF means no header", "\r\nSubject: s\r\n", true, "", "Subject: s\r\n"},
        {"a second CR LF after the leading one is skipped", "\r\n\r\nbody", true, "", "body"},
        {"no header end: all header", "Subject: s\r\nX-A: 1", true, "s", ""},
        {"CR LF CR CR LF header end: a later LF CR LF in the body is no header end",
         "Subject: s\r\n\r\r\nX-Body: b\n\r\nrest", false, "s", "\r\r\nX-Body: b\n\r\nrest"},
    };
    for (const Case &c : cases) {
        MimeMessage2 node;
        load(node, c.text, c.repair);
        EXPECT_EQ(field(node, "Subject"), c.subject) << c.what;
        EXPECT_EQ(bytesOf(node.getBodyDb()), c.body) << c.what;
        // X-Body occurs just in the last case, inside the body. Finding it as a header field would
        // mean that the parser took the later LF CR LF for the end of the header.
        EXPECT_EQ(field(node, "X-Body"), "") << c.what;
    }
}

TEST(MimeMessage2Parse, TextWithNulMarkersIsNotRepaired) {
    // The marker stands for a NUL byte, so the text carries binary data, in which LF LF may not be
    // turned into CR LF pairs. The result has 6 bytes, with the marker's 8 characters back to a
    // single NUL.
    const std::string text = "Content-Type: application/octet-stream\r\n\r\na\n\nb{[0000]}c";
    MimeMessage2 node;
    node.loadMimeSb(StringBuffer(text.c_str()), nullptr);
    EXPECT_EQ(bytesOf(node.getBodyDb()), std::string("a\n\nb\0c", 6));
}

TEST(MimeMessage2Parse, MultipartsAreSplitAtTheirBoundaries) {
    // Shared start of many cases. Cases that need another boundary, or none, write out their own
    // header instead.
    const std::string head = "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n";
    struct Case {
        const char *what;
        std::string text;
        std::string outline;
    };
    // The line break before a delimiter belongs to the delimiter, so "one\r\n--b1" gives the body
    // "one". A delimiter counts at the start of a line and when nothing but blanks or tabs follow
    // it: "page--1" and "--b1x" stay in the body. In the empty-part case the single CR LF between
    // the two lines is used up by the second delimiter, which leaves nothing to make a child from.
    const Case cases[] = {
        {"two parts, preamble and epilogue dropped",
         head + "preamble\r\n--b1\r\nContent-Type: text/plain\r\n\r\none\r\n--b1\r\n"
                "Content-Type: text/html\r\n\r\n<p>two</p>\r\n--b1--\r\nepilogue\r\n",
         "multipart/mixed\n  text/plain [one]\n  text/html [<p>two</p>]\n"},
        {"nested multiparts",
         head + "--b1\r\nContent-Type: multipart/alternative; boundary=b2\r\n\r\n--b2\r\n"
                "Content-Type: text/plain\r\n\r\nin\r\n--b2--\r\n\r\n--b1--\r\n",
         "multipart/mixed\n  multipart/alternative\n    text/plain [in]\n"},
        {"a last part without closing boundary loses its final line break",
         head + "--b1\r\nContent-Type: text/plain\r\n\r\nunclosed\r\n--b1\r\n\r\nno line end",
         "multipart/mixed\n  text/plain [unclosed]\n   [no line end]\n"},
        {"an empty part between two boundaries gives no child",
         head + "--b1\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nx\r\n--b1--\r\n",
         "multipart/mixed\n  text/plain [x]\n"},
        {"a boundary that occurs nowhere gives one placeholder child",
         head + "Content-Type: text/plain\r\n\r\nno boundary here\r\n",
         "multipart/mixed\n  text/plain [(multipart MIME message)]\n"},
        {"a boundary that stands with a blank after \"=_alternative\"",
         "Content-Type: multipart/alternative; boundary=\"=_alternative 0001\"\r\n\r\n"
         "--=_alternative  0001\r\nContent-Type: text/plain\r\n\r\nx\r\n--=_alternative  "
         "0001--\r\n",
         "multipart/alternative\n  text/plain [x]\n"},
        {"a multipart without boundary is a leaf",
         "Content-Type: multipart/mixed\r\n\r\n--b1\r\nbody\r\n",
         "multipart/mixed [--b1\r\nbody\r\n]\n"},
        {"message/rfc822 is a leaf",
         head + "--b1\r\nContent-Type: message/rfc822\r\n\r\nContent-Type: multipart/mixed; "
                "boundary=b3\r\n\r\n--b3\r\n\r\nx\r\n--b3--\r\n--b1--\r\n",
         "multipart/mixed\n  message/rfc822 [Content-Type: multipart/mixed; "
         "boundary=b3\r\n\r\n--b3\r\n\r\nx\r\n--b3--]\n"},
        {"a body beginning with <x-html> becomes text/html",
         "Content-Type: text/plain\r\n\r\n  <X-HTML><b>x</b>", "text/html [  <X-HTML><b>x</b>]\n"},
        {"a short boundary inside text is no delimiter",
         "Content-Type: multipart/mixed; boundary=1\r\n\r\n--1\r\nContent-Type: text/plain\r\n"
         "\r\nitem 1\r\npage--1\r\n--1\r\n\r\nsecond 1\r\n--1--\r\n",
         "multipart/mixed\n  text/plain [item 1\r\npage--1]\n   [second 1]\n"},
        {"blanks and tabs may follow a delimiter",
         head + "--b1 \t\r\nContent-Type: text/plain\r\n\r\none\r\n--b1\t\r\n\r\ntwo\r\n--b1--  "
                "\r\nepilogue\r\n",
         "multipart/mixed\n  text/plain [one]\n   [two]\n"},
        {"a line that goes on after the boundary is no delimiter",
         head + "--b1\r\n\r\none\r\n--b1x\r\n--b1 and more\r\n--b1--junk\r\n--b1\r\n\r\ntwo\r\n"
                "--b1--\r\n",
         "multipart/mixed\n   [one\r\n--b1x\r\n--b1 and more\r\n--b1--junk]\n   [two]\n"},
        {"delimiter lines ending in LF alone",
         head + "--b1\nContent-Type: text/plain\r\n\r\nx\n--b1\n\r\ny\n--b1--\n",
         "multipart/mixed\n  text/plain [x]\n   [y]\n"},
        {"a close delimiter at the end of the text", head + "--b1\r\n\r\none\r\n--b1--",
         "multipart/mixed\n   [one]\n"},
    };
    for (const Case &c : cases) {
        MimeMessage2 node;
        load(node, c.text);
        EXPECT_EQ(outline(node), c.outline) << c.what;
    }
    MimeMessage2 alternative;
    // Index 5 is the "=_alternative" case; a case inserted before it shifts the index. The header
    // has one blank before "0001" and the body two, and after the parse the node reports the
    // body's spelling, the one that matched.
    load(alternative, cases[5].text);
    StringBuffer boundary;
    alternative.getBoundary(boundary);
    EXPECT_STREQ(boundary.getString(), "=_alternative  0001");
}

// Trees of many small parts stay small: 200,000 parts without header or body and as many with
// a one-byte body, held at the same time, fit under a cap of 1 GiB.
TEST(MimeMessage2Parse, ManySmallPartsFitInLittleMemory) {
    VT_RUN_WITH_MEMORY_CAP(uint64_t{1} << 30);
    constexpr int kParts = 200000;
    struct Case {
        const char *what;
        // An empty part needs two line breaks here: the last belongs to the next delimiter and the
        // first ends the empty header. With one break no child would be made, and the count below
        // would come out short.
        std::string part; // what follows each delimiter line
        std::string body;
    };
    const Case cases[] = {
        {"empty parts", "\r\n\r\n", ""},
        {"one-byte bodies", "\r\nx\r\n", "x"},
    };
    // Keeps the first tree alive while the second is built, so the cap applies to 400,000 parts
    // and not to 200,000 at a time.
    std::vector<std::unique_ptr<MimeMessage2>> trees;
    for (const Case &c : cases) {
        std::string text = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
        // Reserves the whole text up front: "--b\r\n" is 5 bytes per part and the closing
        // "--b--\r\n" is 7. Growing by reallocation would hold two copies for a moment and count
        // against the cap.
        text.reserve(text.size() + kParts * (c.part.size() + 5) + 8);
        for (int i = 0; i < kParts; ++i)
            text += "--b\r\n" + c.part;
        text += "--b--\r\n";
        auto tree = std::make_unique<MimeMessage2>();
        load(*tree, text);
        // The loop below the cap proves little if parts are dropped, so the exact number of
        // children is required before the last one is looked at.
        ASSERT_EQ(tree->getNumParts(), kParts) << c.what;
        EXPECT_EQ(bytesOf(tree->getPart(kParts - 1)->getBodyDb()), c.body) << c.what;
        trees.push_back(std::move(tree));
    }
}

TEST(MimeMessage2Parse, EightBitBoundaryIsSplitAndRewritten) {
    // The boundary in the header is UTF-8; the body uses its ANSI (windows-1252) form.
    const std::string text = "Content-Type: multipart/mixed; boundary=\"b\xC3\xA9x\"\r\n\r\n"
                             "--b\xE9x\r\nContent-Type: text/plain\r\n\r\none\r\n--b\xE9x--\r\n";
    MimeMessage2 node;
    load(node, text);
    EXPECT_EQ(outline(node), "multipart/mixed\n  text/plain [one]\n");
    StringBuffer boundary;
    node.getBoundary(boundary);
    // The split has already worked with the 8-bit form when the boundary is read here. What the
    // node now holds is a 7-bit replacement, so a message written from it has delimiters that pass
    // through 7-bit transport.
    EXPECT_TRUE(boundary.is7bit()) << boundary.getString();
    EXPECT_STREQ(boundary.getString(), "bix");
}

TEST(MimeMessage2Parse, SignedPartKeepsItsExactText) {
    // The folded header with its three blanks is there on purpose: a part rebuilt from parsed
    // fields would hardly reproduce it, so equality shows that the original characters were kept.
    // A detached signature covers the exact bytes, and one changed blank would break it.
    const std::string signedPart = "Content-Type: text/plain;\r\n   charset=us-ascii\r\n\r\nsigned";
    struct Case {
        const char *protocol;
        bool kept;
    };
    const Case cases[] = {
        {"application/pkcs7-signature", true},
        {"application/pgp-signature", false},
    };
    for (const Case &c : cases) {
        const std::string text = std::string("Content-Type: multipart/signed; protocol=\"") +
                                 c.protocol + "\"; boundary=s\r\n\r\n--s\r\n" + signedPart +
                                 "\r\n--s\r\nContent-Type: " + c.protocol +
                                 "\r\n\r\nsig\r\n--s--\r\n";
        MimeMessage2 node;
        load(node, text);
        ASSERT_EQ(node.getNumParts(), 2) << c.protocol;
        // The raw text stops before the line break that precedes the delimiter. For the PGP
        // protocol nothing is kept and getRawText gives an empty string.
        EXPECT_EQ(node.getPart(0)->getRawText().getString(), c.kept ? signedPart : "")
            << c.protocol;
        // The signature part keeps its text too: some senders put it first.
        const std::string signaturePart =
            std::string("Content-Type: ") + c.protocol + "\r\n\r\nsig";
        EXPECT_EQ(node.getPart(1)->getRawText().getString(), c.kept ? signaturePart : "")
            << c.protocol;
    }
}

TEST(MimeMessage2Parse, NestingIsCapped) {
    struct Case {
        int levels;
        int depth;
        bool logged;
    };
    // 150 multiparts and the text part inside them make a depth of 151. In the second case the
    // tree stops at kMaxNesting, counting the root, and the log says so.
    const Case cases[] = {
        {150, 151, false},
        {MimeMessage2::kMaxNesting + 50, MimeMessage2::kMaxNesting, true},
    };
    for (const Case &c : cases) {
        // Builds the levels from the outside in and closes them in reverse order. The boundary
        // "l1" is the start of "l10", so the text also relies on a delimiter having to end where
        // its boundary ends; otherwise level 1 would be split at the lines of level 10.
        std::string text = "Subject: deep\r\n";
        for (int i = 0; i < c.levels; ++i)
            text += "Content-Type: multipart/mixed; boundary=\"l" + std::to_string(i) +
                    "\"\r\n\r\n--l" + std::to_string(i) + "\r\n";
        text += "Content-Type: text/plain\r\n\r\ninnermost\r\n";
        for (int i = c.levels - 1; i >= 0; --i)
            text += "--l" + std::to_string(i) + "--\r\n";
        MimeMessage2 node;
        vantrel::Logger log;
        load(node, text, true, &log);
        EXPECT_EQ(treeDepth(node), c.depth) << c.levels;
        const std::string logged = vantrel::test::logText(log);
        EXPECT_EQ(logged.find("nested too deeply") != std::string::npos, c.logged) << logged;
        // The deepest part keeps the text below it, so nothing is lost on writing.
        const MimeMessage2 *deepest = &node;
        while (deepest->getNumParts() > 0)
            deepest = deepest->getPart(0);
        EXPECT_NE(bytesOf(deepest->getBodyDb()).find("innermost"), std::string::npos);
        DataBuffer written;
        // Writing has to carry the unparsed remainder along. Text that was merely left out of the
        // tree would be lost at this point.
        node.getMimeDb(written);
        EXPECT_NE(bytesOf(written).find("innermost"), std::string::npos);
    }
}

TEST(MimeMessage2Parse, PlaceholderAndHeaderEndHelpers) {
    struct Case {
        const char *text;
        // Points at the first line-end character of the blank line, not at the body: "a: 1" is 4
        // characters, so the offset is 4 for CR LF CR LF as well as for LF LF and CR CR. A single
        // line end gives null.
        int end; // offset, or -1
    };
    const Case cases[] = {
        {"a: 1\r\n\r\nb", 4}, {"a: 1\n\nb", 4}, {"a: 1\r\rb", 4}, {"a: 1\r\nb", -1}, {"", -1},
    };
    for (const Case &c : cases) {
        const char *end = MimeMessage2::findHeaderEnd(c.text);
        EXPECT_EQ(end ? static_cast<int>(end - c.text) : -1, c.end) << c.text;
    }
    MimeMessage2 part;
    // The header is kept and the body is swapped for a fixed text, so "lost text" must not show
    // up. Without a header end there is no body to replace, and the second call leaves an empty
    // one; it also clears what the first call had put in the same node.
    part.loadPlaceholderPart("Content-Type: text/plain\r\n\r\nlost text", nullptr);
    EXPECT_EQ(outline(part), "text/plain [(multipart MIME message)]\n");
    part.loadPlaceholderPart("Content-Type: text/plain", nullptr);
    EXPECT_EQ(outline(part), "text/plain []\n");
}

TEST(MimeMessage2Parse, ParseBodyUsesTheGivenEncoding) {
    MimeMessage2 node;
    node.setHeaderField("Content-Type", "application/octet-stream");
    // The node has no Content-Transfer-Encoding field, so base64 can come just from the argument.
    // The second call shows that an empty text empties the body and does not leave the old "hi" in
    // place.
    node.parseBody("base64", StringBuffer("aGk="), nullptr);
    EXPECT_EQ(bytesOf(node.getBodyDb()), "hi");
    node.parseBody("base64", StringBuffer(""), nullptr);
    EXPECT_EQ(node.getBodyDb().getSize(), 0u);
}

// The copy goes through MIME text with NUL bytes as markers, which also turns line-end repair
// off, so a binary body with NUL bytes and bare line feeds comes back unchanged.
TEST(MimeMessage2Parse, CloneViaMimeCopiesTheTree) {
    MimeMessage2 node;
    node.newMultipartMixed();
    node.setHeaderField("Subject", "clone");
    // Children are made with new and handed over by addPart; from then on the parent frees them.
    auto *binary = new MimeMessage2();
    binary->setHeaderField("Content-Type", "application/octet-stream");
    binary->setEncoding("8bit");
    // The literal has six characters, and the length of 7 takes in its closing NUL. The body thus
    // has a NUL in the middle and one at the very end, where a routine working on C strings would
    // lose it.
    const std::string bytes("a\0b\n\nc", 7);
    binary->getBodyDb().append(bytes);
    node.addPart(binary);
    auto *text = new MimeMessage2();
    text->setHeaderField("Content-Type", "text/plain; charset=koi8-r");
    text->setEncoding("8bit");
    // The body is held in UTF-8 whatever the label says. On the way through the copy D0 9F is
    // written in koi8-r and converted back, so the outlines match just if both directions agree.
    text->getBodyDb().append(std::string("\xD0\x9F"));
    node.addPart(text);
    vantrel::Logger log;
    // The caller owns the copy, which shares no nodes with the original.
    std::unique_ptr<MimeMessage2> copy(node.cloneViaMime(log));
    ASSERT_TRUE(copy);
    EXPECT_EQ(outline(*copy), outline(node));
    EXPECT_EQ(bytesOf(copy->getPart(0)->getBodyDb()), bytes);
    EXPECT_EQ(field(*copy, "Subject"), "clone");
}
