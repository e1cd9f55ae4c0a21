// Archiving a directory tree and unzipping it again, by the public Zip class (AppendFiles of
// "*" with recursion, then WriteZip; OpenZip, then Unzip) beside Info-ZIP (zip -r -q -6 -X, unzip
// -q -o), Python's zipfile and libzip, for a generated tree of small files and for the Raw deflate
// corpus. The tree holds 2000 files; VANTREL_BENCH_ZIPTREE_FILES sets another count (20000 for
// the full measurement). Each unzip extracts the archive Info-ZIP wrote (Python's when zip is
// missing).
#include "bench/BenchInput.h"
#include "bench/BenchWorkspace.h"
#include "bench/compress/DeflateCorpus.h"
#include "bench/compress/LibzipExtract.h"

#include <Vantrel/Zip.h>
#include <benchmark/benchmark.h>
#if VANTREL_BENCH_HAVE_LIBZIP
#include <zip.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Reads the tree size from the environment. atol gives 0 for text without a number, so unset,
// non-numeric, negative and over-large values fall back to 2000: "20000" gives 20000, while "-5"
// and "2000000" both give 2000.
size_t treeFiles() {
    const char *n = std::getenv("VANTREL_BENCH_ZIPTREE_FILES");
    const long v = n ? std::atol(n) : 0;
    return static_cast<size_t>(v > 0 && v <= 1000000 ? v : 2000);
}

// A source tree, its byte count and the archive that every unzip extracts.
struct Source {
    std::string root;
    uint64_t bytes = 0;
    std::string archive;
    // The first failure in making this source; later steps and usable() test it, so empty means
    // nothing has failed so far.
    std::string error;
};

