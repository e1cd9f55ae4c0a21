// AES-128 and AES-256 in CBC mode over one large buffer: our block routines against OpenSSL's
// EVP ciphers, both writing into a buffer allocated once. CBC encryption is serial by nature;
// decryption runs blocks in parallel.
#include "crypto/ciphers/Rijndael2.h"
#include "foundation/containers/DataBuffer.h"

#include "bench/BenchInput.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

namespace {

// Runs AES-CBC over 256 MiB with two implementations, using the same input, key, IV and output
// buffer. The small functions at the end only choose key size and direction; runOurs() and
// runOpenssl() do the work. Both restart the cipher in every iteration and check that the full
// length was processed. The size is 268435456 bytes, a whole number of 16-byte blocks, so no
// padding is needed, and it fits the int length that the EVP calls take.
constexpr size_t kSize = size_t{256} << 20;

const std::vector<unsigned char> &input() {
    // Filled once, on the first call, from a fixed seed. Decryption reads the same bytes as if
    // they were ciphertext: the result has no meaning, but the amount of work is the same.
    static const std::vector<unsigned char> data =
        vantrel::bench::xorshiftBytes(kSize, 0x2545f4914f6cdd1dull);
    return data;
}

std::vector<unsigned char> &output() {
    // Constructing the vector writes zeros to all of it, so its memory has been touched before the
    // first timed loop. Its content is overwritten by each run and must not be relied on.
    static std::vector<unsigned char> data(kSize + 32);
    return data;
}

// AES-256 uses all 32 bytes, AES-128 just the first 16.
const unsigned char kKey[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                                0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                                0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
const unsigned char kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Key, mode and IV are set once before the loop; only init and the block routine are timed.
void runOurs(benchmark::State &state, int32_t bits, bool decrypt) {
    const auto &in = input();
    auto &out = output();
    vantrel::Rijndael2 aes;
    vantrel::DataBuffer key;
    // The key length is given in bits: 128 appends 16 bytes, 256 appends 32.
    key.append(kKey, static_cast<uint32_t>(bits / 8));
    aes.setKeyBytes(key);
    aes.setKeyLength(bits);
    aes.setCbcMode();
    aes.setIV(kIv);
    // The block routines count in bits. The total is 2147483648, one more than a signed 32-bit
    // integer can hold, hence the 64-bit type.
    const int64_t lengthBits = static_cast<int64_t>(kSize) * 8;
    for (auto _ : state) {
        // Called in each iteration, as the peer calls its own init function, so both sides carry
        // the set-up cost.
        aes.init(vantrel::Rijndael2::kModeCbc,
                 decrypt ? vantrel::Rijndael2::kDecrypt : vantrel::Rijndael2::kEncrypt);
        const int64_t done = decrypt ? aes.blockDecrypt(in.data(), lengthBits, out.data())
                                     : aes.blockEncrypt(in.data(), lengthBits, out.data());
        // The return value is the number of bits processed, so anything but the full length is a
        // failure.
        if (done != lengthBits)
            state.SkipWithError("block routine failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSize));
    // Shows in the results which code path ran, since the two are not comparable in speed.
    state.SetLabel(vantrel::Rijndael2::usesHardware() ? "AES instructions" : "portable");
}

void runOpenssl(benchmark::State &state, const EVP_CIPHER *cipher, bool decrypt) {
    const auto &in = input();
    auto &out = output();
    // One context serves all iterations; the init call below resets it with key and IV.
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n = 0;
        const int ok = decrypt ? EVP_DecryptInit_ex(ctx, cipher, nullptr, kKey, kIv)
                               : EVP_EncryptInit_ex(ctx, cipher, nullptr, kKey, kIv);
        // Has to follow the init call. With padding on, decryption would hold back the last block
        // and report 268435440 bytes, failing the check below. With padding off and whole blocks
        // nothing remains, so no final call is needed.
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        const int updated =
            decrypt ? EVP_DecryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(kSize))
                    : EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(kSize));
        if (!ok || !updated || static_cast<size_t>(n) != kSize)
            state.SkipWithError("EVP call failed");
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSize));
}

// This wrapper and those after it fix the key size in bits and the direction; false encrypts, true
// decrypts.
void Aes128CbcEncrypt_vantrel(benchmark::State &state) {
    runOurs(state, 128, false);
}

void Aes128CbcEncrypt_openssl(benchmark::State &state) {
    runOpenssl(state, EVP_aes_128_cbc(), false);
}

void Aes128CbcDecrypt_vantrel(benchmark::State &state) {
    runOurs(state, 128, true);
}

void Aes128CbcDecrypt_openssl(benchmark::State &state) {
    runOpenssl(state, EVP_aes_128_cbc(), true);
}

void Aes256CbcEncrypt_vantrel(benchmark::State &state) {
    runOurs(state, 256, false);
}

void Aes256CbcEncrypt_openssl(benchmark::State &state) {
    runOpenssl(state, EVP_aes_256_cbc(), false);
}

void Aes256CbcDecrypt_vantrel(benchmark::State &state) {
    runOurs(state, 256, true);
}

void Aes256CbcDecrypt_openssl(benchmark::State &state) {
    runOpenssl(state, EVP_aes_256_cbc(), true);
}

} // namespace

// Each pair shares the name before the slash, so the two implementations appear next to each
// other.
BENCHMARK(Aes128CbcEncrypt_vantrel)
    ->Name("Aes128CbcEncrypt/vantrel")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Aes128CbcEncrypt_openssl)
    ->Name("Aes128CbcEncrypt/openssl")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Aes128CbcDecrypt_vantrel)
    ->Name("Aes128CbcDecrypt/vantrel")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Aes128CbcDecrypt_openssl)
    ->Name("Aes128CbcDecrypt/openssl")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Aes256CbcEncrypt_vantrel)
    ->Name("Aes256CbcEncrypt/vantrel")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Aes256CbcEncrypt_openssl)
    ->Name("Aes256CbcEncrypt/openssl")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Aes256CbcDecrypt_vantrel)
    ->Name("Aes256CbcDecrypt/vantrel")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Aes256CbcDecrypt_openssl)
    ->Name("Aes256CbcDecrypt/openssl")
    ->Unit(benchmark::kMillisecond);
