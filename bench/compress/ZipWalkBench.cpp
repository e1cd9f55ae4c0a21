// Walking an archive of 65535 small stored entries: our directory walker (which also reads
// every local header) against libzip's zip_open and zip_stat_index per entry, from a file and
// from memory. Reported as entries per second.
#include "compress/zip/ZipWalk.h"
#include "compress/zipformat/ZipCentralHeader.h"
#include "compress/zipformat/ZipFormat.h"
#include "compress/zipformat/ZipLocalHeader.h"
#include "compress/zipformat/ZipRecordWriter.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/digests/ZipCRC.h"
#include "foundation/log/LogNull.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "foundation/text/StringBuffer.h"

#include <benchmark/benchmark.h>
#if VANTREL_BENCH_HAVE_LIBZIP
#include <zip.h>
#endif

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Builds one archive in memory, copies it to a temporary file, and times how fast two readers list
// its entries from either place. The archive is a function-local static, made by the first
// benchmark that asks for it, shared by all of them and never changed afterwards. walk() and
// walkLibzip() fetch it before their loops, so building it is not timed. Both check that exactly
// this many entries were seen; the number is the largest a 16-bit count can hold.
constexpr uint32_t kEntries = 65535;

// Owns the archive bytes and the temporary file holding the same bytes. An empty path means that
// no file could be created.
struct Archive {
    vantrel::DataBuffer bytes;
    std::string path;

    Archive() {
        vantrel::OutputDataBuffer out(&bytes);
        vantrel::ZipRecordWriter writer(out);
        vantrel::LogNull log;
        // The central headers and names are collected while the entries are written, because the
        // central directory has to follow all the local entries.
        std::vector<vantrel::ZipCentralHeader> central(kEntries);
        std::vector<std::string> names(kEntries);
        for (uint32_t i = 0; i < kEntries; ++i) {
            char name[64];
            // Entry 12345 becomes "dir012/file12345.txt" and the last one "dir065/file65534.txt",
            // so there are 66 directories and no duplicate names.
            std::snprintf(name, sizeof name, "dir%03u/file%05u.txt", i / 1000, i);
            names[i] = name;
            const std::string data = "entry " + std::to_string(i) + "\n";
            vantrel::ZipLocalHeader h;
            h.versionNeeded = 20;
            h.crc32 = vantrel::ZipCRC::calcCRC(reinterpret_cast<const unsigned char *>(data.data()),
                                               static_cast<int32_t>(data.size()), nullptr);
            // The data is written as it is, without compression, so both sizes are the same.
            h.compressedSize = h.uncompressedSize = data.size();
            uint64_t at = 0;
            writer.writeLocalHeader(h, reinterpret_cast<const unsigned char *>(name),
                                    static_cast<uint32_t>(names[i].size()), nullptr, 0, at, log);
            writer.writeData(data.data(), static_cast<uint32_t>(data.size()), log);
            auto &c = central[i];
            c.versionNeeded = 20;
            c.crc32 = h.crc32;
            c.compressedSize = c.uncompressedSize = data.size();
            c.externalFileAttr = vantrel::ZipFormat::kAttributeNormal;
            // The offset reported by writeLocalHeader ties the central entry to its local header;
            // a wrong one would send the walker to the wrong place.
            c.relativeOffset = at;
        }
        // Goes through the entries in the order of the first loop, so central[i] and names[i]
        // describe the same entry.
        for (uint32_t i = 0; i < kEntries; ++i)
            writer.writeCentralHeader(
                central[i], reinterpret_cast<const unsigned char *>(names[i].data()),
                static_cast<uint32_t>(names[i].size()), nullptr, 0, nullptr, 0, log);
        writer.writeEndRecord(nullptr, 0, log);
        char tmpl[] = "/tmp/vantrel-bench-walk-XXXXXX";
        // mkstemp replaces the X characters in tmpl with a unique name and creates the file, so
        // tmpl has to be a writable array.
        const int fd = mkstemp(tmpl);
        if (fd >= 0) {
            path = tmpl;
            // The temporary stream is flushed and closed at the end of this statement, before any
            // reader opens the file.
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char *>(bytes.getData2()), bytes.getSize());
            close(fd);
        }
    }
    // Runs at program exit, as the object is static, and removes only a file that was really
    // created.
    ~Archive() {
        if (!path.empty())
            unlink(path.c_str());
    }
};

