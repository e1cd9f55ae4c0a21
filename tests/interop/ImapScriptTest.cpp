// The IMAP engine against imap-script.py (tests/servers/), a server that misbehaves in one chosen
// way per mode, plain and over TLS with records laid out by the script.
#include "mail/imap/Imap.h"

#include "foundation/containers/ExtIntArray.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/Logger.h"
#include "mail/imap/ImapMsgSummary.h"
#include "mail/imap/ImapResultSet.h"
#include "platform/tls/TlsPeerChain.h"
#include "tests/interop/ImapOracle.h"
#include "tests/mail/imap/ImapTestText.h"
#include "tests/support/LogText.h"
#include "tests/support/TestServers.h"

#include <gtest/gtest.h>

#include <string>

using namespace vantrel;
using test::ImapScript;
using test::joined;
using test::logText;
using test::str;

namespace {

// Expected bytes of the message the script serves. The X-Trap header and the body carry text that
// looks like FETCH items, so a parser that searched the literal for FLAGS or UID, instead of
// skipping it, would report a deleted message with UID 99.
const std::string kMessage = "From: script@example.test\r\nSubject: after the literal\r\n"
                             "X-Trap: FLAGS (\\Deleted) UID 99\r\n\r\nbody \\Draft\r\n";

// A script in one mode and our engine connected to it.
struct Session {
    // The tests unpack this struct with structured bindings, which go by position, so the field
    // order must match every "auto &[script, imap, log, greeting]". Members are destroyed in
    // reverse order, so the engine is gone before the script it talks to.
    std::unique_ptr<ImapScript> script;
    Imap imap;
    // One log takes the connect and every later command of the session, so a search in it covers
    // the whole exchange.
    Logger log;
    StringBuffer greeting;
};

class ImapScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        VT_REQUIRE_TOOL("python3", "python3");
        // The extra trust file is set through a free function, not per session, so TearDown has to
        // clear it or later tests would inherit the test CA.
        platform::setTlsExtraTrustFile(test::testCaPath().c_str());
    }
    void TearDown() override { platform::setTlsExtraTrustFile(nullptr); }

    // Starts the script in the mode and connects the engine to it.
    bool open(Session &s, const char *mode, bool tls) {
        s.script = std::make_unique<ImapScript>(mode, tls);
        // A script that did not start leaves the log empty, so its own error is reported here. A
        // failed connect only returns false, and the caller then prints the log.
        if (!s.script->ready()) {
            ADD_FAILURE() << s.script->startError();
            return false;
        }
        s.imap.setSsl(tls);
        return s.imap.connect(tls ? "localhost" : "127.0.0.1", s.script->port(), s.greeting, s.log);
    }
};

const char *transport(bool tls) {
    return tls ? "TLS" : "plain";
}

} // namespace

// Runs every row over both transports and checks three things apart from each other: the result of
// login, the reason in the log, and whether the credentials reached the wire.
TEST_F(ImapScriptTest, LoginAnswers) {
    struct Case {
        const char *mode;
        // Sends CAPABILITY before the login, so that the refusal can rest on that answer. The
        // "logindisabled" row expects the same refusal without asking.
        bool askCapability;
        bool ok;
        const char *error;
        // False means the engine must refuse on its own side: neither the LOGIN command nor the
        // password may appear in what the script recorded.
        bool loginSent;
    };
    const Case cases[] = {
        {"plain", false, true, nullptr, true},
        {"login-bad", false, false, "Received failed login response from IMAP server", true},
        {"login-untagged", false, false, "Failed to get IMAP server response to Login command",
         true},
        {"login-capability", false, true, nullptr, true},
        {"logindisabled", false, false, "LOGINDISABLED", false},
        {"capability-logindisabled", true, false, "LOGINDISABLED", false},
    };
    for (bool tls : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.mode) + ", " + transport(tls));
            Session session;
            ASSERT_TRUE(open(session, c.mode, tls)) << logText(session.log);
            auto &[script, imap, log, greeting] = session;
            StringBuffer response;
            if (c.askCapability) {
                ASSERT_TRUE(imap.capability(response, log)) << logText(log);
            }
            EXPECT_EQ(imap.login("user", "secret-pass", response, log), c.ok) << logText(log);
            if (c.error) {
                EXPECT_NE(logText(log).find(c.error), std::string::npos) << logText(log);
            }
            if (c.ok) {
                // The login's answer was read to its tagged line; the next command gets its own.
                ImapResultSet rs;
                ASSERT_TRUE(imap.selectMailbox("INBOX", rs, log)) << logText(log);
                // A line left over from the login's answer would be counted here as a fourth one.
                EXPECT_EQ(rs.getLines().getSize(), 3) << joined(rs.getLines());
            }
            StringBuffer bye;
            // The session is ended before the recording is read, so the recording can cover
            // everything the client sent.
            imap.logout(bye);
            imap.disconnect();
            const std::string sent = script->recorded(1);
            // The closing LOGOUT does not contain "LOGIN", so it cannot satisfy this search by
            // accident.
            EXPECT_EQ(sent.find("LOGIN") != std::string::npos, c.loginSent) << sent;
            EXPECT_EQ(sent.find("secret-pass") != std::string::npos, c.loginSent);
        }
    }
}

