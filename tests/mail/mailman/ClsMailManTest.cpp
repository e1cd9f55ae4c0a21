// The mail manager's facade: defaults, the copy a send prepares, sends over a scripted SMTP
// server, queue files and local loads.
#include "include/mail/ClsMailMan.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/core/VT_Registry.h"
#include "foundation/log/Logger.h"
#include "foundation/text/XString.h"
#include "include/mime/ClsEmail.h"
#include "include/mime/ClsEmailBundle.h"
#include "include/foundation/ClsStringArray.h"
#include "mail/mailman/MailManCallback.h"
#include "mime/email/Email2.h"
#include "platform/system/Registry.h"
#include "tests/mail/smtp/FakeSmtpServer.h"
#include "tests/support/LogText.h"
#include "tests/support/MailPki.h"
#include "tests/support/Pop3Script.h"
#include "tests/support/TestServers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace vantrel;
using test::FakeSmtpServer;
using test::logText;

namespace {

// A loopback port nothing listens on: bound by the system, then released.
int closedPort() {
    // The address starts zeroed, so its port is 0 and bind() picks a free one; getsockname() then
    // reads the chosen number back into the same structure.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length), 0);
    ::close(fd);
    // The kernel stores the port in network byte order; put_MailPort() is given an ordinary
    // host-order number, so it is converted here.
    return ntohs(addr.sin_port);
}

// The bytes are read as UTF-8, so tests spell letters outside ASCII as escapes: "\xc3\xa9" is one
// letter, e with an acute accent.
XString x(const char *utf8) {
    XString s;
    s.setFromUtf8(utf8);
    return s;
}

// Taking a pointer to member lets one helper serve all the getters that fill an XString. The
// result is copied into a std::string, so it stays valid after the local XString is gone.
std::string get(ClsMailMan &m, void (ClsMailMan::*getter)(XString &)) {
    XString out;
    (m.*getter)(out);
    return out.getUtf8();
}

// The caller owns the result. Several tests rely on these fixed values: the receipt test expects
// the bare address inside the From text, and the bundle tests add the e-mail with release().
std::unique_ptr<ClsEmail> newEmail(const char *to = "vtuser@example.test") {
    auto e = std::make_unique<ClsEmail>();
    XString from = x("Sender <sender@example.test>");
    e->put_FromX(from);
    XString subject = x("Hello");
    e->put_SubjectX(subject);
    XString body = x("Body text\r\n");
    e->put_BodyX(body);
    e->AddTo("", to);
    return e;
}

// Rendering needs no server, which makes it the cheap way to see what a send would put on the
// wire. A failure is reported with the manager's log, but the test carries on with whatever text
// was produced.
std::string render(ClsMailMan &m, ClsEmail &e) {
    XString out;
    EXPECT_TRUE(m.RenderToMimeX(&e, out)) << logText(m);
    return out.getUtf8();
}

// Names starting with a dot are skipped, which drops "." and ".." and lets callers compare the
// size with the number of queue files. A directory that cannot be opened gives an empty list, and
// the order is whatever readdir() returns.
std::vector<std::string> listDir(const std::string &dir) {
    std::vector<std::string> out;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                out.emplace_back(e->d_name);
        closedir(d);
    }
    return out;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened yields an empty
// string, so a wrong path shows up as a failed text check in the caller.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A server that accepts everything but the listed recipients.
FakeSmtpServer::Handler refusing(std::vector<std::string> refused) {
    return [refused](const std::string &line) -> std::string {
        for (const auto &r : refused)
            if (line.rfind("RCPT TO:<" + r + ">", 0) == 0)
                return "550 5.1.1 no such user\r\n";
        return "";
    };
}

} // namespace

