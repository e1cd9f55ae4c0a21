/*
 * Checks how files are opened through paths given as ANSI, UTF-16, UTF-8 or XString, and what is
 * logged when that fails. The tests work on real files in a temporary directory and search the log
 * text for the message, the path and the system error. One of them keeps a program running from
 * that directory to provoke a "file in use" error and measures the pauses between attempts. The
 * last one covers the path conversions alone, including input that must be refused.
 */
#include "foundation/files/CF.h"
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "platform/system/OsError.h"
#include "platform/time/SysTime.h"
#include "tests/support/LogText.h"
#include "tests/support/TestSupport.h"

#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vantrel;
using namespace vantrel::platform;
using vantrel::test::logText;
using vantrel::test::readFileBytes;
using vantrel::test::TempDir;
using vantrel::test::writeFileBytes;

extern char **environ;

namespace {

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// A running copy of `sleep` in the directory, killed when the guard ends.
class RunningProgram {
public:
    // Runs a copy instead of /bin/sleep itself, so that the busy file lies in the test's own
    // directory and can be opened for writing without touching the system's program.
    explicit RunningProgram(const std::string &path) : m_path(path) {
        std::filesystem::copy_file("/bin/sleep", path);
        // Gives the owner write as well as execute permission, so that a later open for writing is
        // not refused because of the file mode.
        chmod(path.c_str(), 0755);
        char arg0[] = "sleep", arg1[] = "10";
        char *argv[] = {arg0, arg1, nullptr};
        // posix_spawn returns an error number instead of setting errno. On failure the pid stays
        // -1, which makes the destructor and waitForExec do nothing.
        if (posix_spawn(&m_pid, path.c_str(), nullptr, nullptr, argv, environ) != 0)
            m_pid = -1;
    }
    ~RunningProgram() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            // Reaps the killed child, so no zombie is left and the program file is no longer in
            // use when the guard is gone.
            waitpid(m_pid, nullptr, 0);
        }
    }
    // Waits until the process runs the copied program (its text is then in use).
    bool waitForExec() {
        if (m_pid <= 0)
            return false;
        // This link names the program the process is running, so it equals the copied path only
        // once the exec has happened. The comparison is by text, so the path given to the
        // constructor must be absolute and free of symlinks.
        const std::string exe = "/proc/" + std::to_string(m_pid) + "/exe";
        for (int i = 0; i < 200; ++i) {
            std::error_code ec;
            if (std::filesystem::read_symlink(exe, ec) == m_path)
                return true;
            // 200 tries with 10 ms between them give up after about two seconds.
            usleep(10000);
        }
        return false;
    }

private:
    std::string m_path;
    pid_t m_pid = -1;
};

} // namespace

TEST(CF, FopenLogsFailuresAndTakesAnsiPaths) {
    TempDir dir;
    Logger log;
    // The log of a new Logger need not be empty, so the calls below are compared with this
    // starting text.
    const std::string before = logText(log);
    EXPECT_EQ(CF::fopen(1, nullptr, "rb", &log), nullptr);
    EXPECT_EQ(CF::fopen(1, "", "rb", &log), nullptr);
    EXPECT_EQ(CF::fopen(1, dir.file("x").c_str(), "", &log), nullptr);
    EXPECT_EQ(CF::fopen(1, dir.file("x").c_str(), nullptr, &log), nullptr);
    EXPECT_EQ(logText(log), before) << "null or empty arguments are not logged";

    const std::string missing = dir.file("none/x.txt");
    EXPECT_EQ(CF::fopen(1, missing.c_str(), "rb", &log), nullptr);
    const std::string text = logText(log);
    EXPECT_TRUE(contains(text, "Failed to open file. (1)")) << text;
    EXPECT_TRUE(contains(text, "filename: " + missing)) << text;

    // The ANSI path "café.txt" in code page 1252 names the UTF-8 file.
    const std::string ansi = dir.path() + "/caf\xe9.txt";
    FILE *f = CF::fopen(1, ansi.c_str(), "wb", nullptr);
    ASSERT_NE(f, nullptr);
    fputs("x", f);
    // Closing flushes the buffered "x" to disk, which must happen before the bytes are read back.
    // Closing null has to be harmless.
    CF::fclose(f);
    CF::fclose(nullptr);
    EXPECT_EQ(readFileBytes(dir.path() + "/caf\xc3\xa9.txt"), "x");
}

