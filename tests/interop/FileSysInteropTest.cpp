/*
 * Checks FileSys and ClsFileSys against outside programs: sha256sum for file contents, head for
 * files made elsewhere, iconv for encoded text. The temporary-name test starts this same test
 * binary twice as child processes, which run only the worker test and report through list files.
 * Environment variables tell a worker where to create its files and where to write its list.
 */
#include "foundation/files/FileSys.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/foundation/ClsFileSys.h"
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace vantrel;
using vantrel::test::runCommand;
using vantrel::test::TempDir;

namespace {

// The length is passed explicitly, as a count of UTF-8 bytes and not of characters.
XString x(const std::string &utf8) {
    XString s;
    s.setFromUtf8N(utf8.data(), static_cast<int>(utf8.size()));
    return s;
}

// The hexadecimal SHA-256 that sha256sum prints for a file, or for the bytes on its input.
std::string sha256OfFile(const std::string &path) {
    // The first 64 characters are the digest; the file name after it is cut off, so results for a
    // file and for piped bytes can be compared. The -- keeps a path from being taken as an option.
    auto r = runCommand({"sha256sum", "--", path});
    return r.exitCode == 0 ? r.output.substr(0, 64) : "sha256sum failed";
}

std::string sha256OfBytes(const std::string &bytes) {
    auto r = runCommand({"sha256sum"}, bytes);
    return r.exitCode == 0 ? r.output.substr(0, 64) : "sha256sum failed";
}

// The whole file read through FileSys: opened, sized and read in one loop.
bool readThroughFileSys(const std::string &path, std::string &out) {
    XString p = x(path);
    platform::File f = FileSys::openForReading(p, nullptr);
    if (!f.isOpen())
        return false;
    const int64_t size = FileSys::fileSize64(f, nullptr);
    if (size < 0)
        return false;
    out.assign(static_cast<size_t>(size), '\0');
    // A single read call must deliver the full size; a short read counts as failure. For an empty
    // file the expected result is 0.
    return f.read(out.data(), out.size()) == size;
}

const char *kWorkerDir = "VT_TEMP_WORKER_DIR";
const char *kWorkerList = "VT_TEMP_WORKER_LIST";
constexpr int kWorkerFiles = 1000;

} // namespace

TEST(FileSysInterop, NonAsciiNamesAndSizesReadBackEqual) {
    VT_REQUIRE_TOOL("sha256sum", "coreutils");
    TempDir dir;
    std::mt19937 rng(20240517);
    const size_t sizes[] = {0, 1, 64 * 1024, 5 * 1024 * 1024};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        std::string data(size, '\0');
        for (auto &b : data)
            b = static_cast<char>(rng());
        // Latin-1, CJK and an astral character in one name.
        const std::string name = "Gr\xc3\xbc\xc3\x9f"
                                 "e-\xe6\x97\xa5\xe6\x9c\xac-\xf0\x9f\x98\x80-" +
                                 std::to_string(size) + ".bin";
        const std::string path = dir.file(name);
        XString p = x(path);
        ASSERT_TRUE(FileSys::writeFileX(p, data.data(), data.size(), nullptr));
        EXPECT_EQ(sha256OfFile(path), sha256OfBytes(data)) << "written by FileSys";

        // A file of the same size written by another program reads back whole.
        const std::string other = dir.file("\xc3\xa9t\xc3\xa9-" + name);
        // The size and path reach the script as $1 and $2, with sh filling $0, so the non-ASCII
        // name is never parsed as shell text.
        auto made = runCommand({"sh", "-c", "head -c \"$1\" /dev/urandom > \"$2\"", "sh",
                                std::to_string(size), other});
        ASSERT_EQ(made.exitCode, 0);
        std::string back;
        ASSERT_TRUE(readThroughFileSys(other, back));
        EXPECT_EQ(back.size(), size);
        EXPECT_EQ(sha256OfBytes(back), sha256OfFile(other)) << "read by FileSys";
    }
}

// Runs only as a child of TwoProcessesNeverCollide: makes temporary files in the directory
// named by the environment and lists their names.
TEST(FileSysInterop, TempNameWorker) {
    const char *dir = getenv(kWorkerDir);
    const char *list = getenv(kWorkerList);
    // In an ordinary run of all tests the variables are unset and the worker skips itself.
    if (!dir || !list)
        GTEST_SKIP() << "runs as a child process of TwoProcessesNeverCollide";
    std::ofstream out(list);
    for (int i = 0; i < kWorkerFiles; ++i) {
        StringBuffer name;
        // The call must create the file as well as name it: nothing else here does, and the parent
        // later counts the files on disk.
        ASSERT_TRUE(FileSys::getTempFilenameInDir("shared.dat", dir, name)) << i;
        out << name.getString() << "\n";
    }
}