TEST(ClsMailMan, NewObjectDefaults) {
    ClsMailMan m;
    EXPECT_EQ(get(m, &ClsMailMan::get_SmtpHostX), "localhost");
    EXPECT_EQ(get(m, &ClsMailMan::get_VersionX), "7.4.0");
    // The getters run while the table is being built, so the values are all read before the first
    // comparison, and a mismatch is reported under the property's name.
    struct IntCase {
        const char *what;
        int value, expected;
    };
    const IntCase ints[] = {{"SmtpPort", m.get_SmtpPort(), 25},
                            {"MailPort", m.get_MailPort(), 110},
                            {"ConnectTimeout", m.get_ConnectTimeout(), 30},
                            {"ReadTimeout", m.get_ReadTimeout(), 0},
                            {"MaxCount", m.get_MaxCount(), 999999},
                            {"SizeLimit", m.get_SizeLimit(), 999999999},
                            {"LastSmtpStatus", m.get_LastSmtpStatus(), 0}};
    for (const auto &c : ints)
        EXPECT_EQ(c.value, c.expected) << c.what;
    struct BoolCase {
        const char *what;
        bool value, expected;
    };
    const BoolCase flags[] = {{"AutoUnwrapSecurity", m.get_AutoUnwrapSecurity(), true},
                              {"AutoGenMessageId", m.get_AutoGenMessageId(), true},
                              {"SendIndividual", m.get_SendIndividual(), true},
                              {"AutoSaveCerts", m.get_AutoSaveCerts(), false},
                              {"ResetDateOnLoad", m.get_ResetDateOnLoad(), false},
                              {"OpaqueSigning", m.get_OpaqueSigning(), false},
                              {"StartTLS", m.get_StartTLS(), false},
                              {"AllOrNone", m.get_AllOrNone(), false},
                              {"EmbedCertChain", m.get_EmbedCertChain(), false},
                              {"SmtpSsl", m.get_SmtpSsl(), false},
                              {"PopSsl", m.get_PopSsl(), false},
                              {"Pop3SPA", m.get_Pop3SPA(), false}};
    for (const auto &c : flags)
        EXPECT_EQ(c.value, c.expected) << c.what;
    // The returned array belongs to the caller. A manager that has sent nothing still returns an
    // array, with no entries, not null.
    std::unique_ptr<ClsStringArray> bad(m.GetBadEmailAddresses());
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->get_Count(), 0);

    // An empty host is stored as given; it does not bring back the "localhost" default checked at
    // the top.
    XString empty = x("");
    m.put_SmtpHostX(empty);
    EXPECT_EQ(get(m, &ClsMailMan::get_SmtpHostX), "");
}

TEST(ClsMailMan, AnsiTextsTheCodePageCannotHoldAreRefused) {
    ClsMailMan m;
    // This user name is not plain ASCII, yet the code page can hold it, so it must be accepted and
    // read back unchanged. The Greek letters below are the contrasting case that it cannot hold.
    XString user = x("jos\xc3\xa9");
    EXPECT_TRUE(m.put_PopUsernameX(user));
    EXPECT_EQ(get(m, &ClsMailMan::get_PopUsernameX), "jos\xc3\xa9");
    XString greek = x("\xce\xb1\xce\xb2");
    EXPECT_FALSE(m.put_PopUsernameX(greek));
    EXPECT_FALSE(m.put_PopPasswordX(greek));
    // A refused value leaves the earlier one in place: after the Greek attempt the getter still
    // returns the name set first.
    EXPECT_EQ(get(m, &ClsMailMan::get_PopUsernameX), "jos\xc3\xa9");

    // Both addresses are plain ASCII, so the Greek letter in the MIME text is the sole cause of
    // the refusal. The log text is checked too, because false alone could also come from a failed
    // connection.
    XString from = x("a@example.test"), to = x("b@example.test");
    XString mime = x("Subject: \xce\xb1\r\n\r\nbody\r\n");
    EXPECT_FALSE(m.SendMimeX(from, to, mime, nullptr));
    EXPECT_NE(logText(m).find("ANSI code page cannot hold"), std::string::npos);
    XString host;
    XString address = x("\xce\xb1@example.test");
    EXPECT_FALSE(m.MxLookup(address, host));
}

TEST(ClsMailMan, PreparedCopyResolvesTheLibraryFields) {
    ClsMailMan m;
    struct Case {
        const char *what;
        const char *receipt;
        bool receiptGoes;
    };
    // The value is compared with its case: "YES" is acted on, while "yes" is treated as an
    // ordinary header and travels on unchanged.
    const Case cases[] = {{"YES adds the receipt field", "YES", true},
                          {"lower case leaves the field", "yes", false}};
    for (const auto &c : cases) {
        auto e = newEmail();
        e->AddHeaderField("VTX-ReturnReceipt", c.receipt);
        std::string text = render(m, *e);
        EXPECT_EQ(text.find("Disposition-Notification-To: <sender@example.test>") !=
                      std::string::npos,
                  c.receiptGoes)
            << c.what << "\n"
            << text;
        // The two checks go together: the VTX field disappears exactly when it has been turned
        // into a receipt request. For "yes" there is no request, and the field itself is still in
        // the text.
        EXPECT_EQ(text.find("VTX-ReturnReceipt") == std::string::npos, c.receiptGoes) << c.what;
    }

    // A blind copy set through the API becomes an envelope recipient, never a header field.
    auto api = newEmail();
    api->AddHeaderField("VTX-Bcc", "list7@example.test");
    // The prepared copy is examined directly because a blind recipient leaves no trace in rendered
    // text. The caller owns the copy, hence the unique_ptr, which the next case reuses through
    // reset().
    std::unique_ptr<Email2> copy(m.prepareForSend(api.get(), false, m.getLog()));
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->getNumBcc(), 1);
    StringBuffer value;
    EXPECT_FALSE(copy->getHeaderField("VTX-Bcc", value));
    EXPECT_FALSE(copy->getHeaderField("Bcc", value));

    // One that came with MIME text adds nobody; the queue's list never goes out as a field.
    auto loaded = std::make_unique<ClsEmail>();
    // The same field name as above, but arriving inside parsed text and not through
    // AddHeaderField(). The origin of the field decides: the API case gave one blind recipient,
    // this one must give none, so a received message cannot add recipients to a send.
    StringBuffer mime(
        "From: a@example.test\r\nTo: b@example.test\r\nVTX-Bcc: list8@example.test\r\n"
        "x-vtBcc: c2VjcmV0\r\nSubject: s\r\n\r\nbody\r\n");
    ASSERT_TRUE(loaded->SetFromMimeText(mime, false));
    copy.reset(m.prepareForSend(loaded.get(), false, m.getLog()));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->getNumBcc(), 0);
    EXPECT_FALSE(copy->getHeaderField("x-vtBcc", value));
    // The dropped recipient is not silent; the log says that the field was ignored, which tells a
    // user why nobody was added.
    EXPECT_NE(logText(m).find("Ignoring VTX-Bcc"), std::string::npos);

    // Replacement patterns apply to the copy only.
    auto patterned = newEmail();
    XString body = x("Dear NAME\r\n");
    patterned->put_BodyX(body);
    patterned->SetReplacePattern("NAME", "Alice");
    EXPECT_NE(render(m, *patterned).find("Dear Alice"), std::string::npos);
    // Reading the body after the render shows that the pattern was applied to the prepared copy:
    // the text sent says "Alice", the caller's e-mail still says "NAME" and can be sent again with
    // another value.
    XString after;
    patterned->get_BodyX(after);
    EXPECT_NE(std::string(after.getUtf8()).find("Dear NAME"), std::string::npos);
}

