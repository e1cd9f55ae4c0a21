// E-mail read from MIME text, bytes and POP3 responses: normalisation, uuencoded files,
// attached messages, the library's own fields and the S/MIME results kept in the e-mail.
#include "mime/email/Email2.h"

#include "crypto/certs/Certificate.h"
#include "crypto/certs/CertificateStore.h"
#include "foundation/log/Logger.h"
#include "mime/message/MimeMessage2.h"
#include "platform/system/Registry.h"
#include "tests/mime/email/EmailTestHelp.h"
#include "tests/support/LogText.h"
#include "tests/support/Pkcs7Fixtures.h"
#include "tests/support/SmimeMessages.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace vantrel;
using test::field;
using test::logText;
using test::shape;
using test::str;

namespace {

// The text passes through a C string, so it ends at the first zero byte; tests that need such
// bytes must write them in another way. By default signed or encrypted mail is left wrapped. The
// third argument of createFromMimeText stays false here, so a test that wants signers put into the
// library's store has to call it directly.
std::unique_ptr<Email2> fromText(const std::string &text, bool unwrap = false,
                                 Logger *log = nullptr) {
    const StringBuffer sb(text.c_str());
    return std::unique_ptr<Email2>(Email2::createFromMimeText(sb, unwrap, false, log));
}

// The e-mail is passed as the node to search as well as the object asked. When there is no plain
// text the result is an empty string.
std::string plainBody(Email2 &email) {
    StringBuffer out;
    email.getPlainTextBody(&email, out);
    return str(out);
}

std::string filenameOf(Email2 &part) {
    StringBuffer out;
    part.getAttachmentFilename(out);
    return str(out);
}

} // namespace

// In a POP3 response a line starting with a dot is sent with one more dot, and a line holding a
// single dot ends the message. So "..dotted" is read as ".dotted", "...two" as "..two", and what
// follows the end line is ignored. Dots further inside a line are left alone.
TEST(Email2FromMime, Pop3ResponseLosesItsDotStuffingAndOnlyItsLineEnd) {
    struct Case {
        const char *what;
        std::string response;
        // Removes at most one line end, either CR LF or a bare LF. For "abc" followed by LF the
        // result must be "abc"; always cutting two bytes would give "ab".
        bool dropFinalLineEnd;
        std::string body;
    };
    const Case cases[] = {
        {"dot-stuffed lines and the end line",
         "Subject: s\r\n\r\nline\r\n..dotted\r\n...two\r\n.\r\nafter the end\r\n", false,
         "line\r\n.dotted\r\n..two\r\n"},
        {"a final CR LF dropped", "Subject: s\r\n\r\nabc\r\n", true, "abc"},
        {"a final bare LF dropped, not the byte before it", "Subject: s\n\nabc\n", true, "abc"},
        {"no final line end: nothing dropped", "Subject: s\r\n\r\nabc", true, "abc"},
        {"a dot inside a line stays", "Subject: s\r\n\r\na..b\r\n", false, "a..b\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Email2> email(Email2::createFromPop3Text(
            c.response.c_str(), c.dropFinalLineEnd, false, false, nullptr));
        ASSERT_TRUE(email);
        EXPECT_EQ(str(email->getBodyDb()), c.body);
    }
}

