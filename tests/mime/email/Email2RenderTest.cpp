/*
 * Builds small mail trees in memory, renders them to MIME text and checks the exact bytes. Bodies
 * and header values go in as UTF-8 or raw bytes; the tests then look at the wire text, at the
 * charset and transfer encoding the nodes hold afterwards, and often at a second rendering. That
 * second look matters because rendering may store a charset label on a node, so a repeat starts
 * from changed state and must still give the same text. Encoded bodies are decoded before
 * comparison, which keeps the checks independent of how the encoder breaks its lines.
 */
#include "foundation/charsets/Charset.h"
#include "foundation/core/Memory.h"
#include "foundation/log/Logger.h"
#include "foundation/text/ContentCoding.h"
#include "mime/email/Email2.h"
#include "mime/message/MimeMessage2.h"
#include "tests/mime/email/EmailTestHelp.h"
#include "tests/support/LogText.h"

#include <gtest/gtest.h>

#include <regex>

using vantrel::Charset;
using vantrel::ContentCoding;
using vantrel::Email2;
using vantrel::StringBuffer;
using vantrel::test::appendPart;
using vantrel::test::bodyOf;
using vantrel::test::field;
using vantrel::test::headerOf;
using vantrel::test::newDefault;
using vantrel::test::render;
using vantrel::test::setBody;
using vantrel::test::setHtml;
using vantrel::test::str;

namespace {

// An empty name stands for "no charset": a text leaf built with it renders as a bare
// "Content-Type: text/plain".
Charset charsetNamed(const char *name) {
    Charset cs;
    cs.setByName(name);
    return cs;
}

// A bare leaf: only the content fields it is given.
std::unique_ptr<Email2> leaf(const char *type, const char *charset, const std::string &body,
                             const char *encoding = nullptr) {
    // The caller owns the node. Tests that hang it in a tree call release() as they pass it on,
    // since the parent takes it over.
    auto node = std::make_unique<Email2>();
    node->setContentType(type, "", "", "", charsetNamed(charset), "", "", "");
    // A null encoding leaves the field out altogether, which is a different case from naming one:
    // the labelling rule picks quoted-printable for a leaf without the field but keeps a stated
    // "8bit".
    if (encoding)
        node->setTransferEncoding(encoding);
    // The length is passed explicitly so that a body with a NUL byte arrives whole.
    node->appendBody(body.data(), static_cast<uint32_t>(body.size()));
    return node;
}

std::string decodeQp(const std::string &text) {
    uint32_t n = 0;
    // The decoder hands back a buffer of its own and reports the length in n. The bytes may
    // include NUL, so the string is built from n and not from a terminator.
    unsigned char *bytes =
        ContentCoding::decodeQuotedPrintable(text.data(), static_cast<uint32_t>(text.size()), &n);
    std::string out(reinterpret_cast<char *>(bytes), n);
    // The copy in out has to be made before this, and the buffer goes back through the library's
    // own release function, not delete or free.
    vantrel::vtFree(bytes);
    return out;
}

// Same ownership and length rules as decodeQp, for bodies sent as base64.
std::string decodeB64(const std::string &text) {
    uint32_t n = 0;
    unsigned char *bytes =
        ContentCoding::decodeBase64(text.data(), static_cast<uint32_t>(text.size()), &n);
    std::string out(reinterpret_cast<char *>(bytes), n);
    vantrel::vtFree(bytes);
    return out;
}

} // namespace

TEST(Email2Render, DefaultMessageIsHeaderBlankLineAndBody) {
    auto email = newDefault();
    email->appendBody("Hello there.\r\n", 14);
    StringBuffer header;
    email->getHeaderText(header);
    // The header text comes without a final line end, so the first CRLF closes its last field and
    // the second makes the blank line before the body.
    EXPECT_EQ(render(*email), str(header) + "\r\n\r\nHello there.\r\n");
    EXPECT_EQ(render(*email), render(*email, true));
}