TEST(ClsMailMan, ArgumentErrors) {
    ClsMailMan m;
    // In this table a call returning false means the expected refusal, and the text must then be
    // found in the log. Results of other types are converted to bool inside the lambdas so that
    // one loop can check them all.
    struct Case {
        const char *what;
        std::function<bool()> call;
        const char *text;
    };
    // This empty array serves twice: as a distribution list, where being empty is an error, and
    // further down as a UIDL list, where being empty is a success with nothing to do.
    ClsStringArray empty;
    // This e-mail was built locally and has no UIDL, which is what the GetFullEmail and
    // DeleteEmail cases need to reach their second error, the one after the null check.
    auto e = newEmail();
    const Case cases[] = {
        {"SendEmail", [&] { return m.SendEmail(nullptr, nullptr); },
         "Email parameter is NULL in SendEmail"},
        {"SendBundle", [&] { return m.SendBundle(nullptr, nullptr); },
         "Bundle parameter is NULL in SendBundle"},
        {"SendToDistributionList null",
         [&] { return m.SendToDistributionList(e.get(), nullptr, nullptr); }, "NULL parameter(s)"},
        {"SendToDistributionList empty",
         [&] { return m.SendToDistributionList(e.get(), &empty, nullptr); },
         "Distribution list is empty."},
        {"RenderToMime",
         [&] {
             XString o;
             return m.RenderToMimeX(nullptr, o);
         },
         "NULL parameter"},
        {"SendQ", [&] { return m.SendQ(nullptr); }, "Email parameter is NULL in SendQ"},
        {"SendQ2 dir", [&] { return m.SendQ2X(e.get(), nullptr); },
         "Queue Directory parameter is NULL in SendQ2"},
        // The POP3 calls refuse before they connect (an e-mail without "X-UIDL" included).
        {"FetchEmail",
         [&] {
             // The object pointer goes into a unique_ptr before becoming a bool, so that a call
             // that wrongly succeeds fails the test without leaking the e-mail.
             XString u;
             return bool(std::unique_ptr<ClsEmail>(m.FetchEmailX(u, nullptr)));
         },
         "UIDL parameter is empty."},
        {"FetchMime",
         [&] {
             XString u;
             DataBuffer o;
             return m.FetchMimeX(u, nullptr, o);
         },
         "UIDL parameter is empty."},
        {"GetFullEmail null",
         [&] { return bool(std::unique_ptr<ClsEmail>(m.GetFullEmail(nullptr, nullptr))); },
         "Null email reference"},
        {"GetFullEmail no UIDL",
         [&] { return bool(std::unique_ptr<ClsEmail>(m.GetFullEmail(e.get(), nullptr))); },
         "This email does not have a UIDL"},
        {"FetchMultiple",
         [&] { return bool(std::unique_ptr<ClsEmailBundle>(m.FetchMultiple(nullptr, nullptr))); },
         "UIDL array input parameter is NULL"},
        {"FetchMultipleHeaders",
         [&] {
             return bool(
                 std::unique_ptr<ClsEmailBundle>(m.FetchMultipleHeaders(nullptr, 2, nullptr)));
         },
         "UIDL array input parameter is NULL"},
        {"FetchMultipleMime",
         [&] {
             return bool(
                 std::unique_ptr<ClsStringArray>(m.FetchMultipleMime(nullptr, nullptr, false)));
         },
         "UIDL array input parameter is NULL"},
        {"DeleteEmail null", [&] { return m.DeleteEmail(nullptr); }, "Null email reference"},
        {"DeleteEmail no UIDL", [&] { return m.DeleteEmail(e.get()); },
         "Cannot delete, message matching UIDL not found on server."},
        {"DeleteBundle", [&] { return m.DeleteBundle(nullptr); }, "Bundle input parameter is NULL"},
        {"DeleteMultiple", [&] { return m.DeleteMultiple(nullptr); },
         "UIDL array input parameter is NULL"},
        {"DeleteByUidl",
         [&] {
             XString u;
             // This call answers with a number, and -3 is the one for an empty UIDL. The
             // comparison turns exactly that code into false; another error code would make the
             // case fail.
             return m.DeleteByUidlX(u) != -3;
         },
         "UIDL parameter is empty"},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(c.call()) << c.what;
        EXPECT_NE(logText(m).find(c.text), std::string::npos) << c.what << "\n" << logText(m);
    }

    // An empty UIDL array gives an empty array, and empty deletion lists succeed, without a
    // connection (nothing listens on the POP3 port).
    XString host = x("127.0.0.1");
    m.put_MailHostX(host);
    // With nothing listening here, an attempt to connect would fail. The three calls that follow
    // succeed, which shows that they return before the connection is made.
    m.put_MailPort(closedPort());
    std::unique_ptr<ClsStringArray> texts(m.FetchMultipleMime(&empty, nullptr, false));
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->get_Count(), 0);
    ClsEmailBundle none;
    EXPECT_TRUE(m.DeleteBundle(&none));
    EXPECT_TRUE(m.DeleteMultiple(&empty));
    // The unreachable server itself fails.
    EXPECT_EQ(m.CheckMail(), -1);
    // Calls that return objects report a failed connection as null, unlike FetchMultipleMime()
    // above, which returned an empty array because it had nothing to ask for.
    EXPECT_EQ(std::unique_ptr<ClsStringArray>(m.GetUidls()), nullptr);
    EXPECT_EQ(std::unique_ptr<ClsEmailBundle>(m.CopyMail(nullptr)), nullptr);
    EXPECT_NE(logText(m).find("Failed to get mail."), std::string::npos);
    EXPECT_FALSE(m.VerifyPopConnection());
}

