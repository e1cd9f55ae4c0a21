// A 256 MiB zip carried in an executable: Zip's AddEmbedded (the executable rewritten with the
// zip as a resource, replaced by a rename) and OpenEmbedded (the resource read into memory and
// opened as the archive) beside a copy_file_range of the same bytes, the least any of them can
// do, and LIEF (liblief-dev 0.9), which parses, edits and rebuilds the executable in memory.
// The executable is the MinGW fixture of tests/data/pe/; VANTREL_BENCH_EXE_MIB sets another
// size of the zip. Reported as MB/s of zip bytes.
#include <Vantrel/Zip.h>

#include "bench/BenchInput.h"
#include "bench/BenchWorkspace.h"

#include <benchmark/benchmark.h>
#include <zlib.h>
#if VANTREL_BENCH_HAVE_LIEF
#include <LIEF/PE.hpp>
#endif

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

size_t zipSize() {
    const char *mib = std::getenv("VANTREL_BENCH_EXE_MIB");
    const long n = mib ? std::atol(mib) : 0;
    return static_cast<size_t>(n > 0 && n < 2000 ? n : 256) << 20;
}

void put16(std::string &s, uint32_t v) {
    s += static_cast<char>(v);
    s += static_cast<char>(v >> 8);
}

void put32(std::string &s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// The work directory: the zip (one stored member of pseudo-random bytes), the pristine
// executable, and one that already carries the zip as "data".
struct Scene {
    vantrel::bench::BenchWorkspace work{"vtexebench"};
    std::string zip, exe, carrying, error;
    uint64_t zipBytes = 0;

    Scene() {
        if (!work.made()) {
            error = work.error();
            return;
        }
        const std::vector<unsigned char> data = vantrel::bench::xorshiftBytes(zipSize(), 0x5EED);
        const uint32_t crc =
            static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
        const std::string name = "payload.bin";
        std::string local;
        put32(local, 0x04034b50);
        put16(local, 10);
        put16(local, 0);
        put16(local, 0);
        put32(local, 0);
        put32(local, crc);
        put32(local, static_cast<uint32_t>(data.size()));
        put32(local, static_cast<uint32_t>(data.size()));
        put16(local, static_cast<uint32_t>(name.size()));
        put16(local, 0);
        local += name;
        std::string central;
        put32(central, 0x02014b50);
        put16(central, 20);
        central += local.substr(4, 26);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, 0);
        central += name;
        std::string end;
        put32(end, 0x06054b50);
        put32(end, 0);
        put16(end, 1);
        put16(end, 1);
        put32(end, static_cast<uint32_t>(central.size()));
        put32(end, static_cast<uint32_t>(local.size() + data.size()));
        put16(end, 0);
        zip = work.file("z.zip");
        FILE *f = std::fopen(zip.c_str(), "wb");
        const bool written = f != nullptr &&
                             std::fwrite(local.data(), 1, local.size(), f) == local.size() &&
                             std::fwrite(data.data(), 1, data.size(), f) == data.size() &&
                             std::fwrite(central.data(), 1, central.size(), f) == central.size() &&
                             std::fwrite(end.data(), 1, end.size(), f) == end.size();
        if (f != nullptr)
            std::fclose(f);
        if (!written) {
            error = "cannot write " + zip;
            return;
        }
        zipBytes = fs::file_size(zip);
        exe = work.file("probe.exe");
        carrying = work.file("carrying.exe");
        std::error_code ec;
        fs::copy_file(VANTREL_SOURCE_DIR "/tests/data/pe/probe.exe", exe, ec);
        fs::copy_file(exe, carrying, ec);
        Vantrel::Zip z;
        if (ec || !z.AddEmbedded(carrying, "data", zip))
            error = "cannot prepare the executables: " + z.get_LastErrorText().utf8();
    }

    bool usable(benchmark::State &state) const {
        if (error.empty())
            return true;
        state.SkipWithError(error.c_str());
        return false;
    }
};

Scene &scene() {
    static Scene s;
    return s;
}

// A fresh copy of the pristine executable to edit, made outside the timing.
std::string freshTarget(benchmark::State &state, Scene &s) {
    state.PauseTiming();
    const std::string target = s.work.file("target.exe");
    std::error_code ec;
    fs::copy_file(s.exe, target, fs::copy_options::overwrite_existing, ec);
    state.ResumeTiming();
    return target;
}

