// The directory walker against Python's zipfile and Info-ZIP's zipinfo on archives written by
// Info-ZIP zip, Python, bsdtar and 7-Zip.
#include "compress/zip/ZipWalk.h"

#include "tests/support/ZipWalkSummary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using vantrel::test::runCommand;
using vantrel::test::TempDir;
using vantrel::test::WalkResult;

namespace {

std::string quoted(const std::string &s) {
    return "'" + s + "'";
}

// The files the archives are made of, under `dir`/d. `nonAscii` adds a name outside ASCII for
// the writers that mark their UTF-8 names.
void makeTree(const std::string &dir, bool nonAscii) {
    namespace fs = std::filesystem;
    fs::create_directories(dir + "/d/sub/empty");
    std::mt19937 rng(1610);
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += "line " + std::to_string(i) + " of some text that deflates well\n";
    std::string random(6000, '\0');
    for (char &c : random)
        c = static_cast<char>(rng());
    vantrel::test::writeFileBytes(dir + "/d/a.txt", text);
    vantrel::test::writeFileBytes(dir + "/d/b.bin", random);
    vantrel::test::writeFileBytes(dir + "/d/sub/zero", "");
    vantrel::test::writeFileBytes(dir + "/d/sub/c.txt", "c");
    if (nonAscii)
        vantrel::test::writeFileBytes(dir + "/d/sub/\xc3\xa9t\xc3\xa9 \xe2\x82\xac.txt", "euro");
}

std::string hexOrDash(const std::string &s) {
    return s.empty() ? "-" : vantrel::test::toHex(s);
}

// Our walk in the form of zip_listing.py.
std::string ourListing(const WalkResult &r) {
    std::ostringstream s;
    for (const auto &e : r.entries) {
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08x", e.crc);
        s << "entry " << vantrel::test::toHex(e.name) << " " << e.localHeaderPos << " "
          << e.compressedSize << " " << e.uncompressedSize << " " << crc << " " << e.method << " "
          << e.centralFlags << " " << hexOrDash(e.comment) << "\n";
    }
    s << "comment " << hexOrDash(r.comment) << "\n";
    return s.str();
}

// zipinfo -v: per entry the local header offset (with the extra bytes it reports in front of
// the archive added), the sizes and the CRC.
std::string zipinfoListing(const std::string &path) {
    const auto out = runCommand({"sh", "-c", "zipinfo -v " + quoted(path) + " 2>&1"});
    std::smatch m;
    uint64_t extra = 0;
    if (std::regex_search(out.output, m, std::regex("(\\d+) extra bytes at beginning")))
        extra = std::stoull(m[1]);
    std::istringstream in(out.output);
    std::ostringstream s;
    std::string line;
    const std::regex offset("offset of local header from start of archive:\\s+(\\d+)");
    const std::regex crc("32-bit CRC value \\(hex\\):\\s+([0-9a-f]+)");
    const std::regex csize("^\\s+compressed size:\\s+(\\d+) bytes");
    const std::regex usize("^\\s+uncompressed size:\\s+(\\d+) bytes");
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, offset))
            s << "\noffset " << std::stoull(m[1]) + extra;
        else if (std::regex_search(line, m, crc))
            s << " crc " << m[1];
        else if (std::regex_search(line, m, csize))
            s << " size " << m[1];
        else if (std::regex_search(line, m, usize))
            s << "/" << m[1];
    }
    return s.str();
}

std::string ourZipinfoListing(const WalkResult &r) {
    std::ostringstream s;
    for (const auto &e : r.entries) {
        char crc[16];
        std::snprintf(crc, sizeof crc, "%08x", e.crc);
        s << "\noffset " << e.localHeaderPos << " crc " << crc << " size " << e.compressedSize
          << "/" << e.uncompressedSize;
    }
    return s.str();
}

struct Archive {
    std::string what;
    std::string path;
    // A stored zip among the entries: without the central directory the forward walk reads its
    // records as the outer archive's.
    bool holdsStoredZip = false;
};

