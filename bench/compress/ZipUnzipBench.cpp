// Unzipping whole archives: the Raw deflate corpus, 2000 small header files of /usr/include and
// one large deflated entry (16 MiB; VANTREL_BENCH_ZIPUNZIP_MIB sets another size, e.g. 256),
// each written once by Python's zipfile, extracted by the archive object, by libzip
// (zip_fopen_index and zip_fread into files) and by Python's extractall.
#include "compress/zip/ZipSystem.h"
#include "foundation/text/XString.h"
#include "include/compress/ClsZip2.h"

#include "bench/BenchInput.h"
#include "bench/BenchWorkspace.h"
#include "bench/compress/DeflateCorpus.h"
#include "bench/compress/LibzipExtract.h"

#include <benchmark/benchmark.h>
#if VANTREL_BENCH_HAVE_LIBZIP
#include <zip.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Builds three zip archives once, on first use, and registers up to three timed extractors for
// each before main runs. A registered benchmark asks usable() for its archive, which creates the
// shared static workspace if needed and skips the benchmark when the archive could not be made.
// Each extractor then removes its output directory outside the clock, extracts, and reports the
// measured seconds itself. Throughput is based on the unpacked size of the source files, so the
// extractors are compared on the same byte count.
size_t largeSize() {
    const char *mib = std::getenv("VANTREL_BENCH_ZIPUNZIP_MIB");
    const long n = mib ? std::atol(mib) : 0;
    // A value that is unset, not a number, negative or 4000 and above falls back to 16. The shift
    // applies to the chosen number: 16 gives 16777216 bytes, and the largest accepted value, 3999,
    // gives 4193255424, still below 4 GiB.
    return static_cast<size_t>(n > 0 && n < 4000 ? n : 16) << 20;
}

struct Archive {
    // Stays empty until the archive is written and measured, so a non-empty path marks a finished
    // archive.
    std::string path;
    // Sum of the unpacked file sizes, not the size of the zip file.
    uint64_t bytes = 0;
    std::string error;
};

// The work directory with the three archives, removed when the program ends.
struct UnzipWorkspace {
    // Declared before the archives because file() and the builders called from the constructor
    // depend on it.
    vantrel::bench::BenchWorkspace work{"vtunzipbench"};
    Archive corpus, headers, large;

    UnzipWorkspace() {
        if (!work.made())
            return;
        if (std::system("command -v python3 >/dev/null 2>&1") != 0) {
            // All three archives get the same error, so each benchmark reports why it was skipped.
            corpus.error = headers.error = large.error = "python3 not found";
            return;
        }
        // The builders are independent: each records a failure in its own Archive, and the others
        // still run.
        makeCorpus();
        makeHeaders();
        makeLarge();
    }
    std::string file(const std::string &n) const { return work.file(n); }

