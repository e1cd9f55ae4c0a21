/*
 * Checks the header side of a MimeMessage2 node and the handling of its tree of parts. Setting a
 * structured field such as Content-Type splits it into values the node caches; the typed setters
 * change those values and write the field again, so many tests look at both the field text and the
 * cached value. Further tests cover questions about the content type, searches through the tree,
 * the moving of children between owners, and the checks made before a detached signature is
 * verified. A parent frees the children it holds, while a part that was removed, replaced or
 * detached belongs to the caller.
 */
#include "mime/message/MimeMessage2.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/Logger.h"
#include "foundation/text/XString.h"
#include "mime/address/Rfc822Address.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

using vantrel::Charset;
using vantrel::DataBuffer;
using vantrel::ExtPtrArray;
using vantrel::MimeMessage2;
using vantrel::Rfc822Address;
using vantrel::StringBuffer;

namespace {

// Gives the field as the header holds it, or an empty string if it is absent. Compare with cached
// below, which reads the value parsed out of the field.
std::string field(const MimeMessage2 &node, const char *name) {
    StringBuffer out;
    node.getHeaderFieldUtf8(name, out);
    return out.getString();
}

// Takes a pointer to one of the getters that append to a StringBuffer, so a single helper serves
// getName, getBoundary, getFilename and the like.
template <class Getter> std::string cached(const MimeMessage2 &node, Getter getter) {
    StringBuffer out;
    (node.*getter)(out);
    return out.getString();
}

// Returns a node the caller owns until it is passed to addPart. Despite the name it is also used
// for multipart nodes that get children later.
MimeMessage2 *leaf(const char *contentType, const char *disposition = nullptr) {
    auto *node = new MimeMessage2();
    node->setHeaderField("Content-Type", contentType);
    if (disposition)
        node->setHeaderField("Content-Disposition", disposition);
    return node;
}

std::string logText(vantrel::Logger &log) {
    StringBuffer out;
    log.getTextLog(out);
    return out.getString();
}

} // namespace

