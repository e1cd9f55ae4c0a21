/*
 * Turns an e-mail into signed, detached-signed and encrypted S/MIME messages and checks each
 * result by verifying or decrypting it again. A test first puts certificates into the stores,
 * builds a mail, calls a create method that returns a new e-mail or null, and then reads both the
 * result and the log. The stores have to be filled before the create call, because the search for
 * certificates runs inside it. The fixture tests follow one long scenario each, while the table
 * tests run many small ones and set up fresh crypto roots for every row.
 */
#include "mime/email/Email2.h"

#include "crypto/certs/Certificate.h"
#include "crypto/certs/VT_Crypt.h"
#include "crypto/provider/CryptoSettings.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "platform/certs/CmsMessage.h"
#include "platform/crypto/CryptProvider.h"
#include "platform/crypto/KeyContainers.h"
#include "platform/system/UserName.h"
#include "tests/mime/email/EmailTestHelp.h"
#include "tests/support/LogText.h"
#include "tests/support/MailPki.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vantrel;
using test::field;
using test::fieldNames;
using test::logText;
using test::str;

namespace {

// The DER bytes of a PKCS#7 body.
std::vector<uint8_t> derOf(const Email2 &email) {
    // The bytes are copied, so the vector stays valid after the e-mail is gone.
    const DataBuffer &body = email.getBodyDb();
    return std::vector<uint8_t>(body.getData2(), body.getData2() + body.getSize());
}

// Gives the names whose key opens the envelope, in the order of the candidates and not in the
// order of the envelope. An expected list must therefore follow the order of the candidate list.
// The plain text is not wanted here, hence the null.
std::vector<std::string> openedBy(const std::vector<uint8_t> &der,
                                  const std::vector<std::string> &candidates) {
    std::vector<std::string> out;
    for (const std::string &name : candidates)
        if (test::openWith(der, name, nullptr))
            out.push_back(name);
    return out;
}

// A failed opening is reported with the name of the key, but the test goes on. The caller then
// compares whatever text was left in the string.
std::string decrypted(const std::vector<uint8_t> &der, const char *withKeyOf) {
    std::string plain;
    EXPECT_TRUE(test::openWith(der, withKeyOf, &plain)) << withKeyOf;
    return plain;
}

// The test framework builds a new object for each test, so the roots exist before SetUp trusts the
// PKCS#7 root and last until the test has finished. Tables that need fresh roots for each row
// cannot use this fixture and do the same steps in their loops.
struct Email2Wrap : ::testing::Test {
    test::CryptoRoots roots;
    void SetUp() override { test::trustPkcs7Root(roots); }
};

} // namespace