    // Python zips the files below `root` (names relative to it) into `out`.
    bool zipTree(const std::string &root, const std::string &out, Archive &a) {
        // The shell sees the script in single quotes and Python sees the path in double quotes,
        // neither escaped, so root and out must not contain quote characters. The line breaks are
        // needed because a Python for statement cannot follow other statements after a semicolon.
        // p[2:] cuts the leading "./", so "./a/b.h" is stored as "a/b.h".
        const std::string cmd = "cd '" + root +
                                "' && python3 -c 'import os,zipfile\n"
                                "z=zipfile.ZipFile(\"" +
                                out +
                                "\",\"w\",zipfile.ZIP_DEFLATED,compresslevel=6)\n"
                                "for r,ds,fs in os.walk(\".\"):\n"
                                " for f in sorted(fs): p=os.path.join(r,f); z.write(p,p[2:])\n"
                                "z.close()'";
        if (std::system(cmd.c_str()) != 0) {
            a.error = "Python's zipfile could not write the archive";
            return false;
        }
        std::error_code ec;
        // The error_code overloads keep a file system error from throwing; it ends the loop and is
        // reported below.
        for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file(ec))
                a.bytes += it->file_size(ec);
        if (ec) {
            a.error = "cannot measure " + root + ": " + ec.message();
            return false;
        }
        // Set last, so a failure in either earlier step leaves the path empty.
        a.path = out;
        return true;
    }
    void makeCorpus() {
        const auto &c = vantrel::bench::corpus();
        if (!c.error.empty()) {
            corpus.error = c.error;
            return;
        }
        if (work.writeNumbered("corpus-src", c.files, corpus.error).empty())
            return;
        zipTree(file("corpus-src"), file("corpus.zip"), corpus);
    }
    void makeHeaders() {
        // Takes regular files smaller than 16384 bytes. Sorting by byte value makes the choice of
        // the first 2000 independent of the locale and of directory order, and the tar pair copies
        // them with their subdirectories.
        const std::string cmd = "mkdir -p '" + file("headers-src") +
                                "' && cd /usr/include && find . -type f -size -16384c | "
                                "LC_ALL=C sort | head -n 2000 | tar -cf - -T - | tar -xf - -C '" +
                                file("headers-src") + "'";
        if (std::system(cmd.c_str()) != 0) {
            headers.error = "the header files could not be copied";
            return;
        }
        zipTree(file("headers-src"), file("headers.zip"), headers);
    }
    void makeLarge() {
        if (!work.makeDirs("large-src", large.error))
            return;
        const size_t total = largeSize();
        // A fixed seed here and a fixed start value below give the same data in every run of a
        // given size.
        const std::vector<unsigned char> noise = vantrel::bench::xorshiftBytes(1 << 16, 7);
        std::string data;
        data.reserve(total);
        // The start value must not be zero, since shifts and xors would then yield zero forever.
        uint64_t x = 0x9e3779b97f4a7c15ull;
        while (data.size() < total) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            // About one step in four appends 500 noise bytes, the others a 27-byte phrase. The
            // noise offset is at most 59999, so the last byte read is 60498, inside the 65536-byte
            // block.
            if (x % 4 == 0)
                data.append(reinterpret_cast<const char *>(noise.data()) + x % 60000, 500);
            else
                data += "entry data of a large file ";
        }
        // The last append can run past the requested size; this cuts the data to exactly total
        // bytes.
        data.resize(total);
        if (!work.writeFile("large-src/large.bin", data, large.error))
            return;
        zipTree(file("large-src"), file("large.zip"), large);
    }
};

const UnzipWorkspace &space() {
    // Built on the first call, which comes from usable() before any timed loop. Registration alone
    // does not create the archives.
    static UnzipWorkspace w;
    return w;
}

// Resolves the member pointer to an archive of the shared workspace. A null result means the
// benchmark has already been marked as skipped and the caller must just return.
const Archive *usable(benchmark::State &state, const Archive UnzipWorkspace::*which) {
    const UnzipWorkspace &w = space();
    const Archive &a = w.*which;
    // Tested before the archive, because without a work directory the constructor leaves both
    // error and path empty.
    if (!w.work.usable(state))
        return nullptr;
    if (!a.error.empty() || a.path.empty()) {
        state.SkipWithError(a.error.empty() ? "no archive" : a.error.c_str());
        return nullptr;
    }
    return &a;
}

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A directory that does not exist yet is no error for remove_all, so the first iteration needs no
// special case.
void clean(const std::string &dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
}

