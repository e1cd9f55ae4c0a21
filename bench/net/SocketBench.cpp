// Bulk receive over loopback: our socket's exact reader against a plain recv loop, each fed by
// a sender thread that writes without pause.
#include "foundation/log/LogNull.h"
#include "net/VantrelSocket.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Measures how fast 8 MiB blocks can be pulled from a loopback TCP connection. Each benchmark
// builds its own Sender, connects to its port and fills the same block again and again while the
// Sender's thread keeps the stream full. The receiver must go away before the Sender is destroyed,
// because that is what ends a send blocked on a full buffer.
constexpr size_t kBlock = 8u << 20;

// A listener on 127.0.0.1 whose thread accepts one connection and sends until the receiver
// goes away.
class Sender {
public:
    Sender() {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listen, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        ::listen(m_listen, 1);
        // The bind asked for port 0, so the kernel chose a free port, and its number has to be
        // read back before anyone can connect.
        socklen_t len = sizeof sa;
        ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&sa), &len);
        m_port = ntohs(sa.sin_port);
        m_thread = std::thread([this] {
            // The wait for a client is limited to 10 seconds, so that a benchmark whose connect
            // failed can still join this thread.
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 10000) != 1)
                return;
            int fd = ::accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                return;
            std::vector<char> chunk(256 * 1024, 'v');
            while (!m_stop.load()) {
                // Without MSG_NOSIGNAL, writing to a receiver that has gone would raise SIGPIPE
                // and end the whole process.
                if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0)
                    break;
            }
            ::close(fd);
        });
    }
    // m_stop is looked at only between two sends, so it cannot wake a blocked one. The listener is
    // closed after the join because the thread may still be polling it.
    ~Sender() {
        m_stop.store(true);
        m_thread.join();
        ::close(m_listen);
    }
    uint16_t port() const { return m_port; }

private:
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void SocketReceive_vantrel(benchmark::State &state) {
    Sender sender;
    vantrel::VantrelSocket socket;
    vantrel::LogNull log;
    bool notFound = false;
    if (!socket.connect("127.0.0.1", sender.port(), log, notFound)) {
        state.SkipWithError("connect failed");
        return;
    }
    std::vector<unsigned char> block(kBlock);
    for (auto _ : state) {
        if (!socket.receiveFully(block.data(), kBlock, log, nullptr)) {
            state.SkipWithError("receive failed");
            break;
        }
        benchmark::DoNotOptimize(block.data());
    }
    socket.close();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

void SocketReceive_recv(benchmark::State &state) {
    Sender sender;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(sender.port());
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        ::close(fd);
        state.SkipWithError("connect failed");
        return;
    }
    std::vector<unsigned char> block(kBlock);
    for (auto _ : state) {
        size_t got = 0;
        while (got < kBlock) {
            // recv may hand over fewer bytes than asked for, so each call continues at got until
            // all 8 388 608 are in.
            ssize_t n = ::recv(fd, block.data() + got, kBlock - got, 0);
            if (n <= 0) {
                state.SkipWithError("recv failed");
                break;
            }
            got += static_cast<size_t>(n);
        }
        benchmark::DoNotOptimize(block.data());
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
}

} // namespace

BENCHMARK(SocketReceive_vantrel)->Name("SocketReceive/vantrel")->UseRealTime();
BENCHMARK(SocketReceive_recv)->Name("SocketReceive/recv")->UseRealTime();
