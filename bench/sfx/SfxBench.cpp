// The self-extractor writers beside Info-ZIP, which makes the same kind of program from a stub
// and an archive: zip -r -q -6 -X, unzipsfx put in front, zip -A to fix the offsets. Zip's
// WriteExe (the library's stub with the archive as a resource) and WriteExe2 (the simple archive
// behind unzipsfx as the stub) of 2 000 small text files and of one large file; then our reader
// unpacking WriteExe2's program beside unzip -q unpacking Info-ZIP's. Real time (the peers are
// separate processes). The large file is 16 MiB, so that a smoke run stays short;
// VANTREL_BENCH_SFX_MIB sets its size (the published figures use 256).
#include <Vantrel/Zip.h>

#include "bench/BenchInput.h"
#include "bench/BenchWorkspace.h"
#include "compress/sfx/SimpleArchive.h"
#include "foundation/log/LogNull.h"
#include "platform/files/BeneathDir.h"
#include "platform/files/File.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Times the making and unpacking of self-extracting programs, with Info-ZIP command lines as the
// peer. scene() builds the shared input once, a tree of 2 000 small texts and a tree with one
// large text, and keeps the first failure in error, which usable() turns into a skipped benchmark.
// The timing is done in writeExe, writeInfoZip, readOurs and readUnzip; the small functions after
// them only choose the tree and the kind of writer. Rates are counted in uncompressed input bytes
// throughout, so they can be compared.
size_t largeSize() {
    const char *mib = std::getenv("VANTREL_BENCH_SFX_MIB");
    const long n = mib ? std::atol(mib) : 0;
    // Anything outside 1 to 1999, including text that is not a number, falls back to 16; 256 gives
    // 268 435 456 bytes.
    return static_cast<size_t>(n > 0 && n < 2000 ? n : 16) << 20;
}

// Text of words picked by a fixed generator: compressible about as plain text is.
std::string words(size_t size, uint64_t seed) {
    static const char *const kWords[] = {"archive ", "stub ",   "program ", "unpack ",
                                         "folder ",  "setup\n", "the ",     "of ",
                                         "files ",   "window ", "0123 ",    "data, "};
    // The words average 6 characters, so size / 4 picks are normally more than enough: a text of
    // 600 bytes has 166 picks and uses about 100. The modulo in the loop starts over should they
    // run out.
    const std::vector<unsigned char> pick = vantrel::bench::xorshiftBytes(size / 4 + 16, seed);
    std::string out;
    out.reserve(size + 16);
    // The 12 must match the number of entries in kWords. The loop overshoots by at most 7
    // characters, as the longest word has 8, and the resize cuts the last word to give exactly
    // size bytes.
    for (size_t i = 0; out.size() < size; ++i)
        out += kWords[pick[i % pick.size()] % 12];
    out.resize(size);
    return out;
}

struct Scene {
    vantrel::bench::BenchWorkspace work{"vtsfxbench"};
    std::string small, large, error, unzipsfx;
    uint64_t smallBytes = 0, largeBytes = 0;

    Scene() {
        if (!work.made()) {
            error = work.error();
            return;
        }
        if (std::system("command -v zip >/dev/null && command -v unzip >/dev/null") != 0) {
            error = "zip or unzip not found (Debian packages zip, unzip)";
            return;
        }
        unzipsfx = "/usr/bin/unzipsfx";
        if (!fs::exists(unzipsfx)) {
            error = "unzipsfx not found (Debian package unzip)";
            return;
        }
        small = work.file("small");
        large = work.file("large");
        for (int d = 0; d < 20; ++d) {
            const std::string dir = "small/d" + std::to_string(d);
            if (!work.makeDirs(dir, error))
                return;
            for (int f = 0; f < 100; ++f) {
                // The product is taken before the modulo, so sizes run from 500 to 6499: for file
                // 0 of d2, 200 * 37 is 7400, modulo 6000 leaves 1400, and the text has 1900 bytes.
                // The seed is the running number plus one, so it differs from file to file and is
                // not 0.
                const std::string text = words(static_cast<size_t>(500 + (d * 100 + f) * 37 % 6000),
                                               static_cast<uint64_t>(d * 100 + f + 1));
                if (!vantrel::bench::BenchWorkspace::writeFileAt(
                        work.file(dir + "/f" + std::to_string(f) + ".txt"), text, error))
                    return;
                smallBytes += text.size();
            }
        }
        if (!work.makeDirs("large", error) ||
            !vantrel::bench::BenchWorkspace::writeFileAt(large + "/big.txt", words(largeSize(), 77),
                                                         error))
            return;
        largeBytes = largeSize();
    }