TEST(FileSysInterop, TwoProcessesNeverCollide) {
    VT_REQUIRE_TOOL("sh", "dash");
    TempDir dir;
    const std::string files = dir.file("files");
    std::filesystem::create_directory(files);
    // Resolved here because inside the shell /proc/self would name the shell.
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string run = std::string(kWorkerDir) + "=\"$2\" " + kWorkerList +
                            "=\"$3\" \"$1\" --gtest_filter=FileSysInterop.TempNameWorker";
    // Both workers go to the background before either wait, so they run at the same time in one
    // directory. Each wait returns that worker's status, and exit code 1 or 2 tells which one
    // failed. In the script $1 is the binary, $2 the shared directory, $3 and $4 the two lists.
    const std::string script = run + " >/dev/null & a=$!; " + std::string(kWorkerDir) + "=\"$2\" " +
                               kWorkerList +
                               "=\"$4\" \"$1\" --gtest_filter=FileSysInterop.TempNameWorker" +
                               " >/dev/null & b=$!; wait $a || exit 1; wait $b || exit 2";
    auto r =
        runCommand({"sh", "-c", script, "sh", exe, files, dir.file("list1"), dir.file("list2")});
    ASSERT_EQ(r.exitCode, 0) << "a worker failed to make its files";

    std::set<std::string> names;
    for (const char *list : {"list1", "list2"}) {
        std::ifstream in(dir.file(list));
        std::string line;
        int count = 0;
        while (std::getline(in, line)) {
            ++count;
            EXPECT_TRUE(names.insert(line).second) << "two processes made " << line;
        }
        // Catches a worker that exited with 0 without running its loop, for instance because the
        // test was skipped.
        EXPECT_EQ(count, kWorkerFiles) << list;
    }
    EXPECT_EQ(names.size(), 2u * kWorkerFiles);
    // Each file on disk must be in the lists, and the totals must both be 2000, so the two sets
    // are equal.
    size_t onDisk = 0;
    for (auto &e : std::filesystem::directory_iterator(files)) {
        EXPECT_EQ(names.count(e.path().string()), 1u) << e.path();
        ++onDisk;
    }
    EXPECT_EQ(onDisk, 2u * kWorkerFiles);
}

TEST(FileSysInterop, ReadTextFileOfIconvOutput) {
    VT_REQUIRE_TOOL("iconv", "libc-bin");
    TempDir dir;
    struct Case {
        const char *what;
        const char *iconvTarget;
        const char *charset;
        std::string text; // UTF-8
    };
    // The iconv target UTF-16LE writes no byte order mark, so reading it as utf-16 must assume
    // little-endian; the emoji takes a surrogate pair. In CP1252 the euro sign, dash and curly
    // quotes lie in 0x80 to 0x9F, where Latin-1 has control codes. The Shift_JIS text mixes
    // two-byte characters with ASCII and single-byte half-width katakana.
    const Case cases[] = {
        {"UTF-16LE", "UTF-16LE", "utf-16",
         "Gr\xc3\xbc\xc3\x9f"
         "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80 \xe2\x82\xac\r\nend"},
        {"CP1252", "CP1252", "windows-1252",
         "caf\xc3\xa9 \xe2\x80\x94 \xc2\xbd \xe2\x82\xac \xe2\x80\x9cquoted\xe2\x80\x9d"},
        {"SHIFT_JIS", "SHIFT_JIS", "shift_jis",
         "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe3\x83\x86\xe3\x82\xad\xe3\x82\xb9"
         "\xe3\x83\x88 ABC \xef\xbd\xb1\xef\xbd\xb2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto conv = runCommand({"iconv", "-f", "UTF-8", "-t", c.iconvTarget}, c.text);
        ASSERT_EQ(conv.exitCode, 0);
        const std::string path = dir.file(std::string("text-") + c.what + ".txt");
        vantrel::test::writeFileBytes(path, conv.output);
        ClsFileSys fs;
        XString p = x(path), cs = x(c.charset), out;
        ASSERT_TRUE(fs.ReadTextFile(p, cs, out));
        // Comparing with the original UTF-8 also proves that the CR LF in the first text is kept.
        EXPECT_EQ(std::string(out.getUtf8()), c.text);
    }
}
