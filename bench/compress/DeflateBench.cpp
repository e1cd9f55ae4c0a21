// Raw deflate (RFC 1951) on the deflate corpus (tests/data/deflate/make_corpus.py): ours against
// zlib and libdeflate, deflating at levels 1, 6 and 9 and inflating zlib's level-6 streams.
// Every file is its own stream. MB/s count uncompressed bytes; "ratio" is original/compressed.
// VANTREL_BENCH_DEFLATE_CORPUS may name a ready corpus directory; otherwise the script is run
// into a temporary directory, and without python3 the benchmarks skip.
#include "compress/codecs/InflateState2.h"
#include "compress/codecs/ZeeStream.h"
#include "compress/pipeline/DataSink.h"
#include "foundation/log/LogNull.h"

#include <benchmark/benchmark.h>
#include <zlib.h>
#if VANTREL_BENCH_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Corpus {
    std::vector<std::string> files;
    uint64_t bytes = 0;
    // Why there is no corpus; empty when there is one.
    std::string error;
    // zlib's level-6 stream of each file, the input of the inflate benchmarks.
    std::vector<std::string> packed;
    uint64_t packedBytes = 0;

    Corpus() {
        std::string dir;
        std::string made;
        if (const char *given = std::getenv("VANTREL_BENCH_DEFLATE_CORPUS")) {
            dir = given;
        } else {
            const fs::path script = fs::path(__FILE__).parent_path().parent_path().parent_path() /
                                    "tests" / "data" / "deflate" / "make_corpus.py";
            if (std::system("command -v python3 >/dev/null 2>&1") != 0) {
                error = "python3 not found; the corpus cannot be built";
                return;
            }
            std::string templ = (fs::temp_directory_path() / "vt-deflatebench-XXXXXX").string();
            if (!mkdtemp(templ.data())) {
                error = "no temporary directory";
                return;
            }
            made = dir = templ;
            const std::string cmd = "python3 '" + script.string() + "' '" + dir + "'";
            if (std::system(cmd.c_str()) != 0)
                error = "make_corpus.py failed";
        }
        if (error.empty())
            load(dir);
        if (!made.empty()) {
            std::error_code ec;
            fs::remove_all(made, ec);
        }
        if (error.empty() && files.empty())
            error = "the corpus is empty";
    }

    void load(const std::string &dir) {
        std::vector<fs::path> paths;
        std::error_code ec;
        for (const auto &entry : fs::directory_iterator(dir, ec)) {
            if (entry.is_regular_file())
                paths.push_back(entry.path());
        }
        std::sort(paths.begin(), paths.end());
        for (const auto &p : paths) {
            std::ifstream in(p, std::ios::binary);
            files.emplace_back(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
            bytes += files.back().size();
        }
        for (const auto &f : files) {
            z_stream zs{};
            deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
            std::string out(deflateBound(&zs, static_cast<uLong>(f.size())), '\0');
            zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(f.data()));
            zs.avail_in = static_cast<uInt>(f.size());
            zs.next_out = reinterpret_cast<Bytef *>(out.data());
            zs.avail_out = static_cast<uInt>(out.size());
            deflate(&zs, Z_FINISH);
            out.resize(zs.total_out);
            deflateEnd(&zs);
            packedBytes += out.size();
            packed.push_back(std::move(out));
        }
    }
};

const Corpus &corpus() {
    static const Corpus c;
    return c;
}

// Room for any file's compressed form (stored blocks add 5 bytes per 16 KB at most).
size_t outputRoom(size_t n) {
    return n + n / 1000 * 5 + 1024;
}

bool usable(benchmark::State &state) {
    if (!corpus().error.empty()) {
        state.SkipWithError(corpus().error.c_str());
        return false;
    }
    return true;
}

void report(benchmark::State &state, uint64_t compressed) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().bytes));
    state.counters["ratio"] =
        compressed == 0 ? 0.0
                        : static_cast<double>(corpus().bytes) / static_cast<double>(compressed);
}

// Our deflate, one stream per file, the whole file handed over at once.
size_t vantrelDeflate(const std::string &in, int level, std::vector<uint8_t> &out) {
    vantrel::ZeeStream zs(level);
    zs.setLevel(level);
    zs.nextIn = reinterpret_cast<const uint8_t *>(in.data());
    zs.availIn = static_cast<uint32_t>(in.size());
    size_t produced = 0;
    bool done = false;
    while (!done) {
        if (produced == out.size())
            out.resize(out.size() * 2);
        zs.nextOut = out.data() + produced;
        zs.availOut = static_cast<uint32_t>(out.size() - produced);
        if (!zs.deflate(true, done))
            return 0;
        produced = out.size() - zs.availOut;
    }
    return produced;
}

void DeflateVantrel(benchmark::State &state, int level) {
    if (!usable(state))
        return;
    std::vector<uint8_t> out;
    uint64_t compressed = 0;
    for (auto _ : state) {
        compressed = 0;
        for (const auto &f : corpus().files) {
            out.resize(std::max(out.size(), outputRoom(f.size())));
            const size_t n = vantrelDeflate(f, level, out);
            if (n == 0) {
                state.SkipWithError("deflate failed");
                return;
            }
            compressed += n;
        }
        benchmark::DoNotOptimize(out.data());
    }
    report(state, compressed);
}

