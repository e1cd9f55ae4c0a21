/*
 * Exercises the socket layer on a POSIX system while expecting Winsock error numbers from it.
 * Table tests cover errno translation and dotted address parsing, and another covers name lookup.
 * The last test runs one loopback conversation in strict order: listen, connect, accept, time out,
 * exchange data, reset, then connect to the closed port. Each stage reuses the sockets or the
 * address left by the one before, so its steps cannot be reordered freely.
 */
#include "platform/net/Socket.h"

#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace vantrel::platform;

TEST(PlatformSocket, MapsErrnoToWinsockCodes) {
    struct Case {
        const char *what;
        int err;
        int code;
    };
    // The mapping is not one to one: EINPROGRESS, EALREADY and EAGAIN all become 10035, so callers
    // have a single code to test for "not finished yet".
    const Case cases[] = {
        {"connect in progress", EINPROGRESS, 10035},
        {"repeated connect still pending", EALREADY, 10035},
        {"would block", EAGAIN, 10035},
        {"refused", ECONNREFUSED, 10061},
        {"timed out", ETIMEDOUT, 10060},
        {"reset", ECONNRESET, 10054},
        {"aborted", ECONNABORTED, 10053},
        {"broken pipe", EPIPE, 10058},
        {"out of descriptors", EMFILE, 10024},
        {"no buffers", ENOBUFS, 10055},
        {"network unreachable", ENETUNREACH, 10051},
        {"network down", ENETDOWN, 10050},
        {"address family", EAFNOSUPPORT, 10047},
        {"not a socket", ENOTSOCK, 10038},
        {"no error", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wsaFromErrno(c.err), c.code);
    }
}

TEST(PlatformSocket, ParsesDottedTextOnly) {
    struct Case {
        const char *what;
        const char *text;
        bool ok;
        const char *back;
    };
    const Case cases[] = {
        {"loopback", "127.0.0.1", true, "127.0.0.1"},
        {"broadcast is an address", "255.255.255.255", true, "255.255.255.255"},
        {"a name", "localhost", false, nullptr},
        {"octet too large", "1.2.3.256", false, nullptr},
        {"short form", "127.1", false, nullptr},
        {"blank before", " 1.2.3.4", false, nullptr},
        {"null", nullptr, false, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t a = 0;
        ASSERT_EQ(parseDottedIpv4(c.text, a), c.ok);
        if (c.ok) {
            char buf[INET_ADDRSTRLEN];
            // The parsed value goes into in_addr unchanged, so it must already be in network byte
            // order for inet_ntop to print the same text.
            in_addr ia{a};
            EXPECT_STREQ(inet_ntop(AF_INET, &ia, buf, sizeof buf), c.back);
        }
    }
}

TEST(PlatformSocket, ResolvesNames) {
    std::string official;
    std::vector<uint32_t> addresses;
    ASSERT_TRUE(resolveIpv4("localhost", official, addresses));
    EXPECT_FALSE(official.empty());
    ASSERT_FALSE(addresses.empty());
    EXPECT_EQ(addresses.front(), htonl(INADDR_LOOPBACK));
    EXPECT_TRUE(resolveIpv4("127.0.0.1", official, addresses));
    // The .invalid domain is reserved and never resolves. The vectors are reused from the
    // successful lookups, so the emptiness check below also proves that a failure clears old
    // addresses.
    EXPECT_FALSE(resolveIpv4("no-such-host.invalid", official, addresses));
    EXPECT_EQ(wsaGetLastError(), kWsaHostNotFound);
    EXPECT_TRUE(addresses.empty());
    EXPECT_FALSE(resolveIpv4("", official, addresses));
    std::string host;
    EXPECT_TRUE(localHostName(host));
    EXPECT_FALSE(host.empty());
}

TEST(PlatformSocket, ConnectsWaitsAndFailsWithoutSignals) {
    SocketHandle listener = socketTcp();
    ASSERT_NE(listener, kInvalidSocket);
    EXPECT_TRUE(fcntl(listener, F_GETFD) & FD_CLOEXEC);
    ASSERT_EQ(bindAndListen(listener, 0, 4, true), 0);
    uint32_t address = 0;
    uint16_t port = 0;
    // Reading the address back avoids a fixed port number; both connects below use these values.
    ASSERT_TRUE(localAddress(listener, address, port));
    EXPECT_EQ(address, htonl(INADDR_LOOPBACK));

    // A non-blocking connect reports 10035, then becomes writable with no pending error.
    SocketHandle client = socketTcp();
    ASSERT_EQ(setNonBlocking(client, true), 0);
    int rc = connectIpv4(client, address, port);
    // A loopback connect may finish at once, so the error code is checked only when the call did
    // not succeed.
    if (rc != 0) {
        EXPECT_EQ(wsaGetLastError(), kWsaEWouldBlock);
    }
    EXPECT_EQ(waitReady(client, true, 2000), 1);
    // A failed connect also makes a socket writable, so writability alone does not prove success.
    EXPECT_EQ(pendingConnectError(client), 0);
    ASSERT_EQ(setNonBlocking(client, false), 0);
    SocketHandle served = acceptConnection(listener);
    ASSERT_NE(served, kInvalidSocket);
    EXPECT_TRUE(fcntl(served, F_GETFD) & FD_CLOEXEC);

    // Nothing to read: the wait ends after its limit.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(waitReady(client, false, 100), 0);
    // The bound is 90 ms for a 100 ms wait, leaving some slack for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(90));

    ASSERT_EQ(sendSome(served, "ping", 4), 4);
    char buf[16];
    EXPECT_EQ(waitReady(client, false, 2000), 1);
    EXPECT_EQ(recvSome(client, buf, sizeof buf), 4);

    // The peer resets: sends fail with a code, and SIGPIPE does not end the process.
    auto previous = std::signal(SIGPIPE, SIG_DFL);
    // Lingering for zero seconds makes close() send a reset instead of an orderly end of stream.
    // SIGPIPE has its default action here, so a signal raised by a send would kill the test
    // process.
    linger l{1, 0};
    setsockopt(served, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(served);
    // Gives the reset time to reach the client before it sends.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int failures = 0;
    for (int i = 0; i < 5; ++i)
        if (sendSome(client, "data", 4) == kSocketError)
            ++failures;
    std::signal(SIGPIPE, previous);
    EXPECT_GE(failures, 1);
    int code = wsaGetLastError();
    // The first send after a reset usually reports the reset and later ones a broken pipe, so
    // either code is accepted.
    EXPECT_TRUE(code == kWsaEConnReset || code == kWsaEShutdown) << code;
    EXPECT_FALSE(lastSocketErrorText().empty());
    shutdownAndClose(client);

    // A closed port: the pending error is the refusal.
    SocketHandle refused = socketTcp();
    shutdownAndClose(listener);
    setNonBlocking(refused, true);
    // The refusal can arrive during the connect call or only after waiting, and both paths must
    // end in the same code.
    if (connectIpv4(refused, address, port) != 0 && wsaGetLastError() == kWsaEWouldBlock) {
        EXPECT_EQ(waitReady(refused, true, 2000), 1);
        EXPECT_EQ(pendingConnectError(refused), kWsaEConnRefused);
    } else {
        EXPECT_EQ(wsaGetLastError(), kWsaEConnRefused);
    }
    shutdownAndClose(refused);
    EXPECT_EQ(waitReady(-1, false, 0), kSocketError);
}