TEST_F(Email2Wrap, OpaqueSignedForm) {
    test::installWithKey("mail-sender");
    std::unique_ptr<Email2> email = test::mailToEveryone();
    // The header charset comes from the HTML alternative only.
    email->setHtmlCharsetByName("utf-8");
    // Set on the source so that the later check means something: the result is already signed and
    // must not carry the request to sign on.
    email->setSendSigned(true);
    email->setEncryptCertText("");
    // Rendered before signing, as the reference for the signed content. Passing true leaves out
    // the fields that start with VTX-, and the checks further down rely on that.
    const std::string content = test::render(*email, true);
    const std::vector<std::string> sourceFields = fieldNames(*email);

    Logger log;
    // The create methods hand back a raw pointer that the caller owns, or null on failure. The log
    // explains a null, so it is printed with the assertion.
    std::unique_ptr<Email2> signedMail(email->createSignedEmail(false, &log));
    ASSERT_TRUE(signedMail) << logText(log);
    EXPECT_STREQ(signedMail->getContentType(), "application/x-pkcs7-mime");
    EXPECT_EQ(field(*signedMail, "Content-Type"),
              "application/x-pkcs7-mime;name=\"smime.p7m\";smime-type=signed-data");
    EXPECT_EQ(field(*signedMail, "Content-Disposition"), "attachment; filename=\"smime.p7m\"");
    EXPECT_EQ(field(*signedMail, "Content-Transfer-Encoding"), "base64");
    EXPECT_STREQ(signedMail->getFallbackCharsetName(), "utf-8");
    EXPECT_FALSE(signedMail->getSendSigned());
    // The whole MIME tree now lies inside the PKCS#7 body, so the result itself is a single part.
    EXPECT_EQ(signedMail->getNumParts(), 0);
    EXPECT_EQ(signedMail->getNumBcc(), 1);
    // The source's fields in their order, then the three content fields.
    std::vector<std::string> expected;
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test. "Content-Type" gives 0 and is dropped, "Subject" gives npos and is kept.
    for (const std::string &name : sourceFields)
        if (name.rfind("Content-", 0) != 0)
            expected.push_back(name);
    for (const char *name : {"Content-Disposition", "Content-Transfer-Encoding", "Content-Type"})
        expected.emplace_back(name);
    EXPECT_EQ(fieldNames(*signedMail), expected);
    EXPECT_EQ(field(*signedMail, "VTX-Note"), "kept outside");
    // The logged subject tells which certificate the search by From address settled on.
    EXPECT_NE(logText(log).find("signature_certificate: Vantrel Tests, Mail Sender"),
              std::string::npos)
        << logText(log);

    // The signature verifies and holds the source's MIME text without the library's fields.
    VT_Crypt crypt;
    DataBuffer *inner = nullptr;
    Logger check;
    ASSERT_TRUE(crypt.verifySignature(signedMail->getBodyDb(), &inner, nullptr, &check))
        << logText(check);
    // The verified content comes back in a new buffer that belongs to the caller.
    std::unique_ptr<DataBuffer> owned(inner);
    EXPECT_EQ(str(*owned), content);
    EXPECT_EQ(content.find("VTX-"), std::string::npos);
    EXPECT_NE(test::render(*signedMail).find("VTX-Note: kept outside"), std::string::npos);

    // Signed, then encrypted: the envelope holds the whole signed e-mail with its header.
    test::addToAddressBook({"mail-to", "second", "mail-cc"});
    Logger envLog;
    // Each To and Cc recipient needs a certificate, hence the three address book entries. The Bcc
    // address is not passed in, so none is needed for it.
    std::unique_ptr<Email2> sealed(signedMail->createEncryptedEmail(&envLog));
    ASSERT_TRUE(sealed) << logText(envLog);
    EXPECT_STREQ(sealed->getFallbackCharsetName(), "utf-8");
    // The comparison is with the signed mail and not with the first one: a reader decrypts first
    // and then finds a complete signed message to verify.
    EXPECT_EQ(decrypted(derOf(*sealed), "mail-to"), test::render(*signedMail, true));
}

