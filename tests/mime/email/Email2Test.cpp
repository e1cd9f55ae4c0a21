/*
 * Checks how an e-mail keeps its header fields and the values cached from them in step, and how it
 * derives sizes, file names, type tests and certificates. Most tests set a value one way and read
 * it back another, for example as the stored field and through a getter, so that the two cannot
 * drift apart. Each test builds its own mails. The default mailer is shared by all of them, so the
 * test that changes it has to put it back.
 */
#include "mime/email/Email2.h"
#include "crypto/certs/Certificate.h"
#include "foundation/charsets/Charset.h"
#include "foundation/log/LogNull.h"
#include "tests/mime/email/EmailTestHelp.h"
#include "tests/support/CertFixtures.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

using vantrel::Certificate;
using vantrel::Charset;
using vantrel::Email2;
using vantrel::StringBuffer;
using vantrel::test::contentType;
using vantrel::test::field;
using vantrel::test::fieldNames;
using vantrel::test::newDefault;
using vantrel::test::str;

namespace {

// Returns the charset by value, so that a table row can name it and the call can use it directly
// as an argument.
Charset charsetNamed(const char *name) {
    Charset cs;
    cs.setByName(name);
    return cs;
}

} // namespace

TEST(Email2, DefaultMessageFieldsAndIdentifiers) {
    auto email = newDefault();
    ASSERT_TRUE(email);
    // The order counts as well as the names, because fields are written in the order in which they
    // were added.
    EXPECT_EQ(fieldNames(*email),
              (std::vector<std::string>{"MIME-Version", "Date", "Message-ID", "Content-Type",
                                        "Content-Transfer-Encoding", "X-Mailer", "X-Priority"}));
    EXPECT_EQ(field(*email, "MIME-Version"), "1.0");
    EXPECT_EQ(field(*email, "Content-Type"), "text/plain");
    EXPECT_EQ(field(*email, "Content-Transfer-Encoding"), "7bit");
    EXPECT_EQ(field(*email, "X-Mailer"), Email2::kBuiltInMailer);
    EXPECT_EQ(field(*email, "X-Priority"), "3 (Normal)");
    // The 36 characters fit the text form of a GUID, 32 hex digits and 4 dashes. Only the form can
    // be checked, as the digits differ with each message.
    EXPECT_TRUE(std::regex_match(field(*email, "Message-ID"),
                                 std::regex("^<VANTREL-MID-[0-9a-f-]{36}@.+>$")))
        << field(*email, "Message-ID");
    EXPECT_STREQ(email->getCharsetName(), "");

    // The date field holds the Date header's time in UTC.
    vantrel::platform::SystemTime t;
    // Seven hours behind UTC, so 17:04:05 becomes 24:04:05, which is 00:04:05 on the next day.
    // That is why hour 0 and day 4 are expected below, while the field keeps the text as it was
    // given.
    email->setDate("Tue, 03 Jun 2008 17:04:05 -0700");
    email->getDateTime(t);
    EXPECT_EQ(t.wYear, 2008);
    EXPECT_EQ(t.wHour, 0);
    EXPECT_EQ(t.wDay, 4);
    EXPECT_EQ(field(*email, "Date"), "Tue, 03 Jun 2008 17:04:05 -0700");

    // Two messages never share a Message-ID; a Content-ID has the same form.
    auto other = newDefault();
    EXPECT_NE(field(*email, "Message-ID"), field(*other, "Message-ID"));
    // A new message has no Content-ID, as the field list above shows, so it must be generated
    // first.
    other->generateContentId();
    StringBuffer cid;
    other->getContentId(cid);
    EXPECT_TRUE(std::regex_match(str(cid), std::regex("^<VANTREL-CID-[0-9a-f-]{36}@.+>$")));
}

// The mailer name is read when a message is created. The three mails are checked only after all
// the changes, which shows that a later change does not reach an existing message.
TEST(Email2, MailerIsASetting) {
    Email2::setDefaultMailer("Example Mailer 2.0");
    auto named = newDefault();
    Email2::setDefaultMailer("");
    auto none = newDefault();
    // Null brings back the built-in name. Without this step the test of the default fields could
    // fail, depending on the order in which the tests run.
    Email2::setDefaultMailer(nullptr);
    auto back = newDefault();
    EXPECT_EQ(field(*named, "X-Mailer"), "Example Mailer 2.0");
    EXPECT_FALSE(none->getHeader().hasField("X-Mailer"));
    EXPECT_EQ(field(*back, "X-Mailer"), Email2::kBuiltInMailer);
}