// A refused AUTHENTICATE step ends the exchange with nothing more sent; a challenge that cannot
// be decoded is answered "*" and the tagged answer is read.
TEST_F(ImapScriptTest, AuthenticateRefusedOrCancelled) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(transport(tls));
        {
            Session session;
            ASSERT_TRUE(open(session, "authenticate-no", tls)) << logText(session.log);
            auto &[script, imap, log, greeting] = session;
            StringBuffer response;
            EXPECT_FALSE(imap.authenticateCramMd5("user", "pw", response, log));
            EXPECT_NE(str(response).find("NO [AUTHENTICATIONFAILED]"), std::string::npos);
            // Starts as true so that the check below shows that authenticateNtlm cleared it: a
            // refusal by the server is not the same as a missing mechanism.
            bool notSupported = true;
            EXPECT_FALSE(imap.authenticateNtlm("user", "pw", "", log, notSupported));
            EXPECT_FALSE(notSupported);
            EXPECT_NE(logText(log).find("The IMAP server refused AUTHENTICATE NTLM"),
                      std::string::npos)
                << logText(log);
            ImapResultSet rs;
            // A plain command after two refusals shows that the connection is still in step and
            // that no answer was left unread.
            ASSERT_TRUE(imap.sendRawCommand("NOOP", rs, log)) << logText(log);
            imap.disconnect();
            // Tags advance by one per command. With aaab, aaac and aaad on adjacent lines, there
            // is no room for a continuation line after either refusal.
            EXPECT_EQ(script->recorded(1),
                      "aaab AUTHENTICATE CRAM-MD5\r\naaac AUTHENTICATE NTLM\r\n"
                      "aaad NOOP\r\n");
        }
        {
            Session session;
            ASSERT_TRUE(open(session, "bad-challenge", tls)) << logText(session.log);
            auto &[script, imap, log, greeting] = session;
            StringBuffer response;
            EXPECT_FALSE(imap.authenticateCramMd5("user", "pw", response, log));
            // The BAD answer bears the tag of the AUTHENTICATE command, aaab, because the "*" line
            // is part of that exchange and has no tag of its own.
            EXPECT_EQ(str(response), "aaab BAD Authentication canceled\r\n");
            // Cancelling ends the exchange in an orderly way, so unlike an oversized answer it
            // must leave the connection open.
            EXPECT_TRUE(imap.isConnected());
            imap.disconnect();
            EXPECT_EQ(script->recorded(1), "aaab AUTHENTICATE CRAM-MD5\r\n*\r\n");
        }
    }
}

// One reader for both transports: a tagged line in a record of its own and a line spread over
// 40 records (or segments) are read whole.
TEST_F(ImapScriptTest, AnswersAcrossRecordsAndSegments) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(transport(tls));
        {
            Session session;
            ASSERT_TRUE(open(session, "tagged-second-record", tls)) << logText(session.log);
            auto &[script, imap, log, greeting] = session;
            StringBuffer response;
            ASSERT_TRUE(imap.login("user", "pw", response, log)) << logText(log);
            ImapResultSet rs;
            ASSERT_TRUE(imap.fetchMessage(1, rs, log)) << logText(log);
            StringBuffer message;
            // getMessage needs all five flag outputs; this test looks only at the text.
            bool s, d, f, a, r;
            ASSERT_TRUE(rs.getMessage(message, s, d, f, a, r, &log)) << logText(log);
            // The last two bytes of kMessage are its closing CRLF, which getMessage is expected to
            // leave off. Every earlier line break must come back unchanged.
            EXPECT_EQ(str(message), kMessage.substr(0, kMessage.size() - 2));
        }
        {
            Session session;
            ASSERT_TRUE(open(session, "long-line", tls)) << logText(session.log);
            auto &[script, imap, log, greeting] = session;
            ImapResultSet rs;
            ASSERT_TRUE(imap.fetchAllUids(rs, log)) << logText(log);
            ASSERT_EQ(rs.getLines().getSize(), 2);
            // Guards the test itself: a short line could arrive in one piece and would prove
            // nothing about joining the pieces.
            EXPECT_GT(rs.getLines().elementAtT<StringBuffer>(0)->getSize(), 4000);
            ExtIntArray uids;
            rs.getUids(uids);
            // More than 4000 bytes of line must still give a single UID, so nothing else in it may
            // be read as a number.
            ASSERT_EQ(uids.getSize(), 1);
            EXPECT_EQ(uids.elementAt(0), 7);
        }
    }
}

