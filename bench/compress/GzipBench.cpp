// gzip members (RFC 1952) and .Z data on the deflate corpus (tests/data/deflate/make_corpus.py),
// each file its own member or stream:
//  - GzipCompressMemory, GzipUncompressMemory: the Gzip facade's CompressMemory and
//    UncompressMemory against zlib (deflateInit2 with window bits 31 at level 6; inflate);
//  - GzipCompressFile, GzipUncompressFile: the facade's CompressFile and UncompressFile against
//    gzip -6, gzip -d and pigz -p 1 (-6), file to file;
//  - UnixCompressFile, UnixUncompressFile: the UnixCompress facade against ncompress's compress
//    -c and compress -d -c (uncompress), file to file.
// MB/s count uncompressed bytes; "size" is the total output of the compressors and "ratio" the
// corpus size over it. The peer programs are started once per file; without them (or without
// the corpus, see DeflateCorpus.h) the benchmarks skip.
#include "bench/BenchWorkspace.h"
#include "bench/compress/DeflateCorpus.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"
#include "include/compress/ClsGzip.h"
#include "include/compress/ClsZ.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Times gzip and .Z compression over a corpus of separate files, in memory against zlib and file
// to file against command-line programs. The file benchmarks share CorpusFiles, a work directory
// filled once with the plain files and their compressed forms. Each benchmark asks usable() first
// and skips on a setup error or a missing program. File runs then go through facadeFiles() or
// toolFiles(), which have the same loop and differ in calling a facade in this process or starting
// a program through runTool(). report() turns the results into rates and counters.
extern char **environ;

