// The self-extractor writers against tools we did not write: pefile on the carried stub,
// wrestool (icoutils) listing and extracting the resources, unzip -t on the archive inside,
// openssl enc for the AES of the password record and the encrypted archive, Python's zipfile,
// zlib and hashlib; WriteExe2 on /usr/bin/true read back by our reader and compared by diff -r.
#include "compress/sfx/SfxRuntime.h"
#include "compress/sfx/SfxShared.h"
#include "compress/sfx/SimpleArchive.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/digests/VantrelBzip2.h"
#include "foundation/log/LogNull.h"
#include "platform/files/BeneathDir.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/SampleData.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipArchiveObject.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace vt = vantrel::test;
using namespace vantrel;

namespace {

// Returns the first interpreter that can import pefile, or an empty string when neither can. The
// system python comes first because a distribution package installs pefile for it, while python3
// on the PATH may be another one.
std::string pefilePython() {
    for (const char *python : {"/usr/bin/python3", "python3"})
        if (vt::runCommand({python, "-c", "import pefile"}).exitCode == 0)
            return python;
    return {};
}

// 2 000 files in 20 folders: text of several sizes, some of it incompressible, some empty.
void makeTwoThousand(const std::string &root) {
    for (int d = 0; d < 20; ++d) {
        const std::string dir = root + "/d" + std::to_string(d);
        fs::create_directories(dir);
        for (int f = 0; f < 100; ++f) {
            // The file's number times 37, modulo 3001, gives lengths from 0 to 3000 that differ
            // for all 2000 files, since 3001 is prime: number 1 has 37 bytes, number 82 has 33
            // (3034 - 3001), and only number 0 is empty.
            const size_t size = static_cast<size_t>((d * 100 + f) * 37 % 3001);
            vt::writeFileBytes(dir + "/f" + std::to_string(f) + (f % 7 == 0 ? ".gz" : ".txt"),
                               vt::mixedSample(size, static_cast<uint32_t>(d * 100 + f)));
        }
    }
}

// Adds the whole tree below root; entry names come out relative to root, which the tests rely on
// when they compare with the source tree. The number of files found is dropped and only success is
// returned.
bool appendTree(vt::ArchiveObject &a, const std::string &root) {
    XString from = vt::xs(root), pattern = vt::xs("*");
    a->put_AppendFromDir(from);
    int count = 0;
    return a->AppendFiles(pattern, true, nullptr, count);
}

// Runs code with python3 -c, so args arrive from sys.argv[1] on. A failing script is recorded with
// EXPECT and its output still returned, so the caller's own comparison runs too.
std::string python(const std::string &code, const std::vector<std::string> &args = {}) {
    std::vector<std::string> argv{"python3", "-c", code};
    argv.insert(argv.end(), args.begin(), args.end());
    const vt::CommandResult r = vt::runCommand(argv);
    EXPECT_EQ(r.exitCode, 0) << code;
    return r.output;
}

TEST(SfxExeInterop, CarriedStubIsAReproducibleGuiProgram) {
    const std::string py = pefilePython();
    if (py.empty())
        GTEST_SKIP() << "python3 cannot import pefile; install the Debian package python3-pefile";
    // The stub is carried bzip2-compressed and must be unpacked before check-stub.py can load it
    // as a program file.
    DataBuffer packed;
    SfxRuntime::getStub(packed);
    DataBuffer stub;
    LogNull log;
    ASSERT_TRUE(VantrelBzip2::uncompressBuffer(packed, stub, log));
    vt::TempDir dir;
    vt::writeFileBytes(dir.file("stub.exe"), vt::bytesOf(stub));
    const vt::CommandResult r = vt::runCommand(
        {py, vt::dataPath("../../tools/sfx-stub/check-stub.py"), dir.file("stub.exe")});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "ok\n");
}

