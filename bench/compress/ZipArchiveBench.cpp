// Writing whole archives with the archive object beside libzip and Python's zipfile: the raw
// deflate corpus and 2000 small header files of /usr/include, as file entries, deflated at
// level 6, under ZipCrypto and under WinZip AES-256 (Python's zipfile cannot encrypt); and an
// unchanged rewrite of an archive beside a plain file copy. The rewritten archive is 16 MiB;
// VANTREL_BENCH_ZIPREWRITE_MIB sets another size (256 for the full measurement).
#include "compress/zip/ZipSystem.h"
#include "foundation/text/XString.h"
#include "include/compress/ClsZip2.h"
#include "include/compress/ClsZipEntry2.h"

#include "bench/BenchWorkspace.h"
#include "bench/compress/DeflateCorpus.h"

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

// Times the writing of complete archives from files on disk, and the rewriting of an existing one.
// A single workspace, created on first use, supplies two file sets and receives the outputs; the
// writers get their set from `usableSet`, time each archive by hand and pass the last one to
// `finish` for size and ratio. The source for the rewrite benchmarks is made later, by
// `usableRewrite`, because writing it needs the finished workspace. The benchmarks are registered
// at run time by `registerAll`, which crosses the file sets with the three kinds of protection.
const char kPassword[] = "correct horse battery staple";

// Values outside 1 to 3999, or text that is not a number, give the default of 16 MiB.
size_t rewriteSize() {
    const char *mib = std::getenv("VANTREL_BENCH_ZIPREWRITE_MIB");
    const long n = mib ? std::atol(mib) : 0;
    return static_cast<size_t>(n > 0 && n < 4000 ? n : 16) << 20;
}

// A set of files to archive: paths on disk and the names they are stored under.
struct FileSet {
    // Parallel to `names`: the same index in both describes one file, so they have to grow
    // together.
    std::vector<std::string> paths;
    std::vector<std::string> names;
    uint64_t bytes = 0;
    // Non-empty when the set could not be prepared; `usableSet` shows it as the reason for
    // skipping.
    std::string error;
};

// The work directory, removed when the program ends: the corpus written out as files, the
// output archives and the archive that is rewritten.
struct Workspace {
    vantrel::bench::BenchWorkspace work{"vtzipbench"};
    FileSet corpus;
    FileSet headers;
    // Empty until `makeRewriteSource` has succeeded. This and `rewriteError` together record
    // whether the attempt has been made.
    std::string rewriteSource;
    std::string rewriteError;

    // The archive to rewrite must not be made here. `writeOurs` calls `workspace()`, and entering
    // that function again while its static object is still being constructed is undefined
    // behaviour.
    Workspace() {
        if (!work.made())
            return;
        writeCorpus();
        findHeaders();
    }
    const std::string &dir() const { return work.dir(); }
    std::string file(const std::string &name) const { return work.file(name); }

    void writeCorpus() {
        const auto &c = vantrel::bench::corpus();
        if (!c.error.empty()) {
            corpus.error = c.error;
            return;
        }
        // The corpus lives in memory, so it is first written out under numbered names; the disk
        // paths are then derived from those names in the same order.
        corpus.names = work.writeNumbered("corpus", c.files, corpus.error);
        for (const std::string &name : corpus.names)
            corpus.paths.push_back(file(name));
        corpus.bytes = corpus.names.empty() ? 0 : c.bytes;
    }

