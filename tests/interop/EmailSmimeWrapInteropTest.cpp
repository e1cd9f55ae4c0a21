// The S/MIME forms of an e-mail beside openssl smime / cms and gpgsm: signatures they verify,
// envelopes each recipient opens with their own key and no other.
#include "foundation/log/Logger.h"
#include "mail/smtp/SmtpConnImpl.h"
#include "mime/email/Email2.h"
#include "tests/mime/email/EmailTestHelp.h"
#include "tests/support/GpgsmHome.h"
#include "tests/support/LogText.h"
#include "tests/support/MailPki.h"
#include "tests/support/MailServers.h"
#include "tests/support/TestServers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vantrel;
using test::logText;

namespace {

std::string pem(const std::string &name) {
    return test::pkcs7Path(name + ".pem");
}

std::string key(const std::string &name) {
    return test::pkcs7Path(name + ".key");
}

// googletest builds a new fixture for each test, so the trusted root and the directory in
// `roots.dir` belong to one test alone. SetUp runs before the body, which then has to install keys
// or fill the address book for itself.
struct EmailSmimeWrapInterop : ::testing::Test {
    test::CryptoRoots roots;
    void SetUp() override { test::trustPkcs7Root(roots); }
    // The e-mail as SMTP sends it, in a file of the temporary directory.
    std::string save(Email2 &email, const std::string &name) {
        const std::string path = roots.dir.file(name);
        test::writeFileBytes(path, test::render(email, true));
        return path;
    }
    // openssl cms -decrypt with the named recipient's key; the exit code and the content.
    test::CommandResult decryptAs(const std::string &file, const std::string &who) {
        // With -recip, openssl looks for the recipient info that matches this certificate's issuer
        // and serial number and fails when there is none, so the exit code tells whether the
        // envelope names this person. -binary keeps the line ends as they are, which the
        // comparisons with the rendered e-mail need.
        return test::runCommand({"openssl", "cms", "-decrypt", "-in", file, "-recip", pem(who),
                                 "-inkey", key(who), "-binary"});
    }
};

} // namespace

// Signs the same e-mail twice, with the chain carried and without it. A zero exit code is not
// enough: the content openssl takes out must also equal the rendered original byte for byte.
TEST_F(EmailSmimeWrapInterop, OpensslVerifiesOpaqueSignatures) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    test::installWithKey("mail-sender");
    std::unique_ptr<Email2> email = test::mailToEveryone();
    const std::string content = test::render(*email, true);
    for (bool chain : {true, false}) {
        SCOPED_TRACE(chain ? "chain carried" : "signer alone");
        Logger log;
        std::unique_ptr<Email2> signedMail(email->createSignedEmail(chain, &log));
        ASSERT_TRUE(signedMail) << logText(log);
        const std::string file = save(*signedMail, "opaque.eml");
        // Without the chain in the message, openssl finds the intermediate beside the root.
        const std::string bundle = roots.dir.file("bundle.pem");
        // With `chain` true the file holds the root alone, so verification passes only if the
        // message brings the intermediate itself. With false the intermediate's PEM text is
        // appended to the root's.
        test::writeFileBytes(bundle, test::readFileBytes(pem("root")) +
                                         (chain ? "" : test::readFileBytes(pem("inter"))));
        const test::CommandResult verified = test::runCommand(
            {"openssl", "smime", "-verify", "-CAfile", bundle, "-in", file, "-binary"});
        EXPECT_EQ(verified.exitCode, 0);
        EXPECT_EQ(verified.output, content);
        const test::CommandResult printed =
            test::runCommand({"openssl", "cms", "-cmsout", "-print", "-in", file});
        EXPECT_NE(printed.output.find("algorithm: sha256"), std::string::npos) << printed.output;
    }
}

