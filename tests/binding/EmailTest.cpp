// The public Email class: a new object's defaults, recipients, bodies and alternatives,
// attachments and related items, header fields and encoded words, MIME text in and out, its
// and its serialisation.
#include <Vantrel/Email.h>
#include <Vantrel/SerializationInfo.h>

#include "binding/runtime/NativeAccess.h"
#include "include/mime/ClsEmail.h"
#include "mime/email/Email2.h"
#include "tests/binding/EmailTestHelp.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using Vantrel::ByteArray;
using Vantrel::Email;
using Vantrel::NativeAccess;
using Vantrel::SerializationInfo;
using Vantrel::String;
using vantrel::test::bytesOf;
using vantrel::test::countOf;
using vantrel::test::logHas;
using vantrel::test::logOf;
using vantrel::test::textOf;

namespace {

// The checks compare UTF-8 bytes, so expected texts are written as \x escapes and do not depend on
// how the compiler reads the source file.
std::string u8(const String &s) {
    return s.utf8();
}

// The header block of a MIME text (up to the first empty line), or of the part that starts at
// `from`.
std::string headerOf(const std::string &mime, size_t from = 0) {
    // The search starts at `from`, so a part's header ends at its own empty line and not at the
    // message's. Without an empty line the rest of the text is returned. The closing CRLF pair is
    // left out of the result.
    const size_t end = mime.find("\r\n\r\n", from);
    return mime.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// Used where a test needs a message with a real boundary. The base64 line AAECAw== decodes to the
// four bytes 0, 1, 2, 3.
const char *kMultipartMixed = "MIME-Version: 1.0\r\n"
                              "From: a@example.com\r\n"
                              "Subject: two parts\r\n"
                              "Content-Type: multipart/mixed; boundary=\"XyZ\"\r\n"
                              "\r\n"
                              "--XyZ\r\n"
                              "Content-Type: text/plain\r\n"
                              "\r\n"
                              "body text\r\n"
                              "--XyZ\r\n"
                              "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
                              "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
                              "Content-Transfer-Encoding: base64\r\n"
                              "\r\n"
                              "AAECAw==\r\n"
                              "--XyZ--\r\n";

} // namespace

TEST(EmailTest, NewObjectDefaults) {
    Email email;
    vantrel::ClsEmail *native = NativeAccess::native(&email);
    ASSERT_NE(native, nullptr);
    // A new object reports origin 3; once MIME text has been loaded, the tests further down expect
    // 0.
    EXPECT_EQ(native->getEmail2()->getOrigin(), 3);
    EXPECT_FALSE(native->hasReplacePatterns());
    // The shift is done in 64 bits to match an unsigned 64-bit limit; 1 << 30 is 1,073,741,824.
    EXPECT_EQ(native->getUnzipLimit(), uint64_t{1} << 30);

    EXPECT_EQ(email.get_NumTo(), 0);
    EXPECT_EQ(email.get_NumCC(), 0);
    EXPECT_EQ(email.get_NumBcc(), 0);
    EXPECT_EQ(email.get_NumAttachments(), 0);
    EXPECT_EQ(email.get_NumRelatedItems(), 0);
    EXPECT_EQ(email.get_NumAttachedMessages(), 0);
    EXPECT_EQ(email.get_NumAlternatives(), 1); // the plain body itself
    EXPECT_TRUE(email.get_OverwriteExisting());
    EXPECT_FALSE(email.get_ReturnReceipt());
    EXPECT_FALSE(email.HasHtmlBody());
    EXPECT_FALSE(email.IsMultipartReport());
    EXPECT_TRUE(u8(email.get_Subject()).empty());
    EXPECT_TRUE(u8(email.get_Body()).empty());
    EXPECT_TRUE(u8(email.get_FileDistList()).empty());
    EXPECT_GT(email.get_Size(), 0);

    // The whole header is read once, and a failing check prints the missing field together with
    // it.
    const std::string header = u8(email.get_Header());
    for (const char *field : {"MIME-Version: 1.0", "Date:", "Message-ID:", "X-Mailer:",
                              "X-Priority:", "Content-Type: text/plain"})
        EXPECT_NE(header.find(field), std::string::npos) << field << "\n" << header;
    // The Date field reads back as this year's date.
    EXPECT_GE(email.get_EmailDate().year(), 2024);
}

TEST(EmailTest, NullNativeMakesADefaultMessage) {
    // The facade given no e-mail makes a default one; a wrapped facade is owned and freed.
    auto *native = new vantrel::ClsEmail(nullptr);
    // ASSERT_NE leaves the test on failure, so the next line cannot dereference a null pointer.
    ASSERT_NE(native->getEmail2(), nullptr);
    EXPECT_EQ(native->getEmail2()->getOrigin(), 3);
    // From here on `native` is only borrowed: the adopted Email deletes it when the test ends, so
    // deleting it here as well would free it twice.
    std::unique_ptr<Email> email = NativeAccess::adopt<Email>(native);
    ASSERT_NE(email, nullptr);
    EXPECT_EQ(NativeAccess::native(email.get()), native);
    EXPECT_NE(u8(email->GetMime()).find("MIME-Version: 1.0"), std::string::npos);
    // A null native object gives a null result, not an Email wrapped around nothing. The cast
    // gives the null pointer its type.
    EXPECT_EQ(NativeAccess::adopt<Email>(static_cast<vantrel::ClsEmail *>(nullptr)), nullptr);
}

TEST(EmailTest, Recipients) {
    Email email;
    // The blanks around the name and the address are trimmed, as the getters below show.
    EXPECT_TRUE(email.AddTo("  Ann  ", "  ann@example.com "));
    // An address is not checked for an at sign; only a blank one is refused. Of these three calls
    // two add a recipient, hence the count of 2.
    EXPECT_TRUE(email.AddTo("", "no-at-sign"));
    EXPECT_FALSE(email.AddTo("Nobody", "   "));
    EXPECT_TRUE(logHas(email, "No Email Address was provided"));
    EXPECT_EQ(email.get_NumTo(), 2);
    EXPECT_EQ(u8(email.GetToAddr(0)), "ann@example.com");
    EXPECT_EQ(u8(email.GetToName(0)), "Ann");
    // An index past the end is no exception: the address reads as empty text, and GetTo gives a
    // null string.
    EXPECT_TRUE(u8(email.GetToAddr(5)).empty());
    EXPECT_TRUE(email.GetTo(5).isNull());

    EXPECT_TRUE(email.AddBcc("Hidden", "bcc@example.com"));
    EXPECT_EQ(email.get_NumBcc(), 1);
    // A Bcc recipient is counted in the object but must not show up in the MIME text, where the
    // other recipients could read it.
    EXPECT_EQ(email.GetMime().utf8().find("bcc@example.com"), std::string::npos);

    EXPECT_TRUE(email.AddMultipleCC("x@example.com, X@EXAMPLE.COM, y@example.com"));
    EXPECT_EQ(email.get_NumCC(), 2);
    // A list of nothing but commas holds no address, so the call reports failure.
    EXPECT_FALSE(email.AddMultipleCC(",,,"));

    // One string sets both values: the part in angle brackets becomes the address and the text
    // before it the name.
    email.put_From("Sender <from@example.com>");
    EXPECT_EQ(u8(email.get_FromAddress()), "from@example.com");
    EXPECT_EQ(u8(email.get_FromName()), "Sender");

    email.ClearTo();
    email.ClearCC();
    email.ClearBcc();
    // Counts are not negative, so a sum of 0 means that all three lists are empty.
    EXPECT_EQ(email.get_NumTo() + email.get_NumCC() + email.get_NumBcc(), 0);
}

TEST(EmailTest, CharsetAdoptedFromTheTextsScript) {
    struct Case {
        const char *text;
        const char *charset; // empty: none adopted
    };
    // The escapes are UTF-8. Accented Latin, Greek, Cyrillic and Hebrew text each pick the ISO
    // charset of their script. The last row mixes a Greek and a Cyrillic letter, which none of
    // those charsets can hold together, so utf-8 is expected.
    const std::vector<Case> cases = {
        {"plain ascii", ""},
        {"caf\xC3\xA9", "iso-8859-1"},
        {"\xCE\xBA\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1", "iso-8859-7"},
        {"\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "iso-8859-5"},
        {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "iso-8859-8"},
        {"\xCE\xB1 \xD0\xB1", "utf-8"},
    };
    for (const Case &c : cases) {
        // Each row gets its own Email, so a charset adopted for one text cannot influence the next
        // row.
        Email email;
        email.put_Body(c.text);
        EXPECT_EQ(u8(email.get_Charset()), c.charset) << c.text;
        // The choice of charset must not change the text itself.
        EXPECT_EQ(u8(email.get_Body()), c.text);
    }
    // A Bcc name leaves the charset alone, a To name does not.
    Email bcc;
    // Both calls use the same Cyrillic name, so the kind of recipient is the only difference
    // between them.
    bcc.AddBcc("\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "b@example.com");
    EXPECT_TRUE(u8(bcc.get_Charset()).empty());
    bcc.AddTo("\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "t@example.com");
    EXPECT_EQ(u8(bcc.get_Charset()), "iso-8859-5");
}

TEST(EmailTest, BodiesAndAlternatives) {
    Email email;
    // The HTML body comes first and the plain text is added to it. This turns the single body into
    // two alternatives, which is the step that moves a body into a part of its own.
    email.SetHtmlBody("<html><body><p>caf\xC3\xA9</p></body></html>");
    EXPECT_TRUE(email.HasHtmlBody());
    EXPECT_TRUE(email.AddPlainTextAlternativeBody("caf\xC3\xA9 plain"));
    EXPECT_EQ(email.get_NumAlternatives(), 2);
    EXPECT_TRUE(email.HasPlainTextBody());
    EXPECT_EQ(u8(email.GetPlainTextBody()), "caf\xC3\xA9 plain");
    EXPECT_NE(u8(email.GetHtmlBody()).find("caf\xC3\xA9"), std::string::npos);
    // Index 7 is past the two alternatives and gives a null string.
    EXPECT_TRUE(email.GetAlternativeBody(7).isNull());

    // The moved body part carries none of the message-level fields.
    const std::string mime = u8(email.GetMime());
    EXPECT_EQ(countOf(mime, "Message-ID:"), 1) << mime;
    EXPECT_EQ(countOf(mime, "MIME-Version:"), 1) << mime;
    EXPECT_EQ(countOf(mime, "X-Mailer:"), 1) << mime;
    EXPECT_EQ(countOf(mime, "X-Priority:"), 1) << mime;
    const size_t html = mime.find("Content-Type: text/html");
    ASSERT_NE(html, std::string::npos);
    // Steps back from the HTML part's Content-Type to the boundary line before it, so that
    // headerOf returns this part's fields alone. The search for "Date:" has to be limited in this
    // way, because the message's own header does hold a Date field.
    const size_t partStart = mime.rfind("\r\n--", html);
    const std::string partHeader = headerOf(mime, partStart);
    EXPECT_EQ(partHeader.find("Date:"), std::string::npos) << partHeader;

    // A multipart/alternative e-mail with only an HTML alternative has no plain body.
    Email htmlOnly;
    ASSERT_TRUE(htmlOnly.SetFromMimeText("MIME-Version: 1.0\r\n"
                                         "Content-Type: multipart/alternative; boundary=b1\r\n"
                                         "\r\n--b1\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n"
                                         "--b1--\r\n"));
    // Null tells a missing plain body from one that is merely empty. The byte version has no such
    // null here and returns an empty array, so the log is what gives the reason.
    EXPECT_TRUE(htmlOnly.GetPlainTextBody().isNull());
    EXPECT_FALSE(htmlOnly.HasPlainTextBody());
    EXPECT_TRUE(htmlOnly.GetMbPlainTextBody("utf-8").empty());
    // logHas looks in the last error text, so it has to follow the call it checks before another
    // call is made on the same object.
    EXPECT_TRUE(logHas(htmlOnly, "No plain-text body found. (2)"));
}

TEST(EmailTest, MultibyteBodiesAndFields) {
    Email email;
    // The literal is split before the "e" because a \x escape takes in every hex digit that
    // follows: \x9Fe would be read as one number.
    const std::string text = "Gr\xC3\xBC\xC3\x9F" "e";
    // The bytes FC and DF are one letter each in iso-8859-1 and become two bytes each in UTF-8.
    // The getters then convert the stored text to the charset asked for.
    email.SetMbPlainTextBody("iso-8859-1", bytesOf("Gr\xFC\xDF" "e"));
    EXPECT_EQ(u8(email.get_Body()), text);
    EXPECT_EQ(textOf(email.GetMbPlainTextBody("iso-8859-1")), "Gr\xFC\xDF" "e");
    EXPECT_EQ(textOf(email.GetMbPlainTextBody("utf-8")), text);

    email.put_Subject(text);
    // With an empty charset name the field comes back as UTF-8, the same bytes as in `text`.
    EXPECT_EQ(textOf(email.GetMbHeaderField("Subject", "")), text);
    EXPECT_EQ(textOf(email.GetMbHeaderField("Subject", "iso-8859-1")), "Gr\xFC\xDF" "e");
}

TEST(EmailTest, ReportBodyLeafGetsACharsetAndEncoding) {
    Email email;
    // The text leaf starts out with no charset and declares 7bit, neither of which fits the text
    // set below.
    ASSERT_TRUE(email.SetFromMimeText(
        "MIME-Version: 1.0\r\n"
        "Content-Type: multipart/report; report-type=delivery-status; boundary=r1\r\n"
        "\r\n--r1\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\nold\r\n"
        "--r1\r\nContent-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; x\r\n"
        "--r1--\r\n"));
    ASSERT_TRUE(email.IsMultipartReport());
    // On a report the new body goes into the text/plain leaf and takes the place of "old". The
    // euro sign is not in iso-8859-1, so the leaf needs a charset that can hold it.
    email.put_Body("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC");
    const std::string mime = u8(email.GetMime());
    const size_t leaf = mime.find("Content-Type: text/plain");
    ASSERT_NE(leaf, std::string::npos) << mime;
    // Reading starts at the leaf's Content-Type and stops at its empty line, so a charset in some
    // other part cannot satisfy the check.
    const std::string leafHeader = headerOf(mime, leaf);
    EXPECT_NE(leafHeader.find("charset="), std::string::npos) << leafHeader;
    // The old 7bit label has to go, since the new text has letters outside ASCII.
    EXPECT_EQ(leafHeader.find("7bit"), std::string::npos) << leafHeader;
    // Read back, the leaf gives the text that was set.
    Email back;
    ASSERT_TRUE(back.SetFromMimeText(email.GetMime()));
    EXPECT_EQ(u8(back.GetPlainTextBody()), "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC");
}

TEST(EmailTest, AttachmentsAndRelatedItems) {
    Email email;
    EXPECT_TRUE(email.AddDataAttachment("data.bin", ByteArray{0, 1, 2, 255}));
    // The text has a bare LF and a CRLF on purpose. GetAttachmentStringCrLf must turn the first
    // into CRLF without doubling the CR of the second.
    EXPECT_TRUE(email.AddStringAttachment("note.txt", "a\nb\r\nc"));
    EXPECT_TRUE(email.AddStringAttachment2("bom.txt", "x", "utf-8"));
    EXPECT_EQ(email.get_NumAttachments(), 3);
    // The parentheses keep the preprocessor from splitting the macro's arguments at the commas
    // inside the braces.
    EXPECT_EQ(email.GetAttachmentData(0), (ByteArray{0, 1, 2, 255}));
    EXPECT_EQ(email.GetAttachmentSize(0), 4);
    EXPECT_EQ(u8(email.GetAttachmentStringCrLf(1, "utf-8")), "a\r\nb\r\nc");
    // With utf-8 as the charset, a byte order mark is put before the text: "x" becomes the four
    // bytes EF BB BF 78.
    EXPECT_EQ(textOf(email.GetAttachmentData(2)), "\xEF\xBB\xBFx");
    EXPECT_EQ(u8(email.GetAttachmentFilename(1)), "note.txt");

    // Index errors: the message with the index, then "index" and the count.
    EXPECT_TRUE(email.GetAttachmentContentType(5).isNull());
    // Reading the log does not clear it, so both parts of the entry can be checked after one
    // failed call.
    EXPECT_TRUE(logHas(email, "Index out of range: no attachment at index = 5."));
    EXPECT_TRUE(logHas(email, "num_attachments"));
    // A bad index gives size 0, which an empty attachment could give too; the log tells them
    // apart.
    EXPECT_EQ(email.GetAttachmentSize(9), 0);
    EXPECT_TRUE(email.GetRelatedData(0).empty());
    EXPECT_TRUE(logHas(email, "Index out of range: no related item at index = 0."));
    // For an object result, a bad index gives a null pointer.
    EXPECT_EQ(email.GetAttachedMessage(0), nullptr);
    EXPECT_TRUE(logHas(email, "Index out of range: no attached message at index = 0."));

    // On success a content type would come back, so null marks the failure. The log must name the
    // cause, and the count must stay at 3.
    EXPECT_TRUE(email.AddFileAttachment("/nonexistent/dir/file.txt").isNull());
    EXPECT_TRUE(logHas(email, "Failed to add file attachment"));
    EXPECT_TRUE(logHas(email, "osErrorInfo: The file was not found.")) << logOf(email);
    EXPECT_EQ(email.get_NumAttachments(), 3);

    email.SetHtmlBody("<p>see the picture</p>");
    // The returned content ID is what HTML would use to refer to the picture. It comes without
    // angle brackets and must equal what GetRelatedContentID reports.
    const String cid = email.AddRelatedData("pic.png", ByteArray{0x89, 'P', 'N', 'G'});
    ASSERT_FALSE(cid.isNullOrEmpty());
    EXPECT_EQ(u8(cid).find('<'), std::string::npos);
    EXPECT_EQ(email.get_NumRelatedItems(), 1);
    EXPECT_EQ(u8(email.GetRelatedContentID(0)), u8(cid));
    EXPECT_EQ(email.GetRelatedData(0), (ByteArray{0x89, 'P', 'N', 'G'}));

    // Dropping index 0 removes data.bin, and the bad index 7 removes nothing, so 3 attachments
    // become 2.
    EXPECT_TRUE(email.DropSingleAttachment(0));
    EXPECT_FALSE(email.DropSingleAttachment(7));
    EXPECT_EQ(email.get_NumAttachments(), 2);
    email.DropAttachments();
    email.DropRelatedItems();
    EXPECT_EQ(email.get_NumAttachments() + email.get_NumRelatedItems(), 0);
}

TEST(EmailTest, AttachedMessages) {
    Email email;
    ASSERT_TRUE(email.SetFromMimeText("MIME-Version: 1.0\r\n"
                                      "Content-Type: multipart/mixed; boundary=m1\r\n"
                                      "\r\n--m1\r\nContent-Type: text/plain\r\n\r\nouter\r\n"
                                      "--m1\r\nContent-Type: message/rfc822\r\n"
                                      "Content-Disposition: attachment; filename=inner.eml\r\n"
                                      "\r\nSubject: inner one\r\n\r\ninner body\r\n"
                                      "--m1--\r\n"));
    // The message/rfc822 part is counted as an attached message; the outer text part is not.
    ASSERT_EQ(email.get_NumAttachedMessages(), 1);
    // The caller owns the returned Email. Its header and body are those of the inner message,
    // while the file name belongs to the part that encloses it.
    std::unique_ptr<Email> inner = email.GetAttachedMessage(0);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(u8(inner->get_Subject()), "inner one");
    EXPECT_EQ(u8(email.GetAttachedMessageFilename(0)), "inner.eml");
    // An attached message has origin 0, like one loaded from text and unlike a new object.
    EXPECT_EQ(NativeAccess::native(inner.get())->getEmail2()->getOrigin(), 0);
}

TEST(EmailTest, HeaderFields) {
    Email email;
    email.AddHeaderField("X-Test", "one");
    email.AddHeaderField("X-Other", "o");
    // Adding a name that is already there replaces its field. The line break is removed from the
    // value, which leaves "twoInjected: yes" on one line; if it were kept, "Injected" would become
    // a field of its own.
    email.AddHeaderField("X-Test", "two\r\nInjected: yes");
    const std::string header = u8(email.get_Header());
    EXPECT_EQ(countOf(header, "X-Test:"), 1);
    EXPECT_EQ(u8(email.GetHeaderField("X-Test")), "twoInjected: yes");
    EXPECT_EQ(header.find("\r\nInjected"), std::string::npos);
    // X-Test was added first but stands after X-Other, so a replaced field moves to the end. The
    // count above has already shown that X-Test is present; a failed find would return npos and
    // pass this check too.
    EXPECT_GT(header.find("X-Test:"), header.find("X-Other:"));

    // Names that could start a field of their own are refused, logged, and change nothing.
    for (const char *bad : {"X-A: b", "X-A\r\nBcc", "X A", "X-\x01", "Na:me"}) {
        // The whole header is compared before and after. The names hold a colon, a line break, a
        // space or a control character.
        const std::string before = u8(email.get_Header());
        email.AddHeaderField(bad, "v");
        EXPECT_EQ(u8(email.get_Header()), before) << bad;
        EXPECT_TRUE(logHas(email, "a field name cannot hold")) << bad;
    }

    // Blanks around the name are trimmed before the lookup.
    EXPECT_EQ(u8(email.GetHeaderField("  X-Other ")), "o");
    EXPECT_TRUE(email.GetHeaderField("").isNull());
    EXPECT_TRUE(logHas(email, "Field name is missing"));
    email.RemoveHeaderField("X-Other");
    EXPECT_TRUE(email.GetHeaderField("X-Other").isNull());

    // Indexes run from 0 to count - 1. X-Test was added last, so it is the last field, and index
    // count is the first one out of range.
    const int count = email.NumHeaderFields();
    ASSERT_GT(count, 0);
    EXPECT_EQ(u8(email.GetHeaderFieldName(count - 1)), "X-Test");
    EXPECT_TRUE(email.GetHeaderFieldName(count).isNullOrEmpty());

    email.put_ReturnReceipt(true);
    EXPECT_TRUE(email.get_ReturnReceipt());
    // The flag travels in the message as a header field of its own.
    EXPECT_NE(u8(email.GetMime()).find("VTX-ReturnReceipt: YES"), std::string::npos);
}

TEST(EmailTest, RemovingContentTypeKeepsAMultipartsBoundary) {
    Email email;
    ASSERT_TRUE(email.SetFromMimeText(kMultipartMixed));
    // Without its boundary a multipart could no longer be divided into parts, so the field stays
    // and the refusal is logged.
    email.RemoveHeaderField("Content-Type");
    EXPECT_TRUE(logHas(email, "keeps its type and boundary"));
    const std::string mime = u8(email.GetMime());
    EXPECT_NE(mime.find("multipart/mixed"), std::string::npos) << mime;
    // An empty boundary would show up as a line holding only "--".
    EXPECT_EQ(mime.find("\r\n--\r\n"), std::string::npos) << mime;
    Email back;
    // Reading the text back shows that the boundary in the header still matches the lines between
    // the parts.
    ASSERT_TRUE(back.SetFromMimeText(mime));
    EXPECT_EQ(back.get_NumAttachments(), 1);
    EXPECT_EQ(back.GetAttachmentData(0), (ByteArray{0, 1, 2, 3}));
    // "body text" is 9 characters long; the cut ignores a line end that may follow it.
    EXPECT_EQ(u8(back.get_Body()).substr(0, 9), "body text");

    // A single-part e-mail loses the field.
    Email single;
    single.RemoveHeaderField("Content-Type");
    EXPECT_EQ(u8(single.get_Header()).find("Content-Type:"), std::string::npos);
}

TEST(EmailTest, EncodedWords) {
    Email email;
    // Plain letters stay as they are in Q encoding, while B encoding turns the same three bytes
    // into YWJj.
    EXPECT_EQ(u8(email.QEncodeString("abc", "utf-8")), "=?utf-8?Q?abc?=");
    EXPECT_EQ(u8(email.BEncodeString("abc", "utf-8")), "=?utf-8?B?YWJj?=");
    // Latin-1 bytes, one per letter.
    EXPECT_EQ(u8(email.BEncodeString("\xC3\xA9\xC3\xA8", "iso-8859-1")), "=?iso-8859-1?B?6eg=?=");
    // QEncodeBytes takes bytes already in the named charset, so E9 is written as =E9 with no
    // conversion.
    EXPECT_EQ(u8(email.QEncodeBytes(bytesOf("\xE9"), "iso-8859-1")), "=?iso-8859-1?Q?=E9?=");
}

TEST(EmailTest, FileDistListFromTextIsShownButNotFollowed) {
    Email email;
    ASSERT_TRUE(email.SetFromMimeText("VTX-FileDistList: /etc/hosts\r\nSubject: s\r\n\r\nbody\r\n"));
    EXPECT_EQ(u8(email.get_FileDistList()), "/etc/hosts");
    vantrel::Email2 *native = NativeAccess::native(&email)->getEmail2();
    // The flag records that the path came from the message text and not from the program, so that
    // a path chosen by a sender can be told apart. Setting the property clears it.
    EXPECT_TRUE(native->getFileDistListFromText());
    email.put_FileDistList("/tmp/list.txt");
    EXPECT_FALSE(native->getFileDistListFromText());
    EXPECT_EQ(u8(email.get_FileDistList()), "/tmp/list.txt");
}

TEST(EmailTest, MimeTextInAndOut) {
    Email email;
    EXPECT_TRUE(email.SetFromMimeText(kMultipartMixed));
    EXPECT_EQ(NativeAccess::native(&email)->getEmail2()->getOrigin(), 0);
    EXPECT_EQ(u8(email.get_Subject()), "two parts");
    EXPECT_EQ(email.get_NumAttachments(), 1);

    // An 8-bit body goes out re-encoded.
    Email eight;
    ASSERT_TRUE(eight.SetFromMimeText("Content-Type: text/plain; charset=utf-8\r\n"
                                      "Content-Transfer-Encoding: 8bit\r\n\r\ncaf\xC3\xA9\r\n"));
    // The 8bit label must be gone from the output, while the body still reads back as the same
    // text.
    EXPECT_EQ(u8(eight.GetMime()).find("8bit"), std::string::npos) << u8(eight.GetMime());
    // The accented letter takes two bytes in UTF-8, so the four letters are 5 bytes long.
    EXPECT_EQ(u8(eight.get_Body()).substr(0, 5), "caf\xC3\xA9");
}

TEST(EmailTest, FailedSetFromMimeTextKeepsTheOldEmail) {
    Email email;
    email.put_Subject("kept");
    // False is not the default, so a reset by the failed load would be noticed below.
    email.put_OverwriteExisting(false);
    email.AddTo("T", "t@example.com");
    // Comparing the complete text covers the recipient and the generated fields as well as the
    // subject. It also relies on GetMime giving the same text each time for an unchanged message.
    const std::string before = u8(email.GetMime());
    // Empty text cannot be loaded; the call returns false and must leave the object as it was.
    EXPECT_FALSE(email.SetFromMimeText(""));
    EXPECT_TRUE(logHas(email, "Failed to create email object from MIME text"));
    EXPECT_EQ(u8(email.GetMime()), before);
    EXPECT_FALSE(email.get_OverwriteExisting());
    EXPECT_EQ(u8(email.get_Subject()), "kept");

    // A load that works brings back the defaults of a new e-mail object.
    EXPECT_TRUE(email.SetFromMimeText("Subject: new\r\n\r\nx\r\n"));
    EXPECT_TRUE(email.get_OverwriteExisting());
}

TEST(EmailTest, SerialisedAndReadBackGivesTheSameMime) {
    Email email;
    email.put_Subject("Gr\xC3\xBC\xC3\x9F" "e");
    email.put_From("Sender <s@example.com>");
    email.AddTo("Ann", "ann@example.com");
    email.SetHtmlBody("<p>\xE2\x82\xAC 5</p>");
    email.AddPlainTextAlternativeBody("\xE2\x82\xAC 5");
    email.AddDataAttachment("b.bin", ByteArray{1, 2, 3, 0, 200});
    email.put_ReturnReceipt(true);
    // The message travels as one string under the key "mime"; a key that was not stored reads as
    // null.
    SerializationInfo info;
    email.GetObjectData(info);
    EXPECT_FALSE(info.GetString("mime").isNull());
    EXPECT_TRUE(info.GetString("other").isNull());
    Email back(info);
    // The texts must match byte for byte, so the generated Date, Message-ID and boundaries have to
    // survive the round trip and not be made anew.
    EXPECT_EQ(u8(back.GetMime()), u8(email.GetMime()));
    EXPECT_EQ(NativeAccess::native(&back)->getEmail2()->getOrigin(), 0);

    // Copies of the info carry the value; a later AddValue replaces it.
    SerializationInfo copy = info;
    // The change must stay in the copy: the Email built from `info` below still has the first
    // subject.
    copy.AddValue("mime", "Subject: replaced\r\n\r\nx\r\n");
    EXPECT_EQ(u8(Email(copy).get_Subject()), "replaced");
    EXPECT_EQ(u8(Email(info).get_Subject()), "Gr\xC3\xBC\xC3\x9F" "e");

    // No value: a default message.
    Email fromNothing{SerializationInfo()};
    // The braces in the declaration above matter: with parentheses it would declare a function and
    // not an object.
    EXPECT_NE(u8(fromNothing.GetMime()).find("MIME-Version: 1.0"), std::string::npos);
}
