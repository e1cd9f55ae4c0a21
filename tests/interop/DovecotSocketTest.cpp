// The socket's readers against dovecot's IMAP (RFC 3501) and POP3 (RFC 1939) replies.
#include "net/VantrelSocket.h"

#include "foundation/log/LogBase.h"
#include "tests/support/TestServers.h"
#include "tests/support/TestSupport.h"

#include <random>
#include <string>

using namespace vantrel;

namespace {

// Keeps the error lines so a failure can show them.
class TextLog : public LogBase {
public:
    bool logError(const char *t) override {
        if (t)
            text += std::string(t) + "\n";
        return true;
    }
    std::string text;
};

std::string str(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

bool sendLine(VantrelSocket &s, const std::string &line, LogBase &log) {
    return s.sendBytes(line.data(), static_cast<uint32_t>(line.size()), log, nullptr);
}

std::string readLine(VantrelSocket &s, LogBase &log) {
    StringBuffer out;
    if (!s.receiveUntilMatch(out, "\r\n", 4000, false, log, nullptr))
        return "(failed: " + str(out) + ")";
    return str(out);
}

// A message of about 5 MB whose body has many lines that begin with '.', including lines made
// of dots alone, so that the server has to stuff them.
std::string bigMessage(const std::string &marker) {
    std::string m =
        "From: vtuser@localhost\r\nTo: vtuser@localhost\r\nSubject: " + marker + "\r\n\r\n";
    std::mt19937 rng(7);
    const char *dotted[] = {".", "..", ".leading dot", "...three", ". blank after dot"};
    int i = 0;
    while (m.size() < 5u * 1024 * 1024) {
        if (i % 5 == 0) {
            m += dotted[(i / 5) % 5];
        } else {
            m += "line " + std::to_string(i) + " ";
            size_t n = rng() % 70;
            for (size_t k = 0; k < n; ++k)
                m += static_cast<char>('a' + rng() % 26);
        }
        m += "\r\n";
        ++i;
    }
    return m;
}

// The message as POP3 sends it after the status line: every line that begins with '.' gets
// one more, and a line with a single '.' ends it.
std::string stuffed(const std::string &message) {
    std::string out;
    size_t pos = 0;
    while (pos < message.size()) {
        size_t end = message.find("\r\n", pos);
        std::string line = message.substr(pos, end - pos);
        if (!line.empty() && line[0] == '.')
            out += '.';
        out += line + "\r\n";
        pos = end + 2;
    }
    return out + ".\r\n";
}

} // namespace

TEST(DovecotSocket, ImapRepliesOneLinePerCall) {
    VT_REQUIRE_DOVECOT();
    VantrelSocket s;
    TextLog log;
    bool notFound = false;
    ASSERT_TRUE(s.connect(test::kTestServerHost, test::imapPort(), log, notFound)) << log.text;
    std::string greeting = readLine(s, log);
    EXPECT_EQ(greeting.rfind("* OK", 0), 0u) << greeting;
    EXPECT_EQ(greeting.find("\r\n"), greeting.size() - 2);

    // Three commands in one packet: their replies come back one line per call, and whatever
    // arrived after a line stays buffered for the next.
    ASSERT_TRUE(sendLine(s, "a1 CAPABILITY\r\na2 NOOP\r\na3 NOOP\r\n", log));
    std::string capability = readLine(s, log);
    EXPECT_EQ(capability.rfind("* CAPABILITY ", 0), 0u) << capability;
    const char *tagged[] = {"a1 OK", "a2 OK", "a3 OK"};
    for (const char *tag : tagged) {
        SCOPED_TRACE(tag);
        std::string line = readLine(s, log);
        EXPECT_EQ(line.rfind(tag, 0), 0u) << line;
        EXPECT_EQ(line.find("\r\n"), line.size() - 2);
    }
    EXPECT_EQ(s.getBufferedCount(), 0);
    ASSERT_TRUE(sendLine(s, "a4 LOGOUT\r\n", log));
    EXPECT_EQ(readLine(s, log).rfind("* BYE", 0), 0u);
    EXPECT_EQ(readLine(s, log).rfind("a4 OK", 0), 0u);
}

TEST(DovecotSocket, Pop3RetrOfFiveMegabytesEndsAtTheDotLine) {
    VT_REQUIRE_DOVECOT();
    // A user of its own: the scan listing below holds this test's message alone.
    const std::string user = "socket-pop3-retr";
    ASSERT_TRUE(test::ensureMailUser(user));
    ASSERT_TRUE(test::clearInbox(user));
    std::random_device rd;
    const std::string marker = "vantrel socket retr " + std::to_string(rd());
    const std::string message = bigMessage(marker);
    ASSERT_TRUE(test::deliverMessage(message, nullptr, user));

    VantrelSocket s;
    TextLog log;
    bool notFound = false;
    ASSERT_TRUE(s.connect(test::kTestServerHost, test::pop3Port(), log, notFound)) << log.text;
    EXPECT_EQ(readLine(s, log).rfind("+OK", 0), 0u);
    ASSERT_TRUE(sendLine(s, "USER " + user + "\r\n", log));
    EXPECT_EQ(readLine(s, log).rfind("+OK", 0), 0u);
    ASSERT_TRUE(sendLine(s, std::string("PASS ") + test::kTestPassword + "\r\n", log));
    std::string loggedIn = readLine(s, log);
    ASSERT_EQ(loggedIn.rfind("+OK", 0), 0u) << loggedIn;

    // The scan listing holds the one message, at its size.
    ASSERT_TRUE(sendLine(s, "LIST\r\n", log));
    StringBuffer listing;
    ASSERT_TRUE(s.receiveUntilMatch(listing, "\r\n.\r\n", 4000, true, log, nullptr));
    std::string text = str(listing);
    ASSERT_NE(text.find("\r\n1 " + std::to_string(message.size()) + "\r\n.\r\n"), std::string::npos)
        << text;
    const std::string number = "1";

    ASSERT_TRUE(sendLine(s, "RETR " + number + "\r\n", log));
    StringBuffer reply;
    ASSERT_TRUE(s.receiveUntilMatch(reply, "\r\n.\r\n", 65536, true, log, nullptr)) << log.text;
    std::string got = str(reply);
    size_t statusEnd = got.find("\r\n");
    ASSERT_EQ(got.rfind("+OK", 0), 0u);
    EXPECT_TRUE(got.substr(statusEnd + 2) == stuffed(message))
        << "reply of " << got.size() << " bytes differs";
    EXPECT_EQ(s.getBufferedCount(), 0);

    // Nothing after the dot line was taken: the next replies line up with their commands.
    ASSERT_TRUE(sendLine(s, "DELE " + number + "\r\n", log));
    EXPECT_EQ(readLine(s, log).rfind("+OK", 0), 0u);
    ASSERT_TRUE(sendLine(s, "QUIT\r\n", log));
    EXPECT_EQ(readLine(s, log).rfind("+OK", 0), 0u);
}