// Checks which certificate signs. An explicit one wins over the stores, even when it is out of
// date; otherwise the From address is looked up, and there an expired certificate does not count.
// Without a usable key no signed e-mail comes back.
TEST(Email2WrapChoice, SigningCertificate) {
    struct Case {
        const char *what;
        // Runs after the mail is built and before it is signed, so it may change the stores as
        // well as the mail.
        std::function<void(Email2 &)> setUp;
        const char *signer; // null: no signed e-mail
        // Must occur in the log of the row whether signing succeeds or fails.
        const char *logged;
    };
    const Case cases[] = {
        {"found by the From address", [](Email2 &) { test::installWithKey("mail-sender"); },
         "Mail Sender", "certificate_store: (registry)"},
        {"a copy without key found before the one with it",
         [](Email2 &) {
             // Both copies name the same subject, so the signer's name could not tell them apart.
             // It is the success of the signing that shows the search went on to the copy with a
             // key.
             test::addToRegistryStore(true, {"mail-sender"});
             test::installWithKey("mail-sender");
         },
         "Mail Sender", "signature_certificate: Vantrel Tests, Mail Sender"},
        {"the explicit certificate, not the store's",
         [](Email2 &e) {
             // This certificate matches the From address and has its key, so it would sign if the
             // explicit one were ignored.
             test::installWithKey("mail-sender");
             std::unique_ptr<Certificate> other = test::installWithKey("signer");
             LogNull quiet;
             // The local certificate is freed when the lambda returns, before anything is signed,
             // so the e-mail cannot depend on this object staying alive.
             e.setSigningCertFrom(other.get(), quiet);
         },
         "Signer", "certificate_store: \r\n"},
        {"an explicit certificate out of date is used, with a warning",
         [](Email2 &e) {
             // The next row installs the same certificate without naming it explicitly, and there
             // signing fails.
             std::unique_ptr<Certificate> old = test::installWithKey("mail-expired");
             LogNull quiet;
             e.setSigningCertFrom(old.get(), quiet);
         },
         "Mail Expired", "Warning: the explicit certificate is not valid now"},
        {"only an expired certificate for the address",
         [](Email2 &) { test::installWithKey("mail-expired"); }, nullptr,
         "Failed to find certificate for digital signature"},
        {"no From address", [](Email2 &e) { e.removeHeaderField("From"); }, nullptr,
         "certificate_email_address: \r\n"},
        {"a certificate without its key", [](Email2 &) { test::addToAddressBook({"mail-sender"}); },
         nullptr, "Failed to create digitally signed message"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Declared inside the loop so that certificates installed for one row do not decide the
        // next, and before the mail so that it outlives it.
        test::CryptoRoots roots;
        test::trustPkcs7Root(roots);
        std::unique_ptr<Email2> email = test::mailToEveryone();
        c.setUp(*email);
        Logger log;
        std::unique_ptr<Email2> signedMail(email->createSignedEmail(true, &log));
        const std::string text = logText(log);
        // Checked before the branch, since rows with and without a signer both expect their text.
        EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        if (!c.signer) {
            EXPECT_FALSE(signedMail);
            EXPECT_NE(text.find("logged_on_user: " + platform::userName()), std::string::npos)
                << text;
            // Leaves before the assertion below, which would end the whole test for a row that is
            // meant to fail.
            continue;
        }
        ASSERT_TRUE(signedMail) << text;
        VT_Crypt crypt;
        Certificate *signer = nullptr;
        // Only the signer's certificate is asked for. The pointer starts as null, so the assertion
        // after it catches the case that none was handed out.
        crypt.verifySignature(signedMail->getBodyDb(), nullptr, &signer, nullptr);
        std::unique_ptr<Certificate> owned(signer);
        ASSERT_TRUE(owned);
        StringBuffer cn;
        owned->getSubjectPart("CN", cn);
        EXPECT_EQ(str(cn), c.signer);
    }
}

TEST_F(Email2Wrap, EnvelopeOpensForEveryRecipientAndTheSender) {
    // The blind-copy recipient has a certificate too, so its absence from the first envelope is a
    // decision and not a failed search. "signer" is in the candidate list as a control: its
    // certificate belongs to none of the addresses and must never open anything.
    test::addToAddressBook({"mail-to", "second", "mail-cc", "mail-bcc", "mail-sender"});
    std::unique_ptr<Email2> email = test::mailToEveryone();
    const std::vector<std::string> everyone = {"mail-to",  "second",      "mail-cc",
                                               "mail-bcc", "mail-sender", "signer"};
    Logger log;
    std::unique_ptr<Email2> sealed(email->createEncryptedEmail(&log));
    ASSERT_TRUE(sealed) << logText(log);
    EXPECT_EQ(field(*sealed, "Content-Type"), "application/x-pkcs7-mime;name=\"smime.p7m\"");
    EXPECT_EQ(field(*sealed, "VTX-Note"), "kept outside");
    // Shows that the certificates came from the search by address and not from an explicit one.
    EXPECT_NE(logText(log).find("Searching for certificate based on recipient email address."),
              std::string::npos);
    // A CMS envelope lists the recipients it was made for, so an entry for the Bcc address would
    // show the blind copy to everyone else. The sender is included and can read the mail later.
    EXPECT_EQ(openedBy(derOf(*sealed), everyone),
              (std::vector<std::string>{"mail-to", "second", "mail-cc", "mail-sender"}));
    const std::string inner = decrypted(derOf(*sealed), "mail-cc");
    EXPECT_EQ(inner, test::render(*email, true));
    EXPECT_EQ(inner.find("VTX-"), std::string::npos);

    // The copy for the blind-copy recipient opens for that recipient too.
    Logger bccLog;
    // The extra address joins the usual recipients and does not replace them, so this copy opens
    // for five keys instead of four.
    std::unique_ptr<Email2> forBcc(email->createEncryptedEmail(&bccLog, test::kMailBcc));
    ASSERT_TRUE(forBcc) << logText(bccLog);
    EXPECT_EQ(
        openedBy(derOf(*forBcc), everyone),
        (std::vector<std::string>{"mail-to", "second", "mail-cc", "mail-bcc", "mail-sender"}));
}

// Checks who can open an envelope and when none is made. Each To and Cc recipient and a Bcc
// address passed in must have a valid certificate, while a missing one for the sender is only
// logged. An explicit certificate replaces this search altogether.
TEST(Email2WrapChoice, EnvelopeRecipientsAndFailures) {
    struct Case {
        const char *what;
        // Names of the certificates put into the address book. What is left out matters most,
        // since the mail is the same in every row until setUp changes it.
        std::vector<std::string> addressBook;
        std::function<void(Email2 &)> setUp;
        // The blind-copy address handed to the create call, or null for the envelope that the open
        // recipients get.
        const char *bcc;
        std::vector<std::string> openedBy; // empty: no envelope
        const char *logged;
    };
    const Case cases[] = {
        {"a Cc recipient without a certificate",
         {"mail-to", "second", "mail-sender"},
         [](Email2 &) {},
         nullptr,
         {},
         "certificate_email_address: cc@example.org"},
        {"the sender without a certificate is left out",
         {"mail-to", "second", "mail-cc"},
         [](Email2 &) {},
         nullptr,
         {"mail-to", "second", "mail-cc"},
         "sender_address: sender@example.org"},
        {"the Bcc address without a certificate",
         {"mail-to", "second", "mail-cc", "mail-sender"},
         [](Email2 &) {},
         test::kMailBcc,
         {},
         "certificate_email_address: bcc@example.org"},
        {"a To recipient whose certificate is not valid yet",
         {"mail-future", "second", "mail-cc"},
         [](Email2 &) {},
         nullptr,
         {},
         "certificate_email_address: to@example.org"},
        {"no To and no Cc recipient",
         {"mail-sender"},
         [](Email2 &e) {
             // With both lists empty the sender's certificate is still in the address book, but it
             // is not enough to make an envelope.
             e.clearTo();
             e.clearCc();
         },
         nullptr,
         {},
         "certificate_email_address: \r\n"},
        {"the explicit certificate alone",
         {"mail-to", "second", "mail-cc", "mail-sender"},
         [](Email2 &e) {
             LogNull quiet;
             // No address of the mail belongs to this certificate. The row also passes a Bcc
             // address that has no certificate in the address book, which would fail if the
             // recipients were searched.
             std::unique_ptr<Certificate> only = test::pkcs7Cert("signer");
             e.setEncryptCertFrom(only.get(), quiet);
         },
         test::kMailBcc,
         {"signer"},
         "Using explicit certificate."},
        {"an explicit certificate out of date, with a warning",
         {},
         [](Email2 &e) {
             LogNull quiet;
             // The address book is empty in this row, so the envelope can only come from the
             // explicit certificate.
             std::unique_ptr<Certificate> old = test::pkcs7Cert("mail-expired");
             e.setEncryptCertFrom(old.get(), quiet);
         },
         nullptr,
         {"mail-expired"},
         "Warning: the explicit certificate is not valid now"},
    };
    const std::vector<std::string> everyone = {"mail-to",     "second", "mail-cc",     "mail-bcc",
                                               "mail-sender", "signer", "mail-expired"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test::CryptoRoots roots;
        // The signing table trusts the PKCS#7 root at this point; the envelopes here are expected
        // without that step.
        test::addToAddressBook(c.addressBook);
        std::unique_ptr<Email2> email = test::mailToEveryone();
        c.setUp(*email);
        Logger log;
        std::unique_ptr<Email2> sealed(email->createEncryptedEmail(&log, c.bcc));
        const std::string text = logText(log);
        EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        // An empty list of openers stands for "no envelope", so both sides have to agree. A
        // mismatch ends the test, as the branches below would then check the wrong thing.
        ASSERT_EQ(sealed != nullptr, !c.openedBy.empty()) << text;
        if (sealed)
            EXPECT_EQ(openedBy(derOf(*sealed), everyone), c.openedBy);
        else
            EXPECT_NE(text.find("Failed to find certificate for encryption"), std::string::npos);
    }
}

// An e-mail keeps its signing certificate twice: as encoded text and as the object with its link
// to the private key. The text alone can give back the certificate but not the key, so the test
// follows what happens to the object when the text is set, kept or replaced.
TEST_F(Email2Wrap, KeptCertificateSignsAndTravelsWithTheResults) {
    // The PFX import leaves the certificate in a store that no search reaches: only its key
    // link lets it sign.
    test::PfxSigner pfx = test::importSignerPfx();
    ASSERT_TRUE(pfx.cert);
    std::unique_ptr<Email2> email = test::mailToEveryone();
    Logger log;
    email->setSigningCertFrom(pfx.cert.get(), log);
    std::unique_ptr<Certificate> back(email->getSigningCert(log));
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->hasPrivateKey());

    // Success here proves that the kept object was used.
    std::unique_ptr<Email2> signedMail(email->createSignedEmail(false, &log));
    ASSERT_TRUE(signedMail) << logText(log);
    // The result carries the text and the object, so its certificate still has the key link.
    EXPECT_EQ(str(signedMail->getSigningCertText()), str(email->getSigningCertText()));
    std::unique_ptr<Certificate> carried(signedMail->getSigningCert(log));
    ASSERT_TRUE(carried);
    EXPECT_TRUE(carried->hasPrivateKey());

    // Another text drops the kept certificate; the same text keeps it.
    const std::string text = str(email->getSigningCertText());
    // The text is passed from a copy, so setting it cannot depend on the e-mail's own buffer.
    email->setSigningCertText(text.c_str());
    std::unique_ptr<Certificate> same(email->getSigningCert(log));
    EXPECT_TRUE(same && same->hasPrivateKey());
    StringBuffer second;
    test::pkcs7Cert("second")->getEncoded(second, log);
    email->setSigningCertText(second.getString());
    std::unique_ptr<Certificate> rebuilt(email->getSigningCert(log));
    ASSERT_TRUE(rebuilt);
    // The encoding of a certificate holds only the public part, so one rebuilt from text has no
    // way to its key.
    EXPECT_FALSE(rebuilt->hasPrivateKey());
    // A fresh log, so that the expected message can only come from this attempt.
    Logger failed;
    EXPECT_FALSE(email->createSignedEmail(false, &failed));
    EXPECT_NE(logText(failed).find("Failed to create digitally signed message"), std::string::npos);
}

