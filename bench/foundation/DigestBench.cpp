// CRC-32 and MD5 of 1 MiB: ours against zlib's crc32 and OpenSSL's EVP MD5.
#include "foundation/digests/HmacMD5.h"
#include "foundation/digests/ZipCRC.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

// The size has to fit the int32_t length that calcCRC takes; 1048576 does.
constexpr size_t kSize = 1 << 20;

// All benchmarks here read this one buffer, filled on first use from a generator with a fixed
// seed, so the data does not change between runs.
const std::vector<unsigned char> &input() {
    static const std::vector<unsigned char> data = [] {
        std::mt19937 rng(7);
        std::vector<unsigned char> v(kSize);
        for (auto &b : v)
            b = static_cast<unsigned char>(rng());
        return v;
    }();
    return data;
}

void Crc32_vantrel(benchmark::State &state) {
    const auto &data = input();
    vantrel::ZipCRC crc;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            vantrel::ZipCRC::calcCRC(data.data(), static_cast<int32_t>(data.size()), nullptr));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSize));
    // The label tells whether the processor allowed the folding method, without which a figure
    // cannot be compared with one from another machine.
    state.SetLabel(vantrel::ZipCRC::hasFolding() ? "folding" : "tables");
}

// The table method alone, as it runs where the processor has no carry-less multiply.
void Crc32Portable_vantrel(benchmark::State &state) {
    const auto &data = input();
    // updatePortable works on the raw CRC register, so the caller does the usual CRC-32
    // conditioning: start with all bits set and invert the result. zlib's crc32 does both steps
    // internally, which is why that benchmark starts from 0.
    for (auto _ : state)
        benchmark::DoNotOptimize(
            ~vantrel::ZipCRC::updatePortable(0xFFFFFFFF, data.data(), data.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSize));
}

void Crc32_zlib(benchmark::State &state) {
    const auto &data = input();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0L, data.data(), static_cast<uInt>(data.size())));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSize));
}

void Md5_vantrel(benchmark::State &state) {
    const auto &data = input();
    vantrel::HmacMD5 md5;
    // An MD5 digest is always 16 bytes.
    unsigned char digest[16];
    for (auto _ : state) {
        // The context holds the running state, so each iteration needs its own. The order is
        // fixed: md5Init before the first md5Update, and md5Final last, which writes the digest.
        vantrel::HmacMD5::Md5Context ctx;
        md5.md5Init(&ctx);
        md5.md5Update(&ctx, data.data(), static_cast<uint32_t>(data.size()));
        md5.md5Final(digest, &ctx);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSize));
}

void Md5_openssl(benchmark::State &state) {
    const auto &data = input();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        // The one-shot call covers the same init, update and final steps that our side makes
        // separately.
        EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSize));
}

} // namespace

BENCHMARK(Crc32_vantrel)->Name("Crc32/vantrel");
BENCHMARK(Crc32_zlib)->Name("Crc32/zlib");
BENCHMARK(Crc32Portable_vantrel)->Name("Crc32Portable/vantrel");
// The zlib function is registered a second time under this name, so the portable variant also has
// a counterpart with a matching prefix.
BENCHMARK(Crc32_zlib)->Name("Crc32Portable/zlib");
BENCHMARK(Md5_vantrel)->Name("Md5/vantrel");
BENCHMARK(Md5_openssl)->Name("Md5/openssl");
