/*
 * Checks a socket that can listen, accept, connect and read lines, using real loopback
 * connections. The accept case measures time, the plain connection case runs a short scripted
 * dialogue with a Peer thread of control, and the last case compares how plain and TLS connects
 * report an unknown host.
 */
#include "net/Socket2.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"
#include "tests/support/LogText.h"
#include "tests/support/LoopbackPeer.h"

#include <chrono>
#include <memory>
#include <string>

using namespace vantrel;
using test::logText;
using test::Peer;
using test::waitForClientClose;
using test::writeAll;

namespace {

std::string str(const DataBuffer &b) {
    return std::string(reinterpret_cast<const char *>(b.getData2()), b.getSize());
}

} // namespace

TEST(Socket2, AcceptWithNobodyConnectingGivesNullAfterTheReadLimit) {
    Socket2 listener;
    Logger log;
    ASSERT_TRUE(listener.listenOnAnyPort(log)) << logText(log);
    StringBuffer address;
    uint16_t port = 0;
    ASSERT_TRUE(listener.getLocalAddress(address, port));
    EXPECT_NE(port, 0);
    listener.setReadTimeoutMs(300);
    EXPECT_EQ(listener.getReadTimeoutMs(), 300u);
    auto start = std::chrono::steady_clock::now();
    std::unique_ptr<Socket2> accepted(listener.acceptConnection(log));
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    EXPECT_EQ(accepted, nullptr);
    // The limit is 300 ms. The lower bound allows 20 ms for timer rounding, and the upper one
    // tolerates a busy machine yet still catches a wait that ignores the limit.
    EXPECT_GE(ms, 280);
    EXPECT_LT(ms, 3000);
}

TEST(Socket2, PlainConnectionReadsLinesAndSends) {
    // Declared outside the block because the Peer's lambda writes to it; the comparison comes
    // after the Peer has been destroyed.
    std::string received;
    {
        Peer peer([&](int fd) {
            // One line ends in a bare LF and the other in CRLF; both must be read back with CRLF.
            writeAll(fd, "220 ready\n230 next\r\n");
            char b[256];
            ssize_t n = ::recv(fd, b, sizeof b, 0);
            if (n > 0)
                received.assign(b, static_cast<size_t>(n));
            waitForClientClose(fd);
        });
        Socket2 s;
        Logger log;
        bool notFound = true;
        ASSERT_TRUE(s.connect("127.0.0.1", peer.port(), false, notFound, log)) << logText(log);
        EXPECT_FALSE(notFound);
        EXPECT_FALSE(s.isTls());
        EXPECT_TRUE(s.isConnected());
        DataBuffer line;
        ASSERT_TRUE(s.receiveLine(line, log, nullptr, true));
        EXPECT_EQ(str(line), "220 ready\r\n") << "a CR goes before a bare LF";
        line.clear();
        ASSERT_TRUE(s.receiveLine(line, log, nullptr, true));
        EXPECT_EQ(str(line), "230 next\r\n");
        ASSERT_TRUE(s.sendString(StringBuffer("USER vt\r\n"), log, nullptr));
        s.close(log);
        EXPECT_FALSE(s.isConnected());
    }
    EXPECT_EQ(received, "USER vt\r\n");
}

TEST(Socket2, UnresolvedHostIsFlaggedOnlyForThePlainSocket) {
    Socket2 s;
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        Logger log;
        // Starts as true so that the TLS pass shows the flag being cleared.
        bool notFound = true;
        EXPECT_FALSE(s.connect("no-such-host.invalid", 21, tls, notFound, log));
        EXPECT_EQ(notFound, !tls);
        EXPECT_NE(logText(log).find("Cannot get host by name."), std::string::npos) << logText(log);
    }
}
