/*
 * Checks the Email2 operations that turn one e-mail into another form: header and address copies,
 * pattern replacement, replies and forwards, password encryption of bodies, cloning, splitting
 * into leaves and an HTML view of plain text. Each test builds its messages in memory, many from
 * the addressed source, and no test depends on state left by another. Where an operation changes
 * the e-mail in place, the test takes its snapshot before the call. Results are compared through
 * the accessors and often through the rendered MIME text as well, because an address list and the
 * header field that shows it could drift apart.
 */
#include "mime/email/Email2.h"

#include "crypto/ciphers/EasyCrypt.h"
#include "crypto/provider/CryptoSettings.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/Logger.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/StringPair.h"
#include "mime/header/MimeHeader.h"
#include "mime/message/MimeMessage2.h"
#include "tests/mime/email/EmailTestHelp.h"
#include "tests/support/LogText.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vantrel;
using test::field;
using test::fieldNames;
using test::newDefault;
using test::render;
using test::str;

namespace {

// Gives the tests an e-mail with every kind of recipient, one of them with a non-ASCII name. The
// Reply-To address differs from the From address, so the reply test can tell which of the two a
// reply is sent to.
std::unique_ptr<Email2> addressed() {
    auto email = newDefault();
    email->setFrom("Ann Sender <ann@example.org>");
    email->addTo("Bob", "bob@example.org");
    email->addTo("Jörg Müller", "joerg@example.org");
    email->addCc("Cy", "cy@example.org");
    email->addBcc("Di", "di@example.org");
    email->setHeaderField("Subject", "Figures");
    email->setHeaderField("X-Custom", "own value");
    email->setHeaderField("Reply-To", "replies@example.org");
    email->setHeaderField("Received", "from relay by mx");
    return email;
}

// A null node yields a marker text, so a missing alternative shows up as a failed comparison and
// not as a crash.
std::string bodyText(Email2 *node) {
    return node ? str(node->getBodyDb()) : "<no node>";
}

// The bodies and transfer encodings of every node, in document order.
std::vector<std::string> bodiesOf(Email2 &email) {
    std::vector<std::string> out;
    // Depth-first walk on an explicit stack, so the list has one "encoding|body" entry per node,
    // containers included.
    std::vector<Email2 *> stack{&email};
    while (!stack.empty()) {
        Email2 *node = stack.back();
        stack.pop_back();
        StringBuffer cte;
        node->getTransferEncoding(cte);
        out.push_back(str(cte) + "|" + str(node->getBodyDb()));
        // Children are pushed last to first because the stack hands back the newest entry first.
        // With parts 0 and 1, part 1 goes in before part 0, and part 0 is then visited with its
        // whole subtree before part 1.
        for (int i = node->getNumParts() - 1; i >= 0; --i)
            stack.push_back(node->getPart(i));
    }
    return out;
}

} // namespace

// The target starts with a recipient of its own, so equal To lists at the end prove that
// copyHeaderFrom replaces the lists and does not append to them. The source becomes
// multipart/alternative before the copy, which gives the content type and boundary checks a real
// value to compare.
TEST(Email2Copy, CopyHeaderFromKeepsFieldsInOrderAndTheAddresses) {
    auto source = addressed();
    source->setHtmlBodyUtf8("<p>x</p>", 8);
    source->setPlainTextAlternative("x", 1);
    source->setDate("Tue, 03 Jun 2008 17:04:05 -0700");
    source->setOrigin(3);
    source->setPopMsgNum(7);
    auto target = newDefault();
    target->addTo("Old", "old@example.org");
    target->copyHeaderFrom(*source);

    EXPECT_EQ(fieldNames(*target), fieldNames(*source));
    for (const std::string &name : fieldNames(*source))
        EXPECT_EQ(field(*target, name.c_str()), field(*source, name.c_str())) << name;
    StringBuffer a, b;
    source->getToList(a, false);
    target->getToList(b, false);
    EXPECT_EQ(str(b), str(a));
    EXPECT_EQ(target->getNumCc(), 1);
    a.clear();
    b.clear();
    source->getBccList(a);
    target->getBccList(b);
    // Compared with a literal, since two empty lists would also be equal to each other.
    EXPECT_EQ(str(b), "di@example.org");
    a.clear();
    b.clear();
    source->getFromFull(a);
    target->getFromFull(b);
    EXPECT_EQ(str(b), str(a));
    // The target takes over the multipart type and the boundary although it has no parts, so until
    // parts are added its header describes children that are not there.
    EXPECT_STREQ(target->getContentType(), "multipart/alternative");
    StringBuffer boundaryA, boundaryB;
    source->getBoundary(boundaryA);
    target->getBoundary(boundaryB);
    EXPECT_EQ(str(boundaryB), str(boundaryA));
    platform::SystemTime t;
    target->getDateTime(t);
    EXPECT_EQ(t.wYear, 2008);
    EXPECT_EQ(target->getOrigin(), 3);
    EXPECT_EQ(target->getPopMsgNum(), 7);
    // The parts themselves stay behind.
    EXPECT_EQ(target->getNumParts(), 0);
}