namespace {

using vantrel::bench::corpus;
namespace fs = std::filesystem;

// Runs the program with standard input from `inPath` and standard output to `outPath`; true
// when it exits with one of the codes (compress exits with 2 when it saves nothing).
bool runTool(const std::vector<std::string> &argv, const std::string &inPath,
             const std::string &outPath, int okCode2 = 0) {
    // The redirections are carried out in the child, so this process's own standard input and
    // output stay as they are.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // posix_spawnp wants pointers to non-const characters, so the arguments are copied. `args`
    // must not change after this point, because `argp` points into its strings.
    std::vector<std::string> args(argv);
    std::vector<char *> argp;
    for (auto &a : args)
        argp.push_back(a.data());
    // The argument array has to end with a null pointer.
    argp.push_back(nullptr);
    pid_t pid = 0;
    // Looks the program up in PATH and passes on this process's environment. It returns an error
    // number instead of setting errno, so anything but 0 means that no child was started and there
    // is nothing to wait for.
    const int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    // Waiting reaps the child and guarantees that the output file is finished before its size is
    // read. A child ended by a signal has no exit code and counts as failed.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return false;
    // With okCode2 left at 0 the first test alone decides. With 2, codes 0 and 2 pass and 1 still
    // fails.
    return WEXITSTATUS(status) == 0 || (okCode2 != 0 && WEXITSTATUS(status) == okCode2);
}

// Asks the shell whether the name can be run, with the answer's text discarded. The name is pasted
// into the command as it stands, so it must be one plain word, as the literals passed here are.
bool haveTool(const char *name) {
    const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Gives 0 for a file that cannot be examined, instead of throwing, so a missing output adds
// nothing to the total.
uint64_t fileSize(const std::string &path) {
    std::error_code ec;
    const auto n = fs::file_size(path, ec);
    return ec ? 0 : n;
}

// The corpus as files, with gzip -6 and compress forms of each: the inputs of the file
// benchmarks, made once.
struct CorpusFiles {
    vantrel::bench::BenchWorkspace work{"vt-gzipbench"};
    // The three lists run parallel to corpus().files: index i is the same file in its plain, gzip
    // and .Z form.
    std::vector<std::string> plain;
    std::vector<std::string> gzipped;
    std::vector<std::string> compressed;
    std::string error;

    CorpusFiles() {
        if (!corpus().error.empty()) {
            error = corpus().error;
            return;
        }
        if (!work.made()) {
            error = work.error();
            return;
        }
        // Looked up once before the loop, since each check starts a shell.
        const bool gzipOk = haveTool("gzip");
        const bool compressOk = haveTool("compress");
        for (size_t i = 0; i < corpus().files.size(); ++i) {
            const std::string p = work.file("f" + std::to_string(i));
            if (!work.writeFile("f" + std::to_string(i), corpus().files[i], error)) {
                // Empties the lists, so that a failed setup does not leave a partial set of paths
                // behind.
                plain.clear();
                gzipped.clear();
                compressed.clear();
                return;
            }
            plain.push_back(p);
            if (gzipOk)
                runTool({"gzip", "-6", "-c"}, p, p + ".gz");
            // The path is added whether or not the program ran, which keeps the lists the same
            // length.
            gzipped.push_back(p + ".gz");
            if (compressOk)
                runTool({"compress", "-c"}, p, p + ".Z", 2);
            compressed.push_back(p + ".Z");
        }
    }
};

// Built by the first caller and shared by the benchmarks after it. usable() is that caller, so
// even the memory benchmarks have the files written, before their loops start.
const CorpusFiles &files() {
    static const CorpusFiles f;
    return f;
}

// `tool` is optional, but `package` must be given with it, because the message is built from both.
// A setup error is reported ahead of a missing program.
bool usable(benchmark::State &state, const char *tool = nullptr, const char *package = nullptr) {
    if (!files().error.empty()) {
        state.SkipWithError(files().error.c_str());
        return false;
    }
    if (tool && !haveTool(tool)) {
        const std::string why = std::string(tool) + " not found; install " + package;
        state.SkipWithError(why.c_str());
        return false;
    }
    return true;
}

void report(benchmark::State &state, uint64_t outputBytes, bool compressing) {
    // Assumes that an iteration went through the whole corpus once. The bytes are uncompressed
    // ones in both directions.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().bytes));
    if (!compressing)
        return;
    state.counters["size"] = static_cast<double>(outputBytes);
    // A larger ratio is better: 1000 corpus bytes packed into 250 give 4. An output of 0 bytes
    // gives 0 instead of a division by zero.
    state.counters["ratio"] =
        outputBytes == 0 ? 0.0 : static_cast<double>(corpus().bytes) / outputBytes;
}

// Converts a path for the facades, which take XString arguments. The lambdas below call it inside
// the timed loop.
vantrel::XString x(const std::string &s) {
    vantrel::XString out;
    out.setFromUtf8(s.c_str());
    return out;
}

// zlib's gzip member of the data at level 6.
size_t zlibGzip(const std::string &in, std::vector<uint8_t> &out) {
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    // Leaves `out` at the upper bound; the return value tells how many of its bytes belong to the
    // member. When a caller passes the same vector again, its capacity is reused.
    out.resize(deflateBound(&zs, static_cast<uLong>(in.size())));
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    const size_t n = zs.total_out;
    deflateEnd(&zs);
    // A gzip member has at least a header and a trailer, so 0 is free to mean failure.
    return rc == Z_STREAM_END ? n : 0;
}

// The caller must size `out` beforehand, since its size is the room given to inflate. If the data
// does not fit, inflate does not reach the end of the stream and the result is 0.
size_t zlibGunzip(const std::vector<uint8_t> &in, std::vector<uint8_t> &out) {
    z_stream zs{};
    inflateInit2(&zs, 31);
    zs.next_in = const_cast<Bytef *>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    const size_t n = zs.total_out;
    inflateEnd(&zs);
    return rc == Z_STREAM_END ? n : 0;
}

// zlib's members of the corpus, the input of the memory uncompress benchmarks.
const std::vector<std::vector<uint8_t>> &gzippedInMemory() {
    // Compressed once and kept in corpus order, so that index i matches corpus().files[i].
    static const std::vector<std::vector<uint8_t>> members = [] {
        std::vector<std::vector<uint8_t>> list;
        for (const auto &f : corpus().files) {
            std::vector<uint8_t> out;
            // The argument is evaluated first: zlibGzip() grows `out` to the bound, and resize
            // then cuts it to the member's real length.
            out.resize(zlibGzip(f, out));
            list.push_back(out);
        }
        return list;
    }();
    return members;
}

void GzipCompressMemoryVantrel(benchmark::State &state) {
    if (!usable(state))
        return;
    // The corpus is copied into DataBuffers before the loop, so the conversion is not timed.
    std::vector<vantrel::DataBuffer> inputs(corpus().files.size());
    for (size_t i = 0; i < inputs.size(); ++i)
        inputs[i].append(corpus().files[i]);
    vantrel::ClsGzip gz;
    vantrel::DataBuffer out;
    uint64_t total = 0;
    for (auto _ : state) {
        // Restarts in each iteration, so the reported size is that of one pass and does not grow
        // with the iteration count.
        total = 0;
        for (const auto &in : inputs) {
            // Emptied before each file, so that the size added below is this file's member alone.
            out.clear();
            if (!gz.CompressMemory(in, out)) {
                state.SkipWithError("CompressMemory failed");
                return;
            }
            total += out.getSize();
        }
    }
    report(state, total, true);
}

void GzipCompressMemoryZlib(benchmark::State &state) {
    if (!usable(state))
        return;
    std::vector<uint8_t> out;
    uint64_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (const auto &f : corpus().files)
            total += zlibGzip(f, out);
    }
    report(state, total, true);
}

void GzipUncompressMemoryVantrel(benchmark::State &state) {
    if (!usable(state))
        return;
    std::vector<vantrel::DataBuffer> inputs;
    for (const auto &m : gzippedInMemory()) {
        inputs.emplace_back();
        inputs.back().append(m.data(), static_cast<uint32_t>(m.size()));
    }
    vantrel::ClsGzip gz;
    vantrel::DataBuffer out;
    for (auto _ : state) {
        for (const auto &in : inputs) {
            out.clear();
            if (!gz.UncompressMemory(in, out)) {
                state.SkipWithError("UncompressMemory failed");
                return;
            }
        }
    }
    // The size is passed as 0 because report() ignores it when not compressing.
    report(state, 0, false);
}

void GzipUncompressMemoryZlib(benchmark::State &state) {
    if (!usable(state))
        return;
    std::vector<uint8_t> out;
    for (auto _ : state) {
        for (size_t i = 0; i < corpus().files.size(); ++i) {
            // The extra byte keeps the buffer non-empty for an empty corpus file, where data()
            // could otherwise be null and inflate would reject it.
            out.resize(corpus().files[i].size() + 1);
            if (zlibGunzip(gzippedInMemory()[i], out) != corpus().files[i].size()) {
                state.SkipWithError("inflate failed");
                return;
            }
        }
    }
    report(state, 0, false);
}

// Our facade file to file: `work(i, in, out)` for every corpus file.
template <class Work>
void facadeFiles(benchmark::State &state, const std::vector<std::string> &inputs,
                 const char *suffix, bool compressing, Work work) {
    // Despite the comment above, `work` gets two arguments, the input and output paths, and no
    // index. It returns false on failure, which ends the benchmark.
    uint64_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (size_t i = 0; i < inputs.size(); ++i) {
            // The output lies beside its input, f0.gz becoming f0.gz.ours, for example. Each
            // benchmark on the same inputs has its own suffix, and none of them gives the plain
            // .gz or .Z names of the prepared files, which therefore stay intact.
            const std::string out = inputs[i] + suffix;
            if (!work(inputs[i], out)) {
                state.SkipWithError("the facade failed");
                return;
            }
            // The size lookup is inside the timing, but toolFiles() does the same, so the
            // comparison stays even.
            total += fileSize(out);
        }
    }
    report(state, total, compressing);
}

