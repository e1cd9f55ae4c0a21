// The SMTP session against a real MTA: postfix (tests/servers/postfix.sh) with logins through
// dovecot, delivering by LMTP to the test user, read back with Python's imaplib.
#include "mail/smtp/SmtpConnImpl.h"

#include "foundation/log/Logger.h"
#include "foundation/text/ContentCoding.h"
#include "mail/smtp/DistributionList.h"
#include "mime/email/Email2.h"
#include "platform/tls/TlsPeerChain.h"
#include "platform/system/Uuid.h"
#include "tests/support/LogText.h"
#include "tests/support/MailServers.h"
#include "tests/support/TestServers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>

using namespace vantrel;
using test::logText;

namespace {

// A fresh ID lets the tests find their own message in a log and mailbox shared with other tests.
// The 37 bytes are 36 characters and the NUL.
std::string newMessageId() {
    char uuid[37];
    platform::newUuidText(uuid);
    return std::string("<") + uuid + "@vantrel.test>";
}

// Encodes on one line without breaks: sampleMime wraps the result itself, and the searches for
// secrets need it unbroken.
std::string base64(const std::string &bytes) {
    StringBuffer out;
    ContentCoding coder;
    coder.encodeBase64NoCrLf(bytes.data(), static_cast<uint32_t>(bytes.size()), out);
    return out.getString();
}

// A message with an HTML alternative, an attachment, lines that begin with '.', UTF-8 text and
// a line of 998 bytes.
std::string sampleMime(const std::string &messageId, const std::string &to) {
    // 7 is odd, so the values 3, 10, 17 and on run through all 256 bytes before they repeat; NUL,
    // CR and LF are among them.
    std::string binary;
    for (int i = 0; i < 3000; ++i)
        binary += static_cast<char>((i * 7 + 3) & 0xFF);
    std::string b64 = base64(binary);
    std::string wrapped;
    // 3000 bytes become 4000 characters: 52 lines of 76 and a last one of 48.
    for (size_t i = 0; i < b64.size(); i += 76)
        wrapped += b64.substr(i, 76) + "\r\n";
    // Lines end in CRLF already, since the delivered text is compared byte for byte. The line with
    // a single period is the hard one: SMTP ends a message with just that, so the sender must
    // double leading periods and the server takes the extra one off again.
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

// The same content as an e-mail object: an HTML alternative, attachments, UTF-8 text and lines
// that begin with '.', the text parts in 8bit so that a line of 998 bytes stays one line.
std::unique_ptr<Email2> sampleEmail(const std::string &to) {
    std::unique_ptr<Email2> email(Email2::createDefault());
    email->setCharsetByName("utf-8");
    email->setFrom("Sender <sender@example.test>");
    email->addMultipleTo(to.c_str(), nullptr);
    email->setHeaderField("Subject", "Grüße über SMTP");
    // A field with this prefix must not leave the object: the test later asserts that VTX- is
    // absent from the rendered text.
    email->setHeaderField("VTX-Note", "stays here");
    const std::string html = "<html><body><p>Grüße</p>\r\n.<b>period</b>\r\n</body></html>\r\n";
    const std::string plain = "Grüße, naïve café.\r\n.a line that begins with a period\r\n"
                              "..and one with two\r\n.\r\n" +
                              std::string(998, 'w') + "\r\n";
    email->setHtmlBodyUtf8(html.data(), static_cast<uint32_t>(html.size()));
    email->setPlainTextAlternative(plain.data(), static_cast<uint32_t>(plain.size()));
    email->setPlainCharsetByName("utf-8");
    // 8bit keeps the text as written. In base64 neither the leading periods nor the 998-byte line
    // would reach the SMTP layer in that form.
    for (Email2 *part : {email->getPlainAlternative(), email->getHtmlAlternative()})
        if (part)
            part->setTransferEncoding("8bit");
    std::string binary;
    for (int i = 0; i < 3000; ++i)
        binary += static_cast<char>((i * 7 + 3) & 0xFF);
    StringBuffer type;
    email->addDataAttachment("data.bin", "application/octet-stream", binary.data(),
                             static_cast<uint32_t>(binary.size()), type);
    const std::string notes = ".notes\r\nsecond line\r\n";
    email->addDataAttachment("notes.txt", nullptr, notes.data(),
                             static_cast<uint32_t>(notes.size()), type);
    return email;
}

// Renders the message with VTX- as the prefix of fields to leave out. The test calls this after
// sending and compares it with what arrived, so the rendering has to repeat what was sent,
// boundaries and date included.
std::string renderedMime(Email2 &email) {
    StringBuffer out;
    email.getMime(&email, out, "VTX-", nullptr, 0, false);
    return std::string(out.getString(), static_cast<size_t>(out.getSize()));
}

std::string messageIdOf(const Email2 &email) {
    StringBuffer id;
    email.getHeaderField("Message-ID", id);
    return id.getString();
}

// The Message-ID of every record of a sent-mail log, in order.
std::vector<std::string> sentLogIds(const std::string &path) {
    std::vector<std::string> ids;
    const std::string text = test::readFileBytes(path);
    // The leading newline ties the match to the start of a line, and the group ends before the CR,
    // so the ID comes out with its angle brackets.
    static const std::regex id("\nMessage-ID: ([^\r]*)\r\n", std::regex::icase);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), id); it != std::sregex_iterator();
         ++it)
        ids.push_back((*it)[1]);
    return ids;
}

