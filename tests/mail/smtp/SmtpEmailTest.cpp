// E-mail objects sent over an SMTP session: envelopes, rendered texts, distribution lists,
// recipient checks and the recipient-file field.
#include "mail/smtp/SmtpConnImpl.h"

#include "foundation/core/ProgressEvent.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/log/Logger.h"
#include "include/foundation/ClsStringArray.h"
#include "mail/smtp/DistributionList.h"
#include "mime/email/Email2.h"
#include "tests/mail/smtp/FakeSmtpServer.h"
#include "tests/support/LogText.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace vantrel;
using test::FakeSmtpServer;
using test::logText;

namespace {

// rfind with a start position of 0 can match only at the front, so a long text is not searched
// through.
bool startsWith(const std::string &s, const char *prefix) {
    return s.rfind(prefix, 0) == 0;
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
size_t count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The client's command lines, CR LF removed, DATA contents left out.
std::vector<std::string> commands(const std::string &received) {
    std::vector<std::string> out;
    // Carries over from line to line whether the loop is between a DATA command and its closing
    // dot line. Without it, message lines that look like commands would end up in the result.
    bool inData = false;
    size_t at = 0;
    while (at < received.size()) {
        size_t lf = received.find('\n', at);
        // A last line without LF is taken up to the end of the text. This sets at to
        // received.size(), which ends the loop.
        if (lf == std::string::npos)
            lf = received.size() - 1;
        std::string line = received.substr(at, lf + 1 - at);
        at = lf + 1;
        if (inData) {
            // Only a line that is exactly a dot and CR LF ends the contents. A text line that
            // starts with a dot, such as the doubled "..line two", does not match and is skipped
            // like the others.
            inData = line != ".\r\n";
            continue;
        }
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        out.push_back(line);
        inData = line == "DATA";
    }
    return out;
}

// Order and duplicates are kept, because the tests compare the result with the exact sequence of
// RCPT TO lines they expect.
std::vector<std::string> withPrefix(const std::vector<std::string> &lines, const char *prefix) {
    std::vector<std::string> out;
    for (const auto &l : lines)
        if (startsWith(l, prefix))
            out.push_back(l);
    return out;
}

// An ESMTP server advertising `caps`; `refuse` answers the commands it names first.
FakeSmtpServer::Handler esmtp(std::vector<std::string> caps = {},
                              FakeSmtpServer::Handler refuse = nullptr) {
    // Captures caps and refuse by value, since the handler is called long after the arguments of
    // esmtp are gone. An empty result leaves the command to the fake server's own answer; refuse
    // uses the same convention to pass a command on.
    return [=](const std::string &line) -> std::string {
        if (refuse) {
            std::string r = refuse(line);
            if (!r.empty())
                return r;
        }
        if (startsWith(line, "EHLO")) {
            // In a multi-line SMTP reply a hyphen after the code means more lines follow and a
            // space marks the last. HELP comes last in the space form, so the reply is complete
            // even when caps is empty. With {"DSN"} the client reads 250-fake.test, 250-DSN, 250
            // HELP.
            std::string reply = "250-fake.test\r\n";
            for (const auto &c : caps)
                reply += "250-" + c + "\r\n";
            return reply + "250 HELP\r\n";
        }
        return {};
    };
}

// Refuses RCPT TO for the addresses that hold "bad".
std::string refuseBad(const std::string &line) {
    return startsWith(line, "RCPT TO:") && line.find("bad") != std::string::npos
               ? "550 5.1.1 no such user\r\n"
               : "";
}

// Takes the port from the running server, so the server has to exist before the connection is
// made. The tests wrap the call in ASSERT_TRUE because nothing after it means anything without a
// session.
bool connect(SmtpConnImpl &c, const FakeSmtpServer &s, Logger &log) {
    return c.smtpConnect("127.0.0.1", s.port(), nullptr, nullptr, nullptr, nullptr, 5, 5000, log);
}

// One recipient of each kind makes an envelope of three. The VTX-Note field is there to show that
// library fields stay out of the sent text, and the body line that starts with a dot makes the
// DATA form differ from the plain text.
std::unique_ptr<Email2> sampleEmail() {
    std::unique_ptr<Email2> email(Email2::createDefault());
    email->setFrom("Sender <sender@x.test>");
    email->setHeaderField("Subject", "hello");
    email->setHeaderField("VTX-Note", "library field");
    email->addTo("To One", "to1@x.test");
    email->addCc("", "cc1@x.test");
    email->addBcc("", "bcc1@x.test");
    const char body[] = "line one\r\n.line two\r\n";
    // The array size counts the closing zero byte, so one is taken off to keep it out of the body.
    email->setBodyUtf8(body, sizeof body - 1, false);
    return email;
}

std::string messageIdOf(Email2 &email) {
    StringBuffer id;
    email.getHeaderField("Message-ID", id);
    return id.getString();
}

// Renders with the "VTX-" prefix, which leaves the library's own fields out. The tests compare
// this, after dataForm, with what the server got. Call it after the send, so that a Message-ID set
// during sending is in both texts.
std::string rendered(Email2 &email) {
    StringBuffer out;
    email.getMime(&email, out, "VTX-", nullptr, 0, false);
    return std::string(out.getString(), static_cast<size_t>(out.getSize()));
}

// Uses the connection class's own conversion, so a comparison with the server's messages checks
// which text was sent and does not restate the dot rules here.
std::string dataForm(const std::string &text) {
    StringBuffer out;
    SmtpConnImpl::toDataForm(text.data(), static_cast<int>(text.size()), out);
    return out.getString();
}

// The Message-ID field of a DATA text.
std::string dataMessageId(const std::string &data) {
    std::smatch m;
    // The pattern needs a CR LF in front, so the field is found only below the first line of the
    // text. A text without the field gives an empty string.
    static const std::regex id("\r\nMessage-ID: ([^\r]*)\r\n", std::regex::icase);
    return std::regex_search(data, m, id) ? m[1].str() : std::string();
}

// The start values are ones that a successful send has to overwrite: -1 is no possible count, and
// refused begins as true. A call that forgot to set its output arguments would therefore fail the
// checks for success.
struct SendResult {
    bool ok = false;
    int sent = -1;
    int tried = -1;
    bool refused = true;
};

// A sink that answers abort once the percentage reaches its threshold.
class AbortAt : public ProgressEvent {
public:
    explicit AbortAt(int percent) : m_percent(percent) {}
    // Writes the answer on every call, false as well as true. With a threshold of 10, a report of
    // 9 goes on and a report of 10 aborts.
    void percentDone(int32_t percent, bool *abort) override { *abort = percent >= m_percent; }

private:
    int m_percent;
};

} // namespace

// Sends one e-mail to a To, a Cc and a Bcc recipient, then checks the envelope from the recorded
// commands and the text from the recorded message.
TEST(SmtpEmail, EnvelopeAndTextComeFromTheEmail) {
    FakeSmtpServer server(esmtp());
    Logger log;
    auto email = sampleEmail();
    const std::string before = messageIdOf(*email);
    SendResult r;
    {
        // The inner block destroys the connection before join(), so the session is over by the
        // time the server's records are read. The other tests here that talk to a server use the
        // same order.
        SmtpConnImpl conn;
        ASSERT_TRUE(connect(conn, server, log));
        // The last argument asks for a new Message-ID. The other direct calls to sendEmail in
        // these tests pass false.
        r.ok = conn.sendEmail(email.get(), nullptr, nullptr, log, nullptr, r.sent, r.tried,
                              r.refused, nullptr, false, true);
    }
    server.join();
    EXPECT_TRUE(r.ok) << logText(log);
    EXPECT_EQ(r.sent, 3);
    EXPECT_EQ(r.tried, 3);
    EXPECT_FALSE(r.refused);
    EXPECT_NE(messageIdOf(*email), before) << "a new Message-ID was asked for";
    const auto cmds = commands(server.received());
    EXPECT_EQ(withPrefix(cmds, "MAIL"), std::vector<std::string>{"MAIL FROM:<sender@x.test>"});
    EXPECT_EQ(withPrefix(cmds, "RCPT"),
              (std::vector<std::string>{"RCPT TO:<to1@x.test>", "RCPT TO:<cc1@x.test>",
                                        "RCPT TO:<bcc1@x.test>"}));
    ASSERT_EQ(server.messages().size(), 1u);
    const std::string &data = server.messages()[0];
    // The e-mail is rendered only now, after the send. The texts are equal because the new
    // Message-ID was stored in the caller's e-mail and not just in the text that went out.
    EXPECT_EQ(data, dataForm(rendered(*email)));
    EXPECT_EQ(data.find("VTX-"), std::string::npos) << data;
    // The blind recipient is in the RCPT TO lines checked above, but the text that every recipient
    // gets must not name it.
    EXPECT_EQ(data.find("bcc1@x.test"), std::string::npos) << data;
    EXPECT_TRUE(test::appearsInOrder(
        logText(log), {"subject: hello", "from: sender@x.test", "to: to1@x.test", "cc: cc1@x.test",
                       "bcc: bcc1@x.test", "Mail sent to 3 recipients"}))
        << logText(log);
}

TEST(SmtpEmail, SendsAndTheirResults) {
    struct Case {
        const char *what;
        bool nullEmail;
        bool readyText;
        std::vector<std::string> to;
        const char *returnPath;
        FakeSmtpServer::Handler refuse;
        bool ok;
        // tried counts the recipients offered to the server and sent those it accepted. With three
        // recipients and the second refused, that is 3 and 2.
        int sent, tried;
        // Marks a failure of the e-mail or its sender, not of single recipients. It is true for a
        // null e-mail, a bad bounce address and a refused MAIL FROM, but false when every RCPT TO
        // is refused.
        bool refused;
        size_t messages;
        std::vector<std::string> logged;
        std::vector<std::string> absent;
    };
    // A refused recipient makes ok false, yet the message still goes to those that were accepted,
    // so that row expects one message. When none is accepted, no message is sent. The singular row
    // needs its absent text, because "Mail sent to 1 recipient" is also found inside "Mail sent to
    // 1 recipients".
    const Case cases[] = {
        {"no e-mail",
         true,
         false,
         {},
         nullptr,
         nullptr,
         false,
         0,
         0,
         true,
         0,
         {"email argument to SmtpConnImpl is NULL"},
         {"Mail sent"}},
        {"one recipient reads singular",
         false,
         false,
         {"a@x.test"},
         nullptr,
         nullptr,
         true,
         1,
         1,
         false,
         1,
         {"Mail sent to 1 recipient"},
         {"Mail sent to 1 recipients"}},
        {"a ready text goes instead of the e-mail's",
         false,
         true,
         {"a@x.test"},
         nullptr,
         nullptr,
         true,
         1,
         1,
         false,
         1,
         {"Mail sent to 1 recipient"},
         {}},
        {"the return path is the bounce address",
         false,
         false,
         {"a@x.test"},
         "<bounce@x.test>",
         nullptr,
         true,
         1,
         1,
         false,
         1,
         {"from: bounce@x.test"},
         {}},
        {"a bounce address holding a control byte sends nothing",
         false,
         false,
         {"a@x.test"},
         "<b\x01@x.test>",
         nullptr,
         false,
         0,
         0,
         true,
         0,
         {"The sender address holds a control character"},
         {"Mail sent"}},
        {"second of three refused",
         false,
         false,
         {"a@x.test", "bad@x.test", "c@x.test"},
         nullptr,
         refuseBad,
         false,
         2,
         3,
         false,
         1,
         {"Failed when sending RCPT TO:<bad@x.test>",
          "Warning: failed to send to 1 recipient(s), continuing to send to 2 recipient(s)"},
         {"Mail sent"}},
        {"every recipient refused",
         false,
         false,
         {"bad1@x.test", "bad2@x.test"},
         nullptr,
         refuseBad,
         false,
         0,
         2,
         false,
         0,
         {"bad_address: bad2@x.test"},
         {"Mail sent"}},
        {"MAIL FROM refused",
         false,
         false,
         {"a@x.test"},
         nullptr,
         [](const std::string &l) -> std::string {
             return startsWith(l, "MAIL") ? "553 no\r\n" : "";
         },
         false,
         0,
         0,
         true,
         0,
         {"Failed when sending MAIL FROM:<"},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakeSmtpServer server(esmtp({}, c.refuse));
        Logger log;
        std::unique_ptr<Email2> email;
        // For the first row email stays empty and get() passes a null pointer. That row has no
        // recipients and expects no message, so the e-mail is not dereferenced further down.
        if (!c.nullEmail) {
            email.reset(Email2::createDefault());
            email->setFrom("sender@x.test");
            for (const auto &a : c.to)
                email->addTo("", a.c_str());
            if (c.returnPath)
                email->setHeaderField("return-path", c.returnPath);
        }
        StringBuffer ready("Subject: ready\r\n\r\nready text\r\n");
        SendResult r;
        DistributionList bad;
        {
            SmtpConnImpl conn;
            ASSERT_TRUE(connect(conn, server, log));
            r.ok = conn.sendEmail(email.get(), c.readyText ? &ready : nullptr, nullptr, log,
                                  nullptr, r.sent, r.tried, r.refused, &bad, false, false);
        }
        server.join();
        EXPECT_EQ(r.ok, c.ok) << logText(log);
        EXPECT_EQ(r.sent, c.sent);
        EXPECT_EQ(r.tried, c.tried);
        EXPECT_EQ(r.refused, c.refused);
        // ASSERT and not EXPECT, since the first message is indexed next and a wrong count could
        // mean there is none.
        ASSERT_EQ(server.messages().size(), c.messages);
        if (c.messages) {
            EXPECT_EQ(server.messages()[0],
                      c.readyText ? dataForm(ready.getString()) : dataForm(rendered(*email)));
        }
        const std::string text = logText(log);
        for (const auto &l : c.logged)
            EXPECT_NE(text.find(l), std::string::npos) << l << "\n" << text;
        for (const auto &l : c.absent)
            EXPECT_EQ(text.find(l), std::string::npos) << l << "\n" << text;
        // The test addresses mark themselves: those that hold "bad" must be in the list of refused
        // recipients, and the others must not. After a refused MAIL FROM the list therefore holds
        // no recipient of that row.
        for (const auto &a : c.to)
            EXPECT_EQ(bad.contains(a.c_str()), a.find("bad") != std::string::npos) << a;
    }
}

// The VTX-FileDistList field names a local file whose addresses replace the e-mail's own
// recipients. It must work only when it was set here, as otherwise a received message could choose
// a file to be read and mailed to.
TEST(SmtpEmail, RecipientFileOnlyForMailMadeHere) {
    test::TempDir dir;
    const std::string listPath = dir.file("list.txt");
    test::writeFileBytes(listPath, "l1@x.test\r\n\r\nnot an address\nl2@x.test\n");
    const std::string emptyPath = dir.file("empty.txt");
    test::writeFileBytes(emptyPath, "\n   \nno at sign\n");
    // How the field got there: set on the e-mail, read with the MIME text the e-mail was
    // made from, or read so and then set again.
    enum class Field { Set, FromText, FromTextSetAgain };
    struct Case {
        const char *what;
        int origin;
        std::string path;
        bool usesList;
        Field field = Field::Set;
    };
    // Origins 3 and 0 may use the list; 1, 2, 4, 5 and 7 may not. An accepted field whose file is
    // missing or has no usable line falls back to the e-mail's own recipients, and the send still
    // succeeds.
    const Case cases[] = {
        {"new for sending", 3, listPath, true},
        {"unknown origin", 0, listPath, true},
        {"copied from POP3", 1, listPath, false},
        {"transferred from POP3", 2, listPath, false},
        {"loaded from XML", 4, listPath, false},
        {"loaded from mbox", 5, listPath, false},
        {"header copied from POP3", 7, listPath, false},
        {"a file with no usable line", 3, emptyPath, false},
        {"a file that is not there", 3, dir.file("missing.txt"), false},
        {"read from MIME text", 0, listPath, false, Field::FromText},
        {"read from MIME text, then set", 0, listPath, true, Field::FromTextSetAgain},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakeSmtpServer server(esmtp());
        Logger log;
        auto email = sampleEmail();
        email->setOrigin(c.origin);
        email->setHeaderField("VTX-FileDistList", c.path.c_str());
        if (c.field != Field::Set) {
            StringBuffer text;
            // No prefix is given this time, so the VTX- field is written into the text and comes
            // back when the e-mail is made from it.
            email->getMime(email.get(), text, nullptr, nullptr, 0, false);
            email.reset(Email2::createFromMimeText(text, false, false, nullptr));
            ASSERT_TRUE(email);
            // The rendered text does not carry the blind recipient, so it is added again to make
            // the expected three.
            email->addBcc("", "bcc1@x.test");
            if (c.field == Field::FromTextSetAgain)
                email->setHeaderField("VTX-FileDistList", c.path.c_str());
        }
        SendResult r;
        {
            SmtpConnImpl conn;
            ASSERT_TRUE(connect(conn, server, log));
            r.ok = conn.sendEmail(email.get(), nullptr, nullptr, log, nullptr, r.sent, r.tried,
                                  r.refused, nullptr, false, false);
        }
        server.join();
        EXPECT_TRUE(r.ok) << logText(log);
        const auto rcpts = withPrefix(commands(server.received()), "RCPT");
        const std::vector<std::string> fromList = {"RCPT TO:<l1@x.test>", "RCPT TO:<l2@x.test>"};
        const std::vector<std::string> own = {"RCPT TO:<to1@x.test>", "RCPT TO:<cc1@x.test>",
                                              "RCPT TO:<bcc1@x.test>"};
        EXPECT_EQ(rcpts, c.usesList ? fromList : own);
        // Only a field rejected for where it came from is logged as ignored. The rows with an
        // empty or missing file use the e-mail's own recipients as well, but without this line in
        // the log.
        const bool ignored = SmtpConnImpl::isOutsideOrigin(c.origin) || c.field == Field::FromText;
        EXPECT_EQ(logText(log).find("Ignoring VTX-FileDistList") != std::string::npos, ignored)
            << logText(log);
        ASSERT_EQ(server.messages().size(), 1u);
        EXPECT_EQ(server.messages()[0].find("VTX-FileDistList"), std::string::npos);
        StringBuffer kept;
        EXPECT_TRUE(email->getHeaderField("VTX-FileDistList", kept)) << "the field stays";
    }
}

// Sends to a list of 250 in both modes: in batches of up to 100 recipients who share one text, or
// as a separate copy for each address.
TEST(SmtpEmail, DistributionListBatchesAndCopies) {
    struct Case {
        const char *what;
        bool individually;
        size_t transactions;
        std::vector<size_t> perTransaction;
    };
    const Case cases[] = {
        {"BCC batches", false, 3, {100, 100, 50}},
        {"one copy each", true, 250, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakeSmtpServer server(esmtp({}, refuseBad));
        DistributionList list;
        // 249 accepted addresses, r0 to r248, and one refused at the end make 250. The batches are
        // thus 100, 100 and 50, with the refused one in the last.
        for (int i = 0; i < 249; ++i)
            list.addAddress(("r" + std::to_string(i) + "@x.test").c_str());
        list.addAddress("bad@x.test");
        Logger log;
        auto email = sampleEmail();
        SendResult r;
        DistributionList bad;
        {
            SmtpConnImpl conn;
            ASSERT_TRUE(connect(conn, server, log));
            r.ok = conn.sendToDistList(list, email.get(), nullptr, nullptr, log, nullptr, r.sent,
                                       r.tried, r.refused, &bad, c.individually);
        }
        server.join();
        EXPECT_TRUE(r.ok) << "a refused recipient does not fail the list";
        EXPECT_EQ(r.sent, 249);
        EXPECT_EQ(r.tried, 250);
        EXPECT_FALSE(r.refused);
        EXPECT_EQ(bad.getCount(), 1);
        const auto &messages = server.messages();
        ASSERT_EQ(messages.size(), c.individually ? 249u : c.transactions);
        std::set<std::string> ids;
        for (const auto &m : messages) {
            ids.insert(dataMessageId(m));
            EXPECT_EQ(m.find("to1@x.test"), std::string::npos) << "own recipients removed";
            EXPECT_EQ(m.find("cc1@x.test"), std::string::npos);
            EXPECT_EQ(m.find("r1@x.test>"), std::string::npos);
        }
        // A set drops duplicates, so equal sizes prove that no two messages share an ID. At most
        // one text could lack the field.
        EXPECT_EQ(ids.size(), messages.size()) << "a Message-ID per transaction";
        const auto cmds = commands(server.received());
        EXPECT_EQ(withPrefix(cmds, "MAIL").size(), c.transactions);
        if (c.individually) {
            EXPECT_NE(messages[0].find("\r\nTo: r0@x.test\r\n"), std::string::npos) << messages[0];
            EXPECT_EQ(count(server.received(), "RSET"), 1u) << "after the refused copy";
        } else {
            std::vector<size_t> perTransaction;
            for (const auto &l : cmds) {
                // MAIL opens a new counter and RCPT adds to the latest one. The order of SMTP
                // commands guarantees that back() has an element.
                if (startsWith(l, "MAIL"))
                    perTransaction.push_back(0);
                else if (startsWith(l, "RCPT"))
                    ++perTransaction.back();
            }
            EXPECT_EQ(perTransaction, c.perTransaction);
            EXPECT_EQ(messages[0].find("\r\nTo:"), std::string::npos) << messages[0];
        }
        // The list call empties the recipients of the caller's e-mail itself, so a caller who
        // needs them later has to keep them elsewhere.
        EXPECT_EQ(email->getNumTo() + email->getNumCc() + email->getNumBcc(), 0);
    }
}

TEST(SmtpEmail, DistributionListStopsOnARefusedMessageOrAnAbort) {
    DistributionList list;
    // 150 addresses make a batch of 100 and one of 50, which shows whether the second is still
    // tried after the first fails.
    for (int i = 0; i < 150; ++i)
        list.addAddress(("r" + std::to_string(i) + "@x.test").c_str());
    {
        SCOPED_TRACE("DATA refused");
        // The handler gets the line without its CR LF, so it can compare with the bare word.
        // Recipients are still accepted, and only the message is refused.
        FakeSmtpServer server(esmtp({}, [](const std::string &l) -> std::string {
            return l == "DATA" ? "554 no\r\n" : "";
        }));
        Logger log;
        auto email = sampleEmail();
        SendResult r;
        {
            SmtpConnImpl conn;
            ASSERT_TRUE(connect(conn, server, log));
            r.ok = conn.sendToDistList(list, email.get(), nullptr, nullptr, log, nullptr, r.sent,
                                       r.tried, r.refused, nullptr, false);
        }
        server.join();
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.refused);
        // Only the first batch was offered. A refused message would be refused for the remaining
        // 50 as well, so the list stops there, unlike after a refused recipient.
        EXPECT_EQ(r.tried, 100);
        EXPECT_EQ(withPrefix(commands(server.received()), "MAIL").size(), 1u);
    }
    {
        SCOPED_TRACE("abort in the first batch");
        FakeSmtpServer server(esmtp());
        Logger log;
        auto email = sampleEmail();
        // The monitor holds a pointer to the sink, so the sink is declared first and is destroyed
        // last.
        AbortAt sink(10);
        ProgressMonitor monitor(&sink, 10000);
        SendResult r;
        {
            SmtpConnImpl conn;
            ASSERT_TRUE(connect(conn, server, log));
            r.ok = conn.sendToDistList(list, email.get(), nullptr, nullptr, log, &monitor, r.sent,
                                       r.tried, r.refused, nullptr, false);
        }
        server.join();
        EXPECT_FALSE(r.ok) << "an aborted list is not a success";
        // An abort by the application is not reported as a refusal, which lets a caller tell the
        // two failures apart.
        EXPECT_FALSE(r.refused);
        EXPECT_EQ(r.sent, 0);
        EXPECT_EQ(count(logText(log), "Mail sending aborted by application"), 1u) << logText(log);
        EXPECT_TRUE(server.messages().empty());
    }
    {
        SCOPED_TRACE("empty list");
        Logger log;
        DistributionList none;
        SmtpConnImpl conn;
        SendResult r;
        // With no addresses the call succeeds even though conn was never connected and the e-mail
        // is null. refused starts as true in SendResult, so the call does set it.
        EXPECT_TRUE(conn.sendToDistList(none, nullptr, nullptr, nullptr, log, nullptr, r.sent,
                                        r.tried, r.refused, nullptr, false));
        EXPECT_EQ(r.sent, 0);
        EXPECT_FALSE(r.refused);
    }
}

// Runs an envelope as far as the recipients and then drops it. The result says whether the check
// could be carried out, so a refused recipient still gives true, while a refused MAIL FROM gives
// false.
TEST(SmtpEmail, VerifyRecipientsTriesWithoutSending) {
    struct Case {
        const char *what;
        bool refuseMailFrom;
        bool ok;
        std::vector<std::string> refused;
    };
    const Case cases[] = {
        {"one refused", false, true, {"bad@x.test"}},
        {"MAIL FROM refused", true, false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // DSN advertised and set: the check still sends no DSN parameter.
        FakeSmtpServer server(esmtp({"DSN"}, [&](const std::string &l) -> std::string {
            if (c.refuseMailFrom && startsWith(l, "MAIL"))
                return "553 no\r\n";
            return refuseBad(l);
        }));
        Logger log;
        auto email = sampleEmail();
        // Lands after to1 and before the Cc and Bcc recipients, so the RCPT TO lines show that
        // checking goes on after a refusal.
        email->addTo("", "bad@x.test");
        ClsStringArray refused;
        bool ok = false;
        {
            SmtpConnImpl conn;
            conn.setDsnParams("SUCCESS", "abc", "FULL");
            ASSERT_TRUE(connect(conn, server, log));
            ok = conn.verifyRecipients(email.get(), refused, log);
        }
        server.join();
        EXPECT_EQ(ok, c.ok) << logText(log);
        const auto cmds = commands(server.received());
        // The whole line is compared, so a DSN parameter after the address would fail the check.
        // The same goes for the RCPT TO lines below.
        EXPECT_EQ(withPrefix(cmds, "MAIL"), std::vector<std::string>{"MAIL FROM:<sender@x.test>"});
        EXPECT_TRUE(withPrefix(cmds, "DATA").empty());
        EXPECT_TRUE(server.messages().empty());
        const std::string text = logText(log);
        if (!c.ok) {
            EXPECT_NE(text.find("Failed when sending MAIL FROM:<sender@x.test>"),
                      std::string::npos);
            EXPECT_TRUE(withPrefix(cmds, "RCPT").empty());
            EXPECT_EQ(refused.get_Count(), 0);
            continue;
        }
        EXPECT_EQ(withPrefix(cmds, "RCPT"),
                  (std::vector<std::string>{"RCPT TO:<to1@x.test>", "RCPT TO:<bad@x.test>",
                                            "RCPT TO:<cc1@x.test>", "RCPT TO:<bcc1@x.test>"}));
        // No DATA follows the recipients, so a single RSET is what ends the open transaction.
        EXPECT_EQ(withPrefix(cmds, "RSET").size(), 1u);
        std::vector<std::string> got;
        for (int i = 0; i < refused.get_Count(); ++i) {
            StringBuffer s;
            refused.getString(i, s);
            got.emplace_back(s.getString());
        }
        EXPECT_EQ(got, std::vector<std::string>{"bad@x.test"});
        EXPECT_TRUE(test::appearsInOrder(
            text, {"to: to1@x.test", "Failed when sending RCPT TO:<bad@x.test>",
                   "bad_address: bad@x.test", "cc: cc1@x.test", "bcc: bcc1@x.test"}))
            << text;
    }
}
