// Raw deflate (RFC 1951) on the deflate corpus (tests/data/deflate/make_corpus.py): ours against
// zlib and libdeflate, deflating at levels 1, 6 and 9 and inflating zlib's level-6 streams.
// Every file is its own stream. MB/s count uncompressed bytes; "ratio" is original/compressed.
// Without the corpus (see DeflateCorpus.h) the benchmarks skip.
#include "bench/compress/DeflateCorpus.h"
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
#include <string>
#include <vector>

namespace {

using vantrel::bench::corpus;

// Room for any file's compressed form (stored blocks add 5 bytes per 16 KB at most).
size_t outputRoom(size_t n) {
    // For example, 1000000 bytes get 1000000 + 5000 + 1024 = 1006024. The constant also gives an
    // empty file some room, which vantrelDeflate needs because it grows the buffer by doubling.
    return n + n / 1000 * 5 + 1024;
}

bool usable(benchmark::State &state) {
    // The first call to corpus() builds the corpus, so this check also keeps that work out of the
    // timed loops.
    if (!corpus().error.empty()) {
        state.SkipWithError(corpus().error.c_str());
        return false;
    }
    return true;
}

// compressed is the total of one pass over the corpus, not of all iterations, so that the ratio
// compares like with like. Zero gives a ratio of 0 instead of a division by zero.
void report(benchmark::State &state, uint64_t compressed) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().bytes));
    state.counters["ratio"] =
        compressed == 0 ? 0.0
                        : static_cast<double>(corpus().bytes) / static_cast<double>(compressed);
}

// Our deflate, one stream per file, the whole file handed over at once.
size_t vantrelDeflate(const std::string &in, int level, std::vector<uint8_t> &out) {
    // Returns 0 for failure, which cannot be mistaken for a result, as even an empty input takes
    // at least one byte as a deflate stream. out must not be empty on entry, since doubling a size
    // of 0 would add no room.
    vantrel::ZeeStream zs(level);
    zs.setLevel(level);
    zs.nextIn = reinterpret_cast<const uint8_t *>(in.data());
    zs.availIn = static_cast<uint32_t>(in.size());
    size_t produced = 0;
    bool done = false;
    while (!done) {
        // A full buffer doubles and keeps what is already in it. The output pointer is set again
        // on each round because the resize may move the storage.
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
            // The buffer only grows and is kept between files and iterations, so its allocations
            // fall in the first pass.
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
            // A window size of -15 asks zlib for raw deflate with a 32 KB window, with no zlib
            // header or checksum.
            deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
            // deflateBound gives the worst case for this stream's settings, so it comes after
            // deflateInit2, and one deflate call with Z_FINISH is then enough to finish the
            // stream.
            out.resize(
                std::max<size_t>(out.size(), deflateBound(&zs, static_cast<uLong>(f.size()))));
            zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(f.data()));
            zs.avail_in = static_cast<uInt>(f.size());
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            const int rc = deflate(&zs, Z_FINISH);
            // total_out is read before deflateEnd, and the stream is released before rc is tested
            // so that the error path does not leak it.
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

// Decodes into the caller's buffer through a fixed sink. Success needs both a true result and the
// exact length, so output that stops short is caught.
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
    // One buffer sized for the largest file serves every decode, so this function allocates
    // nothing in the timed loop. The extra byte keeps it non-empty even if all files are empty.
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
    // The streams are the same for each decoder, so this ratio is that of zlib at level 6 and does
    // not differ between them.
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
    // Made after the corpus check, whose early return would otherwise leak it.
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
        // Passing &actual makes libdeflate accept output shorter than the buffer, which is normal
        // here since the buffer fits the largest file. The comparison then checks the length.
        size_t actual = 0;
        return libdeflate_deflate_decompress(d, in.data(), in.size(), out.data(), out.size(),
                                             &actual) == LIBDEFLATE_SUCCESS &&
               actual == expected;
    });
    libdeflate_free_decompressor(d);
}
#endif

} // namespace

// Each family's three sides run one after the other, so that a load that drifts on a shared
// machine weighs on ours and on its peers alike.
#if VANTREL_BENCH_HAVE_LIBDEFLATE
#define VANTREL_DEFLATE_PEER(level)                                                              \
    BENCHMARK_CAPTURE(DeflateLibdeflate, level, level)                                           \
        ->Name("Deflate" #level "/libdeflate")                                                   \
        ->Unit(benchmark::kMillisecond)
#else
// Takes up the semicolon after VANTREL_DEFLATE_PEER(1), so the lines below need no #if of their
// own.
#define VANTREL_DEFLATE_PEER(level) static_assert(true)
#endif
// The second argument only labels the capture, and Name replaces that label; the third is the
// level passed to the function.
BENCHMARK_CAPTURE(DeflateVantrel, 1, 1)->Name("Deflate1/vantrel")->Unit(benchmark::kMillisecond);
VANTREL_DEFLATE_PEER(1);
BENCHMARK_CAPTURE(DeflateZlib, 1, 1)->Name("Deflate1/zlib")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DeflateVantrel, 6, 6)->Name("Deflate6/vantrel")->Unit(benchmark::kMillisecond);
VANTREL_DEFLATE_PEER(6);
BENCHMARK_CAPTURE(DeflateZlib, 6, 6)->Name("Deflate6/zlib")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DeflateVantrel, 9, 9)->Name("Deflate9/vantrel")->Unit(benchmark::kMillisecond);
VANTREL_DEFLATE_PEER(9);
BENCHMARK_CAPTURE(DeflateZlib, 9, 9)->Name("Deflate9/zlib")->Unit(benchmark::kMillisecond);
BENCHMARK(InflateVantrel)->Name("Inflate/vantrel")->Unit(benchmark::kMillisecond);
#if VANTREL_BENCH_HAVE_LIBDEFLATE
BENCHMARK(InflateLibdeflate)->Name("Inflate/libdeflate")->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(InflateZlib)->Name("Inflate/zlib")->Unit(benchmark::kMillisecond);
