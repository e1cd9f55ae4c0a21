#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel::test {

struct CommandResult {
    int exitCode = -1;  // the program's exit status; -1 when it could not run or was killed
    std::string output; // what it wrote to standard output
};

// Runs a program (looked up on PATH) with the arguments, feeding `input` on its standard input.
CommandResult runCommand(const std::vector<std::string> &argv, const std::string &input = {});

// The full path of a program on PATH, or an empty text.
std::string findTool(const std::string &name);

// Lower-case hexadecimal of the bytes, two digits each.
std::string toHex(const void *bytes, size_t count);
std::string toHex(const std::string &bytes);
// The bytes written as hexadecimal pairs (the inverse of toHex; a trailing odd digit is ignored).
std::string fromHex(const std::string &hex);

// A tool's output as lines of blank-separated fields; a field "-" stands for an empty one.
std::vector<std::vector<std::string>> fieldsPerLine(const std::string &output);

// The path of a committed fixture under tests/data.
std::string dataPath(const std::string &relative);

std::string readFileBytes(const std::string &path);
void writeFileBytes(const std::string &path, const std::string &bytes);

// A fresh directory under the system temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return m_path; }
    // path() + "/" + name
    std::string file(const std::string &name) const;

private:
    std::string m_path;
};

} // namespace vantrel::test

// Skips the test unless the program is on PATH, naming the package that brings it.
#define VT_REQUIRE_TOOL(tool, package)                                                             \
    do {                                                                                           \
        if (::vantrel::test::findTool(tool).empty())                                               \
            GTEST_SKIP() << (tool) << " not found; install the Debian package " << (package);      \
    } while (0)
