// Runs every benchmark, then prints for each family how our code compares with its peer.
// Benchmarks are named "Family/impl[/args]": "vantrel" is ours, any other impl is the peer.
// With --benchmark_repetitions each side's time is the median of its repetitions. The ratio of
// CPU times stands beside that of real times: on a loaded machine it is the steadier one.
//
// The table has two columns of ratios:
// - fresh: each benchmark alone in a new process (this program started again with a filter that
//   selects just it), as a program that does one thing once sees it. --vantrel_fresh=N starts N
//   such processes per benchmark and takes the median of their medians; without it (N = 0) the
//   column shows "-".
// - steady: this process, which ran the benchmarks before it first; with three or more
//   repetitions the first one is left out. --vantrel_warmup runs the whole selection once before
//   the measured pass, so that every benchmark, the first ones included, runs after all others.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Set in a fresh child: its reporter prints its results as marker lines for the parent.
constexpr char kChildVariable[] = "VANTREL_BENCH_FRESH_CHILD";
constexpr char kResultMarker[] = "@vantrel-fresh ";

// A reporter passed in by the caller is not told the --benchmark_color flag, so read it here
// the way the library does: "auto" (the default) colours only a terminal.
benchmark::ConsoleReporter::OutputOptions outputOptions(int argc, char **argv) {
    std::string color = "auto";
    for (int i = 1; i < argc; ++i) {
        static const char kFlag[] = "--benchmark_color=";
        if (std::strncmp(argv[i], kFlag, sizeof kFlag - 1) == 0)
            color = argv[i] + sizeof kFlag - 1;
    }
    bool on = color == "true" || color == "yes" || color == "1" || color == "force" ||
              (color == "auto" && isatty(STDOUT_FILENO) && std::getenv("TERM") &&
               std::strcmp(std::getenv("TERM"), "dumb") != 0);
    return on ? benchmark::ConsoleReporter::OO_Defaults : benchmark::ConsoleReporter::OO_Tabular;
}

// One time of one side: its repetitions, or the median the library computed of them.
struct Series {
    std::vector<double> times;
    double median = -1;

    // The median of the repetitions (of an even count the mean of the middle two). With
    // `dropFirst` and three or more repetitions the first, which pays for first touches, is
    // left out.
    double value(bool dropFirst) const {
        if (times.empty())
            return median;
        std::vector<double> v(times.begin() + (dropFirst && times.size() >= 3 ? 1 : 0),
                              times.end());
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
};

// One side of a comparison.
struct Samples {
    Series real;
    Series cpu;
    size_t repetitions = 0;

    size_t count() const { return real.times.empty() ? repetitions : real.times.size(); }
};

// Family (with its arguments) -> impl -> samples.
using Table = std::map<std::string, std::map<std::string, Samples>>;

// Splits "Family/impl[/args]" into the key "Family[/args]" and the impl; false without a '/'.
bool splitName(const std::string &name, std::string &key, std::string &impl) {
    const size_t first = name.find('/');
    if (first == std::string::npos)
        return false;
    const size_t second = name.find('/', first + 1);
    impl = name.substr(first + 1,
                       second == std::string::npos ? std::string::npos : second - first - 1);
    key = name.substr(0, first);
    if (second != std::string::npos)
        key += name.substr(second);
    return true;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter(OutputOptions options, bool child, const Table *fresh)
        : ConsoleReporter(options), m_child(child), m_fresh(fresh) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto &run : runs) {
            if (run.error_occurred)
                continue;
            // Repetitions are kept one by one; of the aggregates only the median is used, for
            // a run that reports aggregates alone.
            const bool median = run.run_type == Run::RT_Aggregate &&
                                run.aggregate_name == "median" &&
                                run.aggregate_unit == benchmark::kTime;
            if (run.run_type != Run::RT_Iteration && !median)
                continue;
            std::string key;
            std::string impl;
            if (!splitName(run.run_name.str(), key, impl))
                continue;
            // Seconds, so that two sides reported in different units still compare.
            const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
            Samples &samples = m_times[key][impl];
            if (median) {
                samples.real.median = run.GetAdjustedRealTime() / unit;
                samples.cpu.median = run.GetAdjustedCPUTime() / unit;
                samples.repetitions = static_cast<size_t>(run.repetitions);
            } else {
                samples.real.times.push_back(run.GetAdjustedRealTime() / unit);
                samples.cpu.times.push_back(run.GetAdjustedCPUTime() / unit);
            }
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        if (m_child) {
            // The parent reads these; a fresh process keeps its first repetition.
            for (const auto &[key, impls] : m_times)
                for (const auto &[impl, samples] : impls)
                    std::printf("%s%s %s %.9g %.9g\n", kResultMarker, key.c_str(), impl.c_str(),
                                samples.real.value(false), samples.cpu.value(false));
            std::fflush(stdout);
            return;
        }
        if (m_times.empty())
            return;
        std::printf("\n%-40s %-14s %-22s %-22s %s\n", "benchmark", "peer", "fresh: speed / cpu",
                    "steady: speed / cpu", "repetitions (steady)");
        std::printf("%-40s %-14s %-22s %-22s\n", "", "", "(>1: vantrel faster)",
                    "(>1: vantrel faster)");
        for (const auto &[key, impls] : m_times) {
            auto ours = impls.find("vantrel");
            if (ours == impls.end())
                continue;
            for (const auto &[impl, samples] : impls) {
                if (impl == "vantrel")
                    continue;
                const std::string steady = ratios(ours->second, samples, true);
                if (steady.empty())
                    continue;
                std::string fresh = freshRatios(key, impl);
                std::printf("%-40s %-14s %-22s %-22s %zu/%zu\n", key.c_str(), impl.c_str(),
                            fresh.empty() ? "-" : fresh.c_str(), steady.c_str(),
                            ours->second.count(), samples.count());
            }
        }
    }

private:
    // "speed / cpu" of the peer's medians over ours; empty when either side has no time.
    static std::string ratios(const Samples &ours, const Samples &theirs, bool dropFirst) {
        const double ourReal = ours.real.value(dropFirst);
        const double theirReal = theirs.real.value(dropFirst);
        if (ourReal <= 0 || theirReal <= 0)
            return std::string();
        const double ourCpu = ours.cpu.value(dropFirst);
        const double cpu = ourCpu > 0 ? theirs.cpu.value(dropFirst) / ourCpu : 0;
        char text[64];
        std::snprintf(text, sizeof text, "%.2f / %.2f", theirReal / ourReal, cpu);
        return text;
    }

