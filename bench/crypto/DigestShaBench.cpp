// SHA-1 and SHA-256 of one large buffer: ours against OpenSSL's EVP digests.
#include "crypto/hashes/ShaContext.h"

#include "bench/BenchInput.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

namespace {

// The 268435456 bytes must stay below 4 GiB, because runOurs passes the length to update as a
// uint32_t. The shift is done in size_t.
constexpr size_t kSize = size_t{256} << 20;

// Both runners share this one buffer. It is built on the first call, which they make before their
// loops, so generation is not timed.
const std::vector<unsigned char> &input() {
    static const std::vector<unsigned char> data =
        vantrel::bench::xorshiftBytes(kSize, 0x9e3779b97f4a7c15ull);
    return data;
}

void runOurs(benchmark::State &state, int32_t type) {
    const auto &data = input();
    // 64 bytes are more than either algorithm used here needs: SHA-1 writes 20 and SHA-256 writes
    // 32.
    unsigned char digest[64];
    for (auto _ : state) {
        // A digest context accumulates what it is fed, so each iteration starts a new one. Its
        // construction is part of the measured time.
        vantrel::ShaContext ctx(type);
        ctx.update(data.data(), static_cast<uint32_t>(data.size()));
        ctx.final(digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSize));
    // The label records which code path this processor got, since results from the two paths are
    // not comparable.
    state.SetLabel(vantrel::ShaContext::usesHardware() ? "SHA extensions" : "portable");
}

void runOpenssl(benchmark::State &state, const EVP_MD *md) {
    const auto &data = input();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), digest, &length, md, nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSize));
}

void Sha1_vantrel(benchmark::State &state) {
    runOurs(state, vantrel::ShaContext::kSha1);
}

void Sha1_openssl(benchmark::State &state) {
    runOpenssl(state, EVP_sha1());
}

void Sha256_vantrel(benchmark::State &state) {
    runOurs(state, vantrel::ShaContext::kSha256);
}

void Sha256_openssl(benchmark::State &state) {
    runOpenssl(state, EVP_sha256());
}

} // namespace

BENCHMARK(Sha1_vantrel)->Name("Sha1/vantrel")->Unit(benchmark::kMillisecond);
BENCHMARK(Sha1_openssl)->Name("Sha1/openssl")->Unit(benchmark::kMillisecond);
BENCHMARK(Sha256_vantrel)->Name("Sha256/vantrel")->Unit(benchmark::kMillisecond);
BENCHMARK(Sha256_openssl)->Name("Sha256/openssl")->Unit(benchmark::kMillisecond);
