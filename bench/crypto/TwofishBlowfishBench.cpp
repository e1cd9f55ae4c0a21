// Twofish-256 and Blowfish-128 CBC over one large buffer: ours (TwoFish, BlowFish2) against
// libgcrypt when the benchmark was built with it.
#include "crypto/ciphers/BlowFish2.h"
#include "crypto/ciphers/TwoFish.h"
#include "foundation/containers/DataBuffer.h"

#include "bench/BenchInput.h"

#include <benchmark/benchmark.h>

#ifdef VANTREL_BENCH_HAVE_GCRYPT
#include <gcrypt.h>
#endif

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// The size is a whole number of blocks for both ciphers: 1048576 blocks of 16 bytes for Twofish,
// 2097152 of 8 for Blowfish. The libgcrypt calls depend on this, since plain CBC there does no
// padding and refuses a partial block.
constexpr size_t kSize = size_t{16} << 20;
// Twofish takes all 32 bytes as its key, Blowfish the first 16. Both libraries read the same
// array, so they work with equal keys.
const unsigned char kKey[32] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe, 0x01, 0x23, 0x45,
                                0x67, 0x89, 0xab, 0xcd, 0xef, 0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5,
                                0x96, 0x87, 0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0x0f};
// The 16 bytes match a Twofish block. For Blowfish, with its 8-byte block, runGcrypt passes the
// first 8.
const unsigned char kIv[16] = {0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69, 0x78,
                               0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0};

const std::vector<unsigned char> &input() {
    static const std::vector<unsigned char> data =
        vantrel::bench::xorshiftBytes(kSize, 0x9e3779b97f4a7c15ull);
    return data;
}

// Gives either cipher class the same key, mode and IV through calls of the same names. The key
// length is in bits, so 256 takes 32 bytes of kKey and 128 takes 16; more than 256 would read past
// the array.
template <class Cipher> void setUp(Cipher &cipher, int32_t keyBits) {
    vantrel::DataBuffer key;
    key.append(kKey, static_cast<uint32_t>(keyBits / 8));
    cipher.setKeyBytes(key);
    cipher.setKeyLength(keyBits);
    cipher.setCbcMode();
    cipher.setIV(kIv);
}

// One body serves both ciphers and both directions. The cipher is set up once, so key setup done
// there is not timed, while allocating and freeing each result is.
template <class Cipher> void runOurs(benchmark::State &state, int32_t keyBits, bool encrypt) {
    Cipher cipher;
    setUp(cipher, keyBits);
    vantrel::DataBuffer plain;
    plain.borrowData(input().data(), static_cast<uint32_t>(kSize));
    // Decryption needs real ciphertext, so one encryption runs before timing. It also runs for the
    // encrypt benchmarks, which do not use its result.
    std::unique_ptr<vantrel::DataBuffer> cipherText(cipher.encryptBuffer(plain));
    // Both arms are lvalues of the same type, so this binds to the chosen buffer without copying
    // 16 MiB.
    const vantrel::DataBuffer &in = encrypt ? plain : *cipherText;
    for (auto _ : state) {
        std::unique_ptr<vantrel::DataBuffer> out(encrypt ? cipher.encryptBuffer(in)
                                                         : cipher.decryptBuffer(in));
        if (!out) {
            state.SkipWithError("the cipher failed");
            // SkipWithError only marks the run as failed; the loop has to be left explicitly, or
            // the lines below would use the null result.
            break;
        }
        benchmark::DoNotOptimize(out->getData2());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSize));
}

void TwofishEncrypt_vantrel(benchmark::State &state) {
    runOurs<vantrel::TwoFish>(state, 256, true);
}

void TwofishDecrypt_vantrel(benchmark::State &state) {
    runOurs<vantrel::TwoFish>(state, 256, false);
}

void BlowfishEncrypt_vantrel(benchmark::State &state) {
    runOurs<vantrel::BlowFish2>(state, 128, true);
}

