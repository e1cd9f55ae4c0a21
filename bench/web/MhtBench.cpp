// A web page with 200 resources (180 images, 10 style sheets, 10 scripts) from the nginx of
// tests/servers/nginx.sh, archived with GetAndSaveMHT and unpacked with UnpackMHT into a new
// directory, beside `wget -p -k -E` of the same page into a new directory (the page and its
// requisites saved with their links made local). The page is written below the server's
// /bench/ directory for the run and removed at its end.
//
// MhtPage200 times our side in this process with one Mht object for all runs (steady state);
// MhtPage200Fresh starts this program again for each run, as wget is started, and times the
// whole child process. wget is one process per run in both families.
#include <Vantrel/Mht.h>

#include "bench/BenchServers.h"
#include "bench/BenchWorkspace.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Benchmarks that time archiving and unpacking one locally served page against wget fetching the
// same page. Registration runs during static initialisation and picks a role from an environment
// variable: a normal process registers the four timed benchmarks, a child process a single untimed
// one. The timed functions share one lazily built site, which writes the page, holds its URL or
// the reason it could not be made, and hands out a new output directory for each run. They check
// that site's error before using its URL, then compare the number of files produced with the
// page's known parts.
constexpr const char *kChildVariable = "VANTREL_BENCH_MHT_CHILD";
constexpr int kImages = 180;
constexpr int kSheets = 10;
constexpr int kScripts = 10;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int nginxPort() {
    return vantrel::bench::serverKit().port("VANTREL_NGINX_PORT", 52);
}

// Probes the port with a plain TCP connect over the loopback address and sends no request, so it
// shows that something listens there, not that the page can be served.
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

