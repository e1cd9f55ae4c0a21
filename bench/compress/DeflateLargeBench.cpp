// Deflate and gzip on one input larger than the caches: the deflate corpus
// (tests/data/deflate/make_corpus.py) laid end to end and repeated up to 16 MiB
// (VANTREL_BENCH_DEFLATE_LARGE_MIB sets another size, e.g. 256).
//  - DeflateLarge1/6/9: our raw deflate against zlib and libdeflate at the same level; "size" is
//    the compressed size, "vsZlib" ours over zlib's (each side reports its own).
//  - GzipCompressLarge: the public Gzip.CompressMemory against zlib (window bits 31, level 6)
//    and libdeflate's gzip compressor at level 6.
//  - GzipUncompressLarge: the public Gzip.UncompressMemory of zlib's level-6 member against
//    libdeflate_gzip_decompress into a buffer sized from ISIZE and allocated per call, as a
//    caller holding only the member does.
// Without the corpus (see DeflateCorpus.h) the benchmarks skip.
#include "bench/compress/DeflateCorpus.h"
#include "compress/codecs/ZeeStream.h"

#include <Vantrel/Gzip.h>
#include <benchmark/benchmark.h>
#include <zlib.h>
#if VANTREL_BENCH_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Measures deflate and gzip speed on one large in-memory buffer, for the library, zlib and, where
// it is built in, libdeflate. The input is made once, on the first call of input(), together with
// a gzip member of it and an error text that stays empty on success. A benchmark first asks
// usable(), which turns that error into a skip, then runs its timed loop and passes the output
// size to report() or reportDeflate(). The raw deflate runs are registered by registerAll() during
// static initialization, the gzip runs by the macros at the end.
struct LargeInput {
    std::vector<uint8_t> plain;
    // zlib's gzip member of `plain` at level 6.
    std::vector<uint8_t> member;
    std::string error;

    LargeInput() {
        const auto &c = vantrel::bench::corpus();
        if (!c.error.empty()) {
            error = c.error;
            return;
        }
        const char *mib = std::getenv("VANTREL_BENCH_DEFLATE_LARGE_MIB");
        const long n = mib ? std::atol(mib) : 0;
        // Unset, non-numeric, zero, negative or too large values fall back to 16, and the shift
        // turns MiB into bytes: 16 << 20 is 16777216. The limit matters because sizes are later
        // cast to zlib's 32-bit uInt: 3999 MiB is 4193255424 bytes, still below 4294967296, with
        // room left for the compressors' output bounds.
        const size_t size = static_cast<size_t>(n > 0 && n < 4000 ? n : 16) << 20;
        plain.reserve(size);
        while (plain.size() < size) {
            for (const auto &f : c.files) {
                // The last file is cut so that the buffer ends at exactly `size` bytes. Once it is
                // full, `take` is 0 for the remaining files of the pass, and the outer loop then
                // ends.
                const size_t take = std::min(f.size(), size - plain.size());
                plain.insert(plain.end(), f.begin(), f.begin() + static_cast<ptrdiff_t>(take));
            }
        }
        z_stream zs{};
        // Window bits 31 are 15 for a 32 KiB window plus 16 for the gzip header and trailer.
        deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        // The bound depends on the stream's settings, so it is asked for after deflateInit2. With
        // that much room a single Z_FINISH call can complete the member.
        member.resize(deflateBound(&zs, static_cast<uLong>(plain.size())));
        zs.next_in = plain.data();
        zs.avail_in = static_cast<uInt>(plain.size());
        zs.next_out = member.data();
        zs.avail_out = static_cast<uInt>(member.size());
        if (deflate(&zs, Z_FINISH) != Z_STREAM_END)
            error = "zlib could not compress the input";
        // Cuts the buffer from the bound to the real length. The uncompress benchmarks read the
        // length field from the last four bytes of `member`, so no slack may follow the trailer.
        member.resize(zs.total_out);
        deflateEnd(&zs);
    }
};

// The static is built by the first caller and then shared unchanged. Benchmarks reach it through
// usable() before their loops, so building it is not timed.
const LargeInput &input() {
    static const LargeInput in;
    return in;
}