TEST(ClsMailMan, RefusedRecipientJoinsTheBadList) {
    // With one good and one refused recipient, the flag decides what happens to the good one: when
    // off, the message still goes to it; when on, nothing is sent at all.
    for (bool allOrNone : {false, true}) {
        FakeSmtpServer server(refusing({"bad@example.test"}));
        ClsMailMan m;
        XString host = x("127.0.0.1");
        m.put_SmtpHostX(host);
        m.put_SmtpPort(server.port());
        m.put_AllOrNone(allOrNone);
        auto e = newEmail("good@example.test");
        e->AddTo("", "bad@example.test");
        // The send counts as failed in both passes, even when the good recipient got the message.
        // Callers have to look at the bad address list to tell the two apart.
        EXPECT_FALSE(m.SendEmail(e.get(), nullptr));
        // The tests wait for the server to finish before they read what it recorded; without this
        // the message count could be read too early.
        server.join();
        EXPECT_NE(logText(m).find("Send failed."), std::string::npos) << logText(m);
        // One message is expected with the flag off, addressed to the good recipient, and none
        // with it on.
        EXPECT_EQ(server.messages().size(), allOrNone ? 0u : 1u) << allOrNone;
        std::unique_ptr<ClsStringArray> bad(m.GetBadEmailAddresses());
        // The list names the refused address alone, in both passes; the good recipient is not
        // blamed when the flag stops its delivery.
        ASSERT_EQ(bad->get_Count(), 1);
        EXPECT_STREQ(bad->stringAt(0), "bad@example.test");
        EXPECT_NE(m.get_LastSmtpStatus(), 0);
    }
}

TEST(ClsMailMan, BundleGoesOverOneConnection) {
    FakeSmtpServer server(refusing({}));
    ClsMailMan m;
    XString host = x("127.0.0.1");
    m.put_SmtpHostX(host);
    m.put_SmtpPort(server.port());
    ClsEmailBundle bundle;
    for (int i = 0; i < 3; ++i) {
        auto e = newEmail();
        // The second asks to be signed, and no certificate for its sender exists.
        if (i == 1)
            e->put_SendSigned(true);
        // The bundle takes over the e-mail, so ownership is given up with release(); keeping the
        // unique_ptr would delete it twice.
        bundle.appendEmail(e.release());
    }
    // One failure makes the whole call return false, although the other e-mails were delivered.
    EXPECT_FALSE(m.SendBundle(&bundle, nullptr));
    server.join();
    // The first and third e-mails arrive: the one that cannot be signed is left out and does not
    // stop those after it.
    EXPECT_EQ(server.messages().size(), 2u);
    EXPECT_TRUE(server.accepted());
}

