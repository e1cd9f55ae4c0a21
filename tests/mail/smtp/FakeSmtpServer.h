#pragma once
// A scripted SMTP server on 127.0.0.1 for the session tests: one connection, a greeting, then
// one answer per client line from the test's handler; DATA is collected up to its end line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {

class FakeSmtpServer {
public:
    // The handler gets each command line (CR LF removed) and returns the reply bytes; an empty
    // text means the default answer (354 for DATA, 221 and close for QUIT, else "250 OK").
    using Handler = std::function<std::string(const std::string &line)>;

    explicit FakeSmtpServer(Handler handler, std::string greeting = "220 fake ESMTP\r\n")
        : m_handler(std::move(handler)), m_greeting(std::move(greeting)) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        ::listen(m_fd, 4);
        socklen_t len = sizeof sa;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&sa), &len);
        m_port = ntohs(sa.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~FakeSmtpServer() {
        join();
        ::close(m_fd);
    }
    int port() const { return m_port; }
    // Waits until the connection has ended; received() and messages() are complete after it.
    void join() {
        if (m_thread.joinable())
            m_thread.join();
    }
    // Every byte the client sent.
    const std::string &received() const { return m_received; }
    // The DATA bytes of each message, through the end line.
    const std::vector<std::string> &messages() const { return m_messages; }
    bool accepted() const { return m_accepted; }
    // Ends a server that nobody connected to: it accepts this connection, which closes at once.
    void poke() {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sa.sin_port = htons(static_cast<uint16_t>(m_port));
        ::connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        ::close(s);
    }

private:
    static void writeAll(int fd, const std::string &bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }

    void run() {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1)
            return;
        int c = ::accept(m_fd, nullptr, nullptr);
        if (c < 0)
            return;
        m_accepted = true;
        writeAll(c, m_greeting);
        std::string pending;
        bool inData = false;
        std::string data;
        char buf[4096];
        for (;;) {
            size_t lf;
            while ((lf = pending.find('\n')) == std::string::npos) {
                pollfd q{c, POLLIN, 0};
                if (::poll(&q, 1, 10000) != 1)
                    goto done;
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    goto done;
                m_received.append(buf, static_cast<size_t>(n));
                pending.append(buf, static_cast<size_t>(n));
            }
            std::string line = pending.substr(0, lf + 1);
            pending.erase(0, lf + 1);
            if (inData) {
                data += line;
                if (line == ".\r\n") {
                    m_messages.push_back(data);
                    data.clear();
                    inData = false;
                    std::string reply = m_handler ? m_handler(".") : std::string();
                    writeAll(c, reply.empty() ? "250 2.0.0 queued\r\n" : reply);
                }
                continue;
            }
            std::string command = line;
            while (!command.empty() && (command.back() == '\n' || command.back() == '\r'))
                command.pop_back();
            std::string reply = m_handler ? m_handler(command) : std::string();
            std::string upper = command.substr(0, 4);
            for (char &ch : upper)
                ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
            if (reply.empty()) {
                if (upper == "DATA")
                    reply = "354 go ahead\r\n";
                else if (upper == "QUIT")
                    reply = "221 bye\r\n";
                else
                    reply = "250 OK\r\n";
            }
            if (reply == "close")
                break;
            writeAll(c, reply);
            if (reply.rfind("354", 0) == 0)
                inData = true;
            if (upper == "QUIT")
                break;
        }
    done:
        ::close(c);
    }

    Handler m_handler;
    std::string m_greeting;
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
    std::string m_received;
    std::vector<std::string> m_messages;
    bool m_accepted = false;
};

} // namespace vantrel::test
