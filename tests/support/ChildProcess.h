#pragma once
// A program run beside a test or benchmark (header-only, so that the benchmarks can use it
// without the test support library).
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char **environ;

namespace vantrel::test {

// Starts a program (looked up on PATH), in `workingDir` when one is given, whose standard
// input is a socket this object writes to and whose standard output and error go to a file. The destructor stops it (SIGTERM, then
// SIGKILL after a second) and reaps it.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string> &argv, const std::string &outputPath,
                 const std::vector<std::pair<std::string, std::string>> &extraEnv = {},
                 const std::string &workingDir = {})
        : m_outputPath(outputPath) {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 0);
        posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (!workingDir.empty())
            posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e)
            env.emplace_back(*e);
        for (const auto &[name, value] : extraEnv)
            env.push_back(name + "=" + value);
        std::vector<char *> envp;
        for (auto &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args(argv);
        std::vector<char *> argp;
        for (auto &a : args)
            argp.push_back(a.data());
        argp.push_back(nullptr);
        if (posix_spawnp(&m_pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        m_input = fds[0];
    }

    ~ChildProcess() {
        stop();
        if (m_input >= 0)
            ::close(m_input);
    }

    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool started() const { return m_pid > 0; }

    // True while the program has not exited.
    bool running() {
        if (m_pid <= 0)
            return false;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        return true;
    }

    // Writes to the program's standard input; false when it is gone.
    bool write(const std::string &text) {
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::send(m_input, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // Everything the program has written so far.
    std::string output() const {
        std::string out;
        int fd = ::open(m_outputPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return out;
        char buf[65536];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        ::close(fd);
        return out;
    }

    // Waits until the output holds `text` (true) or `ms` pass or the program exits (false).
    bool waitForOutput(const std::string &text, int ms) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (output().find(text) != std::string::npos)
                return true;
            if (!running() || std::chrono::steady_clock::now() > deadline)
                return output().find(text) != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void stop() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    std::string m_outputPath;
    pid_t m_pid = -1;
    int m_input = -1;
};

} // namespace vantrel::test
