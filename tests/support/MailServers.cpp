/*
 * Works out the ports of the private mail and DNS servers, tells why tests against them must be
 * skipped, runs a scripted SMTP server for a test and reads delivered mail back over IMAP. The
 * skip checks probe the running servers first and look for an installed program only to choose the
 * message. SmtpScript learns its port from the child's output, so its constructor ends with either
 * a port or an error text. Mail is fetched by polling, because delivery goes on in the background.
 */
#include "tests/support/MailServers.h"

#include "tests/support/TestServers.h"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace vantrel::test {

namespace {

constexpr int kStartMs = 10000;

// bash -c takes the first argument after its script as $0, so the port lands in the /dev/tcp path.
// The exit status is 0 only when the connection opens and a first line starting with 220 comes
// within 3 seconds.
bool greets220(int port) {
    CommandResult r = runCommand(
        {"bash", "-c",
         "exec 3<>/dev/tcp/127.0.0.1/$0 && IFS= read -r -t 3 line <&3 && [[ $line == 220* ]]",
         std::to_string(port)});
    return r.exitCode == 0;
}

} // namespace

int smtpPort() {
    return portFromEnv("VANTREL_SMTP_PORT", portInBlock(5));
}
int submissionPort() {
    return portFromEnv("VANTREL_SUBMISSION_PORT", portInBlock(6));
}
int smtpsPort() {
    return portFromEnv("VANTREL_SMTPS_PORT", portInBlock(7));
}
int dnsPort() {
    return portFromEnv("VANTREL_DNS_PORT", portInBlock(9));
}

std::string postfixSkipReason() {
    // SMTPS starts with the TLS handshake and sends no plain 220 line, so an accepted connection
    // has to do there. Servers already running serve any user; root matters only after this check
    // fails.
    if (greets220(smtpPort()) && greets220(submissionPort()) && loopbackAccepts(smtpsPort()))
        return {};
    if (geteuid() != 0)
        return "the private postfix of tests/servers/postfix.sh runs only as root";
    if (findTool("postfix").empty() && findTool("/usr/sbin/postfix").empty())
        return "postfix not found; install the Debian packages postfix dovecot-lmtpd, then start "
               "tests/servers/postfix.sh";
    return "postfix test server not running; start it with tests/servers/postfix.sh start";
}

std::string postfixLogPath() {
    return serversDir() + "/postfix/maillog";
}

std::string dnsmasqSkipReason() {
    if (loopbackAccepts(dnsPort()))
        return {};
    if (findTool("dnsmasq").empty() && findTool("/usr/sbin/dnsmasq").empty())
        return "dnsmasq not found; install the Debian package dnsmasq-base, then start "
               "tests/servers/dnsmasq.sh";
    return "dnsmasq test server not running; start it with tests/servers/dnsmasq.sh start";
}

std::string aiosmtpdPython() {
    for (const char *python : {"/usr/bin/python3", "python3"}) {
        if (runCommand({python, "-c", "import aiosmtpd"}).exitCode == 0)
            return python;
    }
    return {};
}

SmtpScript::SmtpScript(const std::string &mode, const std::vector<std::string> &options) {
    std::string python = aiosmtpdPython();
    if (python.empty()) {
        m_error = "aiosmtpd not found";
        return;
    }
    std::vector<std::string> argv{python,     serversScript("smtp-script.py"),
                                  "--mode",   mode,
                                  "--record", m_dir.file("record"),
                                  "--cert",   certsDir() + "/server.pem",
                                  "--key",    certsDir() + "/server.key"};
    argv.insert(argv.end(), options.begin(), options.end());
    runCommand({"bash", serversScript("certs.sh"), certsDir()});
    m_process = std::make_unique<ChildProcess>(argv, m_dir.file("script.out"));
    if (!m_process->started() || !m_process->waitForOutput("port ", kStartMs)) {
        m_error = "smtp-script.py did not start: " + m_process->output();
        return;
    }
    // "port " may be seen before all its digits are written. Waiting for the newline, at most 50 *
    // 20 ms = 1 s, keeps 40123 from being read as 40.
    for (int i = 0; i < 50 && m_process->output().find('\n') == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string out = m_process->output();
    m_port = std::atoi(out.c_str() + out.find("port ") + 5);
    if (m_port <= 0)
        m_error = "no port in: " + out;
}

std::string SmtpScript::recorded(int n) const {
    return readFileBytes(m_dir.file("record/session-" + std::to_string(n) + ".raw"));
}

std::vector<std::string> fetchByMessageId(const std::string &id, size_t expected, int waitMs) {
    return fetchByHeader("Message-ID", id, expected, waitMs);
}

std::vector<std::string> fetchByHeader(const std::string &field, const std::string &value,
                                       size_t expected, int waitMs) {
    // One base64 line per message, so line breaks inside a message cannot split it. The read-only
    // mailbox and BODY.PEEK leave the messages unread for later fetches.
    static const char *const script = R"PY(
import base64, imaplib, sys
imap = imaplib.IMAP4("127.0.0.1", int(sys.argv[1]))
imap.login(sys.argv[2], sys.argv[3])
imap.select("INBOX", readonly=True)
typ, data = imap.search(None, "HEADER", sys.argv[4], sys.argv[5])
for num in data[0].split():
    typ, parts = imap.fetch(num, "(BODY.PEEK[])")
    print(base64.b64encode(parts[0][1]).decode())
imap.logout()
)PY";
    std::vector<std::string> messages;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        CommandResult r = runCommand({"python3", "-c", script, std::to_string(imapPort()),
                                      kTestUser, kTestPassword, field, value});
        // Each round fetches the whole set again; keeping the last round's messages would count
        // them twice.
        messages.clear();
        std::istringstream lines(r.output);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.empty())
                continue;
            CommandResult d = runCommand({"base64", "-d"}, line + "\n");
            messages.push_back(d.output);
        }
        // The test comes after a fetch, so even a waitMs of 0 gives one round. The result may hold
        // fewer messages than expected at the deadline, or more at any time.
        if (messages.size() >= expected || std::chrono::steady_clock::now() > deadline)
            return messages;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

} // namespace vantrel::test
