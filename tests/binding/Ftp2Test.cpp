// The public Ftp2: its defaults, the table of objects with events and their ids, the bridge's
// answers, and its events during transfers against a scripted server (percentages, the data
// port, abort answers and handlers that throw).
#include <Vantrel/Ftp2.h>
#include <Vantrel/Zip.h>

#include "binding/runtime/FtpEventBridge.h"
#include "binding/runtime/ZipEventBridge.h"
#include "tests/support/TestSupport.h"
#include "tests/web/ftp/ScriptedFtpServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

using Vantrel::Ftp2;
using vantrel::test::ScriptedFtpServer;
namespace fs = std::filesystem;
namespace vt = vantrel::test;

namespace {

// Must run before Connect. The passive flag decides which side opens the data connection: the
// client in passive mode, the server in active mode, where the client names a port with PORT. The
// read timeout of 5 replaces the default of 30, so a stalled exchange ends sooner.
void setUp(Ftp2 &ftp, const ScriptedFtpServer &server, bool passive) {
    ftp.put_Hostname("127.0.0.1");
    ftp.put_Port(server.port());
    ftp.put_Username("u");
    ftp.put_Password("p");
    ftp.put_Passive(passive);
    ftp.put_ReadTimeout(5);
}

// Directory iteration has no fixed order, so compare the result only when it is empty or holds one
// name, or sort it first.
std::vector<std::string> filesIn(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

} // namespace

TEST(Ftp2, DefaultsAndUnconnectedCalls) {
    Ftp2 ftp;
    EXPECT_EQ(ftp.get_Port(), 21);
    EXPECT_EQ(ftp.get_Username().utf8(), "anonymous");
    EXPECT_EQ(ftp.get_Password().utf8(), "kelp");
    EXPECT_FALSE(ftp.get_Passive());
    EXPECT_EQ(ftp.get_ListPattern().utf8(), "*");
    EXPECT_EQ(ftp.get_ReadTimeout(), 30);
    EXPECT_EQ(ftp.get_ConnectTimeout(), 30);
    EXPECT_EQ(ftp.get_Version().utf8(), "1.5.0");
    // The setter accepts a proxy, but the getter goes on returning an empty string.
    ftp.put_Proxy("proxy.example:8080");
    EXPECT_EQ(ftp.get_Proxy().utf8(), "");
    EXPECT_FALSE(ftp.get_IsConnected());
    // Disconnecting without a connection counts as success, while the queries below answer with
    // their own failure values: null, -1 and a default DateTime.
    EXPECT_TRUE(ftp.Disconnect());
    EXPECT_TRUE(ftp.GetCurrentRemoteDir().isNull());
    EXPECT_EQ(ftp.GetSize(0), -1);
    EXPECT_EQ(ftp.GetLastModifiedTime(0), Vantrel::DateTime());
    EXPECT_NE(ftp.get_LastErrorText().utf8().find("Failed to get directory contents"),
              std::string::npos);
}

TEST(Ftp2, TableAndIds) {
    Vantrel::EventTable<Ftp2> &table = Vantrel::ftpEventTable();
    // The table is shared by the whole process, so the checks compare against its size at the
    // start rather than against fixed numbers.
    const size_t before = table.size();
    // Ftp2 and Zip take their ids from one counter.
    Ftp2 first;
    Vantrel::Zip zip;
    Ftp2 second;
    EXPECT_LT(first.GetMyHashCode(), zip.GetMyHashCode());
    EXPECT_LT(zip.GetMyHashCode(), second.GetMyHashCode());

    // Switching on, off, on and on again must leave a single entry; the size check below would
    // catch a duplicate.
    first.put_EnableEvents(true);
    first.put_EnableEvents(false);
    first.put_EnableEvents(true);
    first.put_EnableEvents(true);
    EXPECT_EQ(table.size(), before + 1);
    EXPECT_EQ(Ftp2::LookupFtp(first.GetMyHashCode()), &first);
    // The id is valid, but this object never switched its events on, so the lookup does not find
    // it.
    EXPECT_EQ(Ftp2::LookupFtp(second.GetMyHashCode()), nullptr);
    // The tables are per class: the Zip with events on is not an Ftp2.
    zip.put_EnableEvents(true);
    EXPECT_EQ(Ftp2::LookupFtp(zip.GetMyHashCode()), nullptr);
    // Dispose takes the object out of the table but leaves its EnableEvents property true, so the
    // property alone does not prove that a lookup will succeed.
    first.Dispose();
    EXPECT_EQ(table.size(), before);
    EXPECT_TRUE(first.get_EnableEvents());
    {
        // Leaving the scope must remove the entry as well, or the table would keep the address of
        // a destroyed object.
        Ftp2 gone;
        gone.put_EnableEvents(true);
        EXPECT_EQ(table.size(), before + 1);
    }
    EXPECT_EQ(table.size(), before);
}

TEST(Ftp2, BridgeAnswers) {
    Ftp2 ftp;
    ftp.put_EnableEvents(true);
    std::vector<int> ports;
    ftp.OnDataPort.add(
        [&](Ftp2 &, Vantrel::DataPortEventArgs &a) { ports.push_back(a.get_Port()); });
    bool abortAnswer = false;
    ftp.OnAbortCheck.add(
        [&](Ftp2 &, Vantrel::AbortCheckEventArgs &a) { a.put_Abort(abortAnswer); });
    ftp.OnFtpPercentDone.add([&](Ftp2 &, Vantrel::FtpPercentDoneEventArgs &a) {
        a.put_Abort(a.get_PercentDone() > 50);
    });

    // The bridge is given an id, not the object, so its calls reach these handlers only while the
    // object is registered under that id.
    Vantrel::FtpEventBridge bridge(ftp.GetMyHashCode());
    // Code 1 raises no data port event and code 0 does, so 7 is missing from the list and 4001 is
    // its only entry.
    bridge.codedEvent(1, 7);
    bridge.codedEvent(0, 4001);
    EXPECT_EQ(ports, std::vector<int>{4001});

    // Starting from true shows that the bridge really writes the handler's false instead of
    // leaving the flag alone.
    bool flag = true;
    bridge.abortCheck(&flag);
    EXPECT_FALSE(flag);
    abortAnswer = true;
    bridge.abortCheck(&flag);
    EXPECT_TRUE(flag);
    // A caller that wants no answer may pass null.
    bridge.abortCheck(nullptr);
    flag = true;
    // The handler aborts above 50, so 10 gives false and 60 gives true.
    bridge.percentDone(10, &flag);
    EXPECT_FALSE(flag);
    bridge.percentDone(60, &flag);
    EXPECT_TRUE(flag);

    // An id without an object raises nothing and answers false.
    Vantrel::FtpEventBridge orphan(-5);
    flag = true;
    orphan.abortCheck(&flag);
    EXPECT_FALSE(flag);
    orphan.codedEvent(0, 1);
    // Still the one port from before: the orphan's event did not reach the handlers of another
    // object.
    EXPECT_EQ(ports.size(), 1u);
}

TEST(Ftp2, TransferEvents) {
    ScriptedFtpServer server;
    server.files["big.bin"] = std::string(3 << 20, 'b');
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        Ftp2 ftp;
        setUp(ftp, server, passive);
        std::vector<int> percents;
        std::vector<int> ports;
        ftp.OnFtpPercentDone.add([&](Ftp2 &, Vantrel::FtpPercentDoneEventArgs &a) {
            percents.push_back(a.get_PercentDone());
        });
        ftp.OnDataPort.add(
            [&](Ftp2 &, Vantrel::DataPortEventArgs &a) { ports.push_back(a.get_Port()); });
        // The connection is made with events off, so the later switch also shows that events can
        // be enabled on an open session.
        ASSERT_TRUE(ftp.Connect()) << ftp.get_LastErrorText().utf8();

        // Events off: no handler runs.
        EXPECT_EQ(ftp.GetRemoteFileBinaryData("big.bin").size(), 3u << 20);
        EXPECT_TRUE(percents.empty());

        ftp.put_EnableEvents(true);
        EXPECT_EQ(ftp.GetRemoteFileBinaryData("big.bin").size(), 3u << 20);
        ASSERT_FALSE(percents.empty());
        // Sorted and without equal neighbours means strictly rising: each percentage is reported
        // at most once, and the last one is 100.
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_EQ(std::adjacent_find(percents.begin(), percents.end()), percents.end());
        EXPECT_EQ(percents.back(), 100);
        // In passive mode the client connects to a port the server offers, so it has no data port
        // of its own to announce.
        if (passive) {
            EXPECT_TRUE(ports.empty());
        } else {
            // The port named by the PORT command that followed.
            ASSERT_EQ(ports.size(), 1u);
            std::string port;
            // Both downloads sent a PORT command, but only the second ran with events on, so the
            // loop keeps the last match.
            for (const auto &c : server.commands())
                if (c.rfind("PORT ", 0) == 0)
                    port = c;
            int p[6] = {};
            std::sscanf(port.c_str(), "PORT %d,%d,%d,%d,%d,%d", &p[0], &p[1], &p[2], &p[3], &p[4],
                        &p[5]);
            // PORT carries four address numbers, then the high and low bytes of the port: 15,161
            // would mean 15 * 256 + 161 = 4001.
            EXPECT_EQ(ports[0], p[4] * 256 + p[5]);
        }
    }
}

