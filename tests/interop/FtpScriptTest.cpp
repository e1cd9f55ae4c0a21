// The public Ftp2 against pyftpdlib in the odd modes of tests/servers/ftp-script.py: MS-DOS and
// VMS listings read as the Unix one, a RETR size that lies, a transfer cut in the middle, a
// refused STOR stopping an upload plan that then resumes, and listed names that try to leave
// the download directory.
#include <Vantrel/Ftp2.h>

#include "tests/interop/FtpServers.h"

#include <gtest/gtest.h>

#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using Vantrel::Ftp2;
namespace fs = std::filesystem;
namespace vt = vantrel::test;

namespace {

// Runs the client against a scripted server that a test starts for itself in one mode, fills
// through its root directory on disk and contacts through this helper, always in passive mode. A
// test starts the server and waits for ready() before it connects, because the port is known only
// then. Results are judged from outside the client: the files left on disk, the error text, and
// the command lines the server recorded. The listing test instead reduces listings to comparable
// entries and holds two formats against the Unix one.
void connectTo(Ftp2 &ftp, const vt::FtpScript &server) {
    ftp.put_Hostname("127.0.0.1");
    ftp.put_Port(server.port());
    ftp.put_Username(vt::kTestUser);
    ftp.put_Password(vt::kTestPassword);
    ftp.put_Passive(true);
    ftp.put_ReadTimeout(10);
    ASSERT_TRUE(ftp.Connect()) << ftp.get_LastErrorText().utf8();
}

// The size stays the decimal text GetSizeStr gives, and the time is text cut to the minute, so
// entries from different listing formats compare as plain strings.
struct Listed {
    bool dir;
    std::string size;
    std::string time;
};

// The entries of ListPattern's listing by name; a VMS name loses its version and ".DIR".
std::map<std::string, Listed> entries(Ftp2 &ftp) {
    std::map<std::string, Listed> out;
    const int n = ftp.get_NumFilesAndDirs();
    for (int i = 0; i < n; ++i) {
        std::string name = ftp.GetFilename(i).utf8();
        // The version goes first so that ".DIR" is at the end for the next test: "folder.DIR;1"
        // becomes "folder.DIR", then "folder". Without a ';' find gives npos and substr keeps the
        // whole name.
        name = name.substr(0, name.find(';'));
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".DIR") == 0)
            name.resize(name.size() - 4);
        const Vantrel::DateTime t = ftp.GetLastModifiedTime(i);
        char shown[32];
        std::snprintf(shown, sizeof shown, "%04d-%02d-%02d %02d:%02d", t.year(), t.month(), t.day(),
                      t.hour(), t.minute());
        // A repeated name overwrites the earlier entry, so the size of the map counts distinct
        // names.
        out[name] = {ftp.GetIsDirectory(i), ftp.GetSizeStr(i).utf8(), shown};
    }
    return out;
}

// Compares whole lines, so "STOR a.txt" does not match a longer name that starts the same way.
// Callers use just the size of the result.
std::vector<std::string> countOf(const std::vector<std::string> &lines, const std::string &line) {
    std::vector<std::string> out;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(out),
                 [&](const std::string &l) { return l == line; });
    return out;
}

} // namespace

class FtpScriptModes : public ::testing::Test {
protected:
    // A skip raised in SetUp also keeps the test body from running.
    void SetUp() override { VT_REQUIRE_PYFTPDLIB(); }
};

