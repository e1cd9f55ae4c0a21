// E-mails that ask to be signed or encrypted, sent over an SMTP session: what goes out is
// their S/MIME form, and no envelope names a blind-copy recipient to the others.
#include "mail/smtp/SmtpConnImpl.h"

#include "foundation/log/Logger.h"
#include "mime/email/Email2.h"
#include "tests/mail/smtp/FakeSmtpServer.h"
#include "tests/support/LogText.h"
#include "tests/support/MailPki.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace vantrel;
using test::FakeSmtpServer;
using test::logText;

namespace {

FakeSmtpServer::Handler plainServer() {
    return [](const std::string &line) -> std::string {
        return line.rfind("EHLO", 0) == 0 ? "250-fake.test\r\n250 HELP\r\n" : "";
    };
}

// The RCPT TO lines of each transaction, one text per MAIL FROM.
std::vector<std::string> recipientsPerTransaction(const std::string &received) {
    std::vector<std::string> out;
    size_t at = 0;
    while ((at = received.find("\r\n", at)) != std::string::npos) {
        // Steps over the CR LF, so each line is tested at its start. The very first line is not
        // looked at, which is fine because a session does not open with MAIL FROM.
        at += 2;
        if (received.compare(at, 10, "MAIL FROM:") == 0)
            out.emplace_back();
        // The check for an empty result keeps back() valid if a recipient line came before any
        // MAIL FROM.
        if (received.compare(at, 8, "RCPT TO:") == 0 && !out.empty()) {
            const size_t end = received.find("\r\n", at);
            out.back() += (out.back().empty() ? "" : " ") + received.substr(at + 8, end - at - 8);
        }
    }
    return out;
}

// The message of a DATA text (the final dot line removed), read back into an e-mail.
std::unique_ptr<Email2> readBack(const std::string &data) {
    // The final dot line is three bytes, a dot and CR LF.
    StringBuffer text(data.substr(0, data.size() - 3).c_str());
    return std::unique_ptr<Email2>(Email2::createFromMimeText(text, false, false, nullptr));
}

std::vector<uint8_t> derOf(const Email2 &email) {
    const DataBuffer &body = email.getBodyDb();
    return std::vector<uint8_t>(body.getData2(), body.getData2() + body.getSize());
}

// refused starts as false here because the failure test expects true, so the call itself has to
// set it.
struct SendResult {
    bool ok = false;
    int sent = -1;
    int tried = -1;
    bool refused = false;
};

SendResult sendThrough(FakeSmtpServer &server, Email2 &email, Logger &log, bool opaque = false) {
    SendResult r;
    {
        SmtpConnImpl conn;
        conn.setOpaqueSigning(opaque);
        // EXPECT is used since gtest's ASSERT macros return without a value and do not compile in
        // a function that returns one.
        EXPECT_TRUE(conn.smtpConnect("127.0.0.1", server.port(), nullptr, nullptr, nullptr, nullptr,
                                     5, 5000, log));
        r.ok = conn.sendEmail(&email, nullptr, nullptr, log, nullptr, r.sent, r.tried, r.refused,
                              nullptr, false, false);
    }
    // Runs after the block above has destroyed the connection, so callers can read the server's
    // records as soon as this function returns.
    server.join();
    return r;
}

// Sets up the keys for every test. Only the sender gets a private key installed, which signing
// needs; for the recipients, certificates in the address book are enough to encrypt to them.
struct SmtpSecureSend : ::testing::Test {
    test::CryptoRoots roots;
    void SetUp() override {
        test::trustPkcs7Root(roots);
        test::installWithKey("mail-sender");
        test::addToAddressBook({"mail-to", "second", "mail-cc", "mail-bcc"});
    }
};

} // namespace

// An S/MIME envelope lists everyone who can open it, so a shared one would show blind recipients
// to the others. The visible recipients share one envelope, and each blind recipient gets a
// separate one in a transaction of its own.
TEST_F(SmtpSecureSend, EncryptedMailGivesEachBlindCopyRecipientAnEnvelopeOfTheirOwn) {
    std::unique_ptr<Email2> email = test::mailToEveryone();
    // Moves the second To recipient to Bcc. That leaves to and cc visible and bcc and second
    // blind, so three messages go to four recipients: 2 + 1 + 1.
    email->clearTo();
    email->addTo("Mail To", test::kMailTo);
    email->addBcc("Second", test::kMailTo2);
    email->setSendEncrypted(true);
    email->setSendSigned(true);
    FakeSmtpServer server(plainServer());
    Logger log;
    const SendResult r = sendThrough(server, *email, log);
    ASSERT_TRUE(r.ok) << logText(log);
    EXPECT_EQ(r.sent, 4);
    EXPECT_EQ(r.tried, 4);
    EXPECT_EQ(recipientsPerTransaction(server.received()),
              (std::vector<std::string>{"<to@example.org> <cc@example.org>", "<bcc@example.org>",
                                        "<second@example.org>"}));
    ASSERT_EQ(server.messages().size(), 3u);
    struct Expect {
        std::vector<std::string> open, closed;
    };
    // The rows follow the order of the transactions. The sender and the visible recipients can
    // open every envelope, but a blind recipient can open only their own, and neither of the two
    // can open the other's.
    const Expect expected[] = {
        {{"mail-to", "mail-cc", "mail-sender"}, {"mail-bcc", "second"}},
        {{"mail-to", "mail-cc", "mail-sender", "mail-bcc"}, {"second"}},
        {{"mail-to", "mail-cc", "mail-sender", "second"}, {"mail-bcc"}},
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::string &data = server.messages()[i];
        // The header only: base64 of the envelope can hold "Bcc" by chance.
        const std::string header = data.substr(0, data.find("\r\n\r\n"));
        EXPECT_EQ(header.find("VTX-"), std::string::npos);
        EXPECT_EQ(header.find("Bcc"), std::string::npos);
        std::unique_ptr<Email2> sent = readBack(data);
        ASSERT_TRUE(sent);
        EXPECT_STREQ(sent->getContentType(), "application/x-pkcs7-mime");
        const std::vector<uint8_t> der = derOf(*sent);
        // Opening with the matching key also yields the inner text, which is how the order of
        // signing and encrypting can be seen.
        for (const std::string &who : expected[i].open) {
            std::string inner;
            EXPECT_TRUE(test::openWith(der, who, &inner)) << who;
            // Signed first: the envelope holds the opaque signed e-mail.
            EXPECT_NE(inner.find("smime-type=signed-data"), std::string::npos) << who;
        }
        for (const std::string &who : expected[i].closed)
            EXPECT_FALSE(test::openWith(der, who, nullptr)) << who;
    }
}