// The same `argv` serves every file because the programs read standard input and write standard
// output; the file names appear only in the redirections. Starting the process and waiting for it
// is part of the measured time.
void toolFiles(benchmark::State &state, const std::vector<std::string> &inputs,
               const std::vector<std::string> &argv, const char *suffix, bool compressing,
               int okCode2 = 0) {
    uint64_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (const auto &in : inputs) {
            const std::string out = in + suffix;
            if (!runTool(argv, in, out, okCode2)) {
                state.SkipWithError((argv[0] + " failed").c_str());
                return;
            }
            total += fileSize(out);
        }
    }
    report(state, total, compressing);
}

void GzipCompressFileVantrel(benchmark::State &state) {
    if (!usable(state))
        return;
    // One facade object handles all the files and iterations, so constructing it is not timed.
    vantrel::ClsGzip gz;
    facadeFiles(state, files().plain, ".ours.gz", true,
                [&](const std::string &in, const std::string &out) {
                    vantrel::XString xin = x(in);
                    vantrel::XString xout = x(out);
                    return gz.CompressFile(xin, xout);
                });
}

void GzipCompressFileGzip(benchmark::State &state) {
    if (usable(state, "gzip", "gzip"))
        toolFiles(state, files().plain, {"gzip", "-6", "-c"}, ".gzip.gz", true);
}

