// Recursive walk of a 20 000-file tree: FileList against std::filesystem's
// recursive_directory_iterator. Both collect every entry's full path and size.
#include "foundation/files/FileList.h"
#include "foundation/text/XString.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr int kTop = 4;
constexpr int kSub = 5;
constexpr int kFilesPerDir = 1000;

// The tree is made once per process, on first use, and removed at exit.
struct Tree {
    std::string root;

    Tree() {
        std::string templ = (fs::temp_directory_path() / "vt-walkbench-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            return;
        root = templ;
        for (int t = 0; t < kTop; ++t) {
            for (int s = 0; s < kSub; ++s) {
                std::string dir = root + "/top" + std::to_string(t) + "/sub" + std::to_string(s);
                fs::create_directories(dir);
                for (int f = 0; f < kFilesPerDir; ++f) {
                    std::string name = dir + "/file" + std::to_string(f) + ".dat";
                    if (FILE *fp = std::fopen(name.c_str(), "wb")) {
                        std::fputc('x', fp);
                        std::fclose(fp);
                    }
                }
            }
        }
    }
    ~Tree() {
        std::error_code ec;
        if (!root.empty())
            fs::remove_all(root, ec);
    }
};

const std::string &treeRoot() {
    static Tree tree;
    return tree.root;
}

void DirectoryWalk_vantrel(benchmark::State &state) {
    const std::string &root = treeRoot();
    for (auto _ : state) {
        vantrel::FileList list;
        vantrel::XString spec;
        spec.setFromUtf8((root + "/*").c_str());
        list.setPattern(spec);
        list.setRecurse(true);
        if (!list.buildList()) {
            state.SkipWithError("walk failed");
            return;
        }
        uint64_t total = 0;
        size_t count = 0;
        for (list.reset(); list.hasMoreFiles(); list.next()) {
            total += list.getFileSize();
            count += list.getFullPathUtf8() != nullptr;
        }
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * (kTop * kSub * (kFilesPerDir + 1) + kTop));
}

void DirectoryWalk_std_filesystem(benchmark::State &state) {
    const std::string &root = treeRoot();
    for (auto _ : state) {
        uint64_t total = 0;
        size_t count = 0;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::string path = it->path().string();
            if (it->is_regular_file(ec))
                total += it->file_size(ec);
            count += !path.empty();
        }
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * (kTop * kSub * (kFilesPerDir + 1) + kTop));
}

BENCHMARK(DirectoryWalk_vantrel)->Name("DirectoryWalk/vantrel")->Unit(benchmark::kMillisecond);
BENCHMARK(DirectoryWalk_std_filesystem)
    ->Name("DirectoryWalk/std_filesystem")
    ->Unit(benchmark::kMillisecond);

} // namespace