    std::string freshRatios(const std::string &key, const std::string &impl) const {
        if (!m_fresh)
            return std::string();
        auto family = m_fresh->find(key);
        if (family == m_fresh->end())
            return std::string();
        auto ours = family->second.find("vantrel");
        auto theirs = family->second.find(impl);
        if (ours == family->second.end() || theirs == family->second.end())
            return std::string();
        return ratios(ours->second, theirs->second, false);
    }

    bool m_child;
    const Table *m_fresh;
    Table m_times;
};

// Drops every output of a pass whose results are not wanted (the warm-up pass).
class NullReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context &) override { return true; }
    void ReportRuns(const std::vector<Run> &) override {}
};

// The text in single quotes for the shell.
std::string quoted(const std::string &text) {
    std::string out(1, '\'');
    for (char c : text) {
        if (c == '\'')
            out.append("'\\''");
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

// A regular expression that matches exactly the name.
std::string exactly(const std::string &name) {
    std::string out(1, '^');
    for (char c : name) {
        if (std::strchr(".[]{}()*+?^$|\\", c))
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('$');
    return out;
}

// This program's path, for starting it again.
std::string selfPath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// The lines a command prints; empty when it cannot be started.
std::vector<std::string> linesOf(const std::string &command) {
    std::vector<std::string> lines;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return lines;
    std::string line;
    char piece[512];
    while (std::fgets(piece, sizeof piece, pipe)) {
        line += piece;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            lines.push_back(line);
            line.clear();
        }
    }
    if (!line.empty())
        lines.push_back(line);
    pclose(pipe);
    return lines;
}

// Runs every selected benchmark alone in `processes` new processes; each process gives the
// median of its repetitions, and the table keeps those medians as the benchmark's samples.
Table runFresh(const std::vector<std::string> &passOn, const std::string &filter, int processes) {
    Table fresh;
    const std::string self = selfPath();
    if (self.empty())
        return fresh;
    std::string common;
    for (const std::string &arg : passOn) {
        common.push_back(' ');
        common.append(quoted(arg));
    }
    std::string list = quoted(self);
    list.append(" --benchmark_list_tests=true");
    if (!filter.empty()) {
        list.push_back(' ');
        list.append(quoted("--benchmark_filter=" + filter));
    }
    list.append(" 2>/dev/null");
    const std::vector<std::string> names = linesOf(list);
    for (const std::string &name : names) {
        std::string key;
        std::string impl;
        if (!splitName(name, key, impl))
            continue;
        for (int i = 0; i < processes; ++i) {
            std::string command = kChildVariable;
            command.append("=1 ");
            command.append(quoted(self));
            command.append(common);
            command.push_back(' ');
            command.append(quoted("--benchmark_filter=" + exactly(name)));
            command.append(" --benchmark_color=false 2>/dev/null");
            for (const std::string &line : linesOf(command)) {
                if (line.compare(0, sizeof kResultMarker - 1, kResultMarker) != 0)
                    continue;
                char keyText[512];
                char implText[128];
                double real = 0;
                double cpu = 0;
                if (std::sscanf(line.c_str() + sizeof kResultMarker - 1, "%511s %127s %lf %lf",
                                keyText, implText, &real, &cpu) != 4 ||
                    real <= 0)
                    continue;
                Samples &samples = fresh[keyText][implText];
                samples.real.times.push_back(real);
                samples.cpu.times.push_back(cpu);
            }
        }
    }
    return fresh;
}

} // namespace

int main(int argc, char **argv) {
    // Our own flags are taken out before the library sees the arguments; the library's flags
    // (but for the filter, which selects one benchmark in each child, and the output options)
    // are passed on to the fresh processes.
    int freshProcesses = 0;
    bool warmup = false;
    std::string filter;
    std::vector<std::string> passOn;
    std::vector<char *> args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--vantrel_fresh=", 0) == 0) {
            freshProcesses = std::max(0, std::atoi(arg.c_str() + 16));
            continue;
        }
        if (arg == "--vantrel_warmup") {
            warmup = true;
            continue;
        }
        args.push_back(argv[i]);
        if (arg.rfind("--benchmark_filter=", 0) == 0)
            filter = arg.substr(19);
        else if (arg.rfind("--benchmark_", 0) == 0 && arg.rfind("--benchmark_out", 0) != 0 &&
                 arg.rfind("--benchmark_format", 0) != 0 &&
                 arg.rfind("--benchmark_color", 0) != 0 &&
                 arg.rfind("--benchmark_list_tests", 0) != 0)
            passOn.push_back(arg);
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    const bool child = std::getenv(kChildVariable) != nullptr;
    const auto options = outputOptions(count, args.data());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    Table fresh;
    if (!child && freshProcesses > 0)
        fresh = runFresh(passOn, filter, freshProcesses);
    if (!child && warmup) {
        NullReporter discard;
        benchmark::RunSpecifiedBenchmarks(&discard);
    }
    RatioReporter reporter(options, child, freshProcesses > 0 ? &fresh : nullptr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
