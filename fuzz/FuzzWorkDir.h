// A private work directory for a fuzz target, made once at start and removed when the process
// ends (libFuzzer ends through exit(), so atexit runs).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace vantrel::fuzz {

// Makes /tmp/vantrel-<name>-fuzz-XXXXXX and returns its path; aborts when it cannot be made.
inline const std::string &makeWorkDir(const char *name) {
    static std::string root;
    std::string pattern = std::string("/tmp/vantrel-") + name + "-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data()))
        std::abort();
    root = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    });
    return root;
}

} // namespace vantrel::fuzz