void GzipCompressFilePigz(benchmark::State &state) {
    // "-p 1" holds pigz to one compression thread, which keeps it comparable with the
    // single-threaded gzip.
    if (usable(state, "pigz", "pigz"))
        toolFiles(state, files().plain, {"pigz", "-p", "1", "-6", "-c"}, ".pigz.gz", true);
}

void GzipUncompressFileVantrel(benchmark::State &state) {
    // Runs no gzip itself, but its input files are made with it, so without the program there is
    // nothing to read.
    if (!usable(state, "gzip", "gzip"))
        return;
    vantrel::ClsGzip gz;
    facadeFiles(state, files().gzipped, ".ours", false,
                [&](const std::string &in, const std::string &out) {
                    vantrel::XString xin = x(in);
                    vantrel::XString xout = x(out);
                    return gz.UncompressFile(xin, xout);
                });
}

void GzipUncompressFileGzip(benchmark::State &state) {
    if (usable(state, "gzip", "gzip"))
        toolFiles(state, files().gzipped, {"gzip", "-d", "-c"}, ".gzip", false);
}

void GzipUncompressFilePigz(benchmark::State &state) {
    if (usable(state, "pigz", "pigz"))
        toolFiles(state, files().gzipped, {"pigz", "-p", "1", "-d", "-c"}, ".pigz", false);
}

void UnixCompressFileVantrel(benchmark::State &state) {
    if (!usable(state))
        return;
    vantrel::ClsZ z;
    facadeFiles(state, files().plain, ".ours.Z", true,
                [&](const std::string &in, const std::string &out) {
                    vantrel::XString xin = x(in);
                    vantrel::XString xout = x(out);
                    return z.CompressFile(xin, xout);
                });
}

void UnixCompressFileCompress(benchmark::State &state) {
    // The final 2 lets a file that compress cannot shrink count as done; without it one such file
    // would end the benchmark.
    if (usable(state, "compress", "ncompress"))
        toolFiles(state, files().plain, {"compress", "-c"}, ".nc.Z", true, 2);
}

void UnixUncompressFileVantrel(benchmark::State &state) {
    // The .Z inputs come from the compress program, so the facade's run depends on it too.
    if (!usable(state, "compress", "ncompress"))
        return;
    vantrel::ClsZ z;
    facadeFiles(state, files().compressed, ".ours", false,
                [&](const std::string &in, const std::string &out) {
                    vantrel::XString xin = x(in);
                    vantrel::XString xout = x(out);
                    return z.UncompressFile(xin, xout);
                });
}

void UnixUncompressFileUncompress(benchmark::State &state) {
    // No second exit code here: when decompressing, anything but 0 is a failure.
    if (usable(state, "compress", "ncompress"))
        toolFiles(state, files().compressed, {"compress", "-d", "-c"}, ".nc", false);
}

} // namespace

// The memory benchmarks do their work in this process, so the default CPU time describes them
// properly.
BENCHMARK(GzipCompressMemoryVantrel)
    ->Name("GzipCompressMemory/vantrel")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(GzipCompressMemoryZlib)->Name("GzipCompressMemory/zlib")->Unit(benchmark::kMillisecond);
BENCHMARK(GzipUncompressMemoryVantrel)
    ->Name("GzipUncompressMemory/vantrel")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(GzipUncompressMemoryZlib)
    ->Name("GzipUncompressMemory/zlib")
    ->Unit(benchmark::kMillisecond);
// The file benchmarks go by wall-clock time. The programs work in child processes, whose CPU time
// is not counted for this one, so CPU-based rates would make them look far too fast; the facades
// use the same clock to stay comparable.
BENCHMARK(GzipCompressFileVantrel)
    ->Name("GzipCompressFile/vantrel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(GzipCompressFileGzip)
    ->Name("GzipCompressFile/gzip")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(GzipCompressFilePigz)
    ->Name("GzipCompressFile/pigz")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(GzipUncompressFileVantrel)
    ->Name("GzipUncompressFile/vantrel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(GzipUncompressFileGzip)
    ->Name("GzipUncompressFile/gzip")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(GzipUncompressFilePigz)
    ->Name("GzipUncompressFile/pigz")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(UnixCompressFileVantrel)
    ->Name("UnixCompressFile/vantrel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(UnixCompressFileCompress)
    ->Name("UnixCompressFile/compress")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(UnixUncompressFileVantrel)
    ->Name("UnixUncompressFile/vantrel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(UnixUncompressFileUncompress)
    ->Name("UnixUncompressFile/uncompress")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
