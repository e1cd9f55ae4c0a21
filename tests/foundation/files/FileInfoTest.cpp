/*
 * Checks how a FileInfo record is filled from a path: what the loaders report for different kinds
 * of file system entries, that a reload leaves nothing of the record before it, and how the last
 * write time becomes DOS date and time fields. The tests make real entries in a TempDir, load
 * them, and compare the record's public fields and the text gathered by a Logger with the expected
 * values.
 */
#include "foundation/files/FileInfo.h"
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"
#include "platform/files/File.h"
#include "tests/support/LogText.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>

using vantrel::FileInfo;
using vantrel::Logger;
using vantrel::StringBuffer;
using vantrel::test::logText;
using vantrel::test::TempDir;

namespace fs = std::filesystem;

namespace {

TEST(FileInfo, LoadsFilesDirectoriesAndReportsMissingOnes) {
    TempDir tmp;
    vantrel::test::writeFileBytes(tmp.file("f.bin"), std::string(1234, 'x'));
    fs::create_directory(tmp.file("dir"));
    // The link's target is not created, so loading has to follow the link, find nothing and report
    // the entry as missing.
    fs::create_symlink("nowhere", tmp.file("dangling"));
    // No process opens the other end, so a plain blocking open for reading would hang the test
    // here.
    ASSERT_EQ(mkfifo(tmp.file("fifo").c_str(), 0600), 0);
    // A sparse file past 4 GiB needs the high size word.
    vantrel::test::writeFileBytes(tmp.file("big"), "");
    fs::resize_file(tmp.file("big"), (1ull << 32) + 7);
    struct Case {
        const char *what;
        std::string path;
        bool ok;
        bool dir;
        uint64_t size;
        // Tells a path that names nothing from other failures: the empty path fails too, yet is
        // not marked as missing.
        bool missing;
        const char *logged;
    };
    const Case cases[] = {
        {"regular file", tmp.file("f.bin"), true, false, 1234, false, nullptr},
        {"size above 32 bits", tmp.file("big"), true, false, (1ull << 32) + 7, false, nullptr},
        {"directory", tmp.file("dir"), true, true, 0, false, nullptr},
        {"a FIFO does not block", tmp.file("fifo"), true, false, 0, false, nullptr},
        {"missing file", tmp.file("none"), false, false, 0, true, "File does not exist."},
        {"dangling symlink", tmp.file("dangling"), false, false, 0, true, "File does not exist."},
        {"empty path", "", false, false, 0, false, "no filename"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Variant 0 is the UTF-8 loader, 1 the ANSI loader and 2 the UTF-8 overload that can also
        // hand over an open File.
        for (int variant = 0; variant < 3; ++variant) {
            FileInfo fi;
            Logger log;
            vantrel::platform::File kept;
            bool ok = variant == 0   ? fi.loadFileInfoUtf8(c.path.c_str(), &log)
                      : variant == 1 ? fi.loadFileInfoAnsi(c.path.c_str(), &log)
                                     : fi.loadFileInfoUtf8(c.path.c_str(), &log, kept);
            EXPECT_EQ(ok, c.ok);
            // Only a regular file's descriptor is handed over, at its start.
            const bool regular = c.ok && !c.dir && c.path != tmp.file("fifo");
            EXPECT_EQ(kept.isOpen(), variant == 2 && regular);
            if (kept.isOpen()) {
                char first = 0;
                EXPECT_EQ(kept.read(&first, 1), 1);
                // The 1234-byte file is filled with 'x', while the hole in the sparse file reads
                // as zero bytes.
                EXPECT_EQ(first, c.size == 1234 ? 'x' : '\0');
            }
            EXPECT_EQ(fi.m_doesNotExist, c.missing);
            if (c.logged) {
                EXPECT_NE(logText(log).find(c.logged), std::string::npos) << logText(log);
            }
            if (!c.ok)
                continue;
            EXPECT_EQ(fi.m_isDirectory, c.dir);
            EXPECT_EQ((fi.m_attributes & vantrel::platform::kFileAttributeDirectory) != 0, c.dir);
            if (!c.dir) {
                // The high word is widened to 64 bits before the shift so that it is not lost. For
                // 2^32 + 7 the words are 1 and 7.
                EXPECT_EQ((uint64_t)fi.m_sizeHigh << 32 | fi.m_sizeLow, c.size);
            }
            EXPECT_STREQ(fi.m_path.getString(), c.path.c_str());
        }
    }
    FileInfo fi;
    Logger log;
    EXPECT_FALSE(fi.loadFileInfoUtf8(nullptr, &log));
    EXPECT_FALSE(fi.loadFileInfoAnsi(nullptr, &log));
    EXPECT_FALSE(fi.loadFileInfoWide(nullptr, &log));
    EXPECT_NE(logText(log).find("loadFileInfoAnsi failed: no filename"), std::string::npos);
}

TEST(FileInfo, ReloadClearsThePreviousRecord) {
    TempDir tmp;
    vantrel::test::writeFileBytes(tmp.file("f"), "abc");
    FileInfo fi;
    ASSERT_TRUE(fi.loadFileInfoUtf8(tmp.file("f").c_str(), nullptr));
    // The first load recorded 3 bytes and a write time. The zeros below hold only if a failing
    // load clears the record too.
    EXPECT_FALSE(fi.loadFileInfoUtf8(tmp.file("gone").c_str(), nullptr));
    EXPECT_EQ(fi.m_sizeLow, 0u);
    EXPECT_EQ(fi.m_attributes, 0u);
    EXPECT_EQ(fi.m_lastWriteTime.value(), 0u);
    EXPECT_TRUE(fi.m_doesNotExist);
    // A successful load after a failed one has to take back the missing mark.
    ASSERT_TRUE(fi.loadFileInfoWide(u"/", nullptr));
    EXPECT_TRUE(fi.m_isDirectory);
    EXPECT_FALSE(fi.m_doesNotExist);
}

// The DOS fields follow the local time of the last write, in 2-second steps.
TEST(FileInfo, DosDateTimeOfTheLastWrite) {
    struct Case {
        const char *what;
        int year, month, day, hour, minute, second;
        bool ok;
    };
    const Case cases[] = {
        {"ordinary time, odd seconds round down", 2021, 7, 14, 13, 45, 31, true},
        {"first DOS day", 1980, 1, 1, 0, 0, 0, true},
        {"last DOS year", 2107, 12, 31, 23, 59, 58, true},
        {"before 1980", 1979, 12, 31, 12, 0, 0, false},
    };
    TempDir tmp;
    std::string path = tmp.file("t");
    vantrel::test::writeFileBytes(path, "x");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        struct tm tm {};
        tm.tm_year = c.year - 1900;
        tm.tm_mon = c.month - 1;
        tm.tm_mday = c.day;
        tm.tm_hour = c.hour;
        tm.tm_min = c.minute;
        tm.tm_sec = c.second;
        // With -1, mktime works out by itself whether daylight saving time applies, so the local
        // hour stays as given in the case.
        tm.tm_isdst = -1;
        time_t t = mktime(&tm);
        // The first entry is the access time, the second the last write time, from which the DOS
        // fields are made.
        struct timespec times[2] = {{t, 0}, {t, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        FileInfo fi;
        ASSERT_TRUE(fi.loadFileInfoUtf8(path.c_str(), nullptr));
        uint16_t date = 0, time = 0;
        ASSERT_EQ(fi.getDosDateTime(&date, &time), c.ok);
        if (!c.ok)
            continue;
        // For 2021-07-14 13:45:31 the date is 41 << 9 | 7 << 5 | 14 = 21230 and the time is 13 <<
        // 11 | 45 << 5 | 15 = 28079. Seven bits for the year reach from 1980 to 2107.
        EXPECT_EQ(date, (c.year - 1980) << 9 | c.month << 5 | c.day);
        EXPECT_EQ(time, c.hour << 11 | c.minute << 5 | c.second / 2);
    }
}

} // namespace
