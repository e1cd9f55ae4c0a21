// Writing a deflated WinZip AES-256 entry (AE-2) from a file: the entry pipeline against libzip
// (ZIP_EM_AES_256, level 6), each writing to a file; and password file encryption with AES-256
// against OpenSSL's EVP AES-256-CBC, file to file in the same chunks. The input is 16 MiB of
// text and noise; VANTREL_BENCH_ZIPFILE_MIB sets another size (256 for the full measurement).
#include "compress/pipeline/ZipPipeline.h"
#include "crypto/ciphers/EasyCrypt.h"
#include "foundation/log/LogNull.h"
#include "foundation/streams/OutputFile.h"
#include "platform/files/File.h"

#include "bench/BenchInput.h"
#include "bench/BenchWorkspace.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#if VANTREL_BENCH_HAVE_LIBZIP
#include <zip.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Each benchmark first calls usable(), which builds the shared input on first use, outside the
// timed loop. It then rewrites one output file of its own in every iteration, so opening and
// writing that file is part of the measured time. A failing step marks the run as skipped with a
// message. At the end finish() turns the input size and the size of the last output into
// throughput and a ratio.
const char kPassword[] = "correct horse battery staple";

// Reads the environment once and keeps the result for the whole run. Unset, non-numeric, zero,
// negative or too large values (4000 and up) fall back to 16, giving 16 << 20 = 16,777,216 bytes.
// The cast comes before the shift, so the shift is done in size_t; the largest accepted value,
// 3999, gives 4,193,255,424.
size_t inputSize() {
    static const size_t size = [] {
        const char *mib = std::getenv("VANTREL_BENCH_ZIPFILE_MIB");
        const long n = mib ? std::atol(mib) : 0;
        return static_cast<size_t>(n > 0 && n < 4000 ? n : 16) << 20;
    }();
    return size;
}

// A directory with the input file, removed when the program ends.
struct Workspace {
    vantrel::bench::BenchWorkspace work{"vtbench"};
    // Stays empty unless the input was written completely; usable() takes an empty path as failure
    // and reports error.
    std::string input;
    std::string error;
    Workspace() {
        if (!work.made()) {
            error = work.error();
            return;
        }
        // Words from a small vocabulary (it deflates about 3:1) with stretches of noise.
        static const char *const words[] = {"archive ", "entry ",  "header ", "cipher ",
                                            "stream ",  "window ", "block ",  "the "};
        const std::vector<unsigned char> noise = vantrel::bench::xorshiftBytes(1 << 16, 77);
        std::string data;
        data.reserve(inputSize());
        // A fixed non-zero seed: the word sequence is the same on every run, and a xorshift state
        // that starts non-zero never reaches zero.
        uint64_t x = 0x2545f4914f6cdd1dull;
        while (data.size() < inputSize()) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            // About one draw in sixteen adds 300 bytes of noise. The offset is at most 59,999, so
            // the copy ends by 60,299, inside the 65,536 noise bytes. Otherwise the low three bits
            // pick a word: x % 16 == 13 gives words[5], "window ".
            if (x % 16 == 0)
                data.append(reinterpret_cast<const char *>(noise.data()) + x % 60000, 300);
            else
                data += words[x % 8];
        }
        // The last append can overshoot, by up to 299 bytes after noise; the cut makes the file
        // exactly inputSize() bytes, the figure finish() counts with.
        data.resize(inputSize());
        if (work.writeFile("input.bin", data, error))
            input = work.file("input.bin");
    }
    const std::string &dir() const { return work.dir(); }
    std::string file(const char *name) const { return work.file(name); }
};

// Built on the first call rather than at program start, so the input is only made once a benchmark
// really runs, and all of them share it.
const Workspace &workspace() {
    static const Workspace w;
    return w;
}

// On false the benchmark is already marked as skipped, and the caller must return without entering
// its loop.
bool usable(benchmark::State &state) {
    if (workspace().input.empty()) {
        state.SkipWithError(workspace().error.c_str());
        return false;
    }
    return true;
}

// The error_code overload doesn't throw; a missing or unreadable file counts as 0 bytes, which
// finish() shows as ratio 0.
uint64_t fileSize(const std::string &path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : n;
}

// Throughput counts input bytes, not output bytes, so runs with different ratios stay comparable.
// The ratio is input over output: 16 MiB written as 8 MiB gives 2.0.
void finish(benchmark::State &state, const std::string &written) {
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(inputSize()));
    const uint64_t n = fileSize(written);
    state.counters["ratio"] = n == 0 ? 0.0 : static_cast<double>(inputSize()) / n;
}

void ZipAes256DeflateFile_vantrel(benchmark::State &state) {
    if (!usable(state))
        return;
    const std::string out = workspace().file("ours.bin");
    vantrel::LogNull log;
    for (auto _ : state) {
        vantrel::platform::File file;
        if (!file.open(out.c_str(), vantrel::platform::kGenericWrite,
                       vantrel::platform::kCreateAlways, vantrel::platform::kOpenNone)) {
            state.SkipWithError("the output file did not open");
            return;
        }
        // output points to file and the pipeline is given a pointer to output, so this declaration
        // order matters: locals are destroyed in reverse, the pipeline first and the file last.
        vantrel::OutputFile output(&file);
        vantrel::ZipPipeline p;
        p.encryption = vantrel::ZipPipeline::kWinZipAes;
        p.keyLength = 256;
        p.password.setString(kPassword);
        p.setTempDir(workspace().dir().c_str());
        p.setLevel(6);
        p.setSourceFile(workspace().input.c_str());
        p.setCompressOutput(true);
        p.setOutput(&output);
        uint32_t crc = 0;
        if (!p.run(crc, &log)) {
            state.SkipWithError("the pipeline failed");
            return;
        }
    }
    finish(state, out);
}

