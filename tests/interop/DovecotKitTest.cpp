// Checks the dovecot test server of tests/servers/ itself: ports, certificate, logins, delivery.
#include "tests/support/TestServers.h"
#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace vantrel::test;

namespace {

// A blocking line client over a plain loopback socket with a time limit on every read.
class LineClient {
public:
    // A failed socket or connect call leaves m_fd at -1, so a test has to ask connected() before
    // it uses the client.
    explicit LineClient(int port) {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~LineClient() {
        if (m_fd >= 0)
            close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    LineClient(const LineClient &) = delete;
    LineClient &operator=(const LineClient &) = delete;

    bool connected() const { return m_fd >= 0; }

    bool send(const std::string &text) {
        size_t off = 0;
        while (off < text.size()) {
            // The kernel may take only part of the text, hence the loop over off. MSG_NOSIGNAL
            // turns a write to a closed connection into an error return, where SIGPIPE would by
            // default end the whole test program.
            ssize_t n = ::send(m_fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            off += static_cast<size_t>(n);
        }
        return true;
    }

    // One line without its CR LF; false on time-out or end of stream.
    bool readLine(std::string &line) {
        for (;;) {
            // The buffer is searched before the socket is read, since one recv can bring several
            // lines: from "+OK\r\n* B" the first call returns "+OK" and "* B" stays for the next.
            size_t end = m_buf.find("\r\n");
            if (end != std::string::npos) {
                line = m_buf.substr(0, end);
                m_buf.erase(0, end + 2);
                return true;
            }
            if (!fill())
                return false;
        }
    }

    // Takes exactly count bytes, line ends included, from the same buffer as readLine, so the two
    // can be mixed: a line that announces a size, then that many bytes. When the stream ends
    // early, out is left as it was.
    bool readBytes(size_t count, std::string &out) {
        while (m_buf.size() < count)
            if (!fill())
                return false;
        out = m_buf.substr(0, count);
        m_buf.erase(0, count);
        return true;
    }

    // Reads lines until the tagged reply of `tag`; returns that line.
    bool readUntilTagged(const std::string &tag, std::string &last) {
        std::string line;
        while (readLine(line)) {
            // The blank belongs to the comparison, so tag "a" matches "a OK" but not "abc". Other
            // lines are dropped, and last is set only on a match.
            if (line.compare(0, tag.size() + 1, tag + " ") == 0) {
                last = line;
                return true;
            }
        }
        return false;
    }

private:
    bool fill() {
        pollfd p{m_fd, POLLIN, 0};
        int rc;
        // The limit of 10000 ms applies to each wait, not to a whole line, and starts again after
        // a signal.
        while ((rc = poll(&p, 1, 10000)) < 0 && errno == EINTR) {
        }
        if (rc <= 0)
            return false;
        char buf[65536];
        ssize_t n;
        while ((n = recv(m_fd, buf, sizeof buf, 0)) < 0 && errno == EINTR) {
        }
        if (n <= 0)
            return false;
        m_buf.append(buf, static_cast<size_t>(n));
        return true;
    }

    int m_fd = -1;
    std::string m_buf;
};

// The number after "Verify return code: " in openssl s_client's output, or -1.
int verifyCode(const std::string &output) {
    const std::string key = "Verify return code: ";
    // The last occurrence counts. atoi stops at the blank, so "0 (ok)" gives 0 and "19 (...)"
    // gives 19. The -1 for output without the key stays apart from both, so it passes neither as
    // verified nor as refused.
    size_t at = output.rfind(key);
    if (at == std::string::npos)
        return -1;
    return atoi(output.c_str() + at + key.size());
}

// Letters and digits only, so the token can stand unquoted in an IMAP SEARCH command.
std::string randomToken() {
    std::random_device rd;
    return "vt" + std::to_string(rd()) + std::to_string(rd());
}

} // namespace

TEST(DovecotKit, PlainPortsGreetAndOfferTheMechanisms) {
    VT_REQUIRE_DOVECOT();
    struct Case {
        const char *what;
        int port;
        const char *greeting;
        const char *probe; // sent after the greeting; its reply must list the mechanisms
        const char *mechanisms[2];
    };
    const Case cases[] = {
        {"IMAP", imapPort(), "* OK", "a CAPABILITY\r\n", {"AUTH=CRAM-MD5", "AUTH=NTLM"}},
        {"POP3", pop3Port(), "+OK", "CAPA\r\n", {"CRAM-MD5", "NTLM"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LineClient client(c.port);
        ASSERT_TRUE(client.connected());
        std::string line;
        ASSERT_TRUE(client.readLine(line));
        EXPECT_EQ(line.compare(0, strlen(c.greeting), c.greeting), 0) << line;
        ASSERT_TRUE(client.send(c.probe));
        std::string replies;
        while (client.readLine(line)) {
            replies += line + "\n";
            // A POP3 listing ends with a lone dot, the IMAP reply with the line tagged a; without
            // this stop the loop would wait for the read limit.
            if (line == "." || line.compare(0, 2, "a ") == 0)
                break;
        }
        for (const char *m : c.mechanisms)
            EXPECT_NE(replies.find(m), std::string::npos) << m << " missing in:\n" << replies;
    }
}

TEST(DovecotKit, PlainLoginsAcceptOnlyTheTestPassword) {
    VT_REQUIRE_DOVECOT();
    const std::string user = kTestUser;
    struct Case {
        const char *what;
        bool imap;
        std::string password;
        bool accepted;
    };
    const Case cases[] = {
        {"IMAP LOGIN, right password", true, kTestPassword, true},
        {"IMAP LOGIN, wrong password", true, "vtpass-2", false},
        {"POP3 USER/PASS, right password", false, kTestPassword, true},
        {"POP3 USER/PASS, wrong password", false, "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LineClient client(c.imap ? imapPort() : pop3Port());
        ASSERT_TRUE(client.connected());
        std::string line;
        ASSERT_TRUE(client.readLine(line));
        if (c.imap) {
            ASSERT_TRUE(client.send("a LOGIN " + user + " \"" + c.password + "\"\r\n"));
            // IMAP may put untagged lines before the tagged reply, while POP3 answers USER and
            // PASS with one line each.
            ASSERT_TRUE(client.readUntilTagged("a", line));
            EXPECT_EQ(line.compare(0, 4, "a OK") == 0, c.accepted) << line;
            client.send("b LOGOUT\r\n");
        } else {
            ASSERT_TRUE(client.send("USER " + user + "\r\n"));
            // The reply to USER is read only to keep replies and commands in step; the verdict
            // comes with PASS.
            ASSERT_TRUE(client.readLine(line));
            ASSERT_TRUE(client.send("PASS " + c.password + "\r\n"));
            ASSERT_TRUE(client.readLine(line));
            EXPECT_EQ(line.compare(0, 3, "+OK") == 0, c.accepted) << line;
            client.send("QUIT\r\n");
        }
    }
}

// Runs openssl s_client against both TLS ports and reads its verification result. The first four
// cases must verify; the last two change one thing each, the name or the CA, to show that the
// check can fail.
TEST(DovecotKit, TlsPortsPresentACertificateOfTheTestCa) {
    VT_REQUIRE_DOVECOT();
    VT_REQUIRE_TOOL("openssl", "openssl");
    VT_REQUIRE_TOOL("timeout", "coreutils");

    TempDir dir;
    const std::string otherCa = dir.file("other-ca.pem");
    // A self-signed CA made for this run, which has signed no certificate of the server, so
    // verification against it has to fail.
    ASSERT_EQ(runCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                          "ec_paramgen_curve:P-256", "-nodes", "-days", "1", "-subj",
                          "/CN=Unrelated CA", "-keyout", dir.file("other-ca.key"), "-out", otherCa})
                  .exitCode,
              0);

    struct Case {
        const char *what;
        int port;
        std::string ca;
        std::vector<std::string> check; // the name check s_client applies
        const char *quit;
        const char *greeting;
        bool verifies;
    };
    // s_client checks the name only when told to; without one of these options a certificate of
    // the right CA would verify under any name.
    const std::vector<std::string> byName{"-verify_hostname", "localhost"};
    const std::vector<std::string> byIp{"-verify_ip", "127.0.0.1"};
    const Case cases[] = {
        {"IMAPS as localhost", imapsPort(), testCaPath(), byName, "a LOGOUT\r\n", "* OK", true},
        {"IMAPS as 127.0.0.1", imapsPort(), testCaPath(), byIp, "a LOGOUT\r\n", "* OK", true},
        {"POP3S as localhost", pop3sPort(), testCaPath(), byName, "QUIT\r\n", "+OK", true},
        {"POP3S as 127.0.0.1", pop3sPort(), testCaPath(), byIp, "QUIT\r\n", "+OK", true},
        {"IMAPS under another name",
         imapsPort(),
         testCaPath(),
         {"-verify_hostname", "mail.example.com"},
         "a LOGOUT\r\n",
         "* OK",
         false},
        {"IMAPS against an unrelated CA", imapsPort(), otherCa, byName, "a LOGOUT\r\n", "* OK",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // timeout bounds a hanging connection. With -ign_eof s_client stays after its input ends,
        // until the server closes, so the greeting is not lost; it also passes on a line that
        // starts with Q instead of taking it as its own command.
        std::vector<std::string> argv{
            "timeout",     "20",        "openssl",
            "s_client",    "-connect",  "127.0.0.1:" + std::to_string(c.port),
            "-servername", "localhost", "-CAfile",
            c.ca,          "-ign_eof"};
        argv.insert(argv.end(), c.check.begin(), c.check.end());
        // The exit code is not used, as s_client by default goes on after a failed verification;
        // the printed code decides.
        CommandResult r = runCommand(argv, c.quit);
        int code = verifyCode(r.output);
        if (c.verifies) {
            EXPECT_EQ(code, 0) << r.output;
            EXPECT_NE(r.output.find(std::string("\n") + c.greeting), std::string::npos)
                << "no greeting over TLS:\n"
                << r.output;
        } else {
            EXPECT_GT(code, 0) << r.output;
        }
    }
}

// curl is an independent client for the SASL mechanisms (its NTLM sends NTLMv2 responses when
// the server's challenge carries target information, as ours does).
TEST(DovecotKit, SaslLoginsFromAnIndependentClient) {
    VT_REQUIRE_DOVECOT();
    VT_REQUIRE_TOOL("curl", "curl");
    struct Case {
        const char *what;
        const char *scheme;
        int port;
        const char *mechanism;
        std::string password;
        int exitCode; // curl: 0 success, 67 login denied
    };
    const Case cases[] = {
        {"IMAP NTLM", "imap", imapPort(), "NTLM", kTestPassword, 0},
        {"IMAP NTLM, wrong password", "imap", imapPort(), "NTLM", "vtpass-2", 67},
        {"IMAP CRAM-MD5", "imap", imapPort(), "CRAM-MD5", kTestPassword, 0},
        {"IMAP CRAM-MD5, wrong password", "imap", imapPort(), "CRAM-MD5", "vtpass-2", 67},
        {"IMAP PLAIN", "imap", imapPort(), "PLAIN", kTestPassword, 0},
        {"IMAP LOGIN", "imap", imapPort(), "LOGIN", kTestPassword, 0},
        {"POP3 NTLM", "pop3", pop3Port(), "NTLM", kTestPassword, 0},
        {"POP3 NTLM, wrong password", "pop3", pop3Port(), "NTLM", "x", 67},
        {"POP3 CRAM-MD5", "pop3", pop3Port(), "CRAM-MD5", kTestPassword, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::string url = std::string(c.scheme) + "://127.0.0.1:" + std::to_string(c.port) + "/";
        // --login-options pins the mechanism, which curl would otherwise choose from the server's
        // list. If --max-time runs out, curl ends with code 28, which matches neither expected
        // value.
        std::vector<std::string> argv{"curl",
                                      "-sS",
                                      "--max-time",
                                      "20",
                                      "--url",
                                      url,
                                      "--login-options",
                                      std::string("AUTH=") + c.mechanism,
                                      "-u",
                                      std::string(kTestUser) + ":" + c.password};
        // Without a mailbox in the URL curl would list the mailboxes; NOOP takes the place of that
        // command, so no listing is involved in the result.
        if (std::string(c.scheme) == "imap")
            argv.insert(argv.end(), {"-X", "NOOP"});
        EXPECT_EQ(runCommand(argv).exitCode, c.exitCode);
    }
}

// A delivered message is served byte for byte (line ends as CR LF), dot lines included; the
// test finds its own message by a unique header and removes it again.
TEST(DovecotKit, DeliveredMessageIsServedUnchanged) {
    VT_REQUIRE_DOVECOT();
    struct Case {
        const char *what;
        const char *eol;
    };
    const Case cases[] = {{"CR LF line ends", "\r\n"}, {"LF line ends", "\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string token = randomToken();
        // The blank entry ends the header. The three dot lines cover the ways this can go wrong: a
        // message cut off at the lone dot, or a dot added or removed on the way.
        const std::vector<std::string> lines = {"From: kit@localhost",
                                                "To: vtuser@localhost",
                                                "Subject: delivery check",
                                                "X-Vantrel-Token: " + token,
                                                "",
                                                ".a line that begins with a dot",
                                                "..two dots",
                                                ".",
                                                "last line"};
        // given carries the line ends of the case, expected has CR LF in both.
        std::string given, expected;
        for (const auto &l : lines) {
            given += l + c.eol;
            expected += l + "\r\n";
        }
        std::string fileName;
        ASSERT_TRUE(deliverMessage(given, &fileName));
        EXPECT_NE(fileName.find(".vantrel"), std::string::npos) << fileName;

        LineClient imap(imapPort());
        ASSERT_TRUE(imap.connected());
        std::string line;
        ASSERT_TRUE(imap.readLine(line));
        ASSERT_TRUE(imap.send(std::string("a LOGIN ") + kTestUser + " " + kTestPassword + "\r\n"));
        ASSERT_TRUE(imap.readUntilTagged("a", line));
        ASSERT_EQ(line.compare(0, 4, "a OK"), 0) << line;
        ASSERT_TRUE(imap.send("b SELECT INBOX\r\n"));
        ASSERT_TRUE(imap.readUntilTagged("b", line));
        // UIDs stay the same when other messages are removed, unlike sequence numbers, so the
        // later commands still hit this message.
        ASSERT_TRUE(imap.send("c UID SEARCH HEADER X-Vantrel-Token " + token + "\r\n"));
        std::string uid;
        while (imap.readLine(line) && line.compare(0, 2, "c ") != 0) {
            // "* SEARCH 17" gives "17". A reply without a hit lacks the blank after SEARCH, so uid
            // stays empty.
            if (line.compare(0, 9, "* SEARCH ") == 0)
                uid = line.substr(9);
        }
        ASSERT_FALSE(uid.empty()) << "the delivered message was not found";
        ASSERT_EQ(uid.find(' '), std::string::npos) << "more than one match: " << uid;

        ASSERT_TRUE(imap.send("d UID FETCH " + uid + " BODY.PEEK[]\r\n"));
        ASSERT_TRUE(imap.readLine(line));
        // The line ends with the size of the literal, as in "{210}", and stoul stops at the
        // closing brace. Exactly that many bytes are the message; what follows them is skipped up
        // to the line tagged d.
        size_t open = line.rfind('{');
        ASSERT_NE(open, std::string::npos) << line;
        size_t size = std::stoul(line.substr(open + 1));
        std::string body;
        ASSERT_TRUE(imap.readBytes(size, body));
        EXPECT_EQ(body, expected);
        ASSERT_TRUE(imap.readUntilTagged("d", line));

        ASSERT_TRUE(imap.send("e UID STORE " + uid + " +FLAGS.SILENT (\\Deleted)\r\n"));
        ASSERT_TRUE(imap.readUntilTagged("e", line));
        // UID EXPUNGE removes this one message, where a plain EXPUNGE would also remove others
        // marked as deleted.
        ASSERT_TRUE(imap.send("f UID EXPUNGE " + uid + "\r\n"));
        ASSERT_TRUE(imap.readUntilTagged("f", line));
        EXPECT_EQ(line.compare(0, 4, "f OK"), 0) << line;
        imap.send("g LOGOUT\r\n");
    }
}

namespace {

// The message count of the user's INBOX by POP3 STAT, or -1.
int pop3Count(const std::string &user) {
    // Each step runs only if the one before it worked, and each reply is read before the next
    // command goes out. Every call opens a new session, because POP3 fixes the list of messages at
    // login.
    LineClient pop3(pop3Port());
    std::string line;
    if (!pop3.connected() || !pop3.readLine(line) || !pop3.send("USER " + user + "\r\n") ||
        !pop3.readLine(line) || !pop3.send(std::string("PASS ") + kTestPassword + "\r\n") ||
        !pop3.readLine(line) || line.compare(0, 3, "+OK") != 0 || !pop3.send("STAT\r\n") ||
        !pop3.readLine(line) || line.compare(0, 4, "+OK ") != 0)
        return -1;
    pop3.send("QUIT\r\n");
    // "+OK 2 640" gives 2, as atoi stops at the blank.
    return atoi(line.c_str() + 4);
}

// The sequence numbers of the INBOX messages of the user whose X-Vantrel-Token field holds the
// token, by IMAP SEARCH (with its leading blank).
std::string imapSearch(const std::string &user, const std::string &token) {
    LineClient imap(imapPort());
    // Starts as a text that no search can give, so a broken session is not taken for an empty
    // result.
    std::string line, found = "(failed)";
    if (!imap.connected() || !imap.readLine(line) ||
        !imap.send("a LOGIN " + user + " " + kTestPassword + "\r\n") ||
        !imap.readUntilTagged("a", line) || line.compare(0, 4, "a OK") != 0 ||
        !imap.send("b SELECT INBOX\r\n") || !imap.readUntilTagged("b", line) ||
        !imap.send("c SEARCH HEADER X-Vantrel-Token " + token + "\r\n"))
        return found;
    while (imap.readLine(line) && line.compare(0, 2, "c ") != 0) {
        // Only eight characters are compared, without the blank, so that a search without hits
        // replaces the "(failed)" too: two hits give " 1 2", none gives an empty string.
        if (line.compare(0, 8, "* SEARCH") == 0)
            found = line.substr(8);
    }
    imap.send("d LOGOUT\r\n");
    return found;
}

} // namespace

// A test's own user: made on first request with the kit's password, kept with its mail when
// asked for again, its INBOX apart from the test user's, filled and emptied by name.
TEST(DovecotKit, AUserOfItsOwnHasAnInboxOfItsOwn) {
    VT_REQUIRE_DOVECOT();
    const std::vector<std::string> badNames = {
        "", "Upper", "../x", "a b", "-x", "x;y", std::string(65, 'a')};
    for (const std::string &bad : badNames) {
        SCOPED_TRACE("name: " + bad);
        EXPECT_FALSE(ensureMailUser(bad));
    }
    // Delivering to an unknown user or emptying its INBOX has to fail; neither call may create the
    // user.
    EXPECT_FALSE(deliverMessage("Subject: x\r\n\r\nx\r\n", nullptr, "kit-never-added"));
    EXPECT_FALSE(clearInbox("kit-never-added"));

    const std::string user = "kit-own-inbox";
    ASSERT_TRUE(ensureMailUser(user));
    // The INBOX can still hold mail from an earlier run, so it is emptied before the counts are
    // compared.
    ASSERT_TRUE(clearInbox(user));
    EXPECT_EQ(pop3Count(user), 0);
    const std::string token = randomToken();
    // Both messages carry the same token, so one search has to find both; in the emptied INBOX
    // they get the sequence numbers 1 and 2.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(deliverMessage("From: kit@localhost\r\nX-Vantrel-Token: " + token +
                                       "\r\nSubject: own inbox " + std::to_string(i) +
                                       "\r\n\r\nbody\r\n",
                                   nullptr, user));
    ASSERT_TRUE(ensureMailUser(user)) << "asked for again";
    EXPECT_EQ(pop3Count(user), 2);
    EXPECT_EQ(imapSearch(user, token), " 1 2");
    EXPECT_EQ(imapSearch(kTestUser, token), "") << "the test user's INBOX holds none of them";
    ASSERT_TRUE(clearInbox(user));
    EXPECT_EQ(pop3Count(user), 0);
}
