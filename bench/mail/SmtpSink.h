// postfix's smtp-sink for the SMTP send benchmarks: one per program, on a free loopback port,
// accepting every message and keeping nothing; and the 20 KB message they send.
#pragma once
#include "bench/BenchServers.h"
#include "tests/support/ChildProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::bench {

// About 20 KB of 76-character lines, some beginning with a period.
inline const std::string &smtpBenchMessage() {
    static const std::string text = [] {
        std::string m = "From: bench@example.test\r\nTo: sink@example.test\r\n"
                        "Subject: benchmark\r\nMessage-ID: <bench@example.test>\r\n\r\n";
        for (int line = 0; m.size() < 20000; ++line) {
            std::string l = line % 40 == 0 ? ".line " : "line ";
            l += std::to_string(line);
            l += ' ';
            while (l.size() < 76)
                l += static_cast<char>('a' + (l.size() + line) % 26);
            m += l + "\r\n";
        }
        return m;
    }();
    return text;
}

// postfix's smtp-sink on a loopback port of its own, started once for all the benchmarks.
class SmtpSink {
public:
    static SmtpSink &get() {
        static SmtpSink sink;
        return sink;
    }
    bool ready() const { return m_port > 0; }
    int port() const { return m_port; }
    static constexpr const char *kMissing =
        "smtp-sink did not start (install the Debian package postfix)";

private:
    SmtpSink() {
        const char *program = "/usr/sbin/smtp-sink";
        if (access(program, X_OK) != 0)
            return;
        int port = freeLoopbackPort();
        std::vector<std::string> argv{program};
        if (geteuid() == 0) {
            argv.push_back("-u");
            argv.push_back("nobody");
        }
        argv.push_back("127.0.0.1:" + std::to_string(port));
        argv.push_back("64");
        char path[] = "/tmp/vantrel-smtp-sink-XXXXXX";
        int fd = mkstemp(path);
        if (fd >= 0)
            ::close(fd);
        m_process = std::make_unique<vantrel::test::ChildProcess>(argv, path);
        for (int i = 0; i < 100 && !accepts(port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::unlink(path);
        if (accepts(port))
            m_port = port;
    }
    std::unique_ptr<vantrel::test::ChildProcess> m_process;
    int m_port = 0;
};

} // namespace vantrel::bench
