// Saving the cookies of responses and building the Cookie line of the next request: N
// Set-Cookie fields per response (N = 1500, 3000, 6000) from one host, a first response into an
// empty store and a second one (the same names, new values) on top of what the first left,
// then the Cookie line for that host. In a cookie directory and in the memory store. The time
// per response should grow with N alone; the counters show how many cookies the store kept and
// how long the Cookie line became. No peer: the cookie store of this library is its own format.
#include "bench/BenchWorkspace.h"
#include "foundation/containers/HashMap.h"
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"
#include "web/cookies/Cookie.h"
#include "web/cookies/CookieJar.h"
#include "web/cookies/CookieMgr.h"
#include "web/http/HttpResponseHeader.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

constexpr const char *kHost = "www.example.com";

// A response header with `n` Set-Cookie fields "c<i>=<tag><i>", each a day long.
std::string responseText(int n, const char *tag) {
    std::string text = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < n; ++i)
        text += "Set-Cookie: c" + std::to_string(i) + "=" + tag + std::to_string(i) +
                "; Path=/; Max-Age=86400\r\n";
    return text + "Content-Length: 0\r\n\r\n";
}

void runResponses(benchmark::State &state, bool inFiles) {
    const int n = static_cast<int>(state.range(0));
    vantrel::HttpResponseHeader first, second;
    first.parse(responseText(n, "first").c_str());
    second.parse(responseText(n, "second").c_str());
    vantrel::bench::BenchWorkspace work("vantrel-cookies");
    if (inFiles && !work.usable(state))
        return;
    const std::string dir = inFiles ? work.dir() : "memory";
    int64_t lineBytes = 0;
    int64_t kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = std::make_unique<vantrel::HashMap>(64);
        if (inFiles)
            std::remove(work.file("example_com.xml").c_str());
        vantrel::Logger log;
        state.ResumeTiming();
        vantrel::CookieMgr::saveResponseCookies(dir.c_str(), store.get(), first, kHost, log);
        vantrel::CookieMgr::saveResponseCookies(dir.c_str(), store.get(), second, kHost, log);
        std::unique_ptr<vantrel::CookieJar> jar(
            vantrel::CookieMgr::loadCookieJar(dir.c_str(), store.get(), kHost, log));
        vantrel::StringBuffer line;
        if (jar)
            jar->getCookieHeaderValue(kHost, "/", false, vantrel::CookieMgr::currentTime(), line);
        benchmark::DoNotOptimize(line.getString());
        lineBytes = line.getSize();
        kept = 0;
        for (int i = 0; jar && i < jar->getNumCookies(); ++i)
            kept += jar->getCookieAt(i)->getNumPairs();
    }
    if (lineBytes == 0) {
        state.SkipWithError("no Cookie line came out of the store");
        return;
    }
    state.SetItemsProcessed(state.iterations() * 2 * n);
    state.counters["keptCookies"] = static_cast<double>(kept);
    state.counters["cookieLineBytes"] = static_cast<double>(lineBytes);
}

void CookieResponses_vantrel(benchmark::State &state) {
    runResponses(state, false);
}
void CookieResponsesInFiles_vantrel(benchmark::State &state) {
    runResponses(state, true);
}
BENCHMARK(CookieResponses_vantrel)
    ->Name("CookieResponses/vantrel")
    ->Arg(1500)
    ->Arg(3000)
    ->Arg(6000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CookieResponsesInFiles_vantrel)
    ->Name("CookieResponsesInFiles/vantrel")
    ->Arg(1500)
    ->Arg(3000)
    ->Arg(6000)
    ->Unit(benchmark::kMillisecond);

} // namespace
