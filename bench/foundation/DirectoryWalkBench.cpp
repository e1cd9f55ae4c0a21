// Recursive walk of a 20 000-file tree: FileList against std::filesystem's
// recursive_directory_iterator. Both collect every entry's full path and size.
#include "foundation/files/FileList.h"
#include "foundation/text/XString.h"

#include "bench/BenchWorkspace.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// The tree has 4 * 5 = 20 leaf directories with 1000 files each. The item counts below are
// computed from the same constants, so changing one keeps them right.
constexpr int kTop = 4;
constexpr int kSub = 5;
constexpr int kFilesPerDir = 1000;

// The tree is made once per process, on first use, and removed at exit.
struct Tree {
    vantrel::bench::BenchWorkspace work{"vt-walkbench"};
    // Empty means the tree is complete; treeRoot relies on this to decide whether the benchmarks
    // can run.
    std::string error;

    // Building stops at the first failure and leaves its reason in error. A constructor has no
    // result to return, so the text is the only signal.
    Tree() {
        if (!work.made()) {
            error = work.error();
            return;
        }
        for (int t = 0; t < kTop; ++t) {
            for (int s = 0; s < kSub; ++s) {
                const std::string dir = "top" + std::to_string(t) + "/sub" + std::to_string(s);
                if (!work.makeDirs(dir, error))
                    return;
                // Each file holds the single byte "x", so the files of one walk add up to 20000
                // bytes.
                for (int f = 0; f < kFilesPerDir; ++f)
                    if (!work.writeFile(dir + "/file" + std::to_string(f) + ".dat", "x", error))
                        return;
            }
        }
    }
};

// The tree's root; null, with the benchmark skipped, when the tree could not be made.
const std::string *treeRoot(benchmark::State &state) {
    // Both benchmarks share this object. It is constructed once, so after a failure each later
    // call skips as well instead of trying again.
    static const Tree tree;
    if (!tree.error.empty()) {
        state.SkipWithError(tree.error.c_str());
        return nullptr;
    }
    // The pointer leads into the static tree and stays valid until the process exits.
    return &tree.work.dir();
}

void DirectoryWalk_vantrel(benchmark::State &state) {
    const std::string *tree = treeRoot(state);
    if (tree == nullptr)
        return;
    const std::string &root = *tree;
    for (auto _ : state) {
        vantrel::FileList list;
        vantrel::XString spec;
        // The wildcard is added to the root path, and recursion is switched on separately before
        // the list is built.
        spec.setFromUtf8((root + "/*").c_str());
        list.setPattern(spec);
        list.setRecurse(true);
        if (!list.buildList()) {
            state.SkipWithError("walk failed");
            // SkipWithError does not leave the function, so the return keeps the code below from
            // reading a list that was not built.
            return;
        }
        uint64_t total = 0;
        size_t count = 0;
        for (list.reset(); list.hasMoreFiles(); list.next()) {
            total += list.getFileSize();
            // The comparison adds 1 for each entry that has a path. It also makes the loop fetch
            // every path, as the std::filesystem version does.
            count += list.getFullPathUtf8() != nullptr;
        }
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(count);
    }
    // One walk counts as 4 * 5 * 1001 + 4 = 20024 items: 20000 files, 20 subdirectories and 4 top
    // directories. The root is not included.
    state.SetItemsProcessed(state.iterations() * (kTop * kSub * (kFilesPerDir + 1) + kTop));
}

void DirectoryWalk_std_filesystem(benchmark::State &state) {
    const std::string *tree = treeRoot(state);
    if (tree == nullptr)
        return;
    const std::string &root = *tree;
    for (auto _ : state) {
        uint64_t total = 0;
        size_t count = 0;
        // The error_code overloads report failure without throwing. If opening or advancing fails,
        // the iterator becomes the end iterator and the loop stops; a plain ++ would throw
        // instead.
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::string path = it->path().string();
            // Sizes are added for regular files only, because file_size gives no portable result
            // for a directory.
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
