// WinZip AES-256 (AE-2) entry encryption and decryption: ours against OpenSSL's EVP
// AES-256-CTR plus HMAC-SHA1 over the same bytes, both after a PBKDF2-HMAC-SHA1 derivation of
// 1000 iterations. The data is 16 MiB; VANTREL_BENCH_ZIPAES_MIB sets another size (256 for the
// full measurement).
#include "compress/zip/WinZipAes.h"
#include "crypto/ciphers/Rijndael2.h"
#include "crypto/hashes/ShaContext.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "foundation/text/StringBuffer.h"

#include "bench/BenchInput.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Measures password-based encryption and authentication of one large in-memory buffer, with key
// derivation repeated in each iteration. Size, input and the encrypted entry are function-local
// statics built on first use, so the benchmarks work on the same bytes. This library's pair goes
// through `WinZipAes`, and `runOpenssl` rebuilds the same sequence of primitives for both
// directions. The size is read from the environment once and then fixed, because the buffers are
// sized from it separately; values outside 1 to 3999 MiB, or text that is not a number, fall back
// to 16 MiB.
size_t dataSize() {
    static const size_t size = [] {
        const char *mib = std::getenv("VANTREL_BENCH_ZIPAES_MIB");
        const long n = mib ? std::atol(mib) : 0;
        // The upper limit keeps the byte count within 32 bits for the casts below: 3999 << 20 is
        // 4,193,255,424, under 4,294,967,296. The default 16 << 20 is 16,777,216.
        return static_cast<size_t>(n > 0 && n < 4000 ? n : 16) << 20;
    }();
    return size;
}

// The generator has a fixed seed, so runs of the same size encrypt identical data.
const std::vector<unsigned char> &plain() {
    static const std::vector<unsigned char> data =
        vantrel::bench::xorshiftBytes(dataSize(), 0x9e3779b97f4a7c15ull);
    return data;
}

const char kPassword[] = "correct horse battery staple";
const unsigned char kSalt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// An entry of ours, the input of the decryption benchmark.
const vantrel::DataBuffer &ourEntry() {
    // Built once by the encryptor under test, so the decryptor gets a complete entry with its own
    // salt, verifier and authentication code.
    static const vantrel::DataBuffer entry = [] {
        vantrel::DataBuffer out;
        vantrel::OutputDataBuffer sink(&out);
        vantrel::LogNull log;
        vantrel::WinZipAes().encryptMemory(plain().data(), static_cast<uint32_t>(dataSize()),
                                           vantrel::StringBuffer(kPassword), 3, sink, log);
        return out;
    }();
    return entry;
}

// An output buffer with room for the entry, its pages touched (as the peer's vector is) so that
// no page fault lands in the timed loop.
void prepare(vantrel::DataBuffer &out) {
    // The 64 spare bytes leave room for what encryption adds to the data: a 16-byte salt, a 2-byte
    // verifier and a 10-byte authentication code make 28.
    const uint32_t room = static_cast<uint32_t>(dataSize() + 64);
    out.ensureCapacity(room);
    // The capacity has to be reserved first, since this writes `room` bytes straight into the
    // buffer's storage.
    std::memset(out.getData2(), 0, room);
}

// Both the cipher and the hash must use hardware instructions for the first label; with just one
// of them accelerated the result is still marked as portable code.
const char *label() {
    return vantrel::Rijndael2::usesHardware() && vantrel::ShaContext::usesHardware()
               ? "AES and SHA instructions"
               : "portable code";
}

void WinZipAes256Encrypt_vantrel(benchmark::State &state) {
    const auto &in = plain();
    vantrel::DataBuffer out;
    prepare(out);
    vantrel::LogNull log;
    const vantrel::StringBuffer password(kPassword);
    for (auto _ : state) {
        out.clear();
        vantrel::OutputDataBuffer sink(&out);
        if (!vantrel::WinZipAes().encryptMemory(in.data(), static_cast<uint32_t>(in.size()),
                                                password, 3, sink, log))
            state.SkipWithError("encryption failed");
        benchmark::DoNotOptimize(out.getData2());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(dataSize()));
    state.SetLabel(label());
}

void WinZipAes256Decrypt_vantrel(benchmark::State &state) {
    // Fetched before the loop, so that building the entry on first use is not timed.
    const vantrel::DataBuffer &entry = ourEntry();
    vantrel::DataBuffer out;
    prepare(out);
    vantrel::LogNull log;
    const vantrel::StringBuffer password(kPassword);
    for (auto _ : state) {
        // Two separate results, for a wrong password and for the authentication check; the
        // benchmark judges success by the return value.
        bool bad = false, auth = false;
        if (!vantrel::WinZipAes().decryptMemory(entry.getData2(), entry.getSize(), password, 3, out,
                                                log, bad, auth))
            state.SkipWithError("decryption failed");
        benchmark::DoNotOptimize(out.getData2());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(dataSize()));
    state.SetLabel(label());
}

// The same work with OpenSSL: derive 66 bytes, then CTR and HMAC over the data, the HMAC over
// the ciphertext in both directions.
void runOpenssl(benchmark::State &state, bool decrypt) {
    const auto &in = plain();
    std::vector<unsigned char> out(dataSize());
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        // The 66 bytes are 32 for the AES-256 key, 32 for the HMAC key from offset 32, and a
        // 2-byte password verifier that is derived but not used here.
        unsigned char keys[66];
        // `sizeof kPassword - 1` leaves out the terminating NUL, which is not part of the
        // password.
        PKCS5_PBKDF2_HMAC_SHA1(kPassword, sizeof kPassword - 1, kSalt, sizeof kSalt, 1000,
                               sizeof keys, keys);
        // WinZip's counter starts at 1 with its low byte first, hence 1 in the first byte.
        unsigned char iv[16] = {1};
        unsigned char mac[20];
        unsigned int macLength = 0;
        int n = 0;
        // When decrypting, the input buffer plays the ciphertext and is authenticated before the
        // cipher runs. When encrypting, the HMAC has to wait for the output. The MAC is computed
        // but compared with nothing.
        if (decrypt)
            HMAC(EVP_sha1(), keys + 32, 32, in.data(), in.size(), mac, &macLength);
        // CTR mode XORs the data with a keystream, so the encrypt calls do the work of decryption
        // too. Initialising in each iteration restarts the counter and installs the newly derived
        // key.
        const bool ok =
            EVP_EncryptInit_ex(ctx, EVP_aes_256_ctr(), nullptr, keys, iv) == 1 &&
            EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
            static_cast<size_t>(n) == in.size();
        if (!decrypt)
            HMAC(EVP_sha1(), keys + 32, 32, out.data(), out.size(), mac, &macLength);
        // 20 bytes is the full length of an HMAC-SHA1; another value means the HMAC call failed.
        if (!ok || macLength != 20)
            state.SkipWithError("EVP call failed");
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(mac);
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(dataSize()));
}

void WinZipAes256Encrypt_openssl(benchmark::State &state) {
    runOpenssl(state, false);
}

void WinZipAes256Decrypt_openssl(benchmark::State &state) {
    runOpenssl(state, true);
}

} // namespace

BENCHMARK(WinZipAes256Encrypt_vantrel)
    ->Name("WinZipAes256Encrypt/vantrel")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(WinZipAes256Encrypt_openssl)
    ->Name("WinZipAes256Encrypt/openssl")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(WinZipAes256Decrypt_vantrel)
    ->Name("WinZipAes256Decrypt/vantrel")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(WinZipAes256Decrypt_openssl)
    ->Name("WinZipAes256Decrypt/openssl")
    ->Unit(benchmark::kMillisecond);