bool have(const char *tool) {
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

std::string shellQuoted(const std::string &s) {
    return "'" + s + "'";
}

// The work directory with both trees and their archives, removed when the program ends.
struct TreeWorkspace {
    vantrel::bench::BenchWorkspace work{"vtziptreebench"};
    Source tree, corpus;

    // The archives come last because they pack the trees from disk. If the work directory could
    // not be made, both sources stay empty and usable() lets no benchmark run on them.
    TreeWorkspace() {
        if (!work.made())
            return;
        makeTree();
        makeCorpus();
        makeArchive(tree, "tree-in.zip");
        makeArchive(corpus, "corpus-in.zip");
    }
    const std::string &dir() const { return work.dir(); }
    std::string file(const std::string &n) const { return work.file(n); }

    // Text-like files of 200 bytes to 12 KiB, 100 to a directory, in two levels; one in eight
    // is mostly noise, as binaries among sources are.
    void makeTree() {
        tree.root = file("tree");
        const size_t count = treeFiles();
        // Noise files are slices of this block, which must stay longer than the largest file
        // (12199 bytes) so that the offset range below is positive.
        const std::vector<unsigned char> noise = vantrel::bench::xorshiftBytes(1 << 16, 11);
        static const char *const kWords[] = {"int ",    "return ", "value", " = ", "(buffer",
                                             ", size)", ";\n",     "if (",  "} ",  "const ",
                                             "char *",  "{\n    ", "0x1f",  "// ", "struct "};
        // A xorshift generator with a fixed seed gives the same tree on every run with the same
        // file count. The state must not be zero, as xorshift would then return zero for ever.
        uint64_t x = 0x2545F4914F6CDD1Dull;
        auto next = [&x] {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            return x;
        };
        std::string data;
        for (size_t i = 0; i < count; ++i) {
            // A thousand files share a d directory and a hundred an s directory inside it: file
            // 1234 goes to tree/d1/s2/f1234.c.
            const std::string sub =
                "tree/d" + std::to_string(i / 1000) + "/s" + std::to_string((i / 100) % 10);
            if (i % 100 == 0 && !work.makeDirs(sub, tree.error))
                return;
            const size_t size = 200 + next() % 12000;
            data.clear();
            if (i % 8 == 7) {
                const size_t at = next() % (noise.size() - size);
                data.assign(reinterpret_cast<const char *>(noise.data()) + at, size);
            } else {
                while (data.size() < size)
                    data += kWords[next() % (sizeof kWords / sizeof kWords[0])];
                data.resize(size);
            }
            if (!work.writeFile(sub + "/f" + std::to_string(i) + ".c", data, tree.error))
                return;
            tree.bytes += size;
        }
    }
    void makeCorpus() {
        const auto &c = vantrel::bench::corpus();
        if (!c.error.empty()) {
            corpus.error = c.error;
            return;
        }
        corpus.root = file("corpus");
        if (work.writeNumbered("corpus", c.files, corpus.error).empty())
            return;
        corpus.bytes = c.bytes;
    }
    void makeArchive(Source &s, const std::string &name) {
        if (!s.error.empty())
            return;
        const std::string out = file(name);
        std::string cmd;
        // Changing into the source root keeps entry names relative to it. The Python branch cuts
        // the last four characters from the output path because make_archive adds .zip itself:
        // tree-in.zip is passed as tree-in and comes out as tree-in.zip.
        if (have("zip"))
            cmd = "cd " + shellQuoted(s.root) + " && zip -r -q -6 -X " + shellQuoted(out) + " .";
        else if (have("python3"))
            cmd = "cd " + shellQuoted(s.root) + " && python3 -c 'import shutil,sys\n" +
                  "shutil.make_archive(sys.argv[1][:-4],\"zip\",\".\")' " + shellQuoted(out);
        // An empty command means that neither tool was found. It is tested first, because a shell
        // given an empty command exits with 0, which would pass for success.
        if (cmd.empty() || std::system(cmd.c_str()) != 0) {
            s.error = "neither zip nor python3 could write the archive to unzip";
            return;
        }
        s.archive = out;
    }
};

// Built on the first call, so the trees and archives are made when the first benchmark runs, not
// at registration. That call comes from usable(), ahead of the timed loop, and later benchmarks
// share the result.
const TreeWorkspace &space() {
    static TreeWorkspace w;
    return w;
}

using Which = const Source TreeWorkspace::*;

// Picks one of the two sources through the member pointer and checks it. Null means the benchmark
// must not run, and the callers then just return. A non-null result points into the static
// workspace and stays valid while benchmarks run.
const Source *usable(benchmark::State &state, Which which) {
    const TreeWorkspace &w = space();
    const Source &s = w.*which;
    if (!w.work.usable(state))
        return nullptr;
    if (!s.error.empty() || s.root.empty()) {
        state.SkipWithError(s.error.empty() ? "no source tree" : s.error.c_str());
        return nullptr;
    }
    return &s;
}

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Removes an archive or a whole extraction directory alike; a path that does not exist yet, as in
// the first iteration, is no error.
void clean(const std::string &path) {
    std::error_code ec;
    fs::remove_all(path, ec);
}

// Zero stands for a file that cannot be measured, and finishWrite tests for it before dividing.
uint64_t sizeOf(const std::string &path) {
    std::error_code ec;
    const auto n = fs::file_size(path, ec);
    return ec ? 0 : n;
}

// Bytes processed, the archive's size and the compression ratio of the last archive written.
void finishWrite(benchmark::State &state, const Source &s, const std::string &archive) {
    // The rate counts source bytes, not archive bytes, so programs that compress differently are
    // still compared on the same work.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.bytes));
    const uint64_t n = sizeOf(archive);
    state.counters["archiveBytes"] = static_cast<double>(n);
    state.counters["ratio"] = n == 0 ? 0.0 : static_cast<double>(s.bytes) / n;
}

// Runs `command` once per iteration, timed from outside, after `reset`.
template <typename Reset>
void runTool(benchmark::State &state, const std::string &command, Reset reset, const char *what) {
    for (auto _ : state) {
        // reset() runs before the clock starts, so deleting the last output is not measured. The
        // start-up of the shell and the tool is.
        reset();
        const auto started = std::chrono::steady_clock::now();
        const int rc = std::system(command.c_str());
        state.SetIterationTime(secondsSince(started));
        if (rc != 0) {
            state.SkipWithError(what);
            return;
        }
    }
}

// Python times its own work, so the interpreter's start-up is not counted.
template <typename Reset>
void runPython(benchmark::State &state, const std::string &script, const std::string &args,
               Reset reset) {
    // The script passes its time back through this file. It reads the path as sys.argv[3], so args
    // must expand to exactly two words.
    const std::string timing = space().file("python.time");
    // The clock starts after the imports. The script sits inside single quotes for the shell, so
    // the inserted text must use double quotes only.
    const std::string command = "python3 -c 'import os,sys,time,zipfile\n"
                                "t=time.perf_counter()\n" +
                                script +
                                "\nopen(sys.argv[3],\"w\").write(repr(time.perf_counter()-t))' " +
                                args + " " + shellQuoted(timing);
    for (auto _ : state) {
        reset();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("Python's zipfile failed");
            return;
        }
        std::ifstream in(timing);
        double seconds = 0;
        in >> seconds;
        state.SetIterationTime(seconds);
    }
}