TEST(CF, OpenFailuresNameThePathForm) {
    TempDir dir;
    struct Case {
        const char *what;
        int form; // 0 ANSI, 1 wide, 2 XString
        std::string utf8Name;
        const char *message;
        const char *nameTag;
    };
    // The wide form reports (3) for either name, while the XString form reports (2) or (3)
    // depending on whether the name fits the ANSI code page: "café" does, the Japanese name does
    // not. The number is not the first argument, which is 1 in each call.
    const Case cases[] = {
        {"ANSI", 0, "missing.txt", "Failed to open file (2)", "filename"},
        {"wide, ANSI-convertible", 1, "caf\xc3\xa9.txt", "Failed to open file (3)", "filename"},
        {"wide, beyond ANSI", 1, "\xe6\x97\xa5\xe6\x9c\xac.txt", "Failed to open file (3)",
         "utf8Filename"},
        {"XString, ANSI-convertible", 2, "caf\xc3\xa9.txt", "Failed to open file (2)", "filename"},
        {"XString, beyond ANSI", 2, "\xe6\x97\xa5\xe6\x9c\xac.txt", "Failed to open file (3)",
         "utf8Filename"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.path() + "/" + c.utf8Name;
        XString x;
        x.setFromUtf8(path.c_str());
        Logger log;
        uint64_t start = getTickCount64();
        File f;
        if (c.form == 0)
            f = CF::createFileAnsi(1, x.getAnsi(), kGenericRead, kFileShareRead, kOpenExisting,
                                   kFileAttributeNormal, &log);
        else if (c.form == 1)
            f = CF::createFileWide(1, x.getUnicode(), kGenericRead, kFileShareRead, kOpenExisting,
                                   kFileAttributeNormal, &log);
        else
            f = CF::createFileX(1, x, kGenericRead, kFileShareRead, kOpenExisting,
                                kFileAttributeNormal, &log);
        EXPECT_FALSE(f.isOpen());
        // One retry pause is 50 ms, so staying under 40 ms shows that no pause took place.
        EXPECT_LT(getTickCount64() - start, 40u) << "a missing file is not retried";
        const std::string text = logText(log);
        EXPECT_TRUE(contains(text, c.message)) << text;
        // The path is expected in UTF-8 under either tag, even when it was passed in as ANSI or
        // UTF-16.
        EXPECT_TRUE(contains(text, std::string(c.nameTag) + ": " + path)) << text;
        EXPECT_TRUE(contains(text, "osErrorInfo: The file was not found.")) << text;

        // Each form creates and then opens the same UTF-8 file.
        if (c.form == 2) {
            // kCreateNew needs a name that does not exist yet, which holds because the two XString
            // cases use different names.
            File w =
                CF::createFileX(1, x, kGenericWrite, 0, kCreateNew, kFileAttributeNormal, nullptr);
            ASSERT_TRUE(w.isOpen());
            ASSERT_TRUE(w.writeAll("data", 4));
            // The writer is still open with share mode 0 here, and the second open is expected to
            // succeed all the same.
            File r = CF::createFileUtf8(1, path.c_str(), kGenericRead, kFileShareRead,
                                        kOpenExisting, kFileAttributeNormal, nullptr);
            ASSERT_TRUE(r.isOpen());
            char buf[8];
            EXPECT_EQ(r.read(buf, sizeof buf), 4);
            CF::closeHandle(r);
            EXPECT_FALSE(r.isOpen());
        }
    }
}

TEST(CF, WinFlagsChooseDirectoriesAndLinks) {
    TempDir dir;
    writeFileBytes(dir.file("f"), "f");
    ASSERT_EQ(symlink(dir.file("f").c_str(), dir.file("l").c_str()), 0);
    struct Case {
        const char *what;
        std::string path;
        uint32_t flags;
        bool opens;
    };
    // The same directory and the same link are opened with different flags, so the flag alone
    // decides. kFileFlagOpenReparsePoint makes the open of a link fail; it does not yield a handle
    // to the link itself.
    const Case cases[] = {
        {"directory without backup semantics", dir.path(), kFileAttributeNormal, false},
        {"directory with backup semantics", dir.path(), kFileFlagBackupSemantics, true},
        {"symlink followed", dir.file("l"), kFileAttributeNormal, true},
        {"symlink refused", dir.file("l"), kFileFlagOpenReparsePoint, false},
        {"hidden attribute ignored", dir.file("f"), kFileAttributeHidden, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        File f = CF::createFileUtf8(0, c.path.c_str(), kGenericRead, kFileShareRead, kOpenExisting,
                                    c.flags, nullptr);
        EXPECT_EQ(f.isOpen(), c.opens);
    }
}

TEST(CF, FileInUseIsTriedAgain) {
    TempDir dir;
    const std::string exe = dir.file("busy-program");
    RunningProgram program(exe);
    // Before the exec the copy is an ordinary idle file, and opening it for writing would succeed
    // at once.
    ASSERT_TRUE(program.waitForExec());
    uint64_t start = getTickCount64();
    Logger log;
    File f = CF::createFileAnsi(7, exe.c_str(), kGenericWrite, kFileShareRead, kOpenExisting,
                                kFileAttributeNormal, &log);
    // Taken right after the call, so that the log checks below do not count towards the measured
    // time.
    const uint64_t elapsed = getTickCount64() - start;
    if (f.isOpen())
        GTEST_SKIP() << "this kernel lets a running program's file be opened for writing";
    EXPECT_EQ(getLastError(), kErrorSharingViolation);
    // Three pauses add up to 150 ms; the bound of 140 leaves room for a coarse clock. The upper
    // bound catches retries that go on for too long.
    EXPECT_GE(elapsed, 140u) << "three pauses of 50 ms";
    EXPECT_LT(elapsed, 1000u);
    const std::string text = logText(log);
    EXPECT_TRUE(contains(text, "Failed to open file (2)")) << text;
    EXPECT_TRUE(contains(text, "osErrorInfo: The file is in use by another process.")) << text;
}

TEST(CF, PathFormsBecomeUtf8) {
    std::string out;
    Logger log;
    EXPECT_TRUE(CF::ansiPathToUtf8("d\xfc/a.txt", out, &log));
    EXPECT_EQ(out, "d\xc3\xbc/a.txt");
    // A null path counts as an empty one: the call succeeds and the result of the previous call is
    // cleared.
    EXPECT_TRUE(CF::ansiPathToUtf8(nullptr, out, &log));
    EXPECT_EQ(out, "");
    // U+1F600 is the surrogate pair D83D DE00 in UTF-16. It has to become one four-byte sequence,
    // not two three-byte ones.
    EXPECT_TRUE(CF::widePathToUtf8(u"\u65e5/\U0001F600", out, &log));
    EXPECT_EQ(out, "\xe6\x97\xa5/\xf0\x9f\x98\x80");

    // 0xD800 must be followed by a low surrogate, but "b" comes next, so there is no valid UTF-8
    // for this path. The final 0 ends the string by hand.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    EXPECT_FALSE(CF::widePathToUtf8(lone, out, &log));
    EXPECT_TRUE(contains(logText(log), "Failed to convert the UTF-16 path to UTF-8"));

    XString withNul;
    const char16_t units[] = {u'a', 0, u'b'};
    withNul.setFromUnicode2(units, 3);
    EXPECT_FALSE(CF::xPathToUtf8(withNul, out, &log));
    EXPECT_TRUE(contains(logText(log), "Path contains a NUL character"));
    // A path handed on as a C string would end at the NUL, and kCreateAlways would then create "a"
    // in the current directory. That is why the check below uses a relative name.
    File f = CF::createFileX(0, withNul, kGenericWrite, 0, kCreateAlways, 0, nullptr);
    EXPECT_FALSE(f.isOpen()) << "the file \"a\" is not created instead";
    EXPECT_FALSE(std::filesystem::exists("a"));
}
