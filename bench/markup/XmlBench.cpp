// Parse-to-tree of three generated documents (records, attribute-heavy, text-heavy) of 5 and
// 50 MB, and write of the 20 MB ones, ours beside pugixml and libxml2 (xmlReadMemory /
// xmlDocDumpMemory) where they are linked. Each benchmark reports MB/s and, from one extra run
// outside the timing, the peak heap growth during the operation in MB and as a multiple of the
// input size.
//
// The XmlParseFresh families time the first parse in a fresh process: each run starts this
// program again as a child that makes the input, times one parse (and the tree's deletion, as
// the steady-state figures do) and reports the time on its output. The heap state earlier
// benchmarks leave behind moves the in-process figures a lot; the first parse is what a
// program that loads one document sees.
#include "bench/HeapCounter.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/StringBuffer.h"
#include "markup/xml/TreeNode.h"
#include "markup/xml/XmlParser.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <time.h>

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#ifdef VANTREL_BENCH_HAVE_PUGIXML
#include <pugixml.hpp>
#endif
#ifdef VANTREL_BENCH_HAVE_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>
#endif

namespace {

// The size of the written documents and of the fresh-process parses, in MB.
constexpr int kDefaultMb = 20;

// Name records, each a handful of short child elements.
std::string makeRecords(size_t kTargetSize) {
    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<records>\n";
    s.reserve(kTargetSize + 8192);
    for (int i = 0; s.size() < kTargetSize; ++i) {
        s += "<record id=\"" + std::to_string(i) + "\">\n<name>Customer " + std::to_string(i) +
             "</name>\n<email>c" + std::to_string(i) + "@example.com</email>\n<city>" +
             (i % 3 ? "Lyon" : "M&amp;nchen") + "</city>\n<balance>" +
             std::to_string(i * 37 % 100000) + ".25</balance>\n<active>" +
             (i % 2 ? "true" : "false") + "</active>\n</record>\n";
    }
    return s + "</records>\n";
}

// Empty elements with many attributes each.
std::string makeAttributes(size_t kTargetSize) {
    std::string s = "<?xml version=\"1.0\"?>\n<items>\n";
    s.reserve(kTargetSize + 8192);
    for (int i = 0; s.size() < kTargetSize; ++i) {
        s += "<item id=\"" + std::to_string(i) + "\" type=\"t" + std::to_string(i % 17) +
             "\" x=\"" + std::to_string(i * 3) + "\" y=\"" + std::to_string(i * 7) +
             "\" label=\"Label &quot;" + std::to_string(i) +
             "&quot;\" color=\"#a0b0c0\" visible=\"yes\" ref=\"urn:item:" + std::to_string(i) +
             "\"/>\n";
    }
    return s + "</items>\n";
}

// Few elements with long paragraphs of text.
std::string makeText(size_t kTargetSize) {
    const std::string sentence = "The quick brown fox jumps over the lazy dog &amp; keeps "
                                 "running through the long grass of the meadow. ";
    std::string s = "<?xml version=\"1.0\"?>\n<book>\n";
    s.reserve(kTargetSize + 8192);
    for (int i = 0; s.size() < kTargetSize; ++i) {
        s += "<p n=\"" + std::to_string(i) + "\">";
        for (int j = 0; j < 40; ++j)
            s += sentence;
        s += "</p>\n";
    }
    return s + "</book>\n";
}

std::string make(int kind, int mb) {
    const size_t size = static_cast<size_t>(mb) << 20;
    return kind == 0 ? makeRecords(size) : kind == 1 ? makeAttributes(size) : makeText(size);
}

// The document of a kind and size, made when first asked for; the one held before is dropped,
// so that the heap holds one document at a time.
const std::string &input(int kind, int mb = kDefaultMb) {
    static int heldKind = -1;
    static int heldMb = 0;
    static std::string held;
    if (kind != heldKind || mb != heldMb) {
        held = std::string();
        held = make(kind, mb);
        heldKind = kind;
        heldMb = mb;
    }
    return held;
}

int sizeArg(const benchmark::State &state) {
    return state.range(0) > 0 ? static_cast<int>(state.range(0)) : kDefaultMb;
}

// Runs `op` once outside the timing and reports its peak heap growth.
template <class Op> void reportPeak(benchmark::State &state, size_t inputSize, Op op) {
    vantrel::bench::startHeapCount();
    op();
    const double peak = static_cast<double>(vantrel::bench::stopHeapCount());
    state.counters["peak_MB"] = peak / (1 << 20);
    state.counters["peak_x_input"] = peak / static_cast<double>(inputSize);
}

vantrel::TreeNode *parseOurs(const vantrel::StringBuffer &text) {
    vantrel::LogNull log;
    vantrel::TreeNode *root = nullptr;
    vantrel::parseXmlString(text, &log, nullptr, &root, true);
    return root;
}

// The input in the form our parser takes, made before timing as the peers' inputs are; any copy
// the parser makes of it counts in its time and peak.
vantrel::StringBuffer inputText(const std::string &xml) {
    return vantrel::StringBuffer(xml.data(), static_cast<int>(xml.size()), 0);
}

void BM_ParseVantrel(benchmark::State &state, int kind) {
    const std::string &xml = input(kind, sizeArg(state));
    const vantrel::StringBuffer text = inputText(xml);
    for (auto _ : state) {
        std::unique_ptr<vantrel::TreeNode> root(parseOurs(text));
        if (!root)
            state.SkipWithError("no root");
        benchmark::DoNotOptimize(root.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
    reportPeak(state, xml.size(), [&] { std::unique_ptr<vantrel::TreeNode> r(parseOurs(text)); });
}

void BM_WriteVantrel(benchmark::State &state, int kind) {
    const std::string &xml = input(kind);
    std::unique_ptr<vantrel::TreeNode> root(parseOurs(inputText(xml)));
    size_t written = 0;
    for (auto _ : state) {
        vantrel::StringBuffer out;
        root->getXml(out, 0, nullptr);
        written = static_cast<size_t>(out.getSize());
        benchmark::DoNotOptimize(out.getString());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * written));
    reportPeak(state, xml.size(), [&] {
        vantrel::StringBuffer out;
        root->getXml(out, 0, nullptr);
    });
}

#ifdef VANTREL_BENCH_HAVE_PUGIXML
void BM_ParsePugixml(benchmark::State &state, int kind) {
    const std::string &xml = input(kind, sizeArg(state));
    auto parse = [&](pugi::xml_document &doc) { return doc.load_buffer(xml.data(), xml.size()); };
    for (auto _ : state) {
        pugi::xml_document doc;
        if (!parse(doc))
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc.first_child());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
    reportPeak(state, xml.size(), [&] {
        pugi::xml_document doc;
        parse(doc);
    });
    // The in-place parse keeps the caller's buffer as the tree's text, so its peak leaves out
    // the copy of the input: the smallest figure pugixml offers.
    std::string buffer = xml;
    vantrel::bench::startHeapCount();
    {
        pugi::xml_document doc;
        doc.load_buffer_inplace(buffer.data(), buffer.size());
    }
    state.counters["inplace_peak_MB"] =
        static_cast<double>(vantrel::bench::stopHeapCount()) / (1 << 20);
}

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void *data, size_t size) override {
        out.append(static_cast<const char *>(data), size);
    }
};

