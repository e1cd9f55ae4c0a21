/*
 * Exercises the file helpers on real files in a TempDir: opening, sizes and times, whole-file
 * writing and appending, deleting, temporary names, directory trees, name checks and path
 * operations. Many helpers come in UTF-8, wide, ANSI and XString forms, so tables of cases run the
 * same expectation through several of them, with a Japanese name for paths that ANSI cannot
 * express. Results are checked independently through POSIX calls and std::filesystem, and failures
 * also through the text a Logger collected. Tests that change process-wide state, such as TMPDIR,
 * put it back.
 */
#include "foundation/files/FileSys.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "platform/system/OsError.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/LogText.h"
#include "tests/support/TestSupport.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace vantrel;
using namespace vantrel::platform;
using vantrel::test::logText;
using vantrel::test::readFileBytes;
using vantrel::test::TempDir;
using vantrel::test::writeFileBytes;

namespace {

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// The length is passed along, so a NUL inside the text stays part of the string. The tests for
// paths with an embedded NUL depend on that.
XString x(const std::string &utf8) {
    XString s;
    s.setFromUtf8N(utf8.data(), static_cast<int>(utf8.size()));
    return s;
}

std::u16string wide(const std::string &utf8) {
    return x(utf8).toBstr();
}

// lstat looks at the entry itself, so a dangling symlink counts as existing.
bool exists(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Counts only the direct entries of the directory. The tests use it to show that no extra files
// were left behind.
int entryCount(const std::string &dir) {
    int n = 0;
    for (auto &e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++n;
    }
    return n;
}

const std::string kJapanese = "\xe6\x97\xa5\xe6\x9c\xac"; // not in code page 1252

} // namespace

TEST(FileSys, OpenRoutines) {
    TempDir dir;
    const std::string file = dir.file("f.txt");
    using Opener = std::function<File(XString &, LogBase *)>;
    struct Case {
        const char *what;
        Opener open;
        std::string path;
        bool opens;
        const char *logged; // null: nothing is logged
    };
    // In this table the number in the message goes with the form of the path: (2) where the path
    // fits ANSI, (3) for the Japanese name. An empty path is reported by openForReading alone; the
    // other routines refuse it silently. A directory is refused by openForReading and accepted by
    // openDirForReading.
    const Case cases[] = {
        {"reading, empty path", FileSys::openForReading, "", false,
         "Cannot open file, filename is empty."},
        {"reading, missing", FileSys::openForReading, dir.file("none"), false,
         "Failed to open file (2)"},
        {"reading, beyond ANSI", FileSys::openForReading, dir.file(kJapanese), false,
         "Failed to open file (3)"},
        {"reading a file", FileSys::openForReading, file, true, nullptr},
        {"reading a directory", FileSys::openForReading, dir.path(), false,
         "osErrorInfo: Access is denied."},
        {"directory reading", FileSys::openDirForReading, dir.path(), true, nullptr},
        {"read-write", FileSys::openForReadWrite, file, true, nullptr},
        {"read-write, missing", FileSys::openForReadWrite, dir.file("none"), false,
         "Failed to open file (2)"},
        {"read-write, empty path", FileSys::openForReadWrite, "", false, nullptr},
        {"append, empty path", FileSys::openForAppend, "", false, nullptr},
        {"writing, empty path",
         [](XString &p, LogBase *l) { return FileSys::createFileForWriting(1, p, l); }, "", false,
         nullptr},
        {"hidden, empty path", FileSys::createHiddenFileForWriting, "", false, nullptr},
        {"writing into a missing directory",
         [](XString &p, LogBase *l) { return FileSys::createFileForWriting(1, p, l); },
         dir.file("none/x"), false, "Failed to open file (2)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the same content, whatever the one before did to the file.
        writeFileBytes(file, "content");
        Logger log;
        // Silence is checked as no change from a fresh Logger's text, so it does not matter
        // whether that text is empty.
        const std::string before = logText(log);
        XString path = x(c.path);
        File f = c.open(path, &log);
        EXPECT_EQ(f.isOpen(), c.opens);
        if (c.logged) {
            EXPECT_TRUE(contains(logText(log), c.logged)) << logText(log);
        } else {
            EXPECT_EQ(logText(log), before);
        }
    }

    // Writing truncates; appending creates a missing file and starts at the beginning.
    XString path = x(file);
    // The last round of the loop left "content" in the file, so the empty result below comes from
    // the truncation.
    File w = FileSys::createFileForWriting(3, path, nullptr);
    ASSERT_TRUE(w.isOpen());
    w.close();
    EXPECT_EQ(readFileBytes(file), "");
    XString appendPath = x(dir.file("new.log"));
    File a = FileSys::openForAppend(appendPath, nullptr);
    ASSERT_TRUE(a.isOpen());
    int64_t pos = -1;
    // Seeking by 0 from the current position moves nothing and only reports where the file stands.
    ASSERT_TRUE(a.seek(0, SeekFrom::Current, &pos));
    EXPECT_EQ(pos, 0);
    EXPECT_TRUE(exists(dir.file("new.log")));
    // The file exists already at this point, so the hidden variant has to accept an existing file
    // too.
    File h = FileSys::createHiddenFileForWriting(path, nullptr);
    EXPECT_TRUE(h.isOpen());
    EXPECT_TRUE(FileSys::openForReadingUtf8(file.c_str(), nullptr).isOpen());
}

TEST(FileSys, ExistenceAndSize) {
    TempDir dir;
    const std::string file = dir.file(kJapanese + ".bin");
    writeFileBytes(file, "12345");
    const std::string empty = dir.file("empty");
    writeFileBytes(empty, "");
    const std::string fifo = dir.file("fifo");
    // Nobody opens the FIFO for writing. An existence check that did a blocking open for reading
    // would never return.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        const char *what;
        std::optional<std::string> path; // nullopt: a null pointer
        // A directory does not count as an existing file: its case expects false.
        bool exists;
        std::optional<uint32_t> size; // nullopt: no size
    };
    const Case cases[] = {
        {"a file beyond ANSI", file, true, 5u},
        {"an empty file", empty, true, 0u},
        {"a directory", dir.path(), false, std::nullopt},
        {"missing", dir.file("none"), false, std::nullopt},
        {"a FIFO without writer", fifo, true, std::nullopt},
        {"empty path", std::string(), false, std::nullopt},
        {"null path", std::nullopt, false, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        XString xs = c.path ? x(*c.path) : XString();
        const char *utf8 = c.path ? c.path->c_str() : nullptr;
        std::u16string w = c.path ? wide(*c.path) : std::u16string();
        // The raw pointers point into w and c.path, which both live until the end of the round. A
        // null path stays a null pointer instead of turning into an empty string.
        const char16_t *widePath = c.path ? w.c_str() : nullptr;
        const char *ansi = c.path ? xs.getAnsi() : nullptr;
        // The ANSI form of a name beyond ANSI is lossy and names another file.
        const bool ansiExact = !c.path || xs.isAnsiConvertible();
        const bool isFifo = c.path && *c.path == fifo;

        EXPECT_EQ(FileSys::fileExistsUtf8(utf8, nullptr), c.exists);
        EXPECT_EQ(FileSys::fileExistsWide(widePath, nullptr), c.exists);
        if (ansiExact) {
            EXPECT_EQ(FileSys::fileExistsAnsi(ansi, nullptr), c.exists);
        }
        // The FIFO is left out here and in the branch below, so only its existence is tested.
        if (c.size && !isFifo) {
            // Form 0 is UTF-8, 1 wide and 2 ANSI. The last is skipped where the conversion would
            // lose characters.
            for (int form = 0; form < 3; ++form) {
                if (form == 2 && !ansiExact)
                    continue;
                // The flag starts out as the opposite of the expected result, here and below, so a
                // call that did not write it would be noticed.
                bool ok = false;
                uint32_t n = form == 0   ? FileSys::fileSizeUtf8(utf8, nullptr, &ok)
                             : form == 1 ? FileSys::fileSizeWide(widePath, nullptr, &ok)
                                         : FileSys::fileSizeAnsi(ansi, nullptr, &ok);
                EXPECT_TRUE(ok) << form;
                EXPECT_EQ(n, *c.size) << form;
            }
            EXPECT_EQ(FileSys::fileSizeX(xs, nullptr), static_cast<int64_t>(*c.size));
        } else if (!isFifo) {
            bool ok = true;
            // A size of 0 alone does not show a failure, since the empty file returns it as well.
            // Callers have to look at ok.
            EXPECT_EQ(FileSys::fileSizeUtf8(utf8, nullptr, &ok), 0u);
            EXPECT_FALSE(ok);
            ok = true;
            EXPECT_EQ(FileSys::fileSizeWide(widePath, nullptr, &ok), 0u);
            EXPECT_FALSE(ok);
        }
    }

    // An empty wide path goes to openForReading, which says so; a failed probe logs the open.
    Logger log;
    EXPECT_FALSE(FileSys::fileExistsWide(u"", &log));
    EXPECT_TRUE(contains(logText(log), "Cannot open file, filename is empty."));
    EXPECT_FALSE(FileSys::fileExistsUtf8(dir.file("none").c_str(), &log));
    EXPECT_TRUE(contains(logText(log), "Failed to open file (2)"));
}

TEST(FileSys, SizesPastFourGigabytes) {
    TempDir dir;
    const std::string path = dir.file("sparse.bin");
    writeFileBytes(path, "");
    // 0x100000005 is 2^32 + 5, so its low 32 bits alone would read as 5. truncate extends the file
    // without writing data, which keeps the test quick.
    ASSERT_EQ(truncate(path.c_str(), 0x100000005ll), 0);
    Logger log;
    bool ok = true;
    EXPECT_EQ(FileSys::fileSizeUtf8(path.c_str(), &log, &ok), 0u);
    EXPECT_FALSE(ok) << "the 32-bit size does not wrap to 5";
    EXPECT_TRUE(contains(logText(log), "The file size does not fit in 32 bits"));

    XString xs = x(path);
    File f = FileSys::openForReading(xs, nullptr);
    ASSERT_TRUE(f.isOpen());
    EXPECT_EQ(FileSys::fileSize64(f, nullptr), 0x100000005ll);
    // There is no ok flag here, so 0xFFFFFFFF stands for a size that cannot be given. The closed
    // file below returns the same value, and only the log or fileSize64 tells the two apart.
    EXPECT_EQ(FileSys::fileSize32(f, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(FileSys::fileSizeX(xs, nullptr), 0x100000005ll);

    File closed;
    Logger log2;
    // The 64-bit form uses -1 for failure, which cannot be mistaken for a real size.
    EXPECT_EQ(FileSys::fileSize64(closed, &log2), -1);
    EXPECT_EQ(FileSys::fileSize32(closed, &log2), 0xFFFFFFFFu);
    EXPECT_TRUE(contains(logText(log2), "Failed to get file size (64)"));
    EXPECT_TRUE(contains(logText(log2), "The handle is invalid."));
}

TEST(FileSys, FileTimes) {
    TempDir dir;
    const std::string path = dir.file("t.txt");
    writeFileBytes(path, "t");
    // The fraction is not zero, so the exact comparison below also catches a time cut to whole
    // seconds.
    const FileTime when = fileTimeFromUnix(1500000000, 250000000);
    {
        // The file goes out of scope at the end of this block, before its times are read back
        // through the path.
        File f;
        ASSERT_TRUE(f.open(path.c_str(), kGenericWrite, kOpenExisting, kOpenNone));
        ASSERT_TRUE(f.setTimes(nullptr, &when, &when));
    }
    XString xs = x(path);
    FileTime got;
    ASSERT_TRUE(FileSys::getLastModTime(xs, &got, nullptr));
    EXPECT_EQ(got.value(), when.value());
    ASSERT_TRUE(FileSys::getCreateTime(xs, &got, nullptr));
    // No particular creation time is expected, only that one is reported.
    EXPECT_NE(got.value(), 0u);

    XString d = x(dir.path());
    Logger log;
    // A directory is refused here, although it does have a modification time.
    EXPECT_FALSE(FileSys::getLastModTime(d, &got, &log));
    XString missing = x(dir.file("none"));
    EXPECT_FALSE(FileSys::getCreateTime(missing, &got, &log));
    EXPECT_TRUE(contains(logText(log), "Failed to open file (2)"));
}

TEST(FileSys, DeletingFiles) {
    TempDir dir;
    struct Case {
        const char *what;
        std::string name; // created as a file unless empty
        int form;         // 0 UTF-8, 1 wide, 2 ANSI
        bool deletes;
        const char *logged;
    };
    // The accented name fits code page 1252 and can go through the ANSI form. The Japanese names
    // do not fit and are deleted through the UTF-8 and wide forms.
    const Case cases[] = {
        {"UTF-8", "a.txt", 0, true, nullptr},
        {"wide", "b.txt", 1, true, nullptr},
        {"ANSI", "caf\xc3\xa9.txt", 2, true, nullptr},
        {"only in wide form", kJapanese + ".txt", 0, true, nullptr},
        {"wide beyond ANSI", kJapanese + "2.txt", 1, true, nullptr},
        {"missing", "", 0, false, "Cannot delete file, file does not exist"},
        {"missing, wide", "", 1, false, "Cannot delete file, file does not exist"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The name "none" is not created, so the two missing cases ask for a file that is not
        // there.
        const std::string path = dir.file(c.name.empty() ? "none" : c.name);
        if (!c.name.empty())
            writeFileBytes(path, "x");
        Logger log;
        XString xs = x(path);
        std::u16string w = wide(path);
        bool ok = c.form == 0   ? FileSys::deleteFileUtf8(path.c_str(), &log)
                  : c.form == 1 ? FileSys::deleteFileWide(w.c_str(), &log)
                                : FileSys::deleteFileAnsi(xs.getAnsi(), &log);
        EXPECT_EQ(ok, c.deletes);
        EXPECT_FALSE(exists(path));
        if (c.logged) {
            EXPECT_TRUE(contains(logText(log), c.logged)) << logText(log);
            // The message has to carry the full path as it was given, in the wide case too.
            EXPECT_TRUE(contains(logText(log), "delete_filename: " + path)) << logText(log);
        }
    }

    Logger log;
    // One Logger serves the three calls. Null and empty names are refused alike, before it could
    // matter that no such file exists.
    EXPECT_FALSE(FileSys::deleteFileUtf8(nullptr, &log));
    EXPECT_FALSE(FileSys::deleteFileAnsi("", &log));
    EXPECT_FALSE(FileSys::deleteFileWide(u"", &log));
    EXPECT_TRUE(contains(logText(log), "Cannot delete file, filename is null or empty"));

    // A dangling symlink is an entry of its own and goes; a directory is no file.
    const std::string link = dir.file("dangling");
    ASSERT_EQ(symlink("/nonexistent/x", link.c_str()), 0);
    EXPECT_TRUE(FileSys::deleteFileUtf8(link.c_str(), nullptr));
    // exists does not follow links, so this fails if the link is still there. A check through the
    // link would pass either way.
    EXPECT_FALSE(exists(link));
    EXPECT_FALSE(FileSys::deleteFileUtf8(dir.path().c_str(), nullptr));
    EXPECT_TRUE(exists(dir.path()));

    // A file that may not be read can still be deleted.
    const std::string locked = dir.file("locked");
    writeFileBytes(locked, "x");
    // Deleting an entry takes write permission on its directory, not on the file. A delete that
    // first opened the file for reading would fail here for an ordinary user.
    chmod(locked.c_str(), 0);
    EXPECT_TRUE(FileSys::deleteFileUtf8(locked.c_str(), nullptr));
}

TEST(FileSys, DeleteFailureIsExplained) {
    // Root ignores directory permissions.
    VT_RUN_UNPRIVILEGED();
    TempDir dir;
    const std::string sub = dir.file("ro");
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    writeFileBytes(sub + "/f", "x");
    // With 0500 the directory can be read and entered but not changed, so f is found and its
    // removal is refused.
    chmod(sub.c_str(), 0500);
    Logger log;
    EXPECT_FALSE(FileSys::deleteFileUtf8((sub + "/f").c_str(), &log));
    const std::string text = logText(log);
    EXPECT_TRUE(contains(text, "Cannot delete file")) << text;
    EXPECT_TRUE(contains(text, "DeleteFile: Access is denied.")) << text;
    // Write permission is given back so that f and the directory can be removed when the test
    // cleans up.
    chmod(sub.c_str(), 0700);
}

TEST(FileSys, WholeFileWriters) {
    TempDir dir;
    const std::string a = dir.file("a.bin");
    writeFileBytes(a, "old content");
    EXPECT_TRUE(FileSys::writeFileAnsi(a.c_str(), nullptr, 0, nullptr));
    EXPECT_EQ(readFileBytes(a), "") << "nothing to write leaves an empty file";
    // The length decides, not the pointer: three bytes are at hand, but 0 asks for none of them,
    // and the call still succeeds.
    EXPECT_TRUE(FileSys::writeFileAnsi(a.c_str(), "abc", 0, nullptr));
    EXPECT_EQ(readFileBytes(a), "");

    struct Case {
        const char *what;
        std::string name;
        int form; // 0 UTF-8, 1 wide, 2 XString, 3 ANSI, 4 DataBuffer
    };
    const Case cases[] = {
        {"UTF-8", kJapanese + "-u.bin", 0},   {"wide", kJapanese + "-w.bin", 1},
        {"XString", kJapanese + "-x.bin", 2}, {"ANSI", "caf\xc3\xa9-a.bin", 3},
        {"DataBuffer", "db.bin", 4},
    };
    // The explicit length keeps the NUL, at which the plain constructor would stop: 5 + 1 + 4 + 1
    // + 4 = 15 bytes. Together with the byte 0xFF it shows that the data is not treated as text.
    const std::string payload("bytes\0with\xffzero", 15);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file(c.name);
        XString xs = x(path);
        std::u16string w = wide(path);
        DataBuffer db = vantrel::test::fromBytes(payload);
        // The first round creates the file, the second replaces an existing one. Appending by
        // mistake would show as a doubled payload.
        for (int round = 0; round < 2; ++round) {
            bool ok =
                c.form == 0
                    ? FileSys::writeFileUtf8(path.c_str(), payload.data(), payload.size(), nullptr)
                : c.form == 1
                    ? FileSys::writeFileWide(w.c_str(), payload.data(), payload.size(), nullptr)
                : c.form == 2 ? FileSys::writeFileX(xs, payload.data(), payload.size(), nullptr)
                : c.form == 3
                    ? FileSys::writeFileAnsi(xs.getAnsi(), payload.data(), payload.size(), nullptr)
                    : FileSys::writeFileFromDb(path.c_str(), db, nullptr);
            EXPECT_TRUE(ok);
            EXPECT_EQ(readFileBytes(path), payload);
        }
    }
    // The six are a.bin and one file for each of the five cases.
    EXPECT_EQ(entryCount(dir.path()), 6) << "no temporary files remain";

    EXPECT_TRUE(FileSys::writeFile2Utf8(a.c_str(), "one,", 4, "two", 3, nullptr));
    EXPECT_EQ(readFileBytes(a), "one,two");
    // Either block may be missing. With no first block the file holds just the second.
    EXPECT_TRUE(FileSys::writeFile2Ansi(a.c_str(), nullptr, 0, "two", 3, nullptr));
    EXPECT_EQ(readFileBytes(a), "two");
    std::u16string wa = wide(a);
    // A null block counts as empty, even though its length here says 5.
    EXPECT_TRUE(FileSys::writeFile2Wide(wa.c_str(), "one", 3, nullptr, 5, nullptr));
    EXPECT_EQ(readFileBytes(a), "one");

    // Without a file name each writer fails, whether the name is null or empty.
    EXPECT_FALSE(FileSys::writeFileUtf8(nullptr, "x", 1, nullptr));
    EXPECT_FALSE(FileSys::writeFileAnsi("", "x", 1, nullptr));
    EXPECT_FALSE(FileSys::writeFile2Utf8("", "x", 1, "y", 1, nullptr));
}

TEST(FileSys, WriterFailuresKeepTheOldFileAndSayWhy) {
    TempDir dir;
    struct Case {
        const char *what;
        std::string path;
        int form; // 0 ANSI-convertible UTF-8, 1 wide, 2 two blocks
        std::vector<std::string> logged;
    };
    // The one-block writers log twice: the failed open and then the incomplete write. For UTF-8
    // paths that fit ANSI the second message has number (7) and the label filename, for the others
    // (6) and utf8Filename. The wide form logs (6) even for a path that would fit ANSI.
    const Case cases[] = {
        {"a directory as the target",
         dir.path(),
         0,
         {"Failed to open file (2)", "Failed to write complete file (7)",
          "osErrorInfo: Access is denied."}},
        {"a missing directory",
         dir.file("none/x.bin"),
         0,
         {"Failed to write complete file (7)", "filename: " + dir.file("none/x.bin")}},
        {"beyond ANSI, missing directory",
         dir.file(kJapanese + "/x.bin"),
         0,
         {"Failed to open file (3)", "Failed to write complete file (6)",
          "utf8Filename: " + dir.file(kJapanese + "/x.bin")}},
        {"wide, missing directory",
         dir.file("none/y.bin"),
         1,
         {"Failed to write complete file (6)"}},
        {"two blocks, missing directory", dir.file("none/z.bin"), 2, {"Failed to open file (2)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Logger log;
        std::u16string w = wide(c.path);
        bool ok = c.form == 0   ? FileSys::writeFileUtf8(c.path.c_str(), "x", 1, &log)
                  : c.form == 1 ? FileSys::writeFileWide(w.c_str(), "x", 1, &log)
                                : FileSys::writeFile2Utf8(c.path.c_str(), "x", 1, "y", 1, &log);
        EXPECT_FALSE(ok);
        const std::string text = logText(log);
        for (const auto &part : c.logged)
            EXPECT_TRUE(contains(text, part)) << part << "\n" << text;
    }
    // A failed write must leave nothing in the directory, neither a partial target nor a temporary
    // file.
    EXPECT_EQ(entryCount(dir.path()), 0);
}

TEST(FileSys, Appending) {
    TempDir dir;
    const std::string path = dir.file("app.log");
    XString xs = x(path);
    // With length 0 an append reports success without creating the file. The whole-file writers
    // differ: for them length 0 leaves an empty file.
    EXPECT_TRUE(FileSys::appendFileX(xs, nullptr, 0, nullptr));
    EXPECT_TRUE(FileSys::appendFileAnsi(path.c_str(), "abc", 0, nullptr));
    EXPECT_FALSE(exists(path)) << "nothing to append touches nothing";

    // The first real append creates the file and the next one adds to its end, although the two go
    // through different forms of the path.
    EXPECT_TRUE(FileSys::appendFileX(xs, "one\r\n", 5, nullptr));
    EXPECT_TRUE(FileSys::appendFileAnsi(path.c_str(), "two\r\n", 5, nullptr));
    EXPECT_EQ(readFileBytes(path), "one\r\ntwo\r\n");

    Logger log;
    EXPECT_FALSE(FileSys::appendFileAnsi(dir.file("none/x").c_str(), "x", 1, &log));
    EXPECT_TRUE(contains(logText(log), "Failed to open file (2)"));
    XString empty;
    // An empty path fails once there is something to append.
    EXPECT_FALSE(FileSys::appendFileX(empty, "x", 1, nullptr));
}

TEST(FileSys, ValidFilenames) {
    struct Case {
        const char *what;
        const char *name;
        const char *error; // null: valid
    };
    // Only certain characters are refused. Colons, slashes and .. components pass, so a name
    // accepted here may still point anywhere; isSafeRelativePath, tested next, looks at the path's
    // structure. The order of the rules decides which message appears: in "a|<b" the bar comes
    // first in the name, yet '<' is reported.
    const Case cases[] = {
        {"plain", "report.txt", nullptr},
        {"full path with colon and both slashes", "C:\\dir/sub\\f.txt", nullptr},
        {"dot-dot passes: no traversal guard", "../../etc/passwd", nullptr},
        {"less-than", "a<b", "Filename cannot contain a '<'"},
        {"greater-than", "a>b", "Filename cannot contain a '>'"},
        {"double quote", "a\"b", "Filename cannot contain a double-quote character"},
        {"question mark", "a?b", "Filename cannot contain a question-mark character"},
        {"star", "*.txt", "Filename cannot contain a * character"},
        {"bar", "a|b", "Filename cannot contain a | character"},
        {"first rule wins", "a|<b", "Filename cannot contain a '<'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Logger log;
        EXPECT_EQ(FileSys::isValidFilename(c.name, &log), c.error == nullptr);
        if (c.error) {
            EXPECT_TRUE(contains(logText(log), c.error)) << logText(log);
        }
    }
    // The loop looks only for the expected message. This fresh log shows that no second one comes
    // with it.
    Logger log;
    EXPECT_FALSE(FileSys::isValidFilename("a|<b", &log));
    EXPECT_FALSE(contains(logText(log), "| character")) << "only the first problem is reported";
    EXPECT_FALSE(FileSys::isValidFilename(nullptr, nullptr));
}

TEST(FileSys, SafeRelativePaths) {
    struct Case {
        const char *what;
        std::string name;
        const char *error; // null: safe
    };
    // Both slashes separate components, and .. is refused only as a whole component:
    // "a..b/..c/d.." passes, "a/.." does not. A letter followed by a colon counts as a drive even
    // without a slash after it, as in "c:x". Control characters are refused anywhere in the name,
    // including 0x7F.
    const Case cases[] = {
        {"plain", "a.txt", nullptr},
        {"nested", "dir/sub\\file.txt", nullptr},
        {"dots inside names", "a..b/..c/d..", nullptr},
        {"single dot", "./a/./b", nullptr},
        {"directory entry", "dir/", nullptr},
        {"non-ASCII", kJapanese + "/x", nullptr},
        {"empty", "", "Filename is empty"},
        {"absolute", "/etc/passwd", "Filename is an absolute path"},
        {"absolute with backslash", "\\windows\\x", "Filename is an absolute path"},
        {"network share", "\\\\server\\share", "Filename is an absolute path"},
        {"drive letter", "C:\\x", "Filename begins with a drive letter"},
        {"drive-relative", "c:x", "Filename begins with a drive letter"},
        {"leading dot-dot", "../x", "Filename contains a .. component"},
        {"inner dot-dot", "a/../../x", "Filename contains a .. component"},
        {"backslash dot-dot", "a\\..\\x", "Filename contains a .. component"},
        {"trailing dot-dot", "a/..", "Filename contains a .. component"},
        {"only dot-dot", "..", "Filename contains a .. component"},
        {"NUL", std::string("a\0/../x", 7), "Filename contains a NUL character"},
        {"newline", "a\nb", "Filename contains a control character"},
        {"escape", "a\x1b[2Jb", "Filename contains a control character"},
        {"delete", "a\x7f", "Filename contains a control character"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Logger log;
        // The length goes along with the pointer. Read as a C string, the seven bytes "a\0/../x"
        // would end after the 'a' and be accepted.
        EXPECT_EQ(FileSys::isSafeRelativePath(c.name.data(), c.name.size(), &log),
                  c.error == nullptr);
        XString xs = x(c.name);
        EXPECT_EQ(FileSys::isSafeRelativePathX(xs, nullptr), c.error == nullptr);
        if (c.error) {
            EXPECT_TRUE(contains(logText(log), c.error)) << logText(log);
        }
    }
    // A null name is refused even when the length claims three bytes.
    EXPECT_FALSE(FileSys::isSafeRelativePath(nullptr, 3, nullptr));
}

TEST(FileSys, TemporaryFilesAreCreatedExclusively) {
    TempDir dir;
    struct Case {
        const char *what;
        std::string base;
        const char *pattern; // after the directory
    };
    // An underscore and four characters from A-Z and 0-9 go in before the last extension, so
    // "a.b.c" turns into something like a.b_7K2Q.c. A base without an extension gets .tmp, and an
    // empty base becomes x.
    const Case cases[] = {
        {"with extension", "report.txt", "report_[A-Z0-9]{4}\\.txt"},
        {"without extension", "data", "data_[A-Z0-9]{4}\\.tmp"},
        {"empty", "", "x_[A-Z0-9]{4}\\.tmp"},
        {"several dots", "a.b.c", "a\\.b_[A-Z0-9]{4}\\.c"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        XString base = x(c.base);
        // The directory may come with or without a separator at its end. One is added only if it
        // is missing, and a trailing backslash stays as it is in the returned name.
        for (const std::string &d : {dir.path(), dir.path() + "/", dir.path() + "\\"}) {
            XString dirX = x(d), out;
            ASSERT_TRUE(FileSys::makeTempFilename(base, dirX, out));
            const std::string name = out.getUtf8();
            const std::string sep = d == dir.path() ? "/" : "";
            // Dots and backslashes of the directory are escaped, because in the regular expression
            // they would otherwise match any character or change the meaning of the next one.
            EXPECT_TRUE(std::regex_match(
                name,
                std::regex(std::regex_replace(d + sep, std::regex("[\\\\.]"), "\\$&") + c.pattern)))
                << name;
            struct stat st {};
            // The returned name can contain a backslash, which stat would take as part of a file
            // name, so the path is converted first.
            ASSERT_EQ(stat(toSystemPath(name.c_str()).c_str(), &st), 0) << "the file is made";
            // The file already exists when the name comes back, empty and with access for its
            // owner only. That reserves the name for the caller.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_EQ(st.st_size, 0);
        }
    }

    // Many names in one directory never repeat.
    std::set<std::string> names;
    StringBuffer sb;
    for (int i = 0; i < 300; ++i) {
        // The call replaces the text in sb. If it appended, the strings would all differ by length
        // and the count of distinct names below would prove nothing.
        ASSERT_TRUE(FileSys::getTempFilenameInDir("n", dir.path().c_str(), sb));
        names.insert(sb.getString());
    }
    EXPECT_EQ(names.size(), 300u);

    XString base = x("b.dat"), none = x(dir.file("none")), out;
    EXPECT_FALSE(FileSys::makeTempFilename(base, none, out)) << "a missing directory";
}

TEST(FileSys, EmptyDirectoryMeansTheTemporaryDirectory) {
    TempDir dir;
    const char *old = getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer from getenv. Afterwards old
    // serves only to tell whether the variable was set.
    const std::string saved = old ? old : "";
    setenv("TMPDIR", dir.path().c_str(), 1);

    XString base = x("t.txt"), empty, out;
    EXPECT_TRUE(FileSys::makeTempFilename(base, empty, out));
    // rfind with position 0 can match only at the start, so a result of 0 means that the text
    // begins with the prefix.
    EXPECT_EQ(std::string(out.getUtf8()).rfind(dir.path() + "/t_", 0), 0u) << out.getUtf8();
    EXPECT_TRUE(FileSys::getTempFilenameX(empty, base, out));
    EXPECT_TRUE(FileSys::getTempFilenameInTempDir(base, out));
    EXPECT_EQ(std::string(out.getUtf8()).rfind(dir.path() + "/t_", 0), 0u);
    StringBuffer sb("prefix:");
    EXPECT_TRUE(FileSys::getTempFilename("u", sb));
    // getTempFilename appends to the buffer and keeps "prefix:", while getTempFilenameInDir below
    // replaces what was there.
    EXPECT_EQ(std::string(sb.getString()).rfind("prefix:" + dir.path() + "/u_", 0), 0u);
    StringBuffer replaced("old");
    EXPECT_TRUE(FileSys::getTempFilenameInDir("v", "", replaced));
    EXPECT_EQ(std::string(replaced.getString()).rfind(dir.path() + "/v_", 0), 0u);
    // Each of the five calls above created one file, and all of them landed in the directory named
    // by TMPDIR.
    EXPECT_EQ(entryCount(dir.path()), 5);

    XString tempDir;
    FileSys::getTempDir(tempDir);
    // The directory comes back with a slash at its end, so a file name can be put right after it.
    EXPECT_EQ(std::string(tempDir.getUtf8()), dir.path() + "/");

    // The checks above are EXPECTs, which do not end the test early, so a failed check does not
    // keep the variable from being restored. Later tests in this process would otherwise use a
    // directory that is gone.
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST(FileSys, WriteTempFile) {
    TempDir dir;
    XString d = x(dir.path()), base = x("msg.eml"), out;
    Logger log;
    ASSERT_TRUE(FileSys::writeTempFile(d, base, "hello", 5, out, &log));
    EXPECT_EQ(readFileBytes(out.getUtf8()), "hello");
    XString out2;
    // Nothing to write still makes a file. It gets a name of its own although directory and base
    // are the same as before.
    ASSERT_TRUE(FileSys::writeTempFile(d, base, nullptr, 0, out2, &log));
    EXPECT_EQ(readFileBytes(out2.getUtf8()), "");
    EXPECT_FALSE(out.equalsX(out2));

    XString none = x(dir.file("none")), out3 = x("unchanged");
    EXPECT_FALSE(FileSys::writeTempFile(none, base, "x", 1, out3, &log));
    EXPECT_TRUE(contains(logText(log), "Failed to create a temporary file"));
    // On failure the output keeps its old value, so callers have to go by the return value and not
    // by whether a name is present.
    EXPECT_TRUE(out3.equalsUtf8("unchanged"));
}

TEST(FileSys, DirectoryTrees) {
    TempDir dir;
    const std::string cwd = std::filesystem::current_path().string();
    Logger log;

    // Mixed, doubled and trailing separators are used on purpose. The path has to come out as
    // a/b/c below the temporary directory.
    const std::string tree = dir.path() + "\\a//b/\\c/";
    EXPECT_TRUE(createDirectoryTree(tree.c_str(), &log));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("a/b/c")));
    EXPECT_TRUE(createDirectoryTree(tree.c_str(), &log)) << "existing directories are fine";
    // The .. component leads back out of a, so d is made next to it and not inside it.
    EXPECT_TRUE(ensureDirectory((dir.path() + "/a/../d").c_str(), &log));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("d")));
    EXPECT_EQ(std::filesystem::current_path().string(), cwd) << "the current directory stays";

    // The last separator of either kind splits off the file name: "e/f\g.txt" needs the directory
    // e/f, and g.txt itself is not created.
    EXPECT_TRUE(ensureDirectoryForFile((dir.path() + "/e/f\\g.txt").c_str(), &log));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("e/f")));
    EXPECT_FALSE(exists(dir.file("e/f/g.txt")));
    const int before = entryCount(cwd);
    EXPECT_TRUE(ensureDirectoryForFile("bare-name.txt", &log));
    EXPECT_EQ(entryCount(cwd), before) << "a bare name needs no directory";
    // The directory of this path is the root, which exists, so nothing has to be made.
    EXPECT_TRUE(ensureDirectoryForFile("/root-file", &log));
    EXPECT_FALSE(ensureDirectoryForFile(nullptr, &log));
    EXPECT_FALSE(createDirectoryTree(nullptr, &log));

    // A file where a directory should be.
    writeFileBytes(dir.file("file"), "x");
    Logger fail;
    // The walk gets as far as the regular file and fails there, so the message comes from trying
    // to create a directory under that name.
    EXPECT_FALSE(createDirectoryTree((dir.path() + "/file/sub").c_str(), &fail));
    std::string text = logText(fail);
    EXPECT_TRUE(contains(text, "Failed to create directory")) << text;
    EXPECT_TRUE(contains(text, "path: " + dir.path() + "/file")) << text;
    EXPECT_TRUE(contains(text, "CreateDirectory: The file already exists.")) << text;

    Logger ansiLog;
    // The ANSI form also refuses names with characters that isValidFilename rejects, and does so
    // before it creates anything, as the missing "h|i" shows.
    EXPECT_FALSE(
        FileSys::ensureDirectoryForFileAnsi((dir.path() + "/h|i/j.txt").c_str(), &ansiLog));
    EXPECT_TRUE(contains(logText(ansiLog), "Filename cannot contain a | character"));
    EXPECT_FALSE(exists(dir.file("h|i")));
    // The byte 0xE9 is é in code page 1252. On disk the name has to appear in UTF-8, as the two
    // bytes C3 A9.
    EXPECT_TRUE(
        FileSys::ensureDirectoryForFileAnsi((dir.path() + "/k\xe9/l.txt").c_str(), &ansiLog));
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("k\xc3\xa9")));
    EXPECT_FALSE(FileSys::ensureDirectoryForFileAnsi(nullptr, &ansiLog));
}

TEST(FileSys, EnterOrCreateDirectoryTakesOneComponent) {
    TempDir dir;
    struct Case {
        const char *what;
        const char *name;
        bool ok;
    };
    // The name must be one component, so both kinds of slash are refused. A colon is allowed: "c:"
    // becomes an ordinary directory.
    const Case cases[] = {
        {"null", nullptr, false},
        {"empty", "", false},
        {"backslash", "a\\b", false},
        {"slash", "a/b", false},
        {"colon is a name character", "c:", true},
        {"plain", "plain", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // walk goes in as the current place and comes back one level deeper. When the name is
        // refused it stays as it was, so a caller can go on from the same directory.
        std::string walk = dir.path();
        Logger log;
        EXPECT_EQ(enterOrCreateDirectory(walk, c.name, &log), c.ok);
        if (c.ok) {
            EXPECT_EQ(walk, dir.path() + "/" + c.name);
            EXPECT_TRUE(std::filesystem::is_directory(walk));
        } else {
            EXPECT_EQ(walk, dir.path());
            EXPECT_TRUE(contains(logText(log), "Cannot set directory, bad path"));
            // A null name is logged as the word null, while an empty one leaves nothing after
            // "path: ".
            EXPECT_TRUE(contains(logText(log), std::string("path: ") + (c.name ? c.name : "null")));
        }
    }
}

TEST(FileSys, PathOperations) {
    TempDir dir;
    writeFileBytes(dir.file("a"), "A");
    writeFileBytes(dir.file("b"), "B");
    XString a = x(dir.file("a")), b = x(dir.file("b")), c = x(dir.file(kJapanese));
    // Moving does not overwrite: the target exists, so b keeps its content and a stays available
    // for the next move.
    EXPECT_FALSE(FileSys::moveFile(a, b));
    EXPECT_EQ(readFileBytes(dir.file("b")), "B");
    EXPECT_TRUE(FileSys::moveFile(a, c));
    EXPECT_EQ(readFileBytes(dir.file(kJapanese)), "A");
    // With true as the last argument an existing target makes the copy fail; with false it is
    // overwritten.
    EXPECT_FALSE(FileSys::copyFile(c, b, true));
    EXPECT_TRUE(FileSys::copyFile(c, b, false));
    EXPECT_EQ(readFileBytes(dir.file("b")), "A");
    EXPECT_TRUE(FileSys::setFileAttributes(b, kFileAttributeReadonly));
    EXPECT_EQ(getFileAttributes(dir.file("b").c_str()) & kFileAttributeReadonly,
              kFileAttributeReadonly);
    // The read-only attribute set above does not keep the file from being deleted. The second call
    // fails because the file is gone by then.
    EXPECT_TRUE(FileSys::deleteFile(b));
    EXPECT_FALSE(FileSys::deleteFile(b));

    XString sub = x(dir.file("sub"));
    EXPECT_TRUE(FileSys::createDirectory(sub));
    // Unlike createDirectoryTree, this call treats a directory that already exists as a failure.
    EXPECT_FALSE(FileSys::createDirectory(sub));
    EXPECT_TRUE(FileSys::removeDirectory(sub));

    XString rel = x("x/../y.txt"), base = x(dir.path()), full;
    // No directory x exists, so x/.. has to be worked out from the text of the path alone.
    FileSys::getFullPathnameRelativeTo(rel, base, full);
    EXPECT_TRUE(full.equalsUtf8((dir.path() + "/y.txt").c_str())) << full.getUtf8();
    FileSys::getFullPathname(rel, full);
    EXPECT_EQ(std::string(full.getUtf8()), std::filesystem::current_path().string() + "/y.txt");
    XString empty, kept = x("kept");
    FileSys::getFullPathname(empty, kept);
    EXPECT_TRUE(kept.equalsUtf8("")) << "an empty path comes back unchanged";
    // Input and output are the same object here, so the result must not be built in a string that
    // was cleared before it was read.
    FileSys::getFullPathname(rel, rel);
    EXPECT_TRUE(rel.beginsWithUtf8("/"));

    XString cwd, exe;
    FileSys::getCurrentDir(cwd);
    EXPECT_EQ(std::string(cwd.getUtf8()), std::filesystem::current_path().string());
    FileSys::getExePath(exe);
    // On Linux this link in /proc names the running program, which gives a second source to
    // compare with.
    EXPECT_EQ(std::string(exe.getUtf8()), std::filesystem::read_symlink("/proc/self/exe").string());

    // A path with a NUL inside names no file.
    XString withNul;
    const char16_t units[] = {u'a', 0, u'b'};
    withNul.setFromUnicode2(units, 3);
    // Cut at the NUL, the path would be "a" in the current directory. Both calls have to fail
    // instead of creating that entry.
    EXPECT_FALSE(FileSys::createDirectory(withNul));
    EXPECT_FALSE(FileSys::writeFileX(withNul, "x", 1, nullptr));
}

TEST(FileSys, DeleteDirectoryContents) {
    TempDir dir;
    const std::string top = dir.file("caf\xc3\xa9");
    std::filesystem::create_directories(top + "/x/y");
    writeFileBytes(top + "/x/y/z", "z");
    writeFileBytes(dir.file("keep"), "k");
    // The link points to a file outside the tree being emptied. Only the link may go; its target
    // is checked below.
    ASSERT_EQ(symlink(dir.file("keep").c_str(), (top + "/x/link").c_str()), 0);
    // This form takes the path in ANSI, with é as the single byte E9. The UTF-8 form follows
    // further down with the same directory.
    FileSys::deleteDirectoryContents((dir.path() + "/caf\xe9").c_str());
    // The directory itself stays and is merely empty; it is used again below.
    EXPECT_EQ(entryCount(top), 0);
    EXPECT_EQ(readFileBytes(dir.file("keep")), "k");

    std::filesystem::create_directories(top + "/again");
    FileSys::deleteDirectoryContentsUtf8(top.c_str());
    EXPECT_EQ(entryCount(top), 0);
    // A null path has to be accepted quietly, without a crash.
    FileSys::deleteDirectoryContents(nullptr);
}

TEST(FileSys, ReadsAWholeFileOfAnXStringPath) {
    TempDir dir;
    writeFileBytes(dir.file("f.bin"), std::string("a\0b", 3));
    DataBuffer out;
    // Old content shows that reading replaces the buffer instead of adding to it.
    out.append("stale", 5);
    XString path;
    path.setFromUtf8(dir.file("f.bin").c_str());
    Logger log;
    EXPECT_TRUE(FileSys::readFileX(path, out, &log));
    EXPECT_EQ(vantrel::test::bytesOf(out), std::string("a\0b", 3));

    path.setFromUtf8(dir.file("missing").c_str());
    EXPECT_FALSE(FileSys::readFileX(path, out, &log));
    // A failed read empties the buffer, so the bytes of the earlier file cannot be taken for the
    // result.
    EXPECT_EQ(out.getSize(), 0u);

    // Up to the NUL this is the path of the existing f.bin. A reader that stopped there would
    // succeed with a file other than the one named.
    const std::string cut = dir.file("f.bin") + std::string(1, '\0') + "x";
    path.setFromUtf8N(cut.data(), static_cast<int>(cut.size()));
    EXPECT_FALSE(FileSys::readFileX(path, out, &log));
    EXPECT_NE(logText(log).find("Path contains a NUL character"), std::string::npos);
}