#if VANTREL_BENCH_HAVE_LIBZIP
void ZipAes256DeflateFile_libzip(benchmark::State &state) {
    if (!usable(state))
        return;
    if (!zip_encryption_method_supported(ZIP_EM_AES_256, 1)) {
        state.SkipWithError("this libzip cannot write WinZip AES");
        return;
    }
    const std::string out = workspace().file("libzip.zip");
    for (auto _ : state) {
        int error = 0;
        zip_t *archive = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        // Start 0 and length -1 mean the whole file. A failed open or source carries on as null
        // and then as index -1, so the checks below stop at the first failure.
        zip_source_t *data =
            archive ? zip_source_file(archive, workspace().input.c_str(), 0, -1) : nullptr;
        const zip_int64_t index =
            data ? zip_file_add(archive, "entry", data, ZIP_FL_OVERWRITE) : -1;
        bool ok = index >= 0 &&
                  zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                           ZIP_CM_DEFLATE, 6) == 0 &&
                  zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_AES_256,
                                          kPassword) == 0;
        // libzip reads, compresses, encrypts and writes in zip_close, so it has to stay inside the
        // timed loop. It stands left of && so that it runs even when an earlier step failed.
        if (archive != nullptr)
            ok = zip_close(archive) == 0 && ok;
        if (!ok) {
            state.SkipWithError("libzip failed to write the archive");
            return;
        }
    }
    finish(state, out);
}
#endif

void EasyCryptAes256File_vantrel(benchmark::State &state) {
    if (!usable(state))
        return;
    const std::string out = workspace().file("easy.bin");
    vantrel::LogNull log;
    for (auto _ : state) {
        vantrel::EasyCrypt crypt;
        if (!crypt.encryptFile(1, 256, kPassword, workspace().input.c_str(), out.c_str(), log)) {
            state.SkipWithError("file encryption failed");
            return;
        }
    }
    finish(state, out);
}

// The same file-to-file run: read a chunk, encrypt it in one CBC chain, write it; the output
// replaces the old one through a temporary file, as ours does.
void EasyCryptAes256File_openssl(benchmark::State &state) {
    if (!usable(state))
        return;
    const std::string out = workspace().file("openssl.bin");
    const std::string temp = out + ".tmp";
    // The key is given directly, so this run has no password derivation in it.
    const unsigned char key[32] = {7};
    const unsigned char iv[16] = {};
    std::vector<unsigned char> in(vantrel::EasyCrypt::kFileChunkSize);
    // With a block cipher EVP_EncryptUpdate can return up to a block less one byte more than it
    // was given; the extra 32 bytes leave room for that.
    std::vector<unsigned char> enc(in.size() + 32);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        FILE *src = std::fopen(workspace().input.c_str(), "rb");
        FILE *dst = std::fopen(temp.c_str(), "wb");
        // Initialising again in each iteration restarts the CBC chain on the one reused context.
        bool ok = src != nullptr && dst != nullptr &&
                  EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv) == 1;
        size_t got = 0;
        while (ok && (got = std::fread(in.data(), 1, in.size(), src)) > 0) {
            int n = 0;
            ok = EVP_EncryptUpdate(ctx, enc.data(), &n, in.data(), static_cast<int>(got)) == 1 &&
                 std::fwrite(enc.data(), 1, static_cast<size_t>(n), dst) == static_cast<size_t>(n);
        }
        int n = 0;
        // Writes the padded last block. An input that is a multiple of 16 bytes gets a full extra
        // block, so 16,777,216 bytes become 16,777,232.
        ok = ok && EVP_EncryptFinal_ex(ctx, enc.data(), &n) == 1 &&
             std::fwrite(enc.data(), 1, static_cast<size_t>(n), dst) == static_cast<size_t>(n);
        if (src != nullptr)
            std::fclose(src);
        // Closing flushes buffered data, so a failed close counts as a failed write; it also has
        // to come before the rename.
        if (dst != nullptr)
            ok = std::fclose(dst) == 0 && ok;
        ok = ok && std::rename(temp.c_str(), out.c_str()) == 0;
        if (!ok) {
            state.SkipWithError("EVP file encryption failed");
            // Leaves the loop instead of returning, so that the context is still freed below.
            break;
        }
    }
    EVP_CIPHER_CTX_free(ctx);
    finish(state, out);
}

} // namespace

// Wall-clock time is used because waiting for the disk doesn't show up in CPU time.
BENCHMARK(ZipAes256DeflateFile_vantrel)
    ->Name("ZipAes256DeflateFile/vantrel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#if VANTREL_BENCH_HAVE_LIBZIP
BENCHMARK(ZipAes256DeflateFile_libzip)
    ->Name("ZipAes256DeflateFile/libzip")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif
BENCHMARK(EasyCryptAes256File_vantrel)
    ->Name("EasyCryptAes256File/vantrel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(EasyCryptAes256File_openssl)
    ->Name("EasyCryptAes256File/openssl")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
