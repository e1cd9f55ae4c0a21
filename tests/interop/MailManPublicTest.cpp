// The public MailMan and its events against real peers: postfix delivering to dovecot (read
// back with Python's imaplib), smtp-script.py's slow and plain modes, and dovecot's POP3 boxes
// seeded by pop3-box.py and read with Python's poplib.
#include <Vantrel/MailMan.h>

#include "foundation/text/StringBuffer.h"
#include "mail/pop3/Pop3Reader.h"
#include "platform/system/Uuid.h"
#include "tests/support/MailServers.h"
#include "tests/support/TestServers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using Vantrel::AbortCheckEventArgs;
using Vantrel::Email;
using Vantrel::EmailBundle;
using Vantrel::MailMan;
using Vantrel::MailPercentDoneEventArgs;
using Vantrel::StringArray;
namespace test = vantrel::test;

namespace {

std::string newMessageId() {
    // The buffer holds the 36 characters of a UUID's text form and the ending NUL.
    char uuid[37];
    vantrel::platform::newUuidText(uuid);
    return std::string("<") + uuid + "@vantrel.test>";
}

// bodyBytes is a lower limit: filler lines of 78 bytes, line end included, are added until the
// body is at least that long. The greeting takes 30 bytes, so 300000 needs 3846 lines and gives
// 300018 bytes. With the default of 0 the body is the greeting alone.
std::unique_ptr<Email> newEmail(const std::string &id, size_t bodyBytes = 0) {
    auto email = std::make_unique<Email>();
    email->put_From("Sender <sender@example.test>");
    email->put_Subject("public mail manager");
    std::string body = "Hello from the public class.\r\n";
    // Lines of 76 characters, so that the size grows without one long line.
    while (body.size() < bodyBytes)
        body += std::string(76, 'x') + "\r\n";
    email->put_Body(body);
    email->AddTo("", "vtuser@example.test");
    email->AddHeaderField("Message-ID", id);
    return email;
}

void usePostfix(MailMan &m) {
    m.put_SmtpHost(test::kTestServerHost);
    m.put_SmtpPort(test::smtpPort());
    // With generation on, the id set by newEmail could not be relied on when the message is looked
    // up after delivery.
    m.put_AutoGenMessageId(false);
}

std::string text(const Vantrel::String &s) {
    return s.utf8();
}

// The lines a server's log gained since `start`, waiting up to 10 s for one that `wanted`
// accepts (the servers log a session's end a moment after it).
std::string logSince(const std::string &path, size_t start,
                     const std::function<bool(const std::string &)> &wanted) {
    std::string added;
    // The file is read anew on each of the 100 tries, and `wanted` sees everything added since
    // `start`, so a line caught half written is seen whole on a later try. When time runs out the
    // text gathered so far is returned, which is why callers test it again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string all = test::readFileBytes(path);
        // substr throws when its start lies beyond the end, so a log that is now shorter than
        // `start` counts as having gained nothing.
        added = all.size() > start ? all.substr(start) : std::string();
        if (wanted(added))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return added;
}

// Take this before the action under test: logSince leaves out everything that was in the file by
// then.
size_t logSize(const std::string &path) {
    return test::readFileBytes(path).size();
}

// The postfix smtpd process ids whose session lost its connection in the text, and whether
// each then logged its disconnect.
bool lostAndDisconnected(const std::string &log, const std::string &after) {
    // The lines are read in order, and a disconnect counts only after a lost connection of the
    // same process. With "smtpd[412]: lost connection after DATA" followed by "smtpd[412]:
    // disconnect from" the result is true; a disconnect of smtpd[413] would not do. One session
    // that logged both is enough.
    std::istringstream lines(log);
    std::vector<std::string> lost;
    for (std::string line; std::getline(lines, line);) {
        const size_t pid = line.find("smtpd[");
        if (pid == std::string::npos)
            continue;
        // This cuts out the process name with its id, such as "smtpd[412]", which tells apart
        // sessions whose lines are mixed in the log.
        const std::string who = line.substr(pid, line.find(']', pid) - pid + 1);
        if (line.find("lost connection after " + after) != std::string::npos)
            lost.push_back(who);
        else if (line.find("disconnect from") != std::string::npos) {
            for (const std::string &l : lost) {
                if (l == who)
                    return true;
            }
        }
    }
    return false;
}

} // namespace

