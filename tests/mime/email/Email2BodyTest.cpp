/*
 * Exercises how Email2 stores body text, which charset and transfer encoding it picks, and how
 * plain and HTML bodies are placed in trees of different shapes. Text is held as UTF-8 whatever
 * charset is named for it, so the tests check the stored bytes apart from the charset label.
 * Setting a body may turn a leaf into a container or reach into an existing one, and the getters
 * then search the tree for the matching part. Later steps in a test work on the tree left by the
 * earlier ones.
 */
#include "foundation/charsets/Charset.h"
#include "foundation/containers/ExtPtrArray.h"
#include "mime/email/Email2.h"
#include "tests/mime/email/EmailTestHelp.h"

#include <gtest/gtest.h>

using vantrel::Charset;
using vantrel::DataBuffer;
using vantrel::Email2;
using vantrel::ExtPtrArray;
using vantrel::StringBuffer;
using vantrel::test::appendPart;
using vantrel::test::field;
using vantrel::test::newDefault;
using vantrel::test::render;
using vantrel::test::setBody;
using vantrel::test::setHtml;
using vantrel::test::shape;
using vantrel::test::str;

namespace {

std::string plainOf(Email2 &email) {
    StringBuffer out;
    return email.getPlainTextBody(&email, out) ? str(out) : "<none>";
}

// Uses the same marker as plainOf. The result includes markup added on setting, such as the
// charset META tag, so the tests search it and do not compare it whole.
std::string htmlOf(Email2 &email) {
    StringBuffer out;
    return email.getHtmlBody(&email, out) ? str(out) : "<none>";
}

std::string encodingOf(const Email2 &email) {
    StringBuffer out;
    email.getTransferEncoding(out);
    return str(out);
}

// Sets no transfer encoding, and a disposition comes without a filename. The caller owns the leaf
// until it is appended to a container.
Email2 *leafOf(const char *type, const std::string &body, const char *disposition = nullptr) {
    auto *node = new Email2();
    node->setContentType(type, "", "", "", Charset(), "", "", "");
    if (disposition)
        node->setDisposition(disposition, nullptr);
    node->appendBody(body.data(), static_cast<uint32_t>(body.size()));
    return node;
}

} // namespace

TEST(Email2Body, CharsetChoiceForNewText) {
    struct Case {
        const char *what;
        std::string text;
        const char *charset;
        const char *encoding;
    };
    // The accented e (C3 A9) exists in iso-8859-1. The r with caron (C5 99) does not, but
    // iso-8859-2 has it. Cyrillic and the euro sign are in neither, so they end up as utf-8, which
    // goes with base64 in these rows while the others get quoted-printable.
    const Case cases[] = {
        {"ASCII keeps no charset", "plain text", "", "quoted-printable"},
        {"a Latin-1 letter", "caf\xC3\xA9", "iso-8859-1", "quoted-printable"},
        {"a Central European letter", "\xC5\x99\xC3\xA1", "iso-8859-2", "quoted-printable"},
        {"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8", "utf-8", "base64"},
        {"the euro sign", "\xE2\x82\xAC", "utf-8", "base64"},
    };
    for (const Case &c : cases) {
        // Every row needs a new message, because a charset chosen for one text would stay for the
        // next.
        auto email = newDefault();
        setBody(*email, c.text);
        EXPECT_STREQ(email->getCharsetName(), c.charset) << c.what;
        EXPECT_EQ(encodingOf(*email), c.encoding) << c.what;
        EXPECT_EQ(vantrel::test::str(email->getBodyDb()), c.text) << "held as UTF-8";
    }

    // A charset already set stays, even when the text does not fit it (rendering settles that).
    auto email = newDefault();
    email->setCharsetByName("shift_jis");
    setBody(*email, "\xE6\x97\xA5");
    EXPECT_STREQ(email->getCharsetName(), "shift_jis");
    // Base64 is not tied to utf-8: the charset set beforehand decides the encoding here.
    EXPECT_EQ(encodingOf(*email), "base64");

    // Text given in a charset is held in UTF-8.
    auto other = newDefault();
    Charset cs;
    cs.setByName("windows-1252");
    // Byte 80 is the euro sign in windows-1252, so the three bytes 80 20 35 are stored as the five
    // bytes E2 82 AC 20 35. Asking for code page 1252 below must give back the same three bytes.
    other->setBodyInCharset(cs, "\x80 5", 3, false);
    EXPECT_EQ(vantrel::test::str(other->getBodyDb()), "\xE2\x82\xAC 5");
    DataBuffer inCp;
    other->getBodyInCodePage(other.get(), 1252, inCp);
    EXPECT_EQ(vantrel::test::str(inCp), "\x80 5");
}

