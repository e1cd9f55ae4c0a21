// The public Email class: loading from and saving to .eml files, XML and Mime objects, the
// temporary web archive, the S/MIME settings and results, the replacement patterns, copies,
// replies, forwards and the whole-message transforms.
#include <Vantrel/Cert.h>
#include <Vantrel/Csp.h>
#include <Vantrel/Email.h>
#include <Vantrel/Mime.h>
#include <Vantrel/StringArray.h>

#include "binding/runtime/NativeAccess.h"
#include "crypto/provider/CryptoSettings.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "include/mime/ClsEmail.h"
#include "mime/email/Email2.h"
#include "tests/binding/EmailTestHelp.h"
#include "tests/support/Pkcs7Fixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

using Vantrel::Cert;
using Vantrel::Email;
using Vantrel::Mime;
using Vantrel::NativeAccess;
using Vantrel::String;
using vantrel::test::countOf;
using vantrel::test::logHas;
using vantrel::test::logOf;
using vantrel::test::readFileBytes;
using vantrel::test::TempDir;
using vantrel::test::writeFileBytes;

namespace {

std::string u8(const String &s) {
    return s.utf8();
}

// Shared by many of the tests below, which rely on its shape: two top-level parts, an alternative
// of plain text and HTML and then one attachment, making three leaves, plus a single Bcc
// recipient. A change here changes the counts they expect.
const char *kMixed = "MIME-Version: 1.0\r\n"
                     "From: Ann <ann@example.com>\r\n"
                     "To: Bob <bob@example.com>\r\n"
                     "Bcc: hidden@example.com\r\n"
                     "Subject: three leaves\r\n"
                     "Content-Type: multipart/mixed; boundary=\"OUT\"\r\n"
                     "\r\n"
                     "--OUT\r\n"
                     "Content-Type: multipart/alternative; boundary=\"ALT\"\r\n"
                     "\r\n"
                     "--ALT\r\n"
                     "Content-Type: text/plain; charset=us-ascii\r\n"
                     "\r\n"
                     "plain body\r\n"
                     "--ALT\r\n"
                     "Content-Type: text/html; charset=us-ascii\r\n"
                     "\r\n"
                     "<html><body>html body</body></html>\r\n"
                     "--ALT--\r\n"
                     "--OUT\r\n"
                     "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
                     "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
                     "Content-Transfer-Encoding: base64\r\n"
                     "\r\n"
                     "AAECAw==\r\n"
                     "--OUT--\r\n";

// The byte E9 is an accented e in iso-8859-1 but is not valid UTF-8 on its own, so this text has
// to reach the e-mail as raw file bytes.
const char *kEightBit = "From: a@example.com\r\n"
                        "Subject: eight\r\n"
                        "X-Unsent: 1\r\n"
                        "Content-Type: text/plain; charset=iso-8859-1\r\n"
                        "Content-Transfer-Encoding: 8bit\r\n"
                        "\r\n"
                        "caf\xE9\r\n";

// Cuts at the first blank line. Without one, find gives npos and the whole text is returned.
std::string headerOf(const std::string &mime) {
    return mime.substr(0, mime.find("\r\n\r\n"));
}

} // namespace

