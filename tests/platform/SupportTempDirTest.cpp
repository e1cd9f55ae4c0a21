// The tests' temporary directories go away with their contents: after a test took permissions
// away inside them, and from child processes that end with _Exit.
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace vt = vantrel::test;

// The path is copied out of the inner scope because the TempDir is gone when its removal is
// checked.
TEST(SupportTempDir, GoesAwayWithDirectoriesMadeUnwritableOrUnsearchable) {
    // Root ignores permission bits, so the modes set below would put nothing in the way of the
    // removal if the test ran with root's rights.
    VT_RUN_UNPRIVILEGED();
    std::string path;
    {
        vt::TempDir dir;
        path = dir.path();
        ASSERT_FALSE(path.empty());
        fs::create_directories(dir.file("locked/deeper"));
        vt::writeFileBytes(dir.file("locked/deeper/file"), "x");
        fs::create_directories(dir.file("readonly"));
        vt::writeFileBytes(dir.file("readonly/file"), "y");
        // The modes go from the inside out: once locked has mode 0, an unprivileged process can no
        // longer search it, and a chmod of locked/deeper would fail.
        ASSERT_EQ(chmod(dir.file("locked/deeper").c_str(), 0), 0);
        ASSERT_EQ(chmod(dir.file("locked").c_str(), 0), 0);
        ASSERT_EQ(chmod(dir.file("readonly").c_str(), 0555), 0);
        ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
    }
    EXPECT_FALSE(fs::exists(path)) << path;
}

TEST(SupportTempDir, AChildEndingWithExitChildRemovesItsOwnDirectoriesOnly) {
    vt::TempDir parent;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        vt::TempDir child;
        vt::writeFileBytes(child.file("data"), "child");
        const std::string path = child.path() + "\n";
        const bool told = write(fds[1], path.data(), path.size()) ==
                          static_cast<ssize_t>(path.size());
        // _Exit runs no destructors, so child's directory has to go through exitChild. The child
        // also holds a forked copy of parent, whose directory must stay for the process that made
        // it.
        vt::exitChild(told ? 0 : 1);
    }
    // With its own write end open, the parent would wait forever in read if the child died before
    // sending the newline.
    close(fds[1]);
    std::string childPath;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n')
        childPath.push_back(c);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // An empty path does not exist either, so the next check would pass without having tested
    // anything.
    ASSERT_FALSE(childPath.empty());
    EXPECT_FALSE(fs::exists(childPath)) << childPath;
    EXPECT_TRUE(fs::is_directory(parent.path()));
}
