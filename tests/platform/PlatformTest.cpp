#include "platform/system/CodePages.h"
#include "platform/system/CrtRand.h"
#include "platform/files/File.h"
#include "platform/system/OsError.h"
#include "platform/crypto/SecureRandom.h"
#include "platform/time/SysTime.h"
#include "tests/support/TestSupport.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vantrel::platform;
using vantrel::test::TempDir;

TEST(CrtRand, FollowsTheRuntimeSequence) {
    // The C runtime's generator seeded with 1 yields this well-known sequence.
    crtSrand(1);
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
    for (int e : expected)
        EXPECT_EQ(crtRand(), e);
    for (int i = 0; i < 1000; ++i) {
        int v = crtRand();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 32767);
    }
}

TEST(SecureRandom, FillsLargeBlocksWithVaryingBytes) {
    std::vector<unsigned char> a(1 << 16), b(1 << 16);
    ASSERT_TRUE(secureRandomBytes(a.data(), a.size()));
    ASSERT_TRUE(secureRandomBytes(b.data(), b.size()));
    // Two equal blocks of 65536 random bytes are practically impossible, so equality would mean
    // that the output repeats or was never filled.
    EXPECT_NE(a, b);
    // A length of zero succeeds even with a null pointer.
    EXPECT_TRUE(secureRandomBytes(nullptr, 0));
}

TEST(CodePages, DefaultsAndSettings) {
    EXPECT_EQ(getAnsiCodePage(), 1252);
    EXPECT_EQ(getOemCodePage(), 437);
    // Zero leaves a code page as it is, so the OEM page is still 437 afterwards.
    setCodePages(1251, 0);
    EXPECT_EQ(getAnsiCodePage(), 1251);
    EXPECT_EQ(getOemCodePage(), 437);
    setCodePages(1252, 850);
    EXPECT_EQ(getOemCodePage(), 850);
    // Puts the defaults back, since the settings outlive this test and others may rely on them.
    setCodePages(1252, 437);
}

TEST(SysTime, ClocksAgreeAndMove) {
    uint32_t t0 = getTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint32_t t1 = getTickCount();
    // The unsigned difference stays right when the 32-bit counter wraps between the two readings.
    // The bound is 15 and not 20, to allow for a coarse tick.
    EXPECT_GE(static_cast<uint32_t>(t1 - t0), 15u);

    SystemTime utc, local;
    getSystemTime(utc);
    getLocalTime(local);
    time_t now = time(nullptr);
    struct tm g {};
    gmtime_r(&now, &g);
    EXPECT_EQ(utc.wYear, g.tm_year + 1900);
    EXPECT_GE(utc.wMonth, 1);
    EXPECT_LE(utc.wMonth, 12);
    EXPECT_LE(utc.wMilliseconds, 999);
    EXPECT_LE(utc.wDayOfWeek, 6);
    // Local time differs from UTC by the zone offset (to within the minute the calls took).
    int utcMin = utc.wHour * 60 + utc.wMinute;
    int localMin = local.wHour * 60 + local.wMinute;
    // The remainder removes a change of day. With an offset of 120 minutes, 23:30 UTC is 1410 and
    // 01:30 local is 90, so 90 - 1410 - 120 = -1440 gives 0. If the minute turns between the two
    // readings the result is -1439, which is why values next to a full day are accepted.
    int diff = ((localMin - utcMin) - localUtcOffsetSeconds() / 60) % (24 * 60);
    EXPECT_TRUE(diff == 0 || diff == 1 || diff == -1 || diff == 1439 || diff == -1439);
}

