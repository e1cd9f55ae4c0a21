/*
 * Runs the current test again in a child process under a memory cap and turns the child's outcome
 * into the parent's test result. The same function serves both processes: an environment variable
 * tells the child to go on with the test body, while the parent forks, waits and judges the
 * captured output. Plain builds cap the address space with a resource limit. AddressSanitizer
 * reserves far more address space than such a limit allows, so those builds count live heap bytes
 * through its hooks and compare the reported peak with the cap.
 */
#include "tests/support/MemoryCap.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VT_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VT_TEST_ASAN 1
#endif
#endif

extern char **environ;

#ifdef VT_TEST_ASAN
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                              void (*free_hook)(const volatile void *));
size_t __sanitizer_get_allocated_size(const volatile void *p);
}
#endif

namespace vantrel::test {

namespace {

// Only the presence of this variable is tested; its value, the cap in bytes, is not read back.
constexpr const char *kChildEnv = "VANTREL_TEST_MEMORY_CAP_CHILD";
// The line the sanitizer child writes at its exit: the most heap bytes it held at one time.
constexpr const char *kPeakLine = "vantrel-test-peak-heap-bytes: ";

#ifdef VT_TEST_ASAN
// Bytes allocated less bytes freed since the hooks were installed. Blocks from before then
// make it fall below zero when they are freed, by at most the little the process held then.
std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

// fetch_add returns the old total, hence the second addition. When another thread moves the peak
// first, the exchange fails and reloads it: with live 700 and peak 500 raised meanwhile to 800,
// the loop ends and 800 stands.
void onMalloc(const volatile void *, size_t size) {
    const int64_t live = g_live.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
    int64_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
}

// The hook receives no size, so the allocator is asked for it while it still knows the block.
void onFree(const volatile void *p) {
    if (p)
        g_live.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(p)));
}

// The leading newline puts the report on a line of its own even when the test's last output had
// none.
void writePeak() {
    std::fprintf(stderr, "\n%s%lld\n", kPeakLine, static_cast<long long>(g_peak.load()));
}
#endif

// Must be called while a test runs; outside one there is no current test info to read.
std::string testName() {
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    return std::string(info->test_suite_name()) + "." + info->name();
}

// The verdict of the capped child process, from its exit status and its output.
void reportChild(int status, const std::string &output, const std::string &test, uint64_t bytes) {
    const std::string cap = std::to_string(bytes >> 20) + " MiB";
    if (!WIFEXITED(status)) {
        ADD_FAILURE() << test << " under a memory cap of " << cap << " ended by signal "
                      << WTERMSIG(status) << "; its output:\n"
                      << output;
        return;
    }
    if (WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << test << " failed under a memory cap of " << cap << " (exit status "
                      << WEXITSTATUS(status) << "); its output:\n"
                      << output;
        return;
    }
    // A skipped test also exits with status 0, so this comes before the check for a passed one.
    // GTEST_SKIP returns from this function only, after marking the parent's test as skipped.
    if (output.find("[  SKIPPED ] 1 test") != std::string::npos)
        GTEST_SKIP() << "skipped in the capped child process; its output:\n" << output;
    // A filter that matches no test exits with 0 as well, so success needs the line that counts
    // one passed test.
    if (output.find("[  PASSED  ] 1 test.") == std::string::npos) {
        ADD_FAILURE() << "the capped child process did not run " << test << "; its output:\n"
                      << output;
        return;
    }
#ifdef VT_TEST_ASAN
    const size_t at = output.rfind(kPeakLine);
    if (at == std::string::npos) {
        ADD_FAILURE() << "the capped child process did not report its heap peak; its output:\n"
                      << output;
        return;
    }
    const uint64_t peak = std::strtoull(output.c_str() + at + std::strlen(kPeakLine), nullptr, 10);
    std::printf("%s held at most %.1f MiB of heap (cap %s)\n", test.c_str(),
                static_cast<double>(peak) / (1 << 20), cap.c_str());
    EXPECT_LE(peak, bytes) << test << " held more heap than its cap of " << cap;
#endif
}

} // namespace

// Returns Here in the child, where the test body is to run, and Done in the parent, once the
// child's verdict is recorded.
Capped runWithMemoryCap(uint64_t bytes) {
    if (std::getenv(kChildEnv)) {
#ifdef VT_TEST_ASAN
        // Counting starts here, with the test's own work.
        __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
        std::atexit(writePeak);
#else
        rlimit limit{};
        // An unlimited RLIMIT_AS is the largest rlim_t value, so this also catches a child started
        // with no limit at all.
        if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur > bytes)
            ADD_FAILURE() << "the child process runs without its address-space cap";
#endif
        return Capped::Here;
    }

    const std::string test = testName();
    TempDir dir;
    const std::string outputPath = dir.file("child-output.txt");
    std::string filter = "--gtest_filter=" + test;
    std::string marker = std::string(kChildEnv) + "=" + std::to_string(bytes);
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        // The parent records a skip itself.
        if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0 &&
            std::strncmp(*e, "VANTREL_SKIP_LOG=", 17) != 0)
            env.emplace_back(*e);
    env.push_back(marker);
#ifdef VT_TEST_ASAN
    const char *asan = std::getenv("ASAN_OPTIONS");
    std::string options = std::string("ASAN_OPTIONS=") + (asan && *asan ? asan : "");
    if (asan && *asan)
        options += ":";
    // Placed last so that these settings override the inherited ones. The size is rounded up to
    // whole MiB: 1.5 MiB becomes 2, and a cap below 1 MiB does not become 0.
    options += "allocator_may_return_null=1:max_allocation_size_mb=" +
               std::to_string((bytes + (1u << 20) - 1) >> 20);
    env.push_back(options);
#else
    if (const char *asan = std::getenv("ASAN_OPTIONS"))
        env.push_back(std::string("ASAN_OPTIONS=") + asan);
#endif
    // These pointers go into the strings of env, so env must not change from here until execve.
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char *> args = {const_cast<char *>("vantrel-test"), filter.data(), nullptr};

    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The descriptor itself closes at execve, but its dup2 copies on 1 and 2 do not inherit
        // that flag and stay open for the test's output.
        const int fd = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0)
            _exit(126);
#ifndef VT_TEST_ASAN
        // Set after the fork, so the parent keeps its own limit, and before execve, which
        // preserves it. Lowering the hard limit too keeps an unprivileged test from raising it
        // again.
        const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(126);
#endif
        execve("/proc/self/exe", args.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and the nonzero status makes reportChild record a failure.
        _exit(127);
    }
    if (pid < 0) {
        ADD_FAILURE() << "fork failed: " << std::strerror(errno);
        return Capped::Done;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    reportChild(status, readFileBytes(outputPath), test, bytes);
    return Capped::Done;
}

} // namespace vantrel::test