void BM_WritePugixml(benchmark::State &state, int kind) {
    const std::string &xml = input(kind);
    pugi::xml_document doc;
    doc.load_buffer(xml.data(), xml.size());
    size_t written = 0;
    for (auto _ : state) {
        StringWriter w;
        doc.save(w, "", pugi::format_raw);
        written = w.out.size();
        benchmark::DoNotOptimize(w.out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * written));
    reportPeak(state, xml.size(), [&] {
        StringWriter w;
        doc.save(w, "", pugi::format_raw);
    });
}
#endif

#ifdef VANTREL_BENCH_HAVE_LIBXML2
xmlDocPtr parseLibxml2(const std::string &xml) {
    return xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "bench.xml", nullptr,
                         XML_PARSE_NONET | XML_PARSE_HUGE);
}

void BM_ParseLibxml2(benchmark::State &state, int kind) {
    const std::string &xml = input(kind, sizeArg(state));
    for (auto _ : state) {
        xmlDocPtr doc = parseLibxml2(xml);
        if (!doc)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
    reportPeak(state, xml.size(), [&] { xmlFreeDoc(parseLibxml2(xml)); });
}

void BM_WriteLibxml2(benchmark::State &state, int kind) {
    const std::string &xml = input(kind);
    xmlDocPtr doc = parseLibxml2(xml);
    size_t written = 0;
    auto dump = [&] {
        xmlChar *mem = nullptr;
        int size = 0;
        xmlDocDumpMemory(doc, &mem, &size);
        written = static_cast<size_t>(size);
        xmlFree(mem);
    };
    for (auto _ : state)
        dump();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * written));
    reportPeak(state, xml.size(), dump);
    xmlFreeDoc(doc);
}
#endif

