#pragma once
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The mail pieces of the test-server kit (tests/servers/): the private postfix of postfix.sh
// (root only; it delivers example.test to dovecot.sh's user by LMTP), dnsmasq.sh's name server
// for .test MX records, and smtp-script.py (aiosmtpd) started per test in one mode.
// Environment: VANTREL_SERVERS_DIR, VANTREL_SMTP_PORT, VANTREL_SUBMISSION_PORT,
// VANTREL_SMTPS_PORT (postfix: the block's ports 5, 6, 7), VANTREL_DNS_PORT (port 9).
namespace vantrel::test {

int smtpPort();
int submissionPort();
int smtpsPort();
int dnsPort();

// Empty when postfix answers on its three ports; else why its tests cannot run.
std::string postfixSkipReason();
// postfix's log file (every queue id it assigns appears there).
std::string postfixLogPath();
// Empty when dnsmasq answers; else why.
std::string dnsmasqSkipReason();

// A python3 that imports aiosmtpd (Debian installs it for /usr/bin/python3); empty when none.
std::string aiosmtpdPython();

// smtp-script.py in one mode, on a port the system chose, recording into a fresh directory.
class SmtpScript {
public:
    explicit SmtpScript(const std::string &mode, const std::vector<std::string> &options = {});
    bool ready() const { return m_port > 0; }
    const std::string &startError() const { return m_error; }
    int port() const { return m_port; }
    // Every byte the n-th connection (from 1) sent, plaintext after STARTTLS included.
    std::string recorded(int n) const;

private:
    TempDir m_dir;
    std::unique_ptr<ChildProcess> m_process;
    int m_port = 0;
    std::string m_error;
};

// The whole text of every INBOX message of the test user whose Message-ID field holds `id`,
// fetched with Python's imaplib from dovecot's plain IMAP port. Waits up to `waitMs` for
// `expected` of them to arrive (postfix delivers in the background).
std::vector<std::string> fetchByMessageId(const std::string &id, size_t expected,
                                          int waitMs = 15000);
// The same for the messages whose `field` holds `value`.
std::vector<std::string> fetchByHeader(const std::string &field, const std::string &value,
                                       size_t expected, int waitMs = 15000);

} // namespace vantrel::test

#define VT_REQUIRE_POSTFIX()                                                                       \
    do {                                                                                           \
        const std::string vtReason = ::vantrel::test::postfixSkipReason();                         \
        if (!vtReason.empty())                                                                     \
            GTEST_SKIP() << vtReason;                                                              \
    } while (0)

#define VT_REQUIRE_DNSMASQ()                                                                       \
    do {                                                                                           \
        const std::string vtReason = ::vantrel::test::dnsmasqSkipReason();                         \
        if (!vtReason.empty())                                                                     \
            GTEST_SKIP() << vtReason;                                                              \
    } while (0)

#define VT_REQUIRE_AIOSMTPD()                                                                      \
    do {                                                                                           \
        if (::vantrel::test::aiosmtpdPython().empty())                                             \
            GTEST_SKIP() << "aiosmtpd not found; install the Debian package python3-aiosmtpd";     \
    } while (0)
