// The work directory of a benchmark's set-up: made under the system temporary directory and
// removed with its contents when the object goes. Nothing here throws: a failure (no temporary
// directory, a full disk) comes back as false with a text for state.SkipWithError, so that one
// benchmark's set-up cannot end the whole program and the other benchmarks still run.
#pragma once
#include <benchmark/benchmark.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace vantrel::bench {

class BenchWorkspace {
public:
    // The directory is <temporary directory>/<prefix>-XXXXXX.
    explicit BenchWorkspace(const char *prefix) {
        std::error_code ec;
        std::string base = std::filesystem::temp_directory_path(ec).string();
        if (ec || base.empty())
            base = "/tmp";
        std::string pattern = base + "/" + prefix + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            m_error = "cannot make a work directory " + pattern + ": " + std::strerror(errno);
            return;
        }
        m_dir = pattern;
    }
    ~BenchWorkspace() {
        std::error_code ec;
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir, ec);
    }
    BenchWorkspace(const BenchWorkspace &) = delete;
    BenchWorkspace &operator=(const BenchWorkspace &) = delete;

    // Empty when the directory could not be made.
    const std::string &dir() const { return m_dir; }
    bool made() const { return !m_dir.empty(); }
    // Why the directory could not be made.
    const std::string &error() const { return m_error; }
    std::string file(const std::string &relative) const { return m_dir + "/" + relative; }

    // False, with the benchmark skipped, when there is no directory.
    bool usable(benchmark::State &state) const {
        if (made())
            return true;
        state.SkipWithError(m_error.c_str());
        return false;
    }

    // Makes the directory `relative` with those above it; false with `error` set on failure.
    bool makeDirs(const std::string &relative, std::string &error) const {
        return makeDirsAt(file(relative), error);
    }

    // Writes the bytes as the file `relative`, replacing it; false with `error` set on failure.
    bool writeFile(const std::string &relative, std::string_view bytes, std::string &error) const {
        return writeFileAt(file(relative), bytes, error);
    }

    // Writes each text as <folder>/file<i>.bin and gives their names relative to the directory;
    // empty with `error` set on failure.
    std::vector<std::string> writeNumbered(const std::string &folder,
                                           const std::vector<std::string> &contents,
                                           std::string &error) const {
        std::vector<std::string> names;
        if (!makeDirs(folder, error))
            return {};
        for (size_t i = 0; i < contents.size(); ++i) {
            names.push_back(folder + "/file" + std::to_string(i) + ".bin");
            if (!writeFile(names.back(), contents[i], error))
                return {};
        }
        return names;
    }

    // The same for any path.
    static bool makeDirsAt(const std::string &path, std::string &error) {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        if (!ec)
            return true;
        error = "cannot create directories " + path + ": " + ec.message();
        return false;
    }
    static bool writeFileAt(const std::string &path, std::string_view bytes, std::string &error) {
        FILE *f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) {
            error = "cannot create " + path + ": " + std::strerror(errno);
            return false;
        }
        const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        const int writeError = errno;
        const bool closed = std::fclose(f) == 0;
        if (wrote && closed)
            return true;
        error = "cannot write " + path + ": " + std::strerror(wrote ? errno : writeError);
        return false;
    }

private:
    std::string m_dir;
    std::string m_error;
};

} // namespace vantrel::bench