TEST(ClsMailMan, BlindCopiesAreEnvelopeOnly) {
    FakeSmtpServer server(refusing({}));
    ClsMailMan m;
    XString host = x("127.0.0.1");
    m.put_SmtpHostX(host);
    m.put_SmtpPort(server.port());
    auto e = newEmail();
    e->AddHeaderField("VTX-Bcc", "list7@example.test");
    // The queue's own list field is set through the API here, so a plain send must drop it just as
    // it dropped the parsed one earlier.
    e->AddHeaderField("x-vtBcc", "c2VjcmV0");
    ASSERT_TRUE(m.SendEmail(e.get(), nullptr)) << logText(m);
    server.join();
    ASSERT_EQ(server.messages().size(), 1u);
    // The blind recipient has to appear in the SMTP conversation, otherwise it would simply have
    // been lost; the loop below then checks that the message text does not mention it.
    EXPECT_NE(server.received().find("RCPT TO:<list7@example.test>"), std::string::npos);
    const std::string &text = server.messages()[0];
    // The search covers field names and also the address itself, so a blind copy that leaked under
    // another header or into the body would be caught as well.
    for (const char *field : {"VTX-", "Bcc:", "x-vtBcc", "list7"})
        EXPECT_EQ(text.find(field), std::string::npos) << field;
}

TEST(ClsMailMan, SinkGetsSendProgress) {
    // Both events are counted separately, so progress reported as the wrong kind is noticed.
    // Neither override touches the abort flag, so the send runs to its end.
    struct Sink : MailManCallback {
        int sends = 0, reads = 0;
        void SendPercentDone(int32_t, bool *) override { ++sends; }
        void ReadPercentDone(int32_t, bool *) override { ++reads; }
    } sink;
    FakeSmtpServer server(refusing({}));
    ClsMailMan m;
    XString host = x("127.0.0.1");
    m.put_SmtpHostX(host);
    m.put_SmtpPort(server.port());
    auto e = newEmail();
    // The sink starts out marked as not sending. The send has to change that itself, or its
    // progress would be counted as reads and both checks below would fail.
    sink.setSending(false);
    ASSERT_TRUE(m.SendEmail(e.get(), &sink));
    EXPECT_GT(sink.sends, 0);
    EXPECT_EQ(sink.reads, 0);
}

// An abort answered in a read event stops the fetch after that message, even when quiet steps
// (the next command, the end of the message) follow the event before the fetch looks again.
TEST(ClsMailMan, ReadAbortStopsTheFetchAtThatMessage) {
    VT_REQUIRE_TOOL("python3", "python3");
    struct Sink : MailManCallback {
        // The value -1 stands for no abort yet; zero would not do, as it is a possible percentage.
        int firstAbortAt = -1;
        void ReadPercentDone(int32_t pct, bool *abort) override {
            if (pct < 50)
                return;
            // The first percentage is kept, while the abort is repeated on later events, so the
            // check on it below sees where the stop was first asked for.
            if (firstAbortAt < 0)
                firstAbortAt = pct;
            *abort = true;
        }
    } sink;
    test::Pop3Script script("many");
    ASSERT_TRUE(script.ready()) << script.startError();
    ClsMailMan m;
    XString host = x("127.0.0.1");
    m.put_MailHostX(host);
    m.put_MailPort(script.port());
    XString user = x(test::kTestUser);
    XString password = x(test::kTestPassword);
    ASSERT_TRUE(m.put_PopUsernameX(user));
    ASSERT_TRUE(m.put_PopPasswordX(password));
    std::unique_ptr<ClsEmailBundle> bundle(m.CopyMail(&sink));
    // An aborted fetch returns the messages it already has, not null, so the count can be checked.
    ASSERT_NE(bundle, nullptr) << logText(m);
    EXPECT_GE(sink.firstAbortAt, 50);
    // Eight messages of equal size: the first event at or past 50 % comes within the fifth.
    EXPECT_GE(bundle->get_MessageCount(), 4);
    // With eight equal messages each is 12.5 %, so four make 50 % and the fifth ends at 62.5 %.
    // Whether the event falls at the end of the fourth or inside the fifth, four or five messages
    // are right; a lost abort would give more.
    EXPECT_LE(bundle->get_MessageCount(), 5) << "the abort was lost";
}

// The registry is redirected into temporary directories for each test, so a queue directory set by
// one test is not seen by the next and the user's own settings stay untouched. The queue has a
// directory of its own, so that listing it shows queue files alone.
class ClsMailManQueue : public ::testing::Test {
protected:
    void SetUp() override {
        platform::setRegistryRoots(m_roots.file("hkcu").c_str(), m_roots.file("hklm").c_str());
    }
    // The default roots are put back before the members are destroyed, so the registry does not
    // point into deleted directories.
    void TearDown() override { platform::setRegistryRoots(nullptr, nullptr); }
    test::TempDir m_roots;
    test::TempDir m_queue;
};

