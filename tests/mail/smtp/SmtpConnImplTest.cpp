/*
 * Runs SmtpConnImpl against a scripted server on the loopback address and compares the bytes sent,
 * the log, the last reply code and the results. A handler, often built by esmtp(), decides the
 * server's answer to each line, and an empty answer selects the server's default. The server's
 * thread fills its records without a lock, so a test reads received() and messages() after
 * server.join(). Where it does so, the connection usually sits in an inner block and is destroyed
 * first, because the thread runs until the client quits, hangs up or stays silent for ten seconds.
 * Reply parsing, dot stuffing and xtext are partly tested without a server.
 */
#include "mail/smtp/SmtpConnImpl.h"

#include "foundation/core/ProgressEvent.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/log/Logger.h"
#include "foundation/text/ContentCoding.h"
#include "mail/smtp/DistributionList.h"
#include "tests/mail/smtp/FakeSmtpServer.h"
#include "tests/support/LogText.h"
#include "tests/support/TestSupport.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace vantrel;
using test::FakeSmtpServer;
using test::logText;

namespace {

// Encodes by length, so the NUL bytes of an AUTH PLAIN text survive, and without line breaks, so
// the result can be searched for as one piece of the client's bytes.
std::string base64(const std::string &bytes) {
    StringBuffer out;
    ContentCoding coder;
    coder.encodeBase64NoCrLf(bytes.data(), static_cast<uint32_t>(bytes.size()), out);
    return out.getString();
}

// Moves on by one character after a match, so overlapping matches count too: "aa" occurs twice in
// "aaa". The texts counted in these tests cannot overlap themselves.
size_t count(const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

bool startsWith(const std::string &s, const char *prefix) {
    // Searching backwards from position 0 can match at the start alone, so the rest of the string
    // is not scanned.
    return s.rfind(prefix, 0) == 0;
}

// An ESMTP server whose EHLO reply lists `caps`; AUTH and the lines after it get `authReplies`
// in order; `extra` answers any other command first (an empty answer falls through).
FakeSmtpServer::Handler esmtp(std::vector<std::string> caps,
                              std::vector<std::string> authReplies = {},
                              FakeSmtpServer::Handler extra = nullptr) {
    // The reply index sits behind a shared pointer, so copies of the handler advance through one
    // common sequence. inAuth is captured by value and changed on later calls, which is why the
    // lambda is mutable.
    auto state = std::make_shared<size_t>(0);
    bool inAuth = false;
    return [=](const std::string &line) mutable -> std::string {
        // Asked before anything else, so a test can override even the EHLO answer.
        if (extra) {
            std::string r = extra(line);
            if (!r.empty())
                return r;
        }
        // The dash after 250 marks a line that is followed by more, and "250 HELP" with a blank
        // ends the reply. The capabilities always sit in the middle, so a client that stops at the
        // first line misses them.
        if (startsWith(line, "EHLO")) {
            std::string reply = "250-fake.test\r\n";
            for (const auto &c : caps)
                reply += "250-" + c + "\r\n";
            return reply + "250 HELP\r\n";
        }
        if (startsWith(line, "AUTH"))
            inAuth = true;
        // After AUTH the client sends bare user name and password lines that no prefix could
        // identify, so answers are given by position. LOGIN uses three: for AUTH, the name and the
        // password. With the last one the mode ends, and a following MAIL FROM gets the default
        // answer.
        if (inAuth && *state < authReplies.size()) {
            std::string r = authReplies[(*state)++];
            if (*state == authReplies.size())
                inAuth = false;
            return r;
        }
        return {};
    };
}

// Connects to the port the system picked when the server bound its socket. Without the last three
// arguments no credentials and no login method are passed.
bool connect(SmtpConnImpl &c, const FakeSmtpServer &s, Logger &log, const char *user = nullptr,
             const char *password = nullptr, const char *method = nullptr) {
    return c.smtpConnect("127.0.0.1", s.port(), user, password, nullptr, method, 5, 5000, log);
}

// A sink that answers abort once the percentage reaches its threshold.
class AbortAt : public ProgressEvent {
public:
    explicit AbortAt(int percent) : m_percent(percent) {}
    // Writes the flag on every call, clearing it while the percentage is still below the threshold
    // and setting it from there on.
    void percentDone(int32_t percent, bool *abort) override { *abort = percent >= m_percent; }

private:
    int m_percent;
};

} // namespace

// The server sends the row's reply to the made-up command PROBE and default answers to anything
// else. That way one reader at a time is run on one exact reply, outside the connect and send
// sequences.
TEST(SmtpReplies, ReadersJudgeTheFinalLine) {
    enum class Reader { Line, Plain, Collect, Dsn };
    struct Case {
        const char *what;
        std::string reply;
        Reader reader;
        int expected;
        bool ok;
        int code;
        const char *logged;
    };
    // 999 lines to be continued and one final line make exactly 1000, the most a reply may have. A
    // later row puts one more line in front to get 1001.
    const std::string thousand = [] {
        std::string s;
        for (int i = 0; i < 999; ++i)
            s += "250-x\r\n";
        return s + "250 end\r\n";
    }();
    // A refusal leaves its own code behind, such as 550, while a reply with no code or over a
    // limit leaves 0. A caller can tell a server that said no from one that could not be
    // understood.
    const Case cases[] = {
        {"two lines are one reply", "250-SIZE 100\r\n250 OK\r\n", Reader::Plain, 250, true, 250,
         nullptr},
        {"a code alone ends the reply", "250\r\n", Reader::Plain, 250, true, 250, nullptr},
        {"a bare CR LF fails the reply", "\r\n", Reader::Plain, 250, false, 0, nullptr},
        {"a bare CR LF ends a collected reply", "\r\n", Reader::Collect, 250, false, 0, nullptr},
        {"a refusal logs its final line", "550-first\r\n550 5.1.1 no such user\r\n", Reader::Plain,
         250, false, 550, "550 5.1.1 no such user"},
        {"a collected refusal logs every line", "450-first\r\n450 second\r\n", Reader::Collect, 250,
         false, 450, "450-first"},
        {"text without a code", "abc\r\n", Reader::Plain, 250, false, 0, nullptr},
        {"one line of a multi-line reply", "250-first\r\n250 second\r\n", Reader::Line, 250, true,
         250, nullptr},
        {"1000 lines are read", thousand, Reader::Plain, 250, true, 250, nullptr},
        {"1001 lines fail", "250-x\r\n" + thousand, Reader::Plain, 250, false, 0,
         "more than 1000 lines"},
        {"a reply over 1 MiB fails", "250 " + std::string(1100000, 'a') + "\r\n", Reader::Plain,
         250, false, 0, "larger than 1 MiB"},
        {"a DSN line is one of the lines", "250-DSN\r\n250 OK\r\n", Reader::Dsn, 250, true, 250,
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakeSmtpServer server([&](const std::string &line) -> std::string {
            return line == "PROBE" ? c.reply : std::string();
        });
        Logger log;
        SmtpConnImpl conn;
        ASSERT_TRUE(conn.verifyConnection("127.0.0.1", server.port(), 5, log)) << logText(log);
        // The 7 is the length of "PROBE" with its CR LF. sendRaw does not read the answer, so the
        // whole reply is left for the reader under test.
        ASSERT_TRUE(conn.sendRaw("PROBE\r\n", 7, log, nullptr));
        StringBuffer out;
        bool ok = false;
        switch (c.reader) {
        case Reader::Line:
            // Takes the first line and leaves the second one unread. The dash does not matter
            // here: the code of that single line is what is judged.
            ok = conn.readReplyLine(c.expected, out, log, nullptr);
            EXPECT_STREQ(out.getString(), "250-first\r\n");
            break;
        case Reader::Plain:
            ok = conn.readReply(c.expected, log, nullptr);
            break;
        case Reader::Collect:
            ok = conn.readReplyCollect(c.expected, out, log, nullptr);
            // The collected text must equal the raw reply even when the reader fails, line ends
            // included, so that a caller can show a refusal in full.
            EXPECT_EQ(std::string(out.getString()), c.reply);
            break;
        case Reader::Dsn:
            ok = conn.readReplyDsn(c.expected, log, nullptr);
            // Here the capability comes from the reply that was just read, in its "250-DSN" line,
            // since PROBE is no EHLO.
            EXPECT_TRUE(conn.isDsnCapable());
            break;
        }
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(conn.getLastReplyCode(), c.code);
        if (c.logged) {
            EXPECT_NE(logText(log).find(c.logged), std::string::npos) << logText(log);
        }
    }
}

TEST(SmtpReplies, EhloLinesSetCapabilities) {
    struct Case {
        const char *line;
        bool dsn;
        std::vector<SmtpMechanism> mechanisms;
    };
    // The word AUTH must be followed by a blank: "AUTH=LOGIN" and "AUTHLOGIN" set nothing. Case
    // does not matter, a final line (250 and a blank) counts as much as a continued one, and a
    // bare "250" has no text to look at.
    const Case cases[] = {
        {"250-AUTH LOGIN PLAIN\r\n", false, {kMechLogin, kMechPlain}},
        {"250-AUTH=LOGIN\r\n", false, {}},
        {"250-DSN\r\n", true, {}},
        {"250-dsn\r\n", true, {}},
        {"250 AUTH CRAM-MD5\r\n", false, {kMechCramMd5}},
        {"250-auth ntlm digest-md5 gssapi kerberos_v4 anonymous msn\r\n",
         false,
         {kMechNtlm, kMechDigestMd5, kMechGssapi, kMechKerberosV4, kMechAnonymous, kMechMsn}},
        {"250-AUTHLOGIN\r\n", false, {}},
        {"250-SIZE 1000\r\n", false, {}},
        {"250", false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // Made anew for each row, so a flag set by an earlier line cannot hide a missing one.
        SmtpCapabilities caps;
        SmtpReplyParser::applyEhloLine(c.line, static_cast<int>(strlen(c.line)), caps);
        EXPECT_EQ(caps.dsn, c.dsn);
        // Goes through every mechanism and not just the listed ones, so a line that switches on
        // too much fails as well.
        for (int m = 0; m < kMechCount; ++m) {
            bool want =
                std::find(c.mechanisms.begin(), c.mechanisms.end(), m) != c.mechanisms.end();
            EXPECT_EQ(caps.mechanisms[m], want) << "mechanism " << m;
        }
    }
}

// Feeds the parser at awkward cuts. The first piece ends between CR and LF, so no line may come
// out yet. The second brings the LF, one whole line and the start of a third.
TEST(SmtpReplies, ParserHandsOutLinesAcrossFeeds) {
    SmtpReplyParser p;
    StringBuffer line;
    bool over = false;
    ASSERT_TRUE(p.feed("250-a\r", 6));
    EXPECT_FALSE(p.nextLine(line, over));
    // The 11 bytes are the missing LF, the 7 bytes of "250 b" with its line end, and "220". Two
    // lines can now be taken, one per call.
    ASSERT_TRUE(p.feed("\n250 b\r\n220", 11));
    ASSERT_TRUE(p.nextLine(line, over));
    EXPECT_STREQ(line.getString(), "250-a\r\n");
    ASSERT_TRUE(p.nextLine(line, over));
    EXPECT_STREQ(line.getString(), "250 b\r\n");
    EXPECT_FALSE(p.nextLine(line, over));
    // The 3 bytes of the unfinished "220" stay buffered for the next feed instead of being dropped
    // or handed out as a line.
    EXPECT_EQ(p.bufferedCount(), 3u);
}

TEST(SmtpData, DotStuffingAndLineEnds) {
    struct Case {
        const char *what;
        std::string text;
        std::string data;
    };
    // A lone CR and a lone LF both become CR LF, and a period is doubled when it starts a line
    // after that change, so "a\n.\n" gives "a\r\n..\r\n". In "a\r\r\nb" the first CR is a line end
    // by itself and leaves a blank line. A final CR LF is added when missing, since the end mark
    // must stand on its own line.
    const Case cases[] = {
        {"empty text", "", ".\r\n"},
        {"text ending in CR LF", "a\r\n", "a\r\n.\r\n"},
        {"text without a final line end", "a", "a\r\n.\r\n"},
        {"leading period", ".a\r\n", "..a\r\n.\r\n"},
        {"period after LF", "a\r\n.b\r\n", "a\r\n..b\r\n.\r\n"},
        {"a lone period line", "a\r\n.\r\nb", "a\r\n..\r\nb\r\n.\r\n"},
        {"bare LF", "a\nb\n", "a\r\nb\r\n.\r\n"},
        {"bare CR", "a\rb", "a\r\nb\r\n.\r\n"},
        {"bare LF then period", "a\n.\n", "a\r\n..\r\n.\r\n"},
        {"bare CR then period", "a\r.b", "a\r\n..b\r\n.\r\n"},
        {"CR CR LF", "a\r\r\nb", "a\r\n\r\nb\r\n.\r\n"},
        {"period inside a line", "a.b\r\n", "a.b\r\n.\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StringBuffer out;
        SmtpConnImpl::toDataForm(c.text.data(), static_cast<int>(c.text.size()), out);
        EXPECT_EQ(std::string(out.getString(), out.getSize()), c.data);
    }
}

TEST(SmtpData, XtextAndCommandSafety) {
    struct Case {
        const char *in;
        const char *xtext;
        bool safe;
    };
    // Control bytes, the blank, "+", "=" and bytes above the ASCII range turn into a plus and two
    // upper-case hex digits: "+" becomes +2B and a TAB +09. The second check is separate: control
    // bytes, DEL and angle brackets make a text unfit for a command line, while blanks and UTF-8
    // bytes pass.
    const Case cases[] = {
        {"abc", "abc", true},     {"a+b= c", "a+2Bb+3D+20c", true}, {"\r\n", "+0D+0A", false},
        {"<x>", "<x>", false},    {"\x7f", "+7F", false},           {"\xc3\xa9", "+C3+A9", true},
        {"a\tb", "a+09b", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        StringBuffer out;
        SmtpConnImpl::xtextEncode(c.in, out);
        EXPECT_STREQ(out.getString(), c.xtext);
        EXPECT_EQ(SmtpConnImpl::isSafeForCommand(c.in), c.safe);
    }
}

// Covers the ways from greeting to a usable session: EHLO, then HELO with the same name, then HELO
// with the server's name. The expected code is that of the last reply read, so a fallback that
// worked ends with 250 although a 502 came before it.
TEST(SmtpSession, ConnectSequence) {
    struct Case {
        const char *what;
        std::string greeting;
        FakeSmtpServer::Handler handler;
        const char *helo;
        bool ok;
        int code;
        std::vector<std::string> logged;
        std::vector<std::string> sent;
    };
    // Builds a handler that refuses one command and lets the rest fall through to the default. It
    // keeps the pointers, not copies, which is fine for the string literals passed below.
    auto refuse = [](const char *command, const char *reply) {
        return [=](const std::string &line) -> std::string {
            return startsWith(line, command) ? reply : "";
        };
    };
    // Counts HELO lines for the third row, whose handler captures it by reference. It therefore
    // has to outlive the table and is reset for each case.
    int heloSeen = 0;
    const Case cases[] = {
        {"multi-line greeting",
         "220-one\r\n220-two\r\n220 three\r\n",
         esmtp({}),
         nullptr,
         true,
         250,
         {"220-one\r\n220-two\r\n220 three"},
         {"EHLO "}},
        {"EHLO refused: HELO with the same name",
         "220 x\r\n",
         refuse("EHLO", "502 no\r\n"),
         "client.test",
         true,
         250,
         {"EHLO failed, sending HELO...", "CONNECTED to SMTP server"},
         {"EHLO client.test\r\nHELO client.test\r\n"}},
        {"HELO refused too: HELO with the server's name",
         "220 x\r\n",
         [&](const std::string &line) -> std::string {
             if (startsWith(line, "EHLO"))
                 return "502 no\r\n";
             if (startsWith(line, "HELO") && heloSeen++ == 0)
                 return "502 no\r\n";
             return "";
         },
         "client.test",
         true,
         250,
         {"Failed to get response to Hello (HELO)"},
         {"HELO client.test\r\nHELO 127.0.0.1\r\n"}},
        {"greeting refused",
         "554 go away\r\n",
         esmtp({}),
         nullptr,
         false,
         554,
         {"Failed to get initial response", "The SMTP server may be denying access"},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        heloSeen = 0;
        FakeSmtpServer server(c.handler, c.greeting);
        Logger log;
        {
            SmtpConnImpl conn;
            // With no name set, the client picks one itself. That row looks for "EHLO " alone,
            // since the name can differ between machines.
            if (c.helo)
                conn.setHeloHostname(c.helo);
            EXPECT_EQ(connect(conn, server, log), c.ok) << logText(log);
            EXPECT_EQ(conn.getLastReplyCode(), c.code);
        }
        // From here on the server's thread has ended and its record of received bytes no longer
        // changes.
        server.join();
        for (const auto &l : c.logged)
            EXPECT_NE(logText(log).find(l), std::string::npos) << l << "\n" << logText(log);
        for (const auto &s : c.sent)
            EXPECT_NE(server.received().find(s), std::string::npos) << s << "\n"
                                                                    << server.received();
    }
}

// QUIT goes only to a server that greeted: a connection whose greeting never came is closed
// without a word (waiting for a 221 would only run out the read limit again). A refusing
// greeting still gets its QUIT.
TEST(SmtpSession, QuitOnlyAfterAGreeting) {
    struct Case {
        const char *what;
        std::string greeting;
        bool helloProbe; // smtpHello instead of smtpConnect
        std::string received;
    };
    // An empty greeting means that the server accepts and then says nothing. In the second row the
    // dash promises another line that never comes, so the greeting counts as not received.
    const Case cases[] = {
        {"connect, no greeting within the read limit", "", false, ""},
        {"connect, a greeting cut off before its last line", "220-first line\r\n", false, ""},
        {"hello probe, no greeting within the read limit", "", true, ""},
        {"connect, greeting refused", "554 go away\r\n", false, "QUIT\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakeSmtpServer server(esmtp({}), c.greeting);
        Logger log;
        {
            SmtpConnImpl conn;
            // Both calls pass 1000 where connect() passes 5000, which keeps the silent rows short.
            const bool ok = c.helloProbe
                                ? conn.smtpHello("127.0.0.1", server.port(), 5, 1000, log)
                                : conn.smtpConnect("127.0.0.1", server.port(), nullptr, nullptr,
                                                   nullptr, nullptr, 5, 1000, log);
            EXPECT_FALSE(ok);
        }
        server.join();
        // Compares the whole text, so a stray EHLO would fail the test as much as a QUIT to a
        // silent server.
        EXPECT_EQ(server.received(), c.received);
    }
}

// A server that turns STARTTLS down must end the connect with its 454. Going on would mean a
// session without the encryption that was asked for.
TEST(SmtpSession, StartTlsRefusedEndsTheConnect) {
    FakeSmtpServer server([](const std::string &line) -> std::string {
        return startsWith(line, "STARTTLS") ? "454 4.7.0 TLS not available\r\n" : "";
    });
    Logger log;
    // Declared after the server and so destroyed before it. The server's destructor joins its
    // thread, which would otherwise wait for more input from a connection that is still open.
    SmtpConnImpl conn;
    conn.setStartTls(true);
    EXPECT_FALSE(connect(conn, server, log));
    EXPECT_EQ(conn.getLastReplyCode(), 454);
    EXPECT_NE(logText(log).find("Failed to receive STARTTLS response"), std::string::npos);
    EXPECT_FALSE(conn.isTlsInUse());
}

TEST(SmtpSession, UnsafeHeloNameSendsNothing) {
    // Line ends would start a new command, and angle brackets or a control byte are refused as
    // well. The name is rejected as a whole; it is not trimmed to its usable part.
    for (const char *name : {"a\r\nMAIL FROM:<x@y>", "a\nb", "<a>", "a\x01"}) {
        SCOPED_TRACE(name);
        FakeSmtpServer server(esmtp({}));
        Logger log;
        {
            SmtpConnImpl conn;
            conn.setHeloHostname(name);
            EXPECT_FALSE(connect(conn, server, log));
        }
        // The name is refused before a connection is made, so the server is still waiting for its
        // one client. poke() gives it one; without that, join() would last until the ten-second
        // wait runs out.
        server.poke();
        server.join();
        EXPECT_EQ(server.received(), "");
        EXPECT_NE(logText(log).find("HELO host name"), std::string::npos);
    }
}

// Each row fixes what the server offers, which method the caller forces and how the server
// answers, then checks what was sent and what was not. After every row the log and the transcript
// are searched for the password.
TEST(SmtpSession, Logins) {
    // User, password and challenge belong together: the digest in the CRAM-MD5 row is computed
    // from exactly this password and challenge, so changing any of the three breaks that row.
    const std::string user = "tim";
    const std::string password = "tanstaaftanstaaf";
    const std::string challenge = "<1896.697170952@postoffice.reston.mci.net>";
    struct Case {
        const char *what;
        std::vector<std::string> caps;
        std::vector<std::string> authReplies;
        const char *method;
        // Makes the server refuse EHLO. The client falls back to HELO, whose reply lists no login
        // methods.
        bool heloOnly;
        bool ok;
        // The rows that expect success with 250 connect without logging in, so the last reply is
        // still the one to EHLO or HELO. A login that went through leaves 235.
        int code;
        std::vector<std::string> logged;
        std::vector<std::string> sent;
        std::vector<std::string> notSent;
    };
    const std::string loginOk[] = {"334 VXNlcm5hbWU6\r\n", "334 UGFzc3dvcmQ6\r\n", "235 ok\r\n"};
    // One answer for each line the client sends: AUTH LOGIN, the user name and the password. The
    // refused-password row reuses the first two and replaces the last.
    const std::vector<std::string> login(std::begin(loginOk), std::end(loginOk));
    // With an empty method the client chooses, and LOGIN wins over PLAIN. A forced name is used
    // even if the server did not offer it, but it must be spelled exactly: "CRAM_MD5" is not
    // recognised, and the choice falls back to what is offered.
    const Case cases[] = {
        {"LOGIN before PLAIN",
         {"AUTH LOGIN PLAIN"},
         login,
         "",
         false,
         true,
         235,
         {"login_method: LOGIN"},
         {"AUTH LOGIN\r\n" + base64(user) + "\r\n"},
         {"AUTH PLAIN"}},
        {"a forced method is used though not offered",
         {"AUTH CRAM-MD5"},
         login,
         "login",
         false,
         true,
         235,
         {"login_method: LOGIN"},
         {"AUTH LOGIN\r\n"},
         {"AUTH CRAM-MD5"}},
        {"DIGEST-MD5 is recognised, not spoken",
         {"AUTH DIGEST-MD5"},
         {},
         "DIGEST-MD5",
         false,
         true,
         250,
         {"DIGEST-MD5 login method not supported"},
         {},
         {"AUTH"}},
        {"CRAM_MD5 is not a forced name",
         {"AUTH PLAIN"},
         {"235 ok\r\n"},
         "CRAM_MD5",
         false,
         true,
         235,
         {"login_method: PLAIN"},
         {"AUTH PLAIN "},
         {"AUTH CRAM"}},
        {"PLAIN sends user, NUL, user, NUL, password",
         {"AUTH PLAIN"},
         {"235 ok\r\n"},
         "",
         false,
         true,
         235,
         {},
         {"AUTH PLAIN " + base64(user + '\0' + user + '\0' + password) + "\r\n"},
         {}},
        {"CRAM-MD5 answers the RFC 2195 challenge",
         {"AUTH CRAM-MD5"},
         {"334 " + base64(challenge) + "\r\n", "235 ok\r\n"},
         "",
         false,
         true,
         235,
         {"login_method: CRAM_MD5"},
         {"AUTH CRAM-MD5\r\n" + base64("tim b913a602c7eda7a495b4e6e7334d3890") + "\r\n"},
         {}},
        {"a refused password",
         {"AUTH LOGIN"},
         {login[0], login[1], "535 5.7.8 bad\r\n"},
         "",
         false,
         false,
         535,
         {"Failed to get response to login password", "Failed to login using LOGIN method"},
         {},
         {}},
        {"no MSN package: LOGIN instead",
         {"AUTH MSN"},
         login,
         "MSN",
         false,
         true,
         235,
         {"alt_login_method: LOGIN"},
         {"AUTH LOGIN\r\n"},
         {"AUTH MSN"}},
        {"after HELO only LOGIN and PLAIN log in",
         {},
         {},
         "CRAM-MD5",
         true,
         true,
         250,
         {"login_method: NONE"},
         {"HELO "},
         {"AUTH"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The extra handler runs before the EHLO branch of esmtp(), so its 500 replaces the
        // capability list. For other rows it returns an empty text and changes nothing.
        auto handler = esmtp(c.caps, c.authReplies, [&](const std::string &line) -> std::string {
            return c.heloOnly && startsWith(line, "EHLO") ? "500 what\r\n" : "";
        });
        FakeSmtpServer server(handler);
        Logger log;
        std::string transcript;
        {
            SmtpConnImpl conn;
            EXPECT_EQ(connect(conn, server, log, user.c_str(), password.c_str(), c.method), c.ok)
                << logText(log);
            EXPECT_EQ(conn.getLastReplyCode(), c.code);
            // Copied while the connection still exists, because the transcript belongs to it and
            // is needed after the block.
            transcript = conn.getTranscript().getString();
        }
        server.join();
        const std::string text = logText(log);
        for (const auto &l : c.logged)
            EXPECT_NE(text.find(l), std::string::npos) << l << "\n" << text;
        for (const auto &s : c.sent)
            EXPECT_NE(server.received().find(s), std::string::npos) << s << "\n"
                                                                    << server.received();
        for (const auto &s : c.notSent)
            EXPECT_EQ(server.received().find(s), std::string::npos) << s;
        // Three forms are searched for: the password as typed, its base64 as sent by LOGIN, and
        // the base64 of the joined PLAIN text. The last needs its own search, because encoding the
        // joined text does not contain the encoding of the password alone.
        for (const auto &secret :
             {password, base64(password), base64(user + '\0' + user + '\0' + password)}) {
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
            EXPECT_EQ(transcript.find(secret), std::string::npos) << transcript;
        }
    }
}

TEST(SmtpSession, TranscriptKeepsTheFirst2500BytesOfAWrite) {
    FakeSmtpServer server(esmtp({}));
    Logger log;
    SmtpConnImpl conn;
    ASSERT_TRUE(conn.verifyConnection("127.0.0.1", server.port(), 5, log));
    // 5 bytes of "NOOP " and 2995 of filler make 3000, which is 500 over what the transcript
    // keeps. There is no line end, so the server does not answer and adds nothing.
    std::string block = "NOOP " + std::string(2995, 'x');
    size_t before = conn.getTranscript().getSize();
    ASSERT_TRUE(conn.sendRaw(block.data(), static_cast<uint32_t>(block.size()), log, nullptr));
    // Skips what the transcript held before the write, so that the greeting and anything else from
    // connecting do not enter the comparison.
    std::string added = conn.getTranscript().getString() + before;
    EXPECT_EQ(added, block.substr(0, 2500) + "\n...\n");
}

// Sends one message with a mix of good and refused recipients, then a second plain one over the
// same connection. The second shows that a failed transaction was cleaned up well enough for the
// next MAIL FROM to be accepted.
TEST(SmtpTransaction, RecipientsRefusalsAndReset) {
    struct Case {
        const char *what;
        bool allOrNone;
        std::string recipients;
        bool ok;
        size_t messages;
        std::vector<std::string> logged;
        std::vector<std::string> sent;
        std::vector<std::string> notSent;
    };
    // sendMime succeeds if at least one recipient was accepted, unless all-or-none is set. When no
    // DATA follows, the transaction is ended with RSET. In the last row the address is too long
    // for one command, so it is skipped whole; the search for ten letters a would find a shortened
    // one.
    const Case cases[] = {
        {"second of three refused",
         false,
         "one@x.test, bad@x.test, three@x.test",
         true,
         1,
         {"Failed when sending RCPT TO:<bad@x.test>", "bad_address: bad@x.test"},
         {"RCPT TO:<three@x.test>\r\nDATA\r\n"},
         {"RSET"}},
        {"all-or-none stops before DATA and resets",
         true,
         "one@x.test, bad@x.test",
         false,
         0,
         {"One or more RCPT TO commands failed."},
         {"RCPT TO:<bad@x.test>\r\nRSET\r\n"},
         {"DATA"}},
        {"every recipient refused",
         false,
         "bad@x.test",
         false,
         0,
         {"No valid recipients"},
         {"RSET\r\n"},
         {"DATA"}},
        {"a command over 1999 bytes is not cut",
         false,
         "one@x.test, " + std::string(2000, 'a') + "@x.test",
         true,
         1,
         {"SMTP command is too long to send"},
         {"DATA"},
         {"aaaaaaaaaa"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakeSmtpServer server(esmtp({}, {}, [](const std::string &line) -> std::string {
            return line == "RCPT TO:<bad@x.test>" ? "550 5.1.1 unknown\r\n" : "";
        }));
        Logger log;
        {
            SmtpConnImpl conn;
            conn.setAllOrNone(c.allOrNone);
            ASSERT_TRUE(connect(conn, server, log)) << logText(log);
            StringBuffer from("a@x.test"), to(c.recipients.c_str()),
                mime("Subject: t\r\n\r\nbody\r\n");
            EXPECT_EQ(conn.sendMime(from, to, mime, log, nullptr), c.ok) << logText(log);
            // The session goes on: the next message is a transaction of its own.
            StringBuffer next("one@x.test");
            EXPECT_TRUE(conn.sendMime(from, next, mime, log, nullptr)) << logText(log);
        }
        server.join();
        // One more than the row says, for the second message, which is expected to arrive in every
        // case.
        EXPECT_EQ(server.messages().size(), c.messages + 1);
        for (const auto &l : c.logged)
            EXPECT_NE(logText(log).find(l), std::string::npos) << l << "\n" << logText(log);
        for (const auto &s : c.sent)
            EXPECT_NE(server.received().find(s), std::string::npos) << s;
        const std::string &all = server.received();
        // Cuts the received text at the second MAIL FROM. The second message has a DATA of its
        // own, so looking for forbidden commands in the whole text would fail even when the first
        // transaction is right.
        const std::string first = all.substr(0, all.find("MAIL FROM", all.find("MAIL FROM") + 1));
        for (const auto &s : c.notSent)
            EXPECT_EQ(first.find(s), std::string::npos) << s << "\n" << first;
    }
}

// The address parser reads past CR, LF and other control bytes, so a sender or recipient text
// holding one is refused whole before any command: parsed, it could name another mailbox.
TEST(SmtpTransaction, AddressTextWithAControlByteIsRefused) {
    struct Case {
        const char *what;
        std::string from;
        std::string recipients;
        const char *logged; // null: the text is sent
    };
    // The length 21 in the NUL row is 10 + 1 + 10: both addresses and the NUL between them.
    // Without it the string would end after the first address and the row would test nothing.
    const Case cases[] = {
        {"a quoted local part holding a command", "a@x.test", "\"x\r\nVRFY a\r\n\"@x.test",
         "The recipients hold a CR, LF or another control character"},
        {"a second command after a CR LF", "a@x.test", "one@x.test\r\nRCPT TO:<two@x.test>",
         "The recipients hold a CR, LF"},
        {"a bare LF", "a@x.test", "one@x.test,\ntwo@x.test", "The recipients hold a CR, LF"},
        {"another control byte", "a@x.test", "one@x.test, ev\x01il@x.test",
         "The recipients hold a CR, LF"},
        {"a NUL that would end the list early", "a@x.test",
         std::string("one@x.test\0two@x.test", 21), "The recipients hold a CR, LF"},
        {"a sender holding a command", "\"a\r\nRSET\r\n\"@x.test", "one@x.test",
         "The sender holds a CR, LF or another control character"},
        {"a TAB is a blank", "a@x.test", "One\t<one@x.test>", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakeSmtpServer server(esmtp({}));
        Logger log;
        {
            SmtpConnImpl conn;
            ASSERT_TRUE(connect(conn, server, log)) << logText(log);
            StringBuffer from, to, mime("Subject: t\r\n\r\nbody\r\n");
            // Appended by length for the sake of the NUL row; a plain C string would lose
            // everything after the first address.
            from.appendN(c.from.data(), static_cast<int>(c.from.size()));
            to.appendN(c.recipients.data(), static_cast<int>(c.recipients.size()));
            // The expected result follows from the table: a row without a log text is the one that
            // must go through.
            EXPECT_EQ(conn.sendMime(from, to, mime, log, nullptr), c.logged == nullptr)
                << logText(log);
            // The session goes on.
            StringBuffer sender("a@x.test"), next("next@x.test");
            EXPECT_TRUE(conn.sendMime(sender, next, mime, log, nullptr)) << logText(log);
        }
        server.join();
        const std::string &all = server.received();
        if (c.logged) {
            EXPECT_NE(logText(log).find(c.logged), std::string::npos) << logText(log);
            // The one MAIL FROM and the one RCPT TO come from the message sent afterwards. The
            // refused one must not have issued a command, not even for those of its addresses that
            // were well formed.
            EXPECT_EQ(count(all, "MAIL FROM"), 1u) << all;
            EXPECT_EQ(count(all, "RCPT TO"), 1u) << all;
            EXPECT_NE(all.find("RCPT TO:<next@x.test>"), std::string::npos) << all;
            EXPECT_EQ(all.find("VRFY"), std::string::npos) << all;
            // This serves two purposes: the text hidden in the sender must not have gone out, and
            // no reset was needed because no transaction had begun.
            EXPECT_EQ(all.find("RSET"), std::string::npos) << all;
        } else {
            // The DATA right after the recipient shows that the name and the address, with a TAB
            // between them, were read as one mailbox.
            EXPECT_NE(all.find("RCPT TO:<one@x.test>\r\nDATA"), std::string::npos) << all;
        }
    }
}

TEST(SmtpTransaction, DataRefusedIsReset) {
    // The counter is part of the lambda and moves on DATA lines alone, so the first DATA is
    // refused and the second gets the default 354.
    FakeSmtpServer server(esmtp({}, {}, [n = 0](const std::string &line) mutable -> std::string {
        return line == "DATA" && n++ == 0 ? "554 no thanks\r\n" : "";
    }));
    Logger log;
    {
        SmtpConnImpl conn;
        ASSERT_TRUE(connect(conn, server, log));
        StringBuffer from("a@x.test"), to("b@x.test"), mime("x\r\n");
        EXPECT_FALSE(conn.sendMime(from, to, mime, log, nullptr));
        EXPECT_EQ(conn.getLastReplyCode(), 554);
        EXPECT_TRUE(conn.sendMime(from, to, mime, log, nullptr)) << logText(log);
    }
    server.join();
    // The RSET must stand between the refused DATA and the next MAIL FROM. Without it the server
    // would still hold the sender and recipient of the failed message.
    EXPECT_NE(server.received().find("DATA\r\nRSET\r\nMAIL FROM:<a@x.test>"), std::string::npos);
    EXPECT_NE(logText(log).find("Failed when sending DATA command"), std::string::npos);
}

TEST(SmtpTransaction, DsnParameters) {
    struct Case {
        const char *what;
        bool advertised;
        const char *notify, *envid, *ret;
        const char *mailFrom;
        const char *rcptTo;
        const char *logged;
    };
    // Parameters go out only to a server that offers DSN. A value with a line end in it,
    // "SUCCESS\r\nRSET", is left out and logged, and the message is still sent. Accepted words
    // keep the caller's case, as "never" and "hdrs" show, and the envelope identifier is written
    // as xtext.
    const Case cases[] = {
        {"all three", true, "SUCCESS,FAILURE", "abc", "FULL",
         "MAIL FROM:<a@x.test> RET=FULL ENVID=abc\r\n",
         "RCPT TO:<b@x.test> NOTIFY=SUCCESS,FAILURE\r\n", nullptr},
        {"none without DSN", false, "SUCCESS,FAILURE", "abc", "FULL", "MAIL FROM:<a@x.test>\r\n",
         "RCPT TO:<b@x.test>\r\n", nullptr},
        {"envelope identifier as xtext", true, "", "a+b= c", "",
         "MAIL FROM:<a@x.test> "
         "ENVID=a+2Bb+3D+20c\r\n",
         "RCPT TO:<b@x.test>\r\n", nullptr},
        {"values outside RFC 3461 are left out", true, "SUCCESS\r\nRSET", "", "FULL\r\nX",
         "MAIL FROM:<a@x.test>\r\n", "RCPT TO:<b@x.test>\r\n", "left out"},
        {"NEVER", true, "never", "", "hdrs", "MAIL FROM:<a@x.test> RET=hdrs\r\n",
         "RCPT TO:<b@x.test> NOTIFY=never\r\n", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakeSmtpServer server(
            esmtp(c.advertised ? std::vector<std::string>{"DSN"} : std::vector<std::string>{}));
        Logger log;
        {
            SmtpConnImpl conn;
            // Set before connecting, when it is not yet known whether the server supports DSN, so
            // that has to be decided when the commands are built.
            conn.setDsnParams(c.notify, c.envid, c.ret);
            ASSERT_TRUE(connect(conn, server, log));
            EXPECT_EQ(conn.isDsnCapable(), c.advertised);
            StringBuffer from("a@x.test"), to("b@x.test"), mime("x\r\n");
            EXPECT_TRUE(conn.sendMime(from, to, mime, log, nullptr)) << logText(log);
        }
        server.join();
        // The expected commands end in CR LF, so an unwanted parameter after the address would
        // break the match.
        EXPECT_NE(server.received().find(c.mailFrom), std::string::npos) << server.received();
        EXPECT_NE(server.received().find(c.rcptTo), std::string::npos) << server.received();
        if (c.logged) {
            EXPECT_NE(logText(log).find(c.logged), std::string::npos) << logText(log);
        }
    }
}

TEST(SmtpTransaction, BodyGoesOutStuffed) {
    FakeSmtpServer server(esmtp({}));
    Logger log;
    {
        SmtpConnImpl conn;
        ASSERT_TRUE(connect(conn, server, log));
        StringBuffer from("a@x.test"), to("b@x.test"), mime(".a\r\nb\n.c\rd");
        EXPECT_TRUE(conn.sendMime(from, to, mime, log, nullptr));
    }
    server.join();
    ASSERT_EQ(server.messages().size(), 1u);
    // The server stores the data as received and does not undo the stuffing, so this is the form
    // on the wire. Both lone line ends became CR LF, the periods after them were doubled, and the
    // missing end of the last line was added before the end mark.
    EXPECT_EQ(server.messages()[0], "..a\r\nb\r\n..c\r\nd\r\n.\r\n");
}

// Once part of a body is out, the server takes whatever follows as more of the message, so an
// aborted transfer cannot be followed by another command and the session has to end.
TEST(SmtpTransaction, AbortDuringTheBodyClosesTheSession) {
    FakeSmtpServer server(esmtp({}));
    Logger log;
    AbortAt sink(1);
    ProgressMonitor monitor(&sink, 10000000);
    SmtpConnImpl conn;
    ASSERT_TRUE(connect(conn, server, log));
    StringBuffer from("a@x.test"), to("b@x.test"), mime;
    // Large enough for the progress to reach the sink's one percent while the body is still being
    // sent.
    mime.appendCharN('x', 400000);
    EXPECT_FALSE(conn.sendMime(from, to, mime, log, &monitor));
    // An abort is the caller's decision and not an answer from the server, so no code of an
    // earlier reply, such as the 354, may remain.
    EXPECT_EQ(conn.getLastReplyCode(), 0);
    EXPECT_NE(logText(log).find("Mail sending aborted by application"), std::string::npos)
        << logText(log);
}

TEST(SmtpTransaction, DistributionListsGoInGroupsOf100) {
    FakeSmtpServer server(esmtp({}));
    Logger log;
    DistributionList list;
    // 101 different addresses, r0 to r100. They must differ because addAddress drops duplicates,
    // and one more than 100 is the least that needs a second group.
    for (int i = 0; i < 101; ++i)
        list.addAddress(("r" + std::to_string(i) + "@x.test").c_str());
    {
        SmtpConnImpl conn;
        ASSERT_TRUE(connect(conn, server, log));
        StringBuffer from("a@x.test"), mime("x\r\n");
        EXPECT_TRUE(conn.sendMimeToDistList(list, from, mime, log, nullptr)) << logText(log);
    }
    server.join();
    ASSERT_EQ(server.messages().size(), 2u);
    const std::string &all = server.received();
    size_t firstData = all.find("DATA\r\n");
    // The first DATA separates the groups: 100 recipients come before it and the remaining one
    // after it, in a second transaction that carries the same message.
    EXPECT_EQ(count(all.substr(0, firstData), "RCPT TO:"), 100u);
    EXPECT_EQ(count(all.substr(firstData), "RCPT TO:"), 1u);
    EXPECT_NE(all.find("RCPT TO:<r100@x.test>"), std::string::npos);
}

// sendPrepared reports more strictly than sendMime: it returns false as soon as one recipient was
// refused, even if the message went out to the others. The counts and the list of bad addresses
// tell the caller what really happened.
TEST(SmtpTransaction, EmailSendCountsAndFlags) {
    struct Case {
        const char *what;
        bool allOrNone;
        std::vector<std::string> to, cc, bcc;
        const char *refuse; // the command answered with a refusal
        bool ok;
        // A recipient is attempted once its RCPT TO is tried, so a refused MAIL FROM leaves 0.
        // Accepted recipients stay counted as sent when all-or-none stops the message (1 of 2),
        // but a refused DATA or end of data sets sent back to 0.
        int sent, attempted;
        // Set when the server turns down the message itself, at MAIL FROM, DATA or the end of the
        // data. Refused recipients alone do not set it.
        bool messageRefused;
        // What the server collected, which is not the same as what it accepted: in the last row
        // the data arrives in full and is refused afterwards, so the count is 1.
        size_t messages;
        std::vector<std::string> logged;
        std::vector<std::string> bad;
    };
    const Case cases[] = {
        {"second of three refused",
         false,
         {"a@x.test", "bad@x.test", "c@x.test"},
         {},
         {},
         "RCPT TO:<bad@x.test>",
         false,
         2,
         3,
         false,
         1,
         {"Failed when sending RCPT TO:<bad@x.test>",
          "Warning: failed to send to 1 recipient(s), continuing to send to 2 recipient(s)"},
         {"bad@x.test"}},
        {"all-or-none",
         true,
         {"a@x.test", "bad@x.test"},
         {},
         {},
         "RCPT TO:<bad@x.test>",
         false,
         1,
         2,
         false,
         0,
         {"One or more RCPT TO commands failed."},
         {"bad@x.test"}},
        {"every recipient refused",
         false,
         {"bad@x.test"},
         {},
         {},
         "RCPT TO:<bad@x.test>",
         false,
         0,
         1,
         false,
         0,
         {},
         {"bad@x.test"}},
        {"cc and bcc refusals name their list",
         false,
         {"a@x.test"},
         {"bad@x.test"},
         {"bad2@x.test"},
         "RCPT TO:<bad",
         false,
         1,
         3,
         false,
         1,
         {"Failed when sending cc RCPT TO:<bad@x.test>",
          "Failed when sending bcc RCPT TO:<bad2@x.test>"},
         {"bad@x.test", "bad2@x.test"}},
        {"empty addresses are skipped",
         false,
         {"", "a@x.test"},
         {""},
         {},
         nullptr,
         true,
         1,
         1,
         false,
         1,
         {"to: a@x.test"},
         {}},
        {"MAIL FROM refused",
         false,
         {"a@x.test"},
         {},
         {},
         "MAIL FROM",
         false,
         0,
         0,
         true,
         0,
         {"Failed when sending MAIL FROM:<s@x.test>"},
         {}},
        {"DATA refused",
         false,
         {"a@x.test"},
         {},
         {},
         "DATA",
         false,
         0,
         1,
         true,
         0,
         {"Failed when sending DATA command"},
         {}},
        {"end of data refused",
         false,
         {"a@x.test"},
         {},
         {},
         ".",
         false,
         0,
         1,
         true,
         1,
         {"Failed when sending end-of-body"},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakeSmtpServer server(esmtp({}, {}, [&](const std::string &line) -> std::string {
            if (c.refuse && line.rfind(c.refuse, 0) == 0)
                return std::string(c.refuse) == "DATA" ? "554 no\r\n" : "550 5.1.1 refused\r\n";
            return "";
        }));
        Logger log;
        // Collects the refused addresses, in the order they were tried: to, cc, bcc.
        DistributionList bad;
        {
            SmtpConnImpl conn;
            conn.setAllOrNone(c.allOrNone);
            ASSERT_TRUE(connect(conn, server, log));
            SmtpEnvelope env;
            env.sender.setString("s@x.test");
            env.to = c.to;
            env.cc = c.cc;
            env.bcc = c.bcc;
            StringBuffer mime("Subject: t\r\n\r\nx\r\n");
            SmtpSendCounts counts;
            EXPECT_EQ(conn.sendPrepared(env, mime, nullptr, log, nullptr, counts, &bad), c.ok)
                << logText(log);
            EXPECT_EQ(counts.sent, c.sent);
            EXPECT_EQ(counts.attempted, c.attempted);
            EXPECT_EQ(counts.messageRefused, c.messageRefused);
        }
        server.join();
        EXPECT_EQ(server.messages().size(), c.messages);
        for (const auto &l : c.logged)
            EXPECT_NE(logText(log).find(l), std::string::npos) << l << "\n" << logText(log);
        ASSERT_EQ(bad.getCount(), static_cast<int>(c.bad.size()));
        for (size_t i = 0; i < c.bad.size(); ++i)
            EXPECT_STREQ(bad.getAddress(static_cast<int>(i)), c.bad[i].c_str());
    }
}

// Both recipients had been accepted when the body was cut off, yet none of them gets the message,
// so sent must go back to 0 while attempted keeps its 2. messageRefused stays false because the
// server refused nothing.
TEST(SmtpTransaction, EmailAbortInTheBodyClearsTheCounts) {
    FakeSmtpServer server(esmtp({}));
    Logger log;
    AbortAt sink(1);
    ProgressMonitor monitor(&sink, 10000000);
    SmtpConnImpl conn;
    ASSERT_TRUE(connect(conn, server, log));
    SmtpEnvelope env;
    env.sender.setString("s@x.test");
    env.to = {"a@x.test", "b@x.test"};
    StringBuffer mime;
    mime.appendCharN('x', 400000);
    SmtpSendCounts counts;
    EXPECT_FALSE(conn.sendPrepared(env, mime, nullptr, log, &monitor, counts, nullptr));
    EXPECT_EQ(counts.sent, 0);
    EXPECT_EQ(counts.attempted, 2);
    EXPECT_FALSE(counts.messageRefused);
    EXPECT_EQ(conn.getLastReplyCode(), 0);
    EXPECT_NE(logText(log).find("Mail sending aborted by application"), std::string::npos);
}

TEST(SmtpTransaction, SentMailLogHoldsTheStuffedTextAndIsPrivate) {
    test::TempDir dir;
    const std::string path = dir.file("sent.log");
    FakeSmtpServer server(esmtp({}));
    Logger log;
    {
        SmtpConnImpl conn;
        ASSERT_TRUE(connect(conn, server, log));
        SmtpEnvelope env;
        env.sender.setString("s@x.test");
        env.to = {"a@x.test"};
        StringBuffer first(".one\r\n"), second("two");
        SmtpSendCounts counts;
        EXPECT_TRUE(conn.sendPrepared(env, first, path.c_str(), log, nullptr, counts, nullptr));
        // Written to the same path as the first message. The file must hold both blocks
        // afterwards, so the log is appended to and not started anew.
        EXPECT_TRUE(conn.sendPrepared(env, second, path.c_str(), log, nullptr, counts, nullptr));
    }
    // The logged text has its leading period doubled, but neither the end mark nor the line end
    // that is added for sending: "two" is followed directly by the LF of the log's own frame.
    EXPECT_EQ(test::readFileBytes(path),
              "--BEGIN SENT VANTREL EMAIL--\n..one\r\n\n--END SENT VANTREL EMAIL--\n"
              "--BEGIN SENT VANTREL EMAIL--\ntwo\n--END SENT VANTREL EMAIL--\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The file holds whole messages, so its owner alone may read and write it. The mask drops the
    // file type bits, which st_mode carries as well.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SmtpSession, FailedTlsUpgradeDoesNotFallBackToPlain) {
    // 220 to STARTTLS, then plaintext where the handshake should be.
    FakeSmtpServer server([](const std::string &line) -> std::string {
        // Agrees to STARTTLS and then keeps treating the input as text lines, so the client's
        // handshake gets no proper TLS answer.
        return startsWith(line, "STARTTLS") ? "220 go ahead\r\n" : "";
    });
    Logger log;
    {
        SmtpConnImpl conn;
        conn.setStartTls(true);
        EXPECT_FALSE(connect(conn, server, log));
        EXPECT_FALSE(conn.isTlsInUse());
    }
    server.join();
    EXPECT_NE(logText(log).find("Failed to establish TLS connection."), std::string::npos)
        << logText(log);
    const std::string &all = server.received();
    // No EHLO at all may show up, neither before the upgrade nor after it failed. STARTTLS is thus
    // expected as the first command after the greeting.
    EXPECT_EQ(all.find("EHLO"), std::string::npos) << all;
    EXPECT_EQ(all.find("MAIL"), std::string::npos) << all;
}

TEST(SmtpSession, HelloProbeReportsDsn) {
    for (bool dsn : {true, false}) {
        SCOPED_TRACE(dsn);
        // SIZE is offered in both rounds, so the rounds differ in the DSN line alone and the
        // result cannot depend on whether other capabilities are present.
        FakeSmtpServer server(esmtp(dsn ? std::vector<std::string>{"SIZE 10", "DSN"}
                                        : std::vector<std::string>{"SIZE 10"}));
        Logger log;
        SmtpConnImpl conn;
        EXPECT_TRUE(conn.smtpHello("127.0.0.1", server.port(), 5, 0, log)) << logText(log);
        EXPECT_EQ(conn.isDsnCapable(), dsn);
        EXPECT_EQ(conn.getLastReplyCode(), 250);
        EXPECT_NE(logText(log).find("HelloResponse"), std::string::npos);
    }
}