TEST(SfxExeInterop, TwoThousandFilesListExtractAndTest) {
    VT_REQUIRE_TOOL("wrestool", "icoutils");
    VT_REQUIRE_TOOL("unzip", "unzip");
    vt::TempDir dir;
    makeTwoThousand(dir.file("tree"));
    vt::ArchiveObject a;
    ASSERT_TRUE(appendTree(a, dir.file("tree")));
    XString title = vt::xs("Title"), caption = vt::xs("Caption"), params = vt::xs("-x"),
            run = vt::xs("setup.exe"), tempDir = vt::xs(dir.file("temp"));
    // WriteExe gets a temporary folder of its own, so the check after it can show that no working
    // file is left behind.
    fs::create_directories(dir.file("temp"));
    a->put_ExeTitle(title);
    a->put_ExeUnzipCaption(caption);
    a->put_AutoRunParams(params);
    a->put_AutoRun(run);
    a->put_ExeNoInterface(true);
    a->put_TempDir(tempDir);
    XString exe = vt::xs(dir.file("x.exe"));
    ASSERT_TRUE(a->WriteExe(exe, nullptr)) << a.log();
    EXPECT_TRUE(fs::is_empty(dir.file("temp")));
    const vt::CommandResult listed = vt::runCommand({"wrestool", "-l", dir.file("x.exe")});
    std::vector<std::string> names;
    // Type 10 is RCDATA; resources of other types are passed over. The five settings put on the
    // archive above give one name each and the Zip file the sixth, while the temporary folder
    // leaves no resource.
    for (const auto &f : vt::fieldsPerLine(listed.output))
        if (f.size() >= 2 && f[0] == "--type=10")
            names.push_back(f[1]);
    // The resource directory lists names sorted, as the format requires.
    EXPECT_EQ(names, (std::vector<std::string>{"--name='appTitle'", "--name='autoParams'",
                                               "--name='autorun'", "--name='noInterface'",
                                               "--name='progressCaption'", "--name='zip'"}))
        << listed.output;
    // With --raw wrestool prints the resource's bytes as they are, so its output is the Zip file
    // itself.
    const vt::CommandResult zip =
        vt::runCommand({"wrestool", "-x", "--raw", "-t10", "-n", "zip", dir.file("x.exe")});
    vt::writeFileBytes(dir.file("x.zip"), zip.output);
    const vt::CommandResult tested = vt::runCommand({"unzip", "-t", "-q", dir.file("x.zip")});
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    // 2020 entries are the 2000 files and the 20 folders d0 to d19, which get entries of their
    // own.
    EXPECT_EQ(python("import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).namelist()))",
                     {dir.file("x.zip")}),
              "2020\n");
}

// Rebuilds the encryption from outside: Python derives the key from the password alone, then
// openssl must produce the bytes of the check record and open the archive.
TEST(SfxExeInterop, EncryptedRecordAndArchiveMatchOpenssl) {
    VT_REQUIRE_TOOL("wrestool", "icoutils");
    VT_REQUIRE_TOOL("openssl", "openssl");
    VT_REQUIRE_TOOL("unzip", "unzip");
    vt::TempDir dir;
    vt::TempDir systemTemp;
    // TMPDIR points to an empty folder, so a file left in the system's temporary folder instead of
    // the one set on the archive would show up below.
    vt::EnvGuard tmp("TMPDIR", systemTemp.path().c_str());
    fs::create_directories(dir.file("temp"));
    vt::ArchiveObject a;
    a.addData("a.txt", std::string(5000, 'a'));
    a.addData("b/b.bin", vt::mixedSample(20000, 1));
    XString tempDir = vt::xs(dir.file("temp"));
    a->put_TempDir(tempDir);
    a->put_Encryption(4);
    // 100 is not an AES key length; the record read further down shows that it was raised to 128.
    a->put_EncryptKeyLength(100);
    // The two escaped bytes are an a with umlaut in UTF-8, so a key made from the password in
    // another encoding would not match.
    const char *password = "p\xc3\xa4ss word";
    a->SetPassword(password);
    XString exe = vt::xs(dir.file("e.exe"));
    ASSERT_TRUE(a->WriteExe(exe, nullptr)) << a.log();
    EXPECT_TRUE(fs::is_empty(dir.file("temp")));
    EXPECT_TRUE(fs::is_empty(systemTemp.path()));
    const std::string record =
        vt::runCommand({"wrestool", "-x", "--raw", "-t10", "-n", "encrypted", dir.file("e.exe")}).output;
    // Four bytes of key length, then two AES blocks of 16 bytes.
    ASSERT_EQ(record.size(), 36u);
    // Read as little-endian this is 0x80, a key length of 128 bits.
    EXPECT_EQ(vt::toHex(record.substr(0, 4)), "80000000");
    // EasyCrypt's key: MD5 of the password, then MD5 of its base64.
    const std::string key = python(
        "import base64, hashlib, sys; p = sys.argv[1].encode(); "
        "print(hashlib.md5(p).hexdigest() + hashlib.md5(base64.b64encode(p)).hexdigest(), end='')",
        {password});
    vt::writeFileBytes(dir.file("check.txt"), sfx::kExeCheckText);
    const std::string zeros(32, '0');
    // The key has 64 hex digits, 32 bytes from two MD5 values, so the check text is sealed with
    // AES-256 although the record names 128 bits for the archive.
    const vt::CommandResult sealed = vt::runCommand(
        {"openssl", "enc", "-aes-256-cbc", "-K", key, "-iv", zeros, "-in", dir.file("check.txt")});
    ASSERT_EQ(sealed.exitCode, 0);
    // A CBC block depends only on what comes before it, so blocks that openssl writes after the
    // first 32 bytes do not disturb the comparison.
    EXPECT_EQ(vt::toHex(sealed.output.substr(0, 32)), vt::toHex(record.substr(4)));
    // The archive: one AES-128 run over the whole Zip file.
    vt::writeFileBytes(
        dir.file("zip.enc"),
        vt::runCommand({"wrestool", "-x", "--raw", "-t10", "-n", "zip", dir.file("e.exe")}).output);
    // AES-128 takes the first 32 hex digits, which are the MD5 of the password itself. openssl
    // checks the padding at the end, so a wrong key would usually fail here already.
    const vt::CommandResult opened =
        vt::runCommand({"openssl", "enc", "-d", "-aes-128-cbc", "-K", key.substr(0, 32), "-iv",
                        zeros, "-in", dir.file("zip.enc"), "-out", dir.file("inner.zip")});
    ASSERT_EQ(opened.exitCode, 0);
    EXPECT_EQ(vt::runCommand({"unzip", "-t", "-q", dir.file("inner.zip")}).exitCode, 0);
    // Bit 0 of a Zip entry's flags marks it as encrypted. It must be clear for both entries,
    // because the encryption lies around the Zip file and not inside it.
    EXPECT_EQ(python("import sys, zipfile\n"
                     "z = zipfile.ZipFile(sys.argv[1])\n"
                     "print(sorted(i.filename for i in z.infolist()), "
                     "[i.flag_bits & 1 for i in z.infolist()])",
                     {dir.file("inner.zip")}),
              "['a.txt', 'b/b.bin'] [0, 0]\n");
}

