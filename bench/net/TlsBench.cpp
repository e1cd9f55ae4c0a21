// Bulk TLS over loopback against one `openssl s_server`: our channel (records through our
// socket and memory BIOs) beside an OpenSSL client on a socket BIO. Receive fetches a file from
// s_server -WWW; send writes into s_server -quiet, which reads and drops. The size of each
// transfer is VANTREL_BENCH_TLS_MB megabytes (default 8); connection set-up is not timed.
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"
#include "net/SChannel.h"
#include "platform/tls/TlsPeerChain.h"
#include "tests/support/ChildProcess.h"

#include "bench/BenchServers.h"
#include "bench/BenchWorkspace.h"

#include <benchmark/benchmark.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Times bulk receive and send over TLS on loopback, once through SChannel and once through a plain
// OpenSSL client. Servers is built on the first call of get() and starts two s_server processes,
// one serving a generated file and one swallowing input; each benchmark asks ready() before it
// connects. The receive benchmarks open a new connection for each iteration with the clock paused,
// while the send benchmarks keep one connection for the whole run. Both clients are given the same
// CA file and the host name localhost.
constexpr const char *kFileName = "bulk.bin";

size_t transferSize() {
    const char *mb = std::getenv("VANTREL_BENCH_TLS_MB");
    // Unset, zero, negative or non-numeric values all give 8, and the shift turns megabytes into
    // bytes: 4 becomes 4 194 304. The result is a whole number of MiB, so the 1 MiB blocks written
    // by Servers add up to it exactly.
    long n = mb ? std::strtol(mb, nullptr, 10) : 8;
    return static_cast<size_t>(n > 0 ? n : 8) << 20;
}

// The test CA of this checkout's server kit, which issued s_server's certificate.
std::string caPath() { return vantrel::bench::serverKit().caPath(); }

// Returns a connected descriptor that the caller must close, or -1 after closing its own.
int connectLoopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The two s_servers, started once for all the benchmarks of this file.
class Servers {
public:
    // The local static is built on the first call and destroyed at program exit. A failed start
    // still returns an object, so callers have to ask ready().
    static Servers &get() {
        static Servers servers;
        return servers;
    }
    // A port stays 0 until a probe has connected to it, so this is true only once both servers
    // could be reached.
    bool ready() const { return m_wwwPort > 0 && m_sinkPort > 0; }
    // Why the servers are not ready.
    const char *why() const { return m_why.c_str(); }
    int wwwPort() const { return m_wwwPort; }
    int sinkPort() const { return m_sinkPort; }
    size_t size() const { return m_size; }

private:
    Servers() : m_size(transferSize()) {
        if (!m_work.made()) {
            m_why = m_work.error();
            return;
        }
        m_dir = m_work.dir();
        {
            std::ofstream out(m_dir + "/" + kFileName, std::ios::binary);
            std::vector<char> block(1 << 20);
            // The shifted term changes every 256 bytes, so the pattern does not simply repeat with
            // the low byte of i: offset 0 holds 0 and offset 256 holds 1.
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = static_cast<char>((i * 131) ^ (i >> 8));
            for (size_t done = 0; done < m_size; done += block.size())
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            // Flushing here brings out a failed write, such as on a full disk, before a server is
            // started on a short file.
            if (!out.flush()) {
                m_why = "cannot write " + m_dir + "/" + kFileName;
                return;
            }
        }
        const std::string script = std::string(VANTREL_SOURCE_DIR) + "/tests/servers/s_server.sh";
        int www = vantrel::bench::freeLoopbackPort();
        int sink = vantrel::bench::freeLoopbackPort();
        // With -WWW, s_server opens the requested path relative to its working directory, so this
        // child is also given m_dir, where bulk.bin lies.
        m_www = std::make_unique<vantrel::test::ChildProcess>(
            std::vector<std::string>{"bash", script, "run", "valid", "-WWW", "-quiet"},
            m_dir + "/www.out",
            std::vector<std::pair<std::string, std::string>>{
                {"VANTREL_TLS_PORT", std::to_string(www)}},
            m_dir);
        m_sink = std::make_unique<vantrel::test::ChildProcess>(
            std::vector<std::string>{"bash", script, "run", "valid", "-quiet"}, m_dir + "/sink.out",
            std::vector<std::pair<std::string, std::string>>{
                {"VANTREL_TLS_PORT", std::to_string(sink)}});
        // Sleeps 20 ms up to 300 times, so the wait is given up after about 6 seconds. A port that
        // has answered is not probed again; if either is still 0 at the end, m_why keeps its
        // initial text.
        for (int i = 0; i < 300 && !ready(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!m_wwwPort && probe(www))
                m_wwwPort = www;
            if (!m_sinkPort && probe(sink))
                m_sinkPort = sink;
        }
    }
    ~Servers() {
        // The servers end before their directory goes.
        m_www.reset();
        m_sink.reset();
    }
    static bool probe(int port) {
        int fd = connectLoopback(port);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }

    size_t m_size;
    vantrel::bench::BenchWorkspace m_work{"vantrel-tlsbench"};
    std::string m_dir;
    // Preset for the case of a server that does not answer in time; the earlier failures overwrite
    // it.
    std::string m_why = "s_server did not start (is openssl installed?)";
    std::unique_ptr<vantrel::test::ChildProcess> m_www;
    std::unique_ptr<vantrel::test::ChildProcess> m_sink;
    int m_wwwPort = 0;
    int m_sinkPort = 0;
};

const std::string &request() {
    static const std::string r = std::string("GET /") + kFileName + " HTTP/1.0\r\n\r\n";
    return r;
}