    // The files the interop test archives: regular files below 16 KiB, by path, the first 2000.
    void findHeaders() {
        std::vector<fs::path> all;
        // `ec` belongs to the directory walk and ends it, whereas `entryError` is fresh for each
        // entry, so one file that cannot be examined is passed over without stopping the search.
        std::error_code ec;
        for (fs::recursive_directory_iterator it("/usr/include", ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code entryError;
            // The link test comes first because `is_regular_file` follows symbolic links. A
            // failing `file_size` returns the largest possible value, so such an entry also fails
            // the size limit.
            if (!it->is_symlink(entryError) && it->is_regular_file(entryError) &&
                it->file_size(entryError) < 16384 && !entryError)
                all.push_back(it->path());
        }
        // Directory order is unspecified; sorting before the cut to 2000 makes the choice depend
        // on the paths alone.
        std::sort(all.begin(), all.end());
        if (all.size() < 2000) {
            headers.error = "fewer than 2000 small files under /usr/include";
            return;
        }
        all.resize(2000);
        for (const auto &p : all) {
            headers.paths.push_back(p.string());
            // The stored name is relative to the root: /usr/include/sys/types.h is archived as
            // sys/types.h.
            headers.names.push_back(fs::relative(p, "/usr/include", ec).string());
            headers.bytes += fs::file_size(p, ec);
            if (ec) {
                // A file may vanish after the walk. The half-built set is dropped as a whole,
                // including the bogus size just added to `bytes`, and the error is assigned
                // afterwards because the reset would erase it.
                headers = FileSet{};
                headers.error = "cannot list " + p.string() + ": " + ec.message();
                return;
            }
        }
    }

    // An archive of about rewriteSize() bytes: 64 files of mostly noise with some text, deflated.
    void makeRewriteSource();
};

// Returns a const reference to an object that is itself not const, which `usableRewrite` relies
// on.
const Workspace &workspace() {
    static Workspace w;
    return w;
}

// The two encrypted kinds are deflated first as well, so their extra time over `Deflated` is the
// cost of key setup, cipher and authentication.
enum class Kind { Deflated, ZipCrypto, Aes256 };

// A file that cannot be examined counts as 0 bytes, a value `finish` checks for before dividing.
uint64_t fileSize(const std::string &path) {
    std::error_code ec;
    const auto n = fs::file_size(path, ec);
    return ec ? 0 : n;
}

// The first call builds the workspace, so it has to precede the timing loop. Null means that the
// benchmark has been marked as skipped.
const FileSet *usableSet(benchmark::State &state, bool headers) {
    const Workspace &w = workspace();
    const FileSet &set = headers ? w.headers : w.corpus;
    if (!w.work.usable(state))
        return nullptr;
    if (!set.error.empty() || set.paths.empty()) {
        state.SkipWithError(set.error.empty() ? "no files to archive" : set.error.c_str());
        return nullptr;
    }
    return &set;
}

double secondsSince(std::chrono::steady_clock::time_point started) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// Throughput counts the uncompressed input. The archive is the one left by the last iteration:
// 3,000,000 bytes of input in an archive of 1,000,000 give a ratio of 3.
void finish(benchmark::State &state, const FileSet &set, const std::string &archive) {
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(set.bytes));
    const uint64_t n = fileSize(archive);
    state.counters["archiveBytes"] = static_cast<double>(n);
    state.counters["ratio"] = n == 0 ? 0.0 : static_cast<double>(set.bytes) / n;
}

// One archive written by the archive object from file entries.
bool writeOurs(const FileSet &set, Kind kind, const std::string &out) {
    // The zip object and its entries are created with `new` and handed to the system object, and
    // this function deletes none of them. It holds one reference to the system from here until
    // `release`, after which `zip` must not be used.
    auto *system = new vantrel::ZipSystem();
    system->addRef();
    auto *zip = new vantrel::ClsZip2(system);
    system->addZip(zip);
    for (size_t i = 0; i < set.paths.size(); ++i) {
        vantrel::ClsZipEntry2 *e =
            vantrel::ClsZipEntry2::createFileEntry(zip, set.names[i].c_str(), set.paths[i].c_str());
        // An entry is passed to both the zip object and the system that keeps the objects.
        zip->addEntryObject(e);
        system->addEntry(e);
    }
    // Two separate switches select the protection: the password flag for ZipCrypto, and encryption
    // 4 with a 256-bit key for AES. For `Deflated` both are off, although the key length and
    // password are still set.
    zip->put_PasswordProtect(kind == Kind::ZipCrypto);
    zip->put_Encryption(kind == Kind::Aes256 ? 4 : 0);
    zip->put_EncryptKeyLength(256);
    zip->SetPassword(kPassword);
    vantrel::XString path;
    path.setFromUtf8(out.c_str());
    zip->put_FileName(path);
    // Temporary files are directed into the work directory, which is removed at the end of the
    // program.
    vantrel::XString temp;
    temp.setFromUtf8(workspace().dir().c_str());
    zip->put_TempDir(temp);
    // The result is saved before `release`, which gives up the objects it came from.
    const bool ok = zip->WriteZipAndClose(nullptr);
    system->release();
    return ok;
}