void write_vantrel(benchmark::State &state, Which which) {
    const Source *s = usable(state, which);
    if (s == nullptr)
        return;
    const std::string out = space().file("out-vantrel.zip");
    for (auto _ : state) {
        clean(out);
        // The timed span covers making the object, collecting the files and writing the archive.
        // The destructor runs at the end of the loop body, after the time is taken.
        const auto started = std::chrono::steady_clock::now();
        Vantrel::Zip zip;
        zip.NewZip(out);
        zip.put_AppendFromDir(s->root);
        zip.put_TempDir(space().dir());
        const bool ok = zip.AppendFiles("*", true) && zip.WriteZip();
        state.SetIterationTime(secondsSince(started));
        if (!ok) {
            state.SkipWithError("AppendFiles or WriteZip failed");
            return;
        }
    }
    finishWrite(state, *s, out);
}

void write_infozip(benchmark::State &state, Which which) {
    const Source *s = usable(state, which);
    if (s == nullptr)
        return;
    if (!have("zip")) {
        state.SkipWithError("zip not found (Debian package zip)");
        return;
    }
    const std::string out = space().file("out-infozip.zip");
    runTool(
        state, "cd " + shellQuoted(s->root) + " && zip -r -q -6 -X " + shellQuoted(out) + " .",
        [&] { clean(out); }, "zip failed");
    finishWrite(state, *s, out);
}

void write_python(benchmark::State &state, Which which) {
    const Source *s = usable(state, which);
    if (s == nullptr)
        return;
    const std::string out = space().file("out-python.zip");
    // The archive is opened before the script changes directory. os.walk(".") yields paths that
    // begin with ./ and [2:] cuts that off, so ./d0/s1/f100.c is stored as d0/s1/f100.c.
    // Directories get entries of their own, as with zip -r.
    runPython(state,
              "z=zipfile.ZipFile(sys.argv[2],\"w\",zipfile.ZIP_DEFLATED,compresslevel=6)\n"
              "os.chdir(sys.argv[1])\n"
              "for r,ds,fs in os.walk(\".\"):\n"
              " for d in sorted(ds): z.write(os.path.join(r,d)[2:])\n"
              " for f in sorted(fs): z.write(os.path.join(r,f)[2:])\n"
              "z.close()",
              shellQuoted(s->root) + " " + shellQuoted(out), [&] { clean(out); });
    finishWrite(state, *s, out);
}

#if VANTREL_BENCH_HAVE_LIBZIP
void write_libzip(benchmark::State &state, Which which) {
    const Source *s = usable(state, which);
    if (s == nullptr)
        return;
    const std::string out = space().file("out-libzip.zip");
    for (auto _ : state) {
        clean(out);
        const auto started = std::chrono::steady_clock::now();
        int error = 0;
        zip_t *z = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        bool ok = z != nullptr;
        std::error_code ec;
        // The walk ends at the first failure, from libzip through ok or from the file system
        // through ec. An increment that fails turns the iterator into the end, which is why ec is
        // tested again after the loop.
        for (fs::recursive_directory_iterator it(s->root, ec), end; ok && !ec && it != end;
             it.increment(ec)) {
            const std::string name = fs::relative(it->path(), s->root, ec).string();
            if (ec)
                break;
            if (it->is_directory(ec)) {
                ok = zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8) >= 0;
                continue;
            }
            // This only describes the file: libzip reads and compresses the data in zip_close, so
            // that call has to lie inside the timed span. Length -1 means up to the end of the
            // file.
            zip_source_t *src = zip_source_file(z, it->path().c_str(), 0, -1);
            const zip_int64_t at =
                src != nullptr ? zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
            // A successful zip_file_add takes over the source; after a failed one it still belongs
            // to the caller and must be freed here.
            if (at < 0 && src != nullptr)
                zip_source_free(src);
            ok = at >= 0 &&
                 zip_set_file_compression(z, static_cast<zip_uint64_t>(at), ZIP_CM_DEFLATE, 6) == 0;
        }
        ok = ok && !ec;
        // Called even when an add has failed, to release the handle. A failed zip_close leaves the
        // handle open, so zip_discard has to free it.
        if (z != nullptr && zip_close(z) != 0) {
            zip_discard(z);
            ok = false;
        }
        state.SetIterationTime(secondsSince(started));
        if (!ok) {
            state.SkipWithError("libzip failed");
            return;
        }
    }
    finishWrite(state, *s, out);
}
#endif