void ExeAddEmbedded_vantrel(benchmark::State &state) {
    Scene &s = scene();
    if (!s.usable(state))
        return;
    for (auto _ : state) {
        const std::string target = freshTarget(state, s);
        Vantrel::Zip z;
        if (!z.AddEmbedded(target, "data", s.zip)) {
            state.SkipWithError("AddEmbedded failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.zipBytes));
}

void ExeOpenEmbedded_vantrel(benchmark::State &state) {
    Scene &s = scene();
    if (!s.usable(state))
        return;
    for (auto _ : state) {
        Vantrel::Zip z;
        if (!z.OpenEmbedded(s.carrying, "data") || z.get_NumEntries() != 1) {
            state.SkipWithError("OpenEmbedded failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.zipBytes));
}

// The zip's bytes into a new file by copy_file_range: the floor of both operations. The last
// copy is removed outside the timing: truncating a file full of fresh data would make the file
// system write it out first.
void copyOnce(benchmark::State &state, Scene &s) {
    const std::string target = s.work.file("copy.bin");
    state.PauseTiming();
    unlink(target.c_str());
    state.ResumeTiming();
    const int in = open(s.zip.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    uint64_t left = s.zipBytes;
    while (in >= 0 && out >= 0 && left > 0) {
        const ssize_t n = copy_file_range(in, nullptr, out, nullptr, left, 0);
        if (n <= 0)
            break;
        left -= static_cast<uint64_t>(n);
    }
    if (in >= 0)
        close(in);
    if (out >= 0)
        close(out);
    if (left != 0)
        state.SkipWithError("copy_file_range failed");
}

void ExeAddEmbedded_copy(benchmark::State &state) {
    Scene &s = scene();
    if (!s.usable(state))
        return;
    for (auto _ : state)
        copyOnce(state, s);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.zipBytes));
}

void ExeOpenEmbedded_copy(benchmark::State &state) {
    ExeAddEmbedded_copy(state);
}

#if VANTREL_BENCH_HAVE_LIEF
std::vector<uint8_t> readAll(const std::string &path) {
    std::vector<uint8_t> bytes(fs::file_size(path));
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f != nullptr) {
        if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
            bytes.clear();
        std::fclose(f);
    }
    return bytes;
}

// LIEF reads the zip into memory, parses the executable, adds the resource under RCDATA and
// rebuilds and writes the executable.
void ExeAddEmbedded_lief(benchmark::State &state) {
    Scene &s = scene();
    if (!s.usable(state))
        return;
    for (auto _ : state) {
        const std::string target = freshTarget(state, s);
        std::unique_ptr<LIEF::PE::Binary> binary = LIEF::PE::Parser::parse(target);
        LIEF::PE::ResourceNode &root = binary->resources();
        LIEF::PE::ResourceNode *type = nullptr;
        for (LIEF::PE::ResourceNode &child : root.childs())
            if (child.id() == 10)
                type = &child;
        if (type == nullptr) {
            LIEF::PE::ResourceDirectory rcdata;
            rcdata.id(10);
            type = &root.add_child(rcdata);
        }
        LIEF::PE::ResourceDirectory named;
        named.id(0x80000000u);
        named.name(std::u16string(u"data"));
        LIEF::PE::ResourceNode &node = type->add_child(named);
        LIEF::PE::ResourceData leaf(readAll(s.zip), 0);
        leaf.id(1);
        node.add_child(leaf);
        LIEF::PE::Builder builder(binary.get());
        builder.build_resources(true);
        builder.build();
        builder.write(target);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.zipBytes));
}

// LIEF parses the executable carrying the zip and gives the resource's bytes.
void ExeOpenEmbedded_lief(benchmark::State &state) {
    Scene &s = scene();
    if (!s.usable(state))
        return;
    for (auto _ : state) {
        std::unique_ptr<LIEF::PE::Binary> binary = LIEF::PE::Parser::parse(s.carrying);
        size_t found = 0;
        for (const LIEF::PE::ResourceNode &type : binary->resources().childs()) {
            if (type.id() != 10)
                continue;
            for (const LIEF::PE::ResourceNode &name : type.childs()) {
                if (name.has_name() && name.name() == u"data")
                    for (const LIEF::PE::ResourceNode &lang : name.childs())
                        found = static_cast<const LIEF::PE::ResourceData &>(lang).content().size();
            }
        }
        if (found != s.zipBytes) {
            state.SkipWithError("LIEF did not find the resource");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.zipBytes));
}

#endif

} // namespace

BENCHMARK(ExeAddEmbedded_vantrel)
    ->Name("ExeAddEmbedded256M/vantrel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ExeAddEmbedded_copy)
    ->Name("ExeAddEmbedded256M/copy_file_range")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ExeOpenEmbedded_vantrel)
    ->Name("ExeOpenEmbedded256M/vantrel")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ExeOpenEmbedded_copy)
    ->Name("ExeOpenEmbedded256M/copy_file_range")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// LIEF last: the files it writes are still being written out while the next benchmark runs.
#if VANTREL_BENCH_HAVE_LIEF
BENCHMARK(ExeAddEmbedded_lief)
    ->Name("ExeAddEmbedded256M/lief")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ExeOpenEmbedded_lief)
    ->Name("ExeOpenEmbedded256M/lief")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif
