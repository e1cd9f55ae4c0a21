// The public Crypt2 class's SHA-256 digest (HashBytes) beside OpenSSL's EVP digest, and the
// crypt component's detached signatures of 1 MB (SignBytes, VerifyBytes) beside OpenSSL's CMS
// calls on the same key, certificate and trust root.
#include "bench/BenchInput.h"
#include "bench/crypto/CmsBenchSetup.h"
#include "foundation/containers/DataBuffer.h"
#include "include/crypto/ClsCert.h"
#include "include/crypto/ClsCrypt.h"

#include <Vantrel/Crypt2.h>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace {

using vantrel::bench::peerSign;
using vantrel::bench::peerVerify;
using vantrel::bench::setup;
using vantrel::bench::usableSetup;

// The input of one size, made when first asked for and kept.
const std::vector<unsigned char> &input(size_t size) {
    // The map lives until the process exits. Adding a size never moves the vectors already in a
    // std::map, so references handed out earlier stay valid.
    static std::map<size_t, std::vector<unsigned char>> made;
    std::vector<unsigned char> &bytes = made[size];
    // Indexing with a new size has just created an empty vector, so emptiness means the bytes are
    // still to be made. The fixed seed 11 gives the same bytes for a size on each run.
    if (bytes.empty())
        bytes = vantrel::bench::xorshiftBytes(size, 11);
    return bytes;
}

// The digest's sizes: 1 KiB, 16 MiB and VANTREL_BENCH_CRYPT_MB MiB when that is larger (the
// full run uses 256).
void digestSizes(benchmark::internal::Benchmark *b) {
    // The arguments are byte counts: 1024 and 16777216.
    b->Arg(1 << 10)->Arg(16 << 20);
    const char *text = std::getenv("VANTREL_BENCH_CRYPT_MB");
    // An unset variable gives 0, and so does text that does not start with a number. Both then
    // fail the range test below, leaving just the two fixed sizes.
    const long mb = text ? std::strtol(text, nullptr, 10) : 0;
    // The lower bound is strict because 16 MiB is already registered. The upper bound keeps the
    // byte count within 32 bits: 4095 MiB is 4293918720 bytes. The value is widened before the
    // shift because long may have 32 bits, where 2048 << 20 would overflow. A setting of 256 adds
    // 268435456.
    if (mb > 16 && mb < 4096)
        b->Arg(static_cast<int64_t>(mb) << 20);
}

void Sha256_vantrel(benchmark::State &state) {
    // The input is fetched before the loop, so generating it is not part of the measured time.
    const auto &data = input(static_cast<size_t>(state.range(0)));
    Vantrel::Crypt2 crypt;
    // The algorithm is chosen once, outside the loop. The iterations then time HashBytes together
    // with the creation and release of the array it returns.
    crypt.put_HashAlgorithm("sha256");
    for (auto _ : state) {
        Vantrel::ByteArray out = crypt.HashBytes(data);
        // A SHA-256 digest has 32 bytes, so another length is taken as a failure.
        if (out.size() != 32)
            state.SkipWithError("digest failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void Sha256_openssl(benchmark::State &state) {
    const auto &data = input(static_cast<size_t>(state.range(0)));
    // EVP_MAX_MD_SIZE has room for the largest digest EVP can produce; SHA-256 fills the first 32
    // bytes and sets length to 32.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        // EVP_Digest does init, update and final in one call and returns 1 on success, which makes
        // it the counterpart of one HashBytes call.
        if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
            state.SkipWithError("digest failed");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void Sign_vantrel(benchmark::State &state) {
    // When the shared setup cannot be used, the function returns before the loop and nothing is
    // timed.
    if (!usableSetup(state))
        return;
    const auto &data = input(1 << 20);
    vantrel::DataBuffer in;
    // The buffer is filled once, before timing. Its length is a 32-bit value, which the 1048576
    // bytes here fit.
    in.assign(data.data(), static_cast<uint32_t>(data.size()));
    vantrel::ClsCrypt crypt;
    vantrel::ClsCert cert(setup().cert.get(), true);
    // The certificate is attached once and serves all iterations, so the loop measures signing
    // without the cost of selecting it.
    crypt.SetSigningCertificate2(&cert);
    for (auto _ : state) {
        // The caller owns the returned buffer, and the unique_ptr frees it at the end of each
        // iteration. Both a null pointer and an empty buffer count as failure.
        std::unique_ptr<vantrel::DataBuffer> sig(crypt.SignBytes(in));
        if (!sig || sig->getSize() == 0)
            state.SkipWithError("signing failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void Sign_openssl(benchmark::State &state) {
    if (!usableSetup(state))
        return;
    const auto &data = input(1 << 20);
    // peerSign reports failure through an empty vector, so no separate status is needed.
    for (auto _ : state)
        if (peerSign(data).empty())
            state.SkipWithError("signing failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void Verify_vantrel(benchmark::State &state) {
    if (!usableSetup(state))
        return;
    const auto &data = input(1 << 20);
    vantrel::DataBuffer in;
    in.assign(data.data(), static_cast<uint32_t>(data.size()));
    // The signature comes from the OpenSSL side. VerifyBytes therefore has to accept a message our
    // own signer did not write, and both verify benchmarks work on output of the same function.
    const std::vector<uint8_t> der = peerSign(data);
    vantrel::DataBuffer sig;
    sig.assign(der.data(), static_cast<uint32_t>(der.size()));
    vantrel::ClsCrypt crypt;
    for (auto _ : state)
        if (!crypt.VerifyBytes(in, sig))
            state.SkipWithError("verification failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void Verify_openssl(benchmark::State &state) {
    if (!usableSetup(state))
        return;
    const auto &data = input(1 << 20);
    // Signing happens once before the loop, so only peerVerify is timed.
    const std::vector<uint8_t> der = peerSign(data);
    for (auto _ : state)
        if (!peerVerify(der, data))
            state.SkipWithError("verification failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

} // namespace

// The two names of a pair differ only after the slash, so a filter on the common prefix runs both
// sides. Each size from digestSizes is added to the name as a further part, such as /1024.
BENCHMARK(Sha256_vantrel)->Name("CryptHashBytesSha256/vantrel")->Apply(digestSizes);
BENCHMARK(Sha256_openssl)->Name("CryptHashBytesSha256/openssl")->Apply(digestSizes);
BENCHMARK(Sign_vantrel)->Name("CryptSignBytes1MB/vantrel")->Unit(benchmark::kMillisecond);
BENCHMARK(Sign_openssl)->Name("CryptSignBytes1MB/openssl")->Unit(benchmark::kMillisecond);
BENCHMARK(Verify_vantrel)->Name("CryptVerifyBytes1MB/vantrel")->Unit(benchmark::kMillisecond);
BENCHMARK(Verify_openssl)->Name("CryptVerifyBytes1MB/openssl")->Unit(benchmark::kMillisecond);