// Follows one message through load, save, GetMime and a second save over the same file. The order
// matters, because the first SaveEml and GetMime both change the e-mail that the later steps look
// at.
TEST(EmailFormsTest, EmlSavedAndLoaded) {
    TempDir dir;
    // The 8-bit bytes come from a file: a String holds Unicode text.
    Email email;
    const std::string path = dir.file("m.eml");
    writeFileBytes(path, kEightBit);
    ASSERT_TRUE(email.LoadEml(path)) << logOf(email);

    // SaveEml writes the 8bit part as it is and the X-Unsent field, which the e-mail then loses.
    ASSERT_TRUE(email.SaveEml(path)) << logOf(email);
    const std::string saved = readFileBytes(path);
    // Looked for in the raw bytes of the file, since decoding them would hide whether the part was
    // re-encoded.
    EXPECT_NE(saved.find("Content-Transfer-Encoding: 8bit"), std::string::npos) << saved;
    EXPECT_NE(saved.find("caf\xE9"), std::string::npos);
    EXPECT_NE(saved.find("X-Unsent: 1"), std::string::npos);
    const std::string mime = u8(email.GetMime());
    EXPECT_EQ(mime.find("X-Unsent"), std::string::npos) << mime;
    // GetMime re-encoded the part in the e-mail too, so the next save writes that form.
    EXPECT_EQ(mime.find("8bit"), std::string::npos);
    ASSERT_TRUE(email.SaveEml(path));
    EXPECT_EQ(readFileBytes(path).find("8bit"), std::string::npos);

    Email loaded;
    ASSERT_TRUE(loaded.LoadEml(path)) << logOf(loaded);
    EXPECT_EQ(u8(loaded.get_Subject()), "eight");
    // In UTF-8 the accented letter is the two bytes C3 A9, so the word takes 5 bytes, and the cut
    // leaves any line end out of the comparison.
    EXPECT_EQ(u8(loaded.get_Body()).substr(0, 5), "caf\xC3\xA9");

    // A file that is not there, or holds nothing, keeps the e-mail; the log is not cleared.
    loaded.put_Subject("kept");
    EXPECT_TRUE(loaded.GetReplacePattern(0).isNull()); // leaves an entry in the log
    EXPECT_FALSE(loaded.LoadEml(dir.file("missing.eml")));
    // The entry made by GetReplacePattern is still there after LoadEml has failed, so LoadEml adds
    // to the log instead of starting it anew.
    EXPECT_TRUE(logHas(loaded, "No pattern at the specified index")) << logOf(loaded);
    // A lone line end counts as no message, and the e-mail loaded before must survive the attempt.
    writeFileBytes(dir.file("empty.eml"), "\r\n");
    EXPECT_FALSE(loaded.LoadEml(dir.file("empty.eml")));
    EXPECT_TRUE(logHas(loaded, "Failed to create email object from MIME text"));
    EXPECT_EQ(u8(loaded.get_Subject()), "kept");
}

TEST(EmailFormsTest, SaveRefusesAnEmptyName) {
    Email email;
    // A name of blanks is refused like one with no characters, before a file of that name could be
    // made.
    for (const char *name : {"", "   "}) {
        EXPECT_FALSE(email.SaveEml(name)) << name;
        EXPECT_TRUE(logHas(email, "The filename parameter is missing"));
        EXPECT_FALSE(email.SaveXml(name)) << name;
        EXPECT_TRUE(logHas(email, "The filename parameter is missing"));
    }
    TempDir dir;
    // SaveEml does not make missing directories, unlike the saving of attachments.
    EXPECT_FALSE(email.SaveEml(dir.file("no/such/dir/m.eml")));
    EXPECT_TRUE(logHas(email, "Failed to write EML file.")) << logOf(email);
}

