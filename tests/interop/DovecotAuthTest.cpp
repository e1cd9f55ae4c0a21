// CRAM-MD5 (RFC 2195) and NTLM logins against dovecot over IMAP (RFC 3501) and POP3 (RFC 5034).
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "foundation/text/ContentCoding.h"
#include "foundation/text/StringBuffer.h"
#include "net/CramMD5.h"
#include "net/PackageExchange.h"
#include "net/VantrelSSPI.h"
#include "net/VantrelSocket.h"
#include "tests/support/TestServers.h"

#include <gtest/gtest.h>

#include "tests/support/LogText.h"

#include <cstring>
#include <string>

using namespace vantrel;
using vantrel::test::kTestPassword;
using vantrel::test::kTestServerHost;
using vantrel::test::kTestUser;

namespace {

enum class Protocol { Imap, Pop3 };

using vantrel::test::logText;

// One connection with the line handling the two protocols share for SASL.
class MailConnection {
public:
    explicit MailConnection(Protocol protocol) : m_protocol(protocol) {}

    // Connects and reads the greeting, which has to be taken before the first reply is expected; a
    // greeting other than OK counts as a failed open.
    bool open(LogBase &log) {
        bool hostNotFound = false;
        const int port = m_protocol == Protocol::Imap ? test::imapPort() : test::pop3Port();
        if (!m_socket.connect(kTestServerHost, port, log, hostNotFound))
            return false;
        std::string greeting;
        return readLine(greeting, log) &&
               greeting.rfind(m_protocol == Protocol::Imap ? "* OK" : "+OK", 0) == 0;
    }

    bool sendLine(const std::string &line, LogBase &log) {
        const std::string withEnd = line + "\r\n";
        return m_socket.sendBytes(withEnd.data(), static_cast<uint32_t>(withEnd.size()), log,
                                  nullptr);
    }

    // One reply line without its CR LF.
    bool readLine(std::string &line, LogBase &log) {
        StringBuffer out;
        if (!m_socket.receiveUntilMatch(out, "\r\n", 4096, false, log, nullptr))
            return false;
        // The received text still holds the matched CR LF, so the last two characters are cut off.
        line.assign(out.getString(), static_cast<size_t>(out.getSize()));
        if (line.size() >= 2)
            line.resize(line.size() - 2);
        return true;
    }

    // Starts a SASL mechanism; true on the server's first continuation, whose text (after
    // "+ ") goes to `challenge`.
    bool startMechanism(const char *mechanism, std::string &challenge, LogBase &log) {
        // IMAP needs a tag before the command, POP3 has none. The fixed tag a1 is the one
        // readVerdict looks for, so the two have to change together.
        const std::string command = m_protocol == Protocol::Imap
                                        ? std::string("a1 AUTHENTICATE ") + mechanism
                                        : std::string("AUTH ") + mechanism;
        return sendLine(command, log) && readContinuation(challenge, log);
    }

    // Reads a line that must be a continuation ("+ text" or a bare "+").
    bool readContinuation(std::string &text, LogBase &log) {
        std::string line;
        // The test for an empty line has to precede line[0]. The second character tells a
        // continuation from a POP3 status: "+ abc" and "+" pass, "+OK" does not.
        if (!readLine(line, log) || line.empty() || line[0] != '+' ||
            (line.size() > 1 && line[1] != ' '))
            return false;
        // "+ abc" gives "abc"; "+" and "+ " give an empty text.
        text = line.size() > 2 ? line.substr(2) : std::string();
        return true;
    }

    // Whether the line after the last client response says the login succeeded.
    bool readVerdict(std::string &line, LogBase &log) {
        // The line is handed back even when the login is refused, so the caller can show the
        // server's own words.
        if (!readLine(line, log))
            return false;
        return m_protocol == Protocol::Imap ? line.rfind("a1 OK", 0) == 0
                                            : line.rfind("+OK", 0) == 0;
    }

private:
    Protocol m_protocol;
    VantrelSocket m_socket;
};

// The encoding must hold no line break, because sendLine adds the one that ends the response and
// an inner one would split it in two.
std::string base64(const DataBuffer &data) {
    StringBuffer sb;
    ContentCoding().encodeBase64NoCrLf(data.getData2(), data.getSize(), sb);
    return sb.getString();
}

// Carries the NTLM packages as base64 lines the way the mail engines do.
class SaslPackageExchange : public PackageExchange {
public:
    explicit SaslPackageExchange(MailConnection &connection) : m_connection(connection) {}