// The recipient count of each message postfix queued, by Message-ID, from its log lines
// "<queue id>: message-id=<id>" and "<queue id>: from=<...>, size=N, nrcpt=N".
std::map<std::string, size_t> queuedRecipients(const std::string &maillog) {
    // The two facts stand on different lines and share only the queue ID, so they are gathered
    // apart and joined at the end.
    std::map<std::string, std::string> idOfQueue;
    std::map<std::string, size_t> recipientsOfQueue;
    size_t at = 0;
    while (at < maillog.size()) {
        // A last line without a newline is read as well, since the log may be caught while postfix
        // is writing it.
        size_t end = maillog.find('\n', at);
        if (end == std::string::npos)
            end = maillog.size();
        const std::string line = maillog.substr(at, end - at);
        at = end + 1;
        // From "postfix/qmgr[812]: 4F2A: from=<...>, size=9, nrcpt=2 (queue active)" the queue ID
        // is 4F2A and the rest starts at from=. Lines without both marks are passed over.
        size_t start = line.find("]: ");
        if (start == std::string::npos)
            continue;
        start += 3;
        const size_t colon = line.find(": ", start);
        if (colon == std::string::npos)
            continue;
        const std::string queue = line.substr(start, colon - start);
        const std::string rest = line.substr(colon + 2);
        if (rest.rfind("message-id=", 0) == 0) {
            idOfQueue[queue] = rest.substr(11);
        } else if (size_t n = rest.find(", nrcpt="); n != std::string::npos) {
            // 8 is the length of ", nrcpt="; stoul stops at the blank after the number, so "2
            // (queue active)" gives 2.
            recipientsOfQueue[queue] = std::stoul(rest.substr(n + 8));
        }
    }
    std::map<std::string, size_t> out;
    // A message whose recipient count is not logged yet is left out, and the caller waits for it.
    // If two queue files carry the same ID, one count replaces the other, so this fits only
    // messages with an ID per transaction.
    for (const auto &[queue, id] : idOfQueue)
        if (auto it = recipientsOfQueue.find(queue); it != recipientsOfQueue.end())
            out[id] = it->second;
    return out;
}

// The delivered text less the fields the MTA and the delivery agent put on top.
std::string withoutTraceFields(const std::string &message) {
    static const std::regex top(
        "^(Return-Path|Delivered-To|Received):[^\\n]*\\n([ \\t][^\\n]*\\n)*", std::regex::icase);
    std::string text = message;
    std::smatch m;
    // match_continuous allows a match only at the very start, so the loop strips one field after
    // another, folded lines included, and stops at the first other field. A Received line further
    // down would stay.
    while (std::regex_search(text, m, top, std::regex_constants::match_continuous))
        text = m.suffix();
    return text;
}