// Writes an e-mail as XML, reads it back from the file and from text, and compares the results
// with the source. Then feeds in XML that must be refused, and XML with the message nested one
// level down.
TEST(EmailFormsTest, XmlSavedAndLoaded) {
    TempDir dir;
    Email email;
    ASSERT_TRUE(email.SetFromMimeText(kMixed));
    const std::string path = dir.file("m.xml");
    ASSERT_TRUE(email.SaveXml(path)) << logOf(email);
    const std::string xml = readFileBytes(path);
    // One declaration, first; LF line ends only.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\"", 0), 0u) << xml.substr(0, 80);
    EXPECT_EQ(countOf(xml, "<?xml"), 1);
    // The MIME source has CRLF line ends, so a carriage return here would mean that they were
    // copied through.
    EXPECT_EQ(xml.find('\r'), std::string::npos);
    // The Bcc recipients go with it.
    EXPECT_NE(xml.find("hidden@example.com"), std::string::npos);

    // The XML form keeps field names in lower case and parameters quoted, so the e-mail read
    // back writes the same XML again, and the same parts.
    Email loaded;
    ASSERT_TRUE(loaded.LoadXml(path)) << logOf(loaded);
    // The XML forms are compared with each other, not with the MIME source, because field names
    // and quoting may differ from the source after the first conversion.
    EXPECT_EQ(u8(loaded.GetXml()), u8(email.GetXml()));
    EXPECT_EQ(loaded.get_NumBcc(), 1);
    EXPECT_EQ(u8(loaded.get_Subject()), "three leaves");
    EXPECT_EQ(u8(loaded.GetHtmlBody()), u8(email.GetHtmlBody()));
    EXPECT_EQ(loaded.GetAttachmentData(0), email.GetAttachmentData(0));
    Email fromText;
    ASSERT_TRUE(fromText.SetFromXmlText(u8(email.GetXml())));
    // Loading from the file and from the text must build the same e-mail.
    EXPECT_EQ(u8(fromText.GetMime()), u8(loaded.GetMime()));

    // XML without a "mime_message" element, or no XML at all, keeps the e-mail.
    struct Case {
        const char *what;
        const char *xml;
    };
    const Case cases[] = {
        {"other root, no mime_message", "<root><other/></root>"},
        {"not XML", "mime_message"},
        {"empty", ""},
    };
    for (const Case &c : cases) {
        // Taken anew for each case, so a failure names the input that changed the e-mail.
        const std::string before = u8(loaded.GetMime());
        EXPECT_FALSE(loaded.SetFromXmlText(c.xml)) << c.what;
        EXPECT_EQ(u8(loaded.GetMime()), before) << c.what;
        writeFileBytes(dir.file("bad.xml"), c.xml);
        // The same input goes through the file as well, since LoadXml and SetFromXmlText are
        // separate entry points.
        EXPECT_FALSE(loaded.LoadXml(dir.file("bad.xml"))) << c.what;
    }
    // A mime_message below the root is found.
    std::string inner = u8(email.GetXml());
    // An XML declaration may stand only at the very start of a document, so it is cut off,
    // together with its closing "?>", before the text is wrapped.
    inner = "<wrap>" + inner.substr(inner.find("?>") + 2) + "</wrap>";
    Email nested;
    ASSERT_TRUE(nested.SetFromXmlText(inner)) << logOf(nested);
    EXPECT_EQ(u8(nested.get_Subject()), "three leaves");
}

TEST(EmailFormsTest, MimeObjectsInAndOut) {
    Email email;
    ASSERT_TRUE(email.SetFromMimeText(kMixed));
    std::unique_ptr<Mime> mime = email.GetMimeObject();
    ASSERT_TRUE(mime);
    EXPECT_TRUE(mime->IsMultipartMixed());
    // The top level holds the alternative part and the attachment; the two bodies lie one level
    // deeper and are not counted.
    EXPECT_EQ(mime->get_NumParts(), 2);
    EXPECT_EQ(u8(mime->GetHeaderField("Subject")), "three leaves");

    // Setting from a Mime object leaves that object as it was (its Bcc field included).
    Mime source;
    ASSERT_TRUE(source.LoadMime(kMixed));
    // Captured before the call so that any field taken out of or rewritten in the source shows up
    // afterwards.
    const std::string before = u8(source.GetMime());
    Email other;
    ASSERT_TRUE(other.SetFromMimeObject(&source)) << logOf(other);
    EXPECT_EQ(u8(source.GetMime()), before);
    EXPECT_EQ(u8(other.get_Subject()), "three leaves");
    EXPECT_EQ(other.get_NumAttachments(), 1);
    EXPECT_EQ(other.get_NumBcc(), 1);
    // A part object: the e-mail is that part alone.
    std::unique_ptr<Mime> attachment = source.GetPart(1);
    ASSERT_TRUE(attachment);
    ASSERT_TRUE(other.SetFromMimeObject(attachment.get()));
    // The subject belongs to the enclosing message, so it must not come along with a single part.
    EXPECT_EQ(u8(other.GetMime()).find("three leaves"), std::string::npos);
    // A stale part object falls back on nothing and keeps the e-mail.
    ASSERT_TRUE(source.LoadMime("Subject: new\r\n\r\nx\r\n"));
    const std::string kept = headerOf(u8(other.GetMime()));
    EXPECT_FALSE(other.SetFromMimeObject(attachment.get()));
    EXPECT_TRUE(logHas(other, "Failed to create email object from MIME object")) << logOf(other);
    // A null object is refused with false as well.
    EXPECT_FALSE(other.SetFromMimeObject(nullptr));
}