// Signs the mail as a two-part message: the content as it was, followed by the signature over it.
// The fields of the mail move to the outer message and only content fields stay with the signed
// part, which changes the source e-mail.
TEST_F(Email2Wrap, DetachedSignedForm) {
    test::installWithKey("mail-sender");
    std::unique_ptr<Email2> email = test::mailToEveryone();
    // A fixed date in the past, so that a new date in the result cannot be equal to it by chance.
    email->setDate("Tue, 03 Jun 2008 17:04:05 -0700");
    email->setHeaderField("X-Custom", "moved outside");
    // An 8-bit plain text, which the signed content must carry as 7-bit.
    test::setEightBitPlainText(*email, "Gr\xC3\xBC\xC3\x9F"
                                       "e\r\n");
    StringBuffer type;
    // Makes the mail a multipart one and is the reason for the expected X-MS-Has-Attach field. The
    // length is given because the data is binary.
    email->addDataAttachment("a.bin", "application/octet-stream", "\x01\x02", 2, type);

    Logger log;
    std::unique_ptr<Email2> signedMail(email->createDetachedSignedEmail(false, &log));
    ASSERT_TRUE(signedMail) << logText(log);
    EXPECT_TRUE(signedMail->isMultipartSigned());
    StringBuffer ctype, name, protocol, micalg, boundary, smime, typeParam;
    Charset cs;
    // Fills all eight values at once; only the protocol and the hash name matter here. No crypto
    // settings were made, so sha-256 is what is used by default.
    signedMail->getContentTypeParams(ctype, name, protocol, micalg, cs, boundary, smime, typeParam);
    EXPECT_EQ(str(protocol), "application/x-pkcs7-signature");
    EXPECT_EQ(str(micalg), "sha-256");
    EXPECT_EQ(field(*signedMail, "X-MS-Has-Attach"), "yes");
    EXPECT_EQ(field(*signedMail, "X-Custom"), "moved outside");
    EXPECT_EQ(field(*signedMail, "VTX-Note"), "kept outside");
    // Moved and not copied: after a success the source no longer has the field.
    EXPECT_FALSE(email->getHeader().hasField("X-Custom"));
    EXPECT_EQ(field(*signedMail, "Subject"), "Quarterly figures");
    EXPECT_NE(field(*signedMail, "Date"), "Tue, 03 Jun 2008 17:04:05 -0700");
    // The Message-ID stays the same although the date is new, so the signed form still counts as
    // the same message.
    EXPECT_EQ(field(*signedMail, "Message-ID"), field(*email, "Message-ID"));
    EXPECT_EQ(signedMail->getNumBcc(), 1);
    ASSERT_EQ(signedMail->getNumParts(), 2);
    // The content comes first and the signature second, as multipart/signed demands. Both parts
    // belong to the signed mail and are not freed here.
    Email2 *content = signedMail->getPart(0);
    Email2 *signature = signedMail->getPart(1);
    EXPECT_EQ(fieldNames(*signature),
              (std::vector<std::string>{"Content-Transfer-Encoding", "Content-Type",
                                        "Content-Disposition"}));
    EXPECT_EQ(field(*signature, "Content-Disposition"), "attachment; filename=\"smime.p7s\"");

    // The signed bytes are 7-bit, without the library's fields, kept in the content part and
    // rendered as they are; the signature holds over them.
    const std::string signedText = str(content->getSignedText());
    EXPECT_TRUE(content->getSignedText().is7bit());
    EXPECT_EQ(signedText.find("VTX-"), std::string::npos);
    EXPECT_EQ(signedText.find("Subject:"), std::string::npos);
    // UTF-8 text goes out in base64 (the code page rule of the renderer).
    EXPECT_NE(signedText.find("R3LDvMOfZQ0K"), std::string::npos) << signedText;
    const std::string mime = test::render(*signedMail, true);
    // The line break before a boundary belongs to the boundary and not to the part. The signed
    // text must therefore be followed directly by it, with nothing added or lost in between.
    EXPECT_NE(mime.find(signedText + "\r\n--"), std::string::npos);
    VT_Crypt crypt;
    Logger check;
    DataBuffer sig;
    sig.append(signature->getBodyDb());
    // Verified over the text taken from the content part. One changed byte, even in a line end,
    // would make this fail.
    EXPECT_TRUE(crypt.verifyDetachedSignature(
        sig, reinterpret_cast<const unsigned char *>(signedText.data()),
        static_cast<uint32_t>(signedText.size()), nullptr, nullptr, &check))
        << logText(check);

    // A clone renders the same, signed bytes included.
    std::unique_ptr<Email2> copy(signedMail->clone(&log));
    ASSERT_TRUE(copy);
    EXPECT_EQ(test::render(*copy, true), mime);
    EXPECT_EQ(test::render(*copy), test::render(*signedMail));
}

