// Runs every benchmark, then prints for each family how our code compares with its peer.
// Benchmarks are named "Family/impl[/args]": "vantrel" is ours, any other impl is the peer.
// With --benchmark_repetitions each side's time is the median of its repetitions. The ratio of
// CPU times stands beside that of real times: on a loaded machine it is the steadier one.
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

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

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
            std::string name = run.run_name.str();
            size_t first = name.find('/');
            if (first == std::string::npos)
                continue;
            size_t second = name.find('/', first + 1);
            std::string impl = name.substr(
                first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
            std::string key = name.substr(0, first);
            if (second != std::string::npos)
                key += name.substr(second);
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
        std::printf("\n%-40s %-18s %-34s %-10s %s\n", "benchmark", "peer",
                    "speed ratio (>1: vantrel faster)", "cpu ratio", "repetitions");
        for (auto &[key, impls] : m_times) {
            auto ours = impls.find("vantrel");
            if (ours == impls.end())
                continue;
            const double ourReal = ours->second.real.value();
            const double ourCpu = ours->second.cpu.value();
            if (ourReal <= 0)
                continue;
            for (auto &[impl, samples] : impls) {
                if (impl == "vantrel")
                    continue;
                const double theirReal = samples.real.value();
                if (theirReal <= 0)
                    continue;
                const double cpuRatio = ourCpu > 0 ? samples.cpu.value() / ourCpu : 0;
                std::printf("%-40s %-18s %-34.2f %-10.2f %zu/%zu\n", key.c_str(), impl.c_str(),
                            theirReal / ourReal, cpuRatio, ours->second.count(), samples.count());
            }
        }
    }

private:
    // One time of one side: its repetitions, or the median the library computed of them.
    struct Series {
        std::vector<double> times;
        double median = -1;

        // The median of the repetitions; of an even count, the mean of the middle two.
        double value() {
            if (times.empty())
                return median;
            std::sort(times.begin(), times.end());
            const size_t n = times.size();
            return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
        }
    };
    // One side of a comparison.
    struct Samples {
        Series real;
        Series cpu;
        size_t repetitions = 0;

        size_t count() const { return real.times.empty() ? repetitions : real.times.size(); }
    };

    std::map<std::string, std::map<std::string, Samples>> m_times;
};

} // namespace

int main(int argc, char **argv) {
    const auto options = outputOptions(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter(options);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
