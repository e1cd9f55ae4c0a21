// The deflate corpus (tests/data/deflate/make_corpus.py) shared by the compression benchmarks.
// VANTREL_BENCH_DEFLATE_CORPUS may name a ready corpus directory; otherwise the script is run
// into a temporary directory, and without python3 the corpus is empty with a reason.
#pragma once
#include "bench/BenchWorkspace.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace vantrel::bench {

struct Corpus {
    std::vector<std::string> files;
    uint64_t bytes = 0;
    // Why there is no corpus; empty when there is one.
    std::string error;
    // zlib's level-6 stream of each file, the input of the inflate benchmarks.
    std::vector<std::string> packed;
    uint64_t packedBytes = 0;

    Corpus() {
        namespace fs = std::filesystem;
        std::string dir;
        std::unique_ptr<BenchWorkspace> made;
        if (const char *given = std::getenv("VANTREL_BENCH_DEFLATE_CORPUS")) {
            dir = given;
        } else {
            const fs::path script =
                fs::path(VANTREL_SOURCE_DIR) / "tests" / "data" / "deflate" / "make_corpus.py";
            if (std::system("command -v python3 >/dev/null 2>&1") != 0) {
                error = "python3 not found; the corpus cannot be built";
                return;
            }
            made = std::make_unique<BenchWorkspace>("vt-deflatebench");
            if (!made->made()) {
                error = made->error();
                return;
            }
            dir = made->dir();
            const std::string cmd = "python3 '" + script.string() + "' '" + dir + "'";
            if (std::system(cmd.c_str()) != 0)
                error = "make_corpus.py failed";
        }
        if (error.empty())
            load(dir);
        made.reset();
        if (error.empty() && files.empty())
            error = "the corpus is empty";
    }

    void load(const std::string &dir) {
        namespace fs = std::filesystem;
        std::vector<fs::path> paths;
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code entryError;
            if (it->is_regular_file(entryError))
                paths.push_back(it->path());
        }
        std::sort(paths.begin(), paths.end());
        for (const auto &p : paths) {
            std::ifstream in(p, std::ios::binary);
            files.emplace_back(std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>());
            bytes += files.back().size();
        }
        for (const auto &f : files) {
            z_stream zs{};
            deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
            std::string out(deflateBound(&zs, static_cast<uLong>(f.size())), '\0');
            zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(f.data()));
            zs.avail_in = static_cast<uInt>(f.size());
            zs.next_out = reinterpret_cast<Bytef *>(out.data());
            zs.avail_out = static_cast<uInt>(out.size());
            deflate(&zs, Z_FINISH);
            out.resize(zs.total_out);
            deflateEnd(&zs);
            packedBytes += out.size();
            packed.push_back(std::move(out));
        }
    }
};

// Built once per process.
inline const Corpus &corpus() {
    static const Corpus c;
    return c;
}

} // namespace vantrel::bench
