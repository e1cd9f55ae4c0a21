/*
 * Exercises how Email2 recognises, names, adds and drops attachments, attached messages and
 * related items, and how it builds such parts from memory or from disk. Small leaves with chosen
 * headers are hung into container trees, and the counting, indexing and dropping calls then run on
 * those trees. A tree is compared as one string in which the leading dots give the depth of a
 * part, so one check covers both structure and order. Steps within a test build on the tree the
 * earlier steps left, so their order matters. Parts that stay outside a tree are held in a
 * unique_ptr.
 */
#include "foundation/charsets/Charset.h"
#include "foundation/log/Logger.h"
#include "mime/email/Email2.h"
#include "tests/mime/email/EmailTestHelp.h"
#include "tests/support/LogText.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using vantrel::Charset;
using vantrel::Email2;
using vantrel::StringBuffer;
using vantrel::test::appendPart;
using vantrel::test::field;
using vantrel::test::newDefault;
using vantrel::test::setBody;
using vantrel::test::setHtml;
using vantrel::test::shape;
using vantrel::test::str;

namespace {

// The buffer is new on each call, so an extension without a row reads as an empty string and not
// as the type found before it.
std::string typeByExt(const char *ext) {
    StringBuffer out;
    Email2::getContentTypeByExt(ext, out);
    return str(out);
}

// Builds a leaf with the four-byte body "data". A null disposition or encoding leaves that field
// unset, and the filename is used only together with a disposition. The caller owns the raw
// pointer until it is appended to a tree or wrapped in a unique_ptr.
Email2 *part(const char *type, const char *disposition = nullptr, const char *filename = nullptr,
             const char *name = nullptr, const char *encoding = nullptr) {
    auto *node = new Email2();
    node->setContentType(type, name, "", "", Charset(), "", "", "");
    if (disposition)
        node->setDisposition(disposition, filename);
    if (encoding)
        node->setTransferEncoding(encoding);
    node->appendBody("data", 4);
    return node;
}

// The buffer starts with "stale", so a getter that appended to its output, or left it untouched,
// would show up in the comparison.
std::string filenameOf(const Email2 &node) {
    StringBuffer out("stale");
    node.getAttachmentFilename(out);
    return str(out);
}

} // namespace