TEST_F(FtpScriptModes, DosAndVmsListingsGiveTheUnixEntries) {
    std::map<std::string, std::map<std::string, Listed>> byMode;
    // Taken once before the loop so that the three servers show the same time, and rounded down to
    // a whole minute because seconds are not compared. For example 999999880 becomes 999999840.
    const time_t recent = (::time(nullptr) - 120) / 60 * 60;
    for (const char *mode : {"unix", "msdos", "vms"}) {
        SCOPED_TRACE(mode);
        vt::FtpScript server(mode);
        ASSERT_TRUE(server.ready()) << server.startError();
        vt::writeFileBytes(server.root() + "/small.txt", "0123456789");
        vt::writeFileBytes(server.root() + "/middle.bin", std::string(1000, 'm'));
        vt::writeFileBytes(server.root() + "/large.dat", std::string(5000, 'l'));
        fs::create_directory(server.root() + "/folder");
        // Applied after the files and the folder are made, since creating or writing them sets a
        // new modification time.
        utimbuf t{recent, recent};
        for (const char *name : {"small.txt", "middle.bin", "large.dat", "folder"})
            ASSERT_EQ(::utime((server.root() + "/" + name).c_str(), &t), 0);
        Ftp2 ftp;
        connectTo(ftp, server);
        byMode[mode] = entries(ftp);
    }
    const auto &unix = byMode["unix"];
    // An empty reference listing would let the comparison loop below pass without checking
    // anything, and at() throws for a missing name.
    ASSERT_EQ(unix.size(), 4u);
    EXPECT_TRUE(unix.at("folder").dir);
    EXPECT_EQ(unix.at("middle.bin").size, "1000");
    for (const char *mode : {"msdos", "vms"}) {
        SCOPED_TRACE(mode);
        const auto &other = byMode[mode];
        // Equal sizes here plus the lookup of each Unix name below prove that both listings hold
        // the same names, with none extra.
        ASSERT_EQ(other.size(), unix.size());
        for (const auto &[name, e] : unix) {
            ASSERT_EQ(other.count(name), 1u) << name;
            const Listed &o = other.at(name);
            EXPECT_EQ(o.dir, e.dir) << name;
            EXPECT_EQ(o.time, e.time) << name;
            // An MS-DOS listing shows <DIR> where a file has its size, so directory sizes have
            // nothing in common to compare.
            if (e.dir)
                continue;
            // VMS counts 512-byte blocks.
            const uint64_t size = std::stoull(e.size);
            // Rounds up to whole blocks: 10 bytes give 512, 1000 give 1024 and 5000 give 5120.
            const uint64_t expected = std::string(mode) == "vms" ? (size + 511) / 512 * 512 : size;
            EXPECT_EQ(o.size, std::to_string(expected)) << name;
        }
    }
}

TEST_F(FtpScriptModes, LyingSizeFailsAndKeepsTheLocalFile) {
    vt::FtpScript server("lying-size");
    ASSERT_TRUE(server.ready()) << server.startError();
    // The file holds 1200 bytes while the log must name 1234 as the expected size, so the transfer
    // ends 34 bytes short of what was announced.
    vt::writeFileBytes(server.root() + "/f.bin", std::string(1200, 'f'));
    vt::TempDir local;
    vt::writeFileBytes(local.file("f.bin"), "the file that was there");
    Ftp2 ftp;
    connectTo(ftp, server);
    EXPECT_FALSE(ftp.GetFile("f.bin", local.file("f.bin")));
    const std::string log = ftp.get_LastErrorText().utf8();
    EXPECT_NE(log.find("Size not equal to expected size."), std::string::npos) << log;
    EXPECT_NE(log.find("ExpectedSize: 1234"), std::string::npos) << log;
    EXPECT_EQ(vt::readFileBytes(local.file("f.bin")), "the file that was there");
    // The same failure with a target that did not exist: the tree below must still show just the
    // old 23-byte file, with no new.bin and no partial file under another name.
    EXPECT_FALSE(ftp.GetFile("f.bin", local.file("new.bin")));
    EXPECT_EQ(vt::treeOf(local.path()), "f 23 f.bin\n");
}

TEST_F(FtpScriptModes, CutTransferFailsAndLeavesNothing) {
    vt::FtpScript server("close-mid");
    ASSERT_TRUE(server.ready()) << server.startError();
    vt::writeFileBytes(server.root() + "/f.bin", std::string(400000, 'f'));
    vt::TempDir local;
    Ftp2 ftp;
    connectTo(ftp, server);
    EXPECT_FALSE(ftp.GetFile("f.bin", local.file("f.bin")));
    // Checks the whole directory rather than f.bin, so a leftover temporary file fails the test
    // too.
    EXPECT_TRUE(fs::is_empty(local.path()));
    EXPECT_NE(ftp.get_LastErrorText().utf8().find("No final RETR reply"), std::string::npos)
        << ftp.get_LastErrorText().utf8();
}