void unzip_vantrel(benchmark::State &state, Which which) {
    const Source *s = usable(state, which);
    if (s == nullptr)
        return;
    const std::string out = space().file("x-vantrel");
    for (auto _ : state) {
        // Without this, later iterations would overwrite files that already exist, which is
        // different work from creating them.
        clean(out);
        const auto started = std::chrono::steady_clock::now();
        Vantrel::Zip zip;
        const bool ok = zip.OpenZip(s->archive) && zip.Unzip(out) >= 0;
        state.SetIterationTime(secondsSince(started));
        if (!ok) {
            state.SkipWithError("OpenZip or Unzip failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s->bytes));
}

void unzip_infozip(benchmark::State &state, Which which) {
    const Source *s = usable(state, which);
    if (s == nullptr)
        return;
    if (!have("unzip")) {
        state.SkipWithError("unzip not found (Debian package unzip)");
        return;
    }
    const std::string out = space().file("x-infozip");
    runTool(
        state, "unzip -q -o " + shellQuoted(s->archive) + " -d " + shellQuoted(out),
        [&] { clean(out); }, "unzip failed");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s->bytes));
}

void unzip_python(benchmark::State &state, Which which) {
    const Source *s = usable(state, which);
    if (s == nullptr)
        return;
    const std::string out = space().file("x-python");
    runPython(state, "zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])",
              shellQuoted(s->archive) + " " + shellQuoted(out), [&] { clean(out); });
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s->bytes));
}

#if VANTREL_BENCH_HAVE_LIBZIP
void unzip_libzip(benchmark::State &state, Which which) {
    const Source *s = usable(state, which);
    if (s == nullptr)
        return;
    const std::string out = space().file("x-libzip");
    for (auto _ : state) {
        clean(out);
        const auto started = std::chrono::steady_clock::now();
        const bool ok = vantrel::bench::libzipExtractAll(s->archive, out);
        state.SetIterationTime(secondsSince(started));
        if (!ok) {
            state.SkipWithError("libzip failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s->bytes));
}
#endif

// Registers each source, operation and program under a name such as ZipTreeUnzip/python. The
// programs form the innermost loop so that those doing the same job are registered next to each
// other: 2 sources by 2 operations by 4 programs gives 16 benchmarks, or 12 without libzip.
void registerAll() {
    using Run = void (*)(benchmark::State &, Which);
    struct Impl {
        const char *name;
        Run write;
        Run unzip;
    };
    const std::vector<Impl> impls = {
        {"vantrel", write_vantrel, unzip_vantrel},
        {"infozip", write_infozip, unzip_infozip},
        {"python", write_python, unzip_python},
#if VANTREL_BENCH_HAVE_LIBZIP
        {"libzip", write_libzip, unzip_libzip},
#endif
    };
    struct Family {
        const char *name;
        Which which;
    };
    for (const Family &f : {Family{"ZipTree", &TreeWorkspace::tree},
                            Family{"ZipTreeCorpus", &TreeWorkspace::corpus}}) {
        for (const bool unzip : {false, true}) {
            for (const Impl &impl : impls) {
                const Run run = unzip ? impl.unzip : impl.write;
                const Which which = f.which;
                const std::string name =
                    std::string(f.name) + (unzip ? "Unzip/" : "Write/") + impl.name;
                // The lambda copies run and which, because the tables above are gone by the time
                // the benchmarks run. UseManualTime makes the library take the SetIterationTime
                // values; without it the cleaning between iterations would be counted.
                benchmark::RegisterBenchmark(name.c_str(),
                                             [=](benchmark::State &s) { run(s, which); })
                    ->Unit(benchmark::kMillisecond)
                    ->UseManualTime();
            }
        }
    }
}

// Initialising this constant calls registerAll during static initialisation, so the benchmarks are
// registered before main runs them. The comma expression drops the void call and leaves 0.
const int kRegistered = (registerAll(), 0);

} // namespace
