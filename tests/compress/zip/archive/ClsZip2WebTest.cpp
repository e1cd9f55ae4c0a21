// Opening an archive downloaded over HTTP from loopback servers, directly and through a proxy.
#include "include/compress/ClsZip2.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "include/compress/ClsZipEntry2.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipArchiveObject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vantrel::DataBuffer;
using vantrel::StringBuffer;
using vantrel::XString;
using vantrel::test::httpResponse;
using vantrel::test::ScriptedHttpServer;
namespace vt = vantrel::test;
using Request = ScriptedHttpServer::Request;
using Reply = ScriptedHttpServer::Reply;

namespace {

// Each entry as "name size compressed-size data" in list order.
std::vector<std::string> listing(vt::ArchiveObject &zip) {
    // Equal listings mean equal names, sizes and inflated contents. The result of Inflate is not
    // looked at here, so whatever a failed entry left in the buffer is what gets listed.
    std::vector<std::string> out;
    for (int i = 0; i < zip->get_NumEntries(); ++i) {
        vantrel::ClsZipEntry2 *e = zip->entryAt(i);
        StringBuffer name;
        e->get_FileName(name);
        DataBuffer data;
        e->Inflate(data);
        out.push_back(std::string(name.getString()) + " " +
                      std::to_string(e->get_UncompressedLength()) + " " +
                      std::to_string(e->get_CompressedLength()) + " " + vt::bytesOf(data));
    }
    return out;
}

// Three shapes of entry: 17 bytes of text, a run of 5004 bytes that deflates to very little, and
// one without data. The proxy test counts on there being three.
std::string archiveBytes() {
    vt::ArchiveObject zip;
    zip.addData("readme.txt", "served over HTTP\n");
    zip.addData("dir/data.bin", std::string(5000, 'z') + "tail");
    zip.addData("dir/empty.txt", "");
    return zip.toMemory();
}

bool openFromWeb(vt::ArchiveObject &zip, const std::string &url) {
    XString u = vt::xs(url);
    return zip->OpenFromWeb(u);
}

std::string urlOf(int port, const std::string &path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

} // namespace

TEST(ClsZip2Web, ADownloadedArchiveListsLikeTheSameFile) {
    const std::string bytes = archiveBytes();
    // The handler holds bytes by reference and answers every path alike, so bytes has to be
    // declared before the server and outlive it.
    ScriptedHttpServer server([&](const Request &) {
        return Reply{httpResponse(200, bytes, "Content-Type: application/zip\r\n"), false};
    });
    vt::TempDir dir;
    vt::writeFileBytes(dir.file("local.zip"), bytes);
    vt::ArchiveObject local;
    ASSERT_TRUE(local.open(dir.file("local.zip"))) << local.log();

    vt::ArchiveObject web;
    ASSERT_TRUE(openFromWeb(web, urlOf(server.port(), "/files/a.zip"))) << web.log();
    EXPECT_EQ(listing(web), listing(local));
    // One request means no probe before the download and no second fetch after it.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].line(), "GET /files/a.zip HTTP/1.1");
    // The downloaded archive is the object's own: it writes out as a file again.
    ASSERT_TRUE(web.writeTo(dir.file("copy.zip"))) << web.log();
    vt::ArchiveObject copy;
    ASSERT_TRUE(copy.open(dir.file("copy.zip")));
    EXPECT_EQ(listing(copy), listing(local));
}

TEST(ClsZip2Web, AnArchiveReadByItsLocalHeadersLogsWhyAsOpenFromMemory) {
    // A disk number in the end record makes the central directory unusable: the local headers
    // are read instead, and the log says so once, as for the same bytes opened from memory.
    std::string bytes = archiveBytes();
    // An archive without a comment ends in its 22-byte end record, and the disk number sits 4
    // bytes into it, so the byte at size - 18 is patched. With a comment behind the record this
    // would hit another byte.
    bytes[bytes.size() - 22 + 4] = 1;
    ScriptedHttpServer server([&](const Request &) {
        return Reply{httpResponse(200, bytes), false};
    });
    vt::ArchiveObject memory;
    ASSERT_TRUE(memory->OpenFromMemory(bytes.data(), static_cast<uint32_t>(bytes.size())))
        << memory.log();
    vt::ArchiveObject web;
    ASSERT_TRUE(openFromWeb(web, urlOf(server.port(), "/split.zip"))) << web.log();
    EXPECT_EQ(listing(web), listing(memory));
    for (const std::string &log : {memory.log(), web.log()}) {
        const size_t at = log.find("No usable central directory");
        // The position must be known before the second search: from npos, at + 1 would wrap round
        // to 0 and the check for a repeat would prove nothing.
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find("No usable central directory", at + 1), std::string::npos) << log;
        EXPECT_NE(log.find("a multi-disk archive"), std::string::npos) << log;
    }
}