TEST_F(FtpScriptModes, StoppedPlanResumesWithoutRepeatingUploads) {
    vt::FtpScript server("refuse-once", {"--refuse", "b.txt"});
    ASSERT_TRUE(server.ready()) << server.startError();
    vt::TempDir local;
    const std::string top = local.file("top");
    fs::create_directories(top + "/sub");
    vt::writeFileBytes(top + "/a.txt", "a");
    vt::writeFileBytes(top + "/b.txt", "bb");
    vt::writeFileBytes(top + "/c.txt", "ccc");
    vt::writeFileBytes(top + "/sub/d.txt", "dddd");
    Ftp2 ftp;
    connectTo(ftp, server);
    const std::string plan = ftp.CreatePlan(top).utf8();
    // A directory's files come before its subdirectories, and the remote name of a "p" line is
    // relative to the directory of the last "c" line. "d,/sub" is the line that leads to the
    // single MKD counted below.
    EXPECT_EQ(plan, "c,/\r\np," + top + "/a.txt,a.txt\r\np," + top + "/b.txt,b.txt\r\np," + top +
                        "/c.txt,c.txt\r\nd,/sub\r\nc,/sub\r\np," + top + "/sub/d.txt,d.txt\r\n");
    // Lies beside top, not in it, so it enters neither the plan nor the final tree comparison.
    const std::string done = local.file("done.txt");
    EXPECT_FALSE(ftp.PutPlan(plan, done));
    // Holds the finished lines up to the refused b.txt, which is itself absent. The second PutPlan
    // gets the same file and goes on from there.
    EXPECT_EQ(vt::readFileBytes(done), "c,/\r\np," + top + "/a.txt,a.txt\r\n");
    EXPECT_TRUE(ftp.PutPlan(plan, done)) << ftp.get_LastErrorText().utf8();

    const std::vector<std::string> sent = server.commands();
    EXPECT_EQ(countOf(sent, "STOR a.txt").size(), 1u);
    // Sent twice, once refused and once accepted; the counts of one around it show that finished
    // steps were not repeated and later ones had not been tried early.
    EXPECT_EQ(countOf(sent, "STOR b.txt").size(), 2u);
    EXPECT_EQ(countOf(sent, "STOR c.txt").size(), 1u);
    EXPECT_EQ(countOf(sent, "STOR d.txt").size(), 1u);
    EXPECT_EQ(countOf(sent, "MKD /sub").size(), 1u);
    // treeOf compares types, sizes and paths, not contents; the sizes 1 to 4 tell the files apart.
    EXPECT_EQ(vt::treeOf(server.root()), vt::treeOf(top));
}

TEST_F(FtpScriptModes, HostileNamesStayInsideTheDirectory) {
    vt::FtpScript server("hostile");
    ASSERT_TRUE(server.ready()) << server.startError();
    vt::TempDir local;
    // One level below the temporary directory, so a file that escapes to the parent still shows up
    // in the tree taken of local.
    const std::string into = local.file("into");
    fs::create_directories(into);
    // A symlink under a listed name is replaced, never written through.
    vt::writeFileBytes(local.file("outside.txt"), "outside");
    fs::create_symlink(local.file("outside.txt"), into + "/good.txt");
    Ftp2 ftp;
    connectTo(ftp, server);
    // ".." and "x/" leave no name of their own: those two fail, the others arrive.
    EXPECT_EQ(ftp.MGetFiles("*", into), -1);
    // Lines are sorted as text, so "f 21" stands before "f 7". good.txt must be listed as "f"; a
    // link left in place would show as "l".
    EXPECT_EQ(vt::treeOf(local.path()), "d into\n"
                                        "f 18 into/win.txt\n"
                                        "f 19 into/a_b_.txt\n"
                                        "f 19 into/good.txt\n"
                                        "f 20 into/inner.txt\n"
                                        "f 21 into/escape.txt\n"
                                        "f 21 into/rooted.txt\n"
                                        "f 7 outside.txt\n");
    EXPECT_EQ(vt::readFileBytes(local.file("outside.txt")), "outside");
}