TEST(Email2Body, HtmlAndAlternatives) {
    // An HTML body on a default message makes it a text/html leaf with a charset META tag.
    auto email = newDefault();
    setHtml(*email, "<p>Hello</p>");
    EXPECT_EQ(vantrel::test::contentType(*email), "text/html");
    EXPECT_NE(htmlOf(*email).find("charset=utf-8"), std::string::npos) << htmlOf(*email);
    EXPECT_NE(htmlOf(*email).find("<p>Hello</p>"), std::string::npos);
    // No plain text is derived from the HTML; a plain body exists only once it is set.
    EXPECT_EQ(plainOf(*email), "<none>");
    EXPECT_TRUE(email->hasHtmlBody());

    // A plain alternative makes multipart/alternative, plain first.
    email->setPlainTextAlternative("Hello", 5);
    // Readers take the last alternative they can show as the best one, so HTML has to follow the
    // plain text although it was set first.
    EXPECT_EQ(shape(*email), "multipart/alternative .text/plain .text/html");
    EXPECT_EQ(plainOf(*email), "Hello");
    EXPECT_EQ(email->getNumAlternatives(), 2);
    EXPECT_EQ(email->getPlainAlternativeIndex(), 0);
    EXPECT_EQ(email->getHtmlAlternativeIndex(), 1);
    StringBuffer type;
    EXPECT_TRUE(email->getAlternativeContentType(1, type));
    EXPECT_EQ(str(type), "text/html");
    EXPECT_FALSE(email->getAlternativeContentType(2, type));

    // Setting HTML again replaces that alternative and keeps the plain one.
    setHtml(*email, "<p>Second</p>");
    EXPECT_EQ(shape(*email), "multipart/alternative .text/plain .text/html");
    EXPECT_NE(htmlOf(*email).find("Second"), std::string::npos);
    EXPECT_EQ(plainOf(*email), "Hello");
    // ... and a new plain text replaces the plain one.
    email->setPlainTextAlternative("Again", 5);
    EXPECT_EQ(email->getNumAlternatives(), 2);
    EXPECT_EQ(plainOf(*email), "Again");

    // The plain alternative keeps the charset chosen for it.
    auto latin = newDefault();
    setHtml(*latin, "<p>caf\xC3\xA9</p>");
    latin->setPlainTextAlternative("caf\xC3\xA9", 6);
    Charset plainCs;
    EXPECT_TRUE(latin->getPlainCharset(plainCs));
    // 28591 is the code page number of iso-8859-1, chosen from the accented letter and not taken
    // over from the utf-8 HTML part.
    EXPECT_EQ(plainCs.getCodePage(), 28591);
    Email2 *plainPart = latin->getPlainTextPart();
    ASSERT_TRUE(plainPart);
    EXPECT_EQ(field(*plainPart, "Content-Type"),
              "text/plain; charset=\"iso-8859-1\";format=flowed");

    // setAlternative with a plain part on a single HTML message.
    auto single = newDefault();
    setHtml(*single, "<b>x</b>");
    // The message takes over the new part and puts it before the HTML, whatever the order of the
    // calls.
    single->setAlternative(Email2::createPlainTextPart("x", 1));
    EXPECT_EQ(shape(*single), "multipart/alternative .text/plain .text/html");
    // A null alternative is ignored and the two existing parts stay.
    single->setAlternative(nullptr);
    EXPECT_EQ(single->getNumAlternatives(), 2);
}

