/*
 * Exercises the client side of a TLS channel: its stored settings, its refusal to move data
 * without a context, and the ways a connect or handshake can fail. The network cases run against a
 * Peer on the loopback whose lambda plays the server by script, so a given failure can be produced
 * on demand. Outcomes are judged by the return value together with the text collected in a Logger,
 * and in the longer failures by the order of the messages too.
 */
#include "net/SChannel.h"

#include "foundation/log/Logger.h"
#include "tests/support/LogText.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/TlsServers.h"

#include <string>
#include <vector>

using namespace vantrel;
using test::appearsInOrder;
using test::logText;
using test::Peer;
using test::waitForClientClose;
using test::writeAll;

namespace {

// A port on 127.0.0.1 that nothing listens on.
uint16_t closedPort() {
    // The port number is copied out before the Peer is destroyed on return, so the caller gets a
    // port that was valid a moment ago and has lost its listener.
    Peer unused(nullptr);
    return unused.port();
}

} // namespace

TEST(SChannel, SettingsKeepTheirRules) {
    SChannel ch;
    EXPECT_EQ(ch.getPort(), 443);
    EXPECT_EQ(ch.getProtocol(), 3);
    EXPECT_EQ(ch.getProtocolMask(), 48u);
    EXPECT_EQ(ch.getKeyExchange(), 41984);
    EXPECT_EQ(ch.getSocket().getReadTimeoutMs(), 30000u);
    EXPECT_EQ(ch.getSocket().getConnectTimeoutSecs(), 7u);

    struct Case {
        int given;
        int stored;
        uint32_t mask;
    };
    // Each protocol number owns two adjacent mask bits, 3 << 2 * (n - 1): 1 gives 3, 2 gives 12, 3
    // gives 48 and 4 gives 192. Values outside 1 to 4 are stored as 3. As 0 comes right after 4,
    // the test also shows that a bad value selects 3 and does not keep the previous setting.
    const Case cases[] = {{1, 1, 3},  {2, 2, 12}, {3, 3, 48}, {4, 4, 192},
                          {0, 3, 48}, {5, 3, 48}, {7, 3, 48}, {-1, 3, 48}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        ch.setProtocol(c.given);
        EXPECT_EQ(ch.getProtocol(), c.stored);
        EXPECT_EQ(ch.getProtocolMask(), c.mask);
    }

    // Zero seconds is stored as 1 ms, not as 0; other values are multiplied, so 9 becomes 9000.
    // The connect timeout stays in seconds.
    ch.setReadTimeoutSecs(0);
    EXPECT_EQ(ch.getSocket().getReadTimeoutMs(), 1u);
    ch.setReadTimeoutSecs(9);
    EXPECT_EQ(ch.getSocket().getReadTimeoutMs(), 9000u);
    ch.setConnectTimeoutSecs(4);
    EXPECT_EQ(ch.getSocket().getConnectTimeoutSecs(), 4u);
}

TEST(SChannel, NothingPassesWithoutAContext) {
    SChannel never;
    Logger log;
    EXPECT_FALSE(never.shutdownChannel(log));
    EXPECT_NE(logText(log).find("Cannot shutdown channel, no context exists"), std::string::npos);

    // A connect that fails at the TCP connect leaves credentials but no context.
    SChannel ch;
    ch.setHostName("127.0.0.1");
    ch.setPort(closedPort());
    EXPECT_FALSE(ch.connectSecure(log));
    EXPECT_NE(logText(log).find("Connect function failed."), std::string::npos) << logText(log);
    EXPECT_FALSE(ch.isConnected());

    // A second Logger keeps the messages of the failed connect out of the text checked below.
    Logger records;
    EXPECT_TRUE(ch.sendBytes("", 0, records, nullptr)) << "an empty send is success";
    EXPECT_FALSE(ch.sendBytes("x", 1, records, nullptr));
    DataBuffer out;
    // Both outputs start with the opposite of what is expected, so the checks show that a refused
    // receive empties the buffer and clears the flag.
    out.append("stale", 5);
    bool closed = true;
    EXPECT_FALSE(ch.receiveDecrypted(out, closed, records));
    EXPECT_FALSE(closed);
    EXPECT_EQ(out.getSize(), 0u);
    EXPECT_TRUE(appearsInOrder(logText(records), {"Cannot send data, no context exists",
                                                  "Cannot send data, no context exists"}))
        << logText(records);
}

