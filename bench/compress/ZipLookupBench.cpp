// Finding entries in a table of 25,000, 50,000 and 100,000 small entries added through the Zip
// facade: GetEntryByIndex(i) and Inflate for every i, the same walk through NextEntry, and
// GetEntryByName for 2,000 names spread over the table. libzip's zip_fopen_index with zip_fread
// and its zip_name_locate are the peers, on an archive of the same names and data that libzip
// wrote itself (stored, so that both sides copy the bytes out). Run with
// --benchmark_repetitions to get medians; the times of the three sizes show whether a look-up
// grows with the table.
#include "compress/zip/ZipDn.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/XString.h"

#include "bench/BenchWorkspace.h"

#include <benchmark/benchmark.h>
#if VANTREL_BENCH_HAVE_LIBZIP
#include <zip.h>
#endif

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kNamesLookedUp = 2000;

std::string entryName(int i) {
    char name[64];
    std::snprintf(name, sizeof name, "dir%03d/file%06d.txt", i / 1000, i);
    return name;
}

std::string entryData(int i) {
    return "entry " + std::to_string(i) + " of the look-up table\n";
}

// The names looked up: spread evenly over the table, so that both ends and the middle count.
std::vector<std::string> namesToFind(int count) {
    std::vector<std::string> names;
    for (int k = 0; k < kNamesLookedUp; ++k)
        names.push_back(
            entryName(static_cast<int>(static_cast<int64_t>(k) * count / kNamesLookedUp)));
    return names;
}

// The facade holding `count` entries, made once per size and only read afterwards; null with
// the benchmark skipped when it cannot be made.
vantrel::ZipDn *table(benchmark::State &state, int count) {
    static std::map<int, std::unique_ptr<vantrel::ZipDn>> made;
    auto &slot = made[count];
    if (!slot) {
        auto zip = std::make_unique<vantrel::ZipDn>();
        for (int i = 0; i < count; ++i) {
            const std::string name = entryName(i);
            const std::string data = entryData(i);
            std::unique_ptr<vantrel::ZipEntryDn> e(
                zip->appendBytes(name.c_str(), data.data(), static_cast<uint32_t>(data.size())));
            if (!e)
                break;
        }
        if (zip->get_NumEntries() == count)
            slot = std::move(zip);
    }
    if (!slot)
        state.SkipWithError("the look-up table could not be made");
    return slot.get();
}