TEST(Email2Body, BodiesInOtherShapes) {
    // multipart/related keeps its shape; its first part becomes text/html.
    auto related = std::unique_ptr<Email2>(Email2::createMultipartRelated());
    appendPart(*related, leafOf("text/plain", "old"));
    appendPart(*related, leafOf("image/png", "PNG"));
    setHtml(*related, "<p>new</p>");
    EXPECT_EQ(shape(*related), "multipart/related .text/html .image/png");
    // The part that was plain text must get an encoding fit for its new HTML content, as the leaf
    // was built without one.
    EXPECT_EQ(encodingOf(*related->getPart(0)), "quoted-printable");
    EXPECT_NE(htmlOf(*related).find("new"), std::string::npos);

    // multipart/report: the human-readable first part.
    auto report = std::make_unique<Email2>();
    report->setContentType("multipart/report", "", "", "", Charset(), "R", "", "");
    appendPart(*report, leafOf("text/plain", "The message could not be delivered."));
    appendPart(*report, leafOf("message/delivery-status", "Status: 5.0.0"));
    EXPECT_EQ(plainOf(*report), "The message could not be delivered.");

    // First body texts.
    auto image = std::unique_ptr<Email2>(leafOf("image/png", "PNG"));
    // Preset so that the check proves the getter empties its output when there is no text body.
    StringBuffer text("stale");
    image->getFirstBodyText(image.get(), text);
    EXPECT_EQ(str(text), "");
    EXPECT_EQ(image->getFirstBodyDb(), nullptr);

    // multipart/mixed[alternative[plain, html], pdf]: two alternatives.
    auto mixed = newDefault();
    setHtml(*mixed, "<p>h</p>");
    mixed->setPlainTextAlternative("p", 1);
    StringBuffer ct;
    mixed->addDataAttachment("a.pdf", nullptr, "%PDF", 4, ct);
    EXPECT_EQ(shape(*mixed),
              "multipart/mixed .multipart/alternative ..text/plain ..text/html .application/pdf");
    // The alternatives are found one level below the mixed root, and the PDF beside them is not
    // counted.
    EXPECT_EQ(mixed->getNumAlternatives(), 2);
    text.clear();
    mixed->getFirstBodyText(mixed.get(), text);
    EXPECT_EQ(str(text), "p");
    text.clear();
    // Index 1 is the HTML part, following the order in the tree; index 2 is past the end and gives
    // false.
    EXPECT_TRUE(mixed->getAlternativeBody(mixed.get(), 1, text, nullptr));
    EXPECT_NE(str(text).find("<p>h</p>"), std::string::npos);
    EXPECT_FALSE(mixed->getAlternativeBody(mixed.get(), 2, text, nullptr));

    // Setting the body of a mixed message reaches its first part.
    setBody(*mixed, "plain again");
    // Part 0 is the alternative container, so the new text is looked up inside that subtree.
    EXPECT_EQ(plainOf(*mixed->getPart(0)), "plain again");

    // The body goes to a new first part when every part is a container.
    auto containers = std::unique_ptr<Email2>(Email2::createMultipartMixed());
    containers->setContentType("multipart/digest", "", "", "", Charset(), "D", "", "");
    auto *inner = Email2::createMultipartMixed();
    appendPart(*inner, leafOf("text/plain", "deep"));
    appendPart(*containers, inner);
    setBody(*containers, "fresh");
    // The text "deep" sits inside a nested container and is not overwritten. A new leaf goes in
    // front, which is also why the search for the first body text finds "fresh".
    EXPECT_EQ(shape(*containers), "multipart/digest .text/plain .multipart/mixed ..text/plain");
    text.clear();
    containers->getFirstBodyText(containers.get(), text);
    EXPECT_EQ(str(text), "fresh");

    // A signed message: the alternatives of the signed content.
    auto signedMail = std::make_unique<Email2>();
    signedMail->setContentType("multipart/signed", "", "application/pkcs7-signature", "", Charset(),
                               "S", "", "");
    appendPart(*signedMail, leafOf("text/plain", "signed text"));
    appendPart(*signedMail, leafOf("application/pkcs7-signature", "SIG"));
    // The signature part is not an alternative, so only the signed text counts.
    EXPECT_EQ(signedMail->getNumAlternatives(), 1);
    // A message without content type or disposition is its own only alternative.
    auto bare = std::make_unique<Email2>();
    bare->appendBody("x", 1);
    EXPECT_EQ(bare->getNumAlternatives(), 1);
}