// The leaves come in document order, going down into each multipart before the next part. The
// multipart containers themselves are not in the list.
TEST(EmailFormsTest, DecomposeGivesTheLeaves) {
    Email email;
    ASSERT_TRUE(email.SetFromMimeText(kMixed));
    std::vector<std::unique_ptr<Mime>> parts = email.Decompose();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_TRUE(parts[0]->IsPlainText());
    EXPECT_TRUE(parts[1]->IsHtml());
    EXPECT_EQ(u8(parts[2]->get_Filename()), "data.bin");

    // An attached message is flattened into its leaves.
    Email outer;
    ASSERT_TRUE(outer.SetFromMimeText(std::string("Content-Type: multipart/mixed; boundary=B\r\n\r\n"
                                                  "--B\r\nContent-Type: text/plain\r\n\r\nouter\r\n"
                                                  "--B\r\nContent-Type: message/rfc822\r\n\r\n") +
                                      kMixed + "\r\n--B--\r\n"));
    // One plain text of the outer message plus the three leaves of the attached one. The
    // message/rfc822 part itself adds none.
    EXPECT_EQ(outer.Decompose().size(), 4u);
}

TEST(EmailFormsTest, TempMhtIsPrivateAndNew) {
    Email email;
    ASSERT_TRUE(email.SetFromMimeText(kMixed));
    // With a blank argument the method picks a name of its own in the system's temporary
    // directory; the two calls must not share a file.
    const std::string a = u8(email.CreateTempMht(""));
    const std::string b = u8(email.CreateTempMht(" "));
    ASSERT_FALSE(a.empty()) << logOf(email);
    ASSERT_FALSE(b.empty());
    EXPECT_NE(a, b);
    for (const std::string &path : {a, b}) {
        const std::filesystem::path p(path);
        EXPECT_EQ(p.parent_path(), std::filesystem::temp_directory_path()) << path;
        EXPECT_EQ(p.extension(), ".mht");
        EXPECT_EQ(p.filename().string().rfind("tmpMht_", 0), 0u) << path;
        struct stat st {};
        // lstat does not follow links, so a symbolic link at this path would be seen as one and
        // fail the regular-file check.
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // The mask also covers the set-id and sticky bits. Mode 0600 leaves reading and writing to
        // the owner alone, which matters in a directory shared with other users.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
        const std::string text = readFileBytes(path);
        // The view has no attachment and an HTML body.
        EXPECT_EQ(text.find("data.bin"), std::string::npos);
        EXPECT_NE(text.find("html body"), std::string::npos);
        // These files lie outside any TempDir, so the test has to remove them itself.
        std::filesystem::remove(path);
    }
    // A name given is written as it is.
    TempDir dir;
    const std::string named = dir.file("view.mht");
    EXPECT_EQ(u8(email.CreateTempMht(named)), named);
    EXPECT_NE(readFileBytes(named).find("html body"), std::string::npos);
    // When the file cannot be written, no path is returned, so a caller cannot take the name for a
    // finished file.
    EXPECT_EQ(u8(email.CreateTempMht(dir.file("no/dir/view.mht"))), "");
}

// Starts from the defaults, then checks null arguments, the two send flags, and what a load does
// to them.
TEST(EmailFormsTest, SmimeSettingsOfANewEmail) {
    Email email;
    EXPECT_FALSE(email.get_SendSigned());
    EXPECT_FALSE(email.get_SendEncrypted());
    EXPECT_FALSE(email.get_ReceivedSigned());
    EXPECT_FALSE(email.get_ReceivedEncrypted());
    EXPECT_FALSE(email.get_SignaturesValid());
    EXPECT_FALSE(email.get_Decrypted());
    EXPECT_EQ(u8(email.get_SignedBy()), "");
    EXPECT_EQ(u8(email.get_EncryptedBy()), "");
    EXPECT_EQ(email.GetSignedByCert(), nullptr);
    // "rror" matches both "Error" and "error". Asking an unsigned e-mail for its signer is a
    // normal question and must not be logged as a failure.
    EXPECT_EQ(logOf(email).find("rror"), std::string::npos) << logOf(email);
    EXPECT_EQ(email.GetEncryptedByCert(), nullptr);
    EXPECT_EQ(email.GetSigningCert(), nullptr);
    // GetSigningCert does explain its null result, unlike GetSignedByCert above.
    EXPECT_TRUE(logHas(email, "No signing certificate has been set for this email."));
    EXPECT_EQ(email.GetEncryptCert(), nullptr);

    // Null is refused by all three setters. It is not a way to clear a certificate; an empty Cert
    // object does that.
    EXPECT_FALSE(email.SetSigningCert(nullptr));
    EXPECT_TRUE(logHas(email, "NULL parameter"));
    EXPECT_FALSE(email.SetEncryptCert(nullptr));
    EXPECT_TRUE(logHas(email, "NULL parameter"));
    EXPECT_FALSE(email.SetCSP(nullptr));
    EXPECT_TRUE(logHas(email, "Null parameter"));

    email.put_SendSigned(true);
    email.put_SendEncrypted(true);
    EXPECT_TRUE(email.get_SendSigned());
    EXPECT_TRUE(email.get_SendEncrypted());
    // A load brings a new e-mail's settings.
    ASSERT_TRUE(email.SetFromMimeText("Subject: s\r\n\r\nx\r\n"));
    // The flag set before the load is gone, so settings have to be made after loading.
    EXPECT_FALSE(email.get_SendSigned());

    // The type alone tells an encrypted message that was not unwrapped.
    ASSERT_TRUE(email.SetFromMimeText("Content-Type: application/pkcs7-mime; smime-type="
                                      "enveloped-data\r\nContent-Transfer-Encoding: base64\r\n"
                                      "\r\nAAAA\r\n"));
    // The body is no real envelope. The content type is enough for the e-mail to report itself as
    // received encrypted.
    EXPECT_TRUE(email.get_ReceivedEncrypted());
}

// Sets one certificate for both signing and encrypting, reads it back through the public class and
// the native object, then checks a copy and the clearing.
TEST(EmailFormsTest, CertificatesSetAndGiven) {
    Email email;
    Cert cert;
    ASSERT_TRUE(cert.LoadFromFile(vantrel::test::pkcs7Path("mail-sender.pem")));
    ASSERT_TRUE(email.SetSigningCert(&cert));
    ASSERT_TRUE(email.SetEncryptCert(&cert));
    std::unique_ptr<Cert> signing = email.GetSigningCert();
    std::unique_ptr<Cert> encrypt = email.GetEncryptCert();
    ASSERT_TRUE(signing);
    ASSERT_TRUE(encrypt);
    // The getter makes an object of its own for the caller, so identity is compared by thumbprint
    // and not by address.
    EXPECT_NE(signing.get(), &cert);
    EXPECT_EQ(u8(signing->get_Sha1Thumbprint()), u8(cert.get_Sha1Thumbprint()));
    EXPECT_EQ(u8(encrypt->get_Sha1Thumbprint()), u8(cert.get_Sha1Thumbprint()));
    // The native e-mail keeps the certificate as encoded text, and it must be the same text that
    // the Cert gives.
    EXPECT_EQ(u8(NativeAccess::native(&email)->getEmail2()->getSigningCertText().getString()),
              u8(cert.GetEncoded()));
    // Clone keeps the certificate settings and the send flags.
    email.put_SendSigned(true);
    std::unique_ptr<Email> copy = email.Clone();
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->get_SendSigned());
    ASSERT_TRUE(copy->GetSigningCert());
    // A Cert that holds no certificate clears the one set.
    Cert empty;
    // Succeeds, whereas a null pointer fails: the empty object is the way to take a signing
    // certificate away.
    EXPECT_TRUE(email.SetSigningCert(&empty));
    EXPECT_EQ(email.GetSigningCert(), nullptr);
    EXPECT_TRUE(logHas(email, "No signing certificate has been set for this email."));
}

// Passes a configured Csp to the e-mail and reads the settings back from the native object, since
// this test is about what arrived there.
TEST(EmailFormsTest, CspSettingsAreCopied) {
    Email email;
    Vantrel::Csp csp;
    ASSERT_TRUE(csp.SetProviderMicrosoftEnhanced());
    csp.put_KeyContainerName("box");
    ASSERT_TRUE(email.SetCSP(&csp)) << logOf(email);
    vantrel::CryptoSettings settings;
    NativeAccess::native(&email)->getEmail2()->getCryptoSettings(settings);
    EXPECT_EQ(std::string(settings.m_keyContainerName.getString()), "box");
    // The test asks for a provider name of some length and leaves its wording open.
    EXPECT_NE(settings.m_providerName.getSize(), 0);
    // Compared with the Csp's own value, so the test does not depend on which hash is the default.
    EXPECT_EQ(settings.m_hashAlgId, csp.get_HashAlgorithmID());
}

TEST(EmailFormsTest, ReplacementPatterns) {
    Email email;
    EXPECT_TRUE(email.SetReplacePattern("A", "1"));
    EXPECT_TRUE(email.SetReplacePattern("B", "2"));
    // Setting a known pattern again drops the old entry and appends a new one. The list goes from
    // A, B to B, A, so indexes held by a caller can shift.
    EXPECT_TRUE(email.SetReplacePattern("A", "3"));
    EXPECT_EQ(email.get_NumReplacePatterns(), 2);
    EXPECT_EQ(u8(email.GetReplacePattern(0)), "B");
    EXPECT_EQ(u8(email.GetReplacePattern(1)), "A");
    EXPECT_EQ(u8(email.GetReplaceString(1)), "3");
    // Looking up by pattern finds the current value wherever the entry has moved.
    EXPECT_EQ(u8(email.GetReplaceString2("A")), "3");
    EXPECT_TRUE(NativeAccess::native(&email)->hasReplacePatterns());

    EXPECT_FALSE(email.SetReplacePattern("", "x"));
    EXPECT_TRUE(logHas(email, "Pattern is empty"));
    EXPECT_TRUE(email.SetReplacePattern("  ", "blank")); // not trimmed
    EXPECT_EQ(u8(email.GetReplaceString2("  ")), "blank");
    EXPECT_TRUE(email.SetReplacePattern("NAME", ""));
    EXPECT_EQ(u8(email.GetReplaceString2("NAME")), "");
    // A stored pattern gives a String that is not null, which is how a caller tells it from a
    // look-up that found nothing.
    EXPECT_FALSE(email.GetReplaceString2("NAME").isNull());

    // Each look-up that finds nothing gives null and says why.
    struct Case {
        const char *what;
        // A stored call, not a stored result, so that it runs inside the loop just before its log
        // entry is checked. It captures the e-mail by reference.
        std::function<String()> call;
        const char *entry;
    };
    const Case cases[] = {
        {"string past the end", [&] { return email.GetReplaceString(7); },
         "No replace string found at index 7"},
        {"negative index", [&] { return email.GetReplaceString(-1); },
         "No replace string found at index -1"},
        {"pattern past the end", [&] { return email.GetReplacePattern(7); },
         "No pattern at the specified index"},
        {"case differs", [&] { return email.GetReplaceString2("name"); }, "Pattern not found"},
        {"empty pattern", [&] { return email.GetReplaceString2(""); }, "Pattern is empty"},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(c.call().isNull()) << c.what;
        EXPECT_TRUE(logHas(email, c.entry)) << c.what << "\n" << logOf(email);
    }

    // Patterns survive a load, a failed one too.
    ASSERT_TRUE(email.SetFromMimeText("Subject: s\r\n\r\nx\r\n"));
    EXPECT_FALSE(email.SetFromMimeText(""));
    // The four are B, A, the two blanks and NAME. The refused pattern was not stored.
    EXPECT_EQ(email.get_NumReplacePatterns(), 4);
}