// Every entry inflated, each found by GetEntryByIndex(i) or reached through NextEntry from the
// first (the handles' own walk, the reference for the look-up by index).
void inflateAll(benchmark::State &state, bool byIndex) {
    const int count = static_cast<int>(state.range(0));
    vantrel::ZipDn *zip = table(state, count);
    if (zip == nullptr)
        return;
    vantrel::DataBuffer data;
    for (auto _ : state) {
        int seen = 0;
        uint64_t total = 0;
        std::unique_ptr<vantrel::ZipEntryDn> e(byIndex ? zip->GetEntryByIndex(0)
                                                       : zip->FirstEntry());
        for (; e && seen < count; ++seen) {
            if (!e->Inflate(data)) {
                state.SkipWithError("an entry did not inflate");
                return;
            }
            total += data.getSize();
            e.reset(byIndex ? (seen + 1 < count ? zip->GetEntryByIndex(seen + 1) : nullptr)
                            : e->NextEntry());
        }
        if (seen != count) {
            state.SkipWithError("the walk missed entries");
            return;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void ZipInflateByIndex_vantrel(benchmark::State &state) {
    inflateAll(state, true);
}

void ZipInflateByNext_vantrel(benchmark::State &state) {
    inflateAll(state, false);
}

void ZipFindByName_vantrel(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    vantrel::ZipDn *zip = table(state, count);
    if (zip == nullptr)
        return;
    std::vector<vantrel::XString> names;
    for (const std::string &n : namesToFind(count)) {
        names.emplace_back();
        names.back().setFromUtf8(n.c_str());
    }
    for (auto _ : state) {
        for (vantrel::XString &name : names) {
            std::unique_ptr<vantrel::ZipEntryDn> e(zip->GetEntryByName(name));
            if (!e) {
                state.SkipWithError("a name was not found");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kNamesLookedUp);
}

#if VANTREL_BENCH_HAVE_LIBZIP
// The archive of `count` stored entries that libzip wrote, opened by libzip; made once per size,
// null with the benchmark skipped when it cannot be made.
zip_t *libzipTable(benchmark::State &state, int count) {
    // The opened archives, discarded before their directory is removed.
    struct Opened {
        std::map<int, zip_t *> bySize;
        ~Opened() {
            for (auto &[size, z] : bySize)
                if (z != nullptr)
                    zip_discard(z);
        }
    };
    static vantrel::bench::BenchWorkspace work{"vtziplookup"};
    static Opened made;
    zip_t *&slot = made.bySize[count];
    if (slot == nullptr && work.made()) {
        const std::string path = work.file("table" + std::to_string(count) + ".zip");
        int error = 0;
        zip_t *w = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
        bool ok = w != nullptr;
        // libzip reads the added data when it writes the archive at zip_close.
        std::vector<std::string> data;
        data.reserve(static_cast<size_t>(count));
        for (int i = 0; ok && i < count; ++i) {
            data.push_back(entryData(i));
            zip_source_t *src = zip_source_buffer(w, data.back().data(), data.back().size(), 0);
            const zip_int64_t index =
                src ? zip_file_add(w, entryName(i).c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
            if (index < 0 && src)
                zip_source_free(src);
            ok = index >= 0 && zip_set_file_compression(w, static_cast<zip_uint64_t>(index),
                                                        ZIP_CM_STORE, 0) == 0;
        }
        if (w != nullptr && (!ok || zip_close(w) != 0)) {
            zip_discard(w);
            ok = false;
        }
        zip_t *r = ok ? zip_open(path.c_str(), ZIP_RDONLY, &error) : nullptr;
        if (r != nullptr && zip_get_num_entries(r, 0) != count) {
            zip_discard(r);
            r = nullptr;
        }
        slot = r;
    }
    if (slot == nullptr)
        state.SkipWithError(work.made() ? "libzip could not make the look-up archive"
                                        : work.error().c_str());
    return slot;
}

void ZipInflateByIndex_libzip(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    zip_t *z = libzipTable(state, count);
    if (z == nullptr)
        return;
    char buffer[4096];
    for (auto _ : state) {
        uint64_t total = 0;
        for (int i = 0; i < count; ++i) {
            zip_file_t *f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
            zip_int64_t n = 0;
            while (f != nullptr && (n = zip_fread(f, buffer, sizeof buffer)) > 0)
                total += static_cast<uint64_t>(n);
            if (f == nullptr || n < 0) {
                if (f)
                    zip_fclose(f);
                state.SkipWithError("libzip could not read an entry");
                return;
            }
            zip_fclose(f);
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void ZipFindByName_libzip(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    zip_t *z = libzipTable(state, count);
    if (z == nullptr)
        return;
    const std::vector<std::string> names = namesToFind(count);
    for (auto _ : state) {
        for (const std::string &name : names) {
            if (zip_name_locate(z, name.c_str(), 0) < 0) {
                state.SkipWithError("libzip did not find a name");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kNamesLookedUp);
}
#endif

void sizes(benchmark::internal::Benchmark *b) {
    b->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(ZipInflateByIndex_vantrel)->Name("ZipInflateByIndex/vantrel")->Apply(sizes);
BENCHMARK(ZipInflateByNext_vantrel)->Name("ZipInflateByNext/vantrel")->Apply(sizes);
BENCHMARK(ZipFindByName_vantrel)->Name("ZipFindByName/vantrel")->Apply(sizes);
#if VANTREL_BENCH_HAVE_LIBZIP
BENCHMARK(ZipInflateByIndex_libzip)->Name("ZipInflateByIndex/libzip")->Apply(sizes);
BENCHMARK(ZipFindByName_libzip)->Name("ZipFindByName/libzip")->Apply(sizes);
#endif

} // namespace
