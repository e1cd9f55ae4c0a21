// Runs every benchmark, then prints for each family how our code compares with its peer.
// Benchmarks are named "Family/impl[/args]": "vantrel" is ours, any other impl is the peer.
// With --benchmark_repetitions each side's time is the median of its repetitions.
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
            const double seconds =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            Samples &samples = m_times[key][impl];
            if (median) {
                samples.median = seconds;
                samples.repetitions = static_cast<size_t>(run.repetitions);
            } else
                samples.times.push_back(seconds);
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-40s %-14s %-34s %s\n", "benchmark", "peer",
                    "speed ratio (>1: vantrel faster)", "repetitions");
        for (auto &[key, impls] : m_times) {
            auto ours = impls.find("vantrel");
            if (ours == impls.end())
                continue;
            const double ourTime = ours->second.value();
            if (ourTime <= 0)
                continue;
            for (auto &[impl, samples] : impls) {
                if (impl == "vantrel")
                    continue;
                const double theirTime = samples.value();
                if (theirTime <= 0)
                    continue;
                std::printf("%-40s %-14s %-34.2f %zu/%zu\n", key.c_str(), impl.c_str(),
                            theirTime / ourTime, ours->second.count(), samples.count());
            }
        }
    }

private:
    // One side of a comparison: its repetitions, or the median the library computed of them.
    struct Samples {
        std::vector<double> times;
        double median = -1;
        size_t repetitions = 0;

        size_t count() const { return times.empty() ? repetitions : times.size(); }
        // The median of the repetitions; of an even count, the mean of the middle two.
        double value() {
            if (times.empty())
                return median;
            std::sort(times.begin(), times.end());
            const size_t n = times.size();
            return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
        }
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