void unzip_vantrel(benchmark::State &state, const Archive UnzipWorkspace::*which) {
    const Archive *a = usable(state, which);
    if (a == nullptr)
        return;
    const std::string out = space().file("out-vantrel");
    for (auto _ : state) {
        // Runs before the clock starts, so neither the deletion nor files left by the previous
        // iteration affect the measured time.
        clean(out);
        const auto started = std::chrono::steady_clock::now();
        // Creating the objects, opening the archive and releasing the system object all count as
        // part of the extraction time.
        auto *system = new vantrel::ZipSystem();
        system->addRef();
        auto *zip = new vantrel::ClsZip2(system);
        system->addZip(zip);
        vantrel::XString path, dir;
        path.setFromUtf8(a->path.c_str());
        dir.setFromUtf8(out.c_str());
        int count = 0;
        // The outcome is kept in a variable so that the release and the time report happen on
        // failure too. Unzip is not called when OpenZip fails.
        const bool ok = zip->OpenZip(path) && zip->Unzip(dir, nullptr, count);
        system->release();
        state.SetIterationTime(secondsSince(started));
        if (!ok) {
            state.SkipWithError("Unzip failed");
            // SkipWithError does not leave the loop by itself, so the function has to return.
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a->bytes));
}

#if VANTREL_BENCH_HAVE_LIBZIP
void unzip_libzip(benchmark::State &state, const Archive UnzipWorkspace::*which) {
    const Archive *a = usable(state, which);
    if (a == nullptr)
        return;
    const std::string out = space().file("out-libzip");
    for (auto _ : state) {
        clean(out);
        const auto started = std::chrono::steady_clock::now();
        // Opening the archive lies inside the timed span, as it does for the other extractors.
        const bool ok = vantrel::bench::libzipExtractAll(a->path, out);
        state.SetIterationTime(secondsSince(started));
        if (!ok) {
            state.SkipWithError("libzip failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a->bytes));
}
#endif

// The script times its own extractall, so the interpreter's start-up is not counted.
void unzip_python(benchmark::State &state, const Archive UnzipWorkspace::*which) {
    const Archive *a = usable(state, which);
    if (a == nullptr)
        return;
    const std::string out = space().file("out-python");
    const std::string timing = space().file("python.time");
    // The clock starts after the imports and covers opening the archive and extracting it. The
    // paths arrive as arguments, and the elapsed seconds go to the timing file as plain text.
    const std::string command = "python3 -c 'import sys,time,zipfile\n"
                                "t=time.perf_counter()\n"
                                "zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])\n"
                                "open(sys.argv[3],\"w\").write(repr(time.perf_counter()-t))' '" +
                                a->path + "' '" + out + "' '" + timing + "'";
    for (auto _ : state) {
        clean(out);
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("Python's extractall failed");
            return;
        }
        // system() returns only after the interpreter has exited, so the file is complete here.
        // Every iteration overwrites it.
        std::ifstream in(timing);
        double seconds = 0;
        in >> seconds;
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a->bytes));
}

// Names combine family and extractor, such as "ZipUnzipCorpus/vantrel". UseManualTime is what
// makes the library take the values given to SetIterationTime instead of its own clock.
void registerAll() {
    struct Family {
        const char *name;
        const Archive UnzipWorkspace::*which;
    };
    const Family families[] = {{"ZipUnzipCorpus", &UnzipWorkspace::corpus},
                               {"ZipUnzipHeaders", &UnzipWorkspace::headers},
                               {"ZipUnzipLarge", &UnzipWorkspace::large}};
    for (const auto &f : families) {
        // Copied into a local so the lambdas capture the member pointer by value; they run long
        // after the families array is gone.
        const auto which = f.which;
        benchmark::RegisterBenchmark((std::string(f.name) + "/vantrel").c_str(),
                                     [=](benchmark::State &s) { unzip_vantrel(s, which); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
#if VANTREL_BENCH_HAVE_LIBZIP
        benchmark::RegisterBenchmark((std::string(f.name) + "/libzip").c_str(),
                                     [=](benchmark::State &s) { unzip_libzip(s, which); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
#endif
        benchmark::RegisterBenchmark((std::string(f.name) + "/python").c_str(),
                                     [=](benchmark::State &s) { unzip_python(s, which); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
    }
}

// The initialiser runs registerAll() during static initialisation, before main looks for
// benchmarks; the comma expression only supplies a value.
const int kRegistered = (registerAll(), 0);

} // namespace
