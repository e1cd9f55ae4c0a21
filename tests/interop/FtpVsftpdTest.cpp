// The public Ftp2 against vsftpd (tests/servers/vsftpd.sh), checked with what vsftpd's files,
// its protocol log and Python (os.lstat, ftplib, xml.etree, sha256sum) say: large round trips in
// both modes with their events, an abort, the data-connection peer rule, listings, directory
// commands, refused texts and tree transfers.
#include <Vantrel/Ftp2.h>

#include "tests/interop/FtpServers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <utime.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

using Vantrel::Ftp2;
namespace fs = std::filesystem;
namespace vt = vantrel::test;

namespace {

// Checks the client against a running vsftpd by looking at the other end with separate tools: the
// server's files on disk, its protocol log, and Python or sha256sum. This helper logs in with the
// chosen data mode and enters the test's own directory, so relative remote names in a test land
// there and can be found under dir.path(). The directory must exist before the call. Files a test
// puts there itself are made by root and then handed to the FTP user. The protocol log is shared
// between tests, so checks on it look for text particular to the test, such as a port or a marker.
void connectTo(Ftp2 &ftp, int port, bool passive, const vt::VsftpdDir &dir) {
    ftp.put_Hostname("127.0.0.1");
    ftp.put_Port(port);
    ftp.put_Username(vt::kFtpUser);
    ftp.put_Password(vt::kTestPassword);
    ftp.put_Passive(passive);
    ASSERT_TRUE(ftp.Connect()) << ftp.get_LastErrorText().utf8();
    ASSERT_TRUE(ftp.ChangeRemoteDir(dir.name())) << ftp.get_LastErrorText().utf8();
}

// sha256sum prints the digest first and the file name after it; a 256-bit digest is 64 hex digits.
std::string sha256(const std::string &path) {
    vt::CommandResult r = vt::runCommand({"sha256sum", path});
    return r.exitCode == 0 ? r.output.substr(0, 64) : "sha256sum failed";
}

// A file on the server's disk, given to the FTP user.
void serverFile(const std::string &path, const std::string &bytes) {
    vt::writeFileBytes(path, bytes);
    // The tests run as root, so without this the new file would belong to root and not to the user
    // the session logs in as.
    vt::VsftpdDir::own(path);
}

// Random content makes a lost, repeated or misplaced block change the digest. The function returns
// void because a gtest ASSERT can be used only in such a function.
void randomFile(const std::string &path, int megabytes) {
    ASSERT_EQ(vt::runCommand({"dd", "if=/dev/urandom", "of=" + path, "bs=1M",
                              "count=" + std::to_string(megabytes), "status=none"})
                  .exitCode,
              0);
}

// The names Python's ftplib lists in a directory below the FTP user's login directory.
std::set<std::string> ftplibNames(const std::string &dir) {
    // Opens a second session of its own, so the result does not depend on the client under test.
    // Values go in as arguments, which spares quoting them inside the script. The set drops the
    // server's order.
    vt::CommandResult r =
        vt::python("import ftplib,sys\n"
                   "f=ftplib.FTP()\n"
                   "f.connect('127.0.0.1',int(sys.argv[1]))\n"
                   "f.login(sys.argv[2],sys.argv[3])\n"
                   "f.cwd(sys.argv[4])\n"
                   "for n in f.nlst(): print(n)\n"
                   "f.quit()\n",
                   {std::to_string(vt::vsftpdPort()), vt::kFtpUser, vt::kTestPassword, dir});
    std::set<std::string> names;
    size_t start = 0;
    for (size_t lf; (lf = r.output.find('\n', start)) != std::string::npos; start = lf + 1)
        names.insert(r.output.substr(start, lf - start));
    return names;
}

} // namespace

class FtpVsftpd : public ::testing::Test {
protected:
    // Both instances must greet and the user must be root; otherwise the skip here keeps the test
    // body from running.
    void SetUp() override { VT_REQUIRE_VSFTPD(); }
};

