// The deflate-with-CRC pipeline against zlib's raw deflate (RFC 1951) plus crc32 at levels 1, 6
// and 9, and traditional zip encryption (PKWARE APPNOTE.TXT section 6.1) of stored data against
// libzip's, on the deflate corpus; every file is its own entry. MB/s count uncompressed bytes.
// Ours stores by a CRC pass and the encrypting copy; libzip writes a one-entry archive into
// memory.
#include "bench/compress/DeflateCorpus.h"
#include "compress/pipeline/PipelineHelp.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/digests/ZipCRC.h"
#include "foundation/log/LogNull.h"
#include "foundation/streams/OutputDataBuffer.h"

#include <benchmark/benchmark.h>
#include <zlib.h>
#if VANTREL_BENCH_HAVE_LIBZIP
#include <zip.h>
#endif

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using vantrel::bench::corpus;

// Times the two halves of writing a zip entry, compression with a checksum and traditional
// encryption of stored data, for this library and for zlib or libzip. The benchmarks share one
// corpus, handle its files one by one as separate streams, and rebuild a byte total per iteration
// that goes to `report` after the loop. `usable` has to come first, because it turns a corpus that
// failed to load into a skipped benchmark; on false the caller returns without entering its timing
// loop.
bool usable(benchmark::State &state) {
    if (!corpus().error.empty()) {
        state.SkipWithError(corpus().error.c_str());
        return false;
    }
    return true;
}

// `written` is the output of the last iteration alone, while the throughput multiplies the corpus
// size by the iteration count. A corpus of 1,000,000 bytes packed into 250,000 gives a ratio of 4;
// an output of 0 gives 0.0 instead of a division by zero.
void report(benchmark::State &state, uint64_t written) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().bytes));
    state.counters["ratio"] =
        written == 0 ? 0.0 : static_cast<double>(corpus().bytes) / static_cast<double>(written);
}

void PipelineDeflateVantrel(benchmark::State &state, int level) {
    if (!usable(state))
        return;
    vantrel::PipelineHelp help;
    vantrel::LogNull log;
    // Declared outside the loop and cleared per file, so one buffer object serves the whole run.
    vantrel::DataBuffer out;
    uint64_t written = 0;
    for (auto _ : state) {
        // Reset per iteration; otherwise the total would grow with the iteration count and the
        // ratio would shrink.
        written = 0;
        for (const std::string &f : corpus().files) {
            out.clear();
            vantrel::OutputDataBuffer output(&out);
            uint32_t crc = 0;
            uint64_t compressed = 0;
            uint64_t uncompressed = 0;
            // The length is narrowed to 32 bits, so a corpus file has to stay below 4 GiB. The CRC
            // and both counts come back through references.
            if (!help.deflateMemoryToOutput(f.data(), static_cast<uint32_t>(f.size()), &output, crc,
                                            compressed, uncompressed, level, log)) {
                state.SkipWithError("the deflate pipeline failed");
                return;
            }
            benchmark::DoNotOptimize(crc);
            written += compressed;
        }
    }
    report(state, written);
}

