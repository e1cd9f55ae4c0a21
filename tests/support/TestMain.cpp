// The main of every test program: GoogleTest and GoogleMock, plus a record of skipped tests.
// Under ctest each test runs in a process of its own; a skipped one appends
// "<Suite.Test>: <reason>" to the file named by VANTREL_SKIP_LOG, which the test run prints at
// its end.
#include "tests/support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

class SkipRecorder : public testing::EmptyTestEventListener {
public:
    explicit SkipRecorder(std::string path) : m_path(std::move(path)) {}

    void OnTestEnd(const testing::TestInfo &info) override {
        const testing::TestResult &result = *info.result();
        if (!result.Skipped())
            return;
        std::string reason;
        for (int i = 0; i < result.total_part_count(); ++i) {
            const testing::TestPartResult &part = result.GetTestPartResult(i);
            if (part.type() == testing::TestPartResult::kSkip) {
                reason = part.message();
                break;
            }
        }
        for (char &c : reason)
            if (c == '\n' || c == '\r')
                c = ' ';
        if (reason.empty())
            reason = "no reason given";
        const std::string line =
            std::string(info.test_suite_name()) + "." + info.name() + ": " + reason + "\n";
        // One write to a file opened for appending: lines of parallel tests never interleave.
        const int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        ssize_t written = write(fd, line.data(), line.size());
        (void)written;
        close(fd);
    }

private:
    std::string m_path;
};

} // namespace

int main(int argc, char **argv) {
    testing::InitGoogleMock(&argc, argv);
    const char *log = std::getenv("VANTREL_SKIP_LOG");
    if (log && *log)
        testing::UnitTest::GetInstance()->listeners().Append(new SkipRecorder(log));
    const int status = RUN_ALL_TESTS();
    // A re-run as the user nobody (VT_RUN_UNPRIVILEGED) tells its parent what happened.
    if (std::getenv(vantrel::test::kUnprivilegedChildEnv)) {
        const testing::UnitTest &unit = *testing::UnitTest::GetInstance();
        if (unit.test_to_run_count() != 1)
            return vantrel::test::kChildRanNoTest;
        if (status == 0 && unit.skipped_test_count() > 0)
            return vantrel::test::kChildSkipped;
    }
    return status;
}