// A benchmark must return at once when this is false: after an error `plain` or `member` may be
// empty, and the code behind the check relies on both.
bool usable(benchmark::State &state) {
    if (!input().error.empty()) {
        state.SkipWithError(input().error.c_str());
        return false;
    }
    return true;
}

// Throughput counts uncompressed bytes in both directions, so compressing and uncompressing rates
// can be compared. `compressed` is the size from one iteration, not a sum over them.
void report(benchmark::State &state, size_t compressed) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input().plain.size()));
    state.counters["size"] = static_cast<double>(compressed);
}

// zlib's raw deflate size at the level, the yardstick of the size counters.
size_t zlibSize(int level) {
    // One slot for each level from 0 to 9, with 0 meaning not measured yet; a finished deflate
    // stream has at least one byte, so 0 cannot be a real result. The cache spares a full
    // compression each time the library calls a benchmark function again with another iteration
    // count.
    static size_t sizes[10] = {};
    if (sizes[level] == 0) {
        z_stream zs{};
        // Negative window bits ask zlib for raw deflate with a 32 KiB window and no header or
        // trailer, the same form as the streams it is compared with.
        deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        std::vector<uint8_t> out(deflateBound(&zs, static_cast<uLong>(input().plain.size())));
        // zlib declares next_in without const unless ZLIB_CONST is defined, but it does not write
        // to the input, so the cast is sound.
        zs.next_in = const_cast<Bytef *>(input().plain.data());
        zs.avail_in = static_cast<uInt>(input().plain.size());
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        deflate(&zs, Z_FINISH);
        sizes[level] = zs.total_out;
        deflateEnd(&zs);
    }
    return sizes[level];
}

// Called after the timed loop, so the zlib run that zlibSize() may need does not count. A ratio
// below 1 means smaller output than zlib's: 950 bytes against 1000 gives 0.95.
void reportDeflate(benchmark::State &state, int level, size_t compressed) {
    report(state, compressed);
    state.counters["vsZlib"] =
        static_cast<double>(compressed) / static_cast<double>(zlibSize(level));
}

void DeflateLargeVantrel(benchmark::State &state, int level) {
    if (!usable(state))
        return;
    const auto &in = input().plain;
    // Leaves about 0.5% plus 1 KiB for input that does not shrink: 16777216 bytes give 16777216 +
    // 16777 * 5 + 1024 = 16862125. The buffer is made once, outside the timing.
    std::vector<uint8_t> out(in.size() + in.size() / 1000 * 5 + 1024);
    size_t produced = 0;
    for (auto _ : state) {
        // A new stream in each iteration puts its setup and teardown inside the timing, as
        // deflateInit2 and deflateEnd are for zlib.
        vantrel::ZeeStream zs(level);
        zs.nextIn = in.data();
        zs.availIn = static_cast<uint32_t>(in.size());
        zs.nextOut = out.data();
        zs.availOut = static_cast<uint32_t>(out.size());
        bool done = false;
        // A true return is not enough: `done` must be set as well, or an incomplete stream would
        // be counted as a result.
        if (!zs.deflate(true, done) || !done) {
            state.SkipWithError("deflate failed");
            return;
        }
        // availOut is what is left of the buffer, so the difference is the number of bytes
        // written.
        produced = out.size() - zs.availOut;
        benchmark::DoNotOptimize(out.data());
    }
    reportDeflate(state, level, produced);
}