void writeArchive_vantrel(benchmark::State &state, bool headers, Kind kind) {
    const FileSet *set = usableSet(state, headers);
    if (set == nullptr)
        return;
    const std::string out = workspace().file("ours.zip");
    for (auto _ : state) {
        // The measured span covers creating the objects, adding the entries, writing the archive
        // and releasing everything. A failed write returns without recording a time.
        const auto started = std::chrono::steady_clock::now();
        if (!writeOurs(*set, kind, out)) {
            state.SkipWithError("the archive object failed to write");
            return;
        }
        state.SetIterationTime(secondsSince(started));
    }
    finish(state, *set, out);
}

#if VANTREL_BENCH_HAVE_LIBZIP
void writeArchive_libzip(benchmark::State &state, bool headers, Kind kind) {
    const FileSet *set = usableSet(state, headers);
    if (set == nullptr)
        return;
    // AES support depends on the libzip build; without it this case is skipped instead of
    // producing a weaker archive.
    if (kind == Kind::Aes256 && !zip_encryption_method_supported(ZIP_EM_AES_256, 1)) {
        state.SkipWithError("this libzip cannot write WinZip AES");
        return;
    }
    const std::string out = workspace().file("libzip.zip");
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        int error = 0;
        // `ZIP_TRUNCATE` discards the archive of the previous iteration, so the entries are added
        // to an empty one.
        zip_t *archive = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        bool ok = archive != nullptr;
        for (size_t i = 0; ok && i < set->paths.size(); ++i) {
            // This only describes the file, from offset 0 to its end (-1). The contents are read
            // when the archive is closed, so the files must still exist then.
            zip_source_t *data = zip_source_file(archive, set->paths[i].c_str(), 0, -1);
            // A source that could not be created yields -1, which the next test handles like a
            // failed add.
            const zip_int64_t index =
                data ? zip_file_add(archive, set->names[i].c_str(), data, ZIP_FL_OVERWRITE) : -1;
            // The index is tested first, so a negative one is not converted to an unsigned entry
            // number.
            ok = index >= 0 && zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                                        ZIP_CM_DEFLATE, 6) == 0;
            if (ok && kind != Kind::Deflated)
                ok = zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index),
                                             kind == Kind::Aes256 ? ZIP_EM_AES_256
                                                                  : ZIP_EM_TRAD_PKWARE,
                                             kPassword) == 0;
        }
        // Reading, compressing and encrypting take place in `zip_close`, which is why it lies
        // inside the measured span. It stands to the left of `&&` so that the archive is closed
        // even after an earlier failure.
        if (archive != nullptr)
            ok = zip_close(archive) == 0 && ok;
        if (!ok) {
            state.SkipWithError("libzip failed to write the archive");
            return;
        }
        state.SetIterationTime(secondsSince(started));
    }
    finish(state, *set, out);
}
#endif