void BlowfishDecrypt_vantrel(benchmark::State &state) {
    runOurs<vantrel::BlowFish2>(state, 128, false);
}

} // namespace

BENCHMARK(TwofishEncrypt_vantrel)->Name("TwofishCbcEncrypt/vantrel")->Unit(benchmark::kMillisecond);
BENCHMARK(TwofishDecrypt_vantrel)->Name("TwofishCbcDecrypt/vantrel")->Unit(benchmark::kMillisecond);
BENCHMARK(BlowfishEncrypt_vantrel)
    ->Name("BlowfishCbcEncrypt/vantrel")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BlowfishDecrypt_vantrel)
    ->Name("BlowfishCbcDecrypt/vantrel")
    ->Unit(benchmark::kMillisecond);

#ifdef VANTREL_BENCH_HAVE_GCRYPT

namespace {

// The key and block lengths are in bytes and must fit the algorithm; they also decide how much of
// kKey and kIv is read.
void runGcrypt(benchmark::State &state, int algo, size_t keyBytes, size_t blockBytes,
               bool encrypt) {
    // Initialising a function-local static runs the lambda once per process, before the first
    // cipher is opened. libgcrypt expects this order: the version check first, then settings such
    // as secure memory, and the finished mark last.
    static const bool ready = [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
        return true;
    }();
    (void)ready;
    gcry_cipher_hd_t h = nullptr;
    // Zero means success in libgcrypt. The short circuit keeps setkey from being called with a
    // handle that was never opened.
    if (gcry_cipher_open(&h, algo, GCRY_CIPHER_MODE_CBC, 0) != 0 ||
        gcry_cipher_setkey(h, kKey, keyBytes) != 0) {
        state.SkipWithError("libgcrypt refused the cipher");
        return;
    }
    // The output is allocated once and overwritten by each iteration, so the loop times the cipher
    // without memory management.
    std::vector<unsigned char> out(kSize);
    for (auto _ : state) {
        // The handle keeps its chaining value after a call, so the IV is set again to make every
        // iteration do the same work from the same start.
        gcry_cipher_setiv(h, kIv, blockBytes);
        // Both directions read the same random input. Without padding, CBC decryption accepts any
        // whole number of blocks, so no ciphertext has to be prepared.
        if (encrypt)
            gcry_cipher_encrypt(h, out.data(), kSize, input().data(), kSize);
        else
            gcry_cipher_decrypt(h, out.data(), kSize, input().data(), kSize);
        benchmark::DoNotOptimize(out.data());
    }
    gcry_cipher_close(h);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSize));
}

void TwofishEncrypt_gcrypt(benchmark::State &state) {
    runGcrypt(state, GCRY_CIPHER_TWOFISH, 32, 16, true);
}

void TwofishDecrypt_gcrypt(benchmark::State &state) {
    runGcrypt(state, GCRY_CIPHER_TWOFISH, 32, 16, false);
}

// Blowfish runs with a 16-byte key, the 128 bits used on our side, and its 8-byte block sets the
// IV length.
void BlowfishEncrypt_gcrypt(benchmark::State &state) {
    runGcrypt(state, GCRY_CIPHER_BLOWFISH, 16, 8, true);
}

void BlowfishDecrypt_gcrypt(benchmark::State &state) {
    runGcrypt(state, GCRY_CIPHER_BLOWFISH, 16, 8, false);
}

} // namespace

// The part of each name before the slash equals that of our benchmark, which puts the two results
// under a common filter.
BENCHMARK(TwofishEncrypt_gcrypt)
    ->Name("TwofishCbcEncrypt/libgcrypt")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(TwofishDecrypt_gcrypt)
    ->Name("TwofishCbcDecrypt/libgcrypt")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BlowfishEncrypt_gcrypt)
    ->Name("BlowfishCbcEncrypt/libgcrypt")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BlowfishDecrypt_gcrypt)
    ->Name("BlowfishCbcDecrypt/libgcrypt")
    ->Unit(benchmark::kMillisecond);

#endif