TEST_F(FtpVsftpd, LargeRoundTripsKeepTheBytes) {
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        vt::VsftpdDir remote;
        vt::TempDir local;
        randomFile(local.file("src.bin"), 50);
        Ftp2 ftp;
        connectTo(ftp, vt::vsftpdPort(), passive, remote);
        ftp.put_EnableEvents(true);
        // Percentages are cleared between the two transfers, while ports are collected over both.
        std::vector<int> percents;
        std::vector<int> ports;
        ftp.OnFtpPercentDone.add([&](Ftp2 &, Vantrel::FtpPercentDoneEventArgs &a) {
            percents.push_back(a.get_PercentDone());
        });
        ftp.OnDataPort.add(
            [&](Ftp2 &, Vantrel::DataPortEventArgs &a) { ports.push_back(a.get_Port()); });

        ASSERT_TRUE(ftp.PutFile(local.file("src.bin"), "up.bin")) << ftp.get_LastErrorText().utf8();
        ASSERT_FALSE(percents.empty());
        // Equal neighbours are allowed; only a step backwards fails.
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_EQ(percents.back(), 100);
        // Reads the uploaded file from the server's disk, so a fault that upload and download
        // share could not hide itself.
        EXPECT_EQ(sha256(remote.path() + "/up.bin"), sha256(local.file("src.bin")));

        // Without this the download would start after the upload's 100, and the sorted check would
        // fail on the drop.
        percents.clear();
        ASSERT_TRUE(ftp.GetFile("up.bin", local.file("down.bin")))
            << ftp.get_LastErrorText().utf8();
        ASSERT_FALSE(percents.empty());
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_EQ(percents.back(), 100);
        EXPECT_EQ(sha256(local.file("down.bin")), sha256(local.file("src.bin")));

        if (passive) {
            // In passive mode the server opens the listening port, so the client has none to
            // report.
            EXPECT_TRUE(ports.empty());
            continue;
        }
        // Each reported port is the one of a PORT command vsftpd logged.
        ASSERT_EQ(ports.size(), 2u);
        const std::string log = vt::readFileBytes(vt::vsftpdLog());
        for (int port : ports) {
            // PORT carries the port as its high and low byte: 50000 is sent as 195,80, since 195 *
            // 256 + 80 = 50000.
            const std::string line = "\"PORT 127,0,0,1," + std::to_string(port / 256) + "," +
                                     std::to_string(port % 256) + "\"";
            EXPECT_NE(log.find(line), std::string::npos) << line;
        }
    }
}

TEST_F(FtpVsftpd, AbortAtHalfLeavesNoFile) {
    vt::VsftpdDir remote;
    vt::TempDir local;
    randomFile(remote.path() + "/big.bin", 50);
    vt::VsftpdDir::own(remote.path() + "/big.bin");
    Ftp2 ftp;
    connectTo(ftp, vt::vsftpdPort(), true, remote);
    ftp.put_EnableEvents(true);
    int last = 0;
    ftp.OnFtpPercentDone.add([&](Ftp2 &, Vantrel::FtpPercentDoneEventArgs &a) {
        last = a.get_PercentDone();
        // Set on each event from the current figure: 49 lets the transfer go on, 50 stops it. As
        // last is stored first, it ends as the figure of the final event seen.
        a.put_Abort(last >= 50);
    });
    EXPECT_FALSE(ftp.GetFile("big.bin", local.file("big.bin")));
    EXPECT_GE(last, 50);
    // A value of 100 would mean that the abort came too late to stop anything.
    EXPECT_LT(last, 100);
    // Covers a partial file under any name, not just big.bin.
    EXPECT_TRUE(fs::is_empty(local.path()));
    // The session is still in step.
    EXPECT_FALSE(ftp.GetCurrentRemoteDir().isNull()) << ftp.get_LastErrorText().utf8();
}

TEST_F(FtpVsftpd, PasvAddressIsLoggedNotUsed) {
    vt::VsftpdDir remote;
    serverFile(remote.path() + "/a.txt", "over the control connection's peer");
    Ftp2 ftp;
    connectTo(ftp, vt::vsftpdPasv2Port(), true, remote);
    const Vantrel::ByteArray got = ftp.GetRemoteFileBinaryData("a.txt");
    EXPECT_EQ(std::string(got.begin(), got.end()), "over the control connection's peer");
    const std::string log = ftp.get_LastErrorText().utf8();
    EXPECT_NE(log.find("hostAddr: 127.0.0.2"), std::string::npos) << log;
    EXPECT_NE(log.find("hostname: 127.0.0.1"), std::string::npos) << log;
    // Repeats the check with data flowing the other way, over a new data connection.
    EXPECT_TRUE(ftp.PutFileFromBinaryData("b.txt", Vantrel::ByteArray(1000, 'b')));
    EXPECT_EQ(fs::file_size(remote.path() + "/b.txt"), 1000u);
}