// Read afresh on each call, because postfix goes on writing; the text covers the messages of other
// tests too.
std::string mailLog() {
    return test::readFileBytes(test::postfixLogPath());
}

size_t count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Each test runs with the test CA trusted, for the STARTTLS and implicit TLS cases. The setting is
// not tied to a connection, so TearDown has to take it back.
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

// Sends the message through five combinations of port, TLS and login, then checks both ends: the
// mailbox must hold the text unchanged, the server log must name the login mechanism, and our log
// and transcript must not show the password.
TEST_F(SmtpPostfix, LoginsAndTransportsDeliverTheTextUnchanged) {
    struct Case {
        const char *what;
        int port;
        bool tls;
        bool startTls;
        const char *method;
        const char *saslMethod;
    };
    // method is what we ask for, saslMethod what postfix must log. They differ in the TLS cases:
    // CRAM-MD5 and PLAIN are asked for, LOGIN is used.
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
            // Copied here, because the connection object ends with this block, before the mailbox
            // is read.
            transcript = conn.getTranscript().getString();
        }
        auto got = test::fetchByMessageId(id, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(withoutTraceFields(got[0]), mime);
        const std::string text = logText(log);
        const std::string user = test::kTestUser, password = test::kTestPassword;
        // Three forms are looked for: the bare password, its base64 as in LOGIN, and the base64 of
        // the PLAIN string, which is user, NUL, user, NUL, password. '\0' is added as a char, so
        // the NULs really are in the string.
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

// Each mechanism must end in reply 535, SMTP's code for failed authentication, and the code must
// still be readable after smtpConnect has returned false.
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

// Three sends share one connection, and their order matters. The first goes out to two of three
// recipients, the second is stopped by the all-or-none rule, and the third shows that the session
// still works after that stop.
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
        // By default one refused address does not make sendMime fail; it shows up in the log.
        EXPECT_TRUE(conn.sendMime(from, three, mime, log, nullptr)) << logText(log);
        EXPECT_NE(logText(log).find("bad_address: bad@example.test"), std::string::npos);

        // From here on one refused RCPT stops the message before DATA. The setting still holds for
        // the third send, whose single recipient is accepted.
        conn.setAllOrNone(true);
        StringBuffer two("vtuser@example.test, bad@example.test");
        mime.setString(("Message-ID: " + stopped + "\r\nSubject: stopped\r\n\r\nx\r\n").c_str());
        EXPECT_FALSE(conn.sendMime(from, two, mime, log, nullptr));
        EXPECT_NE(logText(log).find("One or more RCPT TO commands failed."), std::string::npos);

        StringBuffer one("vtuser@example.test");
        mime.setString(("Message-ID: " + next + "\r\nSubject: next\r\n\r\nx\r\n").c_str());
        EXPECT_TRUE(conn.sendMime(from, one, mime, log, nullptr)) << logText(log);
    }
    // vtuser and list1 are delivered to the same mailbox, so two copies carry this ID.
    EXPECT_EQ(test::fetchByMessageId(partial, 2).size(), 2u) << "one copy per accepted recipient";
    EXPECT_EQ(test::fetchByMessageId(next, 1).size(), 1u);
    EXPECT_EQ(test::fetchByMessageId(stopped, 1, 500).size(), 0u);
    const std::string maillog = mailLog();
    EXPECT_EQ(maillog.find("message-id=" + stopped), std::string::npos)
        << "no DATA, so the message never reached the queue";
    // next was sent after stopped, so finding it shows that the log already reaches past the point
    // where stopped would stand.
    EXPECT_NE(maillog.find("message-id=" + next), std::string::npos);
}