TEST_F(ClsMailManQueue, SendQNeedsTheRegisteredDirectory) {
    ClsMailMan m;
    auto e = newEmail();
    EXPECT_FALSE(m.SendQ(e.get()));
    EXPECT_NE(logText(m).find("Vantrel Mailvane is not installed on this computer"),
              std::string::npos);
    // A refused SendQ() must leave nothing behind.
    EXPECT_TRUE(listDir(m_queue.path()).empty());

    VT_Registry reg;
    Logger log;
    // The stored directory is padded with a space and a tab on purpose. The file must still land
    // in the real directory, so the value has to be trimmed before use.
    ASSERT_TRUE(reg.setProductString("Vantrel", "Mailvane", "QueueDir",
                                     (" " + m_queue.path() + "\t").c_str(), log));
    EXPECT_TRUE(m.SendQ(e.get())) << logText(m);
    EXPECT_EQ(listDir(m_queue.path()).size(), 1u);
    XString from = x("a@example.test"), to = x("b@example.test, c@example.test");
    XString mime = x("From: a@example.test\r\nSubject: q\r\n\r\nbody\r\n");
    EXPECT_TRUE(m.SendMimeQX(from, to, mime)) << logText(m);
    // The manager remembers the file it wrote last, which is how the test finds it among the two
    // now in the queue.
    const std::string text = readFile(get(m, &ClsMailMan::get_LastSendQFilenameX));
    // A raw MIME text carries its envelope in extra fields at the top. The recipients stay
    // together as the one comma-separated text that was passed in, and the order of the fields is
    // part of the check.
    EXPECT_TRUE(test::appearsInOrder(text, {"x-sendMime: yes", "x-from: a@example.test",
                                            "x-recipients: b@example.test, c@example.test",
                                            "x-smtpPort: "}))
        << text;
}