// Fields the page already has win over those of the source: Subject and Message-ID stay, while the
// absent X-Custom is filled in. Addresses follow the opposite rule, so the stale recipient is
// replaced and From matches the source.
TEST(Email2Copy, CopyAddressingFromTakesMissingFieldsAndTheAddresses) {
    auto source = addressed();
    auto page = newDefault();
    page->setHeaderField("Subject", "Page title");
    page->addTo("Stale", "stale@example.org");
    page->copyAddressingFrom(*source);
    EXPECT_EQ(field(*page, "Subject"), "Page title");
    EXPECT_EQ(field(*page, "X-Custom"), "own value");
    EXPECT_NE(field(*page, "Message-ID"), field(*source, "Message-ID"));
    StringBuffer to;
    page->getToList(to, true);
    EXPECT_EQ(str(to), "\"Bob\" <bob@example.org>, \"Jörg Müller\" <joerg@example.org>");
    // The To header field has to follow the address list; checking the list alone would miss a
    // stale name left in the field.
    EXPECT_NE(field(*page, "To").find("bob@example.org"), std::string::npos);
    EXPECT_EQ(field(*page, "To").find("stale"), std::string::npos);
    EXPECT_EQ(field(*page, "From"), field(*source, "From"));
    EXPECT_EQ(page->getNumBcc(), 1);
}

TEST(Email2Copy, MoveCustomHeaderFieldsTakesOnlyNonStandardFields) {
    MimeHeader header;
    // Eight fields go in. Both spellings of X-Custom and VTX-Note move out, which leaves the five
    // names listed at the end, in their old order.
    header.loadMimeHeaderText("Subject: kept\r\nX-Custom: moved\r\nX-Priority: 1\r\n"
                              "VTX-Note: moved too\r\nX-Blank: \r\ncontent-id: <a@b>\r\n"
                              "x-custom: second\r\nDisposition-Notification-To: <a@b>\r\n\r\n");
    auto container = newDefault();
    container->moveCustomHeaderFields(header);
    // The two spellings count as one field name, and the later value replaces the earlier one.
    EXPECT_EQ(field(*container, "X-Custom"), "second");
    EXPECT_EQ(field(*container, "VTX-Note"), "moved too");
    // X-Priority does not move although it starts with "X-": the container keeps its own value and
    // the "1" stays in the source. The blank field is not carried over either, so it remains in
    // the source as well.
    EXPECT_EQ(field(*container, "X-Priority"), "3 (Normal)");
    EXPECT_FALSE(container->getHeader().hasField("X-Blank"));
    std::vector<std::string> left;
    for (int i = 0; i < header.getNumFields(); ++i) {
        StringBuffer name;
        header.getNameAt(i, name);
        left.push_back(str(name));
    }
    EXPECT_EQ(left, (std::vector<std::string>{"Subject", "X-Priority", "X-Blank", "content-id",
                                              "Disposition-Notification-To"}));
}

