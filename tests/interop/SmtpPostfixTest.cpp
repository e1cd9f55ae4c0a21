// The SMTP session against a real MTA: postfix (tests/servers/postfix.sh) with logins through
// dovecot, delivering by LMTP to the test user, read back with Python's imaplib.
#include "mail/smtp/SmtpConnImpl.h"

#include "foundation/log/Logger.h"
#include "foundation/text/ContentCoding.h"
#include "mail/smtp/DistributionList.h"
#include "platform/TlsPeerChain.h"
#include "platform/Uuid.h"
#include "tests/support/LogText.h"
#include "tests/support/MailServers.h"
#include "tests/support/TestServers.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

using namespace vantrel;
using test::logText;

namespace {

std::string newMessageId() {
    char uuid[37];
    platform::newUuidText(uuid);
    return std::string("<") + uuid + "@vantrel.test>";
}

std::string base64(const std::string &bytes) {
    StringBuffer out;
    ContentCoding coder;
    coder.encodeBase64NoCrLf(bytes.data(), static_cast<uint32_t>(bytes.size()), out);
    return out.getString();
}

// A message with an HTML alternative, an attachment, lines that begin with '.', UTF-8 text and
// a line of 998 bytes.
std::string sampleMime(const std::string &messageId, const std::string &to) {
    std::string binary;
    for (int i = 0; i < 3000; ++i)
        binary += static_cast<char>((i * 7 + 3) & 0xFF);
    std::string b64 = base64(binary);
    std::string wrapped;
    for (size_t i = 0; i < b64.size(); i += 76)
        wrapped += b64.substr(i, 76) + "\r\n";
    return "From: Sender <sender@example.test>\r\n"
           "To: " +
           to +
           "\r\n"
           "Subject: =?utf-8?B?" +
           base64("Grüße über SMTP") +
           "?=\r\n"
           "Message-ID: " +
           messageId +
           "\r\n"
           "Date: Mon, 28 Dec 2026 10:00:00 +0000\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"outer\"\r\n"
           "\r\n"
           "--outer\r\n"
           "Content-Type: multipart/alternative; boundary=\"inner\"\r\n"
           "\r\n"
           "--inner\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "Content-Transfer-Encoding: 8bit\r\n"
           "\r\n"
           "Grüße, naïve café.\r\n"
           ".a line that begins with a period\r\n"
           "..and one with two\r\n"
           ".\r\n" +
           std::string(998, 'w') +
           "\r\n"
           "--inner\r\n"
           "Content-Type: text/html; charset=utf-8\r\n"
           "Content-Transfer-Encoding: 8bit\r\n"
           "\r\n"
           "<html><body><p>Grüße</p>\r\n.<b>period</b>\r\n</body></html>\r\n"
           "--inner--\r\n"
           "\r\n"
           "--outer\r\n"
           "Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "Content-Disposition: attachment; filename=\"data.bin\"\r\n"
           "\r\n" +
           wrapped + "--outer--\r\n";
}

// The delivered text less the fields the MTA and the delivery agent put on top.
std::string withoutTraceFields(const std::string &message) {
    static const std::regex top(
        "^(Return-Path|Delivered-To|Received):[^\\n]*\\n([ \\t][^\\n]*\\n)*", std::regex::icase);
    std::string text = message;
    std::smatch m;
    while (std::regex_search(text, m, top, std::regex_constants::match_continuous))
        text = m.suffix();
    return text;
}

std::string mailLog() {
    return test::readFileBytes(test::postfixLogPath());
}

size_t count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class SmtpPostfix : public ::testing::Test {
protected:
    void SetUp() override {
        VT_REQUIRE_POSTFIX();
        VT_REQUIRE_DOVECOT();
        platform::setTlsExtraTrustFile(test::testCaPath().c_str());
    }
    void TearDown() override { platform::setTlsExtraTrustFile(nullptr); }
};

} // namespace

