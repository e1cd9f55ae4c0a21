#pragma once
#include <gtest/gtest.h>

#include <ctime>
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

// A fresh directory under the system temporary directory, removed with its contents, also
// when a test took the write or search permission away from some of its directories.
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

// Ends a child process (a death test's, or a plain fork's) with _Exit(status), first removing
// the TempDirs this process made that still stand: _Exit runs no destructors. Those of the
// parent, which a forked child also sees, stay.
[[noreturn]] void exitChild(int status);

// Sets or clears an environment variable for the lifetime of the guard.
class EnvGuard {
public:
    EnvGuard(const char *name, const char *value);
    ~EnvGuard();
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;

private:
    const char *m_name;
    bool m_hadOld = false;
    std::string m_old;
};

// How a test ran under runUnprivileged.
enum class Privilege {
    Here, // this process is not root: the test runs here
    Done, // it ran as the user nobody in a child process, whose verdict is now this test's
};

// A test of permission checks that root would bypass: as root, runs the current test again in
// a child process that has become the user nobody (from this program's file, opened before the
// switch) and reports the child's verdict as this test's. See VT_RUN_UNPRIVILEGED.
Privilege runUnprivileged();

// Set in the environment of that child process: the test main then tells a skipped or missing
// test apart by its exit status.
inline constexpr const char *kUnprivilegedChildEnv = "VANTREL_TEST_UNPRIVILEGED_CHILD";
inline constexpr int kChildSkipped = 77;
inline constexpr int kChildRanNoTest = 78;

// The calling thread's CPU seconds so far: unlike wall time, other work on a busy machine does
// not count. For tests that tell linear work from quadratic work.
inline double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

} // namespace vantrel::test

// Runs the rest of the test as the user nobody when the process runs as root.
#define VT_RUN_UNPRIVILEGED()                                                                      \
    do {                                                                                           \
        if (::vantrel::test::runUnprivileged() == ::vantrel::test::Privilege::Done)                \
            return;                                                                                \
    } while (0)

// Skips the test unless the program is on PATH, naming the package that brings it.
#define VT_REQUIRE_TOOL(tool, package)                                                             \
    do {                                                                                           \
        if (::vantrel::test::findTool(tool).empty())                                               \
            GTEST_SKIP() << (tool) << " not found; install the Debian package " << (package);      \
    } while (0)