void DeflateLargeZlib(benchmark::State &state, int level) {
    if (!usable(state))
        return;
    const auto &in = input().plain;
    // compressBound needs no stream, so the buffer can be made before the loop; it assumes zlib's
    // default window and memory level, which are the ones used here.
    std::vector<uint8_t> out(compressBound(static_cast<uLong>(in.size())) + 64);
    size_t produced = 0;
    for (auto _ : state) {
        z_stream zs{};
        deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        zs.next_in = const_cast<Bytef *>(in.data());
        zs.avail_in = static_cast<uInt>(in.size());
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        const int rc = deflate(&zs, Z_FINISH);
        produced = zs.total_out;
        // Ends the stream before `rc` is looked at, so that its memory is freed on the failure
        // path too.
        deflateEnd(&zs);
        if (rc != Z_STREAM_END) {
            state.SkipWithError("zlib deflate failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    reportDeflate(state, level, produced);
}

void GzipCompressLargeVantrel(benchmark::State &state) {
    if (!usable(state))
        return;
    Vantrel::Gzip gz;
    size_t produced = 0;
    for (auto _ : state) {
        const Vantrel::ByteArray out = gz.CompressMemory(input().plain);
        // Even a member for empty input has a header and a trailer, so an empty array can only
        // mean failure.
        if (out.empty()) {
            state.SkipWithError("CompressMemory failed");
            return;
        }
        produced = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    report(state, produced);
}

void GzipCompressLargeZlib(benchmark::State &state) {
    if (!usable(state))
        return;
    const auto &in = input().plain;
    size_t produced = 0;
    for (auto _ : state) {
        z_stream zs{};
        deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
        // Allocated inside the loop because CompressMemory also returns a new array per call; both
        // sides then pay for their output buffer.
        std::vector<uint8_t> out(deflateBound(&zs, static_cast<uLong>(in.size())));
        zs.next_in = const_cast<Bytef *>(in.data());
        zs.avail_in = static_cast<uInt>(in.size());
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        const int rc = deflate(&zs, Z_FINISH);
        produced = zs.total_out;
        deflateEnd(&zs);
        if (rc != Z_STREAM_END) {
            state.SkipWithError("zlib deflate failed");
            return;
        }
        // Shrinking a vector keeps its storage, so this sets the length without copying the data.
        out.resize(produced);
        benchmark::DoNotOptimize(out.data());
    }
    report(state, produced);
}

void GzipUncompressLargeVantrel(benchmark::State &state) {
    if (!usable(state))
        return;
    Vantrel::Gzip gz;
    for (auto _ : state) {
        const Vantrel::ByteArray out = gz.UncompressMemory(input().member);
        // Compares the length only, not the contents, which keeps the check cheap inside the timed
        // loop.
        if (out.size() != input().plain.size()) {
            state.SkipWithError("UncompressMemory failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    report(state, input().member.size());
}

void GzipUncompressLargeZlib(benchmark::State &state) {
    if (!usable(state))
        return;
    const auto &m = input().member;
    for (auto _ : state) {
        // The last four bytes of a gzip member hold the uncompressed length, lowest byte first.
        // For 16 MiB they are 00 00 00 01, which gives 1 << 24 = 16777216. The top byte is widened
        // before its shift, since 0x80 or more shifted by 24 would reach the sign bit of an int.
        // The field is the length modulo 2^32, which the size limit in LargeInput keeps exact.
        const size_t isize = m[m.size() - 4] | m[m.size() - 3] << 8 | m[m.size() - 2] << 16 |
                             static_cast<size_t>(m[m.size() - 1]) << 24;
        // new uint8_t[] without parentheses leaves the memory uninitialized, while a vector would
        // spend timed work on zeroing it.
        std::unique_ptr<uint8_t[]> out(new uint8_t[isize]);
        z_stream zs{};
        inflateInit2(&zs, 31);
        zs.next_in = const_cast<Bytef *>(m.data());
        zs.avail_in = static_cast<uInt>(m.size());
        zs.next_out = out.get();
        zs.avail_out = static_cast<uInt>(isize);
        const int rc = inflate(&zs, Z_FINISH);
        const bool ok = rc == Z_STREAM_END && zs.total_out == input().plain.size();
        inflateEnd(&zs);
        if (!ok) {
            state.SkipWithError("zlib inflate failed");
            return;
        }
        benchmark::DoNotOptimize(out.get());
    }
    report(state, m.size());
}

#if VANTREL_BENCH_HAVE_LIBDEFLATE
void DeflateLargeLibdeflate(benchmark::State &state, int level) {
    if (!usable(state))
        return;
    const auto &in = input().plain;
    // One compressor serves all iterations, so its allocation is not timed, unlike the stream
    // setup in the other two deflate benchmarks.
    libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, in.size()));
    size_t produced = 0;
    for (auto _ : state) {
        produced = libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size());
        if (produced == 0) {
            state.SkipWithError("libdeflate compress failed");
            // Leaves the loop instead of returning, so that the compressor is still freed below.
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_compressor(c);
    reportDeflate(state, level, produced);
}

void GzipCompressLargeLibdeflate(benchmark::State &state) {
    if (!usable(state))
        return;
    const auto &in = input().plain;
    libdeflate_compressor *c = libdeflate_alloc_compressor(6);
    size_t produced = 0;
    for (auto _ : state) {
        std::vector<uint8_t> out(libdeflate_gzip_compress_bound(c, in.size()));
        produced = libdeflate_gzip_compress(c, in.data(), in.size(), out.data(), out.size());
        if (produced == 0) {
            state.SkipWithError("libdeflate compress failed");
            break;
        }
        out.resize(produced);
        benchmark::DoNotOptimize(out.data());
    }
    libdeflate_free_compressor(c);
    report(state, produced);
}

void GzipUncompressLargeLibdeflate(benchmark::State &state) {
    if (!usable(state))
        return;
    const auto &m = input().member;
    libdeflate_decompressor *d = libdeflate_alloc_decompressor();
    for (auto _ : state) {
        const size_t isize = m[m.size() - 4] | m[m.size() - 3] << 8 | m[m.size() - 2] << 16 |
                             static_cast<size_t>(m[m.size() - 1]) << 24;
        std::unique_ptr<uint8_t[]> out(new uint8_t[isize]);
        size_t actual = 0;
        // With a pointer for the actual size, libdeflate accepts output shorter than the buffer,
        // so the length has to be compared separately.
        if (libdeflate_gzip_decompress(d, m.data(), m.size(), out.get(), isize, &actual) !=
                LIBDEFLATE_SUCCESS ||
            actual != input().plain.size()) {
            state.SkipWithError("libdeflate decompress failed");
            break;
        }
        benchmark::DoNotOptimize(out.get());
    }
    libdeflate_free_decompressor(d);
    report(state, m.size());
}
#endif

// Registers each implementation at levels 1, 6 and 9 under names such as "DeflateLarge6/zlib". The
// outer loop runs over the levels, which puts the rivals at one level next to each other in the
// report.
void registerAll() {
    using Level = void (*)(benchmark::State &, int);
    struct Impl {
        const char *name;
        Level run;
    };
    const std::vector<Impl> impls = {
        {"vantrel", DeflateLargeVantrel},
        {"zlib", DeflateLargeZlib},
#if VANTREL_BENCH_HAVE_LIBDEFLATE
        {"libdeflate", DeflateLargeLibdeflate},
#endif
    };
    for (const int level : {1, 6, 9}) {
        for (const Impl &impl : impls) {
            const std::string name =
                "DeflateLarge" + std::to_string(level) + "/" + std::string(impl.name);
            const Level run = impl.run;
            // Captures by value because the benchmarks run long after this function and its locals
            // are gone.
            benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &s) {
                run(s, level);
            })->Unit(benchmark::kMillisecond);
        }
    }
}

// The comma expression gives a namespace-scope constant whose initializer runs registerAll()
// before main, so the names are known when the benchmarks are selected.
const int kRegistered = (registerAll(), 0);

} // namespace

// Name() replaces the function's name to give the same "family/implementation" pattern that
// registerAll() builds, so one filter can pick a whole family.
BENCHMARK(GzipCompressLargeVantrel)
    ->Name("GzipCompressLarge/vantrel")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(GzipCompressLargeZlib)->Name("GzipCompressLarge/zlib")->Unit(benchmark::kMillisecond);
BENCHMARK(GzipUncompressLargeVantrel)
    ->Name("GzipUncompressLarge/vantrel")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(GzipUncompressLargeZlib)->Name("GzipUncompressLarge/zlib")->Unit(benchmark::kMillisecond);
#if VANTREL_BENCH_HAVE_LIBDEFLATE
BENCHMARK(GzipCompressLargeLibdeflate)
    ->Name("GzipCompressLarge/libdeflate")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(GzipUncompressLargeLibdeflate)
    ->Name("GzipUncompressLarge/libdeflate")
    ->Unit(benchmark::kMillisecond);
#endif