TEST(ClsZip2Web, AFailedDownloadLeavesTheOpenArchive) {
    const std::string bytes = archiveBytes();
    // The blanks around each path tie it to the whole target of a request line such as GET /page
    // HTTP/1.1.
    ScriptedHttpServer server([&](const Request &r) {
        const std::string line = r.line();
        // A 404 page that happens to be an archive is still no archive to open.
        if (line.find(" /missing ") != std::string::npos)
            return Reply{httpResponse(404, bytes), false};
        if (line.find(" /page ") != std::string::npos)
            return Reply{httpResponse(200, "<html>not an archive</html>"), false};
        if (line.find(" /empty ") != std::string::npos)
            return Reply{httpResponse(200, ""), false};
        // The remaining path, /cut, gets the first half of the archive as a complete 200 answer;
        // the end record at the tail is gone with the second half.
        return Reply{httpResponse(200, bytes.substr(0, bytes.size() / 2)), false};
    });
    int closedPort = 0;
    {
        // The port is read while the server lives and the block then destroys it, leaving a number
        // for a connection that cannot be made.
        ScriptedHttpServer gone([](const Request &) { return Reply{"", true}; });
        closedPort = gone.port();
    }
    struct Case {
        std::string url;
        const char *logged;
    };
    // The rows fail at different stages: the status, the content of the body, its length, the
    // connection and the URL itself.
    const std::vector<Case> cases = {
        {urlOf(server.port(), "/missing"), "The server did not send the Zip archive."},
        {urlOf(server.port(), "/page"), "The downloaded data is not a Zip archive."},
        {urlOf(server.port(), "/cut"), "The downloaded data is not a Zip archive."},
        {urlOf(server.port(), "/empty"), "Data length must be > 0"},
        {urlOf(closedPort, "/a.zip"), "Failed to download the Zip archive."},
        {"not a url", "Failed to download the Zip archive."},
    };
    vt::TempDir dir;
    vt::ArchiveObject original;
    original.addData("kept.txt", "still here");
    ASSERT_TRUE(original.writeTo(dir.file("kept.zip")));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        // A new object for each case keeps one failure's log out of the next, and its open archive
        // gives the download something to lose.
        vt::ArchiveObject zip;
        ASSERT_TRUE(zip.open(dir.file("kept.zip")));
        EXPECT_FALSE(openFromWeb(zip, c.url));
        EXPECT_NE(zip.log().find(c.logged), std::string::npos) << zip.log();
        // What the walk of data that is no archive logged stays out of the log.
        EXPECT_EQ(zip.log().find("No usable central directory"), std::string::npos) << zip.log();
        ASSERT_EQ(zip->get_NumEntries(), 1);
        EXPECT_EQ(listing(zip), listing(original));
        StringBuffer name;
        zip->get_FileName(name);
        EXPECT_EQ(std::string(name.getString()), dir.file("kept.zip"));
    }
}

TEST(ClsZip2Web, AProxyGetsTheAbsoluteRequest) {
    const std::string bytes = archiveBytes();
    // The origin would answer 500, so a client that went past the proxy would fail to open; the
    // empty request list at the end shows that the origin was not contacted at all.
    ScriptedHttpServer origin([](const Request &) { return Reply{httpResponse(500, ""), false}; });
    ScriptedHttpServer proxy([&](const Request &) {
        return Reply{httpResponse(200, bytes), false};
    });
    vt::ArchiveObject zip;
    // The leading blank and the trailing line end must not become part of the host or port, or the
    // proxy would not be reached.
    XString setting = vt::xs(" 127.0.0.1:" + std::to_string(proxy.port()) + "\r\n");
    zip->put_Proxy(setting);
    const std::string url = urlOf(origin.port(), "/via/proxy.zip");
    ASSERT_TRUE(openFromWeb(zip, url)) << zip.log();
    EXPECT_EQ(zip->get_NumEntries(), 3);
    EXPECT_NE(zip.log().find(std::to_string(proxy.port())), std::string::npos);
    ASSERT_EQ(proxy.requests().size(), 1u);
    // A request through a proxy names the full URL, where the direct one in the first test names
    // only the path.
    EXPECT_EQ(proxy.requests()[0].line(), "GET " + url + " HTTP/1.1");
    EXPECT_TRUE(origin.requests().empty());
}
