#pragma once
// A scripted IMAP server on 127.0.0.1 for the engine tests: one connection, a greeting, then one
// answer per client command from the test's handler. A command line that ends in "{n}" is
// answered first on its own (the handler decides whether to send a "+" line); after one, the n
// bytes and the rest of the line join the command, which the handler sees again as a whole.
#include "tests/support/LoopbackPeer.h"

#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vantrel::test {

class FakeImapServer {
public:
    // The handler gets each command without its final CR LF and its tag, and returns the bytes
    // to send; an empty text means tag + " OK done"; "close" closes the connection, and so does
    // a text ending in "<close>" after the text before it.
    using Handler = std::function<std::string(const std::string &command, const std::string &tag)>;

    explicit FakeImapServer(Handler handler, std::string greeting = "* OK fake IMAP4rev1\r\n")
        : m_handler(std::move(handler)), m_greeting(std::move(greeting)),
          m_peer([this](int fd) { run(fd); }) {}

    int port() const { return m_peer.port(); }
    // Every byte the client sent so far.
    std::string received() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

private:
    // Reads through the next LF into `line`; false when the client left.
    bool readLine(int fd, std::string &pending, std::string &line) {
        size_t lf;
        while ((lf = pending.find('\n')) == std::string::npos) {
            if (!receive(fd, pending))
                return false;
        }
        line = pending.substr(0, lf + 1);
        pending.erase(0, lf + 1);
        return true;
    }

    bool receive(int fd, std::string &pending) {
        char buf[65536];
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1)
            return false;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_received.append(buf, static_cast<size_t>(n));
        pending.append(buf, static_cast<size_t>(n));
        return true;
    }

    // The count of a "{n}" that ends the line before its CR LF, or -1.
    static long long literalCount(const std::string &line) {
        if (line.size() < 5 || line.compare(line.size() - 3, 3, "}\r\n") != 0)
            return -1;
        size_t open = line.rfind('{');
        if (open == std::string::npos || open + 1 >= line.size() - 3)
            return -1;
        return std::stoll(line.substr(open + 1, line.size() - 3 - open - 1));
    }

    void run(int fd) {
        writeAll(fd, m_greeting);
        std::string pending;
        for (;;) {
            std::string command;
            std::string line;
            if (!readLine(fd, pending, line))
                return;
            command += line;
            std::string tag = command.substr(0, command.find(' '));
            bool handled = false;
            long long count;
            while ((count = literalCount(line)) >= 0) {
                std::string first = m_handler(command.substr(0, command.size() - 2), tag);
                const bool go =
                    !first.empty() && (first[0] == '+' || first.find("\r\n+") != std::string::npos);
                if (!go) {
                    writeAll(fd, first.empty() ? tag + " NO no literal\r\n" : first);
                    handled = true;
                    break;
                }
                writeAll(fd, first);
                while (pending.size() < static_cast<size_t>(count)) {
                    if (!receive(fd, pending))
                        return;
                }
                command += pending.substr(0, static_cast<size_t>(count));
                pending.erase(0, static_cast<size_t>(count));
                if (!readLine(fd, pending, line))
                    return;
                command += line;
            }
            if (handled)
                continue;
            std::string reply = m_handler(command.substr(0, command.size() - 2), tag);
            if (reply == "close")
                return;
            const std::string closing = "<close>";
            if (reply.size() >= closing.size() &&
                reply.compare(reply.size() - closing.size(), closing.size(), closing) == 0) {
                writeAll(fd, reply.substr(0, reply.size() - closing.size()));
                return;
            }
            writeAll(fd, reply.empty() ? tag + " OK done\r\n" : reply);
        }
    }

    Handler m_handler;
    std::string m_greeting;
    mutable std::mutex m_mutex;
    std::string m_received;
    // Last, so that its thread ends before the rest goes.
    Peer m_peer;
};

} // namespace vantrel::test
