// POP3 against this checkout's dovecot (tests/servers/dovecot.sh): our session driver beside
// libcurl's POP3 (one easy handle reused for every request) and Python's poplib, plain and
// over TLS.
//   Pop3Fetch     RETR of N messages of 50 KB, ours by the mail manager's fetchMultipleMime
//                 (its UIDL listing included), each handed out unstuffed
//                 (VANTREL_BENCH_POP3_MESSAGES, default 1000)
//   Pop3Uidl      the UIDL listing of M messages (VANTREL_BENCH_POP3_UIDLS, default 10000)
// and the same over TLS as Pop3FetchTls and Pop3UidlTls. Each run is timed from the connect to
// the last answer. The users "bench-pop3-fetch" and "bench-pop3-uidl" are filled once by
// tests/servers/pop3-box.py and kept; dovecot is started when it does not answer and stopped
// again when the program ends.
#include "bench/BenchServers.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "mail/mailman/MailMan.h"
#include "mail/pop3/PopCache.h"
#include "platform/tls/TlsPeerChain.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>

#if VANTREL_BENCH_HAVE_CURL
#include <curl/curl.h>
#endif

namespace {

using vantrel::bench::secondsSince;
using vantrel::bench::countFromEnv;
using vantrel::bench::run;

// Times fetching and listing a POP3 mailbox with three clients, each plain and over TLS. The
// benchmark bodies begin with skipUnlessReady, whose first call builds the one Server object: it
// gets dovecot running, fills both mailboxes and registers the CA file, all before a clock starts.
// The small functions named after an operation and a client only pick the TLS flag and pass on to
// fetch, uidl, curlFetch, curlUidl or poplib. These measure each session themselves and hand the
// seconds to the library, so the registrations at the end must ask for manual time.
constexpr const char *kFetchUser = "bench-pop3-fetch";
constexpr const char *kUidlUser = "bench-pop3-uidl";
// The poplib script further down holds the same password as a literal, so the two have to be
// changed together.
constexpr const char *kPassword = "vtpass-1";

// Used both to fill the mailbox and to check or drive the fetches, so the two sides cannot drift
// apart within a run.
int fetchCount() {
    return countFromEnv("VANTREL_BENCH_POP3_MESSAGES", 1000);
}

int uidlCount() {
    return countFromEnv("VANTREL_BENCH_POP3_UIDLS", 10000);
}

// The checkout's dovecot and the two bench users, made ready once for the whole run.
class Server {
public:
    // The object is built once, by the first benchmark that asks. A setup that failed is not tried
    // again; later benchmarks find the same reason in why(). It is destroyed at program exit, and
    // the DovecotRun it holds goes with it.
    static Server &get() {
        static Server server;
        return server;
    }
    bool ready() const { return m_ready; }
    const char *why() const { return m_why.c_str(); }
    // The ports stay 0 until the constructor has read them from the kit, so ask for one only after
    // ready() has returned true.
    int port(bool tls) const { return tls ? m_pop3sPort : m_pop3Port; }
    const std::string &caPath() const { return m_caPath; }

private:
    // Runs the setup in the order its steps depend on each other: ports, server, mailboxes, trust
    // file. The first step that fails stores its reason in m_why and returns, which leaves m_ready
    // false.
    Server() {
        const vantrel::bench::ServerKit &kit = vantrel::bench::serverKit();
        if (!kit.error.empty()) {
            m_why = kit.error;
            return;
        }
        m_pop3Port = kit.port("VANTREL_POP3_PORT", 2);
        m_pop3sPort = kit.port("VANTREL_POP3S_PORT", 3);
        m_caPath = kit.caPath();
        // Held in an optional because the ports are not known until the kit has been read, so it
        // cannot be built along with the other members.
        m_dovecot.emplace(std::initializer_list<int>{m_pop3Port, m_pop3sPort},
                          "dovecot did not start (install dovecot-core dovecot-pop3d)");
        if (!m_dovecot->up()) {
            m_why = m_dovecot->error();
            return;
        }
        const std::string box = "python3 " + vantrel::bench::ServerKit::script("pop3-box.py");
        // Both boxes are filled through the shell, with the script's normal output thrown away. If
        // the first fill fails the second is not started. The listing box gets much smaller
        // messages, as its benchmarks never retrieve one.
        if (!run(box + " fill " + kFetchUser + " --sized " + std::to_string(fetchCount()) +
                 " 50000 >/dev/null") ||
            !run(box + " fill " + kUidlUser + " --sized " + std::to_string(uidlCount()) +
                 " 200 >/dev/null")) {
            m_why = "pop3-box.py could not fill the mailboxes";
            return;
        }
        // Only our own client needs this setting; libcurl and poplib are given the same CA path
        // for each session.
        vantrel::platform::setTlsExtraTrustFile(m_caPath.c_str());
        m_ready = true;
    }
    // The body of a destructor runs before the members are destroyed, so m_caPath still exists
    // when the setting is taken back.
    ~Server() { vantrel::platform::setTlsExtraTrustFile(nullptr); }