// A signature names no recipients, so all four, the blind one included, share a single transaction
// and a single message.
TEST_F(SmtpSecureSend, SignedMailGoesOutSigned) {
    struct Case {
        const char *what;
        bool opaque;
        const char *type;
    };
    const Case cases[] = {{"detached by default", false, "multipart/signed"},
                          {"opaque when asked", true, "application/x-pkcs7-mime"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Email2> email = test::mailToEveryone();
        email->setHeaderField("X-Custom", "stays on the caller's e-mail");
        email->setSendSigned(true);
        FakeSmtpServer server(plainServer());
        Logger log;
        const SendResult r = sendThrough(server, *email, log, c.opaque);
        ASSERT_TRUE(r.ok) << logText(log);
        EXPECT_EQ(r.sent, 4);
        EXPECT_EQ(recipientsPerTransaction(server.received()),
                  (std::vector<std::string>{"<to@example.org> <second@example.org> "
                                            "<cc@example.org> <bcc@example.org>"}));
        ASSERT_EQ(server.messages().size(), 1u);
        std::unique_ptr<Email2> sent = readBack(server.messages()[0]);
        ASSERT_TRUE(sent);
        EXPECT_STREQ(sent->getContentType(), c.type);
        StringBuffer custom;
        // The signed form must be built without changing the caller's e-mail: its own field and
        // its request to be signed are both still there after the send.
        email->getHeaderField("X-Custom", custom);
        EXPECT_STREQ(custom.getString(), "stays on the caller's e-mail");
        EXPECT_TRUE(email->getSendSigned());
    }
}

TEST_F(SmtpSecureSend, NothingIsSentWhenTheFormCannotBeMade) {
    struct Case {
        const char *what;
        bool sign, encrypt;
        const char *cc;
        const char *logged;
    };
    // Each row breaks one form only: encryption fails for want of the Cc recipient's certificate,
    // and signing for want of the sender's.
    const Case cases[] = {
        {"a Cc recipient without a certificate", false, true, "unknown@example.org",
         "certificate_email_address: unknown@example.org"},
        {"a sender without a signing certificate", true, false, nullptr,
         "Failed to create detached signature"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Email2> email = test::mailToEveryone();
        if (c.cc)
            email->addCc("", c.cc);
        if (c.sign)
            email->setFrom("nobody@example.org");
        email->setSendSigned(c.sign);
        email->setSendEncrypted(c.encrypt);
        FakeSmtpServer server(plainServer());
        Logger log;
        const SendResult r = sendThrough(server, *email, log);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.refused);
        EXPECT_EQ(r.sent, 0);
        EXPECT_TRUE(server.messages().empty());
        // The form is made before the transaction opens, so a failure leaves no half-finished
        // envelope on the server.
        EXPECT_EQ(server.received().find("MAIL FROM"), std::string::npos);
        const std::string text = logText(log);
        EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        EXPECT_NE(text.find("Failed to prepare email for sending."), std::string::npos) << text;
    }
}

// Both addresses in the file are also the e-mail's own To and Cc recipients, so it is the use of a
// file that is refused and not the addresses. The send fails outright and does not fall back to
// the e-mail's recipients.
TEST_F(SmtpSecureSend, EncryptedMailIsNotSentToARecipientFile) {
    const std::string list = roots.dir.file("list.txt");
    test::writeFileBytes(list, "to@example.org\r\ncc@example.org\r\n");
    std::unique_ptr<Email2> email = test::mailToEveryone();
    email->setHeaderField("VTX-FileDistList", list.c_str());
    email->setSendEncrypted(true);
    FakeSmtpServer server(plainServer());
    Logger log;
    const SendResult r = sendThrough(server, *email, log);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(server.messages().empty());
    EXPECT_NE(logText(log).find("An encrypted e-mail is not sent to a recipient file"),
              std::string::npos);
}