// The child side of the fresh-process runs: the variable names the parser ("vantrel" or a peer)
// and the document kind.
constexpr char kChildVariable[] = "VANTREL_BENCH_XML_FRESH_CHILD";
constexpr char kChildMarker[] = "xml-fresh-parse-ns";

// The child's clocks: the CPU time of its thread (user and system, page faults included), which
// is what the run is reported by, since on a shared machine the wall clock also counts the time
// other processes held the CPU; and the wall time beside it.
class ChildClock {
public:
    ChildClock() : m_cpu(cpuNs()), m_wall(std::chrono::steady_clock::now()) {}
    void report() const {
        const long long cpu = cpuNs() - m_cpu;
        const long long wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now() - m_wall)
                                   .count();
        std::printf("%s %lld %lld\n", kChildMarker, cpu, wall);
    }

private:
    static long long cpuNs() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
    }
    long long m_cpu;
    std::chrono::steady_clock::time_point m_wall;
};

bool parseOnce(const std::string &impl, const std::string &xml) {
    if (impl == "vantrel") {
        const vantrel::StringBuffer text = inputText(xml);
        const ChildClock clock;
        std::unique_ptr<vantrel::TreeNode> root(parseOurs(text));
        const bool ok = root != nullptr;
        root.reset();
        clock.report();
        return ok;
    }
#ifdef VANTREL_BENCH_HAVE_PUGIXML
    if (impl == "pugixml") {
        const ChildClock clock;
        bool ok;
        {
            pugi::xml_document doc;
            ok = static_cast<bool>(doc.load_buffer(xml.data(), xml.size()));
        }
        clock.report();
        return ok;
    }
#endif
    return false;
}

// Registered only in a child: runs its one parse when the benchmarks start (the library and
// the harness are set up by then) and ends the process.
void BM_FreshChild(benchmark::State &state) {
    const std::string request = std::getenv(kChildVariable);
    const size_t colon = request.find(':');
    const int kind = colon == std::string::npos ? 0 : std::atoi(request.c_str() + colon + 1);
    // Only the one document is made, so the heap holds no more than a program that read it.
    const std::string xml = make(kind, kDefaultMb);
    const bool ok = parseOnce(request.substr(0, colon), xml);
    std::fflush(stdout);
    _exit(ok ? 0 : 1);
    for (auto _ : state) {
    }
}

