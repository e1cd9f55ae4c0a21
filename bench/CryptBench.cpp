// The public Crypt2 class's AES-256-CBC over bytes (EncryptBytes and DecryptBytes, padding
// included, a new result array each call) against OpenSSL's EVP doing the same, and the crypt
// facade's chunked file encryption (VtEncryptFile) against `openssl enc -aes-256-cbc` on the
// same file. Each bytes benchmark also reports its peak resident size over the size of its
// input (peak_rss_x): what the process held at its peak during the benchmark beyond what it
// held before, plus the input itself, so that 2 is one result as large as the input.
//
// Sizes: VANTREL_BENCH_CRYPT_MB for the bytes (default 16, the full run uses 256) and
// VANTREL_BENCH_CRYPT_FILE_MB for the file (default 16, the full run uses 1024).
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "include/crypto/ClsCrypt.h"

#include "bench/BenchInput.h"
#include "bench/BenchWorkspace.h"

#include <Vantrel/Crypt2.h>
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

size_t mebibytes(const char *variable, long fallback) {
    const char *text = std::getenv(variable);
    long n = text ? std::strtol(text, nullptr, 10) : fallback;
    return static_cast<size_t>(n > 0 ? n : fallback) << 20;
}

size_t bytesSize() {
    static const size_t n = mebibytes("VANTREL_BENCH_CRYPT_MB", 16);
    return n;
}

size_t fileSize() {
    static const size_t n = mebibytes("VANTREL_BENCH_CRYPT_FILE_MB", 16);
    return n;
}

const unsigned char kKey[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                                0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                                0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
const unsigned char kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

const Vantrel::ByteArray &plainBytes() {
    static const Vantrel::ByteArray data =
        vantrel::bench::xorshiftBytes(bytesSize(), 0x2545f4914f6cdd1dull);
    return data;
}

void configure(vantrel::ClsCrypt &crypt) {
    crypt.put_CryptAlgorithm("aes");
    crypt.put_KeyLength(256);
    crypt.put_CipherMode(0);
    vantrel::DataBuffer key;
    key.append(kKey, sizeof kKey);
    crypt.put_SecretKey(key);
    vantrel::DataBuffer iv;
    iv.append(kIv, sizeof kIv);
    crypt.put_IV(iv);
}

void configure(Vantrel::Crypt2 &crypt) {
    crypt.put_CryptAlgorithm("aes");
    crypt.put_KeyLength(256);
    crypt.put_CipherMode("cbc");
    crypt.put_SecretKey(Vantrel::ByteArray(kKey, kKey + sizeof kKey));
    crypt.put_IV(Vantrel::ByteArray(kIv, kIv + sizeof kIv));
}

const Vantrel::ByteArray &cipherBytes() {
    static const Vantrel::ByteArray data = [] {
        Vantrel::Crypt2 crypt;
        configure(crypt);
        return crypt.EncryptBytes(plainBytes());
    }();
    return data;
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 when it cannot be read.
double statusBytes(const char *field) {
    FILE *in = std::fopen("/proc/self/status", "r");
    if (!in)
        return 0;
    char line[256];
    double bytes = 0;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, in))
        if (std::strncmp(line, field, length) == 0 && line[length] == ':')
            bytes = std::strtod(line + length + 1, nullptr) * 1024.0;
    std::fclose(in);
    return bytes;
}

// Measures the peak resident size from its construction on: the kernel's high-water mark is
// reset to the current size first.
class PeakRss {
public:
    PeakRss() {
        if (FILE *out = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", out);
            std::fclose(out);
        }
        m_start = statusBytes("VmRSS");
    }
    // The peak beyond the start plus `input`, over `input`.
    double times(size_t input) const {
        const double peak = statusBytes("VmHWM");
        return (std::max(peak - m_start, 0.0) + static_cast<double>(input)) /
               static_cast<double>(input);
    }

private:
    double m_start = 0;
};