TEST_F(FtpVsftpd, ActiveModeRefusesAnotherAddress) {
    vt::VsftpdDir remote;
    serverFile(remote.path() + "/a.txt", std::string(100000, 'a'));
    Ftp2 ftp;
    connectTo(ftp, vt::vsftpdPort(), false, remote);
    ftp.put_EnableEvents(true);
    // Stays -1 if the event never fires, which the ASSERT_GE after the transfer catches.
    int intruder = -1;
    ftp.OnDataPort.add([&](Ftp2 &, Vantrel::DataPortEventArgs &a) {
        // Connects first, from 127.0.0.2, before the PORT command goes out.
        intruder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
        // Binding picks the source address; the zero port leaves the choice of port to the system.
        // Linux accepts any 127.x.x.x address here without setup.
        ASSERT_EQ(::bind(intruder, reinterpret_cast<sockaddr *>(&from), sizeof from), 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(a.get_Port()));
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        // The kernel completes the handshake from the listening socket's queue, so this returns
        // although the client, still inside its event handler, has not accepted yet.
        ASSERT_EQ(::connect(intruder, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    });
    const Vantrel::ByteArray got = ftp.GetRemoteFileBinaryData("a.txt");
    // The full size shows that the client went on waiting after turning the first connection away
    // and then took the server's.
    EXPECT_EQ(got.size(), 100000u) << ftp.get_LastErrorText().utf8();
    ASSERT_GE(intruder, 0);
    // The intruder's connection was closed without a byte.
    pollfd p{intruder, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char b;
    // 0 is an orderly close and -1 a reset, and both count as refused; 1 would mean that a byte
    // was sent to the wrong peer.
    EXPECT_LE(::recv(intruder, &b, 1, 0), 0);
    ::close(intruder);
    EXPECT_NE(ftp.get_LastErrorText().utf8().find("remoteAddr: 127.0.0.2"), std::string::npos);
}

TEST_F(FtpVsftpd, ListingMatchesLstat) {
    vt::VsftpdDir remote;
    serverFile(remote.path() + "/alpha.txt", "0123456789");
    serverFile(remote.path() + "/beta.bin", std::string(1234, 'b'));
    fs::create_directory(remote.path() + "/gamma");
    // lstat describes the link itself, so the expected size is the length of its target text, 9
    // for "alpha.txt".
    fs::create_symlink("alpha.txt", remote.path() + "/delta");
    // An old time (listed with its year only) and a recent one (listed to the minute).
    utimbuf old{1075630830, 1075630830}; // 2004-02-01 10:20:30 UTC
    ASSERT_EQ(::utime((remote.path() + "/alpha.txt").c_str(), &old), 0);
    ASSERT_EQ(::utime((remote.path() + "/gamma").c_str(), &old), 0);
    // Two minutes back keeps the time out of the future. Its seconds need no rounding, because
    // both sides print them as 00.
    const time_t recent = ::time(nullptr) - 120;
    utimbuf now{recent, recent};
    ASSERT_EQ(::utime((remote.path() + "/beta.bin").c_str(), &now), 0);

    // name, directory (symlinks count as directories), size, and the listed time in UTC.
    vt::CommandResult py =
        vt::python("import os,stat,sys,time\n"
                   "d=sys.argv[1]\n"
                   "for n in sorted(os.listdir(d)):\n"
                   "  st=os.lstat(os.path.join(d,n))\n"
                   "  old=time.time()-st.st_mtime>180*86400\n"
                   "  t=time.gmtime(st.st_mtime)\n"
                   "  shown=time.strftime('%Y-%m-%d 12:00:00',t) if old else "
                   "time.strftime('%Y-%m-%d %H:%M:00',t)\n"
                   "  isdir=stat.S_ISDIR(st.st_mode) or stat.S_ISLNK(st.st_mode)\n"
                   "  print(n,int(isdir),st.st_size,shown)\n",
                   {remote.path()});
    // For alpha.txt the script prints "alpha.txt 0 10 2004-02-01 12:00:00": a listing with the
    // year only has no clock time, and noon stands in for it.
    ASSERT_EQ(py.exitCode, 0);

    Ftp2 ftp;
    connectTo(ftp, vt::vsftpdPort(), true, remote);
    const int n = ftp.get_NumFilesAndDirs();
    ASSERT_EQ(n, 4) << ftp.get_LastErrorText().utf8();
    std::vector<std::string> ours;
    for (int i = 0; i < n; ++i) {
        const Vantrel::DateTime t = ftp.GetLastModifiedTime(i);
        char shown[32];
        std::snprintf(shown, sizeof shown, "%04d-%02d-%02d %02d:%02d:%02d", t.year(), t.month(),
                      t.day(), t.hour(), t.minute(), t.second());
        // Must match the script's print exactly, with single spaces, 1 or 0 for the directory flag
        // and a closing newline, as the two texts are compared whole.
        ours.push_back(ftp.GetFilename(i).utf8() + " " + (ftp.GetIsDirectory(i) ? "1" : "0") + " " +
                       ftp.GetSizeStr(i).utf8() + " " + shown + "\n");
    }
    // The script sorts by name and this sorts whole lines; the order agrees because the four names
    // differ in their first letter.
    std::sort(ours.begin(), ours.end());
    std::string joined;
    for (const auto &line : ours)
        joined += line;
    EXPECT_EQ(joined, py.output);
}

TEST_F(FtpVsftpd, XmlListingParsesWithEtree) {
    vt::VsftpdDir remote;
    // Holds characters that must be escaped in XML text; a raw & or < would make the parser fail.
    // The directory below adds both kinds of quote.
    serverFile(remote.path() + "/a&b<c>.txt", "123");
    serverFile(remote.path() + "/plain.txt", "1");
    fs::create_directory(remote.path() + "/d'ir\"");
    Ftp2 ftp;
    connectTo(ftp, vt::vsftpdPort(), true, remote);
    const std::string xml = ftp.GetXmlDirListing("*").utf8();
    vt::TempDir local;
    vt::writeFileBytes(local.file("listing.xml"), xml);
    vt::CommandResult py =
        vt::python("import sys,xml.etree.ElementTree as ET\n"
                   "root=ET.parse(sys.argv[1]).getroot()\n"
                   "print(root.tag)\n"
                   "for e in root:\n"
                   "  print(e.tag, e.text if e.tag=='dir' else e.find('name').text+' '+"
                   "e.find('size').text+' '+e.find('lastModTime').get('y'))\n",
                   {local.file("listing.xml")});
    ASSERT_EQ(py.exitCode, 0) << xml;
    // A multiset keeps repeated lines, so the size of 4 below means the root, one directory and
    // two files with no duplicates.
    std::multiset<std::string> lines;
    size_t start = 0;
    for (size_t lf; (lf = py.output.find('\n', start)) != std::string::npos; start = lf + 1)
        lines.insert(py.output.substr(start, lf - start));
    EXPECT_EQ(lines.count("remoteDir"), 1u);
    EXPECT_EQ(lines.count("dir d'ir\""), 1u) << py.output;
    EXPECT_EQ(lines.size(), 4u) << py.output;
    bool sawOdd = false;
    // Compares only the start of the line, up to the size of 3 bytes, since the year after it
    // depends on when the test runs.
    for (const auto &l : lines)
        sawOdd = sawOdd || l.rfind("file a&b<c>.txt 3 ", 0) == 0;
    EXPECT_TRUE(sawOdd) << py.output;
}

TEST_F(FtpVsftpd, WrongPasswordFailsConnect) {
    Ftp2 ftp;
    // Set up by hand because connectTo asserts that the login succeeds.
    ftp.put_Hostname("127.0.0.1");
    ftp.put_Port(vt::vsftpdPort());
    ftp.put_Username(vt::kFtpUser);
    ftp.put_Password("not-the-password");
    // Turned on before Connect so that the session log covers the login and can be searched for
    // the password too.
    ftp.put_KeepSessionLog(true);
    EXPECT_FALSE(ftp.Connect());
    const std::string log = ftp.get_LastErrorText().utf8();
    EXPECT_NE(log.find("Password failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("not-the-password"), std::string::npos);
    EXPECT_EQ(ftp.get_SessionLog().utf8().find("not-the-password"), std::string::npos);
}

TEST_F(FtpVsftpd, DirectoryCommandsAsFtplibSeesThem) {
    vt::VsftpdDir remote;
    Ftp2 ftp;
    connectTo(ftp, vt::vsftpdPort(), true, remote);
    ASSERT_TRUE(ftp.CreateRemoteDir("made"));
    EXPECT_EQ(ftplibNames(remote.name()), std::set<std::string>{"made"});
    ASSERT_TRUE(ftp.ChangeRemoteDir("made"));
    // Searches for the tail of the path, as the server puts the login directory in front of it.
    EXPECT_NE(ftp.GetCurrentRemoteDir().utf8().find(remote.name() + "/made"), std::string::npos);
    ASSERT_TRUE(ftp.PutFileFromTextData("a.txt", "text", "utf-8"));
    ASSERT_TRUE(ftp.RenameRemoteFile("a.txt", "b.txt")) << ftp.get_LastErrorText().utf8();
    EXPECT_EQ(ftplibNames(remote.name() + "/made"), std::set<std::string>{"b.txt"});
    ASSERT_TRUE(ftp.DeleteRemoteFile("b.txt"));
    EXPECT_TRUE(ftplibNames(remote.name() + "/made").empty());
    // The file is already gone, so the server refuses and the client must report that.
    EXPECT_FALSE(ftp.DeleteRemoteFile("b.txt"));
    EXPECT_NE(ftp.get_LastErrorText().utf8().find("Delete file failed"), std::string::npos);
    // "made" is relative to its parent, so the session has to step out before removing it; by now
    // the directory is empty.
    ASSERT_TRUE(ftp.ChangeRemoteDir(".."));
    ASSERT_TRUE(ftp.RemoveRemoteDir("made"));
    EXPECT_TRUE(ftplibNames(remote.name()).empty());
}

TEST_F(FtpVsftpd, LineBreakInANameSendsNothing) {
    vt::VsftpdDir remote;
    Ftp2 ftp;
    connectTo(ftp, vt::vsftpdPort(), true, remote);
    // The log is not emptied between runs, so the process id keeps an earlier run's lines from
    // matching.
    const std::string marker = "vt-crlf-" + std::to_string(::getpid());
    EXPECT_FALSE(ftp.DeleteRemoteFile(marker + "\r\nDELE other"));
    // The break is in the new name and the marker in the old one. The log check therefore also
    // fails if the client sends the first half of the rename before it looks at the second name.
    EXPECT_FALSE(ftp.RenameRemoteFile(marker, "x\r\nDELE other"));
    // A lone line feed must be refused as well as the CR LF pair.
    EXPECT_FALSE(ftp.GetFile(marker + "\n", remote.path() + "/never"));
    // A later command shows the session alive and its earlier lines logged.
    EXPECT_FALSE(ftp.GetCurrentRemoteDir().isNull());
    EXPECT_EQ(vt::readFileBytes(vt::vsftpdLog()).find(marker), std::string::npos);
}

TEST_F(FtpVsftpd, TreesArriveWhole) {
    vt::VsftpdDir remote;
    vt::TempDir local;
    const std::string top = local.file("top");
    fs::create_directories(top + "/sub/deeper");
    // An empty directory holds no file that would cause it to be made, so it must be created for
    // its own sake.
    fs::create_directories(top + "/empty");
    vt::writeFileBytes(top + "/a.txt", "a");
    vt::writeFileBytes(top + "/b.bin", std::string(70000, 'b'));
    vt::writeFileBytes(top + "/sub/c.txt", "cc");
    vt::writeFileBytes(top + "/sub/deeper/d.txt", "ddd");
    Ftp2 ftp;
    connectTo(ftp, vt::vsftpdPort(), true, remote);
    ASSERT_TRUE(ftp.CreateRemoteDir("tree"));
    ASSERT_TRUE(ftp.ChangeRemoteDir("tree"));
    ASSERT_TRUE(ftp.PutTree(top)) << ftp.get_LastErrorText().utf8();
    EXPECT_EQ(vt::treeOf(remote.path() + "/tree"), vt::treeOf(top));

    // MGetFiles takes the plain files of the listed directory.
    ASSERT_TRUE(ftp.ChangeRemoteDir(remote.path() + "/tree"));
    fs::create_directories(local.file("down"));
    // Counts a.txt and b.bin; the directories sub and empty are passed over.
    EXPECT_EQ(ftp.MGetFiles("*", local.file("down")), 2) << ftp.get_LastErrorText().utf8();
    EXPECT_EQ(vt::treeOf(local.file("down")), "f 1 a.txt\nf 70000 b.bin\n");

    // Steps out of the tree so that mput is made beside it.
    ASSERT_TRUE(ftp.ChangeRemoteDir(remote.path()));
    ASSERT_TRUE(ftp.CreateRemoteDir("mput"));
    ASSERT_TRUE(ftp.ChangeRemoteDir("mput"));
    // The pattern matches c.txt and the directory deeper, but just the file is sent and counted.
    EXPECT_EQ(ftp.MPutFiles(top + "/sub/*"), 1) << ftp.get_LastErrorText().utf8();
    EXPECT_EQ(vt::treeOf(remote.path() + "/mput"), "f 2 c.txt\n");
    EXPECT_EQ(ftp.DeleteMatching("*.txt"), 1);
    // An empty string means an empty directory, because treeOf returns a message when find fails.
    EXPECT_EQ(vt::treeOf(remote.path() + "/mput"), "");
}
