// The public MailMan: its argument checks, the loads and renders it forwards, its events over a
// scripted SMTP server (progress, abort answers, throwing handlers, two objects on two threads),
// the table of objects with events, the bridge's answers, and a MailMan as the first object of
// a fresh process.
#include <Vantrel/MailMan.h>

#include "binding/runtime/MailManEventBridge.h"
#include "tests/mail/smtp/FakeSmtpServer.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Vantrel::AbortCheckEventArgs;
using Vantrel::Email;
using Vantrel::EmailBundle;
using Vantrel::MailMan;
using Vantrel::MailPercentDoneEventArgs;
using Vantrel::StringArray;
using vantrel::test::FakeSmtpServer;

namespace {

const char *const kMime = "From: Sender <sender@example.test>\r\n"
                          "To: vtuser@example.test\r\n"
                          "Subject: public mail manager\r\n"
                          "Message-ID: <public-1@example.test>\r\n"
                          "\r\n"
                          "Hello from the public class.\r\n";

std::unique_ptr<Email> newEmail(const std::string &body = "Hello.\r\n") {
    auto email = std::make_unique<Email>();
    email->put_From("Sender <sender@example.test>");
    email->put_Subject("events");
    email->put_Body(body);
    email->AddTo("", "vtuser@example.test");
    return email;
}

void pointAt(MailMan &m, int port) {
    m.put_SmtpHost("127.0.0.1");
    m.put_SmtpPort(port);
    m.put_ReadTimeout(10);
}

// What the events of one object brought, and from which sender.
struct Recorder {
    std::vector<int> sendPercents;
    std::vector<int> readPercents;
    int abortChecks = 0;
    bool foreignSender = false;

    void attach(MailMan &m) {
        m.OnSendPercentDone.add([this, &m](MailMan &sender, MailPercentDoneEventArgs &a) {
            foreignSender |= &sender != &m;
            sendPercents.push_back(a.get_PercentDone());
        });
        m.OnReadPercentDone.add([this, &m](MailMan &sender, MailPercentDoneEventArgs &a) {
            foreignSender |= &sender != &m;
            readPercents.push_back(a.get_PercentDone());
        });
        m.OnAbortCheck.add([this, &m](MailMan &sender, AbortCheckEventArgs &) {
            foreignSender |= &sender != &m;
            ++abortChecks;
        });
    }
};

bool rising(const std::vector<int> &percents) {
    for (size_t i = 1; i < percents.size(); ++i) {
        if (percents[i] < percents[i - 1])
            return false;
    }
    return true;
}

} // namespace

TEST(MailMan, DefaultsAndNullArguments) {
    MailMan m;
    EXPECT_EQ(m.get_SmtpHost().utf8(), "localhost");
    EXPECT_EQ(m.get_SmtpPort(), 25);
    EXPECT_EQ(m.get_MailPort(), 110);
    EXPECT_EQ(m.get_Version().utf8(), "7.4.0");
    EXPECT_FALSE(m.get_EnableEvents());
    EXPECT_TRUE(m.get_AutoUnwrapSecurity());

    // A facade call leaves its reason; the checks below return before the facade and leave it.
    EXPECT_EQ(m.DeleteByUidl(""), -3);
    const std::string before = m.get_LastErrorText().utf8();
    EXPECT_NE(before.find("UIDL parameter is empty"), std::string::npos) << before;

    Email email;
    StringArray array;
    EXPECT_FALSE(m.SendEmail(nullptr));
    EXPECT_FALSE(m.SendBundle(nullptr));
    EXPECT_FALSE(m.SendToDistributionList(nullptr, &array));
    EXPECT_FALSE(m.SendToDistributionList(&email, nullptr));
    EXPECT_FALSE(m.SendQ(nullptr));
    EXPECT_FALSE(m.SendQ2(nullptr, "/tmp"));
    EXPECT_FALSE(m.VerifyRecipients(nullptr, &array));
    EXPECT_FALSE(m.VerifyRecipients(&email, nullptr));
    EXPECT_TRUE(m.RenderToMime(nullptr).isNull());
    EXPECT_EQ(m.GetFullEmail(nullptr), nullptr);
    EXPECT_EQ(m.FetchMultiple(nullptr), nullptr);
    EXPECT_EQ(m.FetchMultipleHeaders(nullptr, 3), nullptr);
    EXPECT_EQ(m.FetchMultipleMime(nullptr), nullptr);
    EXPECT_EQ(m.TransferMultipleMime(nullptr), nullptr);
    EXPECT_FALSE(m.DeleteEmail(nullptr));
    EXPECT_FALSE(m.DeleteBundle(nullptr));
    EXPECT_FALSE(m.DeleteMultiple(nullptr));
    EXPECT_EQ(m.get_LastErrorText().utf8(), before);

    // A failed look-up is null, not the empty string.
    EXPECT_TRUE(m.MxLookup("no-at-sign").isNull());
    EXPECT_NE(m.get_LastErrorText().utf8().find("Email address not formatted properly"),
              std::string::npos);

    // A fetch with an empty UIDL fails in the facade; FetchMime still gives the (empty) bytes.
    EXPECT_TRUE(m.FetchMime("").empty());
    EXPECT_EQ(m.FetchEmail(""), nullptr);
}