bool writeFile(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The page and its resources in the server's /bench/ directory, made once for the run.
class MhtSite {
public:
    // Built on the first call, so a process that never asks for the site writes nothing below the
    // server's directory. The fresh child relies on this: it gets its URL from the environment and
    // leaves the parent's page alone. Failures are kept in error() rather than thrown.
    static MhtSite &get() {
        static MhtSite site;
        return site;
    }
    const std::string &error() const { return m_error; }
    const std::string &url() const { return m_url; }
    // A new, empty directory for one run's output.
    std::string freshDir(const char *side) {
        // One counter serves all sides, so a number is never used twice in a process: "ours1" and
        // "ours2" may be followed by "wget3". Removing the directory first clears anything left
        // under that name, which would otherwise distort the file counts.
        const std::string dir = m_work.file(std::string(side) + std::to_string(++m_runs));
        std::error_code ec;
        fs::remove_all(dir, ec);
        fs::create_directories(dir, ec);
        return dir;
    }
    ~MhtSite() {
        std::error_code ec;
        // The path stays empty when construction stopped before the directories were made, and
        // then there is nothing to remove. It stays set when writing a file failed, so a partly
        // written page is removed too.
        if (!m_served.empty())
            fs::remove_all(m_served, ec);
    }

private:
    MhtSite() : m_work("vantrel-mht-bench") {
        if (!m_work.made()) {
            m_error = m_work.error();
            return;
        }
        const vantrel::bench::ServerKit &kit = vantrel::bench::serverKit();
        if (!kit.error.empty() || !nginxUp()) {
            m_error = "nginx not running (tools/run servers start)";
            return;
        }
        // The process id keeps two benchmark processes running at the same time from writing or
        // removing each other's page.
        const std::string name = "mht-" + std::to_string(::getpid());
        m_served = kit.serversDir + "/nginx/www/bench/" + name;
        std::error_code ec;
        fs::create_directories(m_served + "/img", ec);
        fs::create_directories(m_served + "/css", ec);
        fs::create_directories(m_served + "/js", ec);
        if (ec) {
            m_error = "cannot write the page below " + kit.serversDir + "/nginx/www/bench";
            m_served.clear();
            return;
        }
        std::string page = "<!DOCTYPE html>\n<html><head><title>two hundred</title>\n";
        bool ok = true;
        // Sheet i defines class .c<i>, and the pictures below pick their class modulo the number
        // of sheets. The index is pasted into the colour as one digit, so sheet 3 gives #103020; a
        // two-digit index would make the colour seven digits long.
        for (int i = 0; i < kSheets; ++i) {
            const std::string file = "css/s" + std::to_string(i) + ".css";
            page += "<link rel=\"stylesheet\" href=\"" + file + "\">\n";
            // The &= still performs the remaining writes after a failure; the one test after the
            // last file covers them all.
            ok &= writeFile(m_served + "/" + file,
                            ".c" + std::to_string(i) + " { color: #10" + std::to_string(i) +
                                "020; margin: " + std::to_string(i) + "px; }\n");
        }
        for (int i = 0; i < kScripts; ++i) {
            const std::string file = "js/j" + std::to_string(i) + ".js";
            page += "<script src=\"" + file + "\"></script>\n";
            ok &= writeFile(m_served + "/" + file, "function f" + std::to_string(i) +
                                                       "() { return " + std::to_string(i) +
                                                       "; }\n" + std::string(2000, ' ') + "\n");
        }
        page += "</head><body><h1>A page of many parts</h1>\n";
        // Images of 1 to 16 KB: a GIF signature, then bytes that do not compress.
        unsigned state = 12345;
        for (int i = 0; i < kImages; ++i) {
            const std::string file = "img/i" + std::to_string(i) + ".gif";
            page += "<p class=\"c" + std::to_string(i % kSheets) + "\">picture " +
                    std::to_string(i) + " <img src=\"" + file + "\" width=\"16\" height=\"16\">" +
                    "</p>\n";
            std::string bytes = "GIF89a";
            // Sizes cycle with the index: image 0 has 1024 bytes, image 15 has 16384, and image 16
            // starts again at 1024.
            const size_t size = 1024 + static_cast<size_t>(i % 16) * 1024;
            while (bytes.size() < size) {
                // A linear congruential step with unsigned wrap-around. The top byte is taken
                // because the low bits of such a generator repeat after short periods. The fixed
                // seed gives the same image bytes in every run.
                state = state * 1103515245u + 12345u;
                bytes += static_cast<char>(state >> 24);
            }
            ok &= writeFile(m_served + "/" + file, bytes);
        }
        page += "</body></html>\n";
        ok &= writeFile(m_served + "/page.html", page);
        if (!ok) {
            m_error = "cannot write the page's files";
            return;
        }
        m_url = "http://localhost:" + std::to_string(nginxPort()) + "/bench/" + name + "/page.html";
    }

    vantrel::bench::BenchWorkspace m_work;
    std::string m_error;
    std::string m_served;
    std::string m_url;
    int m_runs = 0;
};

// One archive and unpack; false with the reason in `error`.
bool archiveAndUnpack(Vantrel::Mht &mht, const std::string &url, const std::string &dir,
                      std::string &error) {
    const std::string file = dir + "/page.mht";
    // Unpacking is tried only once the archive has been saved. The archive lies in the run's own
    // directory, beside the unpacked tree, so it is part of the file count.
    if (!mht.GetAndSaveMHT(url.c_str(), file.c_str()) ||
        !mht.UnpackMHT(file.c_str(), (dir + "/unpacked").c_str(), "page.html", "page_parts")) {
        error = mht.get_LastErrorText().utf8();
        return false;
    }
    return true;
}

// The number of files below `dir`.
size_t countFiles(const std::string &dir) {
    size_t n = 0;
    std::error_code ec;
    // The error-code overloads keep the walk from throwing. A missing directory counts as 0 and a
    // failed step ends the walk early, so the callers see a count that does not match.
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        n += it->is_regular_file(ec);
    return n;
}

// The child of a fresh run: one archive and unpack, then exit.
void MhtFreshChild(benchmark::State &state) {
    // The variable is set whenever this benchmark is registered, so getenv does not give null
    // here.
    const std::string request = std::getenv(kChildVariable);
    // The request is "<url> <directory>", split at the first space. The URL is built without
    // spaces, so a directory containing some still arrives whole.
    const size_t space = request.find(' ');
    Vantrel::Mht mht;
    std::string error;
    const bool ok =
        space != std::string::npos &&
        archiveAndUnpack(mht, request.substr(0, space), request.substr(space + 1), error);
    // Leaves at once, without static destructors or the benchmark library's report, so neither
    // adds to the time the parent measures. The exit status carries the result.
    _exit(ok ? 0 : 1);
    for (auto _ : state) {
    }
}

std::string selfPath() {
    char path[PATH_MAX];
    // readlink does not terminate the text, so the string is built from the returned length. A
    // failure gives an empty string, which runFresh reports as an error.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

void runOurs(benchmark::State &state) {
    MhtSite &site = MhtSite::get();
    if (!site.error().empty()) {
        state.SkipWithError(site.error().c_str());
        return;
    }
    Vantrel::Mht mht;
    std::string error;
    // An untimed run first: it brings the shared object to its steady state and proves that the
    // output is complete before anything is measured.
    const std::string first = site.freshDir("ours");
    if (!archiveAndUnpack(mht, site.url(), first, error)) {
        state.SkipWithError(("the first archive failed: " + error).c_str());
        return;
    }
    // The archive, the page and a file per image and script (the sheets are inline).
    if (countFiles(first) != 2 + kImages + kScripts) {
        state.SkipWithError("the unpacked page lacks parts");
        return;
    }
    for (auto _ : state) {
        const std::string dir = site.freshDir("ours");
        const auto start = Clock::now();
        const bool ok = archiveAndUnpack(mht, site.url(), dir, error);
        // Manual timing leaves the creation of the output directory out of the result.
        state.SetIterationTime(secondsSince(start));
        if (!ok) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * (kImages + kSheets + kScripts));
}

void runFresh(benchmark::State &state) {
    MhtSite &site = MhtSite::get();
    const std::string self = selfPath();
    if (!site.error().empty() || self.empty()) {
        state.SkipWithError(site.error().empty() ? "cannot find this program"
                                                 : site.error().c_str());
        return;
    }
    for (auto _ : state) {
        const std::string dir = site.freshDir("fresh");
        // The assignment before the program name sets the variable for that child alone, so this
        // process keeps its own role. The filter matches the name registered for the child.
        const std::string command = std::string(kChildVariable) + "='" + site.url() + " " + dir +
                                    "' '" + self + "' --benchmark_filter='^MhtFreshChild' " +
                                    ">/dev/null 2>&1";
        const auto start = Clock::now();
        const int status = std::system(command.c_str());
        state.SetIterationTime(secondsSince(start));
        // Checked after the clock has stopped. There is no trial run here, so completeness is
        // tested on each iteration.
        if (status != 0 || countFiles(dir) != 2 + kImages + kScripts) {
            state.SkipWithError("the child run failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * (kImages + kSheets + kScripts));
}

void runWget(benchmark::State &state) {
    MhtSite &site = MhtSite::get();
    if (!site.error().empty()) {
        state.SkipWithError(site.error().c_str());
        return;
    }
    if (std::system("command -v wget >/dev/null 2>&1") != 0) {
        state.SkipWithError("wget is missing (Debian package wget)");
        return;
    }
    auto command = [&](const std::string &dir) {
        // -nH leaves out the directory named after the host, and robots=off keeps wget from asking
        // for robots.txt, a request that is not part of the page.
        return "wget -q -p -k -E -nH -e robots=off -P '" + dir + "' '" + site.url() +
               "' >/dev/null 2>&1";
    };
    const std::string first = site.freshDir("wget");
    // wget keeps the style sheets as files but makes no archive, so 1 + 180 + 10 + 10 = 201 files
    // are expected.
    if (std::system(command(first).c_str()) != 0 ||
        countFiles(first) != 1 + kImages + kSheets + kScripts) {
        state.SkipWithError("the first wget run failed");
        return;
    }
    for (auto _ : state) {
        const std::string dir = site.freshDir("wget");
        const auto start = Clock::now();
        const int status = std::system(command(dir).c_str());
        state.SetIterationTime(secondsSince(start));
        if (status != 0) {
            state.SkipWithError("wget failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * (kImages + kSheets + kScripts));
}

void registerAll() {
    // The child must not register the timed benchmarks. One iteration is enough, since the
    // function ends the process itself.
    if (std::getenv(kChildVariable)) {
        benchmark::RegisterBenchmark("MhtFreshChild", MhtFreshChild)->Iterations(1);
        return;
    }
    benchmark::RegisterBenchmark("MhtPage200/vantrel", runOurs)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("MhtPage200/wget", runWget)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("MhtPage200Fresh/vantrel", runFresh)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("MhtPage200Fresh/wget", runWget)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

// The comma expression gives the void call a value, so registration happens while this constant is
// initialised.
const bool g_registered = (registerAll(), true);

} // namespace
