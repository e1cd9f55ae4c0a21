/*
 * Exercises the file layer on real files in temporary directories: time conversion, opening,
 * seeking, replacing, moving, copying, deleting, attributes, path text and file identity. Most
 * failing calls return false and leave the reason in getLastError(), which the tests read right
 * after the call, before another one can change it. Where a file is replaced or copied, the tests
 * look at the content and mode of the target and often count the directory entries as well, since
 * a leftover temporary file shows only there.
 */
#include "platform/files/File.h"
#include "platform/files/FileTime.h"
#include "platform/system/OsError.h"
#include "platform/time/SysTime.h"
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace vantrel::platform;
using vantrel::test::EnvGuard;
using vantrel::test::readFileBytes;
using vantrel::test::TempDir;
using vantrel::test::writeFileBytes;

namespace {

// Uses lstat, so a dangling symlink counts as existing and a link is not taken for its target.
bool exists(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Follows symlinks. If stat fails the zeroed struct is used, so a missing file reads as mode 0,
// which none of the tests expects.
unsigned modeOf(const std::string &path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Counts direct entries only, hidden ones included, so temporary files beside a target are seen.
int entryCount(const std::string &dir) {
    int n = 0;
    for (auto &e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++n;
    }
    return n;
}

} // namespace

// Expected values computed with Python's datetime (ticks of 100 ns since 1601-01-01).
TEST(FileTime, ConvertsUnixAndCalendarTimes) {
    struct Case {
        const char *what;
        uint64_t ticks;
        SystemTime fields;
    };
    // The third field is the day of the week, counted from Sunday as 0, and the fourth is the day
    // of the month: {1970, 1, 4, 1} is Thursday, 1 January. A second is 10,000,000 ticks, which is
    // the distance between the second and third cases.
    const Case cases[] = {
        {"the 1601 origin", 0, {1601, 1, 1, 1, 0, 0, 0, 0}},
        {"the Unix epoch", kUnixEpochFileTime, {1970, 1, 4, 1, 0, 0, 0, 0}},
        {"a second before the epoch", 116444735990000000ull, {1969, 12, 3, 31, 23, 59, 59, 0}},
        {"2000-01-01", 125911584000000000ull, {2000, 1, 6, 1, 0, 0, 0, 0}},
        {"a leap day with milliseconds", 125963012967890000ull, {2000, 2, 2, 29, 12, 34, 56, 789}},
        {"the end of 9999", 2650467743999990000ull, {9999, 12, 5, 31, 23, 59, 59, 999}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SystemTime st;
        ASSERT_TRUE(fileTimeToSystemTime(FileTime::fromValue(c.ticks), st));
        EXPECT_EQ(st.wYear, c.fields.wYear);
        EXPECT_EQ(st.wMonth, c.fields.wMonth);
        EXPECT_EQ(st.wDayOfWeek, c.fields.wDayOfWeek);
        EXPECT_EQ(st.wDay, c.fields.wDay);
        EXPECT_EQ(st.wHour, c.fields.wHour);
        EXPECT_EQ(st.wMinute, c.fields.wMinute);
        EXPECT_EQ(st.wSecond, c.fields.wSecond);
        EXPECT_EQ(st.wMilliseconds, c.fields.wMilliseconds);
        FileTime back;
        ASSERT_TRUE(systemTimeToFileTime(c.fields, back));
        EXPECT_EQ(back.value(), c.ticks);

        int64_t seconds = 0;
        uint32_t nanos = 0;
        // The way through Unix time must lose nothing either: 789 milliseconds travel as
        // 789,000,000 nanoseconds and come back as 7,890,000 ticks.
        fileTimeToUnix(FileTime::fromValue(c.ticks), seconds, nanos);
        EXPECT_EQ(fileTimeFromUnix(seconds, nanos).value(), c.ticks);
    }
    int64_t seconds = 0;
    uint32_t nanos = 0;
    // One tick before the epoch is rounded down to second -1, and the nanoseconds count forward
    // from there: 1,000,000,000 - 100 = 999,999,900. They are unsigned, so they cannot carry the
    // sign themselves.
    fileTimeToUnix(FileTime::fromValue(kUnixEpochFileTime - 1), seconds, nanos);
    EXPECT_EQ(seconds, -1);
    EXPECT_EQ(nanos, 999999900u);
    // 1601 lies 11,644,473,600 seconds before the epoch, so this time has no tick value and is
    // clamped to 0 instead of wrapping round.
    EXPECT_EQ(fileTimeFromUnix(-20000000000ll, 0).value(), 0u) << "before 1601";

    SystemTime st;
    // A value with the top bit set is refused, not converted to some date.
    EXPECT_FALSE(fileTimeToSystemTime(FileTime::fromValue(1ull << 63), st));
    // Each entry breaks one field: a year before 1601, 29 February in a common year, month 13, day
    // 0, hour 24 and millisecond 1000. They must be refused, not carried over into the next unit.
    const SystemTime bad[] = {
        {1600, 12, 0, 31, 0, 0, 0, 0}, {2001, 2, 0, 29, 0, 0, 0, 0}, {2000, 13, 0, 1, 0, 0, 0, 0},
        {2000, 1, 0, 0, 0, 0, 0, 0},   {2000, 1, 0, 1, 24, 0, 0, 0}, {2000, 1, 0, 1, 0, 0, 0, 1000},
    };
    for (const auto &b : bad) {
        FileTime t;
        EXPECT_FALSE(systemTimeToFileTime(b, t)) << b.wYear << "-" << b.wMonth << "-" << b.wDay;
    }
}

TEST(File, OpenFollowsTheDisposition) {
    struct Case {
        const char *what;
        uint32_t disposition;
        bool existing;
        bool opens;
        uint32_t error;
        const char *contentAfter; // null: the file does not exist afterwards
    };
    const Case cases[] = {
        {"create new, missing", kCreateNew, false, true, 0, ""},
        {"create new, existing", kCreateNew, true, false, kErrorFileExists, "old"},
        {"create always, missing", kCreateAlways, false, true, 0, ""},
        {"create always, existing truncates", kCreateAlways, true, true, 0, ""},
        {"open existing, missing", kOpenExisting, false, false, kErrorFileNotFound, nullptr},
        {"open existing keeps the content", kOpenExisting, true, true, 0, "old"},
        {"open always, missing", kOpenAlways, false, true, 0, ""},
        {"open always keeps the content", kOpenAlways, true, true, 0, "old"},
        {"truncate existing, missing", kTruncateExisting, false, false, kErrorFileNotFound,
         nullptr},
        {"truncate existing", kTruncateExisting, true, true, 0, ""},
        {"unknown disposition", 9, true, false, kErrorInvalidParameter, "old"},
    };
    // Each case gets its own directory, so "f.txt" exists beforehand only where the case asks for
    // it, with "old" as the content that shows whether the open truncated it.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string path = dir.file("f.txt");
        if (c.existing)
            writeFileBytes(path, "old");
        File f;
        EXPECT_EQ(f.open(path.c_str(), kGenericRead | kGenericWrite, c.disposition, kOpenNone),
                  c.opens);
        // The error is looked at only after a failure; the 0 in the cases that open is not
        // compared with anything.
        if (!c.opens) {
            EXPECT_EQ(getLastError(), c.error);
        }
        // Runs after refused opens too, so closing an object that holds no file must be harmless.
        f.close();
        if (c.contentAfter) {
            EXPECT_EQ(readFileBytes(path), c.contentAfter);
        } else {
            EXPECT_FALSE(exists(path));
        }
    }
}

TEST(File, OpenFlagsAndAccess) {
    TempDir dir;
    std::string file = dir.file("a.txt");
    writeFileBytes(file, "abc");
    File f;

    EXPECT_FALSE(f.open(dir.path().c_str(), kGenericRead, kOpenExisting, kOpenNone));
    EXPECT_EQ(getLastError(), kErrorAccessDenied) << "a directory needs kOpenDirectoryToo";
    EXPECT_TRUE(f.open(dir.path().c_str(), kGenericRead, kOpenExisting, kOpenDirectoryToo));
    // kOpenDirectoryToo lets a directory be opened for reading but not for writing.
    EXPECT_FALSE(f.open(dir.path().c_str(), kGenericWrite, kOpenExisting, kOpenDirectoryToo));
    EXPECT_EQ(getLastError(), kErrorAccessDenied);

    std::string link = dir.file("link.txt");
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    EXPECT_TRUE(f.open(link.c_str(), kGenericRead, kOpenExisting, kOpenNone));
    EXPECT_FALSE(f.open(link.c_str(), kGenericRead, kOpenExisting, kOpenNoFollow));
    // The object held the open file from the call before; a failed open must not leave that one in
    // place.
    EXPECT_FALSE(f.isOpen());

    std::string priv = dir.file("private.txt");
    ASSERT_TRUE(f.open(priv.c_str(), kGenericWrite, kCreateNew, kOpenPrivate));
    EXPECT_EQ(modeOf(priv), 0600u);

    // The refusal has to come before anything is cut, which the unchanged "abc" below confirms.
    EXPECT_FALSE(f.open(file.c_str(), kGenericRead, kTruncateExisting, kOpenNone));
    EXPECT_EQ(getLastError(), kErrorInvalidParameter) << "truncating needs write access";
    EXPECT_EQ(readFileBytes(file), "abc");

    EXPECT_FALSE(f.open("", kGenericRead, kOpenExisting, kOpenNone));
    EXPECT_FALSE(f.open(nullptr, kGenericRead, kOpenExisting, kOpenNone));
    // kCreateAlways creates the file but not the directory it should go in.
    EXPECT_FALSE(f.open(dir.file("none/x").c_str(), kGenericWrite, kCreateAlways, kOpenNone));
    EXPECT_EQ(getLastError(), kErrorFileNotFound);

    // A FIFO without a writer opens at once when probing.
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A blocking open of a FIFO for reading waits for a writer, so without the flag the test would
    // hang here.
    EXPECT_TRUE(f.open(fifo.c_str(), kGenericRead, kOpenExisting, kOpenNonBlocking));
}

TEST(File, SeeksTruncatesAndKeepsTimes) {
    TempDir dir;
    std::string path = dir.file("t.bin");
    File f;
    ASSERT_TRUE(f.open(path.c_str(), kGenericRead | kGenericWrite, kCreateAlways, kOpenNone));
    ASSERT_TRUE(f.writeAll("0123456789", 10));

    int64_t pos = -1;
    // Three back from the end of ten bytes is position 7. setEndOfFile() cuts at the current
    // position, which leaves "0123456".
    ASSERT_TRUE(f.seek(-3, SeekFrom::End, &pos));
    EXPECT_EQ(pos, 7);
    ASSERT_TRUE(f.setEndOfFile());
    uint64_t size = 0;
    ASSERT_TRUE(f.getSize(size));
    EXPECT_EQ(size, 7u);
    ASSERT_TRUE(f.seek(2, SeekFrom::Begin));
    ASSERT_TRUE(f.seek(1, SeekFrom::Current, &pos));
    EXPECT_EQ(pos, 3);
    char buf[8] = {};
    // Reading starts at 3 and the file now ends at 7, so 4 bytes come back although the buffer has
    // room for 8.
    EXPECT_EQ(f.read(buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "3456");
    EXPECT_FALSE(f.seek(-1, SeekFrom::Begin));
    EXPECT_EQ(getLastError(), kErrorInvalidParameter);

    // A position past the end extends the file with zeros when it is cut there.
    ASSERT_TRUE(f.seek(5000000000ll, SeekFrom::Begin));
    ASSERT_TRUE(f.setEndOfFile());
    ASSERT_TRUE(f.getSize(size));
    // The size is above 2^32 = 4,294,967,296; an offset kept in 32 bits would wrap to 705,032,704.
    EXPECT_EQ(size, 5000000000ull) << "64-bit offsets";
    // Cuts the file back to nothing, so the large size does not stay behind.
    ASSERT_TRUE(f.seek(0, SeekFrom::Begin));
    ASSERT_TRUE(f.setEndOfFile());

    // The nanoseconds are multiples of 100, the size of one tick, so both times can be compared
    // exactly after the round trip.
    const FileTime access = fileTimeFromUnix(1000000000, 123456700);
    const FileTime write = fileTimeFromUnix(1234567890, 987654300);
    ASSERT_TRUE(f.setTimes(nullptr, &access, &write));
    FileTime gotAccess, gotWrite, created;
    ASSERT_TRUE(f.getTimes(&created, &gotAccess, &gotWrite));
    EXPECT_EQ(gotAccess.value(), access.value());
    EXPECT_EQ(gotWrite.value(), write.value());
    // The creation time was not passed to setTimes(), so the test asks only that some time is
    // reported.
    EXPECT_NE(created.value(), 0u);

    // Leaving one time out keeps it.
    const FileTime later = fileTimeFromUnix(1300000000, 0);
    ASSERT_TRUE(f.setTimes(nullptr, nullptr, &later));
    ASSERT_TRUE(f.getTimes(nullptr, &gotAccess, &gotWrite));
    EXPECT_EQ(gotAccess.value(), access.value());
    EXPECT_EQ(gotWrite.value(), later.value());

    // An object that was never opened must fail with an invalid handle, and getTimes() must fail
    // even when no time is asked for.
    File closed;
    EXPECT_FALSE(closed.seek(0, SeekFrom::Begin));
    EXPECT_EQ(getLastError(), kErrorInvalidHandle);
    EXPECT_FALSE(closed.getTimes(nullptr, nullptr, nullptr));
}

TEST(File, ReplacerCommitsOrLeavesTheOldFile) {
    TempDir dir;
    std::string path = dir.file("r.txt");
    writeFileBytes(path, "old");
    chmod(path.c_str(), 0640);
    {
        // The inner scope destroys the replacer without a commit, which must remove its temporary
        // file.
        FileReplacer r;
        ASSERT_TRUE(r.begin(path.c_str()));
        ASSERT_TRUE(r.write("new content", 11));
        EXPECT_EQ(readFileBytes(path), "old") << "nothing changes before commit";
        // The old file and the temporary one in the same directory, where a rename can put it in
        // place in one step.
        EXPECT_EQ(entryCount(dir.path()), 2);
    }
    EXPECT_EQ(readFileBytes(path), "old") << "an abandoned replacement changes nothing";
    EXPECT_EQ(entryCount(dir.path()), 1);

    FileReplacer r;
    ASSERT_TRUE(r.begin(path.c_str()));
    ASSERT_TRUE(r.write("new", 3));
    ASSERT_TRUE(r.commit());
    EXPECT_EQ(readFileBytes(path), "new");
    // begin() was given no mode, so the new file takes over the 0640 of the one it replaces.
    EXPECT_EQ(modeOf(path), 0640u);
    EXPECT_EQ(entryCount(dir.path()), 1);

    // The same replacer is used again after its commit. "m.txt" does not exist yet, so the mode
    // given here applies, and a commit without any write makes an empty file.
    ASSERT_TRUE(r.begin(dir.file("m.txt").c_str(), 0604));
    ASSERT_TRUE(r.commit());
    EXPECT_EQ(modeOf(dir.file("m.txt")), 0604u);

    EXPECT_FALSE(r.begin(dir.path().c_str()));
    EXPECT_EQ(getLastError(), kErrorAccessDenied);
    // After a refused begin() there is nothing to commit, and commit() must say so.
    EXPECT_FALSE(r.commit());
}

// The strict form replaces a symlink itself and never writes through to what is there.
TEST(File, StrictReplacerNeverFollowsOrWritesInPlace) {
    TempDir dir;
    const std::string real = dir.file("real.txt"), link = dir.file("link.txt");
    writeFileBytes(real, "real");
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    FileReplacer r;
    ASSERT_TRUE(r.begin(link.c_str(), -1, FileReplacer::kReplaceStrict));
    ASSERT_TRUE(r.write("new", 3));
    int temporaries = 0;
    for (auto &e : std::filesystem::directory_iterator(dir.path())) {
        // Looks for the prefix at position 0 only, which tells the replacer's temporary files from
        // "real.txt" and "link.txt".
        if (e.path().filename().string().rfind(".vt", 0) != 0)
            continue;
        ++temporaries;
        EXPECT_EQ(modeOf(e.path().string()), 0600u) << "the new content is private until commit";
    }
    EXPECT_EQ(temporaries, 1);
    ASSERT_TRUE(r.commit());
    FileStatus st;
    // With false as the last argument the entry itself is examined, so a link that is still there
    // would be seen.
    ASSERT_TRUE(getFileStatus(link.c_str(), st, false));
    EXPECT_FALSE(st.isSymlink);
    EXPECT_EQ(readFileBytes(link), "new");
    EXPECT_EQ(readFileBytes(real), "real") << "the file the link named is untouched";

    const std::string dangling = dir.file("dangling.txt");
    ASSERT_EQ(symlink(dir.file("nowhere/x").c_str(), dangling.c_str()), 0);
    // A link to nowhere is replaced like any other. Following it would need the directory
    // "nowhere", which must not come into being; with nothing written, the result is an empty
    // file.
    ASSERT_TRUE(r.begin(dangling.c_str(), -1, FileReplacer::kReplaceStrict));
    ASSERT_TRUE(r.commit());
    EXPECT_EQ(readFileBytes(dangling), "");
    EXPECT_FALSE(exists(dir.file("nowhere")));

    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO is refused at begin(), before a temporary file can be left over. The four entries
    // counted below are "real.txt", "link.txt", "dangling.txt" and the FIFO.
    EXPECT_FALSE(r.begin(fifo.c_str(), -1, FileReplacer::kReplaceStrict));
    EXPECT_EQ(getLastError(), kErrorAccessDenied);
    EXPECT_EQ(entryCount(dir.path()), 4) << "no temporary file is left";
}

TEST(File, MovesNeverReplace) {
    TempDir dir;
    std::string a = dir.file("a.txt"), b = dir.file("b.txt");
    writeFileBytes(a, "A");
    writeFileBytes(b, "B");
    // A plain rename() would silently replace "b.txt", so moveFile() itself has to see to the
    // refusal, and both files must keep their content.
    EXPECT_FALSE(moveFile(a.c_str(), b.c_str()));
    EXPECT_EQ(getLastError(), kErrorFileExists);
    EXPECT_EQ(readFileBytes(a), "A");
    EXPECT_EQ(readFileBytes(b), "B");

    std::string c = dir.file("c.txt");
    ASSERT_TRUE(moveFile(a.c_str(), c.c_str()));
    EXPECT_FALSE(exists(a));
    EXPECT_EQ(readFileBytes(c), "A");

    std::string d1 = dir.file("d1"), d2 = dir.file("d2");
    ASSERT_EQ(mkdir(d1.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(d2.c_str(), 0700), 0);
    // rename() accepts an empty directory as the target of another directory, so this refusal does
    // not come by itself either.
    EXPECT_FALSE(moveFile(d1.c_str(), d2.c_str())) << "not even over an empty directory";
    // The backslash has to be taken as a separator; otherwise the result would be an entry with a
    // backslash in its name, and "d3" would be missing below.
    std::string d3 = dir.path() + "\\d3";
    ASSERT_TRUE(moveFile(d1.c_str(), d3.c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("d3")));

    EXPECT_FALSE(moveFile(dir.file("none").c_str(), dir.file("x").c_str()));
    EXPECT_EQ(getLastError(), kErrorFileNotFound);
    EXPECT_FALSE(moveFile(nullptr, c.c_str()));
}

TEST(File, MovesAFileToAnotherFileSystem) {
    TempDir dir;
    struct stat a {
    }, b{};
    // rename() fails only between different file systems, so with equal device numbers the test
    // would not reach the case it is for.
    if (stat(dir.path().c_str(), &a) != 0 || stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "needs /dev/shm on another file system than the temporary directory";
    std::string from = dir.file("cross.txt");
    writeFileBytes(from, "crossing");
    chmod(from.c_str(), 0640);
    std::string to = "/dev/shm/vantrel-move-" + std::to_string(getpid());
    // A file left by an earlier process with the same id would make the move fail, since moves
    // never replace.
    unlink(to.c_str());
    // No rename is possible here, so the content has to be copied and the source removed. The mode
    // has to be carried over as well.
    ASSERT_TRUE(moveFile(from.c_str(), to.c_str()));
    EXPECT_FALSE(exists(from));
    EXPECT_EQ(readFileBytes(to), "crossing");
    EXPECT_EQ(modeOf(to), 0640u);

    writeFileBytes(from, "again");
    EXPECT_FALSE(moveFile(from.c_str(), to.c_str())) << "the target exists";
    // A move refused because of its target must not have removed the source.
    EXPECT_EQ(readFileBytes(from), "again");
    unlink(to.c_str());

    std::string sub = dir.file("sub");
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    // The target was unlinked above, so the only reason left for the refusal is the other file
    // system: unlike a file, a directory is not copied across.
    EXPECT_FALSE(moveFile(sub.c_str(), to.c_str()));
    EXPECT_EQ(getLastError(), kErrorNotSameDevice);
}

// A finished file put in place of another in one rename, with the mode of what it replaces;
// refusals leave both where they were.
TEST(File, ReplaceFileWithTakesTheTargetsPlace) {
    TempDir dir;
    const std::string from = dir.file("new.tmp"), to = dir.file("target.zip");
    writeFileBytes(to, "old");
    chmod(to.c_str(), 0640);
    writeFileBytes(from, "new");
    chmod(from.c_str(), 0600);
    ASSERT_TRUE(replaceFileWith(from.c_str(), to.c_str()));
    EXPECT_EQ(readFileBytes(to), "new");
    EXPECT_EQ(modeOf(to), 0640u) << "the replaced file's mode, not the temporary 0600";
    EXPECT_FALSE(exists(from));

    // "fresh.zip" does not exist, so there is no mode to take over, and the source's 0600 must not
    // be kept: 0666 & ~027 = 0640. The umask belongs to the whole process and is put back below.
    const mode_t old = umask(027);
    writeFileBytes(from, "fresh");
    chmod(from.c_str(), 0600);
    ASSERT_TRUE(replaceFileWith(from.c_str(), dir.file("fresh.zip").c_str()));
    EXPECT_EQ(modeOf(dir.file("fresh.zip")), 0640u) << "0666 less the umask";
    umask(old);

    const std::string real = dir.file("real"), link = dir.file("link.zip");
    writeFileBytes(real, "real");
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    writeFileBytes(from, "over the link");
    ASSERT_TRUE(replaceFileWith(from.c_str(), link.c_str()));
    FileStatus st;
    // Looks at the entry without following it, because reading through a link that had survived
    // could give the same content.
    ASSERT_TRUE(getFileStatus(link.c_str(), st, false));
    EXPECT_FALSE(st.isSymlink) << "the link itself is replaced";
    EXPECT_EQ(readFileBytes(real), "real");

    const std::string sub = dir.file("sub");
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    writeFileBytes(from, "kept");
    // rename() would replace the FIFO without complaint, so the type of the target has to be
    // checked first. The source must survive each refusal, and the next pass uses it again.
    for (const std::string &target : {sub, fifo}) {
        EXPECT_FALSE(replaceFileWith(from.c_str(), target.c_str())) << target;
        EXPECT_EQ(getLastError(), kErrorAccessDenied);
        EXPECT_EQ(readFileBytes(from), "kept");
    }
    EXPECT_TRUE(std::filesystem::is_directory(sub));
    EXPECT_FALSE(replaceFileWith(sub.c_str(), to.c_str())) << "only a regular file is put in place";
    EXPECT_FALSE(replaceFileWith(dir.file("none").c_str(), to.c_str()));
    // Neither a directory nor a missing file as the source may harm the existing target.
    EXPECT_EQ(readFileBytes(to), "new");
    // The directory of the target is not created, and the source stays where it was.
    EXPECT_FALSE(replaceFileWith(from.c_str(), dir.file("no/such/dir.zip").c_str()));
    EXPECT_EQ(readFileBytes(from), "kept");
}

// From another file system the file is copied beside the target first and renamed there.
TEST(File, ReplaceFileWithCrossesFileSystems) {
    TempDir dir;
    struct stat a {
    }, b{};
    if (stat(dir.path().c_str(), &a) != 0 || stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "needs /dev/shm on another file system than the temporary directory";
    // The process id in the name keeps test runs at the same time from using the same file in the
    // shared directory.
    const std::string from = "/dev/shm/vantrel-replace-" + std::to_string(getpid());
    const std::string to = dir.file("target.zip");
    writeFileBytes(to, "old");
    // An uncommon mode, so that finding it afterwards shows it was taken from the old target and
    // not from a default.
    chmod(to.c_str(), 0604);
    writeFileBytes(from, "crossing");
    ASSERT_TRUE(replaceFileWith(from.c_str(), to.c_str()));
    EXPECT_EQ(readFileBytes(to), "crossing");
    EXPECT_EQ(modeOf(to), 0604u);
    EXPECT_FALSE(exists(from));
    EXPECT_EQ(entryCount(dir.path()), 1) << "no copy is left beside the target";
}

TEST(File, CopiesWithModeAndTime) {
    TempDir dir;
    std::string src = dir.file("src.bin");
    // The 11 extra bytes make the length no multiple of a buffer size such as 4096, so the copy
    // has to deal with a short last piece. The varying bytes written below let misplaced data
    // show.
    std::string big(3 * 1024 * 1024 + 11, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + 3);
    writeFileBytes(src, big);
    chmod(src.c_str(), 0750);
    {
        File f;
        ASSERT_TRUE(f.open(src.c_str(), kGenericWrite, kOpenExisting, kOpenNone));
        // The time is set after the content is written, because a write would move it to the
        // present. The scope closes the file before it is copied.
        FileTime t = fileTimeFromUnix(1111111111, 0);
        ASSERT_TRUE(f.setTimes(nullptr, nullptr, &t));
    }

    std::string dst = dir.file("dst.bin");
    writeFileBytes(dst, "keep");
    // The last argument asks for a failure if the target exists, so "keep" must stay.
    EXPECT_FALSE(copyFile(src.c_str(), dst.c_str(), true));
    EXPECT_EQ(getLastError(), kErrorFileExists);
    EXPECT_EQ(readFileBytes(dst), "keep");

    // The first pass copies over the existing "keep"; the second removes the target first and must
    // then succeed even though existing files are refused. Content, mode and time must be the same
    // both ways.
    for (bool failIfExists : {false, true}) {
        SCOPED_TRACE(failIfExists);
        if (failIfExists)
            unlink(dst.c_str());
        ASSERT_TRUE(copyFile(src.c_str(), dst.c_str(), failIfExists));
        EXPECT_EQ(readFileBytes(dst), big);
        EXPECT_EQ(modeOf(dst), 0750u);
        FileStatus st;
        ASSERT_TRUE(getFileStatus(dst.c_str(), st));
        EXPECT_EQ(st.lastWriteTime.value(), fileTimeFromUnix(1111111111, 0).value());
    }
    EXPECT_FALSE(copyFile(dir.path().c_str(), dir.file("d").c_str(), false));
    EXPECT_EQ(getLastError(), kErrorAccessDenied);
    EXPECT_FALSE(copyFile(dir.file("none").c_str(), dir.file("d").c_str(), false));
    EXPECT_EQ(getLastError(), kErrorFileNotFound);
    // Only "src.bin" and "dst.bin" are left: the two refused copies have not created "d" either.
    EXPECT_EQ(entryCount(dir.path()), 2) << "no temporary file remains";
}

TEST(File, DeletesAndMakesDirectoriesWithoutFollowingLinks) {
    TempDir dir;
    std::string target = dir.file("target.txt");
    writeFileBytes(target, "t");
    std::string link = dir.file("link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // Deleting a link removes the link alone; the target is deleted by its own name afterwards.
    ASSERT_TRUE(deleteFile(link.c_str()));
    EXPECT_TRUE(exists(target));
    ASSERT_TRUE(deleteFile(target.c_str()));
    EXPECT_FALSE(exists(target));
    EXPECT_FALSE(deleteFile(target.c_str()));
    EXPECT_EQ(getLastError(), kErrorFileNotFound);

    std::string sub = dir.file("sub");
    ASSERT_TRUE(createDirectory(sub.c_str()));
    EXPECT_FALSE(createDirectory(sub.c_str()));
    EXPECT_EQ(getLastError(), kErrorAlreadyExists);
    // deleteFile() refuses directories, which are left to removeDirectory().
    EXPECT_FALSE(deleteFile(sub.c_str()));
    EXPECT_EQ(getLastError(), kErrorAccessDenied);

    std::string dirLink = dir.file("dirlink");
    ASSERT_EQ(symlink(sub.c_str(), dirLink.c_str()), 0);
    // A link to a directory is not a directory here, so neither the link's target nor its content
    // may be touched.
    EXPECT_FALSE(removeDirectory(dirLink.c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(sub));
    writeFileBytes(sub + "/f", "x");
    EXPECT_FALSE(removeDirectory(sub.c_str()));
    EXPECT_EQ(getLastError(), kErrorDirNotEmpty);
    // The only entry is taken out, so the refusal before it was due to the content and the same
    // call now succeeds.
    unlink((sub + "/f").c_str());
    EXPECT_TRUE(removeDirectory(sub.c_str()));
}

TEST(File, EmptyingADirectoryNeverFollowsSymlinks) {
    TempDir dir;
    std::string outside = dir.file("outside");
    ASSERT_EQ(mkdir(outside.c_str(), 0700), 0);
    writeFileBytes(outside + "/precious.txt", "keep me");

    std::string top = dir.file("top");
    std::filesystem::create_directories(top + "/a/b/c");
    writeFileBytes(top + "/a/b/c/deep.txt", "d");
    writeFileBytes(top + "/a/one.txt", "1");
    writeFileBytes(top + "/.hidden", "h");
    // A link to a directory, placed below the top level, would lead a recursion that follows it to
    // the file outside. The link to a file and the dangling one must be removed as entries without
    // a look at their targets.
    ASSERT_EQ(symlink(outside.c_str(), (top + "/a/to-outside").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/precious.txt").c_str(), (top + "/file-link").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent/target", (top + "/dangling").c_str()), 0);

    EXPECT_TRUE(deleteDirectoryContents(top.c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(top)) << "the directory itself stays";
    EXPECT_EQ(entryCount(top), 0);
    EXPECT_EQ(readFileBytes(outside + "/precious.txt"), "keep me");

    // The directory named by a symlink is not emptied either.
    std::string topLink = dir.file("top-link");
    ASSERT_EQ(symlink(outside.c_str(), topLink.c_str()), 0);
    EXPECT_FALSE(deleteDirectoryContents(topLink.c_str()));
    EXPECT_EQ(readFileBytes(outside + "/precious.txt"), "keep me");

    // A missing directory is a failure, not one that is already empty.
    EXPECT_FALSE(deleteDirectoryContents(dir.file("none").c_str()));
    EXPECT_FALSE(deleteDirectoryContents(nullptr));
}

TEST(File, AttributesFollowModeAndName) {
    TempDir dir;
    std::string plain = dir.file("plain.txt");
    writeFileBytes(plain, "p");
    // Set explicitly so that the umask has no say in the modes compared below.
    chmod(plain.c_str(), 0644);
    std::string hidden = dir.file(".hidden");
    writeFileBytes(hidden, "h");

    EXPECT_EQ(getFileAttributes(plain.c_str()), kFileAttributeArchive);
    EXPECT_EQ(getFileAttributes(dir.path().c_str()), kFileAttributeDirectory);
    EXPECT_EQ(getFileAttributes(hidden.c_str()), kFileAttributeArchive | kFileAttributeHidden);
    EXPECT_EQ(getFileAttributes(dir.file("none").c_str()), kInvalidFileAttributes);

    // Read-only is expressed by the mode: 0644 loses its write bits and becomes 0444. Setting the
    // normal attribute gives the owner's write bit back, 0644 again.
    ASSERT_TRUE(setFileAttributes(plain.c_str(), kFileAttributeReadonly));
    EXPECT_EQ(modeOf(plain), 0444u);
    // The archive attribute is reported although only read-only was set: setting attributes does
    // not store the value as given.
    EXPECT_EQ(getFileAttributes(plain.c_str()), kFileAttributeArchive | kFileAttributeReadonly);
    ASSERT_TRUE(setFileAttributes(plain.c_str(), kFileAttributeNormal));
    EXPECT_EQ(modeOf(plain), 0644u);
    EXPECT_FALSE(setFileAttributes(dir.file("none").c_str(), kFileAttributeNormal));

    std::string link = dir.file("link");
    ASSERT_EQ(symlink(plain.c_str(), link.c_str()), 0);
    FileStatus st;
    ASSERT_TRUE(getFileStatus(link.c_str(), st, false));
    EXPECT_TRUE(st.isSymlink);
    EXPECT_TRUE(st.attributes & kFileAttributeReparsePoint);
    // The same path with links followed describes the target, whose size is the one byte of "p".
    ASSERT_TRUE(getFileStatus(link.c_str(), st, true));
    EXPECT_TRUE(st.isRegular);
    EXPECT_EQ(st.size, 1u);
}

TEST(File, TemporaryAndExecutablePaths) {
    TempDir dir;
    const std::string withSlash = dir.path() + "/";
    struct Case {
        const char *what;
        const char *tmpdir; // null: unset
        std::string expected;
    };
    const Case cases[] = {
        {"unset", nullptr, "/tmp/"},
        {"empty", "", "/tmp/"},
        {"a directory", dir.path().c_str(), dir.path() + "/"},
        {"with its slash", withSlash.c_str(), withSlash},
        {"relative", "relative/dir", "/tmp/"},
        {"missing", "/nonexistent/vantrel", "/tmp/"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EnvGuard env("TMPDIR", c.tmpdir);
        // The value has to follow TMPDIR at every call; one remembered from the first case would
        // fail the third. Results end in a single slash, and a relative or missing directory falls
        // back to "/tmp/".
        EXPECT_EQ(tempDirectory(), c.expected);
    }
    // On Linux this link in /proc names the program that is running, which gives a value
    // independent of the function under test.
    EXPECT_EQ(executablePath(), std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(currentDirectory(), std::filesystem::current_path().string());
}

TEST(File, FullPathNamesResolveByText) {
    struct Case {
        const char *what;
        const char *path;
        const char *base;
        const char *expected;
    };
    // The paths need not exist, since only text is worked on. In "./a/../b/./c" the ".." takes "a"
    // away again and leaves "/base/b/c"; in "../../../x" the extra ".." at the root are dropped,
    // which gives "/x". An empty path stays empty and does not become the base.
    const Case cases[] = {
        {"relative", "a/b.txt", "/base/dir", "/base/dir/a/b.txt"},
        {"dot and dot-dot", "./a/../b/./c", "/base", "/base/b/c"},
        {"above the root", "../../../x", "/base", "/x"},
        {"absolute ignores the base", "/abs//p", "/base", "/abs/p"},
        {"backslashes", "a\\b\\..\\c", "/base", "/base/a/c"},
        {"trailing separator kept", "sub/", "/base", "/base/sub/"},
        {"root", "/", "/base", "/"},
        {"base with its slash", "f", "/base/", "/base/f"},
        {"nothing", "", "/base", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fullPathName(c.path, c.base), c.expected);
    }
    const std::string cwd = std::filesystem::current_path().string();
    // Without a base the current directory is used; when that is the root, no second slash may be
    // added.
    EXPECT_EQ(fullPathName("x.txt"), cwd == "/" ? "/x.txt" : cwd + "/x.txt");
    // A relative base is itself resolved against the current directory.
    EXPECT_EQ(fullPathName("x.txt", "rel"),
              (std::filesystem::current_path() / "rel/x.txt").string());
}

// Identity, not text: ".." after a symlinked directory leads where the link points.
TEST(File, SameFileIsDecidedByIdentity) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("sub/deep"));
    writeFileBytes(dir.file("sub/f"), "one");
    writeFileBytes(dir.file("f"), "one");
    writeFileBytes(dir.file("sub/g"), "g");
    // Both files named "g" hold the same byte, so comparing content could not tell them apart.
    writeFileBytes(dir.file("g"), "g");
    std::filesystem::create_hard_link(dir.file("sub/f"), dir.file("hard"));
    // "link" leads to "sub/deep", so the system resolves "link/../g" to "sub/g". Shortening the
    // text would give the "g" at the top, which is another file.
    std::filesystem::create_directory_symlink(dir.file("sub/deep"), dir.file("link"));
    struct Case {
        const char *what;
        std::string a;
        std::string b;
        bool same;
    };
    const Case cases[] = {
        {"same text", dir.file("sub/f"), dir.file("sub/f"), true},
        {"dot component", dir.file("sub/./f"), dir.file("sub/f"), true},
        {"backslashes", dir.path() + "\\sub\\f", dir.file("sub/f"), true},
        {"hard link", dir.file("hard"), dir.file("sub/f"), true},
        {"dot-dot after a symlinked directory", dir.file("link/../g"), dir.file("sub/g"), true},
        {"where the text alone would lead", dir.file("link/../g"), dir.file("g"), false},
        {"equal bytes, other file", dir.file("f"), dir.file("sub/f"), false},
        {"second missing", dir.file("sub/f"), dir.file("sub/none"), false},
        {"both missing, same text", dir.file("none"), dir.file("none"), false},
        {"empty path", "", dir.file("sub/f"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A path that cannot be examined equals nothing, not even itself, which is why the two
        // identical missing paths give false.
        EXPECT_EQ(isSameFile(c.a.c_str(), c.b.c_str()), c.same);
    }
    EXPECT_FALSE(isSameFile(nullptr, dir.file("sub/f").c_str()));
}

TEST(File, StdioStreams) {
    TempDir dir;
    std::string path = dir.file("s.txt");
    FILE *f = openStdioFile(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("stream", f);
    // The text may still sit in the stream's buffer until the close, so the file is read only
    // afterwards.
    closeStdioFile(f);
    EXPECT_EQ(readFileBytes(path), "stream");
    EXPECT_EQ(openStdioFile(dir.file("none/x").c_str(), "rb"), nullptr);
    EXPECT_EQ(getLastError(), kErrorFileNotFound);
    // An empty mode string is refused with a null stream even though the file exists.
    EXPECT_EQ(openStdioFile(path.c_str(), ""), nullptr);
    // Closing a null stream must simply return, whereas fclose() gives no such promise for a null
    // pointer.
    closeStdioFile(nullptr);
}