TEST(Email2Attach, ContentTypesOfExtensions) {
    struct Case {
        const char *ext;
        const char *type;
    };
    // "PDF" in capitals shows that the lookup ignores case, while "docx" and the empty string have
    // no row and give an empty type. Types are compared character by character, so spellings such
    // as application/x-tuffit must match exactly what the lookup returns.
    const Case cases[] = {
        {"evy", "application/envoy"},
        {"PDF", "application/pdf"},
        {"gz", "application/x-gzip"},
        {"htm", "text/html"},
        {"*", "application/octet-stream"},
        {"acx", "application/internet-property-tream"},
        {"sit", "application/x-tuffit"},
        {"pko", "application/ynd.ms-pkipko"},
        {"ins", "application/x-internet-ignup"},
        // Later rows with the same extension never match.
        {"p7m", "application/x-pkcs7-mime"},
        {"p7c", "application/x-pkcs7-mime"},
        {"cdf", "application/x-cdf"},
        {"nc", "application/x-netcdf"},
        {"png", "image/png"},
        {"xof", "x-world/x-vrml"},
        {"323", "text/h323"},
        {"mht", "message/rfc822"},
        {"docx", ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(typeByExt(c.ext), c.type) << c.ext;
    // A null extension is accepted and treated like an unknown one.
    EXPECT_EQ(typeByExt(nullptr), "");

    // The builders use the text after the last dot; unknown gives octet-stream.
    struct Built {
        const char *name;
        const char *type;
        const char *encoding;
        // Expected twice: as the name parameter of the content type and as the attachment
        // filename.
        const char *paramName;
    };
    // Either kind of slash ends a directory, so dir/sub/notes.txt is named notes.txt and
    // C:\docs\a.doc is named a.doc. Of archive.tar.gz only gz is looked up. An empty name becomes
    // attach.dat. In these rows the text types get quoted-printable, message/rfc822 gets 7bit and
    // the rest get base64.
    const Built built[] = {
        {"REPORT.PDF", "application/pdf", "base64", "REPORT.PDF"},
        {"archive.tar.gz", "application/x-gzip", "base64", "archive.tar.gz"},
        {"README", "application/octet-stream", "base64", "README"},
        {"x.unknown", "application/octet-stream", "base64", "x.unknown"},
        {"page.htm", "text/html", "quoted-printable", "page.htm"},
        {"dir/sub/notes.txt", "text/plain", "quoted-printable", "notes.txt"},
        {"C:\\docs\\a.doc", "application/msword", "base64", "a.doc"},
        {"", "application/octet-stream", "base64", "attach.dat"},
        {"old.eml.mht", "message/rfc822", "7bit", "old.eml.mht"},
    };
    for (const Built &b : built) {
        std::unique_ptr<Email2> p(Email2::createDataAttachment(b.name, nullptr, "x", 1));
        ASSERT_TRUE(p);
        EXPECT_EQ(vantrel::test::contentType(*p), b.type) << b.name;
        StringBuffer enc, name, disposition;
        p->getTransferEncoding(enc);
        p->getNameParam(name);
        p->getDisposition(disposition);
        EXPECT_EQ(str(enc), b.encoding) << b.name;
        EXPECT_EQ(str(name), b.paramName) << b.name;
        EXPECT_EQ(str(disposition), "attachment");
        EXPECT_EQ(filenameOf(*p), b.paramName);
        // An attachment is a body part and not a message of its own, so the builder must not give
        // it message-level fields.
        EXPECT_FALSE(p->getHeader().hasField("Message-ID"));
        EXPECT_FALSE(p->getHeader().hasField("Date"));
    }
    // A type passed in wins over the extension, and the spaces around it are trimmed.
    std::unique_ptr<Email2> given(Email2::createDataAttachment("a.bin", " text/csv ", "x", 1));
    EXPECT_EQ(vantrel::test::contentType(*given), "text/csv");
}

TEST(Email2Attach, AttachmentTests) {
    struct Case {
        const char *what;
        // Raw pointer that the loop below takes over, so each node can be used for one pass only.
        Email2 *node;
        bool inMixed;   // isAttachment with inlineMedia
        bool noInline;  // isAttachment without
        bool asPart;    // isAttachmentPart
        bool inRelated; // isAttachmentInRelated
    };
    // The two isAttachment columns differ in one row alone, the inline image/png without a
    // filename. A filename, or the TIFF type, makes an inline part count either way. The two
    // attached messages differ in their extension: Saved.MHT counts as an attachment, in spite of
    // its capitals, and m.eml does not.
    const Case cases[] = {
        {"disposition attachment", part("text/plain", "attachment"), true, true, true, true},
        {"a PDF without disposition", part("application/pdf"), true, true, false, true},
        {"a base64 part with a name", part("image/gif", nullptr, nullptr, "a.gif", "base64"), true,
         true, true, false},
        {"edifact", part("application/edifact"), true, true, true, false},
        {"an inline image without filename", part("image/png", "inline"), true, false, false,
         false},
        {"an inline part with filename", part("text/plain", "inline", "a.txt"), true, true, false,
         false},
        {"an inline TIFF", part("image/x-tiff", "inline"), true, true, false, false},
        {"an inline multipart", part("multipart/mixed", "inline", "x"), false, false, false, false},
        {"plain text", part("text/plain"), false, false, false, false},
        {"an attached .mht message", part("message/rfc822", "attachment", "Saved.MHT"), true, true,
         true, false},
        {"an attached message", part("message/rfc822", "attachment", "m.eml"), false, false, false,
         false},
    };
    for (const Case &c : cases) {
        std::unique_ptr<Email2> node(c.node);
        EXPECT_EQ(Email2::isAttachment(node.get(), true), c.inMixed) << c.what;
        EXPECT_EQ(Email2::isAttachment(node.get(), false), c.noInline) << c.what;
        EXPECT_EQ(Email2::isAttachmentPart(node.get()), c.asPart) << c.what;
        // The strictest of the checks in this table: only the text part with disposition
        // attachment and the PDF pass. A named base64 image, which counts elsewhere, is taken as
        // ordinary content of a related container.
        EXPECT_EQ(Email2::isAttachmentInRelated(node.get()), c.inRelated) << c.what;
    }
}

TEST(Email2Attach, AddingAndDropping) {
    // A single text message becomes multipart/mixed, text first.
    auto email = newDefault();
    setBody(*email, "text");
    StringBuffer ct;
    // With a null type the extension decides, and the chosen type comes back through the last
    // argument.
    ASSERT_TRUE(email->addDataAttachment("a.pdf", nullptr, "%PDF", 4, ct));
    EXPECT_EQ(str(ct), "application/pdf");
    EXPECT_EQ(shape(*email), "multipart/mixed .text/plain .application/pdf");
    EXPECT_EQ(field(*email, "Content-Transfer-Encoding"), "") << "moved to the text part";
    EXPECT_EQ(email->getNumAttachments(), 1);
    // A null part is refused with false.
    EXPECT_FALSE(email->addAttachmentPart(nullptr, ct));

    // In multipart/mixed an inline image counts; in related or alternative it does not.
    appendPart(*email, part("image/png", "inline"));
    EXPECT_EQ(email->getNumAttachments(), 2);
    auto related = std::unique_ptr<Email2>(Email2::createMultipartRelated());
    appendPart(*related, part("text/html"));
    appendPart(*related, part("image/png", "inline"));
    appendPart(*related, part("application/pdf"));
    // The HTML part and the inline image belong to the related content, which leaves only the PDF
    // to count.
    EXPECT_EQ(related->getNumAttachments(), 1);

    // An HTML message with related items gets mixed[related[...], attachment].
    auto html = newDefault();
    setHtml(*html, "<img src=\"cid:x\">");
    html->addRelatedItem(Email2::createRelatedFromData("logo.png", nullptr, "PNG", 3));
    EXPECT_EQ(shape(*html), "multipart/related .text/html .image/png");
    html->addDataAttachment("doc.pdf", nullptr, "%PDF", 4, ct);
    // The related content moves down one level as a whole, so the new attachment becomes its
    // sibling and not one more related item.
    EXPECT_EQ(shape(*html),
              "multipart/mixed .multipart/related ..text/html ..image/png .application/pdf");
    // The type parameter of multipart/related names the media type of its root part, so it has to
    // move down together with the related container.
    StringBuffer typeParam;
    html->getPart(0)->getTypeParam(typeParam);
    EXPECT_EQ(str(typeParam), "text/html");

    // Dropping by index, and a message that is itself one attachment.
    EXPECT_TRUE(email->dropAttachment(0));
    EXPECT_EQ(email->getNumAttachments(), 1);
    EXPECT_EQ(email->getAttachment(0)->getContentType(), std::string("image/png"));
    EXPECT_FALSE(email->dropAttachment(5));
    std::unique_ptr<Email2> lone(Email2::createDataAttachment("x.zip", nullptr, "PK", 2));
    EXPECT_EQ(lone->getNumAttachments(), 1);
    // The message itself is handed back, so the result must not be freed separately. Dropping it
    // fails, because a root has no parent container to be taken out of.
    EXPECT_EQ(lone->getAttachment(0), lone.get());
    EXPECT_FALSE(lone->dropAttachment(0));

    // Indexes agree for gathering and dropping, also for an attachment found below an
    // alternative.
    auto alt = std::unique_ptr<Email2>(Email2::createMultipartMixed());
    // Owned by the mixed container once it is appended below.
    auto *inner = Email2::createMultipartAlternative();
    appendPart(*inner, part("text/plain"));
    appendPart(*inner, part("application/pdf", "attachment", "inner.pdf"));
    appendPart(*alt, inner);
    appendPart(*alt, part("application/zip", "attachment", "outer.zip"));
    ASSERT_EQ(alt->getNumAttachments(), 2);
    // In tree order inner.pdf is 0 and outer.zip is 1, although they sit at different depths. If
    // dropping numbered them differently, index 1 would remove inner.pdf and the last check would
    // find outer.zip.
    EXPECT_EQ(filenameOf(*alt->getAttachment(1)), "outer.zip");
    EXPECT_TRUE(alt->dropAttachment(1));
    ASSERT_EQ(alt->getNumAttachments(), 1);
    EXPECT_EQ(filenameOf(*alt->getAttachment(0)), "inner.pdf");

    // setAttachmentHeaderField and dropAttachments.
    EXPECT_TRUE(html->setAttachmentHeaderField(0, "Content-Description", "the doc"));
    EXPECT_EQ(field(*html->getAttachment(0), "Content-Description"), "the doc");
    EXPECT_FALSE(html->setAttachmentHeaderField(3, "X", "y"));
    appendPart(*html->getPart(0), part("application/pdf", "attachment", "in-related.pdf"));
    // Both doc.pdf at the top level and in-related.pdf one level down must go, so the removal has
    // to descend into containers. The related image stays, and the mixed root is kept even with a
    // single part left.
    html->dropAttachments();
    EXPECT_EQ(shape(*html), "multipart/mixed .multipart/related ..text/html ..image/png");
}

// Each step on the first part adds a stronger source for the name while the weaker ones stay in
// place: the default, then Content-Location, then the name parameter, then the disposition
// filename. Setting a stronger source earlier would hide the ones tested after it.
TEST(Email2Attach, Filenames) {
    std::unique_ptr<Email2> p(part("application/octet-stream"));
    EXPECT_EQ(filenameOf(*p), "attachedFile.dat");
    // A location without a dot is not taken as a filename, so the default still applies.
    p->setHeaderField("Content-Location", "no-dot");
    EXPECT_EQ(filenameOf(*p), "attachedFile.dat");
    p->setHeaderField("Content-Location", "http://example.com/a.png");
    EXPECT_EQ(filenameOf(*p), "http://example.com/a.png");
    p->setContentType("application/octet-stream", "=?utf-8?Q?Pr=C3=BCf.bin?=", "", "", Charset(),
                      "", "", "");
    // The encoded word is decoded to UTF-8. The literal is split because the letter f would
    // otherwise be read as a further digit of the hex escape.
    EXPECT_EQ(filenameOf(*p), "Pr\xC3\xBC"
                              "f.bin");
    p->setDisposition("attachment", "file.txt");
    EXPECT_EQ(filenameOf(*p), "file.txt");

    // Both names follow; paths are removed across the tree. A part without disposition gets
    // no Content-Disposition field.
    auto email = newDefault();
    StringBuffer ct;
    email->addDataAttachment("a/b/report.pdf", nullptr, "x", 1, ct);
    email->getAttachment(0)->setAttachmentFilename("C:\\tmp\\x.pdf");
    // The raw pointer stays usable after the append, since the part then lives in the tree. Its
    // name mixes both slashes, and only the text after the last one may remain.
    auto *image = part("image/png", nullptr, nullptr, "img\\dir/logo.png");
    appendPart(*email, image);
    email->removeAttachmentPaths();
    StringBuffer name;
    email->getAttachment(0)->getNameParam(name);
    EXPECT_EQ(str(name), "x.pdf");
    EXPECT_EQ(field(*email->getAttachment(0), "Content-Disposition"),
              "attachment; filename=\"x.pdf\"");
    // Emptied first, so that the next name can come only from the image.
    name.clear();
    image->getNameParam(name);
    EXPECT_EQ(str(name), "logo.png");
    EXPECT_FALSE(image->getHeader().hasField("Content-Disposition"));
}

TEST(Email2Attach, AttachedMessages) {
    auto email = newDefault();
    setBody(*email, "see attached");
    StringBuffer ct;
    // A complete small message: one header field, the blank line that ends the header, and a body.
    const std::string inner = "Subject: inner\r\n\r\nhello\r\n";
    email->addDataAttachment("fwd.eml", "message/rfc822", inner.data(),
                             static_cast<uint32_t>(inner.size()), ct);
    email->addDataAttachment("second.eml", "message/rfc822", inner.data(),
                             static_cast<uint32_t>(inner.size()), ct);
    // Part 0 is the text, so this is the first attached message. MIME does not allow base64 or
    // quoted-printable on message/rfc822, and 7bit is enough for this ASCII content.
    EXPECT_EQ(field(*email->getPart(1), "Content-Transfer-Encoding"), "7bit");
    EXPECT_EQ(email->getNumAttachedMessages(), 2);
    EXPECT_EQ(email->getNumAttachments(), 0) << "a .eml message is an attached message";
    StringBuffer name;
    EXPECT_TRUE(email->getAttachedMessageFilename(1, name));
    EXPECT_EQ(str(name), "second.eml");
    EXPECT_FALSE(email->getAttachedMessageFilename(2, name));

    vantrel::Logger log;
    // Unlike getAttachment, this parses the part into a new object that the caller has to free.
    std::unique_ptr<Email2> read(email->getAttachedMessage(0, log));
    ASSERT_NE(read, nullptr);
    StringBuffer subject;
    read->getSubject(subject);
    EXPECT_EQ(str(subject), "inner");
    EXPECT_EQ(email->getAttachedMessage(2, log), nullptr);

    EXPECT_TRUE(email->dropAttachedMessage(0));
    EXPECT_EQ(email->getNumAttachedMessages(), 1);
    email->dropAttachedMessages();
    EXPECT_EQ(email->getNumAttachedMessages(), 0);

    // As with a lone attachment, a root that is itself a message counts as one but cannot be
    // dropped.
    std::unique_ptr<Email2> itself(part("message/rfc822"));
    EXPECT_EQ(itself->getNumAttachedMessages(), 1);
    EXPECT_FALSE(itself->dropAttachedMessage(0));
}

TEST(Email2Attach, RelatedItems) {
    // multipart/alternative[related[html, image, image], plain].
    auto alt = std::unique_ptr<Email2>(Email2::createMultipartAlternative());
    auto *related = Email2::createMultipartRelated();
    appendPart(*related, part("text/html"));
    appendPart(*related, part("image/png", nullptr, nullptr, "one.png"));
    appendPart(*related, part("image/gif", nullptr, nullptr, "two.gif"));
    appendPart(*alt, related);
    appendPart(*alt, part("text/plain"));
    // The count reaches into the nested related container and leaves out its HTML root, so the two
    // images have indexes 0 and 1.
    EXPECT_EQ(alt->getNumRelatedItems(), 2);
    EXPECT_EQ(filenameOf(*alt->getRelatedItem(1)), "two.gif");
    EXPECT_EQ(alt->getRelatedItem(2), nullptr);
    EXPECT_EQ(alt->getRelatedItem(-1), nullptr);
    EXPECT_TRUE(alt->dropRelatedItem(1));
    EXPECT_EQ(alt->getNumRelatedItems(), 1);
    EXPECT_EQ(filenameOf(*alt->getRelatedItem(0)), "one.png");
    // Index 1 was valid before the drop above and is now past the end.
    EXPECT_FALSE(alt->dropRelatedItem(1));
    // The related container itself survived the drop, so its raw pointer can still be used to
    // refill it.
    appendPart(*related, part("image/gif", nullptr, nullptr, "three.gif"));
    alt->dropRelatedItems();
    EXPECT_EQ(shape(*alt), "multipart/alternative .multipart/related ..text/html .text/plain");

    // On mixed[alternative, attachment] a related container takes the alternative.
    auto mixed = newDefault();
    setHtml(*mixed, "<p>x</p>");
    mixed->setPlainTextAlternative("x", 1);
    StringBuffer ct;
    mixed->addDataAttachment("a.zip", nullptr, "PK", 2, ct);
    mixed->addRelatedItem(Email2::createInlineRelatedFromData("pic.jpg", "JPG", 3));
    EXPECT_EQ(shape(*mixed), "multipart/mixed .multipart/related ..multipart/alternative "
                             "...text/plain ...text/html ..image/jpeg .application/zip");
    Email2 *container = mixed->getPart(0);
    // The new container is an inner part, so the message-level fields must not turn up in it.
    EXPECT_FALSE(container->getHeader().hasField("Message-ID"));
    EXPECT_FALSE(container->getHeader().hasField("X-Mailer"));
    Email2 *item = mixed->getRelatedItem(0);
    ASSERT_TRUE(item);
    StringBuffer cid, disposition;
    item->getContentId(cid);
    item->getDisposition(disposition);
    // Searching from position 0 can match only at the very start, which makes this a prefix test
    // and leaves the rest of the generated id open.
    EXPECT_EQ(str(cid).rfind("<VANTREL-CID-", 0), 0u) << str(cid);
    EXPECT_EQ(str(disposition), "inline");
    EXPECT_EQ(mixed->getNumAttachments(), 1) << "an inline related item is no attachment";

    // Without a name no part is built, whether the name is empty or null.
    EXPECT_EQ(Email2::createRelatedFromData("", nullptr, "x", 1), nullptr);
    EXPECT_EQ(Email2::createInlineRelatedFromData(nullptr, "x", 1), nullptr);
    // Nothing is compared afterwards; the step passes if a null item is tolerated.
    mixed->addRelatedItem(nullptr);

    // wrapRelatedInMixed moves the related content under a new container.
    auto rel = newDefault();
    setHtml(*rel, "<p>y</p>");
    rel->wrapInRelated();
    EXPECT_EQ(shape(*rel), "multipart/related .text/html");
    rel->wrapRelatedInMixed();
    EXPECT_EQ(shape(*rel), "multipart/mixed .multipart/related ..text/html");
}

TEST(Email2Attach, FilesAsParts) {
    vantrel::test::TempDir dir;
    // Non-ASCII letters and a capital extension, to show that the name survives unchanged while
    // the type lookup still finds text/plain.
    const std::string path = dir.file("Pr\xC3\xBC"
                                      "fbericht.TXT");
    vantrel::test::writeFileBytes(path, "line one\nline two\n");
    vantrel::Logger log;
    std::unique_ptr<Email2> p(Email2::createFileAttachment(path.c_str(), nullptr, log));
    ASSERT_TRUE(p);
    EXPECT_EQ(vantrel::test::contentType(*p), "text/plain");
    EXPECT_EQ(vantrel::test::str(p->getBodyDb()), "line one\nline two\n");
    EXPECT_EQ(filenameOf(*p), "Pr\xC3\xBC"
                              "fbericht.TXT");
    EXPECT_EQ(Email2::createFileAttachment(dir.file("missing").c_str(), nullptr, log), nullptr);
    EXPECT_EQ(vantrel::test::logText(log).find("missing"), std::string::npos)
        << "a missing attachment file is not logged";

    // A related item is found through its Content-ID, so it gets one and carries no disposition.
    std::unique_ptr<Email2> r(Email2::createRelatedFromFile(path.c_str(), "text/css", log));
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->getHeader().hasField("Content-Disposition"));
    EXPECT_TRUE(r->getHeader().hasField("Content-ID"));
    EXPECT_EQ(vantrel::test::contentType(*r), "text/css");
    // The second argument here is the name to show and not a type. It replaces the name from the
    // path in both the disposition and the name parameter.
    std::unique_ptr<Email2> i(Email2::createInlineRelatedFromFile(path.c_str(), "shown.txt", log));
    ASSERT_TRUE(i);
    EXPECT_EQ(field(*i, "Content-Disposition"), "inline; filename=\"shown.txt\"");
    StringBuffer name;
    i->getNameParam(name);
    EXPECT_EQ(str(name), "shown.txt");

    // In contrast to a missing attachment, a missing related file is logged, together with its
    // path.
    EXPECT_EQ(Email2::createRelatedFromFile(dir.file("gone.png").c_str(), nullptr, log), nullptr);
    const std::string logged = vantrel::test::logText(log);
    EXPECT_NE(logged.find("File does not exist, or cannot open file."), std::string::npos);
    EXPECT_NE(logged.find("gone.png"), std::string::npos);

    auto email = newDefault();
    StringBuffer ct;
    EXPECT_TRUE(email->addFileAttachment(path.c_str(), nullptr, ct, log));
    EXPECT_FALSE(email->addFileAttachment(dir.file("missing").c_str(), nullptr, ct, log));
    // The failed add must leave the earlier attachment as the only one.
    EXPECT_EQ(email->getNumAttachments(), 1);
}