// Patterns have to reach the subject, the text body, the display names and the address parts, and
// replace every occurrence: the subject holds the placeholder twice. The attachment holds it too,
// but is not a text body and must keep its bytes.
TEST(Email2Copy, ReplacementsReachTextBodiesSubjectAndAddresses) {
    auto email = newDefault();
    email->setFrom("\"Team {{who}}\" <team@example.org>");
    email->addTo("{{who}}", "bob@example.org");
    email->addCc("Cy", "cy@{{domain}}");
    email->addBcc("Di {{who}}", "di@example.org");
    email->setHeaderField("Subject", "Hello {{who}}, {{who}}!");
    test::setBody(*email, "Dear {{who}},\r\nsee {{who}}.\r\n");
    const std::string blob = "binary {{who}}";
    StringBuffer type;
    email->addDataAttachment("blob.bin", "application/octet-stream", blob.data(),
                             static_cast<uint32_t>(blob.size()), type);
    // Bytes kept from a signed message would otherwise be rendered in place of the change.
    email->getPart(0)->setSignedText(StringBuffer("Content-Type: text/plain\r\n\r\nold\r\n"));

    ExtPtrArray patterns;
    patterns.append(new StringPair("{{who}}", "Jörg Müller"));
    patterns.append(new StringPair("{{domain}}", "example.net"));
    // An empty search text must have no effect; the exact comparisons below would fail if "never"
    // were inserted anywhere.
    patterns.append(new StringPair("", "never"));
    email->applyReplacements(patterns);
    // The pairs have to stay in the array until applyReplacements has returned, so it is emptied
    // only here.
    patterns.removeAllObjects();

    EXPECT_EQ(field(*email, "Subject"), "Hello Jörg Müller, Jörg Müller!");
    EXPECT_EQ(bodyText(email->getPart(0)), "Dear Jörg Müller,\r\nsee Jörg Müller.\r\n");
    EXPECT_EQ(bodyText(email->getPart(1)), blob);
    StringBuffer to, cc, from, bccName;
    email->getToFullDecoded(0, to);
    email->getCcAddr(0, cc);
    email->getFromNameDecoded(from);
    email->getBccNameDecoded(0, bccName);
    EXPECT_EQ(str(to), "\"Jörg Müller\" <bob@example.org>");
    EXPECT_EQ(str(cc), "cy@example.net");
    EXPECT_EQ(str(from), "Team Jörg Müller");
    EXPECT_EQ(str(bccName), "Di Jörg Müller");
    const std::string mime = render(*email);
    EXPECT_NE(mime.find("cy@example.net"), std::string::npos);
    // The attachment still contains the placeholder, but the rendering carries it
    // transfer-encoded. A literal "{{" found here would therefore come from a header or text body
    // that was passed over.
    EXPECT_EQ(mime.find("{{"), std::string::npos);
    // "old" occurs in the kept signed text set above. Its absence shows that the replacement
    // discarded those bytes and rendered the changed body.
    EXPECT_EQ(mime.find("old"), std::string::npos);
}

