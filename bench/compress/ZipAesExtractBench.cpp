// Extracting WinZip AES-256 archives written by 7-Zip (7z a -tzip -mem=AES256 -mx=5): the public
// Zip class (OpenZip, SetPassword, Unzip) beside 7-Zip (7z x), for 1000 small text-like files
// (ZipAesExtractFiles) and for one entry of 16 MiB from the deflate corpus
// (ZipAesExtractLarge; VANTREL_BENCH_ZIPAES_EXTRACT_MIB sets another size). 7-Zip is started
// once per iteration. ZipOpenMemory reports the heap an opened archive of 10000 entries holds
// per entry, plain and AES-256, and that of 7-Zip's archive of the 1000 files (a figure of ours
// only; "bytesPerEntry").
#include "bench/BenchInput.h"
#include "bench/BenchWorkspace.h"
#include "bench/HeapCounter.h"
#include "bench/compress/DeflateCorpus.h"

#include <Vantrel/Zip.h>
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Compares extraction of AES-encrypted archives with the 7-Zip program and measures the heap that
// an open archive holds. `space` builds one workspace on first use, in which 7-Zip packs a tree of
// small files and one large file; the extraction benchmarks choose between the two through a
// pointer to member. A failed preparation is recorded as text in the `Archive` concerned, and
// `usable` turns it into a skipped benchmark. The archives of 10000 entries come from the Zip
// class through `manyEntries`, so they need the work directory but not 7-Zip. The password is
// shared by the writers and readers.
constexpr const char *kPassword = "correct horse battery staple";