TEST(MailManPublicPostfix, SendProgressAbortAndNoDelivery) {
    VT_REQUIRE_POSTFIX();
    {
        MailMan m;
        usePostfix(m);
        m.put_EnableEvents(true);
        std::vector<int> percents;
        int reads = 0;
        m.OnSendPercentDone.add([&](MailMan &, MailPercentDoneEventArgs &a) {
            percents.push_back(a.get_PercentDone());
        });
        m.OnReadPercentDone.add([&](MailMan &, MailPercentDoneEventArgs &) { ++reads; });
        const std::string id = newMessageId();
        // The large body gives the send enough steps to report progress in between, which the
        // abort and exception tests need as well.
        auto email = newEmail(id, 300000);
        ASSERT_TRUE(m.SendEmail(email.get())) << text(m.get_LastErrorText());
        // With fewer than two events the loop below would compare nothing, and back() needs at
        // least one.
        ASSERT_GE(percents.size(), 2u);
        for (size_t i = 1; i < percents.size(); ++i)
            EXPECT_GE(percents[i], percents[i - 1]);
        EXPECT_EQ(percents.back(), 100);
        // SendEmail reports through the send event alone, unlike QuickSend, whose progress arrives
        // as reading.
        EXPECT_EQ(reads, 0);
        EXPECT_EQ(test::fetchByMessageId(id, 1).size(), 1u);
    }
    {
        MailMan m;
        usePostfix(m);
        m.put_EnableEvents(true);
        // The value -1 means that no abort has been asked for yet. The first event at 50 or more
        // stores its percentage, and the handler does nothing on later ones.
        int abortedAt = -1;
        m.OnSendPercentDone.add([&](MailMan &, MailPercentDoneEventArgs &a) {
            if (abortedAt < 0 && a.get_PercentDone() >= 50) {
                abortedAt = a.get_PercentDone();
                a.put_Abort(true);
            }
        });
        const std::string id = newMessageId();
        auto email = newEmail(id, 300000);
        const size_t start = logSize(test::postfixLogPath());
        EXPECT_FALSE(m.SendEmail(email.get()));
        EXPECT_GE(abortedAt, 50);
        // A value below 100 shows that the abort came while the message was still being sent, so
        // the server had not received all of it.
        EXPECT_LT(abortedAt, 100);
        EXPECT_NE(text(m.get_LastErrorText()).find("Mail sending aborted by application"),
                  std::string::npos)
            << text(m.get_LastErrorText());
        const std::string log = logSince(test::postfixLogPath(), start, [](const std::string &l) {
            return lostAndDisconnected(l, "DATA");
        });
        // The aborting side drops the connection in the middle of DATA and does not finish the
        // message. Postfix therefore logs a lost connection and has nothing to deliver.
        EXPECT_TRUE(lostAndDisconnected(log, "DATA")) << log;
        EXPECT_TRUE(test::fetchByMessageId(id, 1, 3000).empty());
    }
}