TEST(Email2Body, HtmlCharsets) {
    auto email = newDefault();
    Charset cs;
    cs.setByName("iso-8859-2");
    // False means only that no part was changed. The charset is remembered, and the getter below
    // reports it as 28592, the code page number of iso-8859-2.
    EXPECT_FALSE(email->setHtmlCharset(cs)) << "no HTML part yet: kept for later";
    Charset pending;
    EXPECT_TRUE(email->getHtmlCharset(pending));
    EXPECT_EQ(pending.getCodePage(), 28592);
    // An empty charset is refused.
    EXPECT_FALSE(email->setHtmlCharset(Charset()));

    setHtml(*email, "<html><head></head><body>\xC5\x99</body></html>");
    EXPECT_TRUE(email->setHtmlCharsetByName("windows-1250"));
    Email2 *html = email->getHtmlPart();
    ASSERT_TRUE(html);
    EXPECT_STREQ(html->getCharsetName(), "windows-1250");
    EXPECT_EQ(encodingOf(*html), "quoted-printable");
    StringBuffer name;
    email->getHtmlCharsetName(name);
    EXPECT_EQ(str(name), "windows-1250");
    const std::string body = htmlOf(*email);
    EXPECT_NE(body.find("charset=windows-1250"), std::string::npos) << body;
    // The charset in the META tag must be replaced and not joined by a second one, or the body
    // would contradict the label of its part.
    EXPECT_EQ(body.find("utf-8"), std::string::npos) << body;

    // Fails for lack of a plain part; the same call succeeds once the alternative has been added.
    EXPECT_TRUE(email->setPlainCharsetByName("utf-8") == false) << "no plain part";
    email->setPlainTextAlternative("x", 1);
    EXPECT_TRUE(email->setPlainCharsetByName("utf-8"));
    StringBuffer plainName;
    email->getPlainCharsetName(plainName);
    EXPECT_EQ(str(plainName), "utf-8");

    // A container without charset adopts the HTML alternative's, else the plain one's.
    auto alt = std::unique_ptr<Email2>(Email2::createMultipartAlternative());
    alt->setAlternative(Email2::createPlainTextPart("caf\xC3\xA9", 6));
    alt->adoptAlternativeCharset();
    EXPECT_STREQ(alt->getCharsetName(), "iso-8859-1");
    auto both = std::unique_ptr<Email2>(Email2::createMultipartAlternative());
    both->setAlternative(Email2::createPlainTextPart("caf\xC3\xA9", 6));
    // The charset is still the iso-8859-2 set at the top of this test, which differs from the
    // iso-8859-1 of the plain part and so shows which of the two is adopted.
    both->setAlternative(Email2::createHtmlPart("x", 1, cs));
    // Adding alternatives alone leaves the container without a charset, shown as code page 0,
    // until adoption is asked for.
    EXPECT_EQ(both->getCharset().getCodePage(), 0);
    both->adoptAlternativeCharset();
    EXPECT_STREQ(both->getCharsetName(), "iso-8859-2");
}

TEST(Email2Body, LinkTools) {
    auto email = newDefault();
    // Both hosts are disguised: %65 is the letter e in percent encoding and &#115; is the letter s
    // as a character reference. After the call they must read example.com and site.example.org.
    setHtml(*email, "<!DOCTYPE html><html><body><!-- hidden -->"
                    "<a href=\"http://%65xample.com/x\">x</a> "
                    "<a href=\"https://&#115;ite.example.org/\">y</a></body></html>");
    email->setPlainTextAlternative("see http://plain.example.net/page", 33);
    email->unSpamify();
    const std::string html = htmlOf(*email);
    // One search covers the doctype and the comment, since both begin with these two characters.
    EXPECT_EQ(html.find("<!"), std::string::npos) << html;
    EXPECT_NE(html.find("http://example.com/x"), std::string::npos) << html;
    EXPECT_NE(html.find("https://site.example.org/"), std::string::npos) << html;
    EXPECT_EQ(plainOf(*email), "see http://plain.example.net/page");

    ExtPtrArray urls;
    email->extractHttpUrls(urls);
    std::vector<std::string> found;
    for (int i = 0; i < urls.getSize(); ++i)
        found.push_back(urls.elementAtT<StringBuffer>(i)->getString());
    // The strings have been copied out by now, so the array can release its objects.
    urls.removeAllObjects();
    // URLs are cut to scheme and host, so /x and /page are gone. The list keeps duplicates: the
    // host from the plain text is expected both before and after the two HTML links.
    const std::vector<std::string> expected = {"http://plain.example.net", "http://example.com",
                                               "https://site.example.org",
                                               "http://plain.example.net"};
    EXPECT_EQ(found, expected);
}
