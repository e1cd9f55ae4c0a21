// The library's self-extractor stub under wine (32-bit, Debian's wine 8.0): executables that
// WriteExe made unpack themselves with -d DIR into a tree that diff -r finds equal to the
// source, plain or encrypted; a wrong password writes nothing; an autorun program starts in the
// target with its parameters.
#include "compress/exe/ExeImage.h"
#include "compress/sfx/SfxRuntime.h"
#include "compress/sfx/ZipToExe.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/digests/VantrelBzip2.h"
#include "foundation/log/LogNull.h"
#include "foundation/text/XString.h"
#include "include/compress/ClsZip2.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/SampleData.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipArchiveObject.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

namespace fs = std::filesystem;
namespace vt = vantrel::test;
using vantrel::XString;

namespace {

// Runs the program under wine in the prefix with the arguments; its exit code. Without a
// display, xvfb-run gives wine one where it is installed.
int underWine(const std::string &prefix, const std::string &exe,
              const std::vector<std::string> &args) {
    std::vector<std::string> argv;
    if (getenv("DISPLAY") == nullptr && !vt::findTool("xvfb-run").empty())
        argv = {"xvfb-run", "-a"};
    argv.insert(argv.end(), {"env", "WINEPREFIX=" + prefix, "WINEDEBUG=-all",
                             "WINEDLLOVERRIDES=mscoree,mshtml=", "timeout", "300", "wine", exe});
    argv.insert(argv.end(), args.begin(), args.end());
    return vt::runCommand(argv).exitCode;
}

// A small tree: nested folders, an empty file, text and incompressible data.
void makeTree(const std::string &root) {
    fs::create_directories(root + "/docs/deep/er");
    fs::create_directories(root + "/empty-dir");
    vt::writeFileBytes(root + "/readme.txt", "unpacked by the stub\r\n");
    vt::writeFileBytes(root + "/empty.bin", "");
    vt::writeFileBytes(root + "/docs/mixed.bin", vt::mixedSample(300000, 5));
    std::mt19937 random(9);
    std::string noise(70000, '\0');
    for (char &ch : noise)
        ch = static_cast<char>(random());
    vt::writeFileBytes(root + "/docs/deep/er/random.bin", noise);
    for (int i = 0; i < 30; ++i)
        vt::writeFileBytes(
            root + "/docs/deep/t" + std::to_string(i) + ".txt",
            std::string(static_cast<size_t>(i) * 97, static_cast<char>('a' + i % 26)));
}

// WriteExe of the tree with the settings applied by `set`.
template <class Set>
bool writeExe(const std::string &tree, const std::string &exe, Set &&set, std::string &log) {
    vt::ArchiveObject a;
    XString from = vt::xs(tree);
    a->put_AppendFromDir(from);
    XString pattern = vt::xs("*");
    int count = 0;
    if (!a->AppendFiles(pattern, true, nullptr, count)) {
        log = a.log();
        return false;
    }
    set(a.zip());
    XString target = vt::xs(exe);
    const bool ok = a->WriteExe(target, nullptr);
    log = a.log();
    return ok;
}

bool sameTree(const std::string &a, const std::string &b) {
    return vt::runCommand({"diff", "-r", a, b}).exitCode == 0;
}

class ExeWineSfx : public ::testing::Test {
protected:
    void SetUp() override {
        if (vt::findTool("wine").empty())
            GTEST_SKIP() << "wine not found; install the Debian packages wine and wine32:i386";
        m_prefix = m_dir.file("prefix");
    }
    void TearDown() override {
        if (!m_prefix.empty())
            vt::runCommand({"env", "WINEPREFIX=" + m_prefix, "wineserver", "-k"});
    }
    vt::TempDir m_dir;
    std::string m_prefix;
};

TEST_F(ExeWineSfx, UnpacksPlainAndEncryptedTrees) {
    const std::string tree = m_dir.file("tree");
    makeTree(tree);
    struct Case {
        const char *what;
        int encryption, keyLength;
    };
    for (const Case &c : {Case{"plain", 0, 0}, Case{"AES-128", 4, 128}, Case{"AES-256", 1, 256}}) {
        SCOPED_TRACE(c.what);
        const std::string exe = m_dir.file(std::string(c.what) + ".exe");
        std::string log;
        ASSERT_TRUE(writeExe(
            tree, exe,
            [&](vantrel::ClsZip2 &z) {
                z.put_Encryption(c.encryption);
                z.put_EncryptKeyLength(c.keyLength);
                if (c.encryption != 0)
                    z.SetPassword("s3cret pass");
            },
            log))
            << log;
        const std::string out = m_dir.file(std::string("out-") + c.what);
        std::vector<std::string> args{"-d", out};
        if (c.encryption != 0) {
            args.insert(args.end(), {"-p", "s3cret pass"});
            const std::string wrong = m_dir.file(std::string("wrong-") + c.what);
            EXPECT_EQ(underWine(m_prefix, exe, {"-d", wrong, "-p", "wrong"}), 2);
            EXPECT_FALSE(fs::exists(wrong));
            EXPECT_EQ(underWine(m_prefix, exe, {"-d", wrong}), 2);
            EXPECT_FALSE(fs::exists(wrong));
        }
        const int rc = underWine(m_prefix, exe, args);
        if (rc != 0 && c.encryption == 0 && !fs::exists(out))
            GTEST_SKIP() << "wine does not run 32-bit programs here; install the Debian package "
                            "wine32:i386";
        ASSERT_EQ(rc, 0);
        EXPECT_TRUE(sameTree(tree, out));
    }
}

// The autorun program is itself an executable of this library without interface: started in
// the target with "-d sub", it unpacks its marker into sub of its working directory.
TEST_F(ExeWineSfx, AutoRunStartsInTheTargetWithItsParameters) {
    const std::string innerTree = m_dir.file("inner-tree");
    fs::create_directories(innerTree);
    vt::writeFileBytes(innerTree + "/marker.txt", "the autorun program ran here");
    std::string log;
    const std::string outerTree = m_dir.file("outer-tree");
    fs::create_directories(outerTree);
    ASSERT_TRUE(writeExe(
        innerTree, outerTree + "/inner.exe",
        [](vantrel::ClsZip2 &z) { z.put_ExeNoInterface(true); }, log))
        << log;
    vt::writeFileBytes(outerTree + "/other.txt", "beside");
    const std::string exe = m_dir.file("outer.exe");
    ASSERT_TRUE(writeExe(
        outerTree, exe,
        [](vantrel::ClsZip2 &z) {
            XString run = vt::xs("inner.exe"), params = vt::xs("-d sub");
            z.put_AutoRun(run);
            z.put_AutoRunParams(params);
        },
        log))
        << log;
    const std::string out = m_dir.file("out");
    const int rc = underWine(m_prefix, exe, {"-d", out});
    if (rc != 0 && !fs::exists(out))
        GTEST_SKIP() << "wine does not run 32-bit programs here; install the Debian package "
                        "wine32:i386";
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(vt::readFileBytes(out + "/other.txt"), "beside");
    // The program was started, not waited for.
    const std::string marker = out + "/sub/marker.txt";
    for (int i = 0; i < 600 && !fs::exists(marker); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    vt::runCommand({"env", "WINEPREFIX=" + m_prefix, "wineserver", "-w"});
    EXPECT_EQ(vt::readFileBytes(marker), "the autorun program ran here");
}

// The stub carrying a Zip file that Python's zipfile made with the given member names (the
// member "bad.txt" gets a wrong CRC-32).
bool stubWithZip(const vt::TempDir &dir, const std::vector<std::string> &names,
                 const std::string &exe) {
    std::vector<std::string> argv{"python3", "-c", R"(import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for n in sys.argv[2:]:
        z.writestr(zipfile.ZipInfo(n), 'content of ' * 50 + n)
data = bytearray(open(sys.argv[1], 'rb').read())
at = data.find(b'bad.txt')
while at >= 0:
    for size, signature, crc in ((30, b'PK\x03\x04', 14), (46, b'PK\x01\x02', 16)):
        if at >= size and data[at - size:at - size + 4] == signature:
            data[at - size + crc] ^= 0xFF
    at = data.find(b'bad.txt', at + 1)
open(sys.argv[1], 'wb').write(data)
)",
                                  dir.file("crafted.zip")};
    argv.insert(argv.end(), names.begin(), names.end());
    if (vt::runCommand(argv).exitCode != 0)
        return false;
    vantrel::LogNull log;
    vantrel::DataBuffer packed;
    vantrel::SfxRuntime::getStub(packed);
    vantrel::DataBuffer stub;
    if (!vantrel::VantrelBzip2::uncompressBuffer(packed, stub, log))
        return false;
    vt::writeFileBytes(dir.file("stub.exe"), vt::bytesOf(stub));
    std::unique_ptr<vantrel::ExeImage> image(
        vantrel::ExeImage::loadFile(dir.file("stub.exe").c_str(), &log));
    vantrel::ZipToExe builder;
    return image &&
           builder.writeExe(image.get(), dir.file("crafted.zip").c_str(), exe.c_str(), &log);
}

// Names that leave the target, device names and a damaged member: the stub stops with exit
// code 1, writes nothing outside and leaves no partial file.
TEST_F(ExeWineSfx, RefusesUnsafeNamesAndDamagedData) {
    for (const char *name : {"../evil.txt", "/abs.txt", "a\\..\\..\\evil.txt", "sub/../../evil.txt",
                             "c:evil.txt", "CON.txt", "sub/aux", "bad.txt"}) {
        SCOPED_TRACE(name);
        vt::TempDir dir;
        const std::string exe = dir.file("x.exe");
        ASSERT_TRUE(stubWithZip(dir, {"first.txt", name}, exe));
        const std::string out = dir.file("deep/out");
        const int rc = underWine(m_prefix, exe, {"-d", out});
        if (rc != 1 && !fs::exists(out))
            GTEST_SKIP() << "wine does not run 32-bit programs here; install the Debian package "
                            "wine32:i386";
        EXPECT_EQ(rc, 1);
        // Only the first member, whole, and nothing beside the target.
        std::vector<std::string> found;
        for (const auto &e : fs::recursive_directory_iterator(dir.file("deep")))
            found.push_back(fs::relative(e.path(), dir.file("deep")).string());
        EXPECT_EQ(found, (std::vector<std::string>{"out", "out/first.txt"}));
        EXPECT_FALSE(fs::exists(dir.file("evil.txt")));
        EXPECT_FALSE(fs::exists("/abs.txt"));
    }
}

// A symlink planted in the target (wine shows it as a reparse point) is not written through.
TEST_F(ExeWineSfx, WritesNothingThroughAPlantedSymlink) {
    vt::TempDir dir;
    const std::string exe = dir.file("x.exe");
    ASSERT_TRUE(stubWithZip(dir, {"link/x.txt"}, exe));
    const std::string out = dir.file("out");
    fs::create_directories(out);
    fs::create_directories(dir.file("outside"));
    fs::create_directory_symlink(dir.file("outside"), out + "/link");
    EXPECT_EQ(underWine(m_prefix, exe, {"-d", out}), 1);
    EXPECT_TRUE(fs::is_empty(dir.file("outside")));
    // With a real directory in its place the same program unpacks.
    const std::string plain = dir.file("plain");
    fs::create_directories(plain + "/link");
    EXPECT_EQ(underWine(m_prefix, exe, {"-d", plain}), 0);
    EXPECT_TRUE(fs::exists(plain + "/link/x.txt"));
}

} // namespace