// Asks the shell to look the tool up on the path; exit status 0 means it was found.
bool have(const char *tool) {
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// Makes one shell word of a string that may contain spaces. The string must not contain a single
// quote, which would end the quoting early.
std::string quoted(const std::string &s) {
    return "'" + s + "'";
}

// `path` stays empty until the archive has been written, `bytes` is the size of the uncompressed
// input, and a non-empty `error` says why there is no archive.
struct Archive {
    std::string path;
    uint64_t bytes = 0;
    std::string error;
};

struct AesWorkspace {
    vantrel::bench::BenchWorkspace work{"vt-zipaesbench"};
    Archive files, large;

    // Without a work directory nothing is made and the paths stay empty. Without 7-Zip both
    // archives get the same error, which also skips this library's extraction, since its input is
    // missing. Otherwise the two archives are prepared independently, and a failure in one leaves
    // the other usable.
    AesWorkspace() {
        if (!work.made())
            return;
        if (!have("7z")) {
            files.error = large.error = "7z not found (Debian package p7zip-full)";
            return;
        }
        makeFiles();
        makeLarge();
    }

    // Text-like files of 200 bytes to 12 KiB, 100 to a directory.
    void makeFiles() {
        static const char *const kWords[] = {"int ",    "return ", "value", " = ", "(buffer",
                                             ", size)", ";\n",     "if (",  "} ",  "const ",
                                             "char *",  "{\n    ", "0x1f",  "// ", "struct "};
        // A fixed seed for the xorshift generator, so sizes and contents repeat from run to run.
        uint64_t x = 0x9E3779B97F4A7C15ull;
        auto next = [&x] {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            return x;
        };
        std::string data;
        for (size_t i = 0; i < 1000; ++i) {
            // File 250 becomes files/d2/f250.c. The directory is made when `i` is a multiple of
            // 100, before the first file that goes into it.
            const std::string sub = "files/d" + std::to_string(i / 100);
            if (i % 100 == 0 && !work.makeDirs(sub, files.error))
                return;
            // The remainder is at most 11999, so sizes run from 200 to 12199 bytes.
            const size_t size = 200 + next() % 12000;
            data.clear();
            while (data.size() < size)
                data += kWords[next() % (sizeof kWords / sizeof kWords[0])];
            // The last word may overshoot the target; the cut makes the file match the size added
            // to `files.bytes`.
            data.resize(size);
            if (!work.writeFile(sub + "/f" + std::to_string(i) + ".c", data, files.error))
                return;
            files.bytes += size;
        }
        pack(files, "files", "files.zip");
    }

    void makeLarge() {
        const auto &c = vantrel::bench::corpus();
        if (!c.error.empty()) {
            large.error = c.error;
            return;
        }
        const char *mib = std::getenv("VANTREL_BENCH_ZIPAES_EXTRACT_MIB");
        const long n = mib ? std::atol(mib) : 0;
        const size_t size = static_cast<size_t>(n > 0 && n < 4000 ? n : 16) << 20;
        std::string data;
        data.reserve(size);
        // Goes round the corpus until the size is reached. The `min` cuts the last piece, and the
        // files after it in that round append nothing: with a 10 MiB corpus, the second round
        // would add 6 MiB to reach 16.
        while (data.size() < size)
            for (const auto &f : c.files)
                data.append(f, 0, std::min(f.size(), size - data.size()));
        if (!work.makeDirs("large", large.error) ||
            !work.writeFile("large/data.bin", data, large.error))
            return;
        large.bytes = size;
        pack(large, "large", "large.zip");
    }

    // Does nothing when an earlier step has left an error, so that text is kept as the reason.
    // `path` is set last, once 7-Zip has reported success.
    void pack(Archive &a, const std::string &dir, const std::string &name) {
        if (!a.error.empty())
            return;
        const std::string out = work.file(name);
        // Changing into the directory makes the stored names relative to it, such as d2/f250.c.
        // The output path must therefore be absolute. The quoted password directly after `-p`
        // forms one argument together with it.
        const std::string cmd = "cd " + quoted(work.file(dir)) +
                                " && 7z a -tzip -mem=AES256 -mx=5 -p" + quoted(kPassword) + " " +
                                quoted(out) + " . >/dev/null";
        if (std::system(cmd.c_str()) != 0) {
            a.error = "7z could not write the AES archive";
            return;
        }
        a.path = out;
    }
};

// Constructed at the first call, which for the extraction benchmarks happens in `usable`, before
// their timing loops.
const AesWorkspace &space() {
    static AesWorkspace w;
    return w;
}

// Returns the chosen archive, or null after the benchmark has been marked as skipped; callers
// return on null. An empty path without an error text gets a generic message.
const Archive *usable(benchmark::State &state, const Archive AesWorkspace::*which) {
    const AesWorkspace &w = space();
    if (!w.work.usable(state))
        return nullptr;
    const Archive &a = w.*which;
    if (!a.error.empty() || a.path.empty()) {
        state.SkipWithError(a.error.empty() ? "no archive" : a.error.c_str());
        return nullptr;
    }
    return &a;
}

// A directory that does not exist is no error for `remove_all`, so this also suits the first
// iteration; other failures are ignored.
void clean(const std::string &path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void extractVantrel(benchmark::State &state, const Archive AesWorkspace::*which) {
    const Archive *a = usable(state, which);
    if (a == nullptr)
        return;
    const std::string out = space().work.file("out-vantrel");
    for (auto _ : state) {
        // The output of the previous round is removed before the clock starts, so deletion is not
        // timed and the files are created afresh.
        clean(out);
        const auto started = std::chrono::steady_clock::now();
        Vantrel::Zip zip;
        zip.SetPassword(kPassword);
        // Unzip has to report a positive count; zero is treated as a failure just like a negative
        // result.
        const bool ok = zip.OpenZip(a->path) && zip.Unzip(out) > 0;
        state.SetIterationTime(secondsSince(started));
        if (!ok) {
            state.SkipWithError("OpenZip or Unzip failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a->bytes));
}

void extract7zip(benchmark::State &state, const Archive AesWorkspace::*which) {
    const Archive *a = usable(state, which);
    if (a == nullptr)
        return;
    const std::string out = space().work.file("out-7zip");
    // `-y` answers prompts, which would otherwise wait for input, and `-o` takes its directory
    // without a space in between.
    const std::string cmd = "7z x -y -p" + quoted(kPassword) + " -o" + quoted(out) + " " +
                            quoted(a->path) + " >/dev/null";
    for (auto _ : state) {
        clean(out);
        const auto started = std::chrono::steady_clock::now();
        // The measured time includes starting the shell and the 7-Zip process, in contrast to the
        // in-process extraction above.
        const int rc = std::system(cmd.c_str());
        state.SetIterationTime(secondsSince(started));
        if (rc != 0) {
            state.SkipWithError("7z x failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a->bytes));
}

// An archive of 10000 small entries written by the Zip class, AES-256 or plain, once.
const std::string &manyEntries(bool aes) {
    static std::string paths[2];
    std::string &path = paths[aes ? 1 : 0];
    // The path is stored only after a successful write. A later call then reuses the archive,
    // whereas after a failure it tries again; the caller sees an empty string.
    if (path.empty() && space().work.made()) {
        const std::string out = space().work.file(aes ? "many-aes.zip" : "many.zip");
        Vantrel::Zip zip;
        zip.NewZip(out);
        if (aes) {
            zip.put_Encryption(4);
            zip.put_EncryptKeyLength(256);
            zip.SetPassword(kPassword);
        }
        const Vantrel::ByteArray data(100, 'x');
        // Entry 250 is dir2/entry250.txt, so the 10000 names spread over 100 directories, each
        // entry with 100 bytes of data.
        for (int i = 0; i < 10000; ++i)
            zip.AppendData("dir" + std::to_string(i / 100) + "/entry" + std::to_string(i) + ".txt",
                           data);
        if (zip.WriteZipAndClose())
            path = out;
    }
    return path;
}

// Heap in use now, by the C allocator's own count.
int64_t heapInUse() {
    const struct mallinfo2 m = mallinfo2();
    // glibc counts blocks it maps directly from the system apart from those in its arenas, so both
    // fields are needed for large allocations to show up.
    return static_cast<int64_t>(m.uordblks + m.hblkhd);
}

// Reports three figures per entry: the peak while opening, what remains held once open, and what
// is held after an extraction. They are overwritten in each iteration, so the counters show the
// last one. Holding 2,000,000 bytes for 10000 entries would be reported as 200.
void openMemoryOf(benchmark::State &state, const std::string &path, int32_t entries) {
    int64_t peak = 0;
    int64_t held = 0;
    int64_t heldAfterUnzip = 0;
    const std::string out = space().work.file("out-open");
    for (auto _ : state) {
        Vantrel::Zip zip;
        zip.SetPassword(kPassword);
        // Taken after the object exists and has its password, so their own memory is left out of
        // the figures.
        const int64_t before = heapInUse();
        vantrel::bench::startHeapCount();
        const bool ok = zip.OpenZip(path);
        peak = vantrel::bench::stopHeapCount();
        held = heapInUse() - before;
        // The count is checked as well, because the division by `entries` would mislead if the
        // archive held another number.
        if (!ok || zip.get_NumEntries() != entries) {
            state.SkipWithError("OpenZip failed");
            return;
        }
        // The extraction serves the third figure alone, so the clock is stopped for it.
        state.PauseTiming();
        clean(out);
        zip.Unzip(out);
        heldAfterUnzip = heapInUse() - before;
        state.ResumeTiming();
    }
    state.counters["peakPerEntry"] = static_cast<double>(peak) / entries;
    state.counters["heldPerEntry"] = static_cast<double>(held) / entries;
    state.counters["afterUnzip"] = static_cast<double>(heldAfterUnzip) / entries;
}

void openMemory(benchmark::State &state, bool aes) {
    const std::string &path = manyEntries(aes);
    if (path.empty()) {
        state.SkipWithError("could not write the archive of 10000 entries");
        return;
    }
    openMemoryOf(state, path, 10000);
}

// 7-Zip's AES archive of the 1000 small files (and their 10 directories).
void openMemory7zip(benchmark::State &state) {
    const Archive *a = usable(state, &AesWorkspace::files);
    if (a != nullptr)
        openMemoryOf(state, a->path, 1010);
}

} // namespace

// Manual time makes the library use the values given to `SetIterationTime`, which leave out the
// cleaning of the output directory.
BENCHMARK_CAPTURE(extractVantrel, files, &AesWorkspace::files)
    ->Name("ZipAesExtractFiles/vantrel")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(extract7zip, files, &AesWorkspace::files)
    ->Name("ZipAesExtractFiles/7zip")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(extractVantrel, large, &AesWorkspace::large)
    ->Name("ZipAesExtractLarge/vantrel")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK_CAPTURE(extract7zip, large, &AesWorkspace::large)
    ->Name("ZipAesExtractLarge/7zip")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
// The iteration count is fixed at two, so the memory counters are those of the second opening.
BENCHMARK_CAPTURE(openMemory, plain, false)
    ->Name("ZipOpenMemoryPlain/vantrel")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(openMemory, aes, true)
    ->Name("ZipOpenMemoryAes/vantrel")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
BENCHMARK(openMemory7zip)
    ->Name("ZipOpenMemoryAes7zip/vantrel")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
