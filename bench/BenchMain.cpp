// Runs every benchmark, then prints for each family how our code compares with its peer.
// Benchmarks are named "Family/impl[/args]": "vantrel" is ours, any other impl is the peer.
#include <benchmark/benchmark.h>

#include <unistd.h>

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
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            std::string name = run.benchmark_name();
            size_t first = name.find('/');
            if (first == std::string::npos)
                continue;
            size_t second = name.find('/', first + 1);
            std::string impl = name.substr(
                first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
            std::string key = name.substr(0, first);
            if (second != std::string::npos)
                key += name.substr(second);
            m_times[key][impl] = run.GetAdjustedRealTime();
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-40s %-14s %s\n", "benchmark", "peer", "speed ratio (>1: vantrel faster)");
        for (const auto &[key, impls] : m_times) {
            auto ours = impls.find("vantrel");
            if (ours == impls.end() || ours->second <= 0)
                continue;
            for (const auto &[impl, time] : impls) {
                if (impl == "vantrel")
                    continue;
                std::printf("%-40s %-14s %.2f\n", key.c_str(), impl.c_str(), time / ours->second);
            }
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> m_times;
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