const Archive &archive() {
    static const Archive a;
    return a;
}

// Each iteration uses a new walker and a new list, so growing the list and deleting its objects
// are part of the measured time.
void walk(benchmark::State &state, bool fromFile) {
    const Archive &a = archive();
    vantrel::LogNull log;
    for (auto _ : state) {
        // A list that grows by whole blocks, as a caller expecting many entries makes it.
        vantrel::ExtPtrArray entries(1024, 16384);
        vantrel::StringBuffer comment;
        unsigned char end[22];
        const bool ok =
            fromFile
                ? vantrel::ZipWalk().walkZipFile(a.path.c_str(), log, entries, comment, end, 437)
                : vantrel::ZipWalk().walkZipMemory(a.bytes.getData2(), a.bytes.getSize(), log,
                                                   entries, comment, end, 437);
        // A walk that succeeds but finds a different number of entries counts as a failure too.
        if (!ok || entries.getSize() != static_cast<int>(kEntries))
            state.SkipWithError("walk failed");
        entries.removeAllObjects();
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}

void ZipWalk65535_vantrel(benchmark::State &state) {
    walk(state, true);
}

void ZipWalk65535Memory_vantrel(benchmark::State &state) {
    walk(state, false);
}

#if VANTREL_BENCH_HAVE_LIBZIP
// Opens the archive anew in each iteration and asks for the details of every entry, which matches
// a full walk on the other side.
void walkLibzip(benchmark::State &state, bool fromFile) {
    const Archive &a = archive();
    for (auto _ : state) {
        zip_t *z = nullptr;
        int error = 0;
        if (fromFile) {
            z = zip_open(a.path.c_str(), ZIP_RDONLY, &error);
        } else {
            zip_error_t e;
            zip_error_init(&e);
            // The zero tells libzip not to free the buffer. The bytes belong to the static
            // archive, which outlives the handle.
            zip_source_t *src =
                zip_source_buffer_create(a.bytes.getData2(), a.bytes.getSize(), 0, &e);
            z = src ? zip_open_from_source(src, ZIP_RDONLY, &e) : nullptr;
            // A successful open takes over the source; after a failed one it still belongs to the
            // caller and has to be freed here.
            if (!z && src)
                zip_source_free(src);
            zip_error_fini(&e);
        }
        if (!z) {
            state.SkipWithError("zip_open failed");
            break;
        }
        const zip_int64_t n = zip_get_num_entries(z, 0);
        uint64_t total = 0;
        for (zip_int64_t i = 0; i < n; ++i) {
            zip_stat_t st;
            // Summing a field of each result, with DoNotOptimize below, gives the calls a visible
            // use.
            if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) == 0)
                total += st.comp_size;
        }
        benchmark::DoNotOptimize(total);
        if (n != kEntries)
            state.SkipWithError("wrong entry count");
        // Closes the handle without writing anything back; nothing was changed.
        zip_discard(z);
    }
    state.SetItemsProcessed(state.iterations() * kEntries);
}

void ZipWalk65535_libzip(benchmark::State &state) {
    walkLibzip(state, true);
}

void ZipWalk65535Memory_libzip(benchmark::State &state) {
    walkLibzip(state, false);
}

// No manual time is set here, so the library's own clock covers the whole loop body.
BENCHMARK(ZipWalk65535_libzip)->Name("ZipWalk65535/libzip")->Unit(benchmark::kMillisecond);
BENCHMARK(ZipWalk65535Memory_libzip)
    ->Name("ZipWalk65535Memory/libzip")
    ->Unit(benchmark::kMillisecond);
#endif

} // namespace

// The name before the slash is shared with the libzip benchmark, which puts the two side by side
// in the results.
BENCHMARK(ZipWalk65535_vantrel)->Name("ZipWalk65535/vantrel")->Unit(benchmark::kMillisecond);
BENCHMARK(ZipWalk65535Memory_vantrel)
    ->Name("ZipWalk65535Memory/vantrel")
    ->Unit(benchmark::kMillisecond);