// The rule for text with 8-bit bytes and no charset: valid UTF-8 whose characters all fit in
// ISO-8859-1 is converted to it, other valid UTF-8 is labelled utf-8, and invalid UTF-8 is
// labelled iso-8859-1 with its bytes untouched. A NUL byte, an attachment disposition or pure
// 7-bit text switches the rule off.
TEST(Email2Render, EightBitLeavesWithoutCharset) {
    struct Case {
        const char *what;
        std::string body;
        const char *disposition;
        const char *label;      // the charset the part gets; "" = rule not applied
        std::string textOnWire; // the body as the reader decodes it
    };
    const std::string cyrillic = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    // In the second row C3 A9 is U+00E9, which fits in one ISO-8859-1 byte, so five bytes become
    // four. The euro sign E2 82 AC is U+20AC, beyond FF, so that row stays UTF-8. In the invalid
    // row E2 82 needs a third byte and meets a blank instead. The NUL rows give a length of 3, as
    // a plain literal would end after "a".
    const Case cases[] = {
        {"ISO-8859-1 byte", "caf\xE9", nullptr, "iso-8859-1", "caf\xE9"},
        {"the same letter in UTF-8", "caf\xC3\xA9", nullptr, "iso-8859-1", "caf\xE9"},
        {"Cyrillic UTF-8 stays UTF-8", cyrillic, nullptr, "utf-8", cyrillic},
        {"the euro sign in UTF-8", "5 \xE2\x82\xAC", nullptr, "utf-8", "5 \xE2\x82\xAC"},
        {"invalid UTF-8 is ISO-8859-1", "\xE2\x82 x\xC3", nullptr, "iso-8859-1", "\xE2\x82 x\xC3"},
        {"a NUL byte leaves it alone", std::string("a\0\xE9", 3), nullptr, "",
         std::string("a\0\xE9", 3)},
        {"an attachment is left alone", "caf\xE9", "attachment", "", "caf\xE9"},
        {"7-bit text is left alone", "plain", nullptr, "", "plain"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto node = leaf("text/plain", "", c.body);
        if (c.disposition)
            node->setDisposition(c.disposition, nullptr);
        // Rendering comes before the two reads below because it is what puts the charset and the
        // transfer encoding on the node.
        const std::string mime = render(*node);
        EXPECT_STREQ(node->getCharsetName(), c.label);
        StringBuffer enc;
        node->getTransferEncoding(enc);
        if (*c.label) {
            EXPECT_NE(mime.find("charset=\"" + std::string(c.label) + "\""), std::string::npos)
                << mime;
            EXPECT_EQ(str(enc), "quoted-printable");
            EXPECT_EQ(decodeQp(bodyOf(mime)), c.textOnWire);
        } else {
            EXPECT_EQ(mime.find("charset"), std::string::npos) << mime;
            // No encoding was chosen here, so the body is compared as it stands, without decoding.
            EXPECT_EQ(bodyOf(mime), c.textOnWire);
        }
        // The node now carries the label from the first pass. Converting the body again from that
        // state would change the text.
        EXPECT_EQ(render(*node), mime) << "a second rendering gives the same text";
    }
    // The Latin-1 letter goes out as =E9 in both spellings.
    EXPECT_EQ(bodyOf(render(*leaf("text/plain", "", "caf\xE9"))), "caf=E9");
    // Comparing whole messages covers the header too: both spellings must end with the same label
    // and encoding, not just the same body.
    EXPECT_EQ(render(*leaf("text/plain", "", "caf\xE9")),
              render(*leaf("text/plain", "", "caf\xC3\xA9")));
    // A transfer encoding of its own is kept.
    auto eight = leaf("text/plain", "", "caf\xE9", "8bit");
    EXPECT_EQ(bodyOf(render(*eight, true)), "caf\xE9");
}

// A text body is held as UTF-8 and converted to the part's charset on rendering. When the charset
// lacks a character, plain text switches as a whole to utf-8 and is relabelled, while HTML keeps
// its charset and writes the character as a numeric reference. Both fallbacks leave a log entry.
TEST(Email2Render, BodiesInThePartCharset) {
    struct Case {
        const char *what;
        const char *type;
        const char *charset;
        std::string utf8;
        std::string onWire; // the decoded body bytes the reader gets
        const char *labelAfter;
        bool logged;
    };
    // In the HTML row U+00E9 exists in iso-8859-1 and becomes E9, while U+20AC and U+1F600 do not
    // and become their decimal values, 8364 and 128512.
    const Case cases[] = {
        {"utf-8 goes out unconverted", "text/plain", "utf-8", "\xE2\x82\xAC 5", "\xE2\x82\xAC 5",
         "utf-8", false},
        {"windows-1252 is converted", "text/plain", "windows-1252", "\xE2\x82\xAC 5", "\x80 5",
         "windows-1252", false},
        {"koi8-r is converted", "text/plain", "koi8-r", "\xD0\x9F", "\xF0", "koi8-r", false},
        {"plain text the charset cannot hold goes out as utf-8", "text/plain", "iso-8859-1",
         "\xC3\xA9 \xE2\x82\xAC", "\xC3\xA9 \xE2\x82\xAC", "utf-8", true},
        {"8-bit text labelled us-ascii goes out as utf-8", "text/plain", "us-ascii", "\xC3\xA9",
         "\xC3\xA9", "utf-8", true},
        {"HTML the charset cannot hold gets references", "text/html", "iso-8859-1",
         "<html><head></head><body>\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80</body></html>",
         "\xE9 &#8364; &#128512;", "iso-8859-1", true},
        {"attachments are not text: bytes unchanged", "application/octet-stream", "",
         "\xE2\x82\xAC", "\xE2\x82\xAC", "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto node = leaf(c.type, c.charset, c.utf8, "quoted-printable");
        vantrel::Logger log;
        StringBuffer out;
        // getMime is called directly so that a log can be passed in; the node serves as its own
        // root.
        node->getMime(node.get(), out, nullptr, &log, 0, true);
        const std::string decoded = decodeQp(bodyOf(str(out)));
        // A search and not an equality, because the HTML row lists just the inside of the body
        // element.
        EXPECT_NE(decoded.find(c.onWire), std::string::npos) << decoded;
        EXPECT_STREQ(node->getCharsetName(), c.labelAfter);
        const std::string logged = vantrel::test::logText(log);
        EXPECT_EQ(logged.find("cannot hold") != std::string::npos, c.logged) << logged;
        // For the rows that fell back to utf-8 the node's label has changed by now, so this pass
        // takes the unconverted route and must still produce the same bytes.
        StringBuffer again;
        node->getMime(node.get(), again, nullptr, nullptr, 0, true);
        EXPECT_EQ(str(again), str(out));
    }
}

// The charset named inside the HTML must agree with the one in the part's header, or a reader
// would decode the body wrongly. The meta element is therefore rewritten in the outgoing text,
// while the held body keeps its UTF-8 and its original meta.
TEST(Email2Render, HtmlMetaFollowsThePartCharset) {
    const std::string html = "<html><head><meta http-equiv=\"Content-Type\" "
                             "content=\"text/html; charset=utf-8\"></head><body>caf\xC3\xA9"
                             "</body></html>";
    auto node = leaf("text/html", "iso-8859-1", html, "quoted-printable");
    const std::string onWire = decodeQp(bodyOf(render(*node)));
    EXPECT_NE(onWire.find("charset=iso-8859-1"), std::string::npos) << onWire;
    EXPECT_EQ(onWire.find("utf-8"), std::string::npos) << onWire;
    EXPECT_NE(onWire.find("caf\xE9"), std::string::npos);
    EXPECT_EQ(vantrel::test::str(node->getBodyDb()), html) << "the held body is not changed";
}

TEST(Email2Render, EightBitEncodingByPurpose) {
    // The public GetMime re-encodes 8bit text; the SMTP rendering keeps it.
    const std::string sjis = "\xE6\x97\xA5\xE6\x9C\xAC"; // two kanji
    // One charset from each side of the choice: shift_jis text is re-encoded as base64, iso-8859-2
    // text as quoted-printable.
    for (const char *charset : {"shift_jis", "iso-8859-2"}) {
        SCOPED_TRACE(charset);
        auto email = newDefault();
        email->setCharsetByName(charset);
        email->setTransferEncoding("8bit");
        // The second text is U+0159, held as C5 99. In iso-8859-2 it is the single byte F8, which
        // is what the decoded body must show below.
        const std::string text = std::string(charset)[0] == 's' ? sjis : "\xC5\x99";
        email->appendBody(text.data(), static_cast<uint32_t>(text.size()));
        const std::string smtp = render(*email, true);
        EXPECT_NE(smtp.find("Content-Transfer-Encoding: 8bit"), std::string::npos);
        const std::string mime = render(*email);
        const bool base64 = std::string(charset) == "shift_jis";
        EXPECT_NE(mime.find(base64 ? "Content-Transfer-Encoding: base64"
                                   : "Content-Transfer-Encoding: quoted-printable"),
                  std::string::npos)
            << mime;
        const std::string body = bodyOf(mime);
        // The decoded bytes are in the part's charset, not UTF-8: the two kanji take two bytes
        // each in shift_jis, 93 FA and 96 7B.
        EXPECT_EQ(base64 ? decodeB64(body) : decodeQp(body),
                  base64 ? std::string("\x93\xFA\x96\x7B") : std::string("\xF8"));
    }

    // A multipart node is never given base64 or quoted-printable (RFC 2045 section 6.4).
    auto mixed = newDefault();
    StringBuffer ct;
    mixed->addDataAttachment("a.txt", nullptr, "x", 1, ct);
    mixed->setHeaderField("Content-Transfer-Encoding", "8bit");
    EXPECT_NE(render(*mixed).find("Content-Transfer-Encoding: 8bit"), std::string::npos);

    // Under message/rfc822 nothing is re-encoded.
    auto message = leaf("message/rfc822", "", "Subject: x\r\n\r\n\xC3\xA9\r\n", "8bit");
    // Neither the subject nor the body contains "8bit", so a match can come from nothing but the
    // kept encoding field.
    EXPECT_NE(render(*message).find("8bit"), std::string::npos);
}

TEST(Email2Render, PseudoFieldsStayOffTheWire) {
    auto email = newDefault();
    email->setHeaderField("VTX-Bcc", "hidden@example.com");
    email->setHeaderField("vtx-imap-numAttach", "2");
    email->setHeaderField("VTZ-Size", "100");
    email->setHeaderField("X-Kept", "yes");
    // The SMTP text is made first, and the second rendering still shows the pseudo fields.
    // Skipping them thus affects the output alone and leaves them on the message.
    const std::string smtp = render(*email, true);
    const std::string mime = render(*email);
    for (const char *name : {"VTX-Bcc", "vtx-imap-numAttach", "VTZ-Size"}) {
        EXPECT_EQ(smtp.find(name), std::string::npos) << name;
        EXPECT_NE(mime.find(name), std::string::npos) << name;
    }
    EXPECT_NE(smtp.find("X-Kept: yes"), std::string::npos);
    // Another prefix skips only its own fields.
    StringBuffer out;
    // The third argument is the prefix of the fields to skip. With "X-" given, the VTZ- field is
    // written again.
    email->getMime(email.get(), out, "X-", nullptr, 0, false);
    EXPECT_EQ(str(out).find("X-Kept"), std::string::npos);
    EXPECT_EQ(str(out).find("X-Mailer"), std::string::npos);
    EXPECT_NE(str(out).find("VTZ-Size"), std::string::npos);
}

TEST(Email2Render, MultipartLayout) {
    auto mixed = std::make_unique<Email2>();
    // A fixed boundary makes the whole text predictable, so the layout can be compared byte for
    // byte.
    mixed->setContentType("multipart/mixed", "", "", "", Charset(), "B", "", "");
    appendPart(*mixed, leaf("text/plain", "", "one").release());
    appendPart(*mixed, leaf("text/plain", "", "two").release());
    // The bodies "one" and "two" have no line end of their own. The CRLF after each belongs to the
    // delimiter that follows, and the last delimiter carries two more dashes.
    EXPECT_EQ(render(*mixed), "Content-Type: multipart/mixed;\r\n\tboundary=\"B\"\r\n\r\n"
                              "This is a multi-part message in MIME format.\r\n\r\n"
                              "--B\r\nContent-Type: text/plain\r\n\r\none\r\n"
                              "--B\r\nContent-Type: text/plain\r\n\r\ntwo\r\n"
                              "--B--\r\n");

    // Boundaries: 40 characters of the UUID pieces.
    StringBuffer boundary;
    Email2::generateBoundary(boundary);
    EXPECT_TRUE(std::regex_match(
        str(boundary),
        std::regex("^----=_vantrel_[0-9a-f]{3}_[0-9a-f]{4}_[0-9a-f]{8}\\.[0-9a-f]{8}$")))
        << str(boundary);
    // The fixed start "----=_vantrel_" is 14 characters; the digits and separators add 3 + 1 + 4 +
    // 1 + 8 + 1 + 8 = 26.
    EXPECT_EQ(boundary.getSize(), 40);

    // multipart/alternative loses its transfer encoding on the way out.
    auto alt = std::unique_ptr<Email2>(Email2::createMultipartAlternative());
    alt->setTransferEncoding("quoted-printable");
    alt->setAlternative(Email2::createPlainTextPart("x", 1));
    // The search is limited to the message's own header, as the text part inside may have an
    // encoding field of its own.
    EXPECT_EQ(headerOf(render(*alt)).find("Content-Transfer-Encoding"), std::string::npos);
}

TEST(Email2Render, Base64CodePages) {
    // Several values sit on an edge: 901 and 999 are in while 900 and 1000 are out, and 20833 and
    // 21999 are in while 20832 and 22000 are out. A comparison that is off by one fails here or in
    // the next loop.
    for (int cp : {932, 936, 949, 950, 874, 1200, 1201, 65001, 50220, 50000, 901, 999, 20833, 21999,
                   1361, 10001, 10021})
        EXPECT_TRUE(Email2::isBase64CodePage(cp)) << cp;
    for (int cp : {1252, 28591, 20127, 1250, 900, 1000, 20832, 22000, 1251, 0})
        EXPECT_FALSE(Email2::isBase64CodePage(cp)) << cp;

    struct Case {
        int codePage;
        const char *encoding;
    };
    for (const Case &c :
         {Case{20127, "7bit"}, Case{932, "base64"}, Case{28591, "quoted-printable"}}) {
        auto email = newDefault();
        email->setEncodingForCodePage(c.codePage);
        EXPECT_EQ(field(*email, "Content-Transfer-Encoding"), c.encoding);
    }
}

// A signature covers the exact bytes of what it signs, so relabelling, re-encoding or dropping a
// field anywhere below multipart/signed would break it. The tree has both a direct child and a
// deeper leaf to show that the whole subtree is held.
TEST(Email2Render, NothingUnderMultipartSignedChanges) {
    // multipart/signed[text, alternative[text], signature], with 8-bit text left as received.
    auto root = std::make_unique<Email2>();
    root->setContentType("multipart/signed", "", "application/pkcs7-signature", "sha-256",
                         Charset(), "S", "", "");
    // The raw pointers text and alt stay usable after appendPart because root keeps the nodes
    // alive; the test must not delete them.
    Email2 *text = leaf("text/plain", "", "caf\xE9", "8bit").release();
    Email2 *alt = new Email2();
    alt->setContentType("multipart/alternative", "", "", "", Charset(), "A", "", "");
    // An alternative outside a signature loses its transfer encoding on rendering, so this field
    // tests the exception.
    alt->setTransferEncoding("7bit");
    appendPart(*alt, leaf("text/plain", "", "x\xE9", "8bit").release());
    appendPart(*root, text);
    appendPart(*root, alt);
    appendPart(*root, leaf("application/pkcs7-signature", "", "SIG", "base64").release());
    // The dots give the depth of each node. This is an ASSERT because the checks below mean
    // nothing on a tree of another shape.
    ASSERT_EQ(vantrel::test::shape(*root),
              "multipart/signed .text/plain .multipart/alternative ..text/plain "
              ".application/pkcs7-signature");

    const std::string mime = render(*root);
    EXPECT_NE(mime.find("Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                        "caf\xE9\r\n"),
              std::string::npos)
        << mime;
    // The same body in an unsigned leaf without an encoding field is labelled iso-8859-1 by
    // rendering.
    EXPECT_STREQ(text->getCharsetName(), "");
    EXPECT_NE(mime.find("x\xE9"), std::string::npos);
    StringBuffer enc;
    alt->getTransferEncoding(enc);
    EXPECT_EQ(str(enc), "7bit") << "the alternative under the signature keeps its field";

    // The repair pass leaves the signed content too.
    root->fixTransferEncodings(nullptr);
    enc.clear();
    text->getTransferEncoding(enc);
    // Outside a signature the repair pass turns 8bit text without a charset into quoted-printable.
    EXPECT_EQ(str(enc), "8bit");

    // A node that holds its signed bytes is written as those bytes.
    text->setSignedText(StringBuffer("Content-Type: text/plain\r\n\r\nexact bytes\r\n"));
    const std::string withSlot = render(*root);
    // The stored bytes replace the node's header and body together. They end in a CRLF of their
    // own and the delimiter adds another, hence the empty line before the second "--S".
    EXPECT_NE(withSlot.find("--S\r\nContent-Type: text/plain\r\n\r\nexact bytes\r\n\r\n--S\r\n"),
              std::string::npos)
        << withSlot;
}

TEST(Email2Render, RenderingIsStable) {
    // The header charset of the root follows its alternatives, which rendering may label:
    // the labels are settled before anything is written.
    auto alt = std::unique_ptr<Email2>(Email2::createMultipartAlternative());
    // The literal is split because "e" is a hex digit: written together, \x9F would swallow it and
    // form one oversized escape.
    alt->setHeaderField("Subject", "Gr\xC3\xBC\xC3\x9F"
                                   "e");
    auto *plain = leaf("text/plain", "", "caf\xC3\xA9").release();
    alt->setAlternative(plain);
    const std::string first = render(*alt);
    // C3 A9 fits in ISO-8859-1, so the leaf gets that label, and the root's subject follows it
    // although the header stands before the leaf in the text.
    EXPECT_STREQ(plain->getCharsetName(), "iso-8859-1");
    EXPECT_NE(first.find("Subject: =?iso-8859-1?"), std::string::npos) << first;
    EXPECT_EQ(render(*alt), first);
    EXPECT_EQ(render(*alt, true), render(*alt, true));
}

TEST(Email2Render, DeepTreesRenderAndFree) {
    // 10^5 nested multipart/mixed nodes around one text leaf: every walk over the tree, its
    // rendering and its destruction run without recursion.
    constexpr int kDepth = 100000;
    std::unique_ptr<Email2> email = newDefault();
    setBody(*email, "innermost");
    for (int i = 0; i < kDepth; ++i) {
        auto outer = std::make_unique<Email2>();
        outer->setContentType("multipart/mixed", "", "", "", Charset(), "b", "", "");
        StringBuffer ignored;
        // The parent takes over the released node, so at each step there is one owner, the
        // outermost node.
        outer->addAttachmentPart(email.release(), ignored);
        email = std::move(outer);
    }
    StringBuffer out;
    email->getMime(email.get(), out, nullptr, nullptr, 0, true);
    EXPECT_NE(str(out).find("innermost"), std::string::npos);
    // Loose lower bounds: the text "Content-Type: multipart/mixed;" alone is 30 characters, and
    // each level writes it once.
    EXPECT_GT(out.getSize(), kDepth * 20);
    EXPECT_GT(email->getSize(), kDepth * 20);
    EXPECT_GT(email->estimateSize(), kDepth * 60);
    email->fixTransferEncodings(nullptr);
    // The nested nodes were added through addAttachmentPart, yet multipart containers do not count
    // as attachments.
    EXPECT_EQ(email->getNumAttachments(), 0);
    EXPECT_FALSE(email->hasExecutableAttachment());
    EXPECT_EQ(email->findRelatedPart(), nullptr);
    StringBuffer text;
    email->getFirstBodyText(email.get(), text);
    EXPECT_EQ(str(text), "innermost");
    // New text goes down the first parts to the innermost leaf.
    setBody(*email, "replaced");
    text.clear();
    email->getFirstBodyText(email.get(), text);
    EXPECT_EQ(str(text), "replaced");
    // Frees the chain here, within the test. A destructor calling itself for each child would need
    // a stack 100,000 calls deep.
    email.reset();

    // The wrapping builders nest the same way.
    auto wrapped = newDefault();
    setBody(*wrapped, "inside");
    for (int i = 0; i < 1000; ++i)
        wrapped->wrapInMixed();
    StringBuffer first;
    wrapped->getFirstBodyText(wrapped.get(), first);
    EXPECT_EQ(str(first), "inside");
    // Equal texts also mean that boundaries are kept on the nodes; drawing new ones for each
    // rendering would make the two differ.
    EXPECT_EQ(render(*wrapped), render(*wrapped));
}

// The repair pass changes the encoding field by type, charset and current encoding. HTML without a
// charset gets quoted-printable even for a 7-bit body, and shift_jis gets base64. The body bytes
// decide in the two iso-8859-1 rows under 7bit: E9 forces quoted-printable, "e" does not. The
// "8BIT" row shows that case does not matter.
TEST(Email2Render, RepairPassTable) {
    struct Case {
        const char *what;
        const char *type;
        const char *charset;
        const char *encoding;
        std::string body;
        const char *expected;
    };
    const Case cases[] = {
        {"HTML without charset", "text/html", "", "8bit", "x", "quoted-printable"},
        {"HTML in shift_jis", "text/html", "shift_jis", "quoted-printable", "x", "base64"},
        {"HTML in us-ascii keeps its encoding", "text/html", "us-ascii", "8bit", "x", "8bit"},
        {"8bit text without charset", "text/plain", "", "8bit", "x", "quoted-printable"},
        {"8bit us-ascii text", "text/plain", "us-ascii", "8BIT", "x", "7bit"},
        {"8-bit bytes under 7bit", "text/plain", "iso-8859-1", "7bit", "\xE9", "quoted-printable"},
        {"7-bit bytes under 7bit", "text/plain", "iso-8859-1", "7bit", "e", "7bit"},
        {"no content type", "", "", "8bit", "x", "quoted-printable"},
        {"images are left", "image/png", "", "8bit", "\x89PNG", "8bit"},
    };
    for (const Case &c : cases) {
        auto node = leaf(c.type, c.charset, c.body, c.encoding);
        // An empty type in the table means no Content-Type field at all, so the one leaf() has set
        // is taken out again.
        if (!*c.type)
            node->removeHeaderField("Content-Type");
        node->fixTransferEncodings(nullptr);
        StringBuffer enc;
        node->getTransferEncoding(enc);
        EXPECT_EQ(str(enc), c.expected) << c.what;
    }
}

TEST(Email2Render, HeaderCharsetChoice) {
    // Without a charset of its own the message's header is written in the HTML alternative's
    // charset; an attachment with a charset writes its header in it.
    auto email = newDefault();
    email->setHeaderField("Subject", "\xC5\x99");
    const std::string html = "<p>\xC5\x99</p>";
    email->setAlternative(Email2::createHtmlPart(html.data(), static_cast<uint32_t>(html.size()),
                                                 charsetNamed("iso-8859-2")));
    // Removing the field first clears any charset that came with it; the new one names none, so
    // the message has to look to its HTML part.
    email->removeHeaderField("Content-Type");
    email->setContentType("multipart/alternative", "", "", "", Charset(), "A", "", "");
    const std::string mime = render(*email);
    // U+0159 is F8 in iso-8859-2, written as =F8 in the encoded word.
    EXPECT_NE(mime.find("Subject: =?iso-8859-2?Q?=F8?="), std::string::npos) << mime;

    auto mixed = newDefault();
    StringBuffer ct;
    mixed->addDataAttachment("a.txt", "text/plain", "x", 1, ct);
    // The attachment still belongs to mixed; changes made through this pointer show up when mixed
    // is rendered.
    vantrel::Email2 *attachment = mixed->getAttachment(0);
    ASSERT_TRUE(attachment);
    attachment->setCharsetByName("koi8-r");
    attachment->setHeaderField("Content-Description", "\xD0\x9F");
    EXPECT_NE(render(*mixed).find("Content-Description: =?koi8-r?"), std::string::npos);
}

TEST(Email2Render, XmlForm) {
    // The XML form is the rendered text read back as a part tree: a NUL byte of the text becomes
    // a blank, the BCC addresses (in no MIME text) go into a "Bcc" field, and the repair pass
    // runs first when asked.
    auto email = newDefault();
    email->setHeaderField("Subject", "Minutes");
    ASSERT_TRUE(email->addBcc("Hidden", "hidden@example.com"));
    ASSERT_TRUE(email->addBcc("", "other@example.org"));
    const std::string body("a\0b", 3);
    email->appendBody(body.data(), static_cast<uint32_t>(body.size()));
    email->setTransferEncoding("binary");
    StringBuffer xml;
    // The second argument asks for the repair pass: false here, true for the HTML message below.
    email->getXml(xml, false, nullptr);
    std::unique_ptr<vantrel::MimeMessage2> back(
        vantrel::MimeMessage2::loadOneFromXml(xml, nullptr, false, nullptr));
    ASSERT_TRUE(back) << str(xml);
    StringBuffer value;
    back->getHeaderFieldUtf8("Bcc", value);
    // The addresses are joined with a comma and the display name "Hidden" is dropped.
    EXPECT_EQ(str(value), "hidden@example.com,other@example.org");
    value.clear();
    back->getHeaderFieldUtf8("Subject", value);
    EXPECT_EQ(str(value), "Minutes");
    vantrel::DataBuffer bytes;
    back->getBodyCopy(bytes);
    EXPECT_EQ(vantrel::test::str(bytes), "a b");

    auto html = newDefault();
    setHtml(*html, "<p>caf\xC3\xA9</p>");
    html->setTransferEncoding("8bit");
    // Cleared so that the first message's Bcc field cannot turn up in the last search.
    xml.clear();
    html->getXml(xml, true, nullptr);
    StringBuffer encoding;
    html->getTransferEncoding(encoding);
    // The encoding is read from the message after getXml, which shows that the repair pass works
    // on the message itself and not on a copy.
    EXPECT_EQ(str(encoding), "quoted-printable");
    // A message without BCC addresses gets no field, not an empty one.
    EXPECT_EQ(std::string(xml.getString()).find("Bcc"), std::string::npos);
}
