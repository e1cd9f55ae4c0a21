// HTTP/1.1 GETs over one kept connection to the nginx of tests/servers/nginx.sh, plain and TLS:
// our pool and client (the Http* families) and the public Vantrel::Http's QuickGet on one object
// kept across iterations (the HttpQuickGet* families), each beside libcurl (an easy handle
// reused, HTTP/1.1). A 1 MiB file, and VANTREL_BENCH_HTTP_SMALL_GETS small files (default 200)
// per iteration. Connection set-up is not timed.
#include "bench/BenchServers.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "platform/tls/TlsPeerChain.h"
#include "web/http/HttpControl.h"
#include "web/http/HttpResult.h"
#include "web/httpclient/HttpConnPool.h"

#include <Vantrel/Http.h>

#include <benchmark/benchmark.h>

#if VANTREL_BENCH_HAVE_CURL
#include <curl/curl.h>
#endif

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// A variable that is set but empty counts as unset.
std::string envOr(const char *name, const std::string &fallback) {
    const char *v = std::getenv(name);
    return v && *v ? v : fallback;
}

// nginx's ports come from the checkout's block (tests/servers/env.sh), its first at place 52.
int nginxPort(int offset) {
    // Offset 0 is the plain port and offset 1 the TLS port, as url() uses them.
    return vantrel::bench::serverKit().port("VANTREL_NGINX_PORT", 52) + offset;
}

std::string caPath() {
    return vantrel::bench::serverKit().caPath();
}

// Zero, negative or non-numeric values give 200, so an iteration makes at least one GET.
long smallGets() {
    const long n = std::strtol(envOr("VANTREL_BENCH_HTTP_SMALL_GETS", "200").c_str(), nullptr, 10);
    return n > 0 ? n : 200;
}

// Tries a TCP connection to the plain port on loopback and drops it again; no request is sent and
// the TLS port is not tried. When no socket can be made, connect fails on the invalid descriptor
// and the answer is false.
bool nginxUp() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(nginxPort(0)));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    ::close(fd);
    return up;
}

std::string url(bool tls, const char *file) {
    return std::string(tls ? "https://localhost:" : "http://localhost:") +
           std::to_string(nginxPort(tls ? 1 : 0)) + "/bench/" + file;
}

// Our side: one pool and settings for all iterations, as an application keeps its Http object.
class Ours {
public:
    // The trust file is set through a free function and not on the pool, so it is not tied to this
    // object. The destructor resets it with nullptr, which means that two of these objects should
    // not overlap in time.
    explicit Ours(bool tls) {
        vantrel::platform::setTlsExtraTrustFile(caPath().c_str());
        (void)tls;
    }
    ~Ours() { vantrel::platform::setTlsExtraTrustFile(nullptr); }
    // Adds the body size to bytes on success and leaves it alone on failure. Log and result are
    // cleared first, so neither carries anything over from the GET before.
    bool get(const std::string &u, size_t &bytes) {
        m_log.clearLog();
        m_result.clear();
        if (!m_pool.getUrl(u.c_str(), m_settings, m_body, m_result, m_log) ||
            m_result.responseHeader.getStatusCode() != 200)
            return false;
        bytes += m_body.getSize();
        return true;
    }

private:
    // Lives as long as the object, which is what lets one connection serve all the GETs of a
    // benchmark.
    vantrel::HttpConnPool m_pool;
    vantrel::HttpControl m_settings;
    vantrel::HttpResult m_result;
    vantrel::DataBuffer m_body;
    vantrel::Logger m_log;
};

// The public class, one object for all iterations; a GET answers the body as a byte array.
class Public {
public:
    explicit Public(bool tls) : m_trust(tls) {}
    bool get(const std::string &u, size_t &bytes) {
        // The URL is made once, as a program keeps the one it fetches again.
        if (m_urlText != u) {
            m_urlText = u;
            m_url = Vantrel::String(u);
        }
        const Vantrel::ByteArray body = m_http.QuickGet(m_url);
        // An empty body counts as a failure, so this class suits files that have content.
        if (body.empty() || m_http.get_LastStatus() != 200)
            return false;
        bytes += body.size();
        return true;
    }

private:
    // Used for its trust file alone; its own pool makes no GET here. Being the first member, it is
    // built before m_http and destroyed after it, so the trust file is set for the whole life of
    // m_http.
    Ours m_trust;
    Vantrel::Http m_http;
    std::string m_urlText;
    Vantrel::String m_url;
};