void bytesOurs(benchmark::State &state, bool decrypt) {
    const Vantrel::ByteArray &in = decrypt ? cipherBytes() : plainBytes();
    Vantrel::Crypt2 crypt;
    configure(crypt);
    const PeakRss peak;
    for (auto _ : state) {
        Vantrel::ByteArray out = decrypt ? crypt.DecryptBytes(in) : crypt.EncryptBytes(in);
        if (out.empty())
            state.SkipWithError("Crypt2 failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["peak_rss_x"] = peak.times(in.size());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytesSize()));
}

void bytesOpenssl(benchmark::State &state, bool decrypt) {
    const Vantrel::ByteArray &in = decrypt ? cipherBytes() : plainBytes();
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    const PeakRss peak;
    for (auto _ : state) {
        // A fresh result each call, like the public class's.
        std::unique_ptr<unsigned char[]> out(new unsigned char[in.size() + 32]);
        int n = 0;
        int tail = 0;
        const int len = static_cast<int>(in.size());
        const bool ok = decrypt ? EVP_DecryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kKey, kIv) &&
                                      EVP_DecryptUpdate(ctx, out.get(), &n, in.data(), len) &&
                                      EVP_DecryptFinal_ex(ctx, out.get() + n, &tail)
                                : EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, kKey, kIv) &&
                                      EVP_EncryptUpdate(ctx, out.get(), &n, in.data(), len) &&
                                      EVP_EncryptFinal_ex(ctx, out.get() + n, &tail);
        if (!ok)
            state.SkipWithError("EVP call failed");
        benchmark::DoNotOptimize(out.get());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.counters["peak_rss_x"] = peak.times(in.size());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytesSize()));
}

// A temporary directory holding the plain file, removed at exit.
struct WorkDir {
    vantrel::bench::BenchWorkspace work{"vantrel-crypt-bench"};
    std::string error;

    WorkDir() {
        if (!work.made()) {
            error = work.error();
            return;
        }
        const std::string path = work.file("plain.bin");
        FILE *out = std::fopen(path.c_str(), "wb");
        bool ok = out != nullptr;
        const size_t step = 1 << 20;
        for (size_t done = 0; ok && done < fileSize(); done += step) {
            const std::vector<unsigned char> v = vantrel::bench::xorshiftBytes(step, 7 + done);
            ok = std::fwrite(v.data(), 1, step, out) == step;
        }
        if (out != nullptr && std::fclose(out) != 0)
            ok = false;
        if (!ok)
            error = "cannot write " + path + ": " + std::strerror(errno);
    }
};

// The directory; null, with the benchmark skipped, when the plain file could not be written.
const std::string *workDir(benchmark::State &state) {
    static const WorkDir dir;
    if (!dir.error.empty()) {
        state.SkipWithError(dir.error.c_str());
        return nullptr;
    }
    return &dir.work.dir();
}

std::string hex(const unsigned char *p, size_t n) {
    std::string s;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", p[i]);
        s += two;
    }
    return s;
}

void CryptEncryptBytes_vantrel(benchmark::State &state) {
    bytesOurs(state, false);
}
void CryptEncryptBytes_openssl(benchmark::State &state) {
    bytesOpenssl(state, false);
}
void CryptDecryptBytes_vantrel(benchmark::State &state) {
    bytesOurs(state, true);
}
void CryptDecryptBytes_openssl(benchmark::State &state) {
    bytesOpenssl(state, true);
}

void CryptEncryptFile_vantrel(benchmark::State &state) {
    const std::string *work = workDir(state);
    if (work == nullptr)
        return;
    const std::string &dir = *work;
    vantrel::ClsCrypt crypt;
    configure(crypt);
    vantrel::XString in;
    in.setFromUtf8((dir + "/plain.bin").c_str());
    vantrel::XString out;
    out.setFromUtf8((dir + "/ours.enc").c_str());
    for (auto _ : state) {
        if (!crypt.VT_EncryptFile(in, out))
            state.SkipWithError("VtEncryptFile failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fileSize()));
}

void CryptEncryptFile_openssl(benchmark::State &state) {
    const std::string *work = workDir(state);
    if (work == nullptr)
        return;
    const std::string &dir = *work;
    const std::string command = "openssl enc -aes-256-cbc -K " + hex(kKey, sizeof kKey) + " -iv " +
                                hex(kIv, sizeof kIv) + " -in '" + dir + "/plain.bin' -out '" + dir +
                                "/theirs.enc'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("openssl enc failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fileSize()));
}

} // namespace

BENCHMARK(CryptEncryptBytes_vantrel)
    ->Name("CryptEncryptBytes/vantrel")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CryptEncryptBytes_openssl)
    ->Name("CryptEncryptBytes/openssl")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CryptDecryptBytes_vantrel)
    ->Name("CryptDecryptBytes/vantrel")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CryptDecryptBytes_openssl)
    ->Name("CryptDecryptBytes/openssl")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CryptEncryptFile_vantrel)
    ->Name("CryptEncryptFile/vantrel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(CryptEncryptFile_openssl)
    ->Name("CryptEncryptFile/openssl")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