// Encrypts one e-mail into two envelopes, the main one and one for the blind-copy address, then
// tries six keys on each. `signer` stands for an outsider whose key must open neither.
TEST_F(EmailSmimeWrapInterop, EnvelopesOpenForEachRecipientAlone) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    // The blind-copy certificate is in the address book too, so its absence from the main envelope
    // cannot come from a certificate that was not found.
    test::addToAddressBook({"mail-to", "second", "mail-cc", "mail-bcc", "mail-sender"});
    std::unique_ptr<Email2> email = test::mailToEveryone();
    const std::string content = test::render(*email, true);
    Logger log;
    std::unique_ptr<Email2> sealed(email->createEncryptedEmail(&log));
    ASSERT_TRUE(sealed) << logText(log);
    std::unique_ptr<Email2> forBcc(email->createEncryptedEmail(&log, test::kMailBcc));
    ASSERT_TRUE(forBcc) << logText(log);
    const std::string mainFile = save(*sealed, "main.eml");
    const std::string bccFile = save(*forBcc, "bcc.eml");
    struct Case {
        const char *who;
        bool opensMain;
    };
    const Case cases[] = {{"mail-to", true},     {"second", true},    {"mail-cc", true},
                          {"mail-sender", true}, {"mail-bcc", false}, {"signer", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.who);
        const test::CommandResult main = decryptAs(mainFile, c.who);
        EXPECT_EQ(main.exitCode == 0, c.opensMain);
        if (c.opensMain) {
            EXPECT_EQ(main.output, content);
        }
        // The Bcc envelope opens for the visible recipients and the sender as well, so `signer` is
        // the one exception. mail-bcc is the row where the envelopes differ: false for the main
        // one, true for this one.
        const bool opensBcc = std::string(c.who) != "signer";
        const test::CommandResult bcc = decryptAs(bccFile, c.who);
        EXPECT_EQ(bcc.exitCode == 0, opensBcc);
        if (opensBcc) {
            EXPECT_EQ(bcc.output, content);
        }
    }
    // The main envelope names no blind-copy recipient: five recipient infos, none of them the
    // Bcc certificate's serial number (53).
    const test::CommandResult printed =
        test::runCommand({"openssl", "cms", "-cmsout", "-print", "-in", mainFile});
    EXPECT_NE(printed.output.find("algorithm: aes-256-cbc"), std::string::npos) << printed.output;
    // Counts the key-transport recipient infos that openssl prints, restarting one character past
    // each hit. The expected 4 are mail-to, second, mail-cc and mail-sender, the rows with
    // `opensMain` true.
    size_t infos = 0;
    for (size_t at = printed.output.find("d.ktri:"); at != std::string::npos;
         at = printed.output.find("d.ktri:", at + 1))
        ++infos;
    EXPECT_EQ(infos, 4u) << printed.output;
    EXPECT_EQ(printed.output.find("serialNumber: 53"), std::string::npos) << printed.output;
    // The same search must succeed on the other envelope; otherwise the missing serial number
    // above could just mean that openssl prints it in another form.
    const test::CommandResult bccPrinted =
        test::runCommand({"openssl", "cms", "-cmsout", "-print", "-in", bccFile});
    EXPECT_NE(bccPrinted.output.find("serialNumber: 53"), std::string::npos);
}

// Nests the two forms: the signed e-mail is itself the one that gets encrypted, so a recipient
// decrypts first and then verifies what comes out.
TEST_F(EmailSmimeWrapInterop, SignedThenEncryptedOpensAndVerifies) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    test::installWithKey("mail-sender");
    test::addToAddressBook({"mail-to", "second", "mail-cc"});
    std::unique_ptr<Email2> email = test::mailToEveryone();
    const std::string content = test::render(*email, true);
    Logger log;
    std::unique_ptr<Email2> signedMail(email->createSignedEmail(true, &log));
    ASSERT_TRUE(signedMail) << logText(log);
    std::unique_ptr<Email2> sealed(signedMail->createEncryptedEmail(&log));
    ASSERT_TRUE(sealed) << logText(log);
    const test::CommandResult opened = decryptAs(save(*sealed, "sealed.eml"), "second");
    ASSERT_EQ(opened.exitCode, 0);
    EXPECT_EQ(opened.output, test::render(*signedMail, true));
    const std::string inner = roots.dir.file("inner.eml");
    test::writeFileBytes(inner, opened.output);
    // The root alone is enough as CAfile, since the e-mail was signed with the chain carried.
    const test::CommandResult verified = test::runCommand(
        {"openssl", "smime", "-verify", "-CAfile", pem("root"), "-in", inner, "-binary"});
    EXPECT_EQ(verified.exitCode, 0);
    EXPECT_EQ(verified.output, content);
}

namespace {

// The content part and the signature of a multipart/signed e-mail, as files for the tools.
struct DetachedFiles {
    // Paths, not the bytes themselves: splitDetached writes the two files and returns where they
    // are.
    std::string content, signature;
};

// gpgsm takes the signature and the signed bytes as separate files, while openssl smime parses the
// multipart itself. Part 0 has to be written in its signed form, header fields included, because
// the digest covers those too; part 1 supplies the body that holds the signature.
DetachedFiles splitDetached(Email2 &signedMail, const test::TempDir &dir) {
    DetachedFiles files{dir.file("content.txt"), dir.file("signature.der")};
    test::writeFileBytes(files.content, test::str(signedMail.getPart(0)->getSignedText()));
    test::writeFileBytes(files.signature, test::str(signedMail.getPart(1)->getBodyDb()));
    return files;
}

} // namespace

