// Archives written by the archive object, checked with Info-ZIP unzip and zipinfo, Python's
// zipfile, 7-Zip and bsdtar; archives of those tools opened and written again.
#include "compress/zip/ZipWalk.h"
#include "include/compress/ClsZip2.h"
#include "include/compress/ClsZipEntry2.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipArchiveObject.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace vt = vantrel::test;

namespace {

constexpr const char *kPassword = "correct horse";

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

std::string quoted(const std::string &s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a shell command line; its standard error joins the output.
vt::CommandResult shell(const std::string &line) {
    return vt::runCommand({"sh", "-c", line + " 2>&1"});
}

std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// The first 2000 regular files under 16 KiB below /usr/include, by path, as find lists them.
const std::vector<std::string> &includeFiles() {
    static const std::vector<std::string> files = lines(
        shell("cd /usr/include && find . -type f -size -16384c | sed 's|^\\./||' | LC_ALL=C sort "
              "| head -n 2000")
            .output);
    return files;
}

// A tree of symlinks to the chosen files, which diff -r compares with an extracted tree.
void linkTree(const std::string &dir, const std::vector<std::string> &files) {
    for (const auto &f : files) {
        fs::create_directories(fs::path(dir + "/" + f).parent_path());
        fs::create_symlink("/usr/include/" + f, dir + "/" + f);
    }
}

// The files the foreign archives are made of, under `dir`/d: text, noise, an empty file, an
// empty directory, a nested one and names outside ASCII (one of them beyond code page 437).
void makeTree(const std::string &dir) {
    fs::create_directories(dir + "/d/sub/empty");
    std::string text;
    for (int i = 0; i < 500; ++i)
        text += "line " + std::to_string(i) + " of a text that deflates well\n";
    std::string noise(9000, '\0');
    uint32_t x = 2463534242u;
    for (char &c : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    vt::writeFileBytes(dir + "/d/a.txt", text);
    vt::writeFileBytes(dir + "/d/noise.bin", noise);
    vt::writeFileBytes(dir + "/d/sub/zero", "");
    vt::writeFileBytes(dir + "/d/sub/\xc3\xa9t\xc3\xa9.txt", "summer");
    vt::writeFileBytes(dir + "/d/sub/\xe2\x82\xac uro.txt", "euro");
    fs::last_write_time(dir + "/d/a.txt",
                        fs::file_time_type::clock::now() - std::chrono::hours(900));
}

// Per entry in directory order, what zipinfo -v says of it that must survive a rewrite (names
// are compared through Python, which decodes them).
using EntryFacts = std::vector<std::map<std::string, std::string>>;

EntryFacts zipinfoFacts(const std::string &path, bool withCompressedSize) {
    static const char *const kept[] = {"file system or operating system of origin",
                                       "version of encoding software",
                                       "compression method",
                                       "file security status",
                                       "file last modified on (DOS date/time)",
                                       "32-bit CRC value (hex)",
                                       "compressed size",
                                       "uncompressed size",
                                       "apparent file type",
                                       "Unix file attributes",
                                       "MS-DOS file attributes"};
    EntryFacts facts;
    const auto all = lines(shell("zipinfo -v " + quoted(path)).output);
    for (const std::string &line : all) {
        if (line.rfind("Central directory entry #", 0) == 0) {
            facts.emplace_back();
            continue;
        }
        if (facts.empty())
            continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        key.erase(0, key.find_first_not_of(' '));
        // "Unix file attributes (100644 octal)" keeps its number in the key.
        const std::string bare = key.substr(0, key.find(" ("));
        for (const char *k : kept) {
            const std::string want(k);
            if (key == want || bare == want || key.rfind(want, 0) == 0) {
                if (!withCompressedSize && want == "compressed size")
                    break;
                std::string value = line.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                facts.back()[key] = value;
                break;
            }
        }
    }
    return facts;
}

std::string describe(const EntryFacts &facts) {
    std::ostringstream s;
    for (const auto &values : facts) {
        s << "entry:";
        for (const auto &[k, v] : values)
            s << " [" << k << "=" << v << "]";
        s << "\n";
    }
    return s.str();
}

std::string pythonNames(const std::string &path) {
    return vt::runCommand({"python3", "-c",
                           "import sys, zipfile\n"
                           "print(sorted(zipfile.ZipFile(sys.argv[1]).namelist()))",
                           path})
        .output;
}

struct Producer {
    const char *what;
    // A shell command run in the directory holding d/ that writes out.zip.
    const char *command;
    bool aes;
};

const Producer kProducers[] = {
    {"zip -r", "zip -qr out.zip d", false},
    {"streamed zip -r -", "zip -qr - d | cat > out.zip", false},
    {"7z stored", "7z a -tzip -mx=0 out.zip d >/dev/null", false},
    {"7z deflated", "7z a -tzip out.zip d >/dev/null", false},
    {"7z AES-256", "7z a -tzip -mem=AES256 -pcorrect\\ horse out.zip d >/dev/null", true},
    {"7z AES-128 stored", "7z a -tzip -mx=0 -mem=AES128 -pcorrect\\ horse out.zip d >/dev/null",
     true},
    {"Python",
     "python3 -c \"import os, zipfile\n"
     "z = zipfile.ZipFile('out.zip', 'w', zipfile.ZIP_DEFLATED)\n"
     "for d, dirs, files in os.walk('d'):\n"
     "    dirs.sort()\n"
     "    z.write(d)\n"
     "    for f in sorted(files): z.write(os.path.join(d, f))\n"
     "z.close()\"",
     false},
    {"bsdtar", "bsdtar --format zip -cf out.zip d", false},
};

// The tool that tests an archive of the kind: unzip for ZipCrypto and none, 7-Zip for AES.
vt::CommandResult testArchive(const std::string &path, bool aes, bool zipCrypto) {
    if (aes)
        return shell("7z t -p" + quoted(kPassword) + " " + quoted(path));
    return shell("unzip -t" + std::string(zipCrypto ? " -P " + quoted(kPassword) : "") + " " +
                 quoted(path));
}

// Extracts with 7-Zip, which reads every kind, into `dir` and lists what it made: per path the
// SHA-256 of the file, or "dir". 7-Zip keeps the bytes of names without the UTF-8 flag, which
// the archive object writes in code page 437, so the lister decodes names that are not UTF-8
// from it.
std::string extractedTree(const std::string &path, const std::string &dir) {
    const auto x =
        shell("7z x -y -p" + quoted(kPassword) + " -o" + quoted(dir) + " " + quoted(path));
    if (x.exitCode != 0)
        return "7z x failed: " + x.output;
    return vt::runCommand({"python3", "-c",
                           "import hashlib, os, sys\n"
                           "root = os.fsencode(sys.argv[1])\n"
                           "def name(b):\n"
                           "    try: return b.decode('utf-8')\n"
                           "    except UnicodeDecodeError: return b.decode('cp437')\n"
                           "out = []\n"
                           "for d, dirs, files in os.walk(root):\n"
                           "    rel = name(os.path.relpath(d, root))\n"
                           "    out.append(rel + ' dir')\n"
                           "    for f in files:\n"
                           "        data = open(os.path.join(d, f), 'rb').read()\n"
                           "        out.append(rel + '/' + name(f) + ' ' +"
                           " hashlib.sha256(data).hexdigest())\n"
                           "print('\\n'.join(sorted(out)))",
                           dir})
        .output;
}

struct Encryption {
    const char *what;
    bool zipCrypto;
    int encryption;
    int keyLength;
};

void PrintTo(const Encryption &e, std::ostream *out) {
    *out << e.what;
}

void PrintTo(const Producer &p, std::ostream *out) {
    *out << p.what;
}

} // namespace

class HeaderFiles : public ::testing::TestWithParam<Encryption> {};

// File entries for 2000 header files, written plain, with ZipCrypto, WinZip AES and the own
// ciphers; every tool that reads the kind gets back the tree of the files. One case per
// encryption, so that they run side by side.
TEST_P(HeaderFiles, ReadBackByTheTools) {
    VT_REQUIRE_TOOL("unzip", "unzip");
    VT_REQUIRE_TOOL("zipinfo", "unzip");
    VT_REQUIRE_TOOL("7z", "p7zip-full");
    VT_REQUIRE_TOOL("bsdtar", "libarchive-tools");
    VT_REQUIRE_TOOL("python3", "python3");
    const auto &files = includeFiles();
    ASSERT_EQ(files.size(), 2000u) << "too few small files under /usr/include";
    vt::TempDir dir;
    linkTree(dir.file("expected"), files);
    const Encryption &c = GetParam();
    const std::string path = dir.file("headers.zip");
    const std::string out = dir.file("out");
    fs::remove_all(out);
    {
        vt::ArchiveObject a;
        for (const auto &f : files)
            ASSERT_NE(a.addFile(f, "/usr/include/" + f), nullptr);
        a->put_PasswordProtect(c.zipCrypto);
        a->put_Encryption(c.encryption);
        a->put_EncryptKeyLength(c.keyLength);
        a->SetPassword(kPassword);
        ASSERT_TRUE(a.writeTo(path)) << a.log();
        EXPECT_EQ(a->get_NumEntries(), 2000) << "reopened from the written file";
    }
    const std::string pw = quoted(kPassword);
    if (c.encryption == 0) {
        const std::string p = c.zipCrypto ? " -P " + pw : "";
        const auto tested = shell("unzip -t" + p + " " + quoted(path));
        EXPECT_EQ(tested.exitCode, 0) << tested.output.substr(0, 2000);
        auto listed = lines(shell("zipinfo -1 " + quoted(path)).output);
        std::sort(listed.begin(), listed.end());
        EXPECT_TRUE(listed == files) << "zipinfo -1 lists " << listed.size() << " names";
        const auto unzipped = shell("unzip -q" + p + " -d " + quoted(out) + " " + quoted(path));
        EXPECT_EQ(unzipped.exitCode, 0) << unzipped.output.substr(0, 2000);
        const auto diff = shell("diff -r " + quoted(dir.file("expected")) + " " + quoted(out));
        EXPECT_EQ(diff.exitCode, 0) << diff.output.substr(0, 2000);
        const auto py = vt::runCommand({"python3", "-c",
                                        "import sys, zipfile\n"
                                        "z = zipfile.ZipFile(sys.argv[1])\n"
                                        "if sys.argv[2]: z.setpassword(sys.argv[2].encode())\n"
                                        "bad = z.testzip()\n"
                                        "print(len(z.namelist()), bad)",
                                        path, c.zipCrypto ? kPassword : ""});
        EXPECT_EQ(py.output, "2000 None\n");
    } else if (c.encryption == 4) {
        const auto tested = shell("7z t -p" + pw + " " + quoted(path));
        EXPECT_EQ(tested.exitCode, 0) << tested.output.substr(0, 2000);
        EXPECT_TRUE(contains(tested.output, "Everything is Ok"));
        fs::create_directories(out);
        const auto extracted =
            shell("bsdtar --passphrase " + pw + " -xf " + quoted(path) + " -C " + quoted(out));
        EXPECT_EQ(extracted.exitCode, 0) << extracted.output.substr(0, 2000);
        const auto diff = shell("diff -r " + quoted(dir.file("expected")) + " " + quoted(out));
        EXPECT_EQ(diff.exitCode, 0) << diff.output.substr(0, 2000);
    } else {
        // Only the library reads its own ciphers: the archive opens with the password only.
        vt::ArchiveObject right;
        right->SetPassword(kPassword);
        EXPECT_TRUE(right.open(path)) << right.log();
        EXPECT_EQ(right->get_NumEntries(), 2000);
        EXPECT_EQ(right->get_Encryption(), c.encryption);
        EXPECT_EQ(right->get_EncryptKeyLength(), c.keyLength);
        vt::ArchiveObject wrong;
        wrong->SetPassword("wrong horse");
        EXPECT_FALSE(wrong.open(path));
        EXPECT_TRUE(contains(wrong.log(), "Invalid password (6)")) << wrong.log();
        EXPECT_EQ(wrong->get_NumEntries(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ZipArchiveWriteInterop, HeaderFiles,
    ::testing::Values(Encryption{"plain", false, 0, 0}, Encryption{"ZipCrypto", true, 0, 0},
                      Encryption{"WinZipAes128", false, 4, 128},
                      Encryption{"WinZipAes192", false, 4, 192},
                      Encryption{"WinZipAes256", false, 4, 256},
                      Encryption{"OwnAes", false, 1, 128}, Encryption{"OwnTwofish", false, 2, 192},
                      Encryption{"OwnBlowfish", false, 3, 256}),
    [](const ::testing::TestParamInfo<Encryption> &info) { return std::string(info.param.what); });

// Archives of other tools opened and written again unchanged keep data, CRCs, times and
// attributes; written again under another encryption they pass the tool of that kind; names
// outside ASCII read back equal in Python.
class ForeignArchive : public ::testing::TestWithParam<Producer> {};

TEST_P(ForeignArchive, RewrittenAsItWasAndUnderAnotherEncryption) {
    VT_REQUIRE_TOOL("zip", "zip");
    VT_REQUIRE_TOOL("unzip", "unzip");
    VT_REQUIRE_TOOL("zipinfo", "unzip");
    VT_REQUIRE_TOOL("7z", "p7zip-full");
    VT_REQUIRE_TOOL("bsdtar", "libarchive-tools");
    VT_REQUIRE_TOOL("python3", "python3");
    const Producer &p = GetParam();
    vt::TempDir dir;
    makeTree(dir.path());
    const auto made = shell("cd " + quoted(dir.path()) + " && " + p.command);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const std::string original = dir.file("out.zip");
    const std::string copy = dir.file("rewritten.zip");
    ASSERT_TRUE(shell("cp " + quoted(original) + " " + quoted(copy)).exitCode == 0);
    const std::string tree = extractedTree(original, dir.file("x-original"));

    // Written again in place with the settings it was opened with.
    {
        vt::ArchiveObject a;
        a->SetPassword(kPassword);
        ASSERT_TRUE(a.open(copy)) << a.log();
        EXPECT_EQ(a->get_Encryption(), p.aes ? 4 : 0);
        ASSERT_TRUE(a->WriteZip(nullptr)) << a.log();
    }
    const auto tested = testArchive(copy, p.aes, false);
    EXPECT_EQ(tested.exitCode, 0) << tested.output;
    {
        // An AES archive is encrypted again under new salts and deflated: its compressed sizes
        // change, all else stays.
        const auto before = zipinfoFacts(original, !p.aes);
        const auto after = zipinfoFacts(copy, !p.aes);
        EXPECT_FALSE(before.empty());
        EXPECT_TRUE(before == after) << "before:\n"
                                     << describe(before) << "after:\n"
                                     << describe(after);
    }
    EXPECT_EQ(pythonNames(copy), pythonNames(original));
    EXPECT_EQ(extractedTree(copy, dir.file("x-rewritten")), tree);

    // Under another encryption: ZipCrypto and WinZip AES for a plain archive, none for an
    // AES one.
    const Encryption others[] = {{"ZipCrypto", true, 0, 0}, {"WinZipAes256", false, 4, 256}};
    const Encryption none[] = {{"plain", false, 0, 0}};
    for (const Encryption &e :
         p.aes ? std::vector<Encryption>(std::begin(none), std::end(none))
               : std::vector<Encryption>(std::begin(others), std::end(others))) {
        SCOPED_TRACE(e.what);
        const std::string other = dir.file(std::string("other-") + e.what + ".zip");
        {
            vt::ArchiveObject a;
            a->SetPassword(kPassword);
            ASSERT_TRUE(a.open(original)) << a.log();
            a->put_PasswordProtect(e.zipCrypto);
            a->put_Encryption(e.encryption);
            a->put_EncryptKeyLength(e.keyLength);
            ASSERT_TRUE(a.writeTo(other)) << a.log();
        }
        const auto otherTested = testArchive(other, e.encryption == 4, e.zipCrypto);
        EXPECT_EQ(otherTested.exitCode, 0) << otherTested.output;
        EXPECT_EQ(extractedTree(other, dir.file(std::string("x-") + e.what)), tree);
        EXPECT_EQ(pythonNames(other), pythonNames(original));
    }
}

INSTANTIATE_TEST_SUITE_P(ZipArchiveWriteInterop, ForeignArchive, ::testing::ValuesIn(kProducers),
                         [](const ::testing::TestParamInfo<Producer> &info) {
                             std::string name;
                             for (const char *c = info.param.what; *c != '\0'; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

namespace {

// Extracts with unzip, 7-Zip and Python's zipfile, each into its own directory below `dir`;
// per tool the paths it made, one per line.
std::map<std::string, std::string> extractedPaths(const std::string &archive,
                                                  const std::string &dir) {
    // As a user of a UTF-8 locale extracts them: unzip and 7z convert names to the locale's
    // charset, and a shell without a locale (LANG unset) would read "#U00fc" for "ü".
    const std::pair<const char *, std::string> tools[] = {
        {"unzip", "LC_ALL=C.UTF-8 unzip -q " + quoted(archive) + " -d " + quoted(dir + "/unzip")},
        {"7z", "LC_ALL=C.UTF-8 7z x -y -o" + quoted(dir + "/7z") + " " + quoted(archive) +
                   " >/dev/null"},
        {"python", "python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall("
                   "sys.argv[2])' " +
                       quoted(archive) + " " + quoted(dir + "/python")},
    };
    std::map<std::string, std::string> out;
    fs::create_directories(dir);
    for (const auto &[tool, command] : tools) {
        const auto r = shell(command);
        // The paths as the file system holds their bytes, sorted bytewise.
        out[tool] = r.exitCode == 0 ? shell("cd " + quoted(dir + "/" + tool) +
                                            " && find . -mindepth 1 | cut -c3- | LC_ALL=C sort")
                                          .output
                                    : "failed: " + r.output;
    }
    return out;
}

} // namespace

// Names beyond ASCII that the archive object writes, for new entries and for entries of a
// Python archive (made by Unix, UTF-8 under flag bit 11) written again, one of them renamed:
// unzip, 7-Zip and Python extract every file under its own name. Entries of an Info-ZIP
// archive, whose names are unflagged bytes, extract as those of the original do.
TEST(ZipArchiveWriteInterop, NamesBeyondAsciiExtractUnderTheirOwnNames) {
    VT_REQUIRE_TOOL("unzip", "unzip");
    VT_REQUIRE_TOOL("zip", "zip");
    VT_REQUIRE_TOOL("7z", "p7zip-full");
    VT_REQUIRE_TOOL("python3", "python3");
    const std::string gruesse = "gr\xc3\xbc\xc3\x9f"
                                "e.txt",
                      euro = "\xe2\x82\xac"
                             "uro.txt",
                      cafe = "caf\xc3\xa9";
    vt::TempDir dir;
    vt::writeFileBytes(dir.file("source"), "file data");

    const std::string made = dir.file("made.zip");
    {
        vt::ArchiveObject a;
        a.addFile(gruesse, dir.file("source"));
        a.addData(euro, "memory data");
        a.addData(cafe + "/" + gruesse, "in a directory");
        ASSERT_TRUE(a.writeTo(made)) << a.log();
    }
    const std::string python = dir.file("python.zip");
    ASSERT_EQ(vt::runCommand({"python3", "-c",
                              "import sys, zipfile\n"
                              "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                              "    for n in sys.argv[2:]: z.writestr(n, n)\n",
                              python, gruesse, euro, "old.txt"})
                  .exitCode,
              0);
    const std::string rewritten = dir.file("rewritten.zip");
    {
        vt::ArchiveObject a;
        ASSERT_TRUE(a.open(python)) << a.log();
        vantrel::XString renamed = vt::xs("neu-" + gruesse);
        a->entryAt(2)->put_FileName(renamed);
        ASSERT_TRUE(a.writeTo(rewritten)) << a.log();
    }
    struct Case {
        const char *what;
        std::string archive;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"new entries", made, {gruesse, euro, cafe, cafe + "/" + gruesse}},
        {"a Python archive written again", rewritten, {gruesse, euro, "neu-" + gruesse}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> sorted = c.paths;
        std::sort(sorted.begin(), sorted.end());
        std::string expected;
        for (const auto &p : sorted)
            expected += p + "\n";
        for (const auto &[tool, paths] : extractedPaths(c.archive, dir.file(c.what)))
            EXPECT_EQ(paths, expected) << tool;
    }

    // Info-ZIP's names, unflagged: the bytes they were written with come back.
    fs::create_directories(dir.file("tree"));
    vt::writeFileBytes(dir.file("tree/" + gruesse), "info-zip");
    const std::string infoZip = dir.file("info.zip");
    ASSERT_EQ(
        shell("cd " + quoted(dir.file("tree")) + " && zip -q " + quoted(infoZip) + " *").exitCode,
        0);
    const std::string infoAgain = dir.file("info-again.zip");
    {
        vt::ArchiveObject a;
        ASSERT_TRUE(a.open(infoZip)) << a.log();
        ASSERT_TRUE(a.writeTo(infoAgain)) << a.log();
    }
    EXPECT_EQ(extractedPaths(infoAgain, dir.file("info-again")),
              extractedPaths(infoZip, dir.file("info-original")));
}