// SendMimeToList runs without progress: no event, and the message arrives.
TEST(MailManPublicPostfix, SendMimeToListRaisesNothing) {
    VT_REQUIRE_POSTFIX();
    test::TempDir dir;
    const std::string list = dir.file("list.txt");
    {
        // The inner scope ends with the file closed, so the list is completely written before
        // SendMimeToList reads it.
        FILE *f = std::fopen(list.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("vtuser@example.test\n", f);
        std::fclose(f);
    }
    MailMan m;
    usePostfix(m);
    m.put_EnableEvents(true);
    // One counter serves all three events, so zero at the end means that none of them was raised,
    // although events are enabled.
    int events = 0;
    m.OnSendPercentDone.add([&](MailMan &, MailPercentDoneEventArgs &) { ++events; });
    m.OnReadPercentDone.add([&](MailMan &, MailPercentDoneEventArgs &) { ++events; });
    m.OnAbortCheck.add([&](MailMan &, AbortCheckEventArgs &) { ++events; });
    const std::string id = newMessageId();
    const std::string mime = "From: sender@example.test\r\nTo: vtuser@example.test\r\n"
                             "Message-ID: " +
                             id + "\r\nSubject: to a list\r\n\r\nListed body\r\n";
    ASSERT_TRUE(m.SendMimeToList("sender@example.test", list, mime)) << text(m.get_LastErrorText());
    EXPECT_EQ(events, 0);
    EXPECT_EQ(test::fetchByMessageId(id, 1).size(), 1u);
}

// A handler that throws during a send to postfix: the exception reaches the caller once the
// facade has returned, postfix logs the session's end, and nothing is delivered.
TEST(MailManPublicPostfix, ThrowingHandlerEndsTheSession) {
    VT_REQUIRE_POSTFIX();
    MailMan m;
    usePostfix(m);
    m.put_EnableEvents(true);
    // The handler throws at the first event of 30 or more, which with this body size is while the
    // data is on its way.
    m.OnSendPercentDone.add([&](MailMan &, MailPercentDoneEventArgs &a) {
        if (a.get_PercentDone() >= 30)
            throw std::runtime_error("handler stops the send");
    });
    const std::string id = newMessageId();
    auto email = newEmail(id, 300000);
    const size_t start = logSize(test::postfixLogPath());
    // The type is checked as well: the handler's exception must reach the caller as it was thrown
    // and not turn into a false result.
    EXPECT_THROW(m.SendEmail(email.get()), std::runtime_error);
    const std::string log = logSince(test::postfixLogPath(), start, [](const std::string &l) {
        return lostAndDisconnected(l, "DATA");
    });
    EXPECT_TRUE(lostAndDisconnected(log, "DATA")) << log;
    EXPECT_TRUE(test::fetchByMessageId(id, 1, 3000).empty());
}

// smtp-script.py's slow replies: abort checks come while the send waits, and an Abort there
// ends the send.
TEST(MailManPublicScript, AbortChecksDuringSlowReplies) {
    VT_REQUIRE_AIOSMTPD();
    for (bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "abort" : "wait");
        // Every pass starts its own script, so what is recorded belongs to that pass alone. The
        // delay of 0.6 seconds gives the send a wait in which abort checks can come.
        test::SmtpScript script("slow", {"--delay", "0.6"});
        ASSERT_TRUE(script.ready()) << script.startError();
        MailMan m;
        m.put_SmtpHost(test::kTestServerHost);
        m.put_SmtpPort(script.port());
        m.put_ReadTimeout(20);
        m.put_EnableEvents(true);
        int checks = 0;
        m.OnAbortCheck.add([&](MailMan &, AbortCheckEventArgs &a) {
            ++checks;
            // The first pass answers each check with false, and the send must run to its end; the
            // second asks for the abort at once.
            a.put_Abort(abort);
        });
        auto email = newEmail(newMessageId());
        const bool sent = m.SendEmail(email.get());
        EXPECT_GT(checks, 0);
        EXPECT_EQ(sent, !abort) << text(m.get_LastErrorText());
        if (abort) {
            // The first check already asked for the abort, so a second one would mean that the
            // send had gone on.
            EXPECT_EQ(checks, 1);
            EXPECT_NE(text(m.get_LastErrorText()).find("aborted"), std::string::npos)
                << text(m.get_LastErrorText());
            // The server saw no DATA command: the abort took effect during an earlier reply,
            // before any of the message was sent.
            EXPECT_EQ(script.recorded(1).find("DATA"), std::string::npos);
        }
    }
}