// The list is split into transactions of at most 100 recipients. One Message-ID is used in all
// three, so the counts have to be looked up by queue ID and not through queuedRecipients.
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
    // Periods in the Message-ID are escaped, since in a pattern they would match any character.
    // The group takes the queue ID in front.
    const std::regex idLine("([0-9A-F]+): message-id=" +
                            std::regex_replace(id, std::regex("[.]"), "\\."));
    for (auto it = std::sregex_iterator(maillog.begin(), maillog.end(), idLine);
         it != std::sregex_iterator(); ++it)
        ids.push_back((*it)[1]);
    ASSERT_EQ(ids.size(), 3u);
    std::vector<int> counts;
    for (const auto &q : ids) {
        // Other tests use the same sender, so the queue ID picks the right line. A queue without
        // such a line adds nothing, and the comparison below then fails on the length.
        std::regex line(q + ": from=<sender@example.test>, size=[0-9]+, nrcpt=([0-9]+)");
        if (std::regex_search(maillog, m, line))
            counts.push_back(std::stoi(m[1]));
    }
    EXPECT_EQ(counts, (std::vector<int>{100, 100, 50}));
}

// Like the test with ready MIME text, but here Email2 builds and renders the message, so the
// expected text is known only after the send.
TEST_F(SmtpPostfix, EmailObjectsDeliverTheirMimeTextUnchanged) {
    struct Case {
        const char *what;
        int port;
        bool tls;
        bool startTls;
        const char *method;
    };
    const Case cases[] = {
        {"plain, CRAM-MD5", test::smtpPort(), false, false, "CRAM-MD5"},
        {"plain, PLAIN", test::smtpPort(), false, false, "PLAIN"},
        {"plain, NTLM", test::smtpPort(), false, false, "NTLM"},
        {"STARTTLS (LOGIN)", test::submissionPort(), false, true, "CRAM-MD5"},
        {"implicit TLS (LOGIN)", test::smtpsPort(), true, false, "PLAIN"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto email = sampleEmail("Test User <vtuser@example.test>");
        const std::string before = messageIdOf(*email);
        Logger log;
        std::string transcript;
        int sent = 0, tried = 0;
        // Starts as true, so the check below proves that sendEmail cleared it.
        bool refused = true;
        {
            SmtpConnImpl conn;
            conn.setSsl(c.tls);
            conn.setStartTls(c.startTls);
            ASSERT_TRUE(conn.smtpConnect("localhost", c.port, test::kTestUser, test::kTestPassword,
                                         nullptr, c.method, 5, 10000, log))
                << logText(log);
            EXPECT_TRUE(conn.sendEmail(email.get(), nullptr, nullptr, log, nullptr, sent, tried,
                                       refused, nullptr, false, true))
                << logText(log);
            transcript = conn.getTranscript().getString();
        }
        EXPECT_EQ(sent, 1);
        EXPECT_FALSE(refused);
        // Sending replaces the Message-ID, so the mailbox has to be searched with the one read
        // after the send.
        const std::string id = messageIdOf(*email);
        EXPECT_NE(id, before);
        const std::string mime = renderedMime(*email);
        // What the message must carry through the MTA.
        ASSERT_NE(mime.find("\r\n.a line that begins with a period\r\n"), std::string::npos)
            << mime;
        // If the rendering had encoded or folded these lines, the comparison with the delivered
        // text would pass without testing periods and long lines at all.
        ASSERT_NE(mime.find("\r\n" + std::string(998, 'w') + "\r\n"), std::string::npos);
        ASSERT_NE(mime.find("Grüße, naïve café."), std::string::npos) << mime;
        ASSERT_EQ(mime.find("VTX-"), std::string::npos);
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
    }
}

// Unlike sendMime in its default mode, sendEmail returns false when one recipient is refused,
// though the message still goes out to the others. The counters and bad, which receives the
// refused address, tell the caller what happened.
TEST_F(SmtpPostfix, EmailSendWithARefusedSecondRecipient) {
    auto email = sampleEmail("vtuser@example.test, bad@example.test, list7@example.test");
    Logger log;
    int sent = 0, tried = 0;
    bool refused = true;
    DistributionList bad;
    {
        SmtpConnImpl conn;
        ASSERT_TRUE(conn.smtpConnect("localhost", test::smtpPort(), nullptr, nullptr, nullptr,
                                     nullptr, 5, 10000, log));
        EXPECT_FALSE(conn.sendEmail(email.get(), nullptr, nullptr, log, nullptr, sent, tried,
                                    refused, &bad, false, true));
        // 250 is a success code: after the refusal in the middle came steps that the server
        // accepted.
        EXPECT_EQ(conn.getLastReplyCode(), 250);
    }
    EXPECT_EQ(sent, 2);
    EXPECT_EQ(tried, 3);
    // One refused recipient among several does not set refused.
    EXPECT_FALSE(refused);
    ASSERT_EQ(bad.getCount(), 1);
    EXPECT_STREQ(bad.getAddress(0), "bad@example.test");
    EXPECT_NE(logText(log).find("Warning: failed to send to 1 recipient(s), continuing to send "
                                "to 2 recipient(s)"),
              std::string::npos)
        << logText(log);
    EXPECT_EQ(test::fetchByMessageId(messageIdOf(*email), 2).size(), 2u);
}

// Sends to 250 addresses in both modes. The sent-mail log gives the Message-ID of each
// transaction, postfix's log the number of recipients behind each ID, and copies the numbers
// expected in that order.
TEST_F(SmtpPostfix, EmailToAListOf250) {
    struct Case {
        const char *what;
        bool individually;
        std::vector<size_t> copies;
    };
    // The second case needs parentheses: they make 250 elements of value 1, where braces would
    // make the two elements 250 and 1.
    const Case cases[] = {
        {"BCC batches", false, {100, 100, 50}},
        {"one copy each", true, std::vector<size_t>(250, 1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        // The folder is new for each case, so the log holds the records of this case alone.
        const std::string sentLog = dir.file("sent.log");
        DistributionList list;
        for (int i = 0; i < 250; ++i)
            list.addAddress(("list" + std::to_string(i) + "@example.test").c_str());
        std::unique_ptr<Email2> email(Email2::createDefault());
        email->setFrom("sender@example.test");
        email->addTo("", "vtuser@example.test");
        email->setHeaderField("Subject", "to a list");
        const char body[] = "x\r\n";
        // sizeof counts the closing NUL, so 1 is taken off and the body has three bytes.
        email->setBodyUtf8(body, sizeof body - 1, false);
        Logger log;
        int sent = 0, tried = 0;
        bool refused = true;
        {
            SmtpConnImpl conn;
            ASSERT_TRUE(conn.smtpConnect("localhost", test::smtpPort(), nullptr, nullptr, nullptr,
                                         nullptr, 5, 10000, log));
            EXPECT_TRUE(conn.sendToDistList(list, email.get(), nullptr, sentLog.c_str(), log,
                                            nullptr, sent, tried, refused, nullptr, c.individually))
                << logText(log);
        }
        // 250 and not 251: the To address in the header is not added to the recipients from the
        // list.
        EXPECT_EQ(sent, 250);
        EXPECT_EQ(tried, 250);
        const auto ids = sentLogIds(sentLog);
        ASSERT_EQ(ids.size(), c.copies.size());
        EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size())
            << "a Message-ID per transaction";
        // postfix queued each transaction once, with its number of recipients.
        // postfix writes its log in the background: wait for the last message's lines.
        std::vector<size_t> counts;
        // 75 tries with 200 ms between them wait about 15 s, plus the time to read the log. If
        // that is not enough, the last counts still contain a 0 and fail the comparison below.
        for (int tries = 0; tries < 75; ++tries) {
            const auto queued = queuedRecipients(mailLog());
            counts.clear();
            for (const auto &id : ids) {
                auto it = queued.find(id);
                // 0 stands for a message that is not completely logged yet; it cannot be mistaken
                // for an expected count, as these are 1 or more.
                counts.push_back(it == queued.end() ? 0 : it->second);
            }
            if (std::find(counts.begin(), counts.end(), 0u) == counts.end())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        EXPECT_EQ(counts, c.copies);
        // Delivered: every copy of the batches, the last of the single copies.
        const size_t first = c.individually ? ids.size() - 1 : 0;
        // Batches start at index 0 and fetch 100, 100 and 50 copies; in the other mode only index
        // 249 is looked at.
        for (size_t i = first; i < ids.size(); ++i)
            EXPECT_EQ(test::fetchByMessageId(ids[i], c.copies[i], 30000).size(), c.copies[i]);
    }
}
