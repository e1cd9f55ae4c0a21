// An archive downloaded through tinyproxy (RFC 9112 section 3.2.2) from a loopback server.
#include "include/compress/ClsZip2.h"

#include "foundation/text/XString.h"
#include "tests/support/HttpServers.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/ZipArchiveObject.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vt = vantrel::test;
using Request = vt::ScriptedHttpServer::Request;
using Reply = vt::ScriptedHttpServer::Reply;

TEST(ZipWebInterop, OpensAnArchiveThroughTinyproxy) {
    VT_REQUIRE_TINYPROXY();
    vt::ArchiveObject source;
    source.addData("one.txt", "first");
    source.addData("three.txt", std::string(3000, 't'));
    const std::string bytes = source.toMemory();
    vt::ScriptedHttpServer origin([&](const Request &r) {
        if (r.line().find(" /a.zip?") != std::string::npos)
            return Reply{vt::httpResponse(200, bytes), false};
        return Reply{vt::httpResponse(404, "no such file"), false};
    });
    const std::string tag = vt::uniqueTag();
    const std::string base = "http://127.0.0.1:" + std::to_string(origin.port());

    vt::ArchiveObject zip;
    vantrel::XString proxy = vt::xs("127.0.0.1:" + std::to_string(vt::tinyproxyPort()));
    zip->put_Proxy(proxy);
    vantrel::XString url = vt::xs(base + "/a.zip?" + tag);
    ASSERT_TRUE(zip->OpenFromWeb(url)) << zip.log();
    EXPECT_EQ(zip.names(), (std::vector<std::string>{"one.txt", "three.txt"}));
    // The proxy saw the request; the origin got it from the proxy.
    EXPECT_FALSE(vt::logLinesWith(vt::tinyproxyLog(), tag, 1).empty());
    ASSERT_EQ(origin.requests().size(), 1u);

    // A 404 passed on by the proxy leaves the archive as it was.
    vantrel::XString missing = vt::xs(base + "/missing.zip?" + tag);
    EXPECT_FALSE(zip->OpenFromWeb(missing));
    EXPECT_NE(zip.log().find("404"), std::string::npos) << zip.log();
    EXPECT_EQ(zip->get_NumEntries(), 2);
}