// QuickSend (always to port 25) reports its progress as reading.
TEST(MailManPublicScript, QuickSendReportsAsReading) {
    VT_REQUIRE_AIOSMTPD();
    // Another test may hold port 25 for a moment: try again for a few seconds.
    std::unique_ptr<test::SmtpScript> started;
    // Ten tries with half a second between them make about five seconds. Each try replaces the
    // script object, and as the loop runs at least once, the pointer is set when it is used below.
    for (int attempt = 0; attempt < 10; ++attempt) {
        started =
            std::make_unique<test::SmtpScript>("plain", std::vector<std::string>{"--port", "25"});
        if (started->ready())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    test::SmtpScript &script = *started;
    if (!script.ready())
        GTEST_SKIP() << "port 25 on 127.0.0.1 is taken or needs root: " << script.startError();
    MailMan m;
    m.put_ReadTimeout(5);
    m.put_EnableEvents(true);
    std::vector<int> reads;
    int sends = 0;
    m.OnReadPercentDone.add(
        [&](MailMan &, MailPercentDoneEventArgs &a) { reads.push_back(a.get_PercentDone()); });
    m.OnSendPercentDone.add([&](MailMan &, MailPercentDoneEventArgs &) { ++sends; });
    ASSERT_TRUE(m.QuickSend("quick@example.test", "vtuser@example.test", "quick", "Quick body\r\n",
                            test::kTestServerHost))
        << text(m.get_LastErrorText());
    EXPECT_FALSE(reads.empty());
    // The check before this one does not stop the test, so the empty case is handled here too:
    // back() on an empty vector is undefined.
    EXPECT_EQ(reads.empty() ? 0 : reads.back(), 100);
    EXPECT_EQ(sends, 0);
    EXPECT_NE(script.recorded(1).find("Quick body"), std::string::npos);
}

namespace {

// poplib's text of a message with the trailing blank lines a plain RETR drops.
std::string withBlankLineRule(const std::string &message) {
    // The dot line is added because the reader's rule works on a reply that still has its
    // terminator, and shorten(3) removes it again. The size is passed explicitly throughout, so
    // NUL bytes in a message survive.
    vantrel::StringBuffer sb;
    sb.appendN(message.data(), static_cast<int>(message.size()));
    sb.append(".\r\n");
    vantrel::Pop3Reader::dropTrailingBlankLines(sb);
    sb.shorten(3);
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

std::vector<std::string> strings(StringArray &array) {
    std::vector<std::string> out;
    for (int i = 0; i < array.get_Count(); ++i)
        out.push_back(array.GetString(i).utf8());
    return out;
}

class MailManPublicPop : public ::testing::Test {
protected:
    void SetUp() override {
        VT_REQUIRE_DOVECOT();
        VT_REQUIRE_TOOL("python3", "python3");
    }
    // The first argument names the script's command. A failure is recorded with the script's
    // output, but the test goes on, because ASSERT cannot be used in a function that returns a
    // value.
    static std::string box(const std::vector<std::string> &args) {
        std::vector<std::string> argv{"python3", test::serversScript("pop3-box.py")};
        argv.insert(argv.end(), args.begin(), args.end());
        const test::CommandResult r = test::runCommand(argv);
        EXPECT_EQ(r.exitCode, 0) << "pop3-box.py " << args.front() << ": " << r.output;
        return r.output;
    }
    // This sets the POP3 side and the timeouts and leaves the SMTP settings alone, so it can be
    // combined with usePostfix on one object.
    static void point(MailMan &m, const std::string &user) {
        m.put_MailHost(test::kTestServerHost);
        m.put_MailPort(test::pop3Port());
        m.put_PopUsername(user);
        m.put_PopPassword(test::kTestPassword);
        m.put_ReadTimeout(30);
        m.put_ConnectTimeout(5);
    }
    // poplib's dump of the box into a fresh directory.
    std::string dump(const std::string &user) {
        // Each dump gets a directory of its own, so the files of an earlier one can still be read
        // after the box has been listed again.
        const std::string dir = m_dir.file(user + "-" + std::to_string(++m_dumps));
        box({"dump", user, dir});
        return dir;
    }
    // The list comes from a new dump on each call, in the server's order. The message number in
    // front of each UIDL is read just to step over it.
    std::vector<std::string> poplibUidls(const std::string &user) {
        std::vector<std::string> out;
        std::istringstream in(test::readFileBytes(dump(user) + "/uidl"));
        int number = 0;
        std::string value;
        while (in >> number >> value)
            out.push_back(value);
        return out;
    }
    static std::string dovecotLogPath() { return test::serversDir() + "/dovecot/dovecot.log"; }

    test::TempDir m_dir;
    int m_dumps = 0;
};

std::vector<std::string> uidlsOf(EmailBundle &bundle) {
    std::vector<std::string> out;
    // GetEmail returns an owned object that lives until the end of this statement, long enough for
    // its UIDL to be copied into the vector.
    for (int i = 0; i < bundle.get_MessageCount(); ++i)
        out.push_back(bundle.GetEmail(i)->get_Uidl().utf8());
    return out;
}

} // namespace

TEST_F(MailManPublicPop, CopyMailProgressAbortAndPoplibViews) {
    const std::string user = "mailman-public-seeded";
    box({"fill", user, "--seeded"});
    // This dump supplies the RETR texts compared at the end. They still hold then, because nothing
    // in this test deletes a message.
    const std::string dir = dump(user);
    const std::vector<std::string> uidls = poplibUidls(user);
    ASSERT_EQ(uidls.size(), 50u);

    MailMan m;
    point(m, user);
    m.put_EnableEvents(true);
    std::vector<int> reads;
    int sends = 0;
    m.OnReadPercentDone.add(
        [&](MailMan &, MailPercentDoneEventArgs &a) { reads.push_back(a.get_PercentDone()); });
    m.OnSendPercentDone.add([&](MailMan &, MailPercentDoneEventArgs &) { ++sends; });
    std::unique_ptr<EmailBundle> all = m.CopyMail();
    ASSERT_NE(all, nullptr) << text(m.get_LastErrorText());
    EXPECT_EQ(uidlsOf(*all), uidls);
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads.back(), 100);
    EXPECT_EQ(sends, 0);

    // Abort in the first event at or above 50 %: the e-mails fetched so far, the box unchanged.
    MailMan partial;
    // The second object has none of the first one's handlers, so the abort does not mix with the
    // events counted above.
    point(partial, user);
    partial.put_EnableEvents(true);
    bool aborted = false;
    partial.OnReadPercentDone.add([&](MailMan &, MailPercentDoneEventArgs &a) {
        if (!aborted && a.get_PercentDone() >= 50) {
            aborted = true;
            a.put_Abort(true);
        }
    });
    std::unique_ptr<EmailBundle> half = partial.CopyMail();
    // An aborted CopyMail is not a failed one: it returns a bundle with what it had, where an
    // aborted SendEmail returns false.
    ASSERT_NE(half, nullptr) << text(partial.get_LastErrorText());
    EXPECT_GT(half->get_MessageCount(), 0);
    EXPECT_LT(half->get_MessageCount(), 50);
    const std::vector<std::string> got = uidlsOf(*half);
    // The messages come in the order of the box, so a partial result must be the beginning of the
    // full list, with no gaps.
    EXPECT_EQ(got, std::vector<std::string>(uidls.begin(), uidls.begin() + got.size()));
    EXPECT_EQ(poplibUidls(user), uidls);

    // GetUidls is poplib's list; FetchMime is poplib's RETR text, with events on and off.
    std::unique_ptr<StringArray> listed = m.GetUidls();
    ASSERT_NE(listed, nullptr) << text(m.get_LastErrorText());
    EXPECT_EQ(strings(*listed), uidls);
    for (int n : {1, 18, 50}) {
        SCOPED_TRACE(n);
        // Events are off for message 18 and on for messages 1 and 50. The bytes must match
        // poplib's either way.
        m.put_EnableEvents(n != 18);
        const Vantrel::ByteArray mime = m.FetchMime(uidls[static_cast<size_t>(n - 1)]);
        EXPECT_EQ(std::string(mime.begin(), mime.end()),
                  withBlankLineRule(test::readFileBytes(dir + "/retr-" + std::to_string(n))));
    }
    // An unknown UIDL gives an empty byte array. There is no null to test for here, unlike with
    // FetchEmail.
    EXPECT_TRUE(m.FetchMime("no-such-uidl").empty());
}

TEST_F(MailManPublicPop, FetchMultipleMimeKeepsTransferMultipleMimeDeletes) {
    const std::string user = "mailman-public-multiple";
    box({"fill", user, "--small", "6"});
    const std::vector<std::string> uidls = poplibUidls(user);
    ASSERT_EQ(uidls.size(), 6u);
    MailMan m;
    point(m, user);
    m.put_EnableEvents(true);
    // The same three UIDLs go to both calls, first to the one that keeps the messages and then to
    // the one that deletes them, so the two results can be compared directly.
    StringArray first;
    for (size_t i = 0; i < 3; ++i)
        first.Append(uidls[i]);

    std::unique_ptr<StringArray> fetched = m.FetchMultipleMime(&first);
    ASSERT_NE(fetched, nullptr) << text(m.get_LastErrorText());
    EXPECT_EQ(fetched->get_Count(), 3);
    EXPECT_EQ(poplibUidls(user), uidls);

    std::unique_ptr<StringArray> moved = m.TransferMultipleMime(&first);
    ASSERT_NE(moved, nullptr) << text(m.get_LastErrorText());
    // This compares the texts themselves and their order, so the transfer must return just what
    // the plain fetch did.
    EXPECT_EQ(strings(*moved), strings(*fetched));
    EXPECT_EQ(poplibUidls(user), std::vector<std::string>(uidls.begin() + 3, uidls.end()));

    // The transferred text loads as the e-mail it was.
    std::unique_ptr<Email> loaded = m.LoadMime(moved->GetString(0));
    ASSERT_NE(loaded, nullptr) << text(m.get_LastErrorText());
    EXPECT_FALSE(text(loaded->get_Subject()).empty());
    // uidls[3] is the first message still in the box after the transfer. The result of 1 stands
    // for the one message deleted, and the last two of the six remain.
    EXPECT_EQ(m.DeleteByUidl(uidls[3]), 1) << text(m.get_LastErrorText());
    EXPECT_EQ(poplibUidls(user), std::vector<std::string>(uidls.begin() + 4, uidls.end()));
}

// A handler that throws during CopyMail: the exception reaches the caller, dovecot logs the
// session's end, and the box is unchanged.
TEST_F(MailManPublicPop, ThrowingHandlerEndsThePopSession) {
    const std::string user = "mailman-public-throw";
    box({"fill", user, "--small", "20"});
    const std::vector<std::string> uidls = poplibUidls(user);
    ASSERT_EQ(uidls.size(), 20u);
    MailMan m;
    point(m, user);
    m.put_EnableEvents(true);
    int calls = 0;
    m.OnReadPercentDone.add([&](MailMan &, MailPercentDoneEventArgs &a) {
        ++calls;
        if (a.get_PercentDone() >= 20)
            throw std::runtime_error("handler stops the fetch");
    });
    // The size is taken after poplibUidls has run, because that listing is itself a session of
    // this user and would otherwise be part of the searched text.
    const size_t start = logSize(dovecotLogPath());
    EXPECT_THROW(m.CopyMail(), std::runtime_error);
    // Dovecot puts the user's name into the lines of a session. The test has a user of its own, so
    // this text does not match the sessions of other tests.
    const std::string session = "pop3(" + user + ")";
    const std::string log = logSince(dovecotLogPath(), start, [&](const std::string &l) {
        return l.find(session) != std::string::npos && l.find("Disconnected") != std::string::npos;
    });
    EXPECT_NE(log.find(session), std::string::npos) << log;
    EXPECT_NE(log.find("Disconnected"), std::string::npos) << log;
    // This opens another session for the same user, so it comes after the log has been collected.
    EXPECT_EQ(poplibUidls(user), uidls);
    EXPECT_GT(calls, 0);
}

// Only the public classes: send through postfix, find the message over POP3, fetch it,
// transfer it off the server and load its text.
TEST_F(MailManPublicPop, PublicClassesSendFetchTransferAndLoad) {
    VT_REQUIRE_POSTFIX();
    MailMan m;
    // One object gets both sets of settings: SMTP to postfix for the send, POP3 to dovecot for
    // everything after it.
    usePostfix(m);
    point(m, test::kTestUser);
    const std::string id = newMessageId();
    auto email = newEmail(id);
    ASSERT_TRUE(m.SendEmail(email.get())) << text(m.get_LastErrorText());
    // Delivery goes on after SendEmail has returned. Waiting until the message can be found makes
    // sure that the header listing below includes it.
    ASSERT_EQ(test::fetchByMessageId(id, 1).size(), 1u);

    std::string uidl;
    std::unique_ptr<EmailBundle> headers = m.GetAllHeaders(0);
    ASSERT_NE(headers, nullptr) << text(m.get_LastErrorText());
    // The box belongs to the shared test user and may hold other mail, so the message is looked
    // for by its Message-ID. The loop ends as soon as a UIDL has been found.
    for (int i = 0; i < headers->get_MessageCount() && uidl.empty(); ++i) {
        std::unique_ptr<Email> header = headers->GetEmail(i);
        if (text(header->GetHeaderField("Message-ID")) == id)
            uidl = text(header->get_Uidl());
    }
    ASSERT_FALSE(uidl.empty()) << "the sent message is not in the box";
    std::unique_ptr<Email> fetched = m.FetchEmail(uidl);
    ASSERT_NE(fetched, nullptr) << text(m.get_LastErrorText());
    EXPECT_EQ(text(fetched->get_Subject()), "public mail manager");

    StringArray one;
    one.Append(uidl);
    std::unique_ptr<StringArray> moved = m.TransferMultipleMime(&one);
    ASSERT_NE(moved, nullptr) << text(m.get_LastErrorText());
    // The count has to be right before the first entry is taken from the array.
    ASSERT_EQ(moved->get_Count(), 1);
    std::unique_ptr<Email> loaded = m.LoadMime(moved->GetString(0));
    ASSERT_NE(loaded, nullptr) << text(m.get_LastErrorText());
    EXPECT_EQ(text(loaded->GetHeaderField("Message-ID")), id);
    // The UIDL that could be fetched a moment ago now gives null, which shows that the transfer
    // removed the message and did not just copy it.
    EXPECT_EQ(m.FetchEmail(uidl), nullptr) << "transferred off the server";
}
