#pragma once
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantrel::test {

struct CorpusFile {
    std::string name;
    std::string data;
};

// The corpus of files from this machine (tests/data/deflate/make_corpus.py), built once per
// process into a temporary directory. Its file list is empty when python3 cannot run the
// script.
struct DeflateCorpus {
    TempDir dir;
    std::vector<CorpusFile> files;

    DeflateCorpus() {
        const CommandResult r =
            runCommand({"python3", dataPath("deflate/make_corpus.py"), dir.path()});
        if (r.exitCode != 0)
            return;
        std::vector<std::string> names;
        for (const auto &entry : std::filesystem::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        for (const auto &name : names)
            files.push_back({name, readFileBytes(dir.file(name))});
    }

    uint64_t bytes() const {
        uint64_t total = 0;
        for (const auto &f : files)
            total += f.data.size();
        return total;
    }
};

inline const DeflateCorpus &deflateCorpus() {
    static const DeflateCorpus c;
    return c;
}

} // namespace vantrel::test

// Skips without python3 (naming the package) and fails when the corpus could not be built.
#define VT_REQUIRE_CORPUS()                                                                        \
    do {                                                                                           \
        VT_REQUIRE_TOOL("python3", "python3");                                                     \
        ASSERT_FALSE(::vantrel::test::deflateCorpus().files.empty()) << "make_corpus.py failed";   \
    } while (0)
