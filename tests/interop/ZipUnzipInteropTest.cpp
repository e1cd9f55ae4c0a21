// Unzipping archives of Info-ZIP zip, 7-Zip, Python's zipfile and bsdtar, compared with what
// unzip and 7z extract; hostile names, damaged data, WinZip AES sizes, legacy methods and the
// stored-bytes copies checked against Python.
#include "include/compress/ClsZip2.h"
#include "include/compress/ClsZipEntry2.h"
#include "tests/support/LegacyEncoders.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipArchiveObject.h"
#include "tests/support/ZipBuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
namespace vt = vantrel::test;
using vantrel::ClsZipEntry2;
using vantrel::DataBuffer;
using vantrel::StringBuffer;
using vantrel::XString;

namespace {

// Extracts zip archives made by outside tools, Python scripts and the test builders, and holds the
// result against what those tools extract or against known content. The usual path is a TempDir,
// an archive made through shell or pythonArchive, unzipTo or an ArchiveObject for the extraction,
// then diff, listing or a byte comparison. Several failure tests compare directory listings
// afterwards, so stray temporary files count as errors too. The generated file contents are
// deterministic, which lets later steps produce the expected bytes again instead of keeping them.
constexpr const char *kPassword = "s3cret pass";

// Makes one shell word of any string. A single quote cannot be escaped inside single quotes, so
// each one closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string &s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The redirection is appended to the text, so it binds to the last command of the line. Where that
// command already ends in >/dev/null, its error messages go there as well and the exit code is
// what remains to judge by.
vt::CommandResult shell(const std::string &line) {
    return vt::runCommand({"sh", "-c", line + " 2>&1"});
}

bool contains(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

// A tree with text, noise, an empty file, an empty directory and a nested one.
void makeTree(const std::string &dir) {
    fs::create_directories(dir + "/sub/empty");
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += "line " + std::to_string(i) + " of a text that deflates well\n";
    std::string noise(20000, '\0');
    // A xorshift generator: the same noise on every run, with hardly anything for deflate to
    // shorten. The seed must not be zero, since shifting and xoring zero gives zero for ever.
    uint32_t x = 2463534242u;
    for (char &c : noise) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    vt::writeFileBytes(dir + "/a.txt", text);
    vt::writeFileBytes(dir + "/noise.bin", noise);
    vt::writeFileBytes(dir + "/sub/zero", "");
    vt::writeFileBytes(dir + "/sub/b.txt", "second file\n");
}

// Lists every path below `dir` with its kind, so two listings compare the whole tree.
std::string listing(const std::string &dir) {
    std::string out;
    // A missing directory lists as empty, so callers need not create one first.
    if (!fs::exists(dir))
        return out;
    std::vector<std::string> paths;
    // The iterator does not descend through directory symlinks, so a link to a parent cannot loop.
    // fs::relative resolves links before comparing, so a link shows up under the place it points
    // to: target/link leading to the listed directory itself appears as ".@".
    for (const auto &e : fs::recursive_directory_iterator(dir))
        paths.push_back(fs::relative(e.path(), dir).string() + (e.is_symlink() ? "@" : ""));
    // Directory iteration has no defined order; without sorting, two equal trees could give
    // different strings.
    std::sort(paths.begin(), paths.end());
    for (const auto &p : paths)
        out += p + "\n";
    return out;
}

// The defaults stand for an archive that could not be opened: not ok, nothing extracted, and the
// log saying why.
struct Unzipped {
    bool ok = false;
    int count = 0;
    std::string log;
};

Unzipped unzipTo(const std::string &archive, const std::string &dir,
                 const char *password = nullptr) {
    vt::ArchiveObject a;
    Unzipped r;
    // The password is set before the archive is opened and stays unset for null, which is not the
    // same as setting an empty one.
    if (password != nullptr)
        a->SetPassword(password);
    if (!a.open(archive)) {
        r.log = a.log();
        return r;
    }
    XString d = vt::xs(dir);
    r.ok = a->Unzip(d, nullptr, r.count);
    r.log = a.log();
    return r;
}

// Per file below `dir`: the modification time in seconds.
std::map<std::string, time_t> mtimes(const std::string &dir) {
    std::map<std::string, time_t> out;
    for (const auto &e : fs::recursive_directory_iterator(dir)) {
        // Directories are left out, so only the times of files are compared. A file whose stat
        // fails is missing from the map, which the size comparison in the caller then reveals.
        if (!e.is_regular_file())
            continue;
        struct stat st {};
        if (stat(e.path().c_str(), &st) == 0)
            out[fs::relative(e.path(), dir).string()] = st.st_mtime;
    }
    return out;
}

// Archives of the tools: how each is made from the tree in `src` (run inside it) and which tool
// extracts the reference copy.
struct ToolArchive {
    // Also the source of the test name, where every character other than a letter or digit becomes
    // an underscore; two labels must still differ after that.
    const char *label;
    const char *tool;
    const char *package;
    // OUT and REF are shell variables that the test sets in front of the command, so a new row
    // needs no paths of its own. OUT lies beside the tree and not in it, which keeps an archive of
    // "." from containing itself.
    const char *make;      // shell command run in the tree, writing $OUT
    const char *reference; // shell command extracting $OUT into $REF
    const char *password;
};

// The password is spelled out inside the commands and must stay equal to kPassword, which the same
// rows hand to unzipTo. The AES rows take their reference copy from 7z, because Info-ZIP unzip
// does not read AES entries.
const ToolArchive kToolArchives[] = {
    {"zip -r", "zip", "zip", "zip -qr \"$OUT\" .", "unzip -q \"$OUT\" -d \"$REF\"", nullptr},
    {"zip -r -0", "zip", "zip", "zip -qr0 \"$OUT\" .", "unzip -q \"$OUT\" -d \"$REF\"", nullptr},
    {"zip -r -e", "zip", "zip", "zip -qr -P 's3cret pass' \"$OUT\" .",
     "unzip -q -P 's3cret pass' \"$OUT\" -d \"$REF\"", kPassword},
    {"7z stored", "7z", "p7zip-full", "7z a -tzip -mx=0 \"$OUT\" . >/dev/null",
     "7z x -o\"$REF\" \"$OUT\" >/dev/null", nullptr},
    {"7z deflated", "7z", "p7zip-full", "7z a -tzip -mx=9 \"$OUT\" . >/dev/null",
     "7z x -o\"$REF\" \"$OUT\" >/dev/null", nullptr},
    {"7z AES-128", "7z", "p7zip-full",
     "7z a -tzip -mem=AES128 -p's3cret pass' \"$OUT\" . >/dev/null",
     "7z x -p's3cret pass' -o\"$REF\" \"$OUT\" >/dev/null", kPassword},
    {"7z AES-256", "7z", "p7zip-full",
     "7z a -tzip -mem=AES256 -p's3cret pass' \"$OUT\" . >/dev/null",
     "7z x -p's3cret pass' -o\"$REF\" \"$OUT\" >/dev/null", kPassword},
    // Written to a pipe, zipfile cannot seek back: every entry gets a data descriptor.
    {"python pipe", "python3", "python3",
     "python3 -c 'import os,sys,zipfile\n"
     "z=zipfile.ZipFile(sys.stdout.buffer,\"w\",zipfile.ZIP_DEFLATED)\n"
     "for r,ds,fs in sorted(os.walk(\".\")):\n"
     " for d in sorted(ds):\n"
     "  p=os.path.join(r,d)[2:]+\"/\"; z.write(os.path.join(r,d),p)\n"
     " for f in sorted(fs):\n"
     "  p=os.path.join(r,f); z.write(p,p[2:])\n"
     "z.close()' | cat > \"$OUT\"",
     "unzip -q \"$OUT\" -d \"$REF\"", nullptr},
    {"bsdtar", "bsdtar", "libarchive-tools", "bsdtar --format zip -cf \"$OUT\" .",
     "unzip -q \"$OUT\" -d \"$REF\"", nullptr},
};

// Adds nothing to the gtest base; it only gives the parameterized test a suite to which the table
// is attached.
class ToolArchives : public ::testing::TestWithParam<ToolArchive> {};

} // namespace

TEST_P(ToolArchives, UnzipMatchesTheTool) {
    const ToolArchive &t = GetParam();
    VT_REQUIRE_TOOL(t.tool, t.package);
    VT_REQUIRE_TOOL("unzip", "unzip");
    // MS-DOS times in a zip are local times without a zone. UTC alone would hide a missing
    // conversion, so a zone with an offset and summer time runs as well.
    for (const char *zone : {"UTC", "Europe/Berlin"}) {
        SCOPED_TRACE(zone);
        vt::EnvGuard tz("TZ", zone);
        // The C library keeps the zone it has read; tzset makes it take up the changed TZ.
        tzset();
        vt::TempDir tmp;
        const std::string src = tmp.file("src");
        makeTree(src);
        const std::string archive = tmp.file("a.zip");
        const std::string ref = tmp.file("ref");
        // TZ is exported so that the tools convert times in the same zone as this process;
        // otherwise the modification times could be hours apart.
        const std::string env = "OUT=" + quoted(archive) + "; REF=" + quoted(ref) +
                                "; export TZ=" + std::string(zone) + "; ";
        auto made = shell("cd " + quoted(src) + " && " + env + t.make);
        ASSERT_EQ(made.exitCode, 0) << made.output;
        auto extracted = shell(env + t.reference);
        ASSERT_EQ(extracted.exitCode, 0) << extracted.output;
        const std::string mine = tmp.file("mine");
        const Unzipped r = unzipTo(archive, mine, t.password);
        EXPECT_TRUE(r.ok) << r.log;
        EXPECT_GT(r.count, 0);
        // diff -r looks both ways: differing content, a file only in the reference and a file only
        // in our copy each give a nonzero exit code.
        auto diff = shell("diff -r " + quoted(ref) + " " + quoted(mine));
        EXPECT_EQ(diff.exitCode, 0) << diff.output;
        const auto refTimes = mtimes(ref);
        const auto myTimes = mtimes(mine);
        // With equal sizes, finding every reference name in our map also proves that we have no
        // extra files.
        ASSERT_EQ(refTimes.size(), myTimes.size());
        for (const auto &[name, when] : refTimes) {
            ASSERT_TRUE(myTimes.count(name)) << name;
            // MS-DOS times count in steps of two seconds, so a file written at second 7 cannot be
            // recorded exactly. Tools that also store a finer time may therefore differ slightly
            // from the result here.
            EXPECT_LE(std::llabs(static_cast<long long>(myTimes.at(name) - when)), 2) << name;
        }
        // No temporary file is left beside the extracted ones.
        EXPECT_FALSE(contains(listing(mine), ".vtx")) << listing(mine);
    }
    // The guards of the loop have gone out of scope, so the C library is made to read TZ once more
    // for the tests that follow.
    tzset();
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolArchives, ::testing::ValuesIn(kToolArchives),
                         [](const auto &info) {
                             // gtest accepts only letters, digits and underscores in a parameter
                             // name. "zip -r -0" becomes zip__r__0. The cast matters because
                             // isalnum is undefined for negative char values.
                             std::string n;
                             for (const char *p = info.param.label; *p; ++p)
                                 n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return n;
                         });

namespace {

// Python's writestr with the given (name, data, unix mode) entries.
void pythonArchive(const std::string &path,
                   const std::vector<std::tuple<std::string, std::string, int>> &entries) {
    std::string script = "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\n";
    for (const auto &[name, data, mode] : entries) {
        // quoted is used here to form a Python literal. That works as long as the text has no
        // single quote and no backslash sequence that Python knows; "C:\e" passes unchanged
        // because \e is not an escape there.
        script += "i=zipfile.ZipInfo(" + quoted(name) + ")\n";
        // Creator system 3 is Unix, whose file mode sits in the upper 16 bits of the external
        // attributes. The octal 0120777 arrives in the script as 41471 and marks a symlink. A mode
        // of 0 leaves zipfile's own defaults.
        if (mode != 0)
            script += "i.create_system=3\ni.external_attr=" + std::to_string(mode) + "<<16\n";
        script += "z.writestr(i," + quoted(data) + ")\n";
    }
    script += "z.close()\n";
    auto r = vt::runCommand({"python3", "-c", script, path});
    // A failed ASSERT leaves only this helper; the calling test carries on with whatever is at the
    // path.
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

} // namespace

TEST(ZipUnzipInterop, HostileNamesStayInsideTheTarget) {
    VT_REQUIRE_TOOL("python3", "python3");
    struct Case {
        const char *label;
        std::vector<std::tuple<std::string, std::string, int>> entries;
        bool plantLink; // target/link -> the parent, before extraction
    };
    // Taken literally from parent/target, "../e", "a/../../e", "link/e" and "ln/e" all end at
    // parent/e, as does the backslash form once its separators are read as slashes. That is why
    // the checks below look for that one file.
    const Case cases[] = {
        {"dot-dot", {{"../e", "x", 0}}, false},
        {"absolute", {{"/abs", "x", 0}}, false},
        {"inner dot-dot", {{"a/../../e", "x", 0}}, false},
        {"drive letter", {{"C:\\e", "x", 0}}, false},
        {"backslash dot-dot", {{"d\\..\\..\\e", "x", 0}}, false},
        {"planted symlink", {{"link/e", "x", 0}}, true},
        // A symlink entry (Unix mode) and an entry through it.
        {"symlink entry", {{"ln", "..", 0120777}, {"ln/e", "x", 0}}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        vt::TempDir tmp;
        const std::string parent = tmp.file("parent");
        const std::string target = parent + "/target";
        fs::create_directories(target);
        if (c.plantLink)
            fs::create_directory_symlink(parent, target + "/link");
        auto entries = c.entries;
        // A harmless name that merely begins with two dots, placed last. It must be extracted,
        // which shows both that the name check is not a plain prefix test and that a refused entry
        // does not stop the ones after it.
        entries.emplace_back("..foo.txt", "fine", 0);
        const std::string archive = tmp.file("slip.zip");
        pythonArchive(archive, entries);
        // Taken from the parent and not the target, so that a file landing one level too high
        // shows up in the comparison.
        const std::string before = listing(parent);
        const Unzipped r = unzipTo(archive, target);
        EXPECT_FALSE(r.ok) << r.log;
        EXPECT_EQ(vt::readFileBytes(target + "/..foo.txt"), "fine") << r.log;
        // Only names inside the target are new, and none of them is a symlink.
        const std::string after = listing(parent);
        // Walks the listing line by line; entries known before the extraction, such as the target
        // directory and a planted link, are skipped, and the rest are new.
        for (size_t st = 0, e; (e = after.find('\n', st)) != std::string::npos; st = e + 1) {
            const std::string line = after.substr(st, e - st);
            if (contains(before, line + "\n"))
                continue;
            // rfind with position 0 can only match at the start, so this asks whether the line
            // begins with "target/".
            EXPECT_EQ(line.rfind("target/", 0), 0u) << line;
            EXPECT_NE(line.back(), '@') << line;
        }
        EXPECT_TRUE(contains(after, "target/..foo.txt\n")) << after;
        EXPECT_FALSE(fs::exists(parent + "/e"));
        // One level further up, for a name that climbs out of the parent as well.
        EXPECT_FALSE(fs::exists(tmp.path() + "/e"));
        EXPECT_FALSE(fs::exists("/abs"));
    }
}

namespace {

// Where an entry's stored data starts and how long it is, from Python's zipfile.
std::pair<size_t, size_t> dataSpan(const std::string &archive, int index) {
    // The data begins after the local header's 30 fixed bytes, its name and its extra field. The
    // two lengths are read from the local header, at 26 and 28, because the extra field there may
    // differ from the central one. With the header at 0, the name f.txt and no extra field, the
    // data starts at 35.
    const std::string script = "import sys,zipfile,struct\n"
                               "z=zipfile.ZipFile(sys.argv[1]); i=z.infolist()[int(sys.argv[2])]\n"
                               "f=open(sys.argv[1],'rb'); f.seek(i.header_offset); h=f.read(30)\n"
                               "n,e=struct.unpack('<HH',h[26:30])\n"
                               "print(i.header_offset+30+n+e, i.compress_size)\n";
    auto r = vt::runCommand({"python3", "-c", script, archive, std::to_string(index)});
    // If the script prints no numbers both stay 0, which a caller can notice by the size.
    size_t offset = 0, size = 0;
    std::sscanf(r.output.c_str(), "%zu %zu", &offset, &size);
    return {offset, size};
}

// Inverts a single bit, so the byte is certain to change and a second call restores it. The
// position must lie inside the file.
void flipByte(const std::string &path, size_t at) {
    std::string bytes = vt::readFileBytes(path);
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    vt::writeFileBytes(path, bytes);
}

std::string textOf(size_t n) {
    std::string s;
    // The multiplication spreads the numbers so that neighbouring records differ: i = 1 gives 7919
    // and i = 13 gives 102947 % 100003 = 2944. The text still compresses, and the final cut makes
    // it exactly n bytes long.
    for (size_t i = 0; s.size() < n; ++i)
        s += "record " + std::to_string(i * 7919 % 100003) + ";";
    s.resize(n);
    return s;
}

// Every way of reading the first entry fails, and `dir` (created when missing) keeps only
// what `keep` says it held before.
void expectEveryReadFails(const std::string &archive, const char *password, const std::string &dir,
                          const std::string &why) {
    SCOPED_TRACE(why);
    fs::create_directories(dir);
    // The directory may already hold files, so success means unchanged and not empty.
    const std::string before = listing(dir);
    vt::ArchiveObject a;
    if (password != nullptr)
        a->SetPassword(password);
    if (!a.open(archive))
        return; // refusing the archive is failing too
    ClsZipEntry2 *e = a->GetEntryByIndex(0);
    ASSERT_NE(e, nullptr);
    DataBuffer out;
    // Three routes are tried on the same open archive: into memory, one entry to disk, and the
    // whole archive to disk. A check missing from just one of them would show here.
    EXPECT_FALSE(e->Inflate(out)) << a.log();
    XString d = vt::xs(dir);
    EXPECT_FALSE(e->Extract(d)) << a.log();
    // Starts at -1 so that the 0 expected afterwards must have been written by Unzip.
    int count = -1;
    EXPECT_FALSE(a->Unzip(d, nullptr, count)) << a.log();
    EXPECT_EQ(count, 0);
    // Catches partial output and forgotten temporary files alike, since either would add a name.
    EXPECT_EQ(listing(dir), before);
}

} // namespace

TEST(ZipUnzipInterop, DamagedDataFailsEveryRead) {
    VT_REQUIRE_TOOL("zip", "zip");
    VT_REQUIRE_TOOL("unzip", "unzip");
    VT_REQUIRE_TOOL("python3", "python3");
    struct Case {
        const char *label;
        const char *zipOptions;
        const char *password;
    };
    // The options go into the shell line as they are, which is why the password in them carries
    // its own quotes.
    const Case cases[] = {{"stored", "-0", nullptr},
                          {"deflated", "-9", nullptr},
                          {"ZipCrypto", "-9 -P 's3cret pass'", kPassword}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        vt::TempDir tmp;
        vt::writeFileBytes(tmp.file("f.txt"), textOf(50000));
        const std::string archive = tmp.file("a.zip");
        ASSERT_EQ(shell("cd " + quoted(tmp.path()) + " && zip -q " + c.zipOptions + " a.zip f.txt")
                      .exitCode,
                  0);
        const std::string pristine = vt::readFileBytes(archive);
        const auto [offset, size] = dataSpan(archive, 0);
        // Makes sure that the span was really found and that its middle lies well inside the data.
        // For ZipCrypto this is past the 12-byte encryption header, so the password is still
        // accepted and the damage has to be found in the content.
        ASSERT_GT(size, 100u);

        flipByte(archive, offset + size / 2);
        const std::string pw = c.password ? std::string(" -P ") + quoted(c.password) : "";
        auto t = shell("unzip -t" + pw + " " + quoted(archive));
        // unzip must object first; otherwise the flipped byte would prove nothing about our own
        // refusal.
        EXPECT_NE(t.exitCode, 0) << t.output;
        EXPECT_TRUE(contains(t.output, "bad CRC") || contains(t.output, "error")) << t.output;
        expectEveryReadFails(archive, c.password, tmp.file("out1"), "flipped byte");

        // A damage made by a Python script on a fresh copy.
        auto damaged = [&](const std::string &script, const char *out, const char *why) {
            // Each damage starts again from the intact archive, so that a failure can be put down
            // to that one change.
            vt::writeFileBytes(archive, pristine);
            ASSERT_EQ(vt::runCommand({"python3", "-c", script, archive}).exitCode, 0);
            expectEveryReadFails(archive, c.password, tmp.file(out), why);
        };
        // The sizes in both headers claim one byte more than the data holds.
        damaged("import sys,zipfile,struct\n"
                "b=bytearray(open(sys.argv[1],'rb').read()); z=zipfile.ZipFile(sys.argv[1])\n"
                "i=z.infolist()[0]; lh=i.header_offset\n"
                "struct.pack_into('<I',b,lh+22,i.file_size+1)\n"
                "cd=b.find(b'PK\\x01\\x02'); struct.pack_into('<I',b,cd+24,i.file_size+1)\n"
                "open(sys.argv[1],'wb').write(b)\n",
                "out2", "lying size");

        // Cutting in the middle of the data also removes the central directory at the end, so the
        // archive may already be refused on opening, which expectEveryReadFails accepts.
        vt::writeFileBytes(archive, pristine.substr(0, offset + size / 2));
        expectEveryReadFails(archive, c.password, tmp.file("out3"), "truncated");

        // The local header says CRC 0 and empty while the central record gives the data (zip
        // streams its ZipCrypto entries, whose local zeros a data descriptor then stands for).
        if (c.password == nullptr)
            damaged("import sys,zipfile\n"
                    "b=bytearray(open(sys.argv[1],'rb').read()); lh=zipfile.ZipFile(sys.argv[1])"
                    ".infolist()[0].header_offset\n"
                    "b[lh+14:lh+26]=bytes(12)\n"
                    "open(sys.argv[1],'wb').write(b)\n",
                    "out4", "empty local header");
    }
}

TEST(ZipUnzipInterop, AesSizesAroundTheMemoryLimit) {
    VT_REQUIRE_TOOL("7z", "p7zip-full");
    vt::TempDir tmp;
    const std::string src = tmp.file("src");
    fs::create_directories(src);
    // The two lengths differ by a single byte, so an entry lies on either side of the step from
    // 4000000 to 4000001.
    vt::writeFileBytes(src + "/small.txt", textOf(4000000));
    vt::writeFileBytes(src + "/large.txt", textOf(4000001));
    const std::string archive = tmp.file("aes.zip");
    ASSERT_EQ(shell("cd " + quoted(src) + " && 7z a -tzip -mem=AES256 -p" + quoted(kPassword) +
                    " " + quoted(archive) + " small.txt large.txt >/dev/null")
                  .exitCode,
              0);
    const std::string work = tmp.file("work");
    fs::create_directories(work);
    {
        vt::ArchiveObject a;
        a->SetPassword(kPassword);
        XString w = vt::xs(work);
        // A temporary directory of its own, separate from the target, makes leftovers visible: it
        // has to be empty again after the extraction.
        a->put_TempDir(w);
        ASSERT_TRUE(a.open(archive)) << a.log();
        XString out = vt::xs(tmp.file("out"));
        int count = 0;
        EXPECT_TRUE(a->Unzip(out, nullptr, count)) << a.log();
        EXPECT_EQ(count, 2);
        EXPECT_EQ(vt::readFileBytes(tmp.file("out/small.txt")), textOf(4000000));
        EXPECT_EQ(vt::readFileBytes(tmp.file("out/large.txt")), textOf(4000001));
        EXPECT_TRUE(fs::is_empty(work)) << listing(work);
    }
    // A flipped byte of the large entry fails its authentication code.
    const auto [offset, size] = dataSpan(archive, 0);
    const auto second = dataSpan(archive, 1);
    // The position of the large file is worked out from the compressed sizes instead of being
    // assumed: index 0 if its data is longer than that of entry 1, otherwise index 1.
    const size_t large =
        vt::readFileBytes(src + "/large.txt").size() == static_cast<size_t>(4000001) &&
                size > second.second
            ? 0
            : 1;
    const auto span = large == 0 ? std::make_pair(offset, size) : second;
    // The first ArchiveObject went out of scope with its block, so the file is not rewritten under
    // an open archive.
    flipByte(archive, span.first + span.second / 2);
    vt::ArchiveObject a;
    a->SetPassword(kPassword);
    XString w = vt::xs(work);
    a->put_TempDir(w);
    ASSERT_TRUE(a.open(archive)) << a.log();
    const std::string out = tmp.file("bad");
    XString o = vt::xs(out);
    int count = 0;
    EXPECT_FALSE(a->Unzip(o, nullptr, count));
    EXPECT_TRUE(contains(a.log(), "authentication code mismatch")) << a.log();
    // The small entry is intact and still counts, although the call as a whole reports failure.
    EXPECT_EQ(count, 1);
    // Searching for part of the name also finds a partial or temporary file derived from it, not
    // just large.txt itself.
    EXPECT_EQ(listing(out).find("large"), std::string::npos) << listing(out);
    EXPECT_TRUE(fs::is_empty(work)) << listing(work);
}

TEST(ZipUnzipInterop, ShrunkAndImplodedMatchUnzip) {
    VT_REQUIRE_TOOL("unzip", "unzip");
    // Varied text followed by a run of 3000 equal letters, so the decoders meet both literals and
    // long repeats.
    const std::string data = textOf(30000) + std::string(3000, 'z');
    vt::ImplodeOptions big;
    big.bigDictionary = true;
    vt::ImplodeOptions raw;
    raw.literalTree = false;
    std::vector<vt::ZipBuilderEntry> entries(4);
    entries[0].name = "shrunk.txt";
    entries[0].data = vt::shrink(data);
    entries[0].method = 1;
    entries[1].name = "imploded.txt";
    entries[1].data = vt::implode(data);
    entries[1].method = 6;
    // For method 6 the flags describe the stream: 4 says that literals have a tree of their own, 2
    // selects the 8K dictionary. They must agree with the options given to implode, since a reader
    // has nothing else to go by; 6 below sets both, and the raw entry sets neither.
    entries[1].flags = 4;
    entries[2].name = "imploded8k.txt";
    entries[2].data = vt::implode(data, big);
    entries[2].method = 6;
    entries[2].flags = 6;
    entries[3].name = "implodedraw.txt";
    entries[3].data = vt::implode(data, raw);
    entries[3].method = 6;
    for (auto &e : entries) {
        // The CRC covers the unpacked data, so all four entries share one value however they were
        // compressed.
        e.crc = vantrel::ZipCRC::calcCRC(vt::zipBytes(data), static_cast<int32_t>(data.size()),
                                         nullptr);
        e.uncompressedSize = static_cast<int64_t>(data.size());
    }
    vt::TempDir tmp;
    const std::string archive = tmp.file("legacy.zip");
    vt::writeFileBytes(archive, vt::buildZip(entries));
    const Unzipped r = unzipTo(archive, tmp.file("out"));
    EXPECT_TRUE(r.ok) << r.log;
    EXPECT_EQ(r.count, 4);
    for (const auto &e : entries) {
        SCOPED_TRACE(e.name);
        // unzip serves as the reference for each file, so the archive is confirmed by a second
        // decoder and not only by the encoders used here.
        auto p = vt::runCommand({"unzip", "-p", archive, e.name});
        EXPECT_EQ(p.exitCode, 0);
        EXPECT_EQ(vt::readFileBytes(tmp.file("out/" + e.name)), p.output);
    }
}

TEST(ZipUnzipInterop, CopiesEqualTheStoredBytes) {
    VT_REQUIRE_TOOL("7z", "p7zip-full");
    VT_REQUIRE_TOOL("python3", "python3");
    VT_REQUIRE_TOOL("base64", "coreutils");
    vt::TempDir tmp;
    const std::string src = tmp.file("src");
    makeTree(src);
    const std::string archive = tmp.file("7z.zip");
    ASSERT_EQ(shell("cd " + quoted(src) + " && 7z a -tzip -mx=7 " + quoted(archive) +
                    " a.txt noise.bin >/dev/null")
                  .exitCode,
              0);
    vt::ArchiveObject a;
    ASSERT_TRUE(a.open(archive)) << a.log();
    for (int i = 0; i < a->get_NumEntries(); ++i) {
        SCOPED_TRACE(i);
        // Relies on zipfile and GetEntryByIndex numbering the entries alike, both in the order of
        // the archive.
        const auto [offset, size] = dataSpan(archive, i);
        const std::string stored = vt::readFileBytes(archive).substr(offset, size);
        ClsZipEntry2 *e = a->GetEntryByIndex(i);
        DataBuffer copy;
        // Copy yields the bytes as they lie in the archive, still compressed, and not the content
        // that Inflate would give.
        ASSERT_TRUE(e->Copy(copy)) << a.log();
        EXPECT_EQ(vt::bytesOf(copy), stored);
        vt::writeFileBytes(tmp.file("stored.bin"), stored);
        // -w0 turns off line wrapping, so the output is one line without a newline and can be
        // compared directly.
        auto b64 = vt::runCommand({"base64", "-w0", tmp.file("stored.bin")});
        StringBuffer text;
        ASSERT_TRUE(e->CopyToBase64(text));
        EXPECT_EQ(std::string(text.getString()), b64.output);
        auto hex =
            vt::runCommand({"python3", "-c",
                            "import sys;print(open(sys.argv[1],'rb').read().hex().upper(),end='')",
                            tmp.file("stored.bin")});
        // The same buffer held the Base64 text; it is emptied so that only the hex digits are
        // compared.
        text.clear();
        ASSERT_TRUE(e->CopyToHex(text));
        EXPECT_EQ(std::string(text.getString()), hex.output);
    }

    // Changed entries read back in Python after WriteZip.
    DataBuffer more;
    more.append(std::string(" and more"));
    // The indexes depend on the order on the 7z command line: a.txt is entry 0 and noise.bin entry
    // 1, and the Python check below reads them by those names.
    ASSERT_TRUE(a->GetEntryByIndex(0)->AppendData(more)) << a.log();
    DataBuffer replacement;
    replacement.append(std::string("replaced"));
    ASSERT_TRUE(a->GetEntryByIndex(1)->ReplaceData(replacement)) << a.log();
    // Written to a new path, so the archive that is still open keeps its source file.
    ASSERT_TRUE(a.writeTo(tmp.file("changed.zip"))) << a.log();
    auto py = vt::runCommand(
        {"python3", "-c",
         "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
         "print(z.read('a.txt').endswith(b'line 399 of a text that deflates well\\n and more'),"
         "z.read('noise.bin'))",
         tmp.file("changed.zip")});
    EXPECT_EQ(py.output, "True b'replaced'\n") << py.output;
}

TEST(ZipUnzipInterop, InjectedFailuresLeaveNoTrace) {
    VT_REQUIRE_TOOL("zip", "zip");
    vt::TempDir tmp;
    const std::string src = tmp.file("src");
    fs::create_directories(src);
    vt::writeFileBytes(src + "/big.bin", textOf(3000000));
    vt::writeFileBytes(src + "/small.txt", "small");
    const std::string archive = tmp.file("a.zip");
    ASSERT_EQ(shell("cd " + quoted(src) + " && zip -q -P " + quoted(kPassword) + " " +
                    quoted(archive) + " big.bin small.txt")
                  .exitCode,
              0);
    const std::string out = tmp.file("out");
    fs::create_directories(out);
    // Both targets exist beforehand, which makes it possible to tell a file that was kept from one
    // that was replaced.
    vt::writeFileBytes(out + "/big.bin", "old contents");
    vt::writeFileBytes(out + "/small.txt", "old small");

    // A file-size limit below the big file: the write fails, the old file stays.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // By default the signal for exceeding the limit ends the process. Ignored, it turns into
        // an ordinary write error that the extraction has to handle.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {
            1000000, 1000000
        };
        // The limit cannot be raised again without privileges and applies to the whole process,
        // which is why it is set in a forked child. The 3000000 bytes of big.bin exceed it; the 5
        // bytes of small.txt fit.
        setrlimit(RLIMIT_FSIZE, &limit);
        vt::ArchiveObject a;
        a->SetPassword(kPassword);
        int count = 0;
        XString o = vt::xs(out);
        const bool ok = a.open(archive) && a->Unzip(o, nullptr, count);
        // Exit code 0 means that Unzip failed with one file extracted, 1 that it succeeded, and 2
        // any other count. _exit ends the child without running destructors or exit handlers, so
        // the TempDir that belongs to the parent is not touched.
        _exit(ok ? 1 : count == 1 ? 0 : 2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(vt::readFileBytes(out + "/big.bin"), "old contents");
    // The small file was replaced although the big one failed, so one failed write does not end
    // the extraction.
    EXPECT_EQ(vt::readFileBytes(out + "/small.txt"), "small");
    EXPECT_EQ(listing(out), "big.bin\nsmall.txt\n");

    // A target directory that is a file.
    vt::writeFileBytes(tmp.file("plain"), "a file");
    {
        const Unzipped r = unzipTo(archive, tmp.file("plain"), kPassword);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(vt::readFileBytes(tmp.file("plain")), "a file");
    }
    // A wrong password.
    vt::writeFileBytes(out + "/small.txt", "old small");
    {
        // A one-byte check can let a wrong password through about once in 256 headers, and then
        // the decrypted data has to be rejected instead. The old files must survive in either
        // case.
        const Unzipped r = unzipTo(archive, out, "wrong");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(vt::readFileBytes(out + "/big.bin"), "old contents");
        EXPECT_EQ(vt::readFileBytes(out + "/small.txt"), "old small");
        EXPECT_EQ(listing(out), "big.bin\nsmall.txt\n");
    }
}

TEST(ZipUnzipInterop, DosAttributesOfExtractedFiles) {
    VT_REQUIRE_TOOL("python3", "python3");
    vt::TempDir tmp;
    const std::string archive = tmp.file("attr.zip");
    // Creator system 0 is MS-DOS, where the low byte of the attributes counts: 0x01 is read-only
    // and 0x20 is archive, so 0x21 carries both and only ro.txt is write-protected.
    const std::string script =
        "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
        "for n,a in (('ro.txt',0x21),('rw.txt',0x20),('plain.txt',0)):\n"
        " i=zipfile.ZipInfo(n); i.create_system=0; i.external_attr=a; z.writestr(i,n)\n"
        "z.close()\n";
    ASSERT_EQ(vt::runCommand({"python3", "-c", script, archive}).exitCode, 0);
    const Unzipped r = unzipTo(archive, tmp.file("out"));
    ASSERT_TRUE(r.ok) << r.log;
    const auto writeBits =
        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    struct Case {
        const char *name;
        bool writable;
    };
    for (const Case &c : {Case{"ro.txt", false}, Case{"rw.txt", true}, Case{"plain.txt", true}}) {
        SCOPED_TRACE(c.name);
        const auto perms = fs::status(tmp.file(std::string("out/") + c.name)).permissions();
        // Any write bit is enough, because the umask may take away those of group and others.
        // Looking at the mode instead of trying to write gives the same answer when the tests run
        // as root.
        EXPECT_EQ((perms & writeBits) != fs::perms::none, c.writable);
    }
}

// An archive of 70000 entries without Zip64 records, whose end record's 16-bit counts wrapped
// (or were written lower or higher still): every entry Python's zipfile lists is opened and
// extracted, as unzip lists them.
TEST(ZipUnzipInterop, MoreEntriesThanTheCountHolds) {
    VT_REQUIRE_TOOL("python3", "python3");
    VT_REQUIRE_TOOL("unzip", "unzip");
    // More than 16 bits can count: 70000 - 65536 leaves 4464, the wrapped value. The other two
    // counts, 4000 and 5000, lie below and above it, so adding 65536 to them would not give the
    // true number.
    constexpr int kEntries = 70000;
    vt::TempDir tmp;
    const std::string archive = tmp.file("many.zip");
    for (const char *count : {"4464", "4000", "5000"}) {
        SCOPED_TRACE(count);
        ASSERT_EQ(vt::runCommand({"python3", vt::dataPath("zip/make_many_entries.py"), archive,
                                  std::to_string(kEntries), count})
                      .exitCode,
                  0);
        const auto listed = vt::runCommand(
            {"python3", "-c",
             "import sys,zipfile; print(len(zipfile.ZipFile(sys.argv[1]).infolist()))", archive});
        // Confirms that the generated archive really lists all its entries before our own count is
        // judged.
        EXPECT_EQ(listed.output, std::to_string(kEntries) + "\n");
        vt::ArchiveObject a;
        ASSERT_TRUE(a.open(archive)) << a.log();
        EXPECT_EQ(a->get_NumEntries(), kEntries);
        EXPECT_TRUE(contains(a.log(), "16-bit count") || contains(a.log(), "entry count"))
            << a.log();
        // Extracting 70000 files is slow, so it is done once, for the count that simply wrapped.
        if (std::string(count) != "4464")
            continue;
        EXPECT_TRUE(contains(shell("unzip -l " + quoted(archive)).output,
                             std::to_string(kEntries) + " files"));
        const std::string out = tmp.file("out");
        XString d = vt::xs(out);
        int extracted = 0;
        EXPECT_TRUE(a->Unzip(d, nullptr, extracted)) << a.log();
        EXPECT_EQ(extracted, kEntries);
        // Counted on disk as well, since entries that overwrote one another would still raise the
        // number Unzip returns.
        int files = 0;
        for (const auto &e : fs::directory_iterator(out))
            files += e.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, kEntries);
        // Checks the content of the very last entry, far beyond the wrapped count: 69999 % 26 is
        // 7, so the file holds the letter h.
        EXPECT_EQ(vt::readFileBytes(out + "/e069999"), std::string(1, 'a' + 69999 % 26));
    }
}

// Entries made by Unix whose MS-DOS attribute word is 0xFFFF, beside a directory: extracted as
// unzip extracts them, the files with their data.
TEST(ZipUnzipInterop, UnixModesDecideDirectoriesAsUnzipDoes) {
    VT_REQUIRE_TOOL("python3", "python3");
    VT_REQUIRE_TOOL("unzip", "unzip");
    vt::TempDir tmp;
    const std::string archive = tmp.file("modes.zip");
    // 0xFFFF includes 0x10, the MS-DOS directory bit. Read that way, both files would look like
    // directories; with creator system 3 the mode in the upper half decides, 0100644 for a file
    // and 040755 for a directory.
    const std::string script =
        "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\n"
        "for n,a,d in (('file.txt',0o100644<<16|0xFFFF,b'x'*5000),('dir/',0o40755<<16|0x10,b''),"
        "('dir/inner.txt',0o100600<<16|0xFFFF,b'inner')):\n"
        " i=zipfile.ZipInfo(n); i.create_system=3; i.external_attr=a; z.writestr(i,d)\n"
        "z.close()\n";
    ASSERT_EQ(vt::runCommand({"python3", "-c", script, archive}).exitCode, 0);
    const std::string ref = tmp.file("ref");
    ASSERT_EQ(shell("unzip -q " + quoted(archive) + " -d " + quoted(ref)).exitCode, 0);
    const std::string mine = tmp.file("mine");
    const Unzipped r = unzipTo(archive, mine);
    EXPECT_TRUE(r.ok) << r.log;
    // The directory entry counts too: two files and dir/ make three.
    EXPECT_EQ(r.count, 3);
    EXPECT_EQ(listing(mine), listing(ref));
    // The literal list backs up the comparison with unzip, which would also pass if both trees
    // lacked the same entry.
    EXPECT_EQ(listing(mine), "dir\ndir/inner.txt\nfile.txt\n");
    EXPECT_EQ(shell("diff -r " + quoted(ref) + " " + quoted(mine)).exitCode, 0);
}
