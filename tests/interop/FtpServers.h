#pragma once
// The FTP pieces of the test-server kit: the two vsftpd instances of tests/servers/vsftpd.sh
// (root only) and ftp-script.py (pyftpdlib) started per test in one mode, and Python's own view
// of files and servers (os.lstat, ftplib, xml.etree) for the checks.
#include "tests/support/ChildProcess.h"
#include "tests/support/TestServers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {

// The FTP user of vsftpd.sh and its password.
inline constexpr const char *kFtpUser = "vtftp";

// The main instance; the second one (PASV replies naming 127.0.0.2) is 10 above it.
inline int vsftpdPort() {
    return portFromEnv("VANTREL_VSFTPD_PORT", portInBlock(60));
}
inline int vsftpdPasv2Port() {
    return vsftpdPort() + 10;
}
inline std::string vsftpdRoot() {
    return serversDir() + "/vsftpd/root";
}
// The protocol log of an instance ("main" or "pasv2").
inline std::string vsftpdLog(const std::string &instance = "main") {
    return serversDir() + "/vsftpd/" + instance + ".log";
}

// The Python that runs the oracles: Debian's, which has pyftpdlib when its package is there.
inline std::string systemPython() {
    return findTool("/usr/bin/python3").empty() ? std::string("python3") : "/usr/bin/python3";
}

// Runs a Python script with arguments; its standard output, or the exit code when it failed.
inline CommandResult python(const std::string &script, const std::vector<std::string> &args = {}) {
    std::vector<std::string> argv{systemPython(), "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    return runCommand(argv);
}

inline bool greets220(int port) {
    CommandResult r =
        python("import socket,sys\n"
               "s=socket.create_connection(('127.0.0.1',int(sys.argv[1])),timeout=2)\n"
               "print(s.recv(100)[:3].decode())\n",
               {std::to_string(port)});
    return r.exitCode == 0 && r.output.rfind("220", 0) == 0;
}

// Empty when both vsftpd instances greet; else why their tests cannot run.
inline std::string vsftpdSkipReason() {
    if (geteuid() != 0)
        return "the private vsftpd of tests/servers/vsftpd.sh runs only as root";
    if (greets220(vsftpdPort()) && greets220(vsftpdPasv2Port()))
        return {};
    if (findTool("vsftpd").empty() && findTool("/usr/sbin/vsftpd").empty())
        return "vsftpd not found; install the Debian package vsftpd, then start "
               "tests/servers/vsftpd.sh";
    return "vsftpd test server not running; start it with tests/servers/vsftpd.sh start";
}

// A fresh directory below vsftpd's root, owned by the FTP user, removed with its contents.
class VsftpdDir {
public:
    VsftpdDir() {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_name = std::string("t-") + info->test_suite_name() + "-" + info->name() + "-" +
                 std::to_string(::getpid());
        m_path = vsftpdRoot() + "/" + m_name;
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
        own(m_path);
    }
    ~VsftpdDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    VsftpdDir(const VsftpdDir &) = delete;
    VsftpdDir &operator=(const VsftpdDir &) = delete;

    // The directory's name below the FTP user's login directory, and its path on disk.
    const std::string &name() const { return m_name; }
    const std::string &path() const { return m_path; }
    // Gives a path made by the test to the FTP user.
    static void own(const std::string &path) {
        if (const passwd *pw = ::getpwnam(kFtpUser))
            if (::chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0)
                ADD_FAILURE() << "chown " << path;
    }

private:
    std::string m_name;
    std::string m_path;
};

// Empty when the system Python imports pyftpdlib; else what to install.
inline std::string pyftpdlibSkipReason() {
    if (python("import pyftpdlib").exitCode == 0)
        return {};
    return "pyftpdlib not found; install the Debian package python3-pyftpdlib";
}

// ftp-script.py in one mode, serving a fresh directory, on a port the system chose.
class FtpScript {
public:
    explicit FtpScript(const std::string &mode, const std::vector<std::string> &options = {}) {
        std::filesystem::create_directories(root());
        std::vector<std::string> argv{systemPython(), serversScript("ftp-script.py"),
                                      "--mode",       mode,
                                      "--root",       root(),
                                      "--record",     recordPath()};
        argv.insert(argv.end(), options.begin(), options.end());
        m_process = std::make_unique<ChildProcess>(argv, m_dir.file("script.out"));
        if (!m_process->started() || !m_process->waitForOutput("port ", 10000)) {
            m_error = "ftp-script.py did not start: " + m_process->output();
            return;
        }
        for (int i = 0; i < 50 && m_process->output().find('\n') == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string out = m_process->output();
        m_port = std::atoi(out.c_str() + out.find("port ") + 5);
        if (m_port <= 0)
            m_error = "no port in: " + out;
    }
    bool ready() const { return m_port > 0; }
    const std::string &startError() const { return m_error; }
    int port() const { return m_port; }
    // The served directory, which the test fills.
    std::string root() const { return m_dir.file("root"); }
    // Every command line the server received, in order.
    std::vector<std::string> commands() const {
        std::vector<std::string> lines;
        const std::string text = readFileBytes(recordPath());
        size_t start = 0;
        for (size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
            lines.push_back(text.substr(start, lf - start));
        return lines;
    }

private:
    std::string recordPath() const { return m_dir.file("record.log"); }

    TempDir m_dir;
    std::unique_ptr<ChildProcess> m_process;
    int m_port = 0;
    std::string m_error;
};

// Every entry below the directory as find(1) prints it, sorted: "f <size> <path>" for files,
// "d <path>" for directories, "<type> <path>" for the rest.
inline std::string treeOf(const std::string &dir) {
    CommandResult r =
        runCommand({"bash", "-c",
                    "cd \"$1\" && find . -mindepth 1 \\( -type f -printf 'f %s %P\\n' \\) -o "
                    "\\( -type d -printf 'd %P\\n' \\) -o -printf '%y %P\\n' | LC_ALL=C sort",
                    "tree", dir});
    return r.exitCode == 0 ? r.output : "find failed in " + dir;
}

} // namespace vantrel::test

#define VT_REQUIRE_VSFTPD()                                                                        \
    do {                                                                                           \
        const std::string vtReason = ::vantrel::test::vsftpdSkipReason();                          \
        if (!vtReason.empty())                                                                     \
            GTEST_SKIP() << vtReason;                                                              \
    } while (0)

#define VT_REQUIRE_PYFTPDLIB()                                                                     \
    do {                                                                                           \
        const std::string vtReason = ::vantrel::test::pyftpdlibSkipReason();                       \
        if (!vtReason.empty())                                                                     \
            GTEST_SKIP() << vtReason;                                                              \
    } while (0)