// The OpenSSL peer: a client on a socket BIO with the same trust and name check.
class OpenSslClient {
public:
    explicit OpenSslClient(int port) {
        m_ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
        SSL_CTX_load_verify_locations(m_ctx, caPath().c_str(), nullptr);
        SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
        m_fd = connectLoopback(port);
        m_ssl = SSL_new(m_ctx);
        // The first call sends the name in the handshake, and the second makes verification fail
        // if the certificate is for another name.
        SSL_set_tlsext_host_name(m_ssl, "localhost");
        SSL_set1_host(m_ssl, "localhost");
        SSL_set_fd(m_ssl, m_fd);
        m_ok = m_fd >= 0 && SSL_connect(m_ssl) == 1;
    }
    // SSL_shutdown is called only after a completed handshake. SSL_set_fd does not hand over
    // ownership of the descriptor, so it is closed separately, after SSL_free.
    ~OpenSslClient() {
        if (m_ok)
            SSL_shutdown(m_ssl);
        SSL_free(m_ssl);
        SSL_CTX_free(m_ctx);
        if (m_fd >= 0)
            ::close(m_fd);
        // Errors left in this thread's queue could be mistaken by a later SSL call for its own.
        ERR_clear_error();
    }
    bool ok() const { return m_ok; }
    SSL *ssl() { return m_ssl; }

private:
    SSL_CTX *m_ctx = nullptr;
    SSL *m_ssl = nullptr;
    int m_fd = -1;
    bool m_ok = false;
};

bool openChannel(vantrel::SChannel &ch, int port, vantrel::LogBase &log) {
    vantrel::platform::setTlsExtraTrustFile(caPath().c_str());
    ch.setHostName("localhost");
    ch.setPort(port);
    return ch.connectSecure(log);
}

void TlsReceive_vantrel(benchmark::State &state) {
    Servers &servers = Servers::get();
    if (!servers.ready()) {
        state.SkipWithError(servers.why());
        return;
    }
    vantrel::LogNull log;
    vantrel::DataBuffer out;
    for (auto _ : state) {
        state.PauseTiming();
        vantrel::SChannel ch;
        bool ok =
            openChannel(ch, servers.wwwPort(), log) &&
            ch.sendBytes(request().data(), static_cast<uint32_t>(request().size()), log, nullptr);
        state.ResumeTiming();
        size_t got = 0;
        bool closed = false;
        // If the set-up failed, ok is false, the loop is skipped and got stays 0, so the size
        // check below reports that case too. The HTTP header counts towards got, and the loop ends
        // at the size without waiting for the server to close.
        while (ok && !closed && got < servers.size()) {
            ok = ch.receiveDecrypted(out, closed, log);
            got += out.getSize();
        }
        if (got < servers.size()) {
            state.SkipWithError("receive failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * servers.size()));
}

void TlsReceive_openssl(benchmark::State &state) {
    Servers &servers = Servers::get();
    if (!servers.ready()) {
        state.SkipWithError(servers.why());
        return;
    }
    std::vector<unsigned char> buffer(1 << 16);
    for (auto _ : state) {
        state.PauseTiming();
        OpenSslClient client(servers.wwwPort());
        bool ok = client.ok() &&
                  SSL_write(client.ssl(), request().data(), static_cast<int>(request().size())) > 0;
        state.ResumeTiming();
        size_t got = 0;
        while (ok && got < servers.size()) {
            int n = SSL_read(client.ssl(), buffer.data(), static_cast<int>(buffer.size()));
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        if (got < servers.size()) {
            state.SkipWithError("receive failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * servers.size()));
}

void TlsSend_vantrel(benchmark::State &state) {
    Servers &servers = Servers::get();
    vantrel::LogNull log;
    vantrel::SChannel ch;
    if (!servers.ready() || !openChannel(ch, servers.sinkPort(), log)) {
        state.SkipWithError("no channel to s_server");
        return;
    }
    std::vector<unsigned char> data(servers.size(), 'v');
    for (auto _ : state) {
        if (!ch.sendBytes(data.data(), static_cast<uint32_t>(data.size()), log, nullptr)) {
            state.SkipWithError("send failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * servers.size()));
}

void TlsSend_openssl(benchmark::State &state) {
    Servers &servers = Servers::get();
    if (!servers.ready()) {
        state.SkipWithError(servers.why());
        return;
    }
    OpenSslClient client(servers.sinkPort());
    if (!client.ok()) {
        state.SkipWithError("no connection to s_server");
        return;
    }
    std::vector<unsigned char> data(servers.size(), 'v');
    for (auto _ : state) {
        // SSL_write takes an int length and returns how much it took, so the data goes in pieces
        // of at most 1 MiB: the default 8 MiB needs at least eight calls.
        for (size_t done = 0; done < data.size();) {
            int n = SSL_write(client.ssl(), data.data() + done,
                              static_cast<int>(std::min<size_t>(data.size() - done, 1 << 20)));
            if (n <= 0) {
                state.SkipWithError("send failed");
                return;
            }
            done += static_cast<size_t>(n);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * servers.size()));
}

} // namespace

// Part of the work is done in s_server and part is waiting on the socket, so rates are taken from
// elapsed time and not from this process's CPU time.
BENCHMARK(TlsReceive_vantrel)->Name("TlsReceive/vantrel")->UseRealTime();
BENCHMARK(TlsReceive_openssl)->Name("TlsReceive/openssl")->UseRealTime();
BENCHMARK(TlsSend_vantrel)->Name("TlsSend/vantrel")->UseRealTime();
BENCHMARK(TlsSend_openssl)->Name("TlsSend/openssl")->UseRealTime();