void PipelineDeflateZlib(benchmark::State &state, int level) {
    if (!usable(state))
        return;
    std::vector<unsigned char> out;
    uint64_t written = 0;
    for (auto _ : state) {
        written = 0;
        for (const std::string &f : corpus().files) {
            const auto *in = reinterpret_cast<const Bytef *>(f.data());
            z_stream zs{};
            // Negative window bits of -15 select raw deflate with a 32 KiB window and no zlib
            // header or trailer. zlib computes no CRC-32 in that mode, hence the separate `crc32`
            // pass below.
            deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
            // `deflateBound` depends on the initialised stream, so it follows `deflateInit2`. The
            // vector grows to the largest bound met and does not shrink, and with that much room a
            // single `Z_FINISH` call can complete the stream.
            out.resize(std::max<size_t>(out.size(), deflateBound(&zs, f.size())));
            zs.next_in = const_cast<Bytef *>(in);
            zs.avail_in = static_cast<uInt>(f.size());
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            const int rc = deflate(&zs, Z_FINISH);
            written += zs.total_out;
            // The stream is ended before `rc` is tested, so the early return below does not leak
            // zlib's state.
            deflateEnd(&zs);
            const uLong crc = crc32(0, in, static_cast<uInt>(f.size()));
            benchmark::DoNotOptimize(crc);
            // With the output sized by the bound, `Z_STREAM_END` is the one result that means the
            // whole file was compressed.
            if (rc != Z_STREAM_END) {
                state.SkipWithError("zlib deflate failed");
                return;
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    report(state, written);
}

void ZipCryptoStoreVantrel(benchmark::State &state) {
    if (!usable(state))
        return;
    vantrel::PipelineHelp help;
    // Password and protection flag are set once for the run; what changes from file to file is
    // `help.crc`, assigned before each copy.
    help.passwordProtect = 1;
    help.password.setString("pw");
    vantrel::LogNull log;
    vantrel::DataBuffer out;
    uint64_t written = 0;
    for (auto _ : state) {
        written = 0;
        for (const std::string &f : corpus().files) {
            const auto n = static_cast<uint32_t>(f.size());
            // The header's check byte needs the CRC before the first byte is written.
            help.crc = vantrel::ZipCRC::calcCRC(reinterpret_cast<const unsigned char *>(f.data()),
                                                static_cast<int32_t>(n), nullptr);
            out.clear();
            vantrel::OutputDataBuffer output(&out);
            uint32_t crc = 0;
            uint64_t count = 0;
            if (!help.copyMemoryToOutput(f.data(), n, &output, crc, count, log)) {
                state.SkipWithError("the encrypting copy failed");
                return;
            }
            // `count` is what the encrypting copy reports for this entry, without the zip headers
            // that are part of libzip's figure.
            written += count;
        }
        benchmark::DoNotOptimize(out.getData2());
    }
    report(state, written);
}

#if VANTREL_BENCH_HAVE_LIBZIP
void ZipCryptoStoreLibzip(benchmark::State &state) {
    if (!usable(state))
        return;
    // Encryption support depends on how libzip was built; the argument 1 asks about encrypting
    // rather than decrypting.
    if (!zip_encryption_method_supported(ZIP_EM_TRAD_PKWARE, 1)) {
        state.SkipWithError("this libzip cannot write traditional PKWARE encryption");
        return;
    }
    uint64_t written = 0;
    for (auto _ : state) {
        written = 0;
        for (const std::string &f : corpus().files) {
            zip_error_t error;
            zip_error_init(&error);
            zip_source_t *memory = zip_source_buffer_create(nullptr, 0, 0, &error);
            // The archive takes over one reference to `memory` and drops it on close. The extra
            // reference keeps the finished bytes available for `zip_source_stat` and is given back
            // by `zip_source_free` below.
            zip_source_keep(memory);
            zip_t *archive = zip_open_from_source(memory, ZIP_TRUNCATE, &error);
            // The final 0 leaves ownership of the bytes with the corpus: libzip reads them from
            // there, so the string has to outlive `zip_close`.
            zip_source_t *data = zip_source_buffer(archive, f.data(), f.size(), 0);
            const zip_int64_t index = zip_file_add(archive, "entry", data, ZIP_FL_OVERWRITE);
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
            zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_TRAD_PKWARE,
                                    "pw");
            // libzip defers the work to this call: the CRC, the encryption and the archive headers
            // are all produced here.
            const bool ok = zip_close(archive) == 0;
            zip_stat_t st;
            zip_stat_init(&st);
            // The size is that of the whole archive. For a file of 1000 bytes it is at least 1120:
            // 12 bytes of encryption header, 35 of local header with the name "entry", 51 of
            // central directory and 22 of end record.
            if (ok && zip_source_stat(memory, &st) == 0)
                written += st.size;
            zip_source_free(memory);
            zip_error_fini(&error);
            if (!ok) {
                state.SkipWithError("libzip failed to write the archive");
                return;
            }
        }
    }
    report(state, written);
}
#endif

} // namespace

// The second argument names the captured case and the third is the level passed on; `Name`
// replaces the generated name, so the two sides share the part before the slash.
BENCHMARK_CAPTURE(PipelineDeflateVantrel, 1, 1)
    ->Name("PipelineDeflate1/vantrel")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PipelineDeflateZlib, 1, 1)
    ->Name("PipelineDeflate1/zlib")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PipelineDeflateVantrel, 6, 6)
    ->Name("PipelineDeflate6/vantrel")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PipelineDeflateZlib, 6, 6)
    ->Name("PipelineDeflate6/zlib")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PipelineDeflateVantrel, 9, 9)
    ->Name("PipelineDeflate9/vantrel")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PipelineDeflateZlib, 9, 9)
    ->Name("PipelineDeflate9/zlib")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ZipCryptoStoreVantrel)->Name("ZipCryptoStore/vantrel")->Unit(benchmark::kMillisecond);
#if VANTREL_BENCH_HAVE_LIBZIP
BENCHMARK(ZipCryptoStoreLibzip)->Name("ZipCryptoStore/libzip")->Unit(benchmark::kMillisecond);
#endif
