// The mail manager's sends and queue files against real peers: postfix delivering to dovecot
// (read back with Python's imaplib), smtp-script.py, Python's email package and openssl.
#include "include/mail/ClsMailMan.h"

#include "foundation/text/XString.h"
#include "include/mime/ClsEmail.h"
#include "include/foundation/ClsStringArray.h"
#include "platform/system/Uuid.h"
#include "tests/support/LogText.h"
#include "tests/support/MailServers.h"
#include "tests/support/TestServers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace vantrel;
using test::logText;

namespace {

XString x(const std::string &utf8) {
    XString s;
    s.setFromUtf8(utf8.c_str());
    return s;
}

// Every call gives a new id, so a search by Message-ID finds the copies of one send even though
// many tests deliver to the same mailbox. The angle brackets belong to the header value.
std::string newMessageId() {
    // The text form of a UUID has 36 characters, and one more byte holds the ending NUL.
    char uuid[37];
    platform::newUuidText(uuid);
    return std::string("<") + uuid + "@vantrel.test>";
}

void usePostfix(ClsMailMan &m) {
    XString host = x("127.0.0.1");
    m.put_SmtpHostX(host);
    m.put_SmtpPort(test::smtpPort());
    // The test sets the Message-ID it looks for.
    m.put_AutoGenMessageId(false);
}

// The id is set as a plain header field, so a test that looks the message up afterwards must also
// have AutoGenMessageId turned off on the sending object, as usePostfix does.
std::unique_ptr<ClsEmail> newEmail(const std::string &id, const char *to = "vtuser@example.test") {
    auto e = std::make_unique<ClsEmail>();
    XString from = x("Sender <sender@example.test>");
    e->put_FromX(from);
    XString subject = x("Mail manager test");
    e->put_SubjectX(subject);
    XString body = x("Hello from the mail manager.\r\n");
    e->put_BodyX(body);
    e->AddTo("", to);
    e->AddHeaderField("Message-ID", id.c_str());
    return e;
}

size_t count(const std::string &text, const std::string &part) {
    size_t n = 0;
    // The search moves on by one character after a match, so overlapping matches count too: "aa"
    // is found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The header block of a delivered message, lower-cased field names kept as they are.
std::string headerOf(const std::string &message) {
    // The result ends before the line end of the last field, so "From: a", "To: b", a blank line
    // and a body give the two fields alone. A message with no blank line is returned whole, as
    // header.
    const size_t end = message.find("\r\n\r\n");
    return message.substr(0, end == std::string::npos ? message.size() : end);
}

} // namespace

TEST(MailManPostfix, ReceiptAndBlindCopyReachDovecot) {
    VT_REQUIRE_POSTFIX();
    ClsMailMan m;
    usePostfix(m);
    const std::string id = newMessageId();
    auto e = newEmail(id);
    // These two fields are instructions to the mail manager when the program adds them itself. The
    // first becomes a Disposition-Notification-To field, the second adds a recipient, and neither
    // may show in what is delivered.
    e->AddHeaderField("VTX-ReturnReceipt", "YES");
    e->AddHeaderField("VTX-Bcc", "list7@example.test");
    ASSERT_TRUE(m.SendEmail(e.get(), nullptr)) << logText(m);
    EXPECT_EQ(m.get_LastSmtpStatus(), 250);
    // list7 is rewritten to the test user: two copies arrive.
    const auto got = test::fetchByMessageId(id, 2);
    ASSERT_EQ(got.size(), 2u);
    for (const std::string &message : got) {
        const std::string header = headerOf(message);
        EXPECT_NE(header.find("Disposition-Notification-To: <sender@example.test>"),
                  std::string::npos)
            << header;
        EXPECT_EQ(header.find("VTX-"), std::string::npos) << header;
        // The leading line feed ties the match to the start of a line, so a longer field name that
        // merely ends in "Bcc:" does not count.
        EXPECT_EQ(header.find("\nBcc:"), std::string::npos) << header;
        EXPECT_EQ(header.find("list7"), std::string::npos) << header;
    }
    // Both copies land in one mailbox, so the messages cannot show who was addressed. Postfix's
    // log keeps the address from before the rewriting in orig_to. At least one match is asked for
    // because the whole log is read, not just this send's part.
    EXPECT_GE(count(test::readFileBytes(test::postfixLogPath()), "orig_to=<list7@example.test>"),
              1u);

    // The same field arriving with MIME text adds nobody.
    const std::string id2 = newMessageId();
    auto loaded = std::make_unique<ClsEmail>();
    StringBuffer mime(("From: sender@example.test\r\nTo: vtuser@example.test\r\n"
                       "VTX-Bcc: list8@example.test\r\nMessage-ID: " +
                       id2 + "\r\nSubject: loaded\r\n\r\nbody\r\n")
                          .c_str());
    ASSERT_TRUE(loaded->SetFromMimeText(mime, false));
    ASSERT_TRUE(m.SendEmail(loaded.get(), nullptr)) << logText(m);
    // Two copies are asked for although one is expected, so that a copy sent to the address in the
    // loaded field would show up in the count.
    EXPECT_EQ(test::fetchByMessageId(id2, 2, 3000).size(), 1u);

    // A lower-case value stays in the rendered text and off the wire.
    const std::string id3 = newMessageId();
    auto lower = newEmail(id3);
    lower->AddHeaderField("VTX-ReturnReceipt", "yes");
    XString rendered;
    ASSERT_TRUE(m.RenderToMimeX(lower.get(), rendered));
    EXPECT_NE(std::string(rendered.getUtf8()).find("VTX-ReturnReceipt: yes"), std::string::npos);
    ASSERT_TRUE(m.SendEmail(lower.get(), nullptr)) << logText(m);
    const auto third = test::fetchByMessageId(id3, 1);
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(headerOf(third[0]).find("VTX-"), std::string::npos);
    EXPECT_EQ(headerOf(third[0]).find("Disposition-Notification-To"), std::string::npos);
}

TEST(MailManPostfix, RefusedSecondRecipient) {
    VT_REQUIRE_POSTFIX();
    // A new mail manager for each pass keeps the bad addresses and the log of the first pass out
    // of the second.
    for (bool allOrNone : {false, true}) {
        ClsMailMan m;
        usePostfix(m);
        m.put_AllOrNone(allOrNone);
        const std::string id = newMessageId();
        auto e = newEmail(id);
        e->AddTo("", "bad@example.test");
        EXPECT_FALSE(m.SendEmail(e.get(), nullptr));
        EXPECT_NE(logText(m).find("Send failed."), std::string::npos);
        std::unique_ptr<ClsStringArray> bad(m.GetBadEmailAddresses());
        ASSERT_EQ(bad->get_Count(), 1);
        EXPECT_STREQ(bad->stringAt(0), "bad@example.test");
        // SendEmail returns false in both passes, but the outcome differs. Without AllOrNone the
        // accepted recipient still gets the message; with it one refusal stops the delivery to
        // everybody.
        EXPECT_EQ(test::fetchByMessageId(id, 1, allOrNone ? 2000 : 15000).size(),
                  allOrNone ? 0u : 1u);
        if (allOrNone) {
            // Postfix logs a message-id line once it takes in a message's text, so finding no such
            // line shows that the send stopped before the data was accepted.
            EXPECT_EQ(test::readFileBytes(test::postfixLogPath()).find("message-id=" + id),
                      std::string::npos)
                << "no queue id";
        }
    }
}

TEST(MailManPostfix, DsnCapability) {
    VT_REQUIRE_POSTFIX();
    ClsMailMan m;
    usePostfix(m);
    EXPECT_TRUE(m.IsSmtpDsnCapable()) << logText(m);
    EXPECT_EQ(m.get_LastSmtpStatus(), 250);
}

TEST(MailManScript, DsnModesAndQuickSendOnPort25) {
    VT_REQUIRE_AIOSMTPD();
    // The two script modes differ in whether the server offers DSN, so the capability must come
    // out true for "dsn" and false for "plain".
    for (const char *mode : {"dsn", "plain"}) {
        test::SmtpScript script(mode);
        ASSERT_TRUE(script.ready()) << script.startError();
        ClsMailMan m;
        XString host = x("127.0.0.1");
        m.put_SmtpHostX(host);
        m.put_SmtpPort(script.port());
        EXPECT_EQ(m.IsSmtpDsnCapable(), std::string(mode) == "dsn") << mode;
    }

    test::SmtpScript script("plain", {"--port", "25"});
    if (!script.ready())
        GTEST_SKIP() << "port 25 on 127.0.0.1 is taken or needs root: " << script.startError();
    ClsMailMan m;
    // The property is set to one port above the script's. The message can reach the script only if
    // QuickSend ignores SmtpPort and goes to port 25.
    m.put_SmtpPort(script.port() + 1);
    m.put_ReadTimeout(5);
    XString from = x("quick@example.test"), to = x("vtuser@example.test, other@example.test"),
            subject = x("quick"), body = x("Quick body\r\n"), server = x("127.0.0.1");
    // QuickSend must leave the status of earlier sends alone, so the value from before the call is
    // kept for the comparison.
    const int before = m.get_LastSmtpStatus();
    ASSERT_TRUE(m.QuickSendX(from, to, subject, body, server, nullptr)) << logText(m);
    EXPECT_EQ(m.get_LastSmtpStatus(), before);
    const std::string recorded = script.recorded(1);
    EXPECT_NE(recorded.find("MAIL FROM:<quick@example.test>"), std::string::npos) << recorded;
    // The recipients went in as one string with a comma between them. A RCPT command for the
    // second address shows that the string was split.
    EXPECT_NE(recorded.find("RCPT TO:<other@example.test>"), std::string::npos);
    EXPECT_NE(recorded.find("Quick body"), std::string::npos);
}

class MailManQueueFiles : public ::testing::Test {
protected:
    test::TempDir m_queue;
};

TEST_F(MailManQueueFiles, PythonReadsAndOpensslDecrypts) {
    VT_REQUIRE_TOOL("python3", "python3");
    VT_REQUIRE_TOOL("openssl", "openssl");
    ClsMailMan m;
    XString host = x("smtp.example.test"), user = x("qu"), pass = x("pw-for-queue");
    m.put_SmtpHostX(host);
    m.put_SmtpUsernameX(user);
    m.put_SmtpPasswordX(pass);
    XString domain = x("DOM"), method = x("PLAIN");
    m.put_SmtpLoginDomainX(domain);
    m.put_SmtpAuthMethodX(method);
    auto e = newEmail(newMessageId());
    e->AddBcc("", "hidden@example.test");
    XString dir = x(m_queue.path());
    ASSERT_TRUE(m.SendQ2X(e.get(), &dir)) << logText(m);
    XString last;
    m.get_LastSendQFilenameX(last);
    // Python prints the queue file's own x- fields in file order, one to a line. A line feed
    // inside a folded value becomes "|", so that such a value cannot spread over several lines of
    // output.
    const auto fields = test::runCommand(
        {"python3", "-c",
         "import email, sys\n"
         "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
         "for k, v in m.items():\n"
         "    if k.lower().startswith('x-') and k != 'X-Mailer' and k != 'X-Priority':\n"
         "        print(k, v.replace('\\n', '|'))\n",
         last.getUtf8()});
    ASSERT_EQ(fields.exitCode, 0);
    const auto lines = test::fieldsPerLine(fields.output);
    const char *expected[] = {"x-smtpPort",     "x-smtpHost",       "x-smtpUsername",
                              "x-smtpPassword", "x-smtpDomain",     "x-smtpAuthMethod",
                              "x-vtBcc",        "x-sendIndividual", "x-startTls"};
    // The loop below indexes the expected names by line number, so a different number of fields
    // has to stop the test here.
    ASSERT_EQ(lines.size(), std::size(expected)) << fields.output;
    // The key is MD5 of the queue password (AES-128), the IV zero; the text is padded twice.
    const auto key = test::runCommand(
        {"python3", "-c", "import hashlib; print(hashlib.md5(b'r8kovta').hexdigest())"});
    // The port was not set above, so 25 is the default being written out. These are the values of
    // the first seven fields; for the last two, just the names are checked.
    const std::string plain[] = {"25",    "smtp.example.test",  "qu", "pw-for-queue", "DOM",
                                 "PLAIN", "hidden@example.test"};
    for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].size(), 2u) << "one line: " << fields.output;
        EXPECT_EQ(lines[i][0], expected[i]);
        if (i >= std::size(plain))
            continue;
        // openssl takes the key and the IV as 32 hex digits, 16 bytes each. Cutting the key to 32
        // characters drops the line end that Python's print adds. The options -a and -A make it
        // read the value as base64 on a single line.
        const auto r = test::runCommand({"openssl", "enc", "-d", "-aes-128-cbc", "-a", "-A", "-K",
                                         key.output.substr(0, 32), "-iv", std::string(32, '0')},
                                        lines[i][1]);
        ASSERT_EQ(r.exitCode, 0) << expected[i];
        // openssl removed the outer pad; the inner one is ours.
        std::string text = r.output;
        // The last byte is read next to learn the length of the inner pad, and an empty string has
        // none.
        ASSERT_FALSE(text.empty());
        // The last byte says how many bytes to remove: 16 bytes ending in the value 14 leave 2,
        // the length of "qu". The cast keeps a byte above 127 from turning into a negative number.
        text.resize(text.size() - static_cast<unsigned char>(text.back()));
        EXPECT_EQ(text, plain[i]) << expected[i];
    }
}

