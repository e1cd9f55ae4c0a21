// The TLS channel against dovecot: STARTTLS for IMAP (RFC 3501, RFC 2595), STLS for POP3
// (RFC 2595) and implicit TLS on the IMAPS and POP3S ports (RFC 8314).
#include "net/SChannel.h"

#include "foundation/log/Logger.h"
#include "platform/tls/TlsPeerChain.h"
#include "tests/support/LogText.h"
#include "tests/support/TestServers.h"

#include <string>

using namespace vantrel;
using test::logText;

namespace {

// Each test gets a fresh fixture object and so a fresh log. The trust file is set through a free
// function and would outlive the fixture, so TearDown clears it with nullptr before whatever runs
// next.
class DovecotTls : public ::testing::Test {
protected:
    void SetUp() override {
        VT_REQUIRE_DOVECOT();
        platform::setTlsExtraTrustFile(test::testCaPath().c_str());
    }
    void TearDown() override { platform::setTlsExtraTrustFile(nullptr); }
    Logger log;
};

std::string plainLine(VantrelSocket &s, LogBase &log) {
    StringBuffer out;
    // The failure text starts with none of the replies looked for here ("* OK", "a1 OK", "+OK"),
    // so a failed read fails the caller's prefix check with no error path of its own.
    if (!s.receiveUntilMatch(out, "\r\n", 4000, false, log, nullptr))
        return "(failed)";
    return std::string(out.getString(), static_cast<size_t>(out.getSize()));
}

bool plainSend(VantrelSocket &s, const std::string &line, LogBase &log) {
    return s.sendBytes(line.data(), static_cast<uint32_t>(line.size()), log, nullptr);
}

// Reads decrypted data until it holds a line that starts with `prefix`; returns everything
// read, or "(failed)".
std::string tlsUntil(SChannel &ch, const std::string &prefix, LogBase &log) {
    std::string got;
    DataBuffer out;
    bool closed = false;
    for (int i = 0; i < 50; ++i) {
        // Each round scans again from the first line, since one read may end anywhere in a line.
        // With "* OK hi\r\na2 OK" in hand the second line does not count yet; it matches once its
        // CRLF has arrived.
        for (size_t at = 0; at < got.size();) {
            size_t end = got.find("\r\n", at);
            if (end == std::string::npos)
                break;
            if (got.compare(at, prefix.size(), prefix) == 0)
                return got;
            at = end + 2;
        }
        // The flag is tested before the next read, so bytes that came together with the close are
        // still scanned once before the search gives up.
        if (closed || !ch.receiveDecrypted(out, closed, log))
            return "(failed)";
        got.append(reinterpret_cast<const char *>(out.getData2()), out.getSize());
    }
    return "(failed)";
}

bool tlsSend(SChannel &ch, const std::string &line, LogBase &log) {
    return ch.sendBytes(line.data(), static_cast<uint32_t>(line.size()), log, nullptr);
}

} // namespace

TEST_F(DovecotTls, ImapStartTlsThenLogin) {
    VantrelSocket plain;
    bool notFound = false;
    ASSERT_TRUE(plain.connect(test::kTestServerHost, test::imapPort(), log, notFound));
    EXPECT_EQ(plainLine(plain, log).rfind("* OK", 0), 0u);
    ASSERT_TRUE(plainSend(plain, "a1 STARTTLS\r\n", log));
    // This reply must be read in plain text before the handshake starts: the TLS bytes follow
    // directly after its CRLF.
    EXPECT_EQ(plainLine(plain, log).rfind("a1 OK", 0), 0u);

    SChannel ch;
    ch.setHostName("localhost");
    ASSERT_TRUE(ch.convertToSecure(plain, log)) << logText(log);
    // The conversion moves the connection from the plain socket to the channel, so from here on
    // traffic goes through `ch`.
    EXPECT_FALSE(plain.isConnected());
    EXPECT_TRUE(ch.isConnected());
    ASSERT_TRUE(tlsSend(
        ch, std::string("a2 LOGIN ") + test::kTestUser + " " + test::kTestPassword + "\r\n", log));
    EXPECT_NE(tlsUntil(ch, "a2 OK", log), "(failed)") << logText(log);
    ASSERT_TRUE(tlsSend(ch, "a3 LOGOUT\r\n", log));
    EXPECT_NE(tlsUntil(ch, "a3 OK", log), "(failed)") << logText(log);
}

// POP3 replies carry no tags, so each "+OK" is awaited before the next command goes out; otherwise
// it could not be told which command it answers. The host name is an address here and a name in
// the IMAP test.
TEST_F(DovecotTls, Pop3StlsThenLogin) {
    VantrelSocket plain;
    bool notFound = false;
    ASSERT_TRUE(plain.connect(test::kTestServerHost, test::pop3Port(), log, notFound));
    EXPECT_EQ(plainLine(plain, log).rfind("+OK", 0), 0u);
    ASSERT_TRUE(plainSend(plain, "STLS\r\n", log));
    EXPECT_EQ(plainLine(plain, log).rfind("+OK", 0), 0u);

    SChannel ch;
    ch.setHostName("127.0.0.1");
    ASSERT_TRUE(ch.convertToSecure(plain, log)) << logText(log);
    ASSERT_TRUE(tlsSend(ch, std::string("USER ") + test::kTestUser + "\r\n", log));
    EXPECT_NE(tlsUntil(ch, "+OK", log), "(failed)") << logText(log);
    ASSERT_TRUE(tlsSend(ch, std::string("PASS ") + test::kTestPassword + "\r\n", log));
    EXPECT_NE(tlsUntil(ch, "+OK", log), "(failed)") << logText(log);
    ASSERT_TRUE(tlsSend(ch, "QUIT\r\n", log));
    EXPECT_NE(tlsUntil(ch, "+OK", log), "(failed)") << logText(log);
}

TEST_F(DovecotTls, ImplicitTlsLoginsAndShutdownKeepsTheSocket) {
    struct Case {
        const char *what;
        int port;
        const char *greeting;
        std::string login;
        const char *loggedIn;
    };
    // The POP3S login sends USER and PASS in one write and gets two replies. It waits for "+OK
    // Logged in" because a bare "+OK" would already match the answer to USER.
    const Case cases[] = {
        {"IMAPS", test::imapsPort(), "* OK",
         std::string("a1 LOGIN ") + test::kTestUser + " " + test::kTestPassword + "\r\n", "a1 OK"},
        {"POP3S", test::pop3sPort(), "+OK",
         std::string("USER ") + test::kTestUser + "\r\nPASS " + test::kTestPassword + "\r\n",
         "+OK Logged in"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SChannel ch;
        ch.setHostName("localhost");
        ch.setPort(c.port);
        // A log for each case keeps the IMAPS lines out of a POP3S failure message.
        Logger caseLog;
        ASSERT_TRUE(ch.connectSecure(caseLog)) << logText(caseLog);
        EXPECT_NE(tlsUntil(ch, c.greeting, caseLog), "(failed)") << logText(caseLog);
        ASSERT_TRUE(tlsSend(ch, c.login, caseLog));
        EXPECT_NE(tlsUntil(ch, c.loggedIn, caseLog), "(failed)") << logText(caseLog);
        // Ending the TLS session and closing the connection are separate steps: after this call
        // the channel must still report a connection and hold a valid handle.
        ASSERT_TRUE(ch.shutdownChannel(caseLog)) << logText(caseLog);
        EXPECT_TRUE(ch.isConnected()) << "the TCP socket stays open after the shutdown";
        EXPECT_NE(ch.getSocket().getHandle(), -1);
    }
}