// This program's path, for starting it again.
std::string selfPath() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// Runs one child and returns its parse CPU time in seconds (its wall time in `wall`), or a
// negative number on failure.
double runFreshChild(const std::string &impl, int kind, double &wall) {
    const std::string self = selfPath();
    if (self.empty())
        return -1;
    const std::string command = std::string(kChildVariable) + "=" + impl + ":" +
                                std::to_string(kind) + " '" + self +
                                "' --benchmark_filter='^XmlFreshChild/' 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    double seconds = -1;
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) {
        long long cpu = 0;
        long long wallNs = 0;
        const size_t markerLength = sizeof kChildMarker - 1;
        if (std::strncmp(line, kChildMarker, markerLength) == 0 &&
            std::sscanf(line + markerLength, "%lld %lld", &cpu, &wallNs) == 2) {
            seconds = static_cast<double>(cpu) / 1e9;
            wall = static_cast<double>(wallNs) / 1e9;
        }
    }
    if (pclose(pipe) != 0)
        return -1;
    return seconds;
}

void BM_ParseFresh(benchmark::State &state, const std::string &impl, int kind) {
    double wallTotal = 0;
    for (auto _ : state) {
        double wall = 0;
        const double seconds = runFreshChild(impl, kind, wall);
        if (seconds < 0) {
            state.SkipWithError("the child run failed");
            break;
        }
        state.SetIterationTime(seconds);
        wallTotal += wall;
    }
    state.counters["wall_ms"] =
        benchmark::Counter(wallTotal * 1e3, benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input(kind).size()));
}

// One family per document kind and operation, so the ratio table compares like with like.
void registerAll() {
    if (std::getenv(kChildVariable)) {
        benchmark::RegisterBenchmark("XmlFreshChild", BM_FreshChild)->Iterations(1);
        return;
    }
    struct Kind {
        const char *name;
        int index;
    };
    const Kind kinds[] = {{"Records", 0}, {"Attributes", 1}, {"Text", 2}};
    for (const auto &k : kinds) {
        const int i = k.index;
        const std::string parse = std::string("XmlParse") + k.name;
        const std::string write = std::string("XmlWrite") + k.name;
        const std::string fresh = std::string("XmlParseFresh") + k.name;
        // One child per run: with --benchmark_repetitions each repetition is one fresh process.
        benchmark::RegisterBenchmark((fresh + "/vantrel").c_str(),
                                     [i](benchmark::State &s) { BM_ParseFresh(s, "vantrel", i); })
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
#ifdef VANTREL_BENCH_HAVE_PUGIXML
        benchmark::RegisterBenchmark((fresh + "/pugixml").c_str(),
                                     [i](benchmark::State &s) { BM_ParseFresh(s, "pugixml", i); })
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
#endif
        benchmark::RegisterBenchmark((parse + "/vantrel").c_str(),
                                     [i](benchmark::State &s) { BM_ParseVantrel(s, i); })
            ->Arg(5)
            ->Arg(50)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((write + "/vantrel").c_str(), [i](benchmark::State &s) {
            BM_WriteVantrel(s, i);
        })->Unit(benchmark::kMillisecond);
#ifdef VANTREL_BENCH_HAVE_PUGIXML
        benchmark::RegisterBenchmark((parse + "/pugixml").c_str(),
                                     [i](benchmark::State &s) { BM_ParsePugixml(s, i); })
            ->Arg(5)
            ->Arg(50)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((write + "/pugixml").c_str(), [i](benchmark::State &s) {
            BM_WritePugixml(s, i);
        })->Unit(benchmark::kMillisecond);
#endif
#ifdef VANTREL_BENCH_HAVE_LIBXML2
        benchmark::RegisterBenchmark((parse + "/libxml2").c_str(),
                                     [i](benchmark::State &s) { BM_ParseLibxml2(s, i); })
            ->Arg(5)
            ->Arg(50)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((write + "/libxml2").c_str(), [i](benchmark::State &s) {
            BM_WriteLibxml2(s, i);
        })->Unit(benchmark::kMillisecond);
#endif
    }
}

const bool g_registered = (registerAll(), true);

} // namespace