// Python's zipfile writes the same files deflated at level 6; the script times its own write,
// so the interpreter's start-up is not counted. All three are timed by hand alike, so that
// their names pair up in the ratio table.
void writeArchive_python(benchmark::State &state, bool headers) {
    const FileSet *set = usableSet(state, headers);
    if (set == nullptr)
        return;
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) {
        state.SkipWithError("python3 not found");
        return;
    }
    const std::string list = workspace().file(headers ? "headers.list" : "corpus.list");
    // One line per file with path and name separated by a tab, the form the script splits again;
    // neither may contain a tab or a line break.
    std::string lines;
    for (size_t i = 0; i < set->paths.size(); ++i)
        lines += set->paths[i] + '\t' + set->names[i] + '\n';
    std::string error;
    if (!vantrel::bench::BenchWorkspace::writeFileAt(list, lines, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    const std::string out = workspace().file("python.zip");
    const std::string timing = workspace().file("python.time");
    const std::string script =
        "import sys, time, zipfile\n"
        "pairs = [l.rstrip('\\n').split('\\t') for l in open(sys.argv[1])]\n"
        "t = time.perf_counter()\n"
        "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED, compresslevel=6) as z:\n"
        "    for path, name in pairs: z.write(path, name)\n"
        "open(sys.argv[3], 'w').write(repr(time.perf_counter() - t))\n";
    const std::string scriptPath = workspace().file("write.py");
    if (!vantrel::bench::BenchWorkspace::writeFileAt(scriptPath, script, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The four paths are the script itself and its three arguments: the list, the archive and the
    // file that receives the time.
    const std::string command =
        "python3 '" + scriptPath + "' '" + list + "' '" + out + "' '" + timing + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("Python's zipfile failed");
            return;
        }
        // The script overwrites this file on each run, so it is read again in every iteration;
        // `repr` writes the number with full precision.
        std::ifstream in(timing);
        double seconds = 0;
        in >> seconds;
        state.SetIterationTime(seconds);
    }
    finish(state, *set, out);
}

// Runs its body once. A later call finds either the archive or the error text set and returns at
// once, so a failure is not retried.
void Workspace::makeRewriteSource() {
    if (!rewriteSource.empty() || !rewriteError.empty())
        return;
    const size_t total = rewriteSize();
    // With the default of 16 MiB each of the 64 files has 262,144 bytes.
    const size_t each = total / 64;
    static const char *const words[] = {"archive ", "entry ",  "header ", "cipher ",
                                        "stream ",  "window ", "block ",  "the "};
    if (!work.makeDirs("rewrite", rewriteError))
        return;
    FileSet set;
    // The fixed seed makes the archive the same from run to run for a given size. The state
    // carries on from file to file, so the parts differ from one another.
    uint64_t x = 0x9e3779b97f4a7c15ull;
    for (int f = 0; f < 64; ++f) {
        std::string data;
        data.reserve(each);
        while (data.size() < each) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            // One draw in four on average adds 64 values of 8 bytes, 512 bytes of noise; the
            // others add one short word. That makes roughly 18 bytes of text for 512 of noise, so
            // well over nine tenths of a file does not compress.
            if (x % 4 == 0) {
                // Fresh noise: deflate cannot shrink it, so the archive is about as large as
                // its files.
                for (int i = 0; i < 64; ++i) {
                    x ^= x << 13;
                    x ^= x >> 7;
                    x ^= x << 17;
                    data.append(reinterpret_cast<const char *>(&x), sizeof x);
                }
            } else
                data += words[x % 8];
        }
        // The last piece may run past the target; the cut gives the parts equal lengths.
        data.resize(each);
        const std::string name = "rewrite/part" + std::to_string(f) + ".bin";
        if (!work.writeFile(name, data, rewriteError))
            return;
        set.paths.push_back(file(name));
        set.names.push_back(name);
    }
    const std::string archive = file("rewrite-source.zip");
    // Exactly one of the two strings is set here, which is what the check at the top and
    // `usableRewrite` depend on.
    if (writeOurs(set, Kind::Deflated, archive))
        rewriteSource = archive;
    else
        rewriteError = "the archive to rewrite could not be written";
    std::error_code ec;
    // The parts are needed until the archive is written and are deleted whether or not that
    // succeeded; an error in deleting them is ignored.
    fs::remove_all(file("rewrite"), ec);
}

bool usableRewrite(benchmark::State &state) {
    // Casting away const is allowed here because the object behind the reference is a non-const
    // static. It lets the archive be made at the first rewrite benchmark instead of in the
    // constructor.
    auto &w = const_cast<Workspace &>(workspace());
    if (!w.work.usable(state))
        return false;
    w.makeRewriteSource();
    if (w.rewriteSource.empty()) {
        state.SkipWithError(w.rewriteError.c_str());
        return false;
    }
    return true;
}