TEST(Email2FromMime, NormalisationOfTheTree) {
    struct Case {
        const char *what;
        std::string text;
        // Content types in document order, with one leading dot for each level below the root:
        // "..text/plain" is a grandchild of the root.
        std::string shape;
    };
    // A message that is nothing but an attachment is wrapped in multipart/mixed behind an added
    // text part, so it has both a body and a file. An opaque S/MIME message is exempt and stays
    // the root. A plain and an HTML part become a multipart/alternative; if another file is
    // present, the pair is grouped in front of it, even when the file stood between them.
    const Case cases[] = {
        {"a message that is one attachment",
         "Content-Type: application/pdf; name=\"a.pdf\"\r\n"
         "Content-Disposition: attachment; filename=\"a.pdf\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n",
         "multipart/mixed .text/plain .application/pdf"},
        {"a single opaque S/MIME attachment stays",
         "Content-Type: application/pkcs7-mime; smime-type=enveloped-data\r\n"
         "Content-Disposition: attachment; filename=\"smime.p7m\"\r\n\r\nxx\r\n",
         "application/pkcs7-mime"},
        {"a plain and an HTML part of a mixed message",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
         "plain\r\n--b\r\nContent-Type: text/html\r\n\r\n<b>html</b>\r\n--b--\r\n",
         "multipart/alternative .text/plain .text/html"},
        {"the same beside an attachment",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
         "plain\r\n--b\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; "
         "filename=x.pdf\r\n\r\npdf\r\n--b\r\nContent-Type: text/html\r\n\r\n<b>html</b>\r\n--b--"
         "\r\n",
         "multipart/mixed .multipart/alternative ..text/plain ..text/html .application/pdf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto email = fromText(c.text);
        ASSERT_TRUE(email);
        EXPECT_EQ(shape(*email), c.shape);
    }
    // The one-attachment message keeps its file: name, bytes and disposition.
    auto email = fromText(cases[0].text);
    ASSERT_EQ(email->getNumAttachments(), 1);
    EXPECT_EQ(filenameOf(*email->getAttachment(0)), "a.pdf");
    // The body is stored decoded: the base64 text of the part stands for these five bytes.
    EXPECT_EQ(str(email->getAttachment(0)->getBodyDb()), "%PDF-");
    // Recipients of several fields are read once each, duplicates kept.
    auto two = fromText("To: a@x.test\r\nTo: b@x.test, a@x.test\r\nCc: c@x.test\r\nBcc: d@x.test"
                        "\r\n\r\nbody\r\n");
    // One address from the first To field and two from the second; the repeated one counts again.
    EXPECT_EQ(two->getNumTo(), 3);
    EXPECT_EQ(two->getNumCc(), 1);
    EXPECT_EQ(two->getNumBcc(), 1);
    EXPECT_FALSE(two->getHeader().hasField("Bcc")) << "BCC is not part of the header";
}

// Four ways in which mail carries a file outside an ordinary encoded attachment. All must end the
// same way: one attachment with the right name and decoded bytes, and a plain text body without
// any trace of the file.
TEST(Email2FromMime, FilesCarriedInsideTheText) {
    struct Case {
        const char *what;
        std::string text;
        std::string plain;
        std::string filename;
        std::string data;
    };
    // The first character of a uuencoded line gives its length: ")" has code 41, and 41 - 32 = 9,
    // the size of "hello uu" with its line feed. Of the AppleDouble pair only the data fork is
    // kept, since one attachment is expected and its data is "FORK".
    const Case cases[] = {
        {"a uuencoded block in a plain body",
         "Subject: uu\r\nContent-Type: text/plain\r\n\r\nSee the file.\r\n\r\n"
         "begin 644 hello.txt\r\n):&5L;&\\@=74*\r\n`\r\nend\r\n",
         "See the file.\r\n\r\n", "hello.txt", "hello uu\n"},
        {"an X-UUencode part",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
         "text\r\n--b\r\nContent-Type: application/octet-stream; name=hello.txt\r\n"
         "Content-Transfer-Encoding: X-UUencode\r\nContent-Disposition: attachment; "
         "filename=hello.txt\r\n\r\nbegin 644 hello.txt\r\n):&5L;&\\@=74*\r\n`\r\nend\r\n--b--\r\n",
         "text", "hello.txt", "hello uu\n"},
        {"one file sent as the message",
         "X-MS-Has-Attach: yes\r\nContent-Type: application/octet-stream\r\n"
         "Content-Disposition: attachment; filename=\"data.bin\"\r\n\r\nDATA",
         "", "data.bin", "DATA"},
        {"the data fork of an AppleDouble file",
         "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
         "text\r\n--b\r\nContent-Type: multipart/appledouble; boundary=ad\r\n\r\n--ad\r\n"
         "Content-Type: application/applefile\r\n\r\nRESOURCE\r\n--ad\r\n"
         "Content-Type: application/octet-stream\r\nContent-Disposition: inline; "
         "filename=\"doc.txt\"\r\n\r\nFORK\r\n--ad--\r\n--b--\r\n",
         "text", "doc.txt", "FORK"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto email = fromText(c.text);
        ASSERT_TRUE(email);
        std::string plain = plainBody(*email);
        EXPECT_EQ(plain, c.plain) << shape(*email);
        ASSERT_EQ(email->getNumAttachments(), 1) << shape(*email);
        Email2 *file = email->getAttachment(0);
        EXPECT_EQ(filenameOf(*file), c.filename);
        EXPECT_EQ(str(file->getBodyDb()), c.data);
        // Holds for the uuencoded block, which has no disposition to begin with, and for the data
        // fork, which was declared inline.
        StringBuffer disposition;
        file->getDisposition(disposition);
        EXPECT_EQ(str(disposition), "attachment");
    }
}

TEST(Email2FromMime, FilesThatReadLikeUuencodeStayWhole) {
    // The literal is split after the fourth byte because a hex escape takes as many hex digits as
    // follow, and the "b" and "e" of "begin" are hex digits. The data has no zero byte, so it
    // passes through fromText whole.
    const std::string bytes = "PK\x03\x04"
                              "begin 644 inner.txt\r\n):&5L;&\\@=74*\r\n`\r\nend\r\nZZ";
    // Both encodings mean that the bytes stand as they are. The block inside must not be decoded
    // or cut out, and the bytes before and after it must survive too.
    for (const char *encoding : {"binary", "8bit"}) {
        SCOPED_TRACE(encoding);
        auto email = fromText("Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n"
                              "Content-Type: text/plain\r\n\r\ntext\r\n--b\r\n"
                              "Content-Type: application/zip; name=a.zip\r\n"
                              "Content-Transfer-Encoding: " +
                              std::string(encoding) +
                              "\r\nContent-Disposition: attachment; filename=a.zip\r\n\r\n" +
                              bytes + "\r\n--b--\r\n");
        ASSERT_EQ(email->getNumAttachments(), 1);
        EXPECT_EQ(str(email->getAttachment(0)->getBodyDb()), bytes);
    }
}

TEST(Email2FromMime, ExtractUuencodedFilesMakesBodyAndFiles) {
    // The data line of page.htm ends in two spaces that belong to the encoding and must not be
    // trimmed. Its length character "<" has code 60, so it holds 60 - 32 = 28 bytes; these need
    // ten groups of four characters, and the spaces complete the last group.
    const std::string text = "Intro text.\r\nbegin 644 a.txt\r\n):&5L;&\\@=74*\r\n`\r\nend\r\n"
                             "middle\r\nbegin 600 page.htm\r\n"
                             "</&AT;6P^/&)O9'D^:&D\\+V)O9'D^/\"]H=&UL/@  \r\n`\r\nend\r\n";
    auto email = test::newDefault();
    // Text without a block returns false, and the same e-mail is then used for the real
    // extraction.
    EXPECT_FALSE(Email2::extractUuencodedFiles(StringBuffer("no blocks here"), *email));
    ASSERT_TRUE(Email2::extractUuencodedFiles(StringBuffer(text.c_str()), *email));
    // The body is the text before the first block, without the line end that led to it; "middle",
    // between the blocks, does not appear in it.
    EXPECT_EQ(plainBody(*email), "Intro text.");
    // Two files are extracted but one attachment is counted, because the HTML file becomes the
    // HTML body of the e-mail.
    ASSERT_EQ(email->getNumAttachments(), 1);
    EXPECT_EQ(filenameOf(*email->getAttachment(0)), "a.txt");
    StringBuffer html;
    ASSERT_TRUE(email->getHtmlBody(email.get(), html));
    EXPECT_NE(str(html).find("<body>hi</body>"), std::string::npos) << str(html);
}

TEST(Email2FromMime, AttachedMessagesAreReadAgain) {
    // Written with bare LF line ends, so finding CR LF in the attached part later proves that it
    // was converted.
    const std::string inner = "Subject: inner\nVTX-Note: inner's own\nX-Mailer: ActiveX Control\n"
                              "\nline one\nline two\n";
    const std::string text = "Subject: outer\r\nVTX-Note: outer's own\r\n"
                             "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                             "--b\r\nContent-Type: text/plain\r\n\r\nsee attached\r\n"
                             "--b\r\nContent-Type: message/rfc822\r\n\r\n" +
                             inner + "\r\n--b--\r\n";
    auto email = fromText(text);
    ASSERT_TRUE(email);
    EXPECT_EQ(field(*email, "VTX-Note"), "outer's own") << "text read as it is keeps them";
    ASSERT_EQ(email->getNumAttachedMessages(), 1);
    // The attached message now stands in CR LF form.
    const Email2 *part = email->getPart(1);
    ASSERT_TRUE(part);
    EXPECT_NE(str(part->getBodyDb()).find("line one\r\nline two"), std::string::npos);
    Logger log;
    std::unique_ptr<Email2> read(email->getAttachedMessage(0, log));
    ASSERT_TRUE(read);
    EXPECT_EQ(field(*read, "Subject"), "inner");
    EXPECT_FALSE(read->getHeader().hasField("VTX-Note")) << "an attached message's are dropped";
    EXPECT_EQ(field(*read, "X-Mailer"), Email2::getDefaultMailer()) << "a control's name goes";

    // Attached messages nested far past the cap are read in bounded work.
    std::string deep = "Subject: innermost\n\nbottom\n";
    // Each pass wraps the text so far in one more message, which gives ten levels more than the
    // cap. The outermost one ends up with the highest number.
    for (int i = 0; i < Email2::kMaxAttachedNesting + 10; ++i)
        deep = "Subject: level " + std::to_string(i) + "\nContent-Type: message/rfc822\n\n" + deep;
    auto nested = fromText(deep);
    ASSERT_TRUE(nested);
    EXPECT_NE(str(nested->getBodyDb()).find("\r\nContent-Type: message/rfc822\r\n"),
              std::string::npos);
}

// Reading plain MIME text keeps the library's own fields but remembers that the recipient file
// came from the text, so a caller can tell it from one it set itself. Reading a POP3 response
// drops these fields, and then there is nothing to remember.
TEST(Email2FromMime, LibraryFieldsOfReceivedMail) {
    const std::string text = "Subject: s\r\nVTX-FileDistList: /etc/passwd\r\nvtz-size: 9\r\n"
                             "VTX-Bcc: hidden@x.test\r\n\r\nbody\r\n";
    auto fromMime = fromText(text);
    EXPECT_TRUE(fromMime->getFileDistListFromText());
    EXPECT_EQ(field(*fromMime, "VTX-FileDistList"), "/etc/passwd");
    fromMime->setHeaderField("VTX-FileDistList", "/tmp/mine.txt");
    EXPECT_FALSE(fromMime->getFileDistListFromText()) << "a list the caller sets is its own";

    std::unique_ptr<Email2> pop(
        Email2::createFromPop3Text(text.c_str(), false, false, false, nullptr));
    for (const char *name : {"VTX-FileDistList", "VTZ-Size", "VTX-Bcc"})
        EXPECT_FALSE(pop->getHeader().hasField(name)) << name;
    EXPECT_EQ(field(*pop, "Subject"), "s");
    EXPECT_FALSE(pop->getFileDistListFromText());

    auto plain = fromText("Subject: s\r\n\r\nbody\r\n");
    EXPECT_FALSE(plain->getFileDistListFromText());
    EXPECT_FALSE(test::newDefault()->getFileDistListFromText());
}

TEST(Email2FromMime, OddBodies) {
    std::string html = "Content-Type: text/html\r\nContent-Transfer-Encoding: binary\r\n\r\n";
    // Each character is followed by the marker for a zero byte, because a real one would end the C
    // string in fromText. The pairs form UTF-16LE text, which must come out as UTF-8 with the
    // charset name changed to match.
    for (char c : std::string("<p>hi</p>")) {
        html.push_back(c);
        html += MimeMessage2::kNulMarker;
    }
    auto email = fromText(html);
    ASSERT_TRUE(email);
    EXPECT_EQ(str(email->getBodyDb()), "<p>hi</p>") << "UTF-16LE HTML read as such";
    EXPECT_STREQ(email->getCharsetName(), "utf-8");
}

namespace {

// Prepares the trusted root and a signer whose private key is installed, so mail encrypted for the
// signer can be decrypted in the tests. The members are destroyed in reverse order, so the
// certificate is released before the roots.
struct Email2Smime : ::testing::Test {
    test::CryptoRoots roots;
    std::unique_ptr<Certificate> signer;
    void SetUp() override {
        test::trustPkcs7Root(roots);
        signer = test::installWithKey("signer");
    }
};

// A complete MIME entity with its own header, blank line and body. It has no Subject, so a subject
// seen after unwrapping must come from the outer header.
const std::string kContent = "Content-Type: text/plain\r\n\r\nThe signed text.\r\n";
// Ends after a field line without a blank line, since the S/MIME fields have to follow in the same
// header.
const std::string kOuter = "From: Signer <signer@example.org>\r\nSubject: secure\r\n"
                           "Message-ID: <id-1@example.org>\r\n";

} // namespace

TEST_F(Email2Smime, ResultsAndTheirLog) {
    // Created without installing a key, unlike the signer, so mail encrypted for it cannot be
    // opened here.
    std::unique_ptr<Certificate> stranger = test::pkcs7Cert("stranger");
    struct Case {
        const char *what;
        std::string text;
        // True in every case, also when no signature was seen: it reports that none failed, not
        // that one exists.
        bool valid;
        // Likewise true for mail that was only signed, as no encrypted data was left unopened.
        bool decrypted;
        // Counts what unwrapping could see. A signature inside an envelope for someone else stays
        // hidden and counts as 0; one placed around such an envelope is still found and counts as
        // 1.
        int numSigned, numEncrypted;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"signed",
         test::detachedSigned(kContent, *signer, kOuter),
         true,
         true,
         1,
         0,
         {"A digitally signed email was received", "All signatures are valid",
          "num_parts_signed: 1", "from: signer@example.org", "message_id: id-1@example.org"}},
        {"encrypted",
         test::enveloped(kContent, *signer, kOuter),
         true,
         true,
         0,
         1,
         {"An encrypted email was received", "All data successfully decrypted",
          "num_parts_encrypted: 1"}},
        {"signed and encrypted",
         test::enveloped(test::opaqueSigned(kContent, *signer), *signer, kOuter),
         true,
         true,
         1,
         1,
         {"A signed and encrypted email was received", "All signatures are valid",
          "All data successfully decrypted"}},
        {"signed and encrypted for someone else",
         test::enveloped(test::opaqueSigned(kContent, *signer), *stranger, kOuter),
         true,
         false,
         0,
         1,
         {"certsWithPrivateKeys", "An encrypted email was received", "Not all data was decrypted"}},
        {"signed over an envelope for someone else",
         test::detachedSigned(test::enveloped(kContent, *stranger), *signer, kOuter),
         true,
         false,
         1,
         1,
         {"A signed and encrypted email was received", "All signatures are valid",
          "Not all data was decrypted"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Logger log;
        auto email = fromText(c.text, true, &log);
        ASSERT_TRUE(email);
        const std::string text = logText(log);
        EXPECT_EQ(email->getSignaturesValid(), c.valid) << text;
        EXPECT_EQ(email->getDecrypted(), c.decrypted) << text;
        EXPECT_EQ(email->isReceivedSigned(), c.numSigned > 0);
        EXPECT_EQ(email->getSignerCerts().getSize(), c.numSigned);
        // A recipient certificate is recorded only when decryption succeeded; an envelope that
        // stays closed adds none, although the mail still counts as received encrypted.
        EXPECT_EQ(email->getEncryptCerts().getSize(), c.decrypted ? c.numEncrypted : 0);
        EXPECT_EQ(email->isReceivedEncrypted(), c.numEncrypted > 0);
        EXPECT_TRUE(test::appearsInOrder(text, c.logged)) << text;
        EXPECT_NE(text.find("security"), std::string::npos);
        // Only opened mail shows the inner text. The Subject check proves that the outer fields
        // survive when the content takes the place of the wrapper.
        if (c.decrypted) {
            EXPECT_EQ(plainBody(*email), "The signed text.\r\n");
            EXPECT_EQ(field(*email, "Subject"), "secure");
        }
    }
}

// A valid signature by somebody other than the stated sender is reported in the log only; the
// signature flag stays true, so a caller who relies on the flag alone does not learn of the
// mismatch.
TEST_F(Email2Smime, SignerMustCarryTheSenderAddress) {
    std::unique_ptr<Certificate> elsewhere = test::installWithKey("elsewhere");
    struct Case {
        const char *what;
        std::string header;
        bool logged;
    };
    const Case cases[] = {
        {"From is the signer's", "From: Else <elsewhere@example.org>\r\n", false},
        {"From is another's", "From: signer@example.org\r\n", true},
        {"Sender is the signer's",
         "From: signer@example.org\r\nSender: Else <elsewhere@example.org>\r\n", false},
        {"no From at all", "Subject: x\r\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Logger log;
        auto email = fromText(test::detachedSigned(kContent, *elsewhere, c.header), true, &log);
        ASSERT_TRUE(email);
        EXPECT_TRUE(email->getSignaturesValid()) << "the flag does not change";
        EXPECT_EQ(logText(log).find("The signer's certificate does not carry the From address") !=
                      std::string::npos,
                  c.logged)
            << logText(log);
    }
}

// A detached signature covers the exact bytes of the content part, so writing the 8-bit text in
// another encoding would break it. The e-mail is read without unwrapping, rendered, parsed again
// and verified, with the signature part in either position.
TEST_F(Email2Smime, SignedMailLeftWrappedStillVerifies) {
    for (bool signatureFirst : {false, true}) {
        SCOPED_TRACE(signatureFirst ? "signature part first" : "content part first");
        // 8-bit content that a rendering would otherwise re-encode.
        const std::string content = "Content-Type: text/plain; charset=utf-8\r\n"
                                    "Content-Transfer-Encoding: 8bit\r\n\r\nGr\xC3\xBC\xC3\x9F"
                                    "e\r\n";
        auto email = fromText(test::detachedSigned(content, *signer, kOuter, signatureFirst));
        ASSERT_TRUE(email);
        ASSERT_TRUE(email->isMultipartSigned());
        // The last argument of getMime is tried both ways; even when it is true the signed part
        // must come out unchanged.
        for (bool reencode : {false, true}) {
            StringBuffer mime;
            email->getMime(email.get(), mime, nullptr, nullptr, 0, reencode);
            MimeMessage2 tree;
            tree.loadMimeSb(mime, nullptr);
            Logger log;
            EXPECT_TRUE(tree.verifyDetachedSignatures(&log)) << logText(log) << str(mime);
        }
    }
}

TEST_F(Email2Smime, LibraryStoreReceivesTheSigners) {
    Logger log;
    const std::string text = test::detachedSigned(kContent, *signer, kOuter);
    // Called directly because fromText passes false for the third argument, and it is true here so
    // that the signer's certificate ends up in the library's store.
    std::unique_ptr<Email2> stored(
        Email2::createFromMimeText(StringBuffer(text.c_str()), true, true, &log));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->getSignaturesValid()) << logText(log);
    std::unique_ptr<CertificateStore> library(CertificateStore::openLibraryStore(true, log));
    ASSERT_TRUE(library) << logText(log);
    EXPECT_EQ(library->getNumCertificates(), 1);

    // A machine registry that cannot be written: logged, and the unwrap goes on.
    const std::string blocker = roots.dir.file("not-a-directory");
    // An ordinary file is put where the registry path needs a directory, so nothing can be created
    // below it and opening the store for the machine fails.
    test::writeFileBytes(blocker, "x");
    platform::setRegistryRoots(roots.hkcu.c_str(), (blocker + "/hklm").c_str());
    Logger refused;
    std::unique_ptr<Email2> still(
        Email2::createFromMimeText(StringBuffer(text.c_str()), true, true, &refused));
    // The registry roots are global state. They are put back before the first ASSERT, which would
    // otherwise leave the test with the broken path still set.
    platform::setRegistryRoots(roots.hkcu.c_str(), roots.hklm.c_str());
    ASSERT_TRUE(still);
    EXPECT_NE(logText(refused).find("The library's certificate store could not be opened"),
              std::string::npos)
        << logText(refused);
    // The failed store affects only the saving of certificates: the signature is still recorded
    // and the content still replaces the signed wrapper.
    EXPECT_TRUE(still->isReceivedSigned());
    EXPECT_STREQ(still->getContentType(), "text/plain");
}