    // One round of the handshake: sends a client package and waits for the server's next one. A
    // line that is not a continuation, such as a refusal, is reported in the same way as a failed
    // decoding.
    bool exchangePackage(DataBuffer &received, const DataBuffer &toSend, LogBase &log) override {
        if (!m_connection.sendLine(base64(toSend), log)) {
            log.logError("exchangePackage: failed to send package on socket");
            return false;
        }
        std::string text;
        if (!m_connection.readContinuation(text, log) ||
            !ContentCoding::decodeBase64ToDb(text.data(), static_cast<uint32_t>(text.size()),
                                             received)) {
            log.logError("exchangePackage: failed to get success response");
            return false;
        }
        return true;
    }

    // The last package is answered with a verdict instead of another challenge. On refusal the
    // server's line is logged first, then the text that NtlmLogin searches the log for.
    bool sendFinal(const DataBuffer &toSend, LogBase &log) override {
        if (!m_connection.sendLine(base64(toSend), log)) {
            log.logError("sendFinal: failed to send package on socket");
            return false;
        }
        std::string line;
        if (m_connection.readVerdict(line, log))
            return true;
        log.logData("response", line.c_str());
        log.logError("Logon denied.  Check username, password, and domain");
        return false;
    }

private:
    // Held by reference, so the connection has to outlive this object.
    MailConnection &m_connection;
};

} // namespace

// Walks through the mechanism step by step over IMAP: take the challenge, answer it with a
// response built from user name and password, read the verdict. The wrong password shows that the
// server really checks the response, so the accepted case means something.
TEST(DovecotAuth, CramMd5Login) {
    VT_REQUIRE_DOVECOT();
    struct Case {
        const char *what;
        const char *password;
        bool accepted;
    };
    const Case cases[] = {
        {"right password", kTestPassword, true},
        {"wrong password", "vtpass-2", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Logger log;
        MailConnection imap(Protocol::Imap);
        ASSERT_TRUE(imap.open(log)) << logText(log);
        std::string challenge64;
        ASSERT_TRUE(imap.startMechanism("CRAM-MD5", challenge64, log)) << logText(log);
        DataBuffer challenge;
        // The response is built from the decoded challenge, not from its base64 form.
        ASSERT_TRUE(ContentCoding::decodeBase64ToDb(
            challenge64.data(), static_cast<uint32_t>(challenge64.size()), challenge));
        ASSERT_GT(challenge.getSize(), 0u);

        StringBuffer response;
        CramMD5().buildResponse(StringBuffer(kTestUser), StringBuffer(c.password), challenge,
                                response);
        DataBuffer line;
        line.appendSb(response);
        ASSERT_TRUE(imap.sendLine(base64(line), log));
        std::string verdict;
        EXPECT_EQ(imap.readVerdict(verdict, log), c.accepted) << verdict;
    }
}

// Here VantrelSSPI runs the handshake and reaches the server through SaslPackageExchange, so the
// same calls serve both protocols.
TEST(DovecotAuth, NtlmLogin) {
    VT_REQUIRE_DOVECOT();
    struct Case {
        const char *what;
        Protocol protocol;
        const char *domain;
        const char *password;
        bool accepted;
    };
    const Case cases[] = {
        {"IMAP AUTHENTICATE NTLM", Protocol::Imap, nullptr, kTestPassword, true},
        {"POP3 AUTH NTLM", Protocol::Pop3, nullptr, kTestPassword, true},
        {"IMAP with a domain", Protocol::Imap, "VANTREL", kTestPassword, true},
        {"IMAP, wrong password", Protocol::Imap, nullptr, "vtpass-2", false},
        {"POP3, wrong password", Protocol::Pop3, nullptr, "vtpass-2", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Logger log;
        MailConnection connection(c.protocol);
        ASSERT_TRUE(connection.open(log)) << logText(log);
        std::string first;
        // In NTLM the client speaks first, so the text of this continuation is not used.
        ASSERT_TRUE(connection.startMechanism("NTLM", first, log)) << logText(log);

        // Declared before sspi, which gets its address, and so destroyed after it.
        SaslPackageExchange exchange(connection);
        VantrelSSPI sspi;
        sspi.setPackageExchange(&exchange);
        const int index = sspi.findPackageIndex("NTLM");
        ASSERT_GE(index, 0);
        EXPECT_EQ(sspi.authenticate(index, c.domain, kTestUser, c.password, log), c.accepted)
            << logText(log);
        if (!c.accepted) {
            const std::string text = logText(log);
            EXPECT_NE(text.find("Logon denied"), std::string::npos) << text;
            // The password must not show up in the log, even when the login fails.
            EXPECT_EQ(text.find(c.password), std::string::npos) << text;
        }
    }
}
