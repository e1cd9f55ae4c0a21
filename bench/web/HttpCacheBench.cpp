// GETs of a 10 KB file answered by the response store and by the disk cache beside libsoup 3's
// SoupCache, and beside uncached GETs of the same file over one kept connection, all from the
// nginx of tests/servers/nginx.sh (/bench/cached/ is fresh for an hour). Each iteration makes
// VANTREL_BENCH_HTTP_CACHE_GETS GETs (default 10000); filling the caches is not timed.
#include "bench/BenchServers.h"
#include "bench/BenchWorkspace.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/XString.h"
#include "web/http/HttpControl.h"
#include "web/http/HttpResult.h"
#include "web/httpclient/HttpConnPool.h"

#include <benchmark/benchmark.h>

#if VANTREL_BENCH_HAVE_SOUP
#include <libsoup/soup.h>
#endif

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

std::string envOr(const char *name, const std::string &fallback) {
    const char *v = std::getenv(name);
    return v && *v ? v : fallback;
}

// nginx's plain port comes from the checkout's block (tests/servers/env.sh), at place 52.
int nginxPort() {
    return vantrel::bench::serverKit().port("VANTREL_NGINX_PORT", 52);
}

long getsPerIteration() {
    const long n =
        std::strtol(envOr("VANTREL_BENCH_HTTP_CACHE_GETS", "10000").c_str(), nullptr, 10);
    return n > 0 ? n : 10000;
}

bool nginxUp() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(nginxPort()));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    ::close(fd);
    return up;
}

std::string url(bool cached) {
    return "http://127.0.0.1:" + std::to_string(nginxPort()) +
           (cached ? "/bench/cached/10kb.txt" : "/bench/10kb.txt");
}

enum class Ours { Store, Disk, Uncached };

void runOurs(benchmark::State &state, Ours kind) {
    if (!nginxUp()) {
        state.SkipWithError("nginx not running (tests/servers/nginx.sh start)");
        return;
    }
    vantrel::bench::BenchWorkspace dir("vt-cache-bench");
    if (!dir.usable(state))
        return;
    // As an application keeps its Http object: one pool and settings for every GET.
    vantrel::HttpConnPool pool;
    vantrel::HttpControl settings;
    if (kind == Ours::Store) {
        vantrel::XString root;
        root.setFromUtf8(dir.dir().c_str());
        settings.responseStore.AddRoot(root);
    } else if (kind == Ours::Disk) {
        settings.cacheKind = 1;
        settings.diskCache.setRoot(0, dir.dir().c_str());
    }
    const std::string u = url(kind != Ours::Uncached);
    vantrel::DataBuffer body;
    vantrel::HttpResult result;
    vantrel::LogNull log;
    auto get = [&](bool fromCache) {
        return pool.getUrl(u.c_str(), settings, body, result, log) &&
               result.responseHeader.getStatusCode() == 200 && body.getSize() == 10240 &&
               (result.fromCache != 0) == fromCache;
    };
    if (!get(false)) {
        state.SkipWithError("the first GET failed");
        return;
    }
    const long n = getsPerIteration();
    for (auto _ : state) {
        for (long i = 0; i < n; ++i) {
            if (!get(kind != Ours::Uncached)) {
                state.SkipWithError("a GET failed or did not come from where it should");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * n * 10240);
}

void HttpCacheHit10KB_vantrel(benchmark::State &state) {
    runOurs(state, Ours::Store);
}
void HttpDiskCacheHit10KB_vantrel(benchmark::State &state) {
    runOurs(state, Ours::Disk);
}
void HttpCacheHit10KB_uncached(benchmark::State &state) {
    runOurs(state, Ours::Uncached);
}
BENCHMARK(HttpCacheHit10KB_vantrel)
    ->Name("HttpCacheHit10KB/vantrel")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(HttpCacheHit10KB_uncached)
    ->Name("HttpCacheHit10KB/uncached")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(HttpDiskCacheHit10KB_vantrel)
    ->Name("HttpDiskCacheHit10KB/vantrel")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(HttpCacheHit10KB_uncached)
    ->Name("HttpDiskCacheHit10KB/uncached")
    ->Unit(benchmark::kMillisecond);

#if VANTREL_BENCH_HAVE_SOUP

// One GET through the session's asynchronous API, the main context run until it is done: the
// way libsoup 3 answers from its SoupCache (its synchronous API always goes to the network).
struct SoupGet {
    GBytes *bytes = nullptr;
    bool done = false;
};

void soupFinished(GObject *source, GAsyncResult *result, gpointer data) {
    auto *get = static_cast<SoupGet *>(data);
    GError *error = nullptr;
    get->bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
    if (error)
        g_error_free(error);
    get->done = true;
}

// libsoup's session with its SoupCache feature: the GETs after the first are answered from the
// cache, which a connection id of 0 confirms. Both sides ask for the body without content
// coding (libsoup's content decoder is taken out of the session).
void HttpCacheHit10KB_libsoup(benchmark::State &state) {
    if (!nginxUp()) {
        state.SkipWithError("nginx not running (tests/servers/nginx.sh start)");
        return;
    }
    vantrel::bench::BenchWorkspace dir("vt-soup-bench");
    if (!dir.usable(state))
        return;
    SoupSession *session = soup_session_new();
    soup_session_remove_feature_by_type(session, SOUP_TYPE_CONTENT_DECODER);
    SoupCache *cache = soup_cache_new(dir.dir().c_str(), SOUP_CACHE_SINGLE_USER);
    soup_session_add_feature(session, SOUP_SESSION_FEATURE(cache));
    const std::string u = url(true);
    // Whether the GET succeeded; `network` tells whether it used a connection.
    auto get = [&](bool &network) {
        SoupMessage *msg = soup_message_new("GET", u.c_str());
        SoupGet result;
        soup_session_send_and_read_async(session, msg, G_PRIORITY_DEFAULT, nullptr, soupFinished,
                                         &result);
        while (!result.done)
            g_main_context_iteration(nullptr, TRUE);
        const bool ok = result.bytes && soup_message_get_status(msg) == SOUP_STATUS_OK &&
                        g_bytes_get_size(result.bytes) == 10240;
        network = soup_message_get_connection_id(msg) != 0;
        if (result.bytes)
            g_bytes_unref(result.bytes);
        g_object_unref(msg);
        return ok;
    };
    bool network = false;
    bool ok = get(network);
    // The cache's entry is complete once its writes have run.
    soup_cache_flush(cache);
    if (!ok)
        state.SkipWithError("libsoup's first GET failed");
    else if (!(ok = get(network) && !network))
        state.SkipWithError("libsoup's second GET did not come from its cache");
    const long n = getsPerIteration();
    if (ok) {
        for (auto _ : state) {
            for (long i = 0; i < n && ok; ++i)
                ok = get(network) && !network;
            if (!ok) {
                state.SkipWithError("a libsoup GET failed or used the network");
                break;
            }
        }
        state.SetItemsProcessed(state.iterations() * n);
        state.SetBytesProcessed(state.iterations() * n * 10240);
    }
    g_object_unref(cache);
    g_object_unref(session);
}
BENCHMARK(HttpCacheHit10KB_libsoup)
    ->Name("HttpCacheHit10KB/libsoup")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(HttpCacheHit10KB_libsoup)
    ->Name("HttpDiskCacheHit10KB/libsoup")
    ->Unit(benchmark::kMillisecond);

#endif

} // namespace