TEST(Ftp2, AbortAndThrowingHandlers) {
    ScriptedFtpServer server;
    server.files["big.bin"] = std::string(8 << 20, 'b');
    vt::TempDir dir;
    const std::string local = dir.file("big.bin");
    Ftp2 ftp;
    setUp(ftp, server, true);
    ASSERT_TRUE(ftp.Connect());
    ftp.put_EnableEvents(true);

    auto token = ftp.OnFtpPercentDone.add([](Ftp2 &, Vantrel::FtpPercentDoneEventArgs &a) {
        a.put_Abort(a.get_PercentDone() >= 20);
    });
    EXPECT_FALSE(ftp.GetFile("big.bin", local));
    EXPECT_NE(ftp.get_LastErrorText().utf8().find("aborted by application"), std::string::npos)
        << ftp.get_LastErrorText().utf8();
    // The aborted download leaves nothing behind, neither a partial file nor one under a temporary
    // name.
    EXPECT_TRUE(filesIn(dir.path()).empty());
    // Without this the old handler would stay attached and abort the later transfers at 20
    // percent.
    ftp.OnFtpPercentDone.remove(token);

    token = ftp.OnFtpPercentDone.add([](Ftp2 &, Vantrel::FtpPercentDoneEventArgs &a) {
        if (a.get_PercentDone() >= 10)
            throw std::runtime_error("handler failed");
    });
    // The handler's exception reaches the caller of GetFile with its type intact, instead of
    // becoming a false result as an abort does.
    EXPECT_THROW(ftp.GetFile("big.bin", local), std::runtime_error);
    EXPECT_TRUE(filesIn(dir.path()).empty());
    ftp.OnFtpPercentDone.remove(token);

    // An upload stops the same way; the session goes on afterwards.
    token = ftp.OnFtpPercentDone.add([](Ftp2 &, Vantrel::FtpPercentDoneEventArgs &a) {
        if (a.get_PercentDone() >= 10)
            throw std::logic_error("upload handler failed");
    });
    EXPECT_THROW(ftp.PutFileFromBinaryData("up.bin", Vantrel::ByteArray(4 << 20, 'u')),
                 std::logic_error);
    ftp.OnFtpPercentDone.remove(token);
    // No new Connect: after an abort and two exceptions the same session still delivers the whole
    // file.
    EXPECT_TRUE(ftp.GetFile("big.bin", local)) << ftp.get_LastErrorText().utf8();
    EXPECT_EQ(fs::file_size(local), 8u << 20);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"big.bin"});
}