// An answer given up partway leaves bytes unread, and the next command would take them for its own
// answer. The fetch must therefore fail and also drop the connection. The literal is refused by
// its announced size, the line by its growing length.
TEST_F(ImapScriptTest, OversizedAnswersFailAndClose) {
    struct Case {
        const char *mode;
        const char *error;
    };
    const Case cases[] = {
        {"huge-literal", "The server announced a literal larger than the response limit"},
        {"endless-line", "A line from the server is longer than the limit"},
    };
    for (bool tls : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.mode) + ", " + transport(tls));
            Session session;
            ASSERT_TRUE(open(session, c.mode, tls)) << logText(session.log);
            auto &[script, imap, log, greeting] = session;
            ImapResultSet rs;
            EXPECT_FALSE(imap.fetchMessage(1, rs, log));
            EXPECT_NE(logText(log).find(c.error), std::string::npos) << logText(log);
            // The test has not called disconnect, so the engine itself must have closed the
            // connection.
            EXPECT_FALSE(imap.isConnected());
        }
    }
}

TEST_F(ImapScriptTest, FlagsAndUidAfterTheLiteral) {
    Session session;
    ASSERT_TRUE(open(session, "flags-after-literal", false)) << logText(session.log);
    auto &[script, imap, log, greeting] = session;
    ImapResultSet message;
    ASSERT_TRUE(imap.fetchMessage(1, message, log)) << logText(log);
    StringBuffer text;
    bool s, d, f, a, r;
    ASSERT_TRUE(message.getMessage(text, s, d, f, a, r, &log));
    // These flags stand after the literal in the answer, so the parser has to go on reading behind
    // the message text to find them.
    EXPECT_TRUE(s && f);
    EXPECT_FALSE(d || a || r) << "the message's own \\Deleted and \\Draft do not count";

    ImapResultSet summaries;
    // Fetches the same message again as a summary, which goes through a different parser with the
    // same traps in its way.
    ASSERT_TRUE(imap.fetchSummaries("1", true, summaries, log)) << logText(log);
    ExtPtrArray out;
    ASSERT_TRUE(summaries.parseSummaries(true, out));
    ASSERT_EQ(out.getSize(), 1);
    const auto *m = out.elementAtT<ImapMsgSummary>(0);
    EXPECT_EQ(m->getNumber(), 42u) << "not the planted 99";
    // The size counts the whole message, including the final CRLF that getMessage leaves off.
    EXPECT_EQ(m->getSize(), kMessage.size());
    EXPECT_TRUE(m->isSeen() && m->isFlagged());
    EXPECT_FALSE(m->isDeleted());
    // find gives the start of the CRLF pair that ends the header; adding 4 keeps both, so the
    // header includes its blank line.
    EXPECT_EQ(str(m->getHeader()), kMessage.substr(0, kMessage.find("\r\n\r\n") + 4));
    // m points to an element held by out, so the array is cleared only after the last check
    // through m.
    out.removeAllObjects();
}

// A BYE greeting does not make connect fail: the text is handed back as the greeting, and the
// failure shows at the first command, after which the engine counts as disconnected.
TEST_F(ImapScriptTest, ByeGreeting) {
    Session session;
    ASSERT_TRUE(open(session, "bye-greeting", false)) << logText(session.log);
    auto &[script, imap, log, greeting] = session;
    EXPECT_EQ(str(greeting), "* BYE too busy\r\n");
    StringBuffer response;
    EXPECT_FALSE(imap.login("user", "pw", response, log));
    EXPECT_FALSE(imap.isConnected());
}

// The LIST answer of names dovecot refuses, as its lines joined and as imaplib reads it raw.
TEST_F(ImapScriptTest, OddMailboxNamesAsImaplibReadsThem) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(transport(tls));
        Session session;
        ASSERT_TRUE(open(session, "list-odd", tls)) << logText(session.log);
        auto &[script, imap, log, greeting] = session;
        ExtPtrArray lines;
        ASSERT_TRUE(imap.list("", "*", lines, log)) << logText(log);
        const std::string ours = joined(lines);
        lines.removeAllObjects();
        // The engine's connection is still open here, so the script has to serve imaplib on a
        // second one.
        const std::string theirs =
            test::imaplibRawList(script->port(), tls, "user", "pw", test::testCaPath());
        // Both texts end with a tagged line, which is cut off before comparing. In a text of 30
        // bytes the last CRLF starts at 28; rfind begins at 27 and so finds the CRLF before the
        // tagged line, where substr stops.
        ASSERT_FALSE(theirs.empty());
        // The tags differ; the rest is the same answer.
        EXPECT_EQ(ours.substr(0, ours.rfind("\r\n", ours.size() - 3)),
                  theirs.substr(0, theirs.rfind("\r\n", theirs.size() - 3)));
        // The literal's length counts bytes, not characters: the name has 8 characters, but its
        // u-umlaut takes two bytes in UTF-8, which gives 9.
        EXPECT_NE(ours.find("{9}\r\nEntw\xC3\xBCrfe\r\n"), std::string::npos) << ours;
    }
}