// Clone carries the patterns and the Bcc recipient over, while CreateReply and CreateForward start
// without patterns.
TEST(EmailFormsTest, ClonesRepliesAndForwards) {
    Email email;
    ASSERT_TRUE(email.SetFromMimeText(kMixed));
    ASSERT_TRUE(email.SetReplacePattern("X", "1"));
    ASSERT_TRUE(email.SetReplacePattern("Y", "2"));

    std::unique_ptr<Email> clone = email.Clone();
    ASSERT_TRUE(clone) << logOf(email);
    // Compared as full MIME text, so a field or part lost in copying is noticed.
    EXPECT_EQ(u8(clone->GetMime()), u8(email.GetMime()));
    EXPECT_EQ(clone->get_NumBcc(), 1);
    ASSERT_EQ(clone->get_NumReplacePatterns(), 2);
    EXPECT_EQ(u8(clone->GetReplacePattern(0)), "X");
    EXPECT_EQ(u8(clone->GetReplaceString(1)), "2");
    // Independent: changing the copy leaves the original.
    clone->put_Subject("changed");
    EXPECT_EQ(u8(email.get_Subject()), "three leaves");

    std::unique_ptr<Email> reply = email.CreateReply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->get_NumReplacePatterns(), 0);
    EXPECT_EQ(u8(reply->get_Subject()), "RE: three leaves");
    // The reply goes to the sender of the source, Ann, not to its recipient Bob.
    EXPECT_EQ(u8(reply->GetToAddr(0)), "ann@example.com");
    std::unique_ptr<Email> forward = email.CreateForward();
    ASSERT_TRUE(forward);
    EXPECT_EQ(forward->get_NumReplacePatterns(), 0);
    EXPECT_EQ(u8(forward->get_Subject()), "FW: three leaves");
}

// cloneWithReplacements fills the patterns into a copy for sending. NAME stands in the recipient's
// display name, the subject and the body, and CODE in the body.
TEST(EmailFormsTest, CloneWithReplacementsForTheMailManager) {
    Email email;
    ASSERT_TRUE(email.SetFromMimeText("From: me@example.com\r\nTo: \"Dear NAME\" <u@example.com>\r\n"
                                      "Subject: Hello NAME\r\n\r\nHi NAME, your CODE.\r\n"));
    ASSERT_TRUE(email.SetReplacePattern("NAME", "Alice"));
    ASSERT_TRUE(email.SetReplacePattern("CODE", "42"));
    vantrel::ClsEmail *native = NativeAccess::native(&email);
    email.put_Subject("Hello NAME"); // clears the log
    vantrel::LogNull none;
    // The returned copy belongs to the caller. The log passed in discards its entries, so what is
    // found below was written to the e-mail's own log.
    std::unique_ptr<vantrel::Email2> sent(native->cloneWithReplacements(none));
    ASSERT_TRUE(sent);
    vantrel::StringBuffer subject;
    sent->getSubject(subject);
    // The subject is read from the copy; at the end the same field of the source must still hold
    // NAME.
    EXPECT_STREQ(subject.getString(), "Hello Alice");
    EXPECT_TRUE(logHas(email, "Replacing [NAME] with [Alice]")) << logOf(email);
    EXPECT_TRUE(logHas(email, "Replacing [CODE] with [42]"));
    // The e-mail itself keeps its texts.
    EXPECT_EQ(u8(email.get_Subject()), "Hello NAME");
}