TEST(Email2Copy, ReplyAndForward) {
    struct Case {
        const char *what;
        bool reply;
        bool withFrom;
        bool alternative;
        const char *subject;
        const char *expectedSubject;
        const char *expectedTo; // the To list afterwards
    };
    // The prefix is added without looking at the existing subject, so "RE: Figures" becomes "RE:
    // RE: Figures". A reply goes to the From address even though a Reply-To field is present, and
    // without From the To list ends up empty: Reply-To is not used as a fallback. A forward starts
    // with no recipients at all.
    const Case cases[] = {
        {"a reply", true, true, false, "Figures", "RE: Figures",
         "\"Ann Sender\" <ann@example.org>"},
        {"a reply to a reply", true, true, false, "RE: Figures", "RE: RE: Figures",
         "\"Ann Sender\" <ann@example.org>"},
        {"a reply without From", true, false, false, "Figures", "RE: Figures", ""},
        {"a forward", false, true, false, "Figures", "FW: Figures", ""},
        {"a forward of an alternative", false, true, true, "Figures", "FW: Figures", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto email = addressed();
        if (!c.withFrom)
            email->removeHeaderField("From");
        email->setHeaderField("Subject", c.subject);
        email->setDate("Tue, 03 Jun 2008 17:04:05 -0700");
        if (c.alternative) {
            test::setHtml(*email, "<p>Body</p>");
            email->setPlainTextAlternative("Body\r\n", 6);
        } else {
            test::setBody(*email, "Body\r\n");
        }
        // makeReply and makeForward rewrite the e-mail in place, so the old identifier and HTML
        // text must be saved before the call.
        const std::string oldId = field(*email, "Message-ID");
        const std::string html = c.alternative ? bodyText(email->getHtmlAlternative()) : "";
        if (c.reply)
            email->makeReply();
        else
            email->makeForward();

        EXPECT_EQ(field(*email, "Subject"), c.expectedSubject);
        StringBuffer to;
        email->getToList(to, true);
        EXPECT_EQ(str(to), c.expectedTo);
        EXPECT_EQ(email->getNumCc(), 0);
        EXPECT_EQ(email->getNumBcc(), 0);
        EXPECT_FALSE(email->hasFrom());
        // Fields tied to the old sender, recipients and delivery must be gone, whereas a custom
        // field such as X-Custom survives.
        for (const char *gone : {"Cc", "From", "Reply-To", "Received", "return-path"})
            EXPECT_FALSE(email->getHeader().hasField(gone)) << gone;
        EXPECT_EQ(field(*email, "X-Custom"), "own value");
        EXPECT_EQ(field(*email, "MIME-Version"), "1.0");
        EXPECT_EQ(field(*email, "X-Priority"), "3 (Normal)");
        EXPECT_NE(field(*email, "Message-ID"), oldId);
        std::vector<std::string> names = fieldNames(*email);
        EXPECT_EQ(names.back(), "X-Priority");

        // The quoted block is built from the values before the change: the subject has no new
        // prefix and the recipients are the old ones. Names appear decoded and in quotes. The Bcc
        // recipient is left out, so a reply or forward does not reveal it. Without From the label
        // stays, followed by nothing.
        const std::string quote = std::string("-----Original Message-----\r\nFrom: ") +
                                  (c.withFrom ? "\"Ann Sender\" <ann@example.org>" : "") +
                                  "\r\nSent: Tue, 03 Jun 2008 17:04:05 -0700\r\n"
                                  "To: \"Bob\" <bob@example.org>, \"Jörg Müller\" "
                                  "<joerg@example.org>\r\nCC: \"Cy\" <cy@example.org>\r\n"
                                  "Subject: " +
                                  c.subject + "\r\n\r\n";
        // In an alternative, the quoted block goes into the plain text part alone; the HTML part
        // must equal the copy saved earlier.
        if (c.alternative) {
            EXPECT_EQ(bodyText(email->getPlainAlternative()), quote + "Body\r\n");
            EXPECT_EQ(bodyText(email->getHtmlAlternative()), html);
        } else {
            EXPECT_EQ(str(email->getBodyDb()), quote + "Body\r\n");
        }
    }
}

// Encrypts every non-empty body under a password, checks the sealed form, tries a wrong password
// and then restores the bodies. Two snapshots are kept: the one before encryption must come back
// after the right password, and the sealed one must still hold after the wrong password.
TEST(Email2Copy, BodiesUnderAPasswordComeBackOnlyWhole) {
    auto email = newDefault();
    test::setHtml(*email, "<html><body><p>Grüße</p></body></html>");
    email->setHtmlCharsetByName("iso-8859-1");
    email->setPlainTextAlternative("Grüße\r\n", 8);
    email->setPlainCharsetByName("iso-8859-1");
    // The explicit length is needed because the data starts with a zero byte, where a C string
    // would end: three bytes plus the seven of " binary" make 10.
    const std::string blob("\x00\x01\xff binary", 10);
    StringBuffer type;
    email->addDataAttachment("blob.bin", "application/octet-stream", blob.data(),
                             static_cast<uint32_t>(blob.size()), type);
    const std::vector<std::string> before = bodiesOf(*email);
    const std::string renderedBefore = render(*email);

    ASSERT_TRUE(email->aesEncryptBodies("secret"));
    const std::vector<std::string> sealed = bodiesOf(*email);
    int encrypted = 0;
    std::vector<Email2 *> stack{email.get()};
    while (!stack.empty()) {
        Email2 *node = stack.back();
        stack.pop_back();
        for (int i = 0; i < node->getNumParts(); ++i)
            stack.push_back(node->getPart(i));
        // Multipart containers have no body of their own. Nothing is encrypted for them, so they
        // must not carry the field that marks a node as sealed.
        if (node->getBodyDb().getSize() == 0) {
            EXPECT_FALSE(node->getHeader().hasField("x-original-encoding"));
            continue;
        }
        ++encrypted;
        StringBuffer cte;
        node->getTransferEncoding(cte);
        EXPECT_EQ(str(cte), "base64");
        // The body is the base64 text of the password form of the old body.
        const std::string text = str(node->getBodyDb());
        DataBuffer cipher, plain;
        ASSERT_TRUE(ContentCoding::decodeBase64ToDb(text.c_str(),
                                                    static_cast<uint32_t>(text.size()), cipher));
        EasyCrypt crypt;
        EXPECT_TRUE(
            crypt.decryptData(1, 128, "secret", cipher.getData2(), cipher.getSize(), plain));
    }
    // The HTML text, the plain text and the attachment: three bodies.
    EXPECT_EQ(encrypted, 3);

    // The HTML part goes out as the stored text: no markup or META is added to it.
    const std::string mime = render(*email);
    MimeMessage2 tree;
    tree.loadMime(mime.data(), static_cast<uint32_t>(mime.size()), true, nullptr);
    const MimeMessage2 *htmlPart = nullptr;
    // These pointers refer to nodes inside the parsed tree, as does htmlPart, so the tree must
    // outlive their use.
    std::vector<const MimeMessage2 *> nodes{&tree};
    while (!nodes.empty()) {
        const MimeMessage2 *node = nodes.back();
        nodes.pop_back();
        if (std::string(node->getContentType()) == "text/html")
            htmlPart = node;
        for (int i = 0; i < node->getNumParts(); ++i)
            nodes.push_back(node->getPart(i));
    }
    ASSERT_TRUE(htmlPart);
    EXPECT_EQ(str(htmlPart->getBodyDb()), bodyText(email->getHtmlAlternative()));
    EXPECT_EQ(mime.find("Gr"), std::string::npos);

    // A wrong password changes nothing.
    Logger log;
    EXPECT_FALSE(email->aesDecryptBodies("wrong", &log));
    EXPECT_NE(test::logText(log).find("A body does not decrypt"), std::string::npos);
    EXPECT_EQ(bodiesOf(*email), sealed);
    EXPECT_EQ(render(*email), mime);

    ASSERT_TRUE(email->aesDecryptBodies("secret", &log)) << test::logText(log);
    EXPECT_EQ(bodiesOf(*email), before);
    // Only the lengths of the two renderings are compared here; bodies and transfer encodings were
    // compared in full just above.
    EXPECT_EQ(render(*email).size(), renderedBefore.size());
    EXPECT_EQ(render(*email).find("x-original-encoding"), std::string::npos);
}

// Equal renderings alone would not show that Bcc recipients, send flags, certificate texts, the
// fallback charset and the crypto settings were carried over, so each is checked on its own.
TEST(Email2Copy, CloneCarriesWhatTheTextDoesNot) {
    auto email = addressed();
    test::setHtml(*email, "<p>Body</p>");
    email->setPlainTextAlternative("Body\r\n", 6);
    email->setHeaderField("VTX-FileDistList", "/tmp/list.txt");
    email->setSendSigned(true);
    email->setSendEncrypted(true);
    email->setOrigin(3);
    email->setPopMsgNum(12);
    email->setSigningCertText("c2lnbmluZw==");
    email->setEncryptCertText("ZW5jcnlwdA==");
    email->setFallbackCharsetName("utf-8");
    CryptoSettings settings;
    settings.m_providerName.setString("provider");
    email->setCryptoSettings(settings);

    std::unique_ptr<Email2> copy(email->clone(nullptr));
    ASSERT_TRUE(copy);
    EXPECT_EQ(render(*copy), render(*email));
    EXPECT_TRUE(copy->getSendSigned());
    EXPECT_TRUE(copy->getSendEncrypted());
    // Origin and POP number do not travel with a clone: the source has 3 and 12, the copy 0 and
    // -1.
    EXPECT_EQ(copy->getOrigin(), 0);
    EXPECT_EQ(copy->getPopMsgNum(), -1);
    StringBuffer bcc;
    copy->getBccList(bcc);
    EXPECT_EQ(str(bcc), "di@example.org");
    EXPECT_EQ(str(copy->getSigningCertText()), "c2lnbmluZw==");
    EXPECT_EQ(str(copy->getEncryptCertText()), "ZW5jcnlwdA==");
    EXPECT_STREQ(copy->getFallbackCharsetName(), "utf-8");
    CryptoSettings copied;
    copy->getCryptoSettings(copied);
    EXPECT_EQ(str(copied.m_providerName), "provider");
    // The recipient file was set here, not read with a text: the copy may follow it too.
    EXPECT_FALSE(copy->getFileDistListFromText());

    // The copy the mail manager sends: patterns applied, no received results.
    ExtPtrArray patterns;
    patterns.append(new StringPair("Body", "Text"));
    std::unique_ptr<Email2> sent(email->cloneWithReplacements(patterns, nullptr));
    patterns.removeAllObjects();
    ASSERT_TRUE(sent);
    EXPECT_EQ(bodyText(sent->getPlainAlternative()), "Text\r\n");
    bcc.clear();
    sent->getBccList(bcc);
    EXPECT_EQ(str(bcc), "di@example.org");
    EXPECT_TRUE(sent->getSendEncrypted());
    EXPECT_EQ(str(sent->getSigningCertText()), "c2lnbmluZw==");
}

// An attached message is opened and its own leaves are listed after the outer ones, so the result
// holds two outer texts and two inner ones, four in all, with no entry for a container.
TEST(Email2Copy, DecomposeGivesEveryLeafAttachedMessagesFlattened) {
    auto inner = newDefault();
    inner->setHeaderField("Subject", "Inner");
    test::setHtml(*inner, "<p>inner html</p>");
    inner->setPlainTextAlternative("inner plain\r\n", 13);
    auto email = newDefault();
    test::setHtml(*email, "<p>outer html</p>");
    email->setPlainTextAlternative("outer plain\r\n", 13);
    const std::string innerMime = render(*inner);
    StringBuffer type;
    email->addDataAttachment("inner.eml", "message/rfc822", innerMime.data(),
                             static_cast<uint32_t>(innerMime.size()), type);
    ExtPtrArray list;
    email->decompose(list);
    // The texts are copied before the list is emptied, which must happen ahead of the ASSERT
    // because a failing ASSERT leaves the test at once.
    std::vector<std::string> texts;
    for (int i = 0; i < list.getSize(); ++i)
        texts.push_back(str(*list.elementAtT<StringBuffer>(i)));
    list.removeAllObjects();
    ASSERT_EQ(texts.size(), 4u);
    for (const auto &[index, needle] : std::vector<std::pair<size_t, std::string>>{
             {0, "outer plain"}, {1, "outer html"}, {2, "inner plain"}, {3, "inner html"}})
        EXPECT_NE(texts[index].find(needle), std::string::npos) << index << texts[index];
    for (const std::string &text : texts)
        EXPECT_EQ(text.find("multipart/"), std::string::npos) << text;
}

TEST(Email2Copy, HtmlViewOfPlainText) {
    struct Case {
        const char *what;
        bool alternative;
        // Read only when alternative is set, so it may be null for the plain message.
        const char *charset;
        const char *meta;
    };
    const Case cases[] = {
        {"a plain message", false, nullptr, "utf-8"},
        {"an alternative with plain text only", true, "iso-8859-1", "iso-8859-1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto email = newDefault();
        // Bare LF line ends and characters with a meaning in HTML, among them a literal bold tag.
        // The view must turn the former into CR LF and escape the latter, so that the tag is shown
        // as text and does not take effect.
        const std::string text = "if a < b && c > d\nthen <b>stop</b>\n";
        if (c.alternative) {
            auto *plain =
                Email2::createPlainTextPart(text.data(), static_cast<uint32_t>(text.size()));
            plain->setCharsetByName(c.charset);
            email->setContentType("multipart/alternative", "", "", "", Charset(), "b1", "", "");
            test::appendPart(*email, plain);
        } else {
            test::setBody(*email, text);
        }
        std::unique_ptr<Email2> view(email->createHtmlView(nullptr));
        ASSERT_TRUE(view);
        EXPECT_EQ(view->getNumAttachments(), 0);
        StringBuffer html;
        ASSERT_TRUE(view->getHtmlBody(view.get(), html)) << test::shape(*view);
        const std::string h = str(html);
        EXPECT_NE(
            h.find(
                "<pre>if a &lt; b &amp;&amp; c &gt; d\r\nthen &lt;b&gt;stop&lt;/b&gt;\r\n</pre>"),
            std::string::npos)
            << h;
        // The view declares the charset of the text part it was made from; the plain message,
        // which sets none here, is declared as utf-8.
        EXPECT_NE(h.find(std::string("charset=") + c.meta), std::string::npos) << h;
    }
}
