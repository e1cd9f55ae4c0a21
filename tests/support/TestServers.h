#pragma once
#include <gtest/gtest.h>

#include <string>

// The test servers of tests/servers/ (started by `tests/servers/dovecot.sh start`, and by .ci/run).
// Environment variables, read by the scripts and by these functions alike:
//   VANTREL_SERVERS_DIR  state root of the servers (default /tmp/vantrel-servers)
//   VANTREL_CERTS_DIR    test CA and server certificate (default $VANTREL_SERVERS_DIR/certs)
//   VANTREL_IMAP_PORT, VANTREL_IMAPS_PORT, VANTREL_POP3_PORT, VANTREL_POP3S_PORT
//                        dovecot's ports (default 31143, 31993, 31110, 31995)
namespace vantrel::test {

// Every test server listens on this address only.
inline constexpr const char *kTestServerHost = "127.0.0.1";
// The one mail user of the test servers; its password is stored in plain text so that
// CRAM-MD5 and NTLM (NTLMv2 only) logins work.
inline constexpr const char *kTestUser = "vtuser";
inline constexpr const char *kTestPassword = "vtpass-1";

// Plain IMAP, implicit-TLS IMAP, plain POP3, implicit-TLS POP3.
int imapPort();
int imapsPort();
int pop3Port();
int pop3sPort();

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

// Puts one message (the bytes as given; CR LF or LF line ends) into the test user's INBOX
// through `dovecot.sh deliver`. On success `fileName`, when given, receives the maildir file name.
bool deliverMessage(const std::string &message, std::string *fileName = nullptr);
// Removes every message from the test user's INBOX (`dovecot.sh clear`).
bool clearInbox();

} // namespace vantrel::test

// Skips the test unless the dovecot test server answers.
#define VT_REQUIRE_DOVECOT()                                                                       \
    do {                                                                                           \
        const std::string vtReason = ::vantrel::test::dovecotSkipReason();                         \
        if (!vtReason.empty())                                                                     \
            GTEST_SKIP() << vtReason;                                                              \
    } while (0)