TEST_F(SmtpPostfix, LoginsAndTransportsDeliverTheTextUnchanged) {
    struct Case {
        const char *what;
        int port;
        bool tls;
        bool startTls;
        const char *method;
        const char *saslMethod;
    };
    const Case cases[] = {
        {"plain, CRAM-MD5", test::smtpPort(), false, false, "CRAM-MD5", "CRAM-MD5"},
        {"plain, PLAIN", test::smtpPort(), false, false, "PLAIN", "PLAIN"},
        {"plain, NTLM", test::smtpPort(), false, false, "NTLM", "NTLM"},
        {"STARTTLS (LOGIN)", test::submissionPort(), false, true, "CRAM-MD5", "LOGIN"},
        {"implicit TLS (LOGIN)", test::smtpsPort(), true, false, "PLAIN", "LOGIN"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string id = newMessageId();
        const std::string mime = sampleMime(id, "Test User <vtuser@example.test>");
        Logger log;
        std::string transcript;
        {
            SmtpConnImpl conn;
            conn.setSsl(c.tls);
            conn.setStartTls(c.startTls);
            ASSERT_TRUE(conn.smtpConnect("localhost", c.port, test::kTestUser, test::kTestPassword,
                                         nullptr, c.method, 5, 10000, log))
                << logText(log);
            StringBuffer from("sender@example.test"), to("vtuser@example.test"), text(mime.c_str());
            EXPECT_TRUE(conn.sendMime(from, to, text, log, nullptr)) << logText(log);
            transcript = conn.getTranscript().getString();
        }
        auto got = test::fetchByMessageId(id, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(withoutTraceFields(got[0]), mime);
        const std::string text = logText(log);
        const std::string user = test::kTestUser, password = test::kTestPassword;
        for (const std::string &secret :
             {password, base64(password), base64(user + '\0' + user + '\0' + password)}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
            EXPECT_EQ(transcript.find(secret), std::string::npos) << transcript;
        }
        EXPECT_NE(mailLog().find(std::string("sasl_method=") + c.saslMethod +
                                 ", sasl_username=" + test::kTestUser),
                  std::string::npos);
    }
}

TEST_F(SmtpPostfix, WrongPasswordIs535) {
    for (const char *method : {"LOGIN", "PLAIN", "CRAM-MD5"}) {
        SCOPED_TRACE(method);
        Logger log;
        SmtpConnImpl conn;
        EXPECT_FALSE(conn.smtpConnect("localhost", test::smtpPort(), test::kTestUser, "wrong-1",
                                      nullptr, method, 5, 10000, log));
        EXPECT_EQ(conn.getLastReplyCode(), 535);
        EXPECT_EQ(logText(log).find("wrong-1"), std::string::npos);
    }
}

TEST_F(SmtpPostfix, RefusedRecipientAndAllOrNone) {
    const std::string partial = newMessageId();
    const std::string stopped = newMessageId();
    const std::string next = newMessageId();
    Logger log;
    {
        SmtpConnImpl conn;
        ASSERT_TRUE(conn.smtpConnect("localhost", test::smtpPort(), nullptr, nullptr, nullptr,
                                     nullptr, 5, 10000, log))
            << logText(log);
        StringBuffer from("sender@example.test");
        StringBuffer three("vtuser@example.test, bad@example.test, list1@example.test");
        StringBuffer mime(("Message-ID: " + partial + "\r\nSubject: partial\r\n\r\nx\r\n").c_str());
        EXPECT_TRUE(conn.sendMime(from, three, mime, log, nullptr)) << logText(log);
        EXPECT_NE(logText(log).find("bad_address: bad@example.test"), std::string::npos);

        conn.setAllOrNone(true);
        StringBuffer two("vtuser@example.test, bad@example.test");
        mime.setString(("Message-ID: " + stopped + "\r\nSubject: stopped\r\n\r\nx\r\n").c_str());
        EXPECT_FALSE(conn.sendMime(from, two, mime, log, nullptr));
        EXPECT_NE(logText(log).find("One or more RCPT TO commands failed."), std::string::npos);

        StringBuffer one("vtuser@example.test");
        mime.setString(("Message-ID: " + next + "\r\nSubject: next\r\n\r\nx\r\n").c_str());
        EXPECT_TRUE(conn.sendMime(from, one, mime, log, nullptr)) << logText(log);
    }
    EXPECT_EQ(test::fetchByMessageId(partial, 2).size(), 2u) << "one copy per accepted recipient";
    EXPECT_EQ(test::fetchByMessageId(next, 1).size(), 1u);
    EXPECT_EQ(test::fetchByMessageId(stopped, 1, 500).size(), 0u);
    const std::string maillog = mailLog();
    EXPECT_EQ(maillog.find("message-id=" + stopped), std::string::npos)
        << "no DATA, so the message never reached the queue";
    EXPECT_NE(maillog.find("message-id=" + next), std::string::npos);
}

TEST_F(SmtpPostfix, DistributionListOf250GoesAs100And100And50) {
    const std::string id = newMessageId();
    DistributionList list;
    for (int i = 0; i < 250; ++i)
        list.addAddress(("list" + std::to_string(i) + "@example.test").c_str());
    Logger log;
    {
        SmtpConnImpl conn;
        ASSERT_TRUE(conn.smtpConnect("localhost", test::smtpPort(), nullptr, nullptr, nullptr,
                                     nullptr, 5, 10000, log));
        StringBuffer from("sender@example.test");
        StringBuffer mime(("Message-ID: " + id + "\r\nSubject: list\r\n\r\nx\r\n").c_str());
        EXPECT_TRUE(conn.sendMimeToDistList(list, from, mime, log, nullptr)) << logText(log);
    }
    EXPECT_EQ(test::fetchByMessageId(id, 250, 30000).size(), 250u);
    // Three queue files: each message-id line of the log names one.
    const std::string maillog = mailLog();
    EXPECT_EQ(count(maillog, "message-id=" + id), 3u);
    std::smatch m;
    std::string rest = maillog;
    std::vector<std::string> nrcpt;
    const std::regex queued(": from=<sender@example.test>, size=[0-9]+, nrcpt=([0-9]+)");
    std::vector<std::string> ids;
    const std::regex idLine("([0-9A-F]+): message-id=" +
                            std::regex_replace(id, std::regex("[.]"), "\\."));
    for (auto it = std::sregex_iterator(maillog.begin(), maillog.end(), idLine);
         it != std::sregex_iterator(); ++it)
        ids.push_back((*it)[1]);
    ASSERT_EQ(ids.size(), 3u);
    std::vector<int> counts;
    for (const auto &q : ids) {
        std::regex line(q + ": from=<sender@example.test>, size=[0-9]+, nrcpt=([0-9]+)");
        if (std::regex_search(maillog, m, line))
            counts.push_back(std::stoi(m[1]));
    }
    EXPECT_EQ(counts, (std::vector<int>{100, 100, 50}));
}

TEST_F(SmtpPostfix, EmailSendWithARefusedSecondRecipient) {
    const std::string id = newMessageId();
    Logger log;
    SmtpSendCounts counts;
    DistributionList bad;
    {
        SmtpConnImpl conn;
        ASSERT_TRUE(conn.smtpConnect("localhost", test::smtpPort(), nullptr, nullptr, nullptr,
                                     nullptr, 5, 10000, log));
        SmtpEnvelope env;
        env.sender.setString("sender@example.test");
        env.to = {"vtuser@example.test", "bad@example.test", "list7@example.test"};
        StringBuffer mime(("Message-ID: " + id + "\r\nSubject: three\r\n\r\nx\r\n").c_str());
        EXPECT_FALSE(conn.sendPrepared(env, mime, nullptr, log, nullptr, counts, &bad));
        EXPECT_EQ(conn.getLastReplyCode(), 250);
    }
    EXPECT_EQ(counts.sent, 2);
    EXPECT_EQ(counts.attempted, 3);
    EXPECT_FALSE(counts.messageRefused);
    ASSERT_EQ(bad.getCount(), 1);
    EXPECT_STREQ(bad.getAddress(0), "bad@example.test");
    EXPECT_NE(logText(log).find("Warning: failed to send to 1 recipient(s), continuing to send "
                                "to 2 recipient(s)"),
              std::string::npos)
        << logText(log);
    EXPECT_EQ(test::fetchByMessageId(id, 2).size(), 2u);
}
