#pragma once
// A loopback peer for socket tests: a listener on 127.0.0.1 whose thread runs a script on the
// one connection it accepts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

namespace vantrel::test {

// Sends all the bytes (MSG_NOSIGNAL); stops quietly when the peer is gone.
inline void writeAll(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// A listener on 127.0.0.1 whose thread accepts one connection and runs the script on it.
// With a null script it never accepts.
class Peer {
public:
    explicit Peer(std::function<void(int)> script, int backlog = 4) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
        EXPECT_EQ(::listen(m_fd, backlog), 0);
        socklen_t len = sizeof sa;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&sa), &len);
        m_port = ntohs(sa.sin_port);
        if (script)
            m_thread = std::thread([this, script] {
                pollfd p{m_fd, POLLIN, 0};
                if (::poll(&p, 1, 10000) != 1)
                    return;
                int c = ::accept(m_fd, nullptr, nullptr);
                if (c < 0)
                    return;
                script(c);
                ::close(c);
            });
    }
    ~Peer() {
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }
    uint16_t port() const { return m_port; }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

// Waits until the client side has closed (or 10 s passed), so a script keeps the connection
// open while the client reads.
inline void waitForClientClose(int fd) {
    char b[256];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 10000) == 1 && ::recv(fd, b, sizeof b, 0) > 0) {
    }
}

} // namespace vantrel::test