// Parses an unencrypted simple archive after `offset` bytes of stub in Python: every deflated
// chunk inflates with zlib.decompress(c, -15), a stored one carries bit 31, and the chunks of
// each file make its content. Prints "name size sha256 deflated stored" per file.
const char *kSimpleArchiveReport = R"(import hashlib, struct, sys, zlib
data = open(sys.argv[1], 'rb').read()[int(sys.argv[2]):]
pos = 8 + 6
while True:
    n, = struct.unpack_from('<H', data, pos); pos += 2
    if n == 0: break
    pos += n; v, = struct.unpack_from('<H', data, pos); pos += 2 + v
while True:
    tag, kind = struct.unpack_from('<IB', data, pos); pos += 5
    assert tag == 0x6D27E59B
    if kind == 0: break
    n, = struct.unpack_from('<H', data, pos); pos += 2
    name = data[pos:pos + n].decode(); pos += n + 12
    if kind == 1: continue
    body = b''; deflated = stored = 0
    while True:
        h, = struct.unpack_from('<I', data, pos); pos += 4
        if h == 0: break
        c = data[pos:pos + (h & 0x7FFFFFFF)]; pos += h & 0x7FFFFFFF
        if h & 0x80000000: body += c; stored += 1
        else: body += zlib.decompress(c, -15); deflated += 1
    print(name, len(body), hashlib.sha256(body).hexdigest(), deflated, stored)
)";

// Unpacks with our own reader, step by step: find the archive behind the stub, read header and
// settings, check the password, then extract. The title is copied out before the password is set,
// which shows that settings can be read without it. A failing step gives false.
bool unpackWithReader(const std::string &exe, const std::string &dir, const char *password,
                      std::string *appTitle) {
    platform::File file;
    if (!file.openForRead(exe.c_str()))
        return false;
    SaFileInput input(file);
    SimpleArchive a;
    // The archive gets a pointer to input, which is declared earlier and so outlives it.
    a.setInput(&input);
    if (!a.findStart() || !a.readHeader() || !a.readSettings())
        return false;
    StringBuffer title;
    a.getSetting("appTitle", title);
    *appTitle = title.getString();
    if (a.isEncrypted()) {
        a.setPassword(password);
        if (!a.checkPassword())
            return false;
    }
    fs::create_directories(dir);
    platform::BeneathDir target;
    if (!target.open(dir.c_str()))
        return false;
    LogNull log;
    bool finished = false;
    while (!finished)
        if (!a.unpackNext(target, finished, nullptr, log))
            return false;
    return true;
}

