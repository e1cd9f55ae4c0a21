/*
 * Runs pop3-script.py as a child process and reads the port it prints, then looks at the files it
 * records for each session. Startup failures end up in m_error instead of being thrown.
 */
#include "tests/support/Pop3Script.h"

#include "tests/support/TestServers.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace vantrel::test {

Pop3Script::Pop3Script(const std::string &mode, bool tls) {
    std::vector<std::string> argv{"python3",  serversScript("pop3-script.py"),
                                  "--mode",   mode,
                                  "--record", m_dir.file("record")};
    if (tls) {
        // Runs before the server starts, whose arguments name files in that directory.
        runCommand({"bash", serversScript("certs.sh"), certsDir()});
        argv.insert(argv.end(), {"--tls", "--cert", certsDir() + "/server.pem", "--key",
                                 certsDir() + "/server.key"});
    }
    m_process = std::make_unique<ChildProcess>(argv, m_dir.file("script.out"));
    if (!m_process->started() || !m_process->waitForOutput("port ", 10000)) {
        m_error = "pop3-script.py did not start: " + m_process->output();
        return;
    }
    // The wait can end before the digits after "port " arrive, so allow up to 50 * 20 ms for the
    // whole line.
    for (int i = 0; i < 50 && m_process->output().find('\n') == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string out = m_process->output();
    m_port = std::atoi(out.c_str() + out.find("port ") + 5);
    if (m_port <= 0)
        m_error = "no port in: " + out;
}

std::string Pop3Script::recorded(int n) const {
    return readFileBytes(m_dir.file("record/session-" + std::to_string(n) + ".raw"));
}

// Tests only that the session's file exists, so an empty recording counts too.
bool Pop3Script::connected(int n) const {
    struct stat st {};
    return stat(m_dir.file("record/session-" + std::to_string(n) + ".raw").c_str(), &st) == 0;
}

} // namespace vantrel::test