TEST(MimeMessage2, ReadsContentTypeParameters) {
    struct Case {
        const char *what;
        const char *value;
        const char *type;
        const char *charset;
        const char *name;
        const char *boundary;
        const char *protocol;
    };
    // Several rules meet here. Sections are joined by number and not by position: "name*1*=%20b"
    // comes first, yet the result is the decoded E9 followed by " b", in the charset that section
    // 0 names. An extended name wins over the plain one in either order. Quotes protect blanks, so
    // an unquoted "my file.txt" shrinks to "myfile.txt". The content type and the charset name
    // come back in lower case.
    const Case cases[] = {
        {"quoted values keep their blanks", "Text/Plain; charset=\"UTF-8\"; name=\"my file.txt\"",
         "text/plain", "utf-8", "my file.txt", "", ""},
        {"unquoted values lose their blanks", "text/plain; name=my file.txt", "text/plain", "",
         "myfile.txt", "", ""},
        {"placeholder followed by text", "a/b; name=\"x\"tail", "a/b", "", "x", "", ""},
        {"a piece without '=' is skipped", "text/plain; format; charset=iso-8859-1", "text/plain",
         "iso-8859-1", "", "", ""},
        {"RFC 2231 sections joined", "a/b; name*0*=utf-8''%E2%82%AC%20; name*1=rates.txt", "a/b",
         "", "\xE2\x82\xAC rates.txt", "", ""},
        {"sections in any order", "a/b; name*1*=%20b; name*0*=iso-8859-1''%E9", "a/b", "",
         "\xC3\xA9 b", "", ""},
        {"language skipped", "a/b; name*=utf-8'en'%E2%82%AC", "a/b", "", "\xE2\x82\xAC", "", ""},
        {"'+' stays a plus", "a/b; name*=utf-8''a+b%2Bc", "a/b", "", "a+b+c", "", ""},
        {"extended replaces plain", "a/b; name=\"EUR.txt\"; name*=utf-8''%E2%82%AC.txt", "a/b", "",
         "\xE2\x82\xAC.txt", "", ""},
        {"extended wins when it comes first", "a/b; name*=utf-8''%E2%82%AC.txt; name=\"EUR.txt\"",
         "a/b", "", "\xE2\x82\xAC.txt", "", ""},
        {"RFC 2231 for the other parameters",
         "multipart/signed; micalg*=ansi-x3.4-1968''pgp-md5; "
         "protocol*=ansi-x3.4-1968''application%2Fpgp-signature; boundary*=\"us-ascii''EeQf\"",
         "multipart/signed", "", "", "EeQf", "application/pgp-signature"},
        {"charset* too", "text/plain; charset*=us-ascii''ISO-8859-2", "text/plain", "iso-8859-2",
         "", "", ""},
        {"encoded words in the value", "a/b; name=\"=?utf-8?Q?caf=C3=A9.txt?=\"", "a/b", "",
         "caf\xC3\xA9.txt", "", ""},
        {"unknown charset leaves it empty", "text/plain; charset=x-unknown", "text/plain", "", "",
         "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new node per case, since values cached from the previous field could hide a parameter
        // that was not read.
        MimeMessage2 node;
        node.setHeaderField("Content-Type", c.value);
        EXPECT_STREQ(node.getContentType(), c.type);
        EXPECT_STREQ(node.getCharsetName(), c.charset);
        EXPECT_EQ(cached(node, &MimeMessage2::getName), c.name);
        EXPECT_EQ(cached(node, &MimeMessage2::getBoundary), c.boundary);
        EXPECT_EQ(cached(node, &MimeMessage2::getProtocol), c.protocol);
    }
}

TEST(MimeMessage2, ReadsDispositionAndSimpleFields) {
    struct Case {
        const char *what;
        const char *value;
        const char *disposition;
        const char *filename;
    };
    // Unlike the content type, the disposition keeps its letter case. In the file name a run of
    // blanks or a tab becomes one blank: "a  b\tc.txt" gives "a b c.txt". The expected name of the
    // second case is cut into two literals because the 'e' after "\x9F" is a hex digit and would
    // be read as part of the escape.
    const Case cases[] = {
        {"letter case kept", "Attachment; filename=\"a  b\tc.txt\"", "Attachment", "a b c.txt"},
        {"RFC 2231", "attachment; filename*=utf-8'de'Gr%C3%BC%C3%9Fe.txt", "attachment",
         "Gr\xC3\xBC\xC3\x9F"
         "e.txt"},
        {"extended replaces plain",
         "attachment; filename=\"x.txt\"; filename*0*=utf-8''y;"
         " filename*1=.txt",
         "attachment", "y.txt"},
        {"no parameters", "inline", "inline", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MimeMessage2 node;
        node.setHeaderField("Content-Disposition", c.value);
        EXPECT_STREQ(node.getDisposition(), c.disposition);
        EXPECT_EQ(cached(node, &MimeMessage2::getFilename), c.filename);
    }
    MimeMessage2 node;
    node.setHeaderField("Content-Disposition", "Attachment");
    // The stored text keeps its capital letter, so this test of the kind has to ignore case.
    EXPECT_TRUE(node.isAttachment());
    node.setHeaderField("Content-ID", " <abc@x>; junk ");
    // The cached ID drops the outer blanks and what follows the semicolon.
    EXPECT_EQ(cached(node, &MimeMessage2::getContentId), "<abc@x>");
    node.setHeaderField("Content-Transfer-Encoding", "\tBase64 ");
    EXPECT_STREQ(node.getEncoding(), "Base64");
    // An empty value removes the field, found here under a different letter case, and clears the
    // cached encoding with it. The two must change together, or the node would go on using an
    // encoding its header no longer names.
    node.setHeaderField("content-transfer-encoding", "");
    EXPECT_STREQ(node.getEncoding(), "");
    EXPECT_EQ(field(node, "Content-Transfer-Encoding"), "");
}

TEST(MimeMessage2, DecodesRfc2231Values) {
    struct Case {
        const char *value;
        const char *charset;
        const char *text;
        const char *charsetOut;
    };
    // A value may bring its own charset before the quotes; otherwise the second argument is used,
    // as for "%E9" with iso-8859-1, and the reported charset stays empty. An unknown charset such
    // as x-none is still reported, and its bytes are taken over as they are. '+' is no blank here,
    // unlike in form data.
    const Case cases[] = {
        {"utf-8''%E2%82%AC", nullptr, "\xE2\x82\xAC", "utf-8"},
        {"utf-8'en'%E2%82%AC", nullptr, "\xE2\x82\xAC", "utf-8"},
        {"ISO-8859-1''%E9t%E9", nullptr, "\xC3\xA9t\xC3\xA9", "iso-8859-1"},
        {"%E9", "iso-8859-1", "\xC3\xA9", ""},
        {"a+b%20c", nullptr, "a+b c", ""},
        {"plain", "utf-8", "plain", ""},
        {"x-none''%41", nullptr, "A", "x-none"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        // The decoder appends, which lets a caller join several sections in one buffer. The text
        // already there has to survive in front of the result.
        StringBuffer text("pre:");
        StringBuffer charset;
        MimeMessage2::decodeRfc2231(c.value, c.charset, text, charset);
        EXPECT_EQ(std::string(text.getString()), std::string("pre:") + c.text);
        EXPECT_STREQ(charset.getString(), c.charsetOut);
    }
}

TEST(MimeMessage2, ContentSettersWriteTheField) {
    MimeMessage2 node;
    node.setContentType("text/plain");
    // The us-ascii label is written into the field as a default but is not taken as the node's
    // charset, which stays empty. When setName writes the field again the label is gone.
    EXPECT_EQ(field(node, "Content-Type"), "text/plain; charset=\"us-ascii\"");
    EXPECT_STREQ(node.getCharsetName(), "");
    // Blanks around the name are trimmed before it is stored and quoted.
    node.setName(" report.txt ");
    EXPECT_EQ(field(node, "Content-Type"), "text/plain;name=\"report.txt\"");

    Charset utf8;
    utf8.setByName("utf-8");
    // Sets the parameters in one call and fixes their order and quoting in the written field:
    // micalg and smime-type go out bare, the others in quotes.
    node.setContentTypeParams("multipart/signed", "n", "application/pkcs7-signature", "sha-256",
                              utf8, "b0", "signed-data", "text/html");
    EXPECT_EQ(field(node, "Content-Type"),
              "multipart/signed; charset=\"utf-8\"; type=\"text/html\";boundary=\"b0\";name=\"n\";"
              "protocol=\"application/pkcs7-signature\";micalg=sha-256;smime-type=signed-data");
    node.setCharsetByName("iso-8859-1");
    EXPECT_STREQ(node.getCharsetName(), "iso-8859-1");

    node.setContentType("text/plain");
    node.setFormatFlowed(true);
    EXPECT_TRUE(node.getFormatFlowed());
    EXPECT_NE(field(node, "Content-Type").find("format=flowed"), std::string::npos);
    // Empties the values one after another. Once nothing is left to write the whole field has to
    // go, and not stay behind as an empty Content-Type line.
    node.setContentType("");
    node.setName("");
    node.setBoundary("");
    node.setProtocol("");
    node.setMicalg("");
    node.setSmimeType("");
    node.setTypeParam("");
    node.setCharset(Charset());
    EXPECT_FALSE(node.getHeader().hasField("content-type"));

    // The field is folded again when the header is written.
    node.setFormatFlowed(false);
    node.setContentTypeWithParam("text/plain", utf8);
    node.setBoundary("abc");
    StringBuffer header;
    node.getHeaderText(header);
    // The header writer breaks the line after the first semicolon and continues with CR LF, a tab
    // and a blank. The field name is written in lower case, as the setters store it.
    EXPECT_STREQ(header.getString(),
                 "content-type: text/plain;\r\n\t charset=\"utf-8\";boundary=\"abc\"");
}

TEST(MimeMessage2, DispositionSetters) {
    MimeMessage2 node;
    // A file name without a disposition makes the part an attachment. The field keeps both blanks
    // of "report  one.txt", but the cached name has just one, and setDisposition then rebuilds the
    // field from the cached name; hence the single blank in the next expected field.
    node.setFilename("report  one.txt");
    EXPECT_EQ(field(node, "Content-Disposition"), "attachment; filename=\"report  one.txt\"");
    EXPECT_EQ(cached(node, &MimeMessage2::getFilename), "report one.txt");
    node.setDisposition("inline");
    EXPECT_EQ(field(node, "Content-Disposition"), "inline; filename=\"report one.txt\"");
    // An empty disposition removes the field even though a file name was set before.
    node.setDisposition("");
    EXPECT_EQ(field(node, "Content-Disposition"), "");
    EXPECT_STREQ(node.getDisposition(), "");
    // A null file name leaves the parameter out. With neither a disposition nor a name, as in the
    // next call, there is no field at all.
    node.setDispositionAndFilename("attachment", nullptr);
    EXPECT_EQ(field(node, "Content-Disposition"), "attachment");
    node.setDispositionAndFilename(nullptr, "");
    EXPECT_FALSE(node.getHeader().hasField("Content-Disposition"));
    node.setEncoding("quoted-printable");
    EXPECT_EQ(field(node, "Content-Transfer-Encoding"), "quoted-printable");
    EXPECT_STREQ(node.getEncoding(), "quoted-printable");
}

TEST(MimeMessage2, HeaderFieldsAndTheCache) {
    MimeMessage2 node;
    // Name and value are both trimmed before they are stored, as the "Subjecthello" below shows.
    node.setHeaderField("  Subject ", " hello ");
    node.addHeaderField("Received", "one", false);
    node.addHeaderField("Received", "two", true);
    node.addHeaderField("Received", "   ", true);
    node.setHeaderField(nullptr, "x");
    node.setHeaderField("Content-ID", "<id>");
    // Subject, two Received fields and Content-ID make four. The Received value of blanks and the
    // call with a null name have added nothing.
    EXPECT_EQ(node.getNumHeaderFields(), 4);
    StringBuffer out;
    // Both getters append to the same buffer, which is why name and value end up side by side.
    EXPECT_TRUE(node.getHeaderNameAt(0, out));
    EXPECT_TRUE(node.getHeaderValueAt(0, out));
    EXPECT_STREQ(out.getString(), "Subjecthello");
    // Joins the fields of one name, whatever their letter case, into one with commas between the
    // values in their order.
    node.mergeHeaderField("received");
    EXPECT_EQ(field(node, "Received"), "one,two");
    node.removeAllButContentFields();
    EXPECT_EQ(node.getNumHeaderFields(), 0);
    // Content-ID went with the rest, and so did its cached value.
    EXPECT_EQ(cached(node, &MimeMessage2::getContentId), "");
}

TEST(MimeMessage2, TypeTests) {
    struct Case {
        const char *contentType;
        bool multipart;
        bool signedMultipart;
        bool enveloped;
        bool opaque;
        bool signature;
    };
    // A multipart/signed without a protocol counts as signed, while the PGP protocol rules it out,
    // even in its RFC 2231 form; the test thus works on the decoded parameter and not on the field
    // text. For pkcs7-mime the smime-type decides between enveloped and opaque signed.
    const Case cases[] = {
        {"Multipart/Mixed; boundary=x", true, false, false, false, false},
        {"multipart/signed; protocol=\"application/pkcs7-signature\"", true, true, false, false,
         false},
        {"multipart/signed", true, true, false, false, false},
        {"multipart/signed; protocol=\"application/pgp-signature\"", true, false, false, false,
         false},
        {"multipart/signed; protocol*=us-ascii''application%2Fpgp-signature", true, false, false,
         false, false},
        {"application/pkcs7-mime; smime-type=enveloped-data", false, false, true, false, false},
        {"application/x-pkcs7-mime; smime-type=signed-data", false, false, false, true, false},
        {"application/pkcs7-signature", false, false, false, false, true},
        {"application/x-pkcs7-signature", false, false, false, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.contentType);
        MimeMessage2 node;
        node.setHeaderField("Content-Type", c.contentType);
        EXPECT_EQ(node.isMultipart(), c.multipart);
        EXPECT_EQ(node.isMultipartSigned(), c.signedMultipart);
        EXPECT_EQ(node.isEnvelopedData(), c.enveloped);
        EXPECT_EQ(node.isOpaqueSigned(), c.opaque);
        EXPECT_EQ(node.isSignaturePart(), c.signature);
        // The contains functions look at the node itself as well as its children, so on a node
        // without children they must agree with the direct tests.
        EXPECT_EQ(node.containsSigned(), c.signedMultipart || c.opaque);
        EXPECT_EQ(node.containsEnveloped(), c.enveloped);
    }
    // GroupWise labels signed data as enveloped; its DER gives it away.
    MimeMessage2 gw;
    // Without an smime-type the part counts as enveloped by default. The last check below repeats
    // that with the same body and another mailer, so the body is consulted just for this mailer,
    // and the answer follows the header as it stands at the call.
    gw.setHeaderField("Content-Type", "application/pkcs7-mime");
    gw.setHeaderField("X-Mailer", "Novell GroupWise Internet Agent 8.0");
    gw.getBodyDb().append("\x30\x80\x32\x01", 4);
    EXPECT_FALSE(gw.isEnvelopedData());
    EXPECT_TRUE(gw.isOpaqueSigned());
    gw.setHeaderField("X-Mailer", "Other");
    EXPECT_TRUE(gw.isEnvelopedData());

    MimeMessage2 m;
    for (const char *type : {"multipart/mixed", "multipart/related", "multipart/alternative",
                             "multipart/voice-message"}) {
        m.setHeaderField("Content-Type", type);
        // Adds the four answers as 0 or 1. A sum of exactly 1 catches a type that no test
        // recognizes as well as one that two tests claim.
        const int hits = m.isMultipartMixed() + m.isMultipartRelated() +
                         m.isMultipartAlternative() + m.isMultipartVoiceMessage();
        EXPECT_EQ(hits, 1) << type;
    }
    EXPECT_TRUE(MimeMessage2::isContentFieldName("Content-Transfer-Encoding"));
    EXPECT_FALSE(MimeMessage2::isContentFieldName("Content-Description"));
}

TEST(MimeMessage2, BoundariesAreFreshAndFortyCharacters) {
    // A set drops duplicates, so its final size shows whether a boundary was repeated. ASSERT
    // inside the loop stops at the first bad one and avoids a flood of messages.
    std::set<std::string> seen;
    for (int i = 0; i < 100000; ++i) {
        StringBuffer b;
        MimeMessage2::generateBoundary(b);
        ASSERT_EQ(b.getSize(), 40) << b.getString();
        ASSERT_TRUE(b.beginsWith("----=_vantrel_")) << b.getString();
        seen.insert(b.getString());
    }
    EXPECT_EQ(seen.size(), 100000u);

    MimeMessage2 node;
    node.setHeaderField("X-Old", "gone");
    node.newMultipartMixed();
    // Making the node a multipart discards its former header, X-Old included; what remains is the
    // new Content-Type.
    EXPECT_EQ(node.getNumHeaderFields(), 1);
    EXPECT_TRUE(node.isMultipartMixed());
    EXPECT_TRUE(cached(node, &MimeMessage2::getBoundary).ends_with("_.MIX"));
    node.newMultipartRelated();
    EXPECT_TRUE(cached(node, &MimeMessage2::getBoundary).ends_with("_.REL"));
    node.newMultipartAlternative();
    EXPECT_TRUE(cached(node, &MimeMessage2::getBoundary).ends_with("_.ALT"));
    // The 40 generated characters and the five of a suffix such as "_.ALT". Calling the functions
    // in turn on one node replaces the boundary and does not pile up suffixes.
    EXPECT_EQ(cached(node, &MimeMessage2::getBoundary).size(), 45u);
}

TEST(MimeMessage2, ContentTypesByExtension) {
    struct Case {
        const char *extension;
        const char *type;
    };
    // The lookup ignores letter case. An extension it does not know, an empty one and a null
    // pointer all get application/octet-stream, so a caller has a usable type in any event.
    const Case cases[] = {
        {"JPG", "image/jpeg"},
        {"abs", "audio/x-mpeg"},
        {"xml", "text/xml"},
        {"Z", "application/x-compress"},
        {"hqx", "application/mac-binhex40"},
        {"docx", "application/octet-stream"},
        {"", "application/octet-stream"},
        {nullptr, "application/octet-stream"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(MimeMessage2::getContentTypeByExt(c.extension), c.type)
            << (c.extension ? c.extension : "(null)");
}

TEST(MimeMessage2, TreeSearches) {
    // mixed( alternative( text/plain, text/html ), related( text/html ), attachment )
    MimeMessage2 root;
    // The two HTML parts are there to test the order of the search: the one inside the alternative
    // comes first, has a body and must win over the one under related.
    root.setHeaderField("Content-Type", "multipart/mixed");
    MimeMessage2 *alt = leaf("multipart/alternative");
    alt->addPart(leaf("text/plain"));
    MimeMessage2 *html = leaf("text/html");
    html->getBodyDb().append("<p>hi</p>", 9);
    alt->addPart(html);
    root.addPart(alt);
    MimeMessage2 *related = leaf("multipart/related");
    related->addPart(leaf("text/html"));
    root.addPart(related);
    root.addPart(leaf("application/pdf", "attachment; filename=\"C:\\docs\\a.pdf\""));

    EXPECT_EQ(root.findHtmlPart(), html);
    EXPECT_EQ(root.findMultipartRelated(), related);
    DataBuffer body;
    EXPECT_TRUE(root.getHtmlBody(body));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(body.getData2()), body.getSize()),
              "<p>hi</p>");
    // The search includes the node it starts from, so an HTML part finds itself.
    EXPECT_EQ(html->findHtmlPart(), html);
    EXPECT_EQ(root.getPart(2)->findHtmlPart(), nullptr);

    // An HTML alternative that is an attachment does not count.
    MimeMessage2 alone;
    alone.setHeaderField("Content-Type", "multipart/alternative");
    alone.addPart(leaf("text/html", "attachment"));
    EXPECT_EQ(alone.findHtmlPart(), nullptr);
    // The false result is what tells the caller that there is no HTML; the buffer here may still
    // hold the text of the earlier successful call.
    EXPECT_FALSE(alone.getHtmlBody(body));

    root.stripPathsFromNames();
    // "C:\docs\a.pdf" is cut to its last component. The file name sits on a child, so the call on
    // the root has to reach down the tree.
    EXPECT_EQ(cached(*root.getPart(2), &MimeMessage2::getFilename), "a.pdf");

    MimeMessage2 *apple = leaf("multipart/appledouble");
    apple->addPart(leaf("application/applefile"));
    // With a single child there is nothing to take out. The resource is returned once a second
    // child exists and comes from an appledouble node; the same call on the multipart/mixed root
    // gives null.
    EXPECT_EQ(apple->detachAppleDoubleResource(), nullptr);
    apple->addPart(leaf("image/png"));
    // Detaching hands the node to the caller, so the unique_ptr frees it. The delete of apple
    // below then frees the node and its remaining child, without touching the resource twice.
    std::unique_ptr<MimeMessage2> resource(apple->detachAppleDoubleResource());
    ASSERT_NE(resource, nullptr);
    EXPECT_STREQ(resource->getContentType(), "image/png");
    EXPECT_EQ(root.detachAppleDoubleResource(), nullptr);
    delete apple;
}

TEST(MimeMessage2, ChildrenAndOwnership) {
    MimeMessage2 root;
    // Refusals return false and leave the part with the caller. A node that held itself would make
    // the tree a cycle, and freeing or walking it would not end.
    EXPECT_FALSE(root.addPart(&root));
    EXPECT_FALSE(root.addPart(nullptr));
    MimeMessage2 *a = leaf("text/plain");
    MimeMessage2 *b = leaf("text/html");
    EXPECT_TRUE(root.addPart(a));
    EXPECT_TRUE(root.insertPartFirst(b));
    EXPECT_EQ(root.getPart(0), b);
    // A part may not take its own ancestor.
    EXPECT_FALSE(a->addPart(&root));
    EXPECT_FALSE(a->insertPartFirst(&root));
    // Replacing has to make the same ancestor check as adding, or it would be a second way to
    // build a cycle.
    EXPECT_FALSE(a->replacePartAt(0, &root));

    MimeMessage2 *c = leaf("image/png");
    // b was put in front, so a stands at index 1. Index 2 lies past the end and is refused; c must
    // not be taken over a second time.
    EXPECT_TRUE(root.replacePartAt(1, c));
    EXPECT_FALSE(root.replacePartAt(2, c));
    delete a; // the replaced child stays with its caller
    std::unique_ptr<MimeMessage2> removed(root.removePartAt(0));
    EXPECT_EQ(removed.get(), b);
    // An index out of range gives null here, and deletePartAt on the empty node below does
    // nothing.
    EXPECT_EQ(root.removePartAt(5), nullptr);
    root.deletePartAt(0);
    EXPECT_EQ(root.getNumParts(), 0);
    root.deletePartAt(0);

    MimeMessage2 source;
    source.setHeaderField("Content-Type", "multipart/mixed; boundary=\"xyz\"");
    source.setHeaderField("To", "a@x.com");
    // Raw text is the one piece set here that does not move: the target ends with none, while the
    // header, the body and the children arrive.
    source.setRawText("raw");
    source.getBodyDb().append("body", 4);
    source.addPart(leaf("text/plain"));
    source.addPart(leaf("multipart/signed"));
    MimeMessage2 target;
    target.setHeaderField("X-Old", "gone");
    // The target's former content is replaced and not merged, so X-Old disappears.
    target.takeFrom(source);
    EXPECT_EQ(target.getNumParts(), 2);
    EXPECT_EQ(cached(target, &MimeMessage2::getBoundary), "xyz");
    EXPECT_EQ(field(target, "To"), "a@x.com");
    EXPECT_EQ(field(target, "X-Old"), "");
    EXPECT_EQ(target.getRawText().getSize(), 0);
    EXPECT_EQ(target.getBodyDb().getSize(), 4u);
    EXPECT_EQ(target.getHeader().getHeaderCodePage(), 0u);
    // The source keeps its count with every slot empty, and every walk takes them as absent.
    EXPECT_EQ(source.getNumParts(), 2);
    EXPECT_EQ(source.getPart(0), nullptr);
    EXPECT_EQ(source.getPart(1), nullptr);
    EXPECT_FALSE(source.containsSigned());
    EXPECT_EQ(source.findHtmlPart(), nullptr);
    EXPECT_EQ(source.findMultipartRelated(), nullptr);
    DataBuffer body;
    EXPECT_FALSE(source.getHtmlBody(body));
    source.stripPathsFromNames();
    EXPECT_FALSE(source.verifyDetachedSignatures(nullptr));
    // The signed part went over with the children, so the answer has moved from the source to the
    // target.
    EXPECT_TRUE(target.containsSigned());
    // Taking from a node of its own tree is refused.
    target.takeFrom(*target.getPart(0));
    EXPECT_EQ(target.getNumParts(), 2);
    target.getPart(0)->takeFrom(target);
    EXPECT_EQ(target.getNumParts(), 2);

    // Back to the state of a new node: no children, no header fields, and the cached content type
    // gone together with its field.
    target.clear();
    EXPECT_EQ(target.getNumParts(), 0);
    EXPECT_EQ(target.getNumHeaderFields(), 0);
    EXPECT_STREQ(target.getContentType(), "");
    EXPECT_TRUE(target.getPreambleFlag());
}

// Deep trees are freed and walked without recursion: with recursion these would overflow the
// stack.
TEST(MimeMessage2, DeepTreesNeedNoRecursion) {
    auto *root = new MimeMessage2();
    MimeMessage2 *node = root;
    // Builds a chain 50,000 deep by moving on to each new child. Because the one related part is
    // the last node, finding it proves that the walk goes all the way down; the other searches
    // find nothing and so have to visit the whole chain.
    for (int i = 0; i < 50000; ++i) {
        auto *child = new MimeMessage2();
        child->setContentType("multipart/mixed");
        node->addPart(child);
        node = child;
    }
    node->setContentType("multipart/related");
    EXPECT_EQ(root->findMultipartRelated(), node);
    EXPECT_FALSE(root->containsEnveloped());
    EXPECT_EQ(root->findHtmlPart(), nullptr);
    EXPECT_FALSE(root->verifyDetachedSignatures(nullptr));
    root->stripPathsFromNames();
    // Frees the root and, through it, the 50,000 nodes below.
    delete root;
}

TEST(MimeMessage2, AddressFields) {
    MimeMessage2 node;
    node.setHeaderField("To", "A <a@x.com>, =?utf-8?Q?Zo=C3=AB?= <z@x.com>");
    node.setHeaderField("Cc", "c@x.com");
    node.setHeaderField("Bcc", "hidden@x.com");
    // The three calls append to the same list, so the order is To, Cc, Bcc: two addresses, then
    // one, then one. Index 1 is the encoded name and index 3 the hidden address.
    ExtPtrArray list;
    node.getToAddresses(list);
    node.getCcAddresses(list);
    node.getBccAddresses(list);
    ASSERT_EQ(list.getSize(), 4);
    StringBuffer name;
    list.elementAtT<Rfc822Address>(1)->appendNameDecoded(name);
    EXPECT_STREQ(name.getString(), "Zo\xC3\xAB");
    EXPECT_STREQ(list.elementAtT<Rfc822Address>(3)->getAddressPtr(), "hidden@x.com");
    // Reading the Bcc addresses also takes the field out of the header, so that hidden recipients
    // are not written with the message. A second call would find nothing to read.
    EXPECT_FALSE(node.getHeader().hasField("Bcc"));
    list.removeAllObjects();
}

TEST(MimeMessage2, DetachedSignatureCheck) {
    struct Case {
        const char *what;
        const char *first;
        const char *second;
        // -1 stands for a node that is not multipart/signed at all; 1 and 2 are the number of
        // children added to a signed one.
        int parts;
        const char *logged;
    };
    // Each case gets one check further than the simpler ones before it, and the log text tells
    // which check stopped it. A signature in first place is accepted, so the last case fails at
    // the verification itself and not with the message about the second subpart.
    const Case cases[] = {
        {"not signed", nullptr, nullptr, -1,
         "Cannot verify detached signature, message not signed"},
        {"one subpart", "text/plain", nullptr, 1,
         "Cannot verify detached signature - message must have 2 subparts"},
        {"second is no signature", "text/plain", "text/html", 2,
         "Cannot verify detached signature, 2nd subpart is not a signature"},
        {"a signature part that holds no signature", "text/plain", "application/pkcs7-signature", 2,
         "Failed to verify detached signature"},
        {"signature first", "application/pkcs7-signature", "text/plain", 2,
         "Failed to verify detached signature"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        MimeMessage2 node;
        node.setHeaderField("Content-Type", c.parts < 0 ? "text/plain" : "multipart/signed");
        if (c.parts >= 1)
            node.addPart(leaf(c.first));
        if (c.parts >= 2)
            node.addPart(leaf(c.second));
        vantrel::Logger log;
        EXPECT_FALSE(node.verifyDetachedSignatures(&log));
        EXPECT_NE(logText(log).find(c.logged), std::string::npos) << logText(log);
    }
    MimeMessage2 node;
    node.setHeaderField("Content-Type", "multipart/signed");
    node.addPart(leaf("text/plain"));
    node.addPart(new MimeMessage2());
    auto *taken = new MimeMessage2();
    // Leaves node signed and with a count of two, but with both slots empty. The count check
    // passes, so the empty slots need a check of their own, which logs a text with a double dash
    // to tell it from the plain count message.
    taken->takeFrom(node);
    vantrel::Logger log;
    EXPECT_FALSE(node.verifyDetachedSignatures(&log));
    EXPECT_NE(logText(log).find("Cannot verify detached signature -- message must have 2 subparts"),
              std::string::npos);
    // The children moved here with takeFrom and are freed with this node, not with the one they
    // were added to.
    delete taken;
}