TEST_F(ClsMailManQueue, QueueFileRoundTrip) {
    ClsMailMan m;
    XString host = x("smtp.example.test"), user = x("queue-user"), pass = x("queue-secret"),
            domain = x("EXAMPLE"), method = x("LOGIN");
    // The settings differ from the defaults, for example port 2525 against 25, so when the fresh
    // manager below shows them they can only have come from the file.
    m.put_SmtpHostX(host);
    m.put_SmtpPort(2525);
    m.put_SmtpUsernameX(user);
    m.put_SmtpPasswordX(pass);
    m.put_SmtpLoginDomainX(domain);
    m.put_SmtpAuthMethodX(method);
    m.put_StartTLS(true);
    auto e = newEmail();
    e->AddBcc("", "hidden@example.test");
    XString dir = x(m_queue.path().c_str());
    ASSERT_TRUE(m.SendQ2X(e.get(), &dir)) << logText(m);
    const std::string path = get(m, &ClsMailMan::get_LastSendQFilenameX);
    EXPECT_EQ(path.rfind(m_queue.path() + "/", 0), 0u) << path;
    const std::vector<std::string> files = listDir(m_queue.path());
    ASSERT_EQ(files.size(), 1u);
    // The name is built from eight digits, six digits and nine lower-case hex digits, as in
    // e_20010101_120000_00000001a.eml.
    EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(e_\d{8}_\d{6}_[0-9a-f]{9}\.eml)")))
        << files[0];
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The file carries login data, so its owner alone may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = readFile(path);
    EXPECT_TRUE(test::appearsInOrder(
        text,
        {"x-smtpPort: ", "x-smtpHost: ", "x-smtpUsername: ", "x-smtpPassword: ", "x-smtpDomain: ",
         "x-smtpAuthMethod: ", "x-vtBcc: ", "x-sendIndividual: yes", "x-startTls: yes"}))
        << text;
    // The fields are present, but their values must not be readable as they stand: neither login
    // name nor password nor the blind recipient may appear in plain text.
    for (const char *secret : {"queue-secret", "queue-user", "hidden@example.test"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_EQ(logText(m).find("queue-secret"), std::string::npos);

    // A directory text ending in a separator gets no second one.
    XString slashed = x((m_queue.path() + "/").c_str());
    ASSERT_TRUE(m.SendQ2X(e.get(), &slashed));
    EXPECT_EQ(get(m, &ClsMailMan::get_LastSendQFilenameX).find("//"), std::string::npos);

    ClsMailMan back;
    XString file = x(path.c_str());
    // Loading does two things at once: it returns the e-mail and overwrites the settings of the
    // manager it is called on, so a caller should expect its host, port and login to change.
    std::unique_ptr<ClsEmail> loaded(back.LoadQueuedEmailX(file));
    ASSERT_TRUE(loaded) << logText(back);
    EXPECT_EQ(get(back, &ClsMailMan::get_SmtpHostX), "smtp.example.test");
    EXPECT_EQ(back.get_SmtpPort(), 2525);
    EXPECT_EQ(get(back, &ClsMailMan::get_SmtpUsernameX), "queue-user");
    EXPECT_EQ(get(back, &ClsMailMan::get_SmtpPasswordX), "queue-secret");
    EXPECT_EQ(get(back, &ClsMailMan::get_SmtpLoginDomainX), "EXAMPLE");
    EXPECT_EQ(get(back, &ClsMailMan::get_SmtpAuthMethodX), "LOGIN");
    EXPECT_TRUE(back.get_StartTLS());
    // The blind recipient field stays on the loaded e-mail, and the recipient is also restored to
    // the list, as the count of one below shows. The fields that became manager settings are
    // removed, so they cannot go out with the message.
    EXPECT_TRUE(loaded->HasHeaderField("x-vtBcc"));
    for (const char *gone : {"x-smtpHost", "x-smtpPassword", "x-startTls", "x-sendIndividual"})
        EXPECT_FALSE(loaded->HasHeaderField(gone)) << gone;
    ASSERT_EQ(loaded->getEmail2()->getNumBcc(), 1);
    EXPECT_EQ(logText(back).find("queue-secret"), std::string::npos);
}

TEST_F(ClsMailManQueue, StartTlsNoKeepsTheSetting) {
    ClsMailMan m;
    auto e = newEmail();
    XString dir = x(m_queue.path().c_str());
    ASSERT_TRUE(m.SendQ2X(e.get(), &dir));
    // The queued file was written with StartTLS off. Both starting values must survive the load: a
    // file written with it on switches the setting on, as the round trip shows, but this one does
    // not switch it off.
    for (bool before : {false, true}) {
        ClsMailMan back;
        back.put_StartTLS(before);
        XString file = x(get(m, &ClsMailMan::get_LastSendQFilenameX).c_str());
        std::unique_ptr<ClsEmail> loaded(back.LoadQueuedEmailX(file));
        ASSERT_TRUE(loaded);
        EXPECT_EQ(back.get_StartTLS(), before);
        // This e-mail has no blind recipients, so the field is left out of the file altogether and
        // not written empty.
        EXPECT_FALSE(loaded->HasHeaderField("x-vtBcc"));
    }
    ClsMailMan missing;
    XString none = x(m_queue.file("none.eml").c_str());
    EXPECT_EQ(missing.LoadQueuedEmailX(none), nullptr);
    EXPECT_NE(logText(missing).find("Failed to load EML file to create email object."),
              std::string::npos);
}

// A queued encrypted e-mail comes back sealed, though this process holds the sender's key that
// opens it: a send of the loaded e-mail must not go out in the clear.
TEST(ClsMailManQueueSecure, LoadedEncryptedEmailStaysSealed) {
    test::CryptoRoots roots;
    // Holding the sender's key is what makes the test meaningful: without it the e-mail could not
    // be opened here, and staying sealed would prove nothing.
    test::installWithKey("mail-sender");
    test::addToAddressBook({"mail-to"});
    test::TempDir queue;
    ClsMailMan m;
    auto e = std::make_unique<ClsEmail>();
    XString from = x("Mail Sender <sender@example.org>");
    e->put_FromX(from);
    XString body = x("Sealed body text\r\n");
    e->put_BodyX(body);
    e->AddTo("", test::kMailTo);
    e->put_SendEncrypted(true);
    XString dir = x(queue.path().c_str());
    ASSERT_TRUE(m.SendQ2X(e.get(), &dir)) << logText(m);
    XString path = x(get(m, &ClsMailMan::get_LastSendQFilenameX).c_str());
    ClsMailMan back;
    std::unique_ptr<ClsEmail> loaded(back.LoadQueuedEmailX(path));
    ASSERT_TRUE(loaded) << logText(back);
    // The check is made on rendered text because that is what a send would transmit. The body must
    // be missing and the encrypted content type present; the first alone would also be true of an
    // e-mail that had lost its body.
    const std::string text = render(back, *loaded);
    EXPECT_EQ(text.find("Sealed body text"), std::string::npos) << text;
    EXPECT_NE(text.find("pkcs7-mime"), std::string::npos) << text;
}

TEST(ClsMailMan, LocalLoads) {
    ClsMailMan m;
    // The bundle's XML form lists its e-mails last to first; loading takes the document's
    // third message first, so the bundle comes back in its order. LoadXmlString applies the
    // Filter, the static xmlTreeToBundle does not.
    ClsEmailBundle source;
    for (const char *subject : {"one", "two", "three"}) {
        auto e = newEmail();
        XString s = x(subject);
        e->put_SubjectX(s);
        source.appendEmail(e.release());
    }
    XString bundleXml;
    source.GetXmlX(bundleXml);
    // Joins the subjects in bundle order, each followed by a space, and checks on the way that the
    // e-mails carry the expected origin: 4 for those loaded from XML, 5 for those from an mbox.
    auto subjects = [](ClsEmailBundle &bundle, int origin) {
        std::string out;
        for (int i = 0; i < bundle.get_MessageCount(); ++i) {
            StringBuffer subject;
            bundle.getEmailRef(i)->getSubject(subject);
            EXPECT_EQ(bundle.getEmailRef(i)->getEmail2()->getOrigin(), origin);
            out += std::string(subject.getString()) + " ";
        }
        return out;
    };
    std::unique_ptr<ClsEmailBundle> loaded(m.LoadXmlStringX(bundleXml));
    ASSERT_TRUE(loaded);
    // The source holds one, two, three; its XML lists three, two, one; loading from the end of
    // that list gives one, two, three again.
    EXPECT_EQ(subjects(*loaded, 4), "one two three ");

    // An mbox file: the third message first.
    test::TempDir mboxDir;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before LoadMbxX() opens it.
    std::ofstream(mboxDir.file("box.mbox"), std::ios::binary)
        << "From a@example.test Mon Jan  1 00:00:00 2001\nFrom: a@example.test\nSubject: "
           "one\n\nb\n\n"
           "From a@example.test Mon Jan  1 00:00:00 2001\nFrom: a@example.test\nSubject: "
           "two\n\nb\n\n"
           "From a@example.test Mon Jan  1 00:00:00 2001\nFrom: a@example.test\nSubject: "
           "three\n\nb\n";
    XString mboxPath = x(mboxDir.file("box.mbox").c_str());
    loaded.reset(m.LoadMbxX(mboxPath));
    ASSERT_TRUE(loaded);
    // The same last-to-first loading shows here, but an mbox is written in plain order, so its
    // messages come back reversed.
    EXPECT_EQ(subjects(*loaded, 5), "three two one ");
    XString noMbox = x(mboxDir.file("none.mbox").c_str());
    // A missing mbox gives an empty bundle, whereas a missing EML file, at the end of this test,
    // gives null. Callers need a different check for each.
    loaded.reset(m.LoadMbxX(noMbox));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->get_MessageCount(), 0);

    // The pattern asks for a "t" in the subject: "two" and "three" have one and "one" does not.
    // The order of the remaining e-mails is unchanged.
    XString filter = x("Subject like \"*t*\"");
    m.put_FilterX(filter);
    loaded.reset(m.LoadXmlStringX(bundleXml));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(subjects(*loaded, 4), "two three ");
    loaded.reset(m.LoadMbxX(mboxPath));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(subjects(*loaded, 5), "three two ");
    ClsEmailBundle unfiltered;
    Logger log;
    // This function is static and gets no manager, so the filter set above cannot reach it and all
    // three e-mails come through.
    ASSERT_TRUE(ClsMailMan::xmlTreeToBundle(&bundleXml.getUtf8Sb(), &unfiltered, &log));
    EXPECT_EQ(subjects(unfiltered, 4), "one two three ");

    // Text that does not parse as XML is also answered with an empty bundle, not with null.
    XString bad = x("<not xml");
    loaded.reset(m.LoadXmlStringX(bad));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->get_MessageCount(), 0);

    // ResetDateOnLoad applies to MIME text, not to EML files.
    test::TempDir dir;
    const std::string mime =
        "From: a@example.test\r\nDate: Mon, 01 Jan 2001 00:00:00 +0000\r\nSubject: d\r\n\r\nb\r\n";
    // The same text is loaded once from memory and once from this file, so the two ways of loading
    // are the only difference. The filter is still set and the subject "d" does not match it, yet
    // both loads return the e-mail.
    std::ofstream(dir.file("m.eml"), std::ios::binary) << mime;
    m.put_ResetDateOnLoad(true);
    StringBuffer text(mime.c_str());
    std::unique_ptr<ClsEmail> fromMime(m.LoadMime(text));
    ASSERT_TRUE(fromMime);
    StringBuffer date;
    fromMime->GetHeaderField("Date", date);
    EXPECT_EQ(std::string(date.getString()).find("2001"), std::string::npos) << date.getString();
    XString path = x(dir.file("m.eml").c_str());
    std::unique_ptr<ClsEmail> fromFile(m.LoadEmlX(path));
    ASSERT_TRUE(fromFile);
    // The buffer is emptied first, so the check below sees the date from the file and nothing from
    // the earlier load.
    date.clear();
    fromFile->GetHeaderField("Date", date);
    EXPECT_NE(std::string(date.getString()).find("2001"), std::string::npos);
    XString missing = x(dir.file("none.eml").c_str());
    EXPECT_EQ(m.LoadEmlX(missing), nullptr);
    EXPECT_NE(logText(m).find("Failed to load EML file to create email object."),
              std::string::npos);
}