TEST(OsError, MapsErrnoAndDescribesCodes) {
    struct Case {
        int err;
        uint32_t code;
    };
    const Case cases[] = {{ENOENT, 2},   {ENOTDIR, 3},     {EACCES, 5}, {EEXIST, 80},
                          {ENOSPC, 112}, {ENOTEMPTY, 145}, {0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(win32FromErrno(c.err), c.code);
        if (c.code) {
            EXPECT_FALSE(errorText(c.code).empty());
        }
    }
    EXPECT_TRUE(errorText(0).empty());
    // An errno without a Win32 twin keeps its own system text.
    uint32_t code = win32FromErrno(ECONNRESET);
    // The flag marks a code that carries an errno, which is how errorText knows to use the
    // system's own text.
    EXPECT_TRUE(code & kErrnoFlag);
    EXPECT_EQ(errorText(code), std::string(strerror(ECONNRESET)));
    setLastErrorFromErrno(EACCES);
    EXPECT_EQ(getLastError(), 5u);
    // A new thread starts with 0 although this one has just stored 5, so the value is kept per
    // thread.
    std::thread([] { EXPECT_EQ(getLastError(), 0u); }).join();
}

TEST(File, ReadsInLoopsAndReportsErrors) {
    TempDir dir;
    std::string big(3 * 1000 * 1000 + 7, 'x');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 31);
    vantrel::test::writeFileBytes(dir.file("big.bin"), big);

    File f;
    ASSERT_TRUE(f.openForRead(dir.file("big.bin").c_str()));
    uint64_t size = 0;
    ASSERT_TRUE(f.getSize(size));
    EXPECT_EQ(size, big.size());
    std::string got(big.size() + 10, '\0');
    // Asks for 10 bytes more than the file holds. The read must go on to the end of the file and
    // return the real count, not fail or stop at a partial block.
    EXPECT_EQ(f.read(got.data(), got.size()), static_cast<int64_t>(big.size()));
    got.resize(big.size());
    EXPECT_EQ(got, big);

    File missing;
    EXPECT_FALSE(missing.openForRead(dir.file("none").c_str()));
    EXPECT_EQ(getLastError(), kErrorFileNotFound);
    // Opening a directory is reported as access denied, although the path exists.
    EXPECT_FALSE(missing.openForRead(dir.path().c_str()));
    EXPECT_EQ(getLastError(), kErrorAccessDenied);
    // Backslashes separate directories.
    std::string backslashed = dir.path() + "\\big.bin";
    // The same object opens successfully after two failures, so a failed open must leave it
    // reusable.
    EXPECT_TRUE(missing.openForRead(backslashed.c_str()));
}

TEST(File, WholeFileWritesReplaceAtomically) {
    TempDir dir;
    std::string path = dir.file("out.txt");
    ASSERT_TRUE(writeWholeFile(path.c_str(), "first", 5));
    EXPECT_EQ(vantrel::test::readFileBytes(path), "first");
    // An explicit mode, so the check below can tell a kept mode from the one that a newly created
    // file would get.
    chmod(path.c_str(), 0640);
    ASSERT_TRUE(writeWholeFile(path.c_str(), "second!", 7));
    EXPECT_EQ(vantrel::test::readFileBytes(path), "second!");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its mode";

    // Null data with length zero is valid and leaves an empty file.
    ASSERT_TRUE(writeWholeFile(path.c_str(), nullptr, 0));
    EXPECT_EQ(vantrel::test::readFileBytes(path), "");

    // Writing through a symlink replaces the file it names and keeps the link.
    std::string target = dir.file("target.txt");
    vantrel::test::writeFileBytes(target, "old");
    std::string link = dir.file("link.txt");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_TRUE(writeWholeFile(link.c_str(), "new", 3));
    EXPECT_EQ(vantrel::test::readFileBytes(target), "new");
    EXPECT_TRUE(std::filesystem::is_symlink(link));

    // Failures: a missing directory, a directory as the target; nothing is left behind.
    EXPECT_FALSE(writeWholeFile(dir.file("no/such/dir.txt").c_str(), "x", 1));
    EXPECT_EQ(getLastError(), kErrorFileNotFound);
    EXPECT_FALSE(writeWholeFile(dir.path().c_str(), "x", 1));
    int entries = 0;
    for (auto &e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    // The three are out.txt, target.txt and the link. The iterator also lists hidden names, so a
    // leftover temporary file would raise the count.
    EXPECT_EQ(entries, 3) << "no temporary files remain";
}

TEST(File, FailedReplaceKeepsTheOldFile) {
    // Root ignores directory permissions.
    VT_RUN_UNPRIVILEGED();
    TempDir dir;
    std::string sub = dir.file("ro");
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    std::string path = sub + "/keep.txt";
    vantrel::test::writeFileBytes(path, "precious");
    chmod(path.c_str(), 0400);
    // Without write permission on the directory no entry can be created or renamed in it, and the
    // file's own mode 0400 also rules out writing in place.
    chmod(sub.c_str(), 0500);
    EXPECT_FALSE(writeWholeFile(path.c_str(), "x", 1));
    EXPECT_EQ(vantrel::test::readFileBytes(path), "precious");
    // Gives back write permission, without which the file inside could not be deleted during
    // clean-up.
    chmod(sub.c_str(), 0700);
}
