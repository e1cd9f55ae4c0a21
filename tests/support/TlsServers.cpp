/*
 * Gives TLS tests their peers: certificates made once by a script, an s_server child process for
 * each server object, and the ports of a record server that already runs. The constructor needs
 * the certificates first, then starts the child and reads the port out of what it prints. A failed
 * start is kept as text, with the port not above 0.
 */
#include "tests/support/TlsServers.h"

#include "tests/support/TestServers.h"

#include <cstdlib>
#include <mutex>

namespace vantrel::test {

namespace {

// s_server prints "ACCEPT 127.0.0.1:PORT" once it listens.
constexpr const char *kAcceptLine = "ACCEPT 127.0.0.1:";
constexpr int kStartMs = 15000;

} // namespace

std::string tlsCertsRoot() {
    // The outcome is settled once per process: after a failure root stays empty, and later calls
    // return it without another try.
    static std::once_flag once;
    static std::string root;
    std::call_once(once, [] {
        if (findTool("openssl").empty())
            return;
        if (runCommand({"bash", serversScript("tls-certs.sh"), certsDir()}).exitCode == 0)
            root = certsDir();
    });
    return root;
}

std::string tlsCertPath(const std::string &name) {
    std::string root = tlsCertsRoot();
    return root.empty() ? std::string() : root + "/tls/" + name;
}

OpenSslServer::OpenSslServer(const std::string &certCase, const std::vector<std::string> &options) {
    if (tlsCertsRoot().empty()) {
        m_error = "the TLS test certificates could not be made (tls-certs.sh)";
        return;
    }
    std::vector<std::string> argv{"bash", serversScript("s_server.sh"), "run", certCase};
    argv.insert(argv.end(), options.begin(), options.end());
    m_process = std::make_unique<ChildProcess>(
        argv, m_dir.file("s_server.out"),
        std::vector<std::pair<std::string, std::string>>{{"VANTREL_TLS_PORT", "0"}}, m_dir.path());
    if (!m_process->started() || !m_process->waitForOutput(kAcceptLine, kStartMs)) {
        m_error = "s_server did not start: " + m_process->output();
        return;
    }
    std::string out = m_process->output();
    size_t at = out.find(kAcceptLine) + std::string(kAcceptLine).size();
    m_port = std::atoi(out.c_str() + at);
    if (m_port <= 0)
        m_error = "no port in: " + out;
}

// Members go in reverse order, so the child process object is destroyed before the directory it
// works in.
OpenSslServer::~OpenSslServer() = default;

bool OpenSslServer::command(const std::string &line) {
    return m_process && m_process->write(line + "\n");
}

std::string OpenSslServer::output() const {
    return m_process ? m_process->output() : std::string();
}

bool OpenSslServer::waitForOutput(const std::string &text, int ms) {
    return m_process && m_process->waitForOutput(text, ms);
}

int tlsRecordsPort(RecordScenario scenario) {
    return portFromEnv("VANTREL_TLS_RECORDS_PORT", portInBlock(30)) + static_cast<int>(scenario);
}

bool tlsRecordsReachable() {
    // Smtp must stay the last scenario, or this bound misses the ones after it.
    for (int i = 0; i <= static_cast<int>(RecordScenario::Smtp); ++i) {
        if (!loopbackAccepts(tlsRecordsPort(static_cast<RecordScenario>(i))))
            return false;
    }
    return true;
}

} // namespace vantrel::test
