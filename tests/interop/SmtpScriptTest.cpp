// The SMTP session against aiosmtpd in the modes of tests/servers/smtp-script.py, and its DATA
// bytes against Python's smtplib.
#include "mail/smtp/SmtpConnImpl.h"

#include "foundation/core/ProgressEvent.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/log/Logger.h"
#include "platform/tls/TlsPeerChain.h"
#include "tests/support/LogText.h"
#include "tests/support/MailServers.h"
#include "tests/support/TestServers.h"

#include <gtest/gtest.h>

#include <string>

using namespace vantrel;
using test::logText;
using test::SmtpScript;

namespace {

// Shares the set-up of the tests below. The extra trust file is a setting of the platform layer,
// not of one connection, so it is put in place before each test and cleared after it, or a later
// test would run with the test CA still trusted.
class SmtpScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        VT_REQUIRE_AIOSMTPD();
        platform::setTlsExtraTrustFile(test::testCaPath().c_str());
    }
    void TearDown() override { platform::setTlsExtraTrustFile(nullptr); }

    // The read limit defaults to 5000 ms, and only the test of slow replies passes a shorter one.
    // The caller's logger is filled on success and failure alike, so a test can print it or search
    // it afterwards.
    static bool connect(SmtpConnImpl &c, const SmtpScript &s, Logger &log, uint32_t readMs = 5000) {
        return c.smtpConnect("localhost", s.port(), nullptr, nullptr, nullptr, nullptr, 5, readMs,
                             log);
    }
    static bool send(SmtpConnImpl &c, Logger &log, const char *mime = "Subject: t\r\n\r\nhi\r\n",
                     ProgressMonitor *monitor = nullptr) {
        StringBuffer from("a@x.test"), to("b@x.test"), text(mime);
        return c.sendMime(from, to, text, log, monitor);
    }
};

// The DATA bytes of a recorded session: from after "DATA\r\n" through the end line.
std::string dataBytes(const std::string &raw) {
    // The line end in front of the word ties the match to a whole command line, so "DATA" inside
    // another line is not taken. The second search is needed because smtplib sends the command in
    // lower case.
    size_t start = raw.find("\r\nDATA\r\n");
    if (start == std::string::npos) {
        start = raw.find("\r\ndata\r\n");
        if (start == std::string::npos)
            return {};
    }
    // Both patterns are 8 bytes long (2 + 4 + 2), so one step suits either spelling.
    start += 8;
    // Searching from the back finds the end line of the last message. With no body lines the match
    // begins at the line end of DATA itself, two bytes before start, and the result is empty; the
    // check also keeps the length below from wrapping around.
    size_t end = raw.rfind("\r\n.\r\n");
    if (end == std::string::npos || end < start)
        return {};
    return raw.substr(start, end + 5 - start);
}

// Lets a report of 0 percent pass and asks for the abort from 1 percent on, so the transfer has
// begun before it is stopped.
class AbortAt : public ProgressEvent {
public:
    void percentDone(int32_t percent, bool *abort) override { *abort = percent >= 1; }
};

} // namespace