TEST(SChannel, ConnectNeedsAHostThatResolves) {
    struct Case {
        const char *host;
        const char *message;
    };
    // The two messages differ because an empty name is refused before any lookup. The .invalid
    // domain is reserved, so the second name cannot resolve.
    const Case cases[] = {
        {"", "Cannot connect, hostname is zero length"},
        {"no-such-host.invalid", "Cannot get host by name."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        SChannel ch;
        ch.setHostName(c.host);
        Logger log;
        EXPECT_FALSE(ch.connectSecure(log));
        EXPECT_NE(logText(log).find(c.message), std::string::npos) << logText(log);
    }
}

TEST(SChannel, HandshakeFailsAgainstPeersThatDoNotSpeakTls) {
    struct Case {
        const char *what;
        std::string reply;
        // When false, the peer holds the connection open after replying, so the client has to fail
        // on the bytes it got and not on a lost connection.
        bool closeAfterReply;
        std::vector<std::string> logged;
    };
    // The binary replies pass an explicit length because they contain a zero byte, where a plain C
    // string would end. The half record announces 0x0040, that is 64 bytes, and delivers four.
    const Case cases[] = {
        {"a plain-text greeting",
         "* OK IMAP4rev1 ready\r\n",
         false,
         {"Invalid token.", "Aborting because of fatal error"}},
        {"a close without a word",
         "",
         true,
         {"The peer has closed the socket (TCP) connection",
          "Error reading data from server in handshake loop"}},
        {"half a handshake record, then a close",
         std::string("\x16\x03\x03\x00\x40", 5) + "0123",
         true,
         {"The peer has closed the socket (TCP) connection",
          "Error reading data from server in handshake loop"}},
        {"a fatal alert",
         std::string("\x15\x03\x03\x00\x02\x02\x28", 7),
         false,
         {"scRet", "tlsError: sslv3 alert handshake failure", "Aborting because of fatal error"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (bool upgrade : {false, true}) {
            SCOPED_TRACE(upgrade ? "upgrade" : "connect");
            Peer peer([&](int fd) {
                // The client's first message is read before the reply goes out. Closing a socket
                // with unread input can reset the connection, and the client would then not see an
                // orderly close.
                char hello[4096];
                ::recv(fd, hello, sizeof hello, 0);
                writeAll(fd, c.reply);
                if (!c.closeAfterReply)
                    waitForClientClose(fd);
            });
            SChannel ch;
            Logger log;
            EXPECT_FALSE(test::openChannel(ch, "localhost", peer.port(), upgrade, log));
            std::vector<std::string> expected = c.logged;
            expected.push_back(upgrade ? "Error performing handshake."
                                       : "Error performing handshake");
            EXPECT_TRUE(appearsInOrder(logText(log), expected)) << logText(log);
            // A failed handshake must leave the channel unable to send, whichever way it was
            // opened.
            Logger after;
            EXPECT_FALSE(ch.sendBytes("x", 1, after, nullptr));
        }
    }
}

TEST(SChannel, UpgradeNeedsAConnectedSocket) {
    // This socket was never connected, so the upgrade fails on its first send. The log then runs
    // from the innermost cause outwards: socket, handshake step, whole handshake.
    VantrelSocket plain;
    SChannel ch;
    ch.setHostName("localhost");
    Logger log;
    EXPECT_FALSE(ch.convertToSecure(plain, log));
    EXPECT_TRUE(appearsInOrder(logText(log), {"No socket exists for sending",
                                              "Error sending data to server in client handshake",
                                              "Error performing handshake."}))
        << logText(log);
}