// Opened and written to another file unchanged (every entry copied as it is stored), reopened.
void ZipRewrite_vantrel(benchmark::State &state) {
    if (!usableRewrite(state))
        return;
    const std::string out = workspace().file("rewritten.zip");
    for (auto _ : state) {
        auto *system = new vantrel::ZipSystem();
        system->addRef();
        auto *zip = new vantrel::ClsZip2(system);
        system->addZip(zip);
        vantrel::XString source;
        source.setFromUtf8(workspace().rewriteSource.c_str());
        vantrel::XString target;
        target.setFromUtf8(out.c_str());
        vantrel::XString temp;
        temp.setFromUtf8(workspace().dir().c_str());
        // The setters stand behind `OpenZip` in the chain, so they run only once the source is
        // open, and the comma operator gives each of them the value true. The target name must be
        // set before `WriteZip`, so that the result goes to rewritten.zip.
        const bool ok = zip->OpenZip(source) && (zip->put_FileName(target), true) &&
                        (zip->put_TempDir(temp), true) && zip->WriteZip(nullptr);
        // Releasing the objects is part of the measured time, as the whole loop body is.
        system->release();
        if (!ok) {
            state.SkipWithError("the rewrite failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(fileSize(workspace().rewriteSource)));
    state.counters["archiveBytes"] = static_cast<double>(fileSize(out));
}

// Gives the lower reference for the rewrite: the same bytes moved by the file system without
// reading the archive's structure.
void ZipRewrite_copy(benchmark::State &state) {
    if (!usableRewrite(state))
        return;
    const std::string out = workspace().file("copied.zip");
    for (auto _ : state) {
        std::error_code ec;
        // From the second iteration on the target exists, and without `overwrite_existing` the
        // copy would then report an error.
        fs::copy_file(workspace().rewriteSource, out, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            state.SkipWithError("the copy failed");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(fileSize(workspace().rewriteSource)));
    state.counters["archiveBytes"] = static_cast<double>(fileSize(out));
}

// Registers a vantrel benchmark per family, a libzip one where that library is available, and a
// Python one for the deflated families: 16 in total with the two rewrite benchmarks, or 10 without
// libzip.
void registerAll() {
    struct Family {
        const char *name;
        bool headers;
        Kind kind;
    };
    const Family families[] = {
        {"ZipWriteCorpusDeflated", false, Kind::Deflated},
        {"ZipWriteCorpusZipCrypto", false, Kind::ZipCrypto},
        {"ZipWriteCorpusAes256", false, Kind::Aes256},
        {"ZipWriteHeadersDeflated", true, Kind::Deflated},
        {"ZipWriteHeadersZipCrypto", true, Kind::ZipCrypto},
        {"ZipWriteHeadersAes256", true, Kind::Aes256},
    };
    for (const auto &f : families) {
        // Plain copies for the lambdas, which capture by value because they run long after this
        // function has returned.
        const bool headers = f.headers;
        const Kind kind = f.kind;
        benchmark::RegisterBenchmark(
            (std::string(f.name) + "/vantrel").c_str(),
            [=](benchmark::State &s) { writeArchive_vantrel(s, headers, kind); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
#if VANTREL_BENCH_HAVE_LIBZIP
        benchmark::RegisterBenchmark(
            (std::string(f.name) + "/libzip").c_str(),
            [=](benchmark::State &s) { writeArchive_libzip(s, headers, kind); })
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
#endif
        // Python's zipfile cannot write encrypted entries, so it has no counterpart in the other
        // families.
        if (kind == Kind::Deflated)
            benchmark::RegisterBenchmark(
                (std::string(f.name) + "/python").c_str(),
                [=](benchmark::State &s) { writeArchive_python(s, headers); })
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime();
    }
    // These two use wall-clock time over the whole loop instead of times set by hand, so work
    // spent waiting for the disk counts.
    benchmark::RegisterBenchmark("ZipRewrite/vantrel", ZipRewrite_vantrel)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("ZipRewrite/copy", ZipRewrite_copy)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

// Initialising this constant runs the registration before `main`; the comma operator supplies the
// 0. The workspace is not touched at that point, because the registered functions create it when
// they first run.
const int kRegistered = (registerAll(), 0);

} // namespace