// Client needs a constructor taking the TLS flag and a get(url, bytes) that returns false on
// failure; Ours and Public both fit.
template <class Client>
void runOurs(benchmark::State &state, bool tls, const char *file, long perIteration) {
    if (!nginxUp()) {
        state.SkipWithError("nginx not running (tests/servers/nginx.sh start)");
        return;
    }
    Client ours(tls);
    const std::string u = url(tls, file);
    size_t bytes = 0;
    // This GET opens the connection, and for TLS does the handshake, before the timed loop starts.
    if (!ours.get(u, bytes)) {
        state.SkipWithError("the first GET failed");
        return;
    }
    // Drops the bytes of the untimed GET, so that the throughput covers the loop alone.
    bytes = 0;
    for (auto _ : state) {
        for (long i = 0; i < perIteration; ++i) {
            if (!ours.get(u, bytes)) {
                state.SkipWithError("a GET failed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * perIteration);
    // The sum already spans all iterations and is not multiplied again, unlike the item count: 10
    // iterations of 200 GETs make 2000 items.
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

template <class Client> void Get1MB(benchmark::State &state) {
    runOurs<Client>(state, false, "1mb.txt", 1);
}
template <class Client> void Get1MBTls(benchmark::State &state) {
    runOurs<Client>(state, true, "1mb.txt", 1);
}
template <class Client> void SmallGets(benchmark::State &state) {
    runOurs<Client>(state, false, "small.txt", smallGets());
}
template <class Client> void SmallGetsTls(benchmark::State &state) {
    runOurs<Client>(state, true, "small.txt", smallGets());
}
BENCHMARK(Get1MB<Ours>)->Name("HttpGet1MB/vantrel")->Unit(benchmark::kMillisecond);
BENCHMARK(Get1MBTls<Ours>)->Name("HttpGet1MBTls/vantrel")->Unit(benchmark::kMillisecond);
BENCHMARK(SmallGets<Ours>)->Name("HttpSmallGets/vantrel")->Unit(benchmark::kMillisecond);
BENCHMARK(SmallGetsTls<Ours>)->Name("HttpSmallGetsTls/vantrel")->Unit(benchmark::kMillisecond);
BENCHMARK(Get1MB<Public>)->Name("HttpQuickGet1MB/vantrel")->Unit(benchmark::kMillisecond);
BENCHMARK(Get1MBTls<Public>)->Name("HttpQuickGet1MBTls/vantrel")->Unit(benchmark::kMillisecond);
BENCHMARK(SmallGets<Public>)->Name("HttpQuickGetSmall/vantrel")->Unit(benchmark::kMillisecond);
BENCHMARK(SmallGetsTls<Public>)
    ->Name("HttpQuickGetSmallTls/vantrel")
    ->Unit(benchmark::kMillisecond);

#if VANTREL_BENCH_HAVE_CURL

// Must return the full byte count, since libcurl takes any other value as a write error.
size_t collect(char *data, size_t size, size_t n, void *user) {
    static_cast<std::string *>(user)->append(data, size * n);
    return size * n;
}

void runCurl(benchmark::State &state, bool tls, const char *file, long perIteration) {
    if (!nginxUp()) {
        state.SkipWithError("nginx not running (tests/servers/nginx.sh start)");
        return;
    }
    CURL *curl = curl_easy_init();
    // The handle keeps a pointer to this string, so it has to outlive the transfers. It is emptied
    // before each GET, as collect() appends.
    std::string body;
    const std::string u = url(tls, file);
    const std::string ca = caPath();
    curl_easy_setopt(curl, CURLOPT_URL, u.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    auto get = [&](size_t &bytes) {
        body.clear();
        long status = 0;
        // By default curl_easy_perform also returns CURLE_OK for an answer such as 404, so the
        // status is checked on its own.
        if (curl_easy_perform(curl) != CURLE_OK ||
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200)
            return false;
        bytes += body.size();
        return true;
    };
    size_t bytes = 0;
    // As on our side, the first GET sets up the connection untimed, and the handle then keeps it
    // for the loop.
    if (!get(bytes)) {
        state.SkipWithError("the first libcurl GET failed");
        curl_easy_cleanup(curl);
        return;
    }
    bytes = 0;
    for (auto _ : state) {
        for (long i = 0; i < perIteration; ++i) {
            if (!get(bytes)) {
                state.SkipWithError("a libcurl GET failed");
                // The handle is a plain pointer without an owner, so each early return after its
                // creation has to free it.
                curl_easy_cleanup(curl);
                return;
            }
        }
    }
    curl_easy_cleanup(curl);
    state.SetItemsProcessed(state.iterations() * perIteration);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void HttpGet1MB_libcurl(benchmark::State &state) {
    runCurl(state, false, "1mb.txt", 1);
}
void HttpGet1MBTls_libcurl(benchmark::State &state) {
    runCurl(state, true, "1mb.txt", 1);
}
void HttpSmallGets_libcurl(benchmark::State &state) {
    runCurl(state, false, "small.txt", smallGets());
}
void HttpSmallGetsTls_libcurl(benchmark::State &state) {
    runCurl(state, true, "small.txt", smallGets());
}
// The functions are registered twice, here and below under the HttpQuickGet names, so each family
// has its own libcurl row measured in the same run.
BENCHMARK(HttpGet1MB_libcurl)->Name("HttpGet1MB/libcurl")->Unit(benchmark::kMillisecond);
BENCHMARK(HttpGet1MBTls_libcurl)->Name("HttpGet1MBTls/libcurl")->Unit(benchmark::kMillisecond);
BENCHMARK(HttpSmallGets_libcurl)->Name("HttpSmallGets/libcurl")->Unit(benchmark::kMillisecond);
BENCHMARK(HttpSmallGetsTls_libcurl)
    ->Name("HttpSmallGetsTls/libcurl")
    ->Unit(benchmark::kMillisecond);
// The same peer beside the public class's rows.
BENCHMARK(HttpGet1MB_libcurl)->Name("HttpQuickGet1MB/libcurl")->Unit(benchmark::kMillisecond);
BENCHMARK(HttpGet1MBTls_libcurl)->Name("HttpQuickGet1MBTls/libcurl")->Unit(benchmark::kMillisecond);
BENCHMARK(HttpSmallGets_libcurl)->Name("HttpQuickGetSmall/libcurl")->Unit(benchmark::kMillisecond);
BENCHMARK(HttpSmallGetsTls_libcurl)
    ->Name("HttpQuickGetSmallTls/libcurl")
    ->Unit(benchmark::kMillisecond);

#endif

} // namespace