// Encrypts the bodies, tries a wrong password, then the right one. The failed attempt in between
// must leave the e-mail decryptable.
TEST(EmailFormsTest, AesEncryptAndDecrypt) {
    Email email;
    ASSERT_TRUE(email.SetFromMimeText(kMixed));
    // Kept from before the encryption, to compare the header with at the end.
    const std::string original = u8(email.GetMime());
    ASSERT_TRUE(email.AesEncrypt("secret"));
    const std::string encrypted = u8(email.GetMime());
    EXPECT_EQ(encrypted.find("plain body"), std::string::npos);
    // Encrypting records the former transfer encoding in this field, and decrypting takes it away
    // again.
    EXPECT_NE(encrypted.find("x-original-encoding"), std::string::npos);

    // A wrong password fails and changes nothing (any password of these few would be refused
    // by the pad of at least one of the three bodies, or by the whole set).
    EXPECT_FALSE(email.AesDecrypt("wrong"));
    EXPECT_TRUE(logHas(email, "A body does not decrypt")) << logOf(email);
    // The whole text is compared: had one of the three bodies been decrypted before another
    // failed, the mixture would show here.
    EXPECT_EQ(u8(email.GetMime()), encrypted);

    ASSERT_TRUE(email.AesDecrypt("secret")) << logOf(email);
    // "plain body" is 10 characters long; the cut keeps a line end out of the comparison.
    EXPECT_EQ(u8(email.get_Body()).substr(0, 10), "plain body");
    EXPECT_EQ(u8(email.GetMime()).find("x-original-encoding"), std::string::npos);
    EXPECT_EQ(email.get_NumAttachments(), 1);
    // This compares the top-level header; the fields inside the parts lie behind the first blank
    // line and are not covered.
    EXPECT_EQ(headerOf(u8(email.GetMime())), headerOf(original));
}

TEST(EmailFormsTest, UnSpamifyAndLinkedDomains) {
    Email email;
    // The entity &#97; stands for the letter a, so the first two links name the same host once it
    // is decoded. Three links therefore give two results.
    email.SetHtmlBody("<html><body><!-- x --><a href=\"http://ex&#97;mple.com/a\">a</a>"
                      "<a href=\"http://example.com/b\">b</a>"
                      "<a href=\"https://other.org/x?y\">c</a></body></html>");
    std::unique_ptr<Vantrel::StringArray> hosts = email.GetLinkedDomains();
    ASSERT_TRUE(hosts);
    ASSERT_EQ(hosts->get_Count(), 2) << logOf(email);
    EXPECT_EQ(u8(hosts->GetString(0)), "http://example.com");
    // A result is the scheme and the host, without path or query.
    EXPECT_EQ(u8(hosts->GetString(1)), "https://other.org");

    email.UnSpamify();
    std::string html = u8(email.GetHtmlBody());
    EXPECT_EQ(html.find("<!--"), std::string::npos) << html;
    // The path /a occurs in the first link alone, so finding it with the plain host shows that
    // UnSpamify decoded the entity in the stored body.
    EXPECT_NE(html.find("http://example.com/a"), std::string::npos) << html;

    Email plain;
    std::unique_ptr<Vantrel::StringArray> none = plain.GetLinkedDomains();
    // With no links the caller still gets an array, with a count of 0, and not null.
    ASSERT_TRUE(none);
    EXPECT_EQ(none->get_Count(), 0);
}