    // Set as the last step of the constructor, so true means that every step before it succeeded.
    bool m_ready = false;
    std::string m_why;
    std::string m_caPath;
    int m_pop3Port = 0;
    int m_pop3sPort = 0;
    std::optional<vantrel::bench::DovecotRun> m_dovecot;
};

// Returns true when the caller has to return at once; the benchmark is then already marked as
// skipped, with the server's reason. Calling it first also keeps the whole server setup out of the
// measured time.
bool skipUnlessReady(benchmark::State &state) {
    if (Server::get().ready())
        return false;
    state.SkipWithError(Server::get().why());
    return true;
}

void point(vantrel::PopCache &cache, const char *user, bool tls) {
    cache.setServer(tls, tls ? "localhost" : "127.0.0.1", user, kPassword, false,
                    Server::get().port(tls), 30, 5);
}

// The mail manager's fetchMultipleMime of every UIDL of the box (listed before the clock
// starts): one session with its UIDL listing and a RETR per message, each text unstuffed.
void fetch(benchmark::State &state, bool tls) {
    if (skipUnlessReady(state))
        return;
    const int count = fetchCount();
    vantrel::LogNull log;
    vantrel::MailMan mm;
    mm.setPopSsl(tls);
    mm.setMailHost(tls ? "localhost" : "127.0.0.1");
    mm.setMailPort(Server::get().port(tls));
    mm.setPopUsername(kFetchUser);
    mm.setPopPassword(kPassword);
    mm.setReadTimeout(30);
    mm.setConnectTimeout(5);
    vantrel::ExtPtrArray uidls;
    // Besides collecting the UIDLs to ask for, this proves that the box holds exactly the expected
    // number of messages. Otherwise the rates below, which are computed from count, would be
    // wrong.
    if (!mm.getUidls(uidls, &log) || uidls.getSize() != count) {
        uidls.removeAllObjects();
        state.SkipWithError("our UIDL listing failed");
        return;
    }
    // Holds the total of one iteration, not a running sum: it is set to 0 in each round and
    // multiplied by the number of iterations at the end.
    int64_t bytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        vantrel::ExtPtrArray texts;
        const bool ok = mm.fetchMultipleMime(uidls, nullptr, &log, texts, false);
        // The clock is read straight after the fetch, so adding up the sizes and emptying the
        // array are not measured.
        const double seconds = secondsSince(start);
        bytes = 0;
        for (int i = 0; i < texts.getSize(); ++i)
            bytes += texts.elementAtT<vantrel::DataBuffer>(i)->getSize();
        // Taken before the array is emptied, because the check below still needs it.
        const int fetched = texts.getSize();
        texts.removeAllObjects();
        // A successful return is not enough: a session that delivered fewer texts would look
        // faster than it is.
        if (!ok || fetched != count) {
            state.SkipWithError("our fetch failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    uidls.removeAllObjects();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

void uidl(benchmark::State &state, bool tls) {
    if (skipUnlessReady(state))
        return;
    // Filled from the listing itself, so the item rate counts the UIDLs that were really returned.
    int count = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // A new cache in each round makes every iteration log in again instead of reusing a
        // session.
        vantrel::PopCache cache;
        vantrel::LogNull log;
        point(cache, kUidlUser, tls);
        vantrel::ExtPtrArray uidls;
        if (!cache.listUidls(uidls, log)) {
            state.SkipWithError("our UIDL failed");
            return;
        }
        count = uidls.getSize();
        uidls.removeAllObjects();
        // Closing the session falls inside the measured time here, since the clock is read on the
        // next line.
        cache.disconnect();
        state.SetIterationTime(secondsSince(start));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

void Pop3Fetch_vantrel(benchmark::State &state) {
    fetch(state, false);
}
void Pop3FetchTls_vantrel(benchmark::State &state) {
    fetch(state, true);
}
void Pop3Uidl_vantrel(benchmark::State &state) {
    uidl(state, false);
}
void Pop3UidlTls_vantrel(benchmark::State &state) {
    uidl(state, true);
}

#if VANTREL_BENCH_HAVE_CURL
// libcurl's write callback. It discards the data and adds its length to the int64_t passed as
// CURLOPT_WRITEDATA. It must return the full length, because libcurl takes any other value as an
// error and aborts the transfer.
size_t countBytes(char *, size_t size, size_t count, void *user) {
    *static_cast<int64_t *>(user) += static_cast<int64_t>(size * count);
    return size * count;
}

// One easy handle for the whole run, which keeps its connection.
CURL *curlHandle(const char *user, int64_t &bytes) {
    // The handle stores the address of bytes, so the caller's variable has to outlive the
    // transfers. The strings are copied by libcurl. The caller releases the handle with
    // curl_easy_cleanup.
    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_USERNAME, user);
    curl_easy_setopt(curl, CURLOPT_PASSWORD, kPassword);
    curl_easy_setopt(curl, CURLOPT_CAINFO, Server::get().caPath().c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, countBytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
    return curl;
}

// The URL ends in a slash so that a message number can be appended: with "7" added it retrieves
// message 7, and without a number it stands for a listing.
std::string curlUrl(bool tls) {
    return std::string(tls ? "pop3s://localhost:" : "pop3://127.0.0.1:") +
           std::to_string(Server::get().port(tls)) + "/";
}

void curlFetch(benchmark::State &state, bool tls) {
    if (skipUnlessReady(state))
        return;
    const int count = fetchCount();
    int64_t bytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bytes = 0;
        // Created after the clock has started, so that the connect and login made by the first
        // transfer are measured in every iteration.
        CURL *curl = curlHandle(kFetchUser, bytes);
        bool ok = true;
        // POP3 numbers its messages from 1. The first failed transfer ends the loop, and the error
        // is reported once the handle has been released.
        for (int n = 1; n <= count && ok; ++n) {
            const std::string url = curlUrl(tls) + std::to_string(n);
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            ok = curl_easy_perform(curl) == CURLE_OK;
        }
        // Read before the cleanup, which closes the connection and is therefore not measured.
        const double seconds = secondsSince(start);
        curl_easy_cleanup(curl);
        if (!ok) {
            state.SkipWithError("libcurl fetch failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

void curlUidl(benchmark::State &state, bool tls) {
    if (skipUnlessReady(state))
        return;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        int64_t bytes = 0;
        CURL *curl = curlHandle(kUidlUser, bytes);
        const std::string url = curlUrl(tls);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // For a URL without a message number libcurl sends LIST by default; this puts UIDL in its
        // place.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "UIDL");
        const bool ok = curl_easy_perform(curl) == CURLE_OK;
        const double seconds = secondsSince(start);
        curl_easy_cleanup(curl);
        if (!ok) {
            state.SkipWithError("libcurl UIDL failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    // The callback counts bytes and not lines, so the item rate relies on the number the mailbox
    // was filled to.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * uidlCount());
}

void Pop3Fetch_libcurl(benchmark::State &state) {
    curlFetch(state, false);
}
void Pop3FetchTls_libcurl(benchmark::State &state) {
    curlFetch(state, true);
}
void Pop3Uidl_libcurl(benchmark::State &state) {
    curlUidl(state, false);
}
void Pop3UidlTls_libcurl(benchmark::State &state) {
    curlUidl(state, true);
}
#endif

// poplib in one interpreter per iteration, which times its own session the same way.
const char *const kPoplib = R"PY(
import poplib, ssl, sys, time
mode, tls, port, ca, user, count = sys.argv[1], sys.argv[2] == "tls", int(sys.argv[3]), sys.argv[4], sys.argv[5], int(sys.argv[6])
t = time.perf_counter()
if tls:
    box = poplib.POP3_SSL("localhost", port, context=ssl.create_default_context(cafile=ca))
else:
    box = poplib.POP3("127.0.0.1", port)
box.user(user)
box.pass_("vtpass-1")
if mode == "fetch":
    for n in range(1, count + 1):
        assert box.retr(n)[1]
else:
    assert len(box.uidl()[1]) == count
print(time.perf_counter() - t)
box.quit()
)PY";

// Writes the script to a temporary file and starts one interpreter per iteration. The script
// prints the seconds between connecting and its last answer, and that number becomes the iteration
// time, so starting Python and importing its modules are left out. If one of the script's asserts
// fails, no number is printed and the benchmark is skipped.
void poplib(benchmark::State &state, const char *mode, bool tls) {
    if (skipUnlessReady(state))
        return;
    const bool isFetch = std::string(mode) == "fetch";
    const int count = isFetch ? fetchCount() : uidlCount();
    // Has to be a writable array, as mkstemp replaces the six X characters with the name it chose.
    char script[] = "/tmp/vantrel-poplib-XXXXXX";
    const int fd = mkstemp(script);
    // A failure here is only remembered. The loop reports it, so that the unlink after the loop
    // serves both outcomes.
    const bool written = fd >= 0 && write(fd, kPoplib, std::strlen(kPoplib)) > 0;
    if (fd >= 0)
        ::close(fd);
    // The order must match sys.argv[1] to sys.argv[6] in the script: mode, "tls" or "plain", port,
    // CA path, user and count.
    const std::string command = "python3 " + std::string(script) + " " + mode + " " +
                                (tls ? "tls " : "plain ") + std::to_string(Server::get().port(tls)) +
                                " " + Server::get().caPath() + " " +
                                (isFetch ? kFetchUser : kUidlUser) + " " + std::to_string(count);
    for (auto _ : state) {
        std::string out;
        double seconds = -1;
        // The tests run from left to right, so python3 is not started when the script could not be
        // written.
        if (!written || !run(command, &out) || std::sscanf(out.c_str(), "%lf", &seconds) != 1) {
            state.SkipWithError("python3 poplib failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    ::unlink(script);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
}

void Pop3Fetch_poplib(benchmark::State &state) {
    poplib(state, "fetch", false);
}
void Pop3FetchTls_poplib(benchmark::State &state) {
    poplib(state, "fetch", true);
}
void Pop3Uidl_poplib(benchmark::State &state) {
    poplib(state, "uidl", false);
}
void Pop3UidlTls_poplib(benchmark::State &state) {
    poplib(state, "uidl", true);
}

} // namespace

// Manual time makes the library use the value given to SetIterationTime; without it, it would
// measure the whole loop body, including Python's start.
#define VANTREL_POP3_BENCH(fn, name)                                                               \
    BENCHMARK(fn)->Name(name)->UseManualTime()->Unit(benchmark::kMillisecond)

VANTREL_POP3_BENCH(Pop3Fetch_vantrel, "Pop3Fetch/vantrel");
VANTREL_POP3_BENCH(Pop3Fetch_poplib, "Pop3Fetch/poplib");
VANTREL_POP3_BENCH(Pop3FetchTls_vantrel, "Pop3FetchTls/vantrel");
VANTREL_POP3_BENCH(Pop3FetchTls_poplib, "Pop3FetchTls/poplib");
VANTREL_POP3_BENCH(Pop3Uidl_vantrel, "Pop3Uidl/vantrel");
VANTREL_POP3_BENCH(Pop3Uidl_poplib, "Pop3Uidl/poplib");
VANTREL_POP3_BENCH(Pop3UidlTls_vantrel, "Pop3UidlTls/vantrel");
VANTREL_POP3_BENCH(Pop3UidlTls_poplib, "Pop3UidlTls/poplib");
#if VANTREL_BENCH_HAVE_CURL
// Registered under the same condition that compiles the functions, which do not exist without
// libcurl.
VANTREL_POP3_BENCH(Pop3Fetch_libcurl, "Pop3Fetch/libcurl");
VANTREL_POP3_BENCH(Pop3FetchTls_libcurl, "Pop3FetchTls/libcurl");
VANTREL_POP3_BENCH(Pop3Uidl_libcurl, "Pop3Uidl/libcurl");
VANTREL_POP3_BENCH(Pop3UidlTls_libcurl, "Pop3UidlTls/libcurl");
#endif