// Checks how the hash is chosen for a detached signature, and that a failed attempt leaves the
// source mail as it was.
TEST(Email2WrapChoice, DetachedSigning) {
    struct Case {
        const char *what;
        std::function<void(Email2 &)> setUp;
        const char *micalg; // null: no signed e-mail
        const char *logged;
    };
    const Case cases[] = {
        {"SHA-1 named by the provider settings",
         [](Email2 &e) {
             // The settings are copied into the e-mail, so a local object is enough.
             CryptoSettings settings;
             settings.m_providerName.setString(platform::kMsRsaAesProvider);
             settings.m_hashAlgName.setString("SHA-1");
             e.setCryptoSettings(settings);
         },
         "sha-1", "hash_alg: SHA-1"},
        {"SHA-512 named by the provider settings",
         [](Email2 &e) {
             CryptoSettings settings;
             settings.m_providerName.setString(platform::kMsRsaAesProvider);
             settings.m_hashAlgName.setString("SHA-512");
             e.setCryptoSettings(settings);
         },
         "sha-512", "hash_alg: SHA-512"},
        {"no certificate for the From address", [](Email2 &e) { e.setFrom("nobody@example.org"); },
         nullptr, "No certificates for signing could be located"},
        {"no From address", [](Email2 &e) { e.removeHeaderField("From"); }, nullptr,
         "createDetachedSignature.2: Email address is empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        test::CryptoRoots roots;
        test::trustPkcs7Root(roots);
        // Installed in every row, so the failing rows fail because of their From address and not
        // because the stores are empty.
        test::installWithKey("mail-sender");
        std::unique_ptr<Email2> email(Email2::createDefault());
        email->setFrom("sender@example.org");
        email->addTo("", test::kMailTo);
        // A marker: signing moves such fields to the outer message, so finding it in the source
        // after a failure shows that nothing was moved yet.
        email->setHeaderField("X-Custom", "value");
        test::setBody(*email, "Plain text.\r\n");
        // Comes last, so that a row can replace or remove the From address set above.
        c.setUp(*email);
        Logger log;
        std::unique_ptr<Email2> signedMail(email->createDetachedSignedEmail(false, &log));
        const std::string text = logText(log);
        EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        if (!c.micalg) {
            EXPECT_FALSE(signedMail);
            EXPECT_NE(text.find("Failed to create detached signature"), std::string::npos);
            EXPECT_NE(text.find("signer_address"), std::string::npos);
            // Nothing was taken from the e-mail.
            EXPECT_EQ(field(*email, "X-Custom"), "value");
            continue;
        }
        ASSERT_TRUE(signedMail) << text;
        // Searched for as a part of the value, since the whole field also holds a boundary. The
        // hash name is written in lower case: "SHA-1" in the settings becomes "micalg=sha-1".
        EXPECT_NE(field(*signedMail, "Content-Type").find(std::string("micalg=") + c.micalg),
                  std::string::npos)
            << field(*signedMail, "Content-Type");
        // A single plain part keeps only its content fields.
        EXPECT_EQ(fieldNames(*signedMail->getPart(0)),
                  (std::vector<std::string>{"Content-Type", "Content-Transfer-Encoding"}));
    }
}