// The envelope parameters are set on the connection in every case, but may reach the wire only if
// the server offered DSN. In xtext a special character becomes "+" and two hex digits: "a+b= c"
// holds 2B, 3D and 20, which gives "a+2Bb+3D+20c". The expected strings include the line end, so
// an extra parameter in the plain case would fail the match.
TEST_F(SmtpScriptTest, DsnParametersOnlyWhereAdvertised) {
    struct Case {
        const char *what;
        const char *mode;
        const char *envid;
        const char *mailFrom;
        const char *rcptTo;
    };
    const Case cases[] = {
        {"DSN advertised", "dsn", "abc", "MAIL FROM:<a@x.test> RET=FULL ENVID=abc\r\n",
         "RCPT TO:<b@x.test> NOTIFY=SUCCESS,FAILURE\r\n"},
        {"an identifier as xtext", "dsn", "a+b= c",
         "MAIL FROM:<a@x.test> RET=FULL ENVID=a+2Bb+3D+20c\r\n",
         "RCPT TO:<b@x.test> NOTIFY=SUCCESS,FAILURE\r\n"},
        {"no DSN", "plain", "abc", "MAIL FROM:<a@x.test>\r\n", "RCPT TO:<b@x.test>\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SmtpScript script(c.mode);
        ASSERT_TRUE(script.ready()) << script.startError();
        Logger log;
        {
            // The inner block destroys the connection before the recording is read, so the session
            // is over by then.
            SmtpConnImpl conn;
            conn.setDsnParams("SUCCESS,FAILURE", c.envid, "FULL");
            ASSERT_TRUE(connect(conn, script, log)) << logText(log);
            EXPECT_TRUE(send(conn, log)) << logText(log);
        }
        std::string raw = script.recorded(1);
        EXPECT_NE(raw.find(c.mailFrom), std::string::npos) << raw;
        EXPECT_NE(raw.find(c.rcptTo), std::string::npos) << raw;
    }
}

// A line end inside the name would close the greeting command and turn the rest into a command of
// its own. The connect has to fail before anything is written, hence the empty recording and not
// merely a missing MAIL FROM.
TEST_F(SmtpScriptTest, HeloNameWithCrLfSendsNothing) {
    SmtpScript script("plain");
    ASSERT_TRUE(script.ready()) << script.startError();
    Logger log;
    {
        SmtpConnImpl conn;
        conn.setHeloHostname("me\r\nMAIL FROM:<x@y.test>");
        EXPECT_FALSE(connect(conn, script, log));
    }
    EXPECT_EQ(script.recorded(1), "");
}

TEST_F(SmtpScriptTest, Modes) {
    // One row per server mode. The code and the TLS state are those expected right after
    // connecting; the strings in logged and sent must each occur somewhere, in no set order, and
    // an empty list checks nothing.
    struct Case {
        const char *mode;
        bool startTls;
        const char *helo;
        bool ok;
        int code;
        bool tls;
        std::vector<std::string> logged;
        std::vector<std::string> sent;
    };
    // A 454 to STARTTLS must end the connect with no fallback to plain text, while the 503 row
    // still ends up in TLS and greets again after the command. Where EHLO is refused the same name
    // is repeated with HELO, and where HELO is refused too, "localhost" is tried in its place.
    const Case cases[] = {
        {"starttls-503",
         true,
         nullptr,
         true,
         250,
         true,
         {"CONNECTED to ESMTP server"},
         {"STARTTLS\r\nEHLO ", "EHLO ", "MAIL FROM:<a@x.test>"}},
        {"starttls-454",
         true,
         nullptr,
         false,
         454,
         false,
         {"Failed to receive STARTTLS response"},
         {"STARTTLS\r\n"}},
        {"inject",
         true,
         nullptr,
         true,
         250,
         true,
         {"Discarded plaintext received after the STARTTLS reply", "discardedBytes: 14"},
         {"MAIL FROM:<a@x.test>"}},
        {"multi-greeting",
         false,
         nullptr,
         true,
         250,
         false,
         {"220-script.test first line\r\n220-second line\r\n220 third line"},
         {}},
        {"ehlo-502",
         false,
         "client.test",
         true,
         250,
         false,
         {"EHLO failed, sending HELO...", "CONNECTED to SMTP server"},
         {"EHLO client.test\r\nHELO client.test\r\n"}},
        {"helo-502",
         false,
         "client.test",
         true,
         250,
         false,
         {"Failed to get response to Hello (HELO)"},
         {"HELO client.test\r\nHELO localhost\r\n"}},
        {"tls",
         false,
         nullptr,
         true,
         250,
         true,
         {"CONNECTED to ESMTP server"},
         {"MAIL FROM:<a@x.test>"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        SmtpScript script(c.mode);
        ASSERT_TRUE(script.ready()) << script.startError();
        Logger log;
        {
            SmtpConnImpl conn;
            conn.setStartTls(c.startTls);
            // Only this mode speaks TLS from the first byte; the other rows that expect TLS get
            // there through STARTTLS.
            conn.setSsl(std::string(c.mode) == "tls");
            if (c.helo)
                conn.setHeloHostname(c.helo);
            bool ok = connect(conn, script, log);
            EXPECT_EQ(ok, c.ok) << logText(log);
            // Read before the message is sent, because the replies to MAIL, RCPT and DATA would
            // replace the code left by the connect.
            EXPECT_EQ(conn.getLastReplyCode(), c.code);
            EXPECT_EQ(conn.isTlsInUse(), c.tls);
            if (ok) {
                EXPECT_TRUE(send(conn, log)) << logText(log);
            }
        }
        for (const auto &l : c.logged)
            EXPECT_NE(logText(log).find(l), std::string::npos) << l << "\n" << logText(log);
        const std::string raw = script.recorded(1);
        for (const auto &s : c.sent)
            EXPECT_NE(raw.find(s), std::string::npos) << s << "\n" << raw;
    }
}

// The same 0.6 second delay is run against two limits: 5000 ms leaves room for it, 300 ms runs out
// first.
TEST_F(SmtpScriptTest, SlowRepliesWithinAndPastTheReadLimit) {
    SmtpScript script("slow", {"--delay", "0.6"});
    ASSERT_TRUE(script.ready()) << script.startError();
    {
        Logger log;
        SmtpConnImpl conn;
        ASSERT_TRUE(connect(conn, script, log)) << logText(log);
        ProgressEvent sink;
        ProgressMonitor monitor(&sink, 1000000);
        // The message is only 3 bytes long, so an amount of 1000 or more cannot come from the
        // body.
        EXPECT_TRUE(send(conn, log, "x\r\n", &monitor)) << logText(log);
        // The paced waits showed the monitor movement while the server thought.
        EXPECT_GE(monitor.getAmountConsumed(), 1000);
    }
    // A fresh logger, so the text searched for cannot stem from the first session.
    Logger log;
    SmtpConnImpl conn;
    EXPECT_FALSE(connect(conn, script, log, 300));
    EXPECT_NE(logText(log).find("Failed to read data from socket"), std::string::npos)
        << logText(log);
}

TEST_F(SmtpScriptTest, DataBytesEqualSmtplibs) {
    // Each piece tests one rule. Leading dots are doubled, so "." goes out as ".." and "..two" as
    // "...two"; a lone LF or CR becomes CRLF, which makes ".after CR" a line start whose dot is
    // doubled as well; the unfinished last line gains a CRLF before the end line.
    const std::string mime = "Subject: dots\r\n\r\n.first\r\nbare LF\n.after LF\nbare CR\r."
                             "after CR\r\n..two\r\n.\r\nend without line end";
    SmtpScript script("plain");
    ASSERT_TRUE(script.ready()) << script.startError();
    Logger log;
    {
        SmtpConnImpl conn;
        ASSERT_TRUE(connect(conn, script, log)) << logText(log);
        EXPECT_TRUE(send(conn, log, mime.c_str())) << logText(log);
    }
    test::TempDir dir;
    test::writeFileBytes(dir.file("mime"), mime);
    // The file is read as bytes to keep its lone CR and LF, then decoded, because smtplib repairs
    // line ends only in a str. This is the second session on the same server, hence recorded(2)
    // below.
    auto r = test::runCommand(
        {"python3", "-c",
         "import smtplib, sys\n"
         "s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]))\n"
         "s.sendmail('a@x.test', ['b@x.test'], open(sys.argv[2], 'rb').read().decode('ascii'))\n"
         "s.quit()\n",
         std::to_string(script.port()), dir.file("mime")});
    ASSERT_EQ(r.exitCode, 0);
    std::string ours = dataBytes(script.recorded(1));
    std::string theirs = dataBytes(script.recorded(2));
    // Without this, two empty results would compare equal and the test would pass on nothing.
    ASSERT_FALSE(theirs.empty()) << script.recorded(2);
    EXPECT_EQ(test::toHex(ours), test::toHex(theirs));
}

TEST_F(SmtpScriptTest, AbortInTheBodyClosesTheSession) {
    SmtpScript script("plain");
    ASSERT_TRUE(script.ready()) << script.startError();
    Logger log;
    SmtpConnImpl conn;
    ASSERT_TRUE(connect(conn, script, log)) << logText(log);
    AbortAt sink;
    // One percent of this total is 100,000, and the body of 400,000 bytes alone would come to 4
    // percent, so the abort is due while the body is being sent.
    ProgressMonitor monitor(&sink, 10000000);
    SmtpEnvelope env;
    env.sender.setString("a@x.test");
    env.to = {"b@x.test", "c@x.test"};
    StringBuffer big;
    big.appendCharN('x', 400000);
    SmtpSendCounts counts;
    EXPECT_FALSE(conn.sendPrepared(env, big, nullptr, log, &monitor, counts, nullptr));
    // Both recipients count as attempted, yet none as sent, because the message was never
    // completed. The reply code is 0 and not one left over from the earlier commands.
    EXPECT_EQ(counts.sent, 0);
    EXPECT_EQ(counts.attempted, 2);
    EXPECT_EQ(conn.getLastReplyCode(), 0);
    EXPECT_NE(logText(log).find("Mail sending aborted by application"), std::string::npos);
}