TEST_F(MailManQueueFiles, QueuedEmailSendsWithItsSettings) {
    VT_REQUIRE_POSTFIX();
    ClsMailMan writer;
    usePostfix(writer);
    const std::string id = newMessageId();
    auto e = newEmail(id);
    e->AddBcc("", "list9@example.test");
    XString dir = x(m_queue.path());
    ASSERT_TRUE(writer.SendQ2X(e.get(), &dir));
    XString last;
    writer.get_LastSendQFilenameX(last);

    // The second mail manager is given no host or port, so the send can only work with what
    // LoadQueuedEmail takes from the file. Message-ID generation is turned off by hand, because
    // the search below needs the id the writer put in.
    ClsMailMan sender;
    sender.put_AutoGenMessageId(false);
    std::unique_ptr<ClsEmail> queued(sender.LoadQueuedEmailX(last));
    ASSERT_TRUE(queued) << logText(sender);
    EXPECT_EQ(sender.get_SmtpPort(), test::smtpPort());
    ASSERT_TRUE(sender.SendEmail(queued.get(), nullptr)) << logText(sender);
    const auto got = test::fetchByMessageId(id, 2);
    ASSERT_EQ(got.size(), 2u) << "the To and the restored blind copy";
    for (const std::string &message : got)
        EXPECT_EQ(headerOf(message).find("x-vtBcc"), std::string::npos);
}
