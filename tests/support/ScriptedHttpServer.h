/*
 * Plays the server side of an HTTP client's test on a loopback port that the system picks. The
 * constructor listens before it returns, so a client may connect at once; run() accepts and hands
 * each connection to serve(), which loops over readRequest(), the handler and the write of its
 * reply. The mutex guards the request list as well as the handler call, while the stop flag and
 * the connection count are atomic. Waits for input last 50 ms at a time, so the threads notice the
 * destructor's flag.
 */
#pragma once
// A loopback HTTP/1.1 server for client tests: it serves each connection on a thread of its
// own, reads each request (header and Content-Length body) and answers what the test's handler
// returns (the handler runs under a lock, one request at a time).
#include "tests/support/LoopbackPeer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::test {

class ScriptedHttpServer {
public:
    struct Request {
        // The request as received: request line, header block and body.
        std::string raw;
        // The connection's number (from 0) and the request's number on it (from 0).
        int connection = 0;
        int onConnection = 0;
        std::string line() const { return raw.substr(0, raw.find("\r\n")); }
        // Takes the name with its colon and matches case exactly. The CR LF in front ties the
        // match to the start of a line, and a hit in the body does not count.
        bool hasHeader(const std::string &nameColon) const {
            const size_t end = raw.find("\r\n\r\n");
            return raw.find("\r\n" + nameColon) < end;
        }
    };
    struct Reply {
        std::string bytes;
        // Close the connection after sending.
        bool close = false;
    };
    using Handler = std::function<Reply(const Request &)>;

    explicit ScriptedHttpServer(Handler handler) : m_handler(std::move(handler)) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // The port stays 0, so bind picks a free one and getsockname below reads it back.
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        ::listen(m_fd, 16);
        socklen_t len = sizeof sa;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&sa), &len);
        m_port = ntohs(sa.sin_port);
        // Started in the body, when the socket is ready and the members declared after m_thread
        // exist as well.
        m_thread = std::thread([this] { run(); });
    }
    ~ScriptedHttpServer() {
        m_stop = true;
        // The accept thread goes first: it alone adds to m_workers, so after this join the vector
        // can be walked without a lock.
        m_thread.join();
        for (auto &t : m_workers)
            t.join();
        ::close(m_fd);
    }
    int port() const { return m_port; }
    // The handler must not call this, because it already runs under m_mutex, which is not
    // recursive.
    std::vector<Request> requests() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    int connections() const { return m_connections; }

private:
    void run() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1)
                continue;
            int c = ::accept(m_fd, nullptr, nullptr);
            if (c < 0)
                continue;
            const int number = m_connections++;
            m_workers.emplace_back([this, c, number] {
                serve(c, number);
                ::close(c);
            });
        }
    }
    // False when the client went away or nothing came within the time limit.
    bool readRequest(int c, std::string &buffer, std::string &raw) {
        // Each turn either cuts a complete request off the front of the buffer or waits for more
        // bytes. With the blank line at 40 and a Content-Length of 5, the request is complete at
        // 40 + 4 + 5 = 49 bytes; what follows stays for the next call.
        for (;;) {
            const size_t end = buffer.find("\r\n\r\n");
            if (end != std::string::npos) {
                size_t length = 0;
                const size_t at = buffer.find("\r\nContent-Length: ");
                if (at != std::string::npos && at < end)
                    length = std::stoul(buffer.substr(at + 18));
                if (buffer.size() >= end + 4 + length) {
                    raw = buffer.substr(0, end + 4 + length);
                    buffer.erase(0, raw.size());
                    return true;
                }
            }
            pollfd p{c, POLLIN, 0};
            int ready = 0;
            while (!m_stop && (ready = ::poll(&p, 1, 50)) == 0) {
            }
            if (ready != 1)
                return false;
            char block[4096];
            const ssize_t n = ::recv(c, block, sizeof block, 0);
            if (n <= 0)
                return false;
            buffer.append(block, static_cast<size_t>(n));
        }
    }
    void serve(int c, int connection) {
        std::string buffer;
        for (int i = 0;; ++i) {
            Request r;
            if (!readRequest(c, buffer, r.raw))
                return;
            r.connection = connection;
            r.onConnection = i;
            Reply reply;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Recorded before the handler answers, so a client that has its reply finds the
                // request in requests().
                m_requests.push_back(r);
                reply = m_handler(r);
            }
            writeAll(c, reply.bytes);
            if (reply.close)
                return;
        }
    }

    Handler m_handler;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::mutex m_mutex;
    std::vector<Request> m_requests;
    std::thread m_thread;
    std::vector<std::thread> m_workers;
};

// A response with a Content-Length body.
inline std::string httpResponse(int status, const std::string &body,
                                const std::string &fields = {}) {
    // `fields` needs a CR LF after each of its fields. Status 200 with body "hi" gives the status
    // line, "Content-Length: 2", a blank line and "hi".
    return "HTTP/1.1 " + std::to_string(status) + " X\r\n" + fields +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

} // namespace vantrel::test