// Writes the archives of the comparison into `dir`; an archive whose tool is missing is left
// out (the caller checks the tools first).
std::vector<Archive> makeArchives(const TempDir &dir) {
    std::vector<Archive> out;
    const std::string plain = dir.file("plain"), utf8 = dir.file("utf8");
    makeTree(plain, false);
    makeTree(utf8, true);
    auto sh = [](const std::string &cmd) { return runCommand({"sh", "-c", cmd}); };

    sh("cd " + quoted(plain) + " && zip -qr " + quoted(dir.file("zip.zip")) + " d");
    out.push_back({"zip -r", dir.file("zip.zip")});

    // Standard output is a pipe here, so zip streams every entry.
    const auto streamed = sh("cd " + quoted(plain) + " && zip -qr - d");
    vantrel::test::writeFileBytes(dir.file("stream.zip"), streamed.output);
    out.push_back({"zip -r - (a pipe)", dir.file("stream.zip")});

    const std::string program = vantrel::test::readFileBytes("/bin/true");
    const std::string archive = vantrel::test::readFileBytes(dir.file("zip.zip"));
    vantrel::test::writeFileBytes(dir.file("sfx.zip"), program + archive);
    out.push_back({"a program followed by an archive", dir.file("sfx.zip")});
    vantrel::test::writeFileBytes(dir.file("sfxA.zip"), program + archive);
    sh("zip -qA " + quoted(dir.file("sfxA.zip")));
    out.push_back({"the same after zip -A", dir.file("sfxA.zip")});

    // A stored zip inside a streamed archive: its "PK\3\4" must not end the entry.
    std::filesystem::copy_file(dir.file("zip.zip"), plain + "/inner.zip");
    const auto piped = runCommand({"python3", vantrel::test::dataPath("zip/zip_to_pipe.py"), plain,
                                   "d/a.txt", "inner.zip", "d/b.bin"});
    vantrel::test::writeFileBytes(dir.file("python.zip"), piped.output);
    out.push_back({"Python writing to a pipe", dir.file("python.zip"), true});

    sh("cd " + quoted(utf8) + " && bsdtar --format zip -cf " + quoted(dir.file("bsdtar.zip")) +
       " d");
    out.push_back({"bsdtar --format zip", dir.file("bsdtar.zip")});

    sh("cd " + quoted(utf8) + " && 7z a -tzip " + quoted(dir.file("7z.zip")) + " d >/dev/null");
    out.push_back({"7z a -tzip", dir.file("7z.zip")});
    return out;
}

// The archives of the comparison, made once for all tests.
struct Archives {
    TempDir dir;
    std::vector<Archive> list;
    Archives() : list(makeArchives(dir)) {}
};

const Archives &theArchives() {
    static const Archives archives;
    return archives;
}

// zip_listing.py's listing of each archive, read in one run; "refused" when zipfile refuses it.
std::map<std::string, std::string> pythonListings(const std::vector<std::string> &paths) {
    std::vector<std::string> argv = {"python3", vantrel::test::dataPath("zip/zip_listing.py")};
    argv.insert(argv.end(), paths.begin(), paths.end());
    const auto out = runCommand(argv);
    EXPECT_EQ(out.exitCode, 0);
    std::map<std::string, std::string> listings;
    std::istringstream in(out.output);
    std::string line, current;
    while (std::getline(in, line)) {
        if (line.rfind("archive ", 0) == 0)
            current = line.substr(8);
        else
            listings[current] += line + "\n";
    }
    return listings;
}

bool toolsPresent(std::string &missing) {
    const std::pair<const char *, const char *> tools[] = {{"python3", "python3"},
                                                           {"zip", "zip"},
                                                           {"zipinfo", "unzip"},
                                                           {"bsdtar", "libarchive-tools"},
                                                           {"7z", "p7zip-full"}};
    for (const auto &[tool, package] : tools) {
        if (vantrel::test::findTool(tool).empty()) {
            missing = std::string(tool) + " not found; install the Debian package " + package;
            return false;
        }
    }
    return true;
}

} // namespace

// Names, offsets, sizes, CRCs, methods, flags and comments as Python's zipfile reads them, and
// offsets, sizes and CRCs as zipinfo -v shows them, from a file and from memory.
TEST(ZipWalkInterop, AgreesWithZipfileAndZipinfo) {
    std::string missing;
    if (!toolsPresent(missing))
        GTEST_SKIP() << missing;
    std::vector<std::string> paths;
    for (const auto &a : theArchives().list)
        paths.push_back(a.path);
    auto python = pythonListings(paths);
    for (const auto &a : theArchives().list) {
        SCOPED_TRACE(a.what);
        const WalkResult file = vantrel::test::walkFile(a.path);
        ASSERT_TRUE(file.ok) << file.log;
        EXPECT_EQ(file.log.find("No usable central directory"), std::string::npos) << file.log;
        EXPECT_EQ(ourListing(file), python[a.path]);
        const WalkResult memory = vantrel::test::walkMemory(vantrel::test::readFileBytes(a.path));
        EXPECT_EQ(memory.entries, file.entries);
        EXPECT_EQ(ourZipinfoListing(file), zipinfoListing(a.path));
    }
}