TEST(SimpleArchiveInterop, WriteExe2OnTrueUnpacksEqual) {
    VT_REQUIRE_TOOL("diff", "diffutils");
    const std::string stub = "/usr/bin/true";
    if (!fs::exists(stub))
        GTEST_SKIP() << "no /usr/bin/true (coreutils)";
    vt::TempDir dir;
    const std::string tree = dir.file("tree");
    makeTwoThousand(tree);
    vt::writeFileBytes(tree + "/big.bin", vt::mixedSample(3000000, 77));
    struct Case {
        const char *what;
        bool encrypt;
        int32_t keyLength;
    };
    for (const Case &c : {Case{"plain", false, 0}, Case{"128", true, 128}, Case{"192", true, 192},
                          Case{"256", true, 256}}) {
        SCOPED_TRACE(c.what);
        vt::ArchiveObject a;
        // An earlier round leaves memory/one.txt on disk. It must go before the tree is appended,
        // or the entry would come in twice, from disk and from memory.
        fs::remove_all(tree + "/memory");
        ASSERT_TRUE(appendTree(a, tree));
        // The memory entry also stands in the compared tree.
        a.addData("memory/one.txt", "held in memory");
        fs::create_directories(tree + "/memory");
        vt::writeFileBytes(tree + "/memory/one.txt", "held in memory");
        XString title = vt::xs("Shown without password");
        a->put_ExeTitle(title);
        const std::string exe = dir.file(std::string(c.what) + ".exe");
        XString s = vt::xs(stub), e = vt::xs(exe), p = vt::xs("pass word");
        ASSERT_TRUE(a->WriteExe2(s, e, c.encrypt, c.keyLength, p, nullptr)) << a.log();
        // The output begins with the stub byte for byte, and the Python report below counts on
        // this when it starts reading at the stub's size.
        EXPECT_EQ(vt::readFileBytes(exe).substr(0, fs::file_size(stub)), vt::readFileBytes(stub));
        const std::string out = dir.file(std::string("out-") + c.what);
        std::string shown;
        ASSERT_TRUE(unpackWithReader(exe, out, "pass word", &shown));
        EXPECT_EQ(shown, "Shown without password");
        // diff -r looks at both trees, so a missing file, an extra one or a differing byte gives a
        // non-zero exit code.
        const vt::CommandResult diff = vt::runCommand({"diff", "-r", tree, out});
        EXPECT_EQ(diff.exitCode, 0) << diff.output;
        // File times within 2 s of the sources'.
        int far = 0;
        for (const auto &entry : fs::recursive_directory_iterator(tree)) {
            // Folder times are not compared, and the memory entry was not read from a file whose
            // time it could have taken.
            if (!entry.is_regular_file() || entry.path().parent_path().filename() == "memory")
                continue;
            const auto rel = fs::relative(entry.path(), tree);
            const auto delta = fs::last_write_time(out / rel) - entry.last_write_time();
            if (std::chrono::abs(delta) > std::chrono::seconds(2))
                ++far;
        }
        EXPECT_EQ(far, 0);
        if (!c.encrypt) {
            // The script reads chunks without decrypting them, so it can be used for the plain
            // case alone.
            const std::string report =
                python(kSimpleArchiveReport, {exe, std::to_string(fs::file_size(stub))});
            const auto lines = vt::fieldsPerLine(report);
            // These are the 2000 files, big.bin and memory/one.txt; the script prints nothing for
            // entries of kind 1.
            EXPECT_EQ(lines.size(), 2002u);
            int deflated = 0, stored = 0;
            for (const auto &f : lines) {
                ASSERT_EQ(f.size(), 5u);
                const std::string bytes = vt::readFileBytes(tree + "/" + f[0]);
                EXPECT_EQ(f[1], std::to_string(bytes.size())) << f[0];
                // The last two columns count chunks, not files. Their sums show that both ways of
                // storing were used.
                deflated += std::stoi(f[3]);
                stored += std::stoi(f[4]);
            }
            EXPECT_GT(deflated, 1000);
            EXPECT_GT(stored, 100);
        }
    }
}

} // namespace
