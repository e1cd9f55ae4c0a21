#pragma once
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// The test servers of tests/servers/ (started by `tests/servers/dovecot.sh start`, and by .ci/run).
// Environment variables, read by the scripts and by these functions alike:
//   VANTREL_SERVERS_DIR  state root of the servers (default /tmp/vantrel-servers-<hash>)
//   VANTREL_PORT_BASE    first port of the servers' block of 100 (default 10000 + 100 * (hash
//                        mod 200)); <hash> comes from the checkout's path (tests/servers/env.sh)
//   VANTREL_CERTS_DIR    test CA and server certificate (default $VANTREL_SERVERS_DIR/certs)
//   VANTREL_IMAP_PORT, VANTREL_IMAPS_PORT, VANTREL_POP3_PORT, VANTREL_POP3S_PORT
//                        dovecot's ports (default the block's first four)
namespace vantrel::test {

// Every test server listens on this address only.
inline constexpr const char *kTestServerHost = "127.0.0.1";
// The test user of the test servers (postfix delivers to it); its password, which every user
// of ensureMailUser shares, is stored in plain text so that CRAM-MD5 and NTLM (NTLMv2 only)
// logins work.
inline constexpr const char *kTestUser = "vtuser";
inline constexpr const char *kTestPassword = "vtpass-1";

// Plain IMAP, implicit-TLS IMAP, plain POP3, implicit-TLS POP3.
int imapPort();
int imapsPort();
int pop3Port();
int pop3sPort();

// The first port of this checkout's block and a port in it; each server has its place there
// (tests/servers/env.sh and the server scripts name the same places).
int portBase();
int portInBlock(int offset);
// The port named by an environment variable, else `fallback`.
int portFromEnv(const char *name, int fallback);
// True when something accepts a TCP connection on 127.0.0.1 and `port` within a short limit.
bool loopbackAccepts(int port);

// The state root of the servers.
std::string serversDir();
// The directory of the test certificates (certs.sh).
std::string certsDir();
// The PEM file of the test CA that issued the servers' certificate (SAN localhost, 127.0.0.1).
std::string testCaPath();
// The path of a script in tests/servers/ (e.g. "dovecot.sh").
std::string serversScript(const std::string &name);

// True when the plain IMAP and POP3 ports greet ("* OK", "+OK") and both TLS ports accept a
// connection, each within a short time limit.
bool dovecotReachable();
// Why a test that needs the server cannot run: empty when it answers; else what to start and,
// when the dovecot program is missing, which packages bring it.
std::string dovecotSkipReason();

// Makes `name` a dovecot user with an INBOX of its own and the password kTestPassword, unless
// it is one already, whose mail then stays (`dovecot.sh adduser`). A test that counts or
// empties a mailbox asks for a user of its own, named after the test, since tests run at the
// same time. Names: 1 to 64 lower-case letters, digits, '-' and '_', starting with a letter or
// digit; false for another name or when the server's state is missing.
bool ensureMailUser(const std::string &name);

// Puts one message (the bytes as given; CR LF or LF line ends) into the INBOX of `user` (the
// test user, or one of ensureMailUser) through `dovecot.sh deliver`. On success `fileName`,
// when given, receives the maildir file name.
bool deliverMessage(const std::string &message, std::string *fileName = nullptr,
                    const std::string &user = kTestUser);
// Removes every message from the INBOX of `user` (`dovecot.sh clear`).
bool clearInbox(const std::string &user = kTestUser);

// imap-script.py (tests/servers/) in one mode, on a port the system chose, recording into a
// fresh directory; with `tls`, TLS from the first byte under the test server certificate (SAN
// localhost, 127.0.0.1). Needs python3.
class ImapScript {
public:
    explicit ImapScript(const std::string &mode, bool tls = false);
    bool ready() const { return m_port > 0; }
    const std::string &startError() const { return m_error; }
    int port() const { return m_port; }
    // Every byte the n-th connection (from 1) sent, plaintext under TLS.
    std::string recorded(int n) const;

private:
    TempDir m_dir;
    std::unique_ptr<ChildProcess> m_process;
    int m_port = 0;
    std::string m_error;
};

} // namespace vantrel::test

// Skips the test unless the dovecot test server answers.
#define VT_REQUIRE_DOVECOT()                                                                       \
    do {                                                                                           \
        const std::string vtReason = ::vantrel::test::dovecotSkipReason();                         \
        if (!vtReason.empty())                                                                     \
            GTEST_SKIP() << vtReason;                                                              \
    } while (0)