// The stored zip inside Python's streamed archive keeps its whole size, and walks by itself to
// the entries of the archive it is.
TEST(ZipWalkInterop, StreamedArchiveHoldingAStoredZip) {
    std::string missing;
    if (!toolsPresent(missing))
        GTEST_SKIP() << missing;
    const TempDir &dir = theArchives().dir;
    const std::string inner = vantrel::test::readFileBytes(dir.file("zip.zip"));
    const std::string outer = vantrel::test::readFileBytes(dir.file("python.zip"));
    const WalkResult r = vantrel::test::walkMemory(outer);
    ASSERT_TRUE(r.ok) << r.log;
    ASSERT_EQ(r.entries.size(), 3u);
    const auto &e = r.entries[1];
    EXPECT_EQ(e.name, "inner.zip");
    EXPECT_EQ(e.localFlags & 8, 8);
    EXPECT_EQ(e.compressedSize, inner.size());
    EXPECT_EQ(e.uncompressedSize, inner.size());
    EXPECT_EQ(outer.substr(e.dataPos, inner.size()), inner);
    EXPECT_EQ(r.entries[2].name, "d/b.bin");
    EXPECT_EQ(r.entries[2].uncompressedSize, 6000u);
}

// Truncated copies fail with the walk's messages wherever Python refuses them too, and a copy
// whose first central name matches no local header fails to match. Python's archive holding a
// stored zip is checked only where Python reads a cut copy (as the inner zip, which it then is
// for both): without the outer directory the forward walk reads the inner zip's records.
TEST(ZipWalkInterop, TruncatedAndDamagedCopiesFail) {
    std::string missing;
    if (!toolsPresent(missing))
        GTEST_SKIP() << missing;
    const std::vector<std::string> messages = {"Failed to read Zip (10)",
                                               "Failed to read Zip (12)",
                                               "Failed to read Zip (13)",
                                               "Failed to get file header",
                                               "Failed to get filename after file header",
                                               "Failed to get extra field after file header",
                                               "Failed to get directory entry",
                                               "Failed to get end-of-directory record.",
                                               "Zip file is corrupt",
                                               "Failed to match directory entry with file header"};
    auto partMessage = [&](const std::string &log) {
        for (const auto &m : messages)
            if (log.find(m) != std::string::npos)
                return true;
        return false;
    };
    TempDir dir;
    struct Cut {
        const Archive *archive;
        std::string bytes;
        std::string path;
    };
    std::vector<Cut> cuts;
    for (const auto &a : theArchives().list) {
        const std::string bytes = vantrel::test::readFileBytes(a.path);
        const size_t end = bytes.rfind("PK\x05\x06");
        ASSERT_NE(end, std::string::npos);
        const size_t first = bytes.find("PK\x03\x04");
        for (size_t cut : {first + 20, end / 3, end / 2, end - 1, end + 10}) {
            Cut c{&a, bytes.substr(0, cut), dir.file(std::to_string(cuts.size()) + ".zip")};
            vantrel::test::writeFileBytes(c.path, c.bytes);
            cuts.push_back(std::move(c));
        }
    }
    std::vector<std::string> paths;
    for (const auto &c : cuts)
        paths.push_back(c.path);
    auto python = pythonListings(paths);
    int refused = 0;
    for (const auto &c : cuts) {
        SCOPED_TRACE(c.archive->what + " cut to " + std::to_string(c.bytes.size()) + " bytes");
        const WalkResult r = vantrel::test::walkMemory(c.bytes);
        if (python[c.path] != "refused\n") {
            ASSERT_TRUE(r.ok) << r.log;
            EXPECT_EQ(ourListing(r), python[c.path]);
            continue;
        }
        if (c.archive->holdsStoredZip)
            continue;
        ++refused;
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(partMessage(r.log)) << r.log;
    }
    EXPECT_GT(refused, 25);

    for (const auto &a : theArchives().list) {
        SCOPED_TRACE(a.what);
        const std::string bytes = vantrel::test::readFileBytes(a.path);
        if (a.holdsStoredZip)
            continue;
        std::string damaged = bytes;
        damaged[bytes.find("PK\x01\x02") + 46] = 'q';
        const WalkResult r = vantrel::test::walkMemory(damaged);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.log.find("Failed to match directory entry with file header (1)"),
                  std::string::npos)
            << r.log;
    }
}