// Each row builds one Content-Type and then checks it twice, as the stored field and as the
// separate values that the getters return.
TEST(Email2, ContentTypeConstruction) {
    struct Case {
        const char *what;
        const char *type;
        const char *name;
        const char *charset;
        const char *boundary;
        const char *typeParam;
        bool flowed;
        const char *expected; // the field value as stored (unfolded)
        // The charset of the part afterwards. Every mail starts with koi8-r, so that name here
        // means the call left the charset alone.
        const char *partCharset;
    };
    // Names that do not fit into quotes are written as percent codes of their UTF-8 bytes: C3 BC
    // becomes %C3%BC and a quote becomes %22. The literal with the 8-bit name is split because the
    // f after it would otherwise be read as another hex digit.
    const Case cases[] = {
        {"text with charset", "text/plain", "", "iso-8859-1", "", "", false,
         "text/plain; charset=\"iso-8859-1\"", "iso-8859-1"},
        {"text with empty charset clears the part's", "text/plain", "", "", "", "", false,
         "text/plain", ""},
        {"no charset parameter on application/pdf; the old one stays", "application/pdf", "a.pdf",
         "utf-8", "", "", false, "application/pdf;name=\"a.pdf\"", "koi8-r"},
        {"message types carry the charset", "message/rfc822", "", "utf-8", "", "", false,
         "message/rfc822; charset=\"utf-8\"", "utf-8"},
        {"multipart with boundary and type; the text type parameter clears the charset",
         "multipart/related", "", "", "B1", "text/html", false,
         "multipart/related; type=\"text/html\";boundary=\"B1\"", ""},
        {"a text type parameter lets the charset through", "multipart/related", "", "utf-8", "B",
         "text/html", false,
         "multipart/related; charset=\"utf-8\"; type=\"text/html\";boundary=\"B\"", "utf-8"},
        {"format=flowed only on text/plain", "text/plain", "", "", "", "", true,
         "text/plain;format=flowed", ""},
        {"format=flowed not on text/html", "text/html", "", "", "", "", true, "text/html", ""},
        {"an 8-bit name in the RFC 2231 form", "application/octet-stream",
         "Pr\xC3\xBC"
         "f.bin",
         "", "", "", false, "application/octet-stream;name*=utf-8''Pr%C3%BCf.bin", "koi8-r"},
        {"a quote in a name in the RFC 2231 form", "image/png", "a\"b.png", "", "", "", false,
         "image/png;name*=utf-8''a%22b.png", "koi8-r"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto email = newDefault();
        // Gives the mail a charset that no row asks for, so that "cleared", "replaced" and
        // "untouched" look different.
        email->setCharsetByName("koi8-r");
        // Set before the type is built, since the flag decides whether format=flowed is added to
        // the value.
        email->setFormatFlowed(c.flowed);
        // The arguments are type, name, protocol, micalg, charset, boundary, smime-type and type
        // parameter. Most are plain strings, so a swapped pair would still compile.
        email->setContentType(c.type, c.name, "", "", charsetNamed(c.charset), c.boundary, "",
                              c.typeParam);
        std::string value = field(*email, "Content-Type");
        // Stored values are unfolded: a fold after ';' goes (the header writer folds there).
        EXPECT_EQ(value, c.expected);
        EXPECT_STREQ(email->getCharsetName(), c.partCharset);
        EXPECT_EQ(contentType(*email), c.type);
        StringBuffer name, boundary, typeParam;
        email->getNameParam(name);
        email->getBoundary(boundary);
        email->getTypeParam(typeParam);
        // The getter returns the name as it was given, even where the field holds the percent
        // codes.
        EXPECT_EQ(str(name), c.name);
        EXPECT_EQ(str(boundary), c.boundary);
        EXPECT_EQ(str(typeParam), c.typeParam);
    }

    // An empty type keeps the current one; rebuilding keeps every value.
    auto email = newDefault();
    email->setContentType("image/gif", "x.gif", "", "", Charset(), "", "", "");
    // Only the type is kept when it is left empty; the name is taken from the new call.
    email->setContentType("", "y.gif", "", "", Charset(), "", "", "");
    EXPECT_EQ(field(*email, "Content-Type"), "image/gif;name=\"y.gif\"");
    email->setContentType("multipart/signed", "", "application/pkcs7-signature", "sha-256",
                          Charset(), "S", "signed-data", "");
    const std::string before = field(*email, "Content-Type");
    // Builds the field again from the cached values alone, so a value that was written to the
    // field but not cached would be lost here.
    email->rebuildContentType();
    EXPECT_EQ(field(*email, "Content-Type"), before);
    // Checked against the full text as well, because a parameter missing both before and after
    // would pass the comparison above. It also fixes the order and shows that micalg and
    // smime-type are written without quotes.
    EXPECT_EQ(before, "multipart/signed;boundary=\"S\";protocol=\"application/pkcs7-signature\";"
                      "micalg=sha-256;smime-type=signed-data");
    // A multipart/signed mail does not count here, unlike one whose own type is a PKCS#7
    // signature.
    EXPECT_TRUE(email->isReceivedSigned() == false);
}

TEST(Email2, HeaderFieldSettersAndRemovers) {
    auto email = newDefault();
    // A line break inside a value would end the field and start another, so CR and LF are taken
    // out wherever they stand. Nothing is put in their place, and the words join up.
    email->setHeaderField("Subject", "one\r\ntwo\rthree\n");
    EXPECT_EQ(field(*email, "Subject"), "onetwothree");
    email->setHeaderField("X-Custom", "a");
    // Subject was set before X-Custom. Setting it again removes the old field and appends the new
    // one, so it is now the last.
    email->setHeaderField("Subject", "again");
    EXPECT_EQ(fieldNames(*email).back(), "Subject") << "a field set again moves to the end";
    // Written in lower case on purpose: fields are found without regard to case.
    email->setHeaderField("x-custom", "");
    EXPECT_FALSE(email->getHeader().hasField("X-Custom")) << "an empty value only removes";
    email->setHeaderField("", "ignored");
    email->setHeaderField(nullptr, "ignored");

    // The content fields go to their setters and their cached values.
    email->setHeaderField("content-transfer-encoding", " base64 ");
    StringBuffer enc;
    // The spaces around the given value are gone, so later comparisons with the name of an
    // encoding work.
    email->getTransferEncoding(enc);
    EXPECT_EQ(str(enc), "base64");
    email->setHeaderField("Content-ID", "<id@x>");
    StringBuffer cid;
    email->getContentId(cid);
    EXPECT_EQ(str(cid), "<id@x>");
    email->setHeaderField("From", "Ann <ann@example.com>");
    StringBuffer from;
    // Setting the field also parses it: the name "Ann" is split off and only the address remains.
    email->getFromAddress(from);
    EXPECT_EQ(str(from), "ann@example.com");

    // Removing Content-Type clears its cached values except the type parameter.
    email->setContentType("multipart/related", "n", "p", "m", charsetNamed("utf-8"), "B", "s",
                          "text/html");
    // Every value is now set to something, so the checks after the removal can tell a cleared one
    // from one that was never there.
    email->setFormatFlowed(true);
    email->removeHeaderField("content-type");
    StringBuffer typeParam, boundary, name;
    email->getTypeParam(typeParam);
    email->getBoundary(boundary);
    email->getNameParam(name);
    EXPECT_EQ(str(typeParam), "text/html");
    EXPECT_EQ(str(boundary), "");
    EXPECT_EQ(str(name), "");
    EXPECT_EQ(contentType(*email), "");
    EXPECT_STREQ(email->getCharsetName(), "");
    EXPECT_FALSE(email->getFormatFlowed());

    email->setDisposition("attachment", "a.txt");
    // The disposition and the file name are kept as two values but written as one field, so
    // removing that field has to clear both.
    EXPECT_EQ(field(*email, "Content-Disposition"), "attachment; filename=\"a.txt\"");
    email->removeHeaderField("Content-Disposition");
    StringBuffer disposition, filename;
    email->getDisposition(disposition);
    email->getFilename(filename);
    // Joined, so that a single check fails if either of them is left.
    EXPECT_EQ(str(disposition) + str(filename), "");

    email->addTo("", "t@example.com");
    email->addCc("", "c@example.com");
    // To and Cc are kept as lists of recipients, and removing the field by its name has to empty
    // the list. The second call uses a different case, which must not matter.
    email->removeHeaderField("To");
    email->removeHeaderField("CC");
    EXPECT_EQ(email->getNumTo() + email->getNumCc(), 0);
    email->removeHeaderField("from");
    EXPECT_FALSE(email->hasFrom());
}

// Sizes are returned as 32-bit numbers but added up in 64 bits, and a sum that is too large is cut
// to the highest value. The test goes from small numbers that can be checked by hand to one above
// the limit.
TEST(Email2, SizesAreSummedIn64Bits) {
    // Built directly and not as a default message, so that no default fields add to the size.
    auto email = std::make_unique<Email2>();
    for (int i = 0; i < 10; ++i)
        email->setHeaderField(("X-F" + std::to_string(i)).c_str(), "v");
    const std::string body(1000, 'a');
    email->appendBody(body.data(), static_cast<uint32_t>(body.size()));
    EXPECT_EQ(email->estimateSize(), 1600);
    email->setSendSigned(true);
    email->setSendEncrypted(true);
    // The two flags together add 2000 and then scale the sum by 100/80: (1600 + 2000) * 100 / 80 =
    // 4500.
    EXPECT_EQ(email->estimateSize(), 4500);

    // 30 MB times 100 no longer wraps: the result is clamped, not negative.
    const std::string big(30u << 20, 'b');
    email->appendBody(big.data(), static_cast<uint32_t>(big.size()));
    // The sum is 31,460,880, and times 100 it is 3,146,088,000, above the 32-bit limit of
    // 2,147,483,647. The division by 80 brings it down to 39,326,100. The first operand is 64 bits
    // wide, so the expected value is worked out without wrapping too.
    EXPECT_EQ(email->estimateSize(), (int64_t{1600} + 2000 + (30 << 20)) * 100 / 80);
    // Past 2 GiB in all, from parts that borrow one block.
    for (int i = 0; i < 80; ++i) {
        auto *part = new Email2();
        part->getBodyDb().borrowData(big.data(), static_cast<uint32_t>(big.size()));
        StringBuffer ignored;
        // The part is handed over to the e-mail here and is not deleted by the test.
        email->addAttachmentPart(part, ignored);
    }
    EXPECT_EQ(email->estimateSize(), INT32_MAX);
    EXPECT_EQ(email->getSize(), INT32_MAX);

    // getSize counts name + value + 4 per field; a header-only message reports VTZ-Size.
    auto small = std::make_unique<Email2>();
    small->setHeaderField("Subject", "abc");
    small->appendBody("12345", 5);
    // The field gives 7 + 3 + 4 and the body 5, so 19 in all. The 4 fits the colon, the space and
    // the line end of a header line.
    EXPECT_EQ(small->getSize(), 7 + 3 + 4 + 5);
    small->setHeaderField("VTZ-HeaderOnly", "true");
    small->setHeaderField("VTZ-Size", "123456");
    // The stated size replaces the count, although the mail still has its five bytes of body.
    EXPECT_EQ(small->getSize(), 123456);
}

// Checks the form of the generated file names and that eight threads working on the same e-mail
// never get the same name twice.
TEST(Email2, EmlNamesDifferAcrossThreads) {
    auto email = newDefault();
    // The zone is +0000, so the time in the name is the same as in the header: 20250201_131415.
    email->setDate("Sat, 01 Feb 2025 13:14:15 +0000");
    StringBuffer name;
    email->generateEmlFilename(name);
    EXPECT_TRUE(std::regex_match(str(name), std::regex("^e_20250201_131415_[0-9a-f]{6}[0-9a-f]{3}"
                                                       "\\.eml$")))
        << str(name);

    // The counter wraps from 999 to 0: after 1000 more names the counter digits repeat.
    auto counterOf = [&] {
        StringBuffer n;
        email->generateEmlFilename(n);
        // The name ends in ".eml", four characters, and the counter is the three before it.
        // Starting 7 from the end and taking 3 cuts out exactly those.
        return str(n).substr(str(n).size() - 7, 3);
    };
    const std::string first = counterOf();
    // 999 calls here and one in the check below make 1000 steps, a full round of the counter.
    for (int i = 0; i < 999; ++i)
        counterOf();
    EXPECT_EQ(counterOf(), first);

    // One list per thread, made before the threads start. Each thread writes only to its own list,
    // so no lock is needed, and the references stay valid because the outer vector does not grow.
    std::vector<std::vector<std::string>> names(8);
    std::vector<std::thread> threads;
    for (auto &list : names)
        threads.emplace_back([&email, &list] {
            for (int i = 0; i < 1000; ++i) {
                StringBuffer n;
                email->generateEmlFilename(n);
                list.push_back(str(n));
            }
        });
    // The lists may be read only after all threads have ended.
    for (auto &t : threads)
        t.join();
    std::set<std::string> all;
    for (const auto &list : names)
        all.insert(list.begin(), list.end());
    // The set drops duplicates, so 8000 means that all names differ. The counter has only 1000
    // values and the date is the same throughout, so the six hex digits before it have to tell the
    // rest apart.
    EXPECT_EQ(all.size(), 8000u);
}

TEST(Email2, ExecutableAttachmentsAndTerms) {
    struct Case {
        const char *name;
        bool executable;
    };
    // Only the last extension counts, in any case of letters. "a.exe.txt" ends in .txt and is not
    // executable, and "exe" has no extension at all.
    const Case cases[] = {{"setup.EXE", true},  {"a.scr", true},      {"x.vbs", true},
                          {"y.pif", true},      {"a.exe.txt", false}, {"exe", false},
                          {"report.pdf", false}};
    for (const Case &c : cases) {
        auto email = newDefault();
        StringBuffer ct;
        // No content type is given, so the answer has to come from the file name.
        email->addDataAttachment(c.name, nullptr, "x", 1, ct);
        EXPECT_EQ(email->hasExecutableAttachment(), c.executable) << c.name;
    }

    auto email = newDefault();
    const std::string body = "the body";
    email->setBodyUtf8(body.data(), static_cast<uint32_t>(body.size()), false);
    email->setHeaderField("Subject", "hello");
    // Read through the interface, which sees the body and the header fields alike as named terms.
    vantrel::ExpressionTermSource &source = *email;
    StringBuffer out;
    source.getTermValue("BODY", out);
    EXPECT_EQ(str(out), "the body");
    // Cleared between the calls, so that text from the last term cannot pass for the answer to the
    // next.
    out.clear();
    source.getTermValue("subject", out);
    EXPECT_EQ(str(out), "hello");
    out.clear();
    // A field that does not exist gives an empty value and not an error.
    source.getTermValue("X-Missing", out);
    EXPECT_EQ(str(out), "");
}

TEST(Email2, EffectiveCharsetAndTypeTests) {
    auto email = newDefault();
    Charset cs;
    email->getEffectiveCharset(cs);
    // Code page 0 stands for "no charset known", the state of a new message.
    EXPECT_EQ(cs.getCodePage(), 0);
    email->setCharsetByName("windows-1252");
    email->getEffectiveCharset(cs);
    EXPECT_EQ(cs.getCodePage(), 1252);
    // Setting the charset also rewrites the Content-Type field, so the header and the cached value
    // agree.
    EXPECT_EQ(field(*email, "Content-Type"), "text/plain; charset=\"windows-1252\"");

    struct Case {
        const char *type;
        bool multipart, mixed, alternative, related, digest, report;
    };
    // The general test looks only at how the type begins, so even "multipartx" passes. The tests
    // for a subtype compare the whole value without regard to case, so "multipart/mixed; x" is
    // multipart but not mixed.
    const Case cases[] = {
        {"MULTIPART/MIXED", true, true, false, false, false, false},
        {"multipart/alternative", true, false, true, false, false, false},
        {"Multipart/Related", true, false, false, true, false, false},
        {"multipart/digest", true, false, false, false, true, false},
        {"multipart/report", true, false, false, false, false, true},
        {"multipartx", true, false, false, false, false, false},
        {"multipart/mixed; x", true, false, false, false, false, false},
        {"text/plain", false, false, false, false, false, false},
    };
    for (const Case &c : cases) {
        auto e = std::make_unique<Email2>();
        e->setContentType(c.type, "", "", "", Charset(), "", "", "");
        EXPECT_EQ(e->isMultipart(), c.multipart) << c.type;
        EXPECT_EQ(e->isMultipartMixed(), c.mixed) << c.type;
        EXPECT_EQ(e->isMultipartAlternative(), c.alternative) << c.type;
        EXPECT_EQ(e->isMultipartRelated(), c.related) << c.type;
        EXPECT_EQ(e->isMultipartDigest(), c.digest) << c.type;
        EXPECT_EQ(e->isMultipartReport(), c.report) << c.type;
    }

    auto signedMail = std::make_unique<Email2>();
    signedMail->setContentType("application/x-pkcs7-signature", "", "", "", Charset(), "", "", "");
    EXPECT_TRUE(signedMail->isReceivedSigned());
    EXPECT_FALSE(signedMail->isReceivedEncrypted());
    // The same object gets another type, so the answers follow the current Content-Type and are
    // not fixed when the mail is created.
    signedMail->setContentType("application/pkcs7-mime", "", "", "", Charset(), "", "", "");
    EXPECT_TRUE(signedMail->isReceivedEncrypted());
}

// Checks how certificates and settings go into an e-mail and come out again, and who owns them
// afterwards.
TEST(Email2, CertificatesAndCryptoSettings) {
    vantrel::LogNull log;
    const std::vector<uint8_t> der = vantrel::test::fixtureDer("leaf-email.pem");
    std::unique_ptr<Certificate> cert(
        Certificate::createFromBinary(der.data(), static_cast<uint32_t>(der.size()), log));
    ASSERT_TRUE(cert);
    StringBuffer encoded;
    ASSERT_TRUE(cert->getEncoded(encoded, log));

    auto email = newDefault();
    // The text form round-trips to a certificate with the same encoding; an empty text, a null
    // certificate and text that holds no certificate give none.
    email->setSigningCertText("stale");
    // Replaces the text set just before, so the comparison below cannot succeed with an old value.
    email->setSigningCertFrom(cert.get(), log);
    EXPECT_EQ(str(email->getSigningCertText()), str(encoded));
    std::unique_ptr<Certificate> back(email->getSigningCert(log));
    ASSERT_TRUE(back);
    StringBuffer backEncoded;
    back->getEncoded(backEncoded, log);
    // Two certificate objects are compared by their encoding, as the e-mail returns a new object
    // that the caller has to free.
    EXPECT_EQ(str(backEncoded), str(encoded));
    // The certificates for signing and for encryption are kept apart, so setting the first does
    // not provide the second.
    EXPECT_EQ(email->getEncryptCert(log), nullptr);
    email->setEncryptCertText("bm90IGEgY2VydGlmaWNhdGU=");
    EXPECT_EQ(email->getEncryptCert(log), nullptr);
    // A null certificate clears the text that the previous call left behind.
    email->setEncryptCertFrom(nullptr, log);
    EXPECT_EQ(str(email->getEncryptCertText()), "");

    // setCerts takes the non-null entries and empties the given lists; the e-mail frees them.
    vantrel::ExtPtrArray signers, encryptedFor;
    // Clones, because setCerts takes over the objects in the lists. The certificate itself still
    // belongs to the test and is cloned again later.
    signers.append(cert->clone());
    signers.append(nullptr);
    encryptedFor.append(cert->clone());
    encryptedFor.append(cert->clone());
    email->setCerts(signers, encryptedFor);
    EXPECT_EQ(signers.getSize(), 0);
    EXPECT_EQ(encryptedFor.getSize(), 0);
    // Two entries were given, but one of them was null and is skipped.
    EXPECT_EQ(email->getSignerCerts().getSize(), 1);
    EXPECT_EQ(email->getEncryptCerts().getSize(), 2);
    signers.append(cert->clone());
    // A second call replaces both lists and does not add to them. The list for encryption was
    // emptied by the first call, so the e-mail ends up with one signer and no certificate for
    // encryption.
    email->setCerts(signers, encryptedFor);
    EXPECT_EQ(email->getSignerCerts().getSize(), 1);
    EXPECT_EQ(email->getEncryptCerts().getSize(), 0);

    // Crypto settings are copied in and out.
    vantrel::CryptoSettings settings;
    settings.m_providerName.setString("provider");
    settings.m_hashAlgId = 0x800c;
    settings.m_encryptBits = 256;
    email->setCryptoSettings(settings);
    // Changed after it was handed over. If the e-mail only referred to this object, the name read
    // back below would be "changed".
    settings.m_providerName.setString("changed");
    vantrel::CryptoSettings out;
    email->getCryptoSettings(out);
    EXPECT_EQ(str(out.m_providerName), "provider");
    EXPECT_EQ(out.m_hashAlgId, 0x800c);
    EXPECT_EQ(out.m_encryptBits, 256);
}