void DeflateZlib(benchmark::State &state, int level) {
    if (!usable(state))
        return;
    std::vector<uint8_t> out;
    uint64_t compressed = 0;
    for (auto _ : state) {
        compressed = 0;
        for (const auto &f : corpus().files) {
            z_stream zs{};
            deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
            out.resize(
                std::max<size_t>(out.size(), deflateBound(&zs, static_cast<uLong>(f.size()))));
            zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(f.data()));
            zs.avail_in = static_cast<uInt>(f.size());
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            const int rc = deflate(&zs, Z_FINISH);
            compressed += zs.total_out;
            deflateEnd(&zs);
            if (rc != Z_STREAM_END) {
                state.SkipWithError("zlib deflate failed");
                return;
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    report(state, compressed);
}

bool vantrelInflate(const std::string &in, std::vector<uint8_t> &out, size_t expected) {
    vantrel::FixedMemorySink sink;
    sink.setBuffer(out.data(), static_cast<uint32_t>(out.size()));
    vantrel::InflateState2 inflater;
    inflater.setSink(&sink);
    vantrel::LogNull log;
    return inflater.inflateMemory(in.data(), static_cast<uint32_t>(in.size()), log) &&
           sink.getUsed() == expected;
}

template <typename Decode> void inflateCorpus(benchmark::State &state, Decode decode) {
    if (!usable(state))
        return;
    size_t largest = 0;
    for (const auto &f : corpus().files)
        largest = std::max(largest, f.size());
    std::vector<uint8_t> out(largest + 1);
    for (auto _ : state) {
        for (size_t i = 0; i < corpus().files.size(); ++i) {
            if (!decode(corpus().packed[i], out, corpus().files[i].size())) {
                state.SkipWithError("inflate failed");
                return;
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    report(state, corpus().packedBytes);
}

void InflateVantrel(benchmark::State &state) {
    inflateCorpus(state, vantrelInflate);
}

void InflateZlib(benchmark::State &state) {
    inflateCorpus(state, [](const std::string &in, std::vector<uint8_t> &out, size_t expected) {
        z_stream zs{};
        inflateInit2(&zs, -15);
        zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
        zs.avail_in = static_cast<uInt>(in.size());
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        const int rc = inflate(&zs, Z_FINISH);
        const bool ok = rc == Z_STREAM_END && zs.total_out == expected;
        inflateEnd(&zs);
        return ok;
    });
}

#if VANTREL_BENCH_HAVE_LIBDEFLATE
// libdeflate's compressor and decompressor are made once and reused, as that library intends.
void DeflateLibdeflate(benchmark::State &state, int level) {
    if (!usable(state))
        return;
    libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    std::vector<uint8_t> out;
    uint64_t compressed = 0;
    for (auto _ : state) {
        compressed = 0;
        for (const auto &f : corpus().files) {
            out.resize(std::max(out.size(), libdeflate_deflate_compress_bound(c, f.size())));
            const size_t n =
                libdeflate_deflate_compress(c, f.data(), f.size(), out.data(), out.size());
            if (n == 0) {
                state.SkipWithError("libdeflate compress failed");
                break;
            }
            compressed += n;
        }
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_compressor(c);
    report(state, compressed);
}

void InflateLibdeflate(benchmark::State &state) {
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    inflateCorpus(state, [d](const std::string &in, std::vector<uint8_t> &out, size_t expected) {
        size_t actual = 0;
        return libdeflate_deflate_decompress(d, in.data(), in.size(), out.data(), out.size(),
                                             &actual) == LIBDEFLATE_SUCCESS &&
               actual == expected;
    });
    libdeflate_free_decompressor(d);
}
#endif

} // namespace

BENCHMARK_CAPTURE(DeflateVantrel, 1, 1)->Name("Deflate1/vantrel")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DeflateZlib, 1, 1)->Name("Deflate1/zlib")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DeflateVantrel, 6, 6)->Name("Deflate6/vantrel")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DeflateZlib, 6, 6)->Name("Deflate6/zlib")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DeflateVantrel, 9, 9)->Name("Deflate9/vantrel")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DeflateZlib, 9, 9)->Name("Deflate9/zlib")->Unit(benchmark::kMillisecond);
BENCHMARK(InflateVantrel)->Name("Inflate/vantrel")->Unit(benchmark::kMillisecond);
BENCHMARK(InflateZlib)->Name("Inflate/zlib")->Unit(benchmark::kMillisecond);
#if VANTREL_BENCH_HAVE_LIBDEFLATE
BENCHMARK_CAPTURE(DeflateLibdeflate, 1, 1)
    ->Name("Deflate1/libdeflate")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DeflateLibdeflate, 6, 6)
    ->Name("Deflate6/libdeflate")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DeflateLibdeflate, 9, 9)
    ->Name("Deflate9/libdeflate")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(InflateLibdeflate)->Name("Inflate/libdeflate")->Unit(benchmark::kMillisecond);
#endif