    bool usable(benchmark::State &state) const {
        if (error.empty())
            return true;
        state.SkipWithError(error.c_str());
        return false;
    }
};

// Built when a benchmark first asks for it and kept until the program exits, so a failed set-up is
// not tried again and later benchmarks are skipped with the same message.
Scene &scene() {
    static Scene s;
    return s;
}

bool fill(Vantrel::Zip &z, const std::string &tree) {
    z.put_AppendFromDir(tree);
    return z.AppendFiles("*", true);
}

void writeExe(benchmark::State &state, bool large, bool second) {
    Scene &s = scene();
    if (!s.usable(state))
        return;
    const std::string out = s.work.file(second ? "ours2.exe" : "ours.exe");
    for (auto _ : state) {
        // A new Zip for each round, because entries appended to a kept object would pile up.
        // Collecting the files, compressing and writing are thus all timed.
        Vantrel::Zip z;
        z.put_TempDir(s.work.dir());
        const bool ok = fill(z, large ? s.large : s.small) &&
                        (second ? z.WriteExe2(s.unzipsfx, out, false, 0, "") : z.WriteExe(out));
        if (!ok) {
            state.SkipWithError(z.get_LastErrorText().utf8().c_str());
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(large ? s.largeBytes : s.smallBytes));
}

// Info-ZIP: the archive, unzipsfx in front, the offsets adjusted.
void writeInfoZip(benchmark::State &state, bool large) {
    Scene &s = scene();
    if (!s.usable(state))
        return;
    const std::string zip = s.work.file("infozip.zip"), exe = s.work.file("infozip.exe");
    // The old archive is removed first because zip would otherwise update it instead of making a
    // new one. The cd keeps entry names relative to the tree, and the && chain lets a failing step
    // show in the exit status tested below.
    const std::string command = "cd '" + (large ? s.large : s.small) + "' && rm -f '" + zip +
                                "' && zip -r -q -6 -X '" + zip + "' . && cat '" + s.unzipsfx +
                                "' '" + zip + "' > '" + exe + "' && zip -A -q '" + exe + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("zip failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(large ? s.largeBytes : s.smallBytes));
}

// Our reader on WriteExe2's program, written first outside the timing.
void readOurs(benchmark::State &state, bool large) {
    Scene &s = scene();
    if (!s.usable(state))
        return;
    const std::string exe = s.work.file(large ? "read-large.exe" : "read-small.exe");
    {
        Vantrel::Zip z;
        if (!fill(z, large ? s.large : s.small) || !z.WriteExe2(s.unzipsfx, exe, false, 0, "")) {
            state.SkipWithError("WriteExe2 failed");
            return;
        }
    }
    const std::string out = s.work.file("out-ours");
    for (auto _ : state) {
        // Clearing the output is not timed. The codes in ec are not looked at; a missing directory
        // is left for target.open to report.
        state.PauseTiming();
        std::error_code ec;
        fs::remove_all(out, ec);
        fs::create_directories(out, ec);
        state.ResumeTiming();
        vantrel::platform::File file;
        vantrel::platform::BeneathDir target;
        if (!file.openForRead(exe.c_str()) || !target.open(out.c_str())) {
            state.SkipWithError("cannot open");
            return;
        }
        // The reader works through input and input through file, so they are declared in this
        // order and destroyed in the reverse one.
        vantrel::SaFileInput input(file);
        vantrel::SimpleArchive reader;
        reader.setInput(&input);
        vantrel::LogNull log;
        // If findStart, readHeader or readSettings fails, finished is true and ok false, so the
        // loop is skipped and the check after it reports the error. If all three succeed, finished
        // starts false and the loop runs until unpackNext sets it or fails.
        bool finished = !(reader.findStart() && reader.readHeader() && reader.readSettings());
        bool ok = !finished;
        while (ok && !finished)
            ok = reader.unpackNext(target, finished, nullptr, log);
        if (!ok) {
            state.SkipWithError("the reader failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(large ? s.largeBytes : s.smallBytes));
}

void readUnzip(benchmark::State &state, bool large) {
    Scene &s = scene();
    if (!s.usable(state))
        return;
    const std::string exe = s.work.file(large ? "unzip-large.exe" : "unzip-small.exe");
    const std::string zip = s.work.file("unzip.zip");
    // The same recipe as in writeInfoZip under other file names, run once before the loop so that
    // making the program is not measured.
    const std::string make = "cd '" + (large ? s.large : s.small) + "' && rm -f '" + zip +
                             "' && zip -r -q -6 -X '" + zip + "' . && cat '" + s.unzipsfx + "' '" +
                             zip + "' > '" + exe + "' && zip -A -q '" + exe + "'";
    if (std::system(make.c_str()) != 0) {
        state.SkipWithError("zip failed");
        return;
    }
    const std::string out = s.work.file("out-unzip");
    // The -o overwrites without asking, as a question would stall the run, and the rm keeps files
    // of the previous round out of the way.
    const std::string command =
        "rm -rf '" + out + "' && unzip -q -o '" + exe + "' -d '" + out + "'";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("unzip failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(large ? s.largeBytes : s.smallBytes));
}

// BENCHMARK registers a function that takes the state alone, hence these wrappers. The flags
// passed to writeExe are large, then second.
void SfxWriteExe2000_vantrel(benchmark::State &state) {
    writeExe(state, false, false);
}
void SfxWriteExe2000_infozip(benchmark::State &state) {
    writeInfoZip(state, false);
}
void SfxWriteExe2_2000_vantrel(benchmark::State &state) {
    writeExe(state, false, true);
}
void SfxWriteExeLarge_vantrel(benchmark::State &state) {
    writeExe(state, true, false);
}
void SfxWriteExeLarge_infozip(benchmark::State &state) {
    writeInfoZip(state, true);
}
void SfxWriteExe2_Large_vantrel(benchmark::State &state) {
    writeExe(state, true, true);
}
void SfxRead2000_vantrel(benchmark::State &state) {
    readOurs(state, false);
}
void SfxRead2000_unzip(benchmark::State &state) {
    readUnzip(state, false);
}
void SfxReadLarge_vantrel(benchmark::State &state) {
    readOurs(state, true);
}
void SfxReadLarge_unzip(benchmark::State &state) {
    readUnzip(state, true);
}

} // namespace

BENCHMARK(SfxWriteExe2000_vantrel)
    ->Name("SfxWriteExe2000/vantrel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(SfxWriteExe2000_infozip)
    ->Name("SfxWriteExe2000/infozip")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(SfxWriteExe2_2000_vantrel)
    ->Name("SfxWriteExe2_2000/vantrel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The Info-ZIP recipe does not depend on which of our writers it is compared with, so the same
// function is registered again under this name to stand beside WriteExe2.
BENCHMARK(SfxWriteExe2000_infozip)
    ->Name("SfxWriteExe2_2000/infozip")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(SfxWriteExeLarge_vantrel)
    ->Name("SfxWriteExeLarge/vantrel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(SfxWriteExeLarge_infozip)
    ->Name("SfxWriteExeLarge/infozip")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(SfxWriteExe2_Large_vantrel)
    ->Name("SfxWriteExe2_Large/vantrel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Registered a second time, as for the small files, to give WriteExe2 a peer for the large one.
BENCHMARK(SfxWriteExeLarge_infozip)
    ->Name("SfxWriteExe2_Large/infozip")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(SfxRead2000_vantrel)
    ->Name("SfxRead2000/vantrel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(SfxRead2000_unzip)
    ->Name("SfxRead2000/unzip")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(SfxReadLarge_vantrel)
    ->Name("SfxReadLarge/vantrel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(SfxReadLarge_unzip)
    ->Name("SfxReadLarge/unzip")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