TEST(MailMan, LoadsRendersAndSettings) {
    MailMan m;
    std::unique_ptr<Email> loaded = m.LoadMime(kMime);
    ASSERT_NE(loaded, nullptr) << m.get_LastErrorText().utf8();
    EXPECT_EQ(loaded->get_Subject().utf8(), "public mail manager");

    const Vantrel::String rendered = m.RenderToMime(loaded.get());
    ASSERT_FALSE(rendered.isNull()) << m.get_LastErrorText().utf8();
    EXPECT_NE(rendered.utf8().find("Subject: public mail manager"), std::string::npos);
    EXPECT_NE(rendered.utf8().find("Hello from the public class."), std::string::npos);

    vantrel::test::TempDir dir;
    const std::string eml = dir.file("one.eml");
    {
        FILE *f = std::fopen(eml.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(kMime, f);
        std::fclose(f);
    }
    std::unique_ptr<Email> fromFile = m.LoadEml(eml);
    ASSERT_NE(fromFile, nullptr) << m.get_LastErrorText().utf8();
    EXPECT_EQ(fromFile->get_Subject().utf8(), "public mail manager");
    EXPECT_EQ(m.LoadEml(dir.file("missing.eml")), nullptr);
    EXPECT_FALSE(m.get_LastErrorText().utf8().empty());

    // The settings reach the facade and come back.
    m.put_SmtpHost("smtp.example.test");
    m.put_SmtpPort(2525);
    m.put_StartTLS(true);
    m.put_PopUsername("user");
    m.put_Filter("Subject = 'x'");
    EXPECT_EQ(m.get_SmtpHost().utf8(), "smtp.example.test");
    EXPECT_EQ(m.get_SmtpPort(), 2525);
    EXPECT_TRUE(m.get_StartTLS());
    EXPECT_EQ(m.get_PopUsername().utf8(), "user");
    EXPECT_EQ(m.get_Filter().utf8(), "Subject = 'x'");

    // A queue file written into a directory and loaded back carries the SMTP settings.
    ASSERT_TRUE(m.SendQ2(loaded.get(), dir.path())) << m.get_LastErrorText().utf8();
    const std::string queued = m.get_LastSendQFilename().utf8();
    ASSERT_FALSE(queued.empty());
    MailMan reader;
    std::unique_ptr<Email> back = reader.LoadQueuedEmail(queued);
    ASSERT_NE(back, nullptr) << reader.get_LastErrorText().utf8();
    EXPECT_EQ(back->get_Subject().utf8(), "public mail manager");
    EXPECT_EQ(reader.get_SmtpHost().utf8(), "smtp.example.test");
    EXPECT_EQ(reader.get_SmtpPort(), 2525);

    EXPECT_TRUE(m.SaveLastError(dir.file("log.xml")));
    EXPECT_FALSE(m.SaveLastError(""));
}

TEST(MailManEvents, TableIdsAndDispose) {
    const size_t before = Vantrel::mailManEventTable().size();
    MailMan a;
    MailMan b;
    EXPECT_GT(a.GetMyHashCode(), 0);
    EXPECT_EQ(b.GetMyHashCode(), a.GetMyHashCode() + 1);

    a.put_EnableEvents(true);
    a.put_EnableEvents(false);
    a.put_EnableEvents(true);
    b.put_EnableEvents(true);
    b.put_EnableEvents(true);
    EXPECT_EQ(Vantrel::mailManEventTable().size(), before + 2);
    EXPECT_EQ(MailMan::LookupMailMan(a.GetMyHashCode()), &a);
    EXPECT_EQ(MailMan::LookupMailMan(b.GetMyHashCode()), &b);

    a.Dispose();
    EXPECT_EQ(MailMan::LookupMailMan(a.GetMyHashCode()), nullptr);
    EXPECT_TRUE(a.get_EnableEvents());
    EXPECT_EQ(Vantrel::mailManEventTable().size(), before + 1);

    const int32_t gone = [] {
        MailMan c;
        c.put_EnableEvents(true);
        return c.GetMyHashCode();
    }();
    EXPECT_EQ(MailMan::LookupMailMan(gone), nullptr);
    EXPECT_EQ(Vantrel::mailManEventTable().size(), before + 1);
    b.put_EnableEvents(false);
    EXPECT_EQ(Vantrel::mailManEventTable().size(), before);
}

// The bridge raises on the object of its id only, clears the flag before each event and sets
// it only on a handler's Abort; after a handler throws it raises nothing and answers true.
TEST(MailManEvents, BridgeAnswers) {
    MailMan m;
    m.put_EnableEvents(true);
    Recorder seen;
    seen.attach(m);
    bool abortNext = false;
    m.OnSendPercentDone.add([&](MailMan &, MailPercentDoneEventArgs &a) {
        EXPECT_FALSE(a.get_Abort());
        a.put_Abort(abortNext);
    });

    Vantrel::MailManEventBridge bridge(m.GetMyHashCode());
    bool abort = true;
    bridge.SendPercentDone(10, &abort);
    EXPECT_FALSE(abort);
    abortNext = true;
    bridge.SendPercentDone(20, &abort);
    EXPECT_TRUE(abort);
    abortNext = false;
    bridge.SendPercentDone(30, &abort);
    EXPECT_FALSE(abort) << "the flag starts false for each event";
    bridge.percentDone(40, &abort); // the native slot: sending by default
    bridge.setSending(false);
    bridge.percentDone(50, &abort);
    bridge.abortCheck(&abort);
    EXPECT_FALSE(abort);
    bridge.AbortCheck(nullptr); // nothing to answer: no event
    EXPECT_EQ(seen.sendPercents, (std::vector<int>{10, 20, 30, 40}));
    EXPECT_EQ(seen.readPercents, (std::vector<int>{50}));
    EXPECT_EQ(seen.abortChecks, 1);

    // An id nobody holds: no event, false answers.
    Vantrel::MailManEventBridge stray(m.GetMyHashCode() + 1000);
    abort = true;
    stray.SendPercentDone(60, &abort);
    EXPECT_FALSE(abort);
    abort = true;
    stray.AbortCheck(&abort);
    EXPECT_FALSE(abort);
    EXPECT_EQ(seen.sendPercents.size(), 4u);

    // A throwing handler: kept, nothing more raised, every answer true, rethrown once.
    int throws = 0;
    m.OnReadPercentDone.add([&](MailMan &, MailPercentDoneEventArgs &) {
        ++throws;
        throw std::runtime_error("handler failed");
    });
    bridge.ReadPercentDone(70, &abort);
    EXPECT_TRUE(abort);
    bridge.ReadPercentDone(80, &abort);
    abort = false;
    bridge.AbortCheck(&abort);
    EXPECT_TRUE(abort);
    bridge.SendPercentDone(90, nullptr);
    EXPECT_EQ(throws, 1);
    EXPECT_EQ(seen.abortChecks, 1);
    EXPECT_EQ(seen.sendPercents.size(), 4u);
    EXPECT_THROW(bridge.rethrowHandlerException(), std::runtime_error);
    EXPECT_NO_THROW(bridge.rethrowHandlerException());
}

TEST(MailManEvents, SendProgressAndAbort) {
    auto email = newEmail(std::string(200000, 'a') + "\r\n");
    {
        // Events off: no handler runs.
        FakeSmtpServer server(nullptr);
        MailMan m;
        pointAt(m, server.port());
        Recorder seen;
        seen.attach(m);
        ASSERT_TRUE(m.SendEmail(email.get())) << m.get_LastErrorText().utf8();
        server.join();
        EXPECT_TRUE(seen.sendPercents.empty());
        EXPECT_EQ(seen.abortChecks, 0);
    }
    {
        FakeSmtpServer server(nullptr);
        MailMan m;
        pointAt(m, server.port());
        m.put_EnableEvents(true);
        Recorder seen;
        seen.attach(m);
        ASSERT_TRUE(m.SendEmail(email.get())) << m.get_LastErrorText().utf8();
        server.join();
        ASSERT_FALSE(seen.sendPercents.empty());
        EXPECT_TRUE(rising(seen.sendPercents));
        EXPECT_EQ(seen.sendPercents.back(), 100);
        EXPECT_TRUE(seen.readPercents.empty());
        EXPECT_FALSE(seen.foreignSender);
        EXPECT_EQ(server.messages().size(), 1u);
    }
    {
        // Abort in the first event at or above 50 %: false, the reason logged, nothing sent.
        FakeSmtpServer server(nullptr);
        MailMan m;
        pointAt(m, server.port());
        m.put_EnableEvents(true);
        int aborted = -1;
        m.OnSendPercentDone.add([&](MailMan &, MailPercentDoneEventArgs &a) {
            if (aborted < 0 && a.get_PercentDone() >= 50) {
                aborted = a.get_PercentDone();
                a.put_Abort(true);
            }
        });
        EXPECT_FALSE(m.SendEmail(email.get()));
        server.join();
        EXPECT_GE(aborted, 50);
        EXPECT_LT(aborted, 100);
        EXPECT_NE(m.get_LastErrorText().utf8().find("Mail sending aborted by application"),
                  std::string::npos)
            << m.get_LastErrorText().utf8();
        EXPECT_TRUE(server.messages().empty());
    }
}

// A handler's exception stops the send, the session ends, and the exception reaches the caller
// after the facade has returned; the object then works as before.
TEST(MailManEvents, ThrowingHandlerReachesTheCaller) {
    auto email = newEmail(std::string(100000, 'b') + "\r\n");
    FakeSmtpServer server(nullptr);
    MailMan m;
    pointAt(m, server.port());
    m.put_EnableEvents(true);
    int calls = 0;
    const Vantrel::Event<MailPercentDoneEventArgs, MailMan>::Token token =
        m.OnSendPercentDone.add([&](MailMan &, MailPercentDoneEventArgs &) {
            ++calls;
            throw std::runtime_error("stop here");
        });
    EXPECT_THROW(m.SendEmail(email.get()), std::runtime_error);
    server.join();
    EXPECT_EQ(calls, 1) << "no event after the throw";
    EXPECT_TRUE(server.messages().empty());
    EXPECT_TRUE(server.accepted());

    ASSERT_TRUE(m.OnSendPercentDone.remove(token));
    FakeSmtpServer again(nullptr);
    pointAt(m, again.port());
    EXPECT_TRUE(m.SendEmail(email.get())) << m.get_LastErrorText().utf8();
    again.join();
    EXPECT_EQ(again.messages().size(), 1u);
}

// Each object receives only its own events, also while the other runs on another thread; a
// handler may use a third MailMan.
TEST(MailManEvents, TwoObjectsOnTwoThreads) {
    auto email = newEmail(std::string(100000, 'c') + "\r\n");
    FakeSmtpServer serverA(nullptr);
    FakeSmtpServer serverB(nullptr);
    MailMan a;
    MailMan b;
    pointAt(a, serverA.port());
    pointAt(b, serverB.port());
    a.put_EnableEvents(true);
    b.put_EnableEvents(true);
    Recorder seenA;
    Recorder seenB;
    seenA.attach(a);
    seenB.attach(b);
    std::atomic<int> rendered{0};
    a.OnSendPercentDone.add([&](MailMan &, MailPercentDoneEventArgs &) {
        MailMan other;
        auto note = other.LoadMime(kMime);
        if (note && !other.RenderToMime(note.get()).isNull())
            ++rendered;
    });
    bool okA = false;
    bool okB = false;
    std::thread ta([&] { okA = a.SendEmail(email.get()); });
    std::thread tb([&] { okB = b.SendEmail(email.get()); });
    ta.join();
    tb.join();
    serverA.join();
    serverB.join();
    EXPECT_TRUE(okA) << a.get_LastErrorText().utf8();
    EXPECT_TRUE(okB) << b.get_LastErrorText().utf8();
    EXPECT_FALSE(seenA.foreignSender);
    EXPECT_FALSE(seenB.foreignSender);
    EXPECT_FALSE(seenA.sendPercents.empty());
    EXPECT_FALSE(seenB.sendPercents.empty());
    EXPECT_EQ(rendered.load(), static_cast<int>(seenA.sendPercents.size()));

    // Disposed: no more events.
    a.Dispose();
    const size_t count = seenA.sendPercents.size();
    FakeSmtpServer serverC(nullptr);
    pointAt(a, serverC.port());
    EXPECT_TRUE(a.SendEmail(email.get()));
    serverC.join();
    EXPECT_EQ(seenA.sendPercents.size(), count);
}

// A MailMan as the first object the process makes: the test runs itself again in a new process,
// where the marked run makes the MailMan before anything else of the library.
TEST(MailManStartup, FirstObjectOfAFreshProcess) {
    static const char kMark[] = "VT_MAILMAN_FIRST_OBJECT";
    if (std::getenv(kMark) != nullptr) {
        MailMan m;
        EXPECT_EQ(m.GetMyHashCode(), 1);
        m.put_EnableEvents(true);
        EXPECT_EQ(MailMan::LookupMailMan(1), &m);
        auto email = m.LoadMime(kMime);
        ASSERT_NE(email, nullptr);
        EXPECT_FALSE(m.RenderToMime(email.get()).isNull());
        return;
    }
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    vantrel::test::EnvGuard mark(kMark, "1");
    const vantrel::test::CommandResult r = vantrel::test::runCommand(
        {self, "--gtest_filter=MailManStartup.FirstObjectOfAFreshProcess"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
}