TEST_F(EmailSmimeWrapInterop, DetachedSignaturesVerifyWithOpensslAndGpgsm) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    VT_REQUIRE_TOOL("gpgsm", "gpgsm");
    test::installWithKey("mail-sender");
    std::unique_ptr<Email2> email = test::mailToEveryone();
    // An 8-bit UTF-8 plain text, which must reach the tools 7-bit.
    test::setEightBitPlainText(*email, "Gr\xC3\xBC\xC3\x9F"
                                       "e aus K\xC3\xB6ln\r\n");
    Logger log;
    std::unique_ptr<Email2> signedMail(email->createDetachedSignedEmail(true, &log));
    ASSERT_TRUE(signedMail) << logText(log);
    const std::string file = save(*signedMail, "detached.eml");
    const std::string bundle = roots.dir.file("root.pem");
    test::writeFileBytes(bundle, test::readFileBytes(pem("root")));
    const test::CommandResult verified = test::runCommand(
        {"openssl", "smime", "-verify", "-CAfile", bundle, "-in", file, "-binary"});
    EXPECT_EQ(verified.exitCode, 0);
    EXPECT_EQ(verified.output, test::str(signedMail->getPart(0)->getSignedText()));

    // A changed byte of the signed content is noticed.
    std::string tampered = test::readFileBytes(file);
    const size_t at = tampered.find("Content-Type: text/plain");
    ASSERT_NE(at, std::string::npos);
    // "Content-Type: " is 14 characters long, so this turns text/plain into Text/plain. MIME reads
    // both alike, yet the signature covers bytes, and the digest no longer matches.
    tampered[at + 14] = 'T';
    test::writeFileBytes(file, tampered);
    EXPECT_NE(
        test::runCommand({"openssl", "smime", "-verify", "-CAfile", bundle, "-in", file, "-binary"})
            .exitCode,
        0);

    test::GpgsmHome home(roots.dir);
    // The files are made from `signedMail` in memory, not from detached.eml, which was changed on
    // disk above.
    const DetachedFiles files = splitDetached(*signedMail, roots.dir);
    const test::CommandResult checked = test::runCommand(
        {"gpgsm", "--batch", "--status-fd", "1", "--verify", files.signature, files.content});
    EXPECT_EQ(checked.exitCode, 0) << checked.output;
    EXPECT_NE(checked.output.find("[GNUPG:] GOODSIG"), std::string::npos) << checked.output;
    EXPECT_NE(checked.output.find("[GNUPG:] TRUST_FULLY"), std::string::npos) << checked.output;
    test::writeFileBytes(files.content, test::readFileBytes(files.content) + " ");
    EXPECT_NE(
        test::runCommand({"gpgsm", "--batch", "--verify", files.signature, files.content}).exitCode,
        0);
}

// Sends a signed e-mail through a real mail server and verifies the delivered copy. Header fields
// that servers add at the top do no harm, since the signature covers the first part alone; any
// change inside that part would show.
TEST_F(EmailSmimeWrapInterop, DetachedMailThroughPostfixStillVerifies) {
    VT_REQUIRE_TOOL("openssl", "openssl");
    VT_REQUIRE_POSTFIX();
    VT_REQUIRE_DOVECOT();
    test::installWithKey("mail-sender");
    std::unique_ptr<Email2> email(Email2::createDefault());
    email->setFrom("Mail Sender <sender@example.org>");
    email->addTo("Test User", "vtuser@example.test");
    email->setHeaderField("Subject", "Gr\xC3\xBC\xC3\x9F"
                                     "e, signed");
    // The second line starts with a period, which SMTP doubles on the way and the receiver undoes.
    // A slip on either side would change the text and break the signature.
    const std::string text = "Gr\xC3\xBC\xC3\x9F"
                             "e aus K\xC3\xB6ln.\r\n.A line that begins with a period.\r\n";
    email->setBodyUtf8(text.data(), static_cast<uint32_t>(text.size()), false);
    email->setCharsetByName("utf-8");
    email->setTransferEncoding("8bit");
    // No signing method is called in this test: the flag makes sendEmail sign, and the delivered
    // e-mail is searched for multipart/signed below.
    email->setSendSigned(true);
    StringBuffer id;
    // Read before sending, because the delivered copy is found in the mailbox by this value.
    email->getHeaderField("Message-ID", id);

    Logger log;
    int sent = 0, tried = 0;
    bool refused = true;
    {
        SmtpConnImpl conn;
        ASSERT_TRUE(conn.smtpConnect("localhost", test::smtpPort(), test::kTestUser,
                                     test::kTestPassword, nullptr, "PLAIN", 5, 10000, log))
            << logText(log);
        EXPECT_TRUE(conn.sendEmail(email.get(), nullptr, nullptr, log, nullptr, sent, tried,
                                   refused, nullptr, false, false))
            << logText(log);
    }
    EXPECT_EQ(sent, 1);
    const std::vector<std::string> got = test::fetchByMessageId(id.getString(), 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("multipart/signed"), std::string::npos) << got[0];
    const std::string file = roots.dir.file("delivered.eml");
    test::writeFileBytes(file, got[0]);
    const std::string bundle = roots.dir.file("root.pem");
    test::writeFileBytes(bundle,
                         test::readFileBytes(pem("root")) + test::readFileBytes(pem("inter")));
    const test::CommandResult verified = test::runCommand(
        {"openssl", "smime", "-verify", "-CAfile", bundle, "-in", file, "-binary"});
    EXPECT_EQ(verified.exitCode, 0) << got[0];
    // The content that was signed: the text, 7-bit, under its own content fields.
    EXPECT_EQ(verified.output.rfind("Content-Type: text/plain", 0), 0u) << verified.output;
    // The e-mail asks for 8bit transfer above, yet the signed content must be 7-bit, so that no
    // relay has cause to recode it and break the signature.
    EXPECT_TRUE(StringBuffer(verified.output.c_str()).is7bit());
}
