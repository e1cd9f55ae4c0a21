/*
 * Exercises the socket class over real loopback TCP connections, and its receive buffer and host
 * name helpers on their own. A reader case pairs a server function, which a Peer runs on the
 * accepted descriptor, with a client function that gets a connected socket and a fresh log. Bytes
 * travel from the server's writes through the socket's buffer to the reader, and the checks cover
 * what was returned, what stayed buffered, what was logged and whether the connection survived.
 * Time-outs, aborts and caps are partly proved by elapsed time, so the limits, sleeps and bounds
 * within a test belong together.
 */
#include "net/VantrelSocket.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/ProgressEvent.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/log/LogBase.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace vantrel;
using test::Peer;
using test::waitForClientClose;
using test::writeAll;
using Clock = std::chrono::steady_clock;

namespace {

// A log that keeps every entry as a line of text, so tests can look for the messages.
class RecordingLog : public LogBase {
public:
    bool logError(const char *t) override { return add("E:", t); }
    bool logInfo(const char *t) override { return add("I:", t); }
    // A null name or value gives false and records nothing, because building the joined text from
    // a null pointer would be undefined.
    bool logData(const char *n, const char *v) override {
        return n && v ? add("D:", (std::string(n) + "=" + v).c_str()) : false;
    }
    bool logDataInt(const char *n, int v) override {
        return n ? add("D:", (std::string(n) + "=" + std::to_string(v)).c_str()) : false;
    }
    // A plain substring search over the whole text. An expected string may therefore leave out the
    // kind prefix, or cover only part of an entry.
    bool has(const std::string &s) const { return text.find(s) != std::string::npos; }
    std::string text;

private:
    // Each entry becomes kind, text and a newline, such as "E:Connect function failed.". Null text
    // is skipped but still counts as success.
    bool add(const char *kind, const char *t) {
        if (t)
            text += std::string(kind) + t + "\n";
        return true;
    }
};

// Uses the steady clock, so a change of the system time during a test cannot distort the measured
// milliseconds.
long msSince(Clock::time_point t0) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

bool connectTo(VantrelSocket &s, uint16_t port, RecordingLog &log) {
    bool notFound = false;
    return s.connect("127.0.0.1", port, log, notFound);
}

// Copies by size and not up to the first zero byte, so binary content compares in full.
std::string str(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

// The size is tested first, so an empty buffer's data pointer is never used.
std::string str(const DataBuffer &db) {
    return db.getSize() ? std::string(reinterpret_cast<const char *>(db.getData2()), db.getSize())
                        : std::string();
}

// The i * 7 part alone would repeat every 256 bytes. Adding i / 251 shifts the sequence, so a
// lost, doubled or swapped block shows up: index 0 gives 0, while index 256 gives (1792 + 1) &
// 0xFF = 1.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return s;
}

// A sink that asks to stop at every abort check.
class AbortingSink : public ProgressEvent {
public:
    void abortCheck(bool *abort) override {
        ++checks;
        *abort = true;
    }
    // Lets the test prove that the sink was really asked, and that the read did not end for
    // another reason.
    std::atomic<int> checks{0};
};

} // namespace

// Each case fills a fresh buffer, takes once and checks both halves: the bytes handed out,
// delimiter included, and the bytes left behind. A failed take must hand out nothing and leave the
// content untouched.
TEST(ParseBuffer, TakesThroughDelimiters) {
    struct Case {
        const char *what;
        std::string data;
        const char *delimiter;
        // When true, the delimiter counts only if it closes the whole content. An earlier
        // occurrence neither ends the take nor shortens it.
        bool atEnd;
        bool found;
        std::string taken;
        std::string left;
    };
    // The binary case passes explicit lengths (5 and 4), because a std::string built from the bare
    // literal would stop at its leading zero byte.
    const Case cases[] = {
        {"first of several lines", "a\r\nb\r\nc", "\r\n", false, true, "a\r\n", "b\r\nc"},
        {"no delimiter yet", "abc", "\r\n", false, false, "", "abc"},
        {"delimiter split at the end", "abc\r", "\r\n", false, false, "", "abc\r"},
        {"at-end ignores a middle occurrence", "a\r\n.\r\nb", "\r\n.\r\n", true, false, "",
         "a\r\n.\r\nb"},
        {"at-end takes everything", "a\r\n.\r\nb\r\n.\r\n", "\r\n.\r\n", true, true,
         "a\r\n.\r\nb\r\n.\r\n", ""},
        {"shorter than the delimiter", "\n", "\r\n", true, false, "", "\n"},
        {"binary bytes before the delimiter", std::string("\0\xff\r\nz", 5), "\r\n", false, true,
         std::string("\0\xff\r\n", 4), "z"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ParseBuffer pb;
        ASSERT_TRUE(pb.append(c.data.data(), static_cast<int>(c.data.size())));
        StringBuffer out;
        EXPECT_EQ(pb.takeThrough(c.delimiter, static_cast<int>(strlen(c.delimiter)), c.atEnd, out),
                  c.found);
        EXPECT_EQ(str(out), c.taken);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(pb.getData()),
                              static_cast<size_t>(pb.getSize())),
                  c.left);
        // A zero byte must follow the content, also after a take has moved the start of the live
        // bytes.
        EXPECT_EQ(pb.getData()[pb.getSize()], 0);
    }
    ParseBuffer pb;
    StringBuffer out;
    pb.append("x", 1);
    // A null delimiter or a zero length is refused, even though the buffer holds data.
    EXPECT_FALSE(pb.takeThrough(nullptr, 2, false, out));
    EXPECT_FALSE(pb.takeThrough("\r\n", 0, false, out));
    EXPECT_EQ(pb.find("x"), 0);
    EXPECT_EQ(pb.findInRange(1, "x", 1), -1);
}

// Capacity grows in steps: 32000, then 100000 more, then 400000 more. 31999 bytes still fit the
// first step but 32000 do not, since one byte past the content is needed. The last append brings
// the content to 164000 bytes, which is over 132000 and leads to 532000.
TEST(ParseBuffer, GrowsByItsStepsAndKeepsBytesAcrossHeadMoves) {
    ParseBuffer pb;
    EXPECT_EQ(pb.getCapacity(), 32000);
    std::string block = pattern(31999);
    ASSERT_TRUE(pb.append(block.data(), 31999));
    EXPECT_EQ(pb.getCapacity(), 32000);
    ASSERT_TRUE(pb.append("y", 1));
    EXPECT_EQ(pb.getCapacity(), 132000);
    std::string big = pattern(132000);
    ASSERT_TRUE(pb.append(big.data(), static_cast<int>(big.size())));
    EXPECT_EQ(pb.getCapacity(), 532000);

    // Lines handed out one by one from a buffer that is refilled in between: every byte comes
    // out once and in order, also after the live bytes were moved to the front to make room.
    ParseBuffer lines;
    std::string expected, got;
    for (int i = 0; i < 20000; ++i) {
        std::string line =
            "line " + std::to_string(i) + std::string(static_cast<size_t>(i % 97), 'q') + "\r\n";
        expected += line;
        ASSERT_TRUE(lines.append(line.data(), static_cast<int>(line.size())));
        if (i % 3 == 0) {
            StringBuffer out;
            // The same output buffer serves every round, so takeThrough has to replace its
            // content. If it appended, earlier lines would appear in the result twice.
            while (lines.takeThrough("\r\n", 2, false, out))
                got += str(out);
        }
    }
    StringBuffer rest;
    lines.takeAll(rest);
    got += str(rest);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(lines.getSize(), 0);
}

// Checks the defaults first, then that out-of-range read limits are pulled to the nearest bound: 0
// becomes 1 and 9000000 becomes 5000000. The connect limit is set in seconds but can be read in
// milliseconds. A socket that was never connected reports the handle -1.
TEST(VantrelSocket, SettingsAreClamped) {
    VantrelSocket s;
    EXPECT_EQ(s.getReadTimeoutMs(), 30000u);
    EXPECT_EQ(s.getConnectTimeoutSecs(), 7u);
    struct Case {
        const char *what;
        uint32_t set;
        uint32_t stored;
    };
    const Case cases[] = {
        {"zero is one ms", 0, 1}, {"in range", 2500, 2500}, {"above the cap", 9000000, 5000000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        s.setReadTimeoutMs(c.set);
        EXPECT_EQ(s.getReadTimeoutMs(), c.stored);
    }
    s.setConnectTimeoutSecs(3);
    EXPECT_EQ(s.getConnectTimeoutMs(), 3000u);
    EXPECT_FALSE(s.isConnected());
    EXPECT_EQ(s.getHandle(), -1);
}

// The two functions of a case form one conversation, so a change to the bytes or pauses on the
// server side must be matched in the client's expectations.
TEST(VantrelSocket, ReadersOverLoopback) {
    struct Case {
        const char *what;
        std::function<void(int)> server;
        std::function<void(VantrelSocket &, RecordingLog &)> client;
    };
    const std::string big = pattern(5000000);
    const Case cases[] = {
        {"CRLF replies one per call, the rest kept buffered",
         [](int fd) {
             writeAll(fd, "* OK ready\r\nA1 OK done\r\nA2 OK par");
             // The pause splits the third reply over two arrivals, so the reader has to join "A2
             // OK par" and "tial\r\n" across separate reads.
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
             writeAll(fd, "tial\r\n");
             waitForClientClose(fd);
         },
         [](VantrelSocket &s, RecordingLog &log) {
             StringBuffer out;
             ASSERT_TRUE(s.receiveUntilMatch(out, "\r\n", 4000, false, log, nullptr));
             EXPECT_EQ(str(out), "* OK ready\r\n");
             // What is left is the whole second reply, 12 bytes, and the first 9 bytes of the
             // third: 21.
             EXPECT_EQ(s.getBufferedCount(), 21);
             // The output still holds the first reply here, and the check below shows that it is
             // replaced, not extended.
             ASSERT_TRUE(s.receiveUntilMatch(out, "\r\n", 4000, false, log, nullptr));
             EXPECT_EQ(str(out), "A1 OK done\r\n");
             ASSERT_TRUE(s.receiveUntilMatch(out, "\r\n", 4000, false, log, nullptr));
             EXPECT_EQ(str(out), "A2 OK partial\r\n");
             EXPECT_EQ(s.getBufferedCount(), 0);
         }},
        {"a terminator in the middle counts only at the end",
         [](int fd) {
             // The first piece already contains the terminator but goes on with "b". A reader that
             // accepted it in the middle would return too early.
             writeAll(fd, "a\r\n.\r\nb");
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
             writeAll(fd, "\r\n.\r\n");
             waitForClientClose(fd);
         },
         [](VantrelSocket &s, RecordingLog &log) {
             StringBuffer out;
             ASSERT_TRUE(s.receiveUntilMatch(out, "\r\n.\r\n", 4000, true, log, nullptr));
             EXPECT_EQ(str(out), "a\r\n.\r\nb\r\n.\r\n");
         }},
        {"exact counts: 5 MB in pieces, 0 and too many refused",
         [&big](int fd) {
             writeAll(fd, big);
             waitForClientClose(fd);
         },
         [&big](VantrelSocket &s, RecordingLog &log) {
             DataBuffer out;
             // The three bytes put in beforehand show that receiveExact appends to its output,
             // unlike receiveUntilMatch, which replaces it.
             out.append("pre", 3);
             EXPECT_FALSE(s.receiveExact(0, out, log, nullptr));
             // The number is 192 * 1024 * 1024 + 1. Both refusals must leave the stream and the
             // output alone, or the full read that follows would not match.
             EXPECT_FALSE(s.receiveExact(201326593, out, log, nullptr));
             ASSERT_TRUE(s.receiveExact(5000000, out, log, nullptr));
             // Compares inside EXPECT_TRUE, so a mismatch does not print two strings of 5 MB.
             EXPECT_TRUE(str(out) == "pre" + big);
         }},
        {"a line reader leaves the body for the exact reader",
         [](int fd) {
             // One write carries a header block, a four-byte body, a CRLF line and two LF lines.
             // Each reader may take only its own part, and the next one has to find the rest in
             // the buffer.
             writeAll(fd, "HTTP/1.1 200 OK\r\nA: b\r\n\r\nBODY1a\r\nchunk\n220 hi\n");
             waitForClientClose(fd);
         },
         [](VantrelSocket &s, RecordingLog &log) {
             DataBuffer head, body, crlf, line;
             ASSERT_TRUE(s.receiveHeaderBlock(head, log, nullptr));
             EXPECT_EQ(str(head), "HTTP/1.1 200 OK\r\nA: b\r\n\r\n");
             ASSERT_TRUE(s.receiveExact(4, body, log, nullptr));
             EXPECT_EQ(str(body), "BODY");
             ASSERT_TRUE(s.receiveCrlfLine(crlf, log, nullptr));
             EXPECT_EQ(str(crlf), "1a\r\n");
             ASSERT_TRUE(s.receiveLine(line, log, nullptr, false));
             EXPECT_EQ(str(line), "chunk\n");
             // Emptied so that the comparison below covers the second line alone.
             line.clear();
             // With true as the last argument a bare LF comes back as CRLF: "220 hi\n" turns into
             // "220 hi\r\n". With false, above, the line kept its own ending.
             ASSERT_TRUE(s.receiveLine(line, log, nullptr, true));
             EXPECT_EQ(str(line), "220 hi\r\n");
         }},
        {"a read time-out keeps the connection and hands out what came",
         [](int fd) {
             writeAll(fd, "partial");
             waitForClientClose(fd);
         },
         [](VantrelSocket &s, RecordingLog &log) {
             // Well below the default of 30000 ms, so the case stays short. The 2000 ms bound
             // further down shows that the new limit is the one in force.
             s.setReadTimeoutMs(300);
             StringBuffer out;
             auto t0 = Clock::now();
             EXPECT_FALSE(s.receiveUntilMatch(out, "\r\n", 4000, false, log, nullptr));
             EXPECT_LT(msSince(t0), 2000);
             // The call failed, yet the bytes that did arrive are in the output, so a caller can
             // still see an unfinished reply.
             EXPECT_EQ(str(out), "partial");
             EXPECT_TRUE(log.has("E:WaitForData timed out."));
             EXPECT_TRUE(s.isConnected());
             DataBuffer line;
             // No more data arrives, so this read fails as well. A second failure in a row still
             // must not close the socket.
             EXPECT_FALSE(s.receiveLine(line, log, nullptr, false));
             EXPECT_TRUE(s.isConnected());
         }},
        {"the delimiter reader stops at its cap",
         [](int fd) {
             writeAll(fd, std::string(5000, 'x'));
             waitForClientClose(fd);
         },
         [](VantrelSocket &s, RecordingLog &log) {
             s.setMaxDelimitedBytes(1000);
             s.setReadTimeoutMs(5000);
             StringBuffer out;
             auto t0 = Clock::now();
             EXPECT_FALSE(s.receiveUntilMatch(out, "\r\n", 1500, false, log, nullptr));
             // The read limit is 5000 ms, so ending before 4000 ms shows that the cap of 1000
             // bytes stopped the read and not the time-out.
             EXPECT_LT(msSince(t0), 4000);
             EXPECT_TRUE(log.has("E:Failed to read data from socket"));
             // Giving up at the cap also discards what was buffered, so a later reader does not
             // start in the middle of the rejected data.
             EXPECT_EQ(s.getBufferedCount(), 0);
         }},
        {"a line reader stops at its cap",
         [](int fd) {
             // No line end is ever sent, so the reader can stop only at kMaxLineBytes or at its
             // time-out.
             writeAll(fd, std::string(VantrelSocket::kMaxLineBytes + 10000, 'x'));
             waitForClientClose(fd);
         },
         [](VantrelSocket &s, RecordingLog &log) {
             s.setReadTimeoutMs(5000);
             DataBuffer out;
             EXPECT_FALSE(s.receiveHeaderBlock(out, log, nullptr));
             EXPECT_TRUE(log.has("E:Failed to read data from socket"));
             EXPECT_EQ(s.getBufferedCount(), 0);
         }},
        {"peer close ends the connection", [](int fd) { writeAll(fd, "bye\r\n"); },
         [](VantrelSocket &s, RecordingLog &log) {
             StringBuffer out;
             // The reply sent just before the close is still delivered. Only the next read reports
             // the end.
             ASSERT_TRUE(s.receiveUntilMatch(out, "\r\n", 4000, false, log, nullptr));
             EXPECT_FALSE(s.receiveUntilMatch(out, "\r\n", 4000, false, log, nullptr));
             EXPECT_TRUE(log.has("E:The peer has closed the socket (TCP) connection"));
             EXPECT_TRUE(log.has("E:Socket is no longer readable"));
             // Unlike a time-out, a close by the peer drops the connection and resets the handle,
             // and later reads fail at once as not connected.
             EXPECT_FALSE(s.isConnected());
             EXPECT_EQ(s.getHandle(), -1);
             DataBuffer more;
             EXPECT_FALSE(s.receiveOnce(more, log, nullptr));
             EXPECT_TRUE(log.has("E:This socket is not connected"));
         }},
        {"idle reader and output reader collect until the peer goes",
         [&big](int fd) { writeAll(fd, big.substr(0, 300000)); },
         [&big](VantrelSocket &s, RecordingLog &log) {
             DataBuffer first;
             ASSERT_TRUE(s.receiveExact(1000, first, log, nullptr));
             DataBuffer sink;
             OutputDataBuffer output(&sink);
             // Here the peer's close is the normal end of the data and gives true. The first 1000
             // bytes went to receiveExact, so the sink must hold the other 299000, including any
             // that the earlier call left buffered.
             EXPECT_TRUE(s.receiveToOutput(7000, nullptr, output, log));
             EXPECT_TRUE(str(first) + str(sink) == big.substr(0, 300000));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Peer peer(c.server);
        VantrelSocket s;
        RecordingLog log;
        ASSERT_TRUE(connectTo(s, peer.port(), log)) << log.text;
        c.client(s, log);
        // A failed ASSERT inside the client function leaves only that function, so this close
        // still runs and a server waiting for it can finish.
        s.close();
    }
}

// The peer never sends, so only the sink's answer can end the read before the default limit of
// 30000 ms.
TEST(VantrelSocket, AbortAnswerStopsAWaitingRead) {
    Peer peer([](int fd) { waitForClientClose(fd); });
    VantrelSocket s;
    RecordingLog log;
    ASSERT_TRUE(connectTo(s, peer.port(), log));
    AbortingSink sink;
    ProgressMonitor monitor(&sink, 1000);
    StringBuffer out;
    auto t0 = Clock::now();
    EXPECT_FALSE(s.receiveUntilMatch(out, "\r\n", 4000, false, log, &monitor));
    long ms = msSince(t0);
    // The sink is asked at most every 300 ms, so the 30 s read ends within a second.
    EXPECT_GE(ms, 250);
    EXPECT_LT(ms, 2000);
    EXPECT_GE(sink.checks.load(), 1);
    EXPECT_TRUE(monitor.wasAborted());
    // An abort ends the call, not the connection. The caller decides whether to go on using it.
    EXPECT_TRUE(s.isConnected());

    // Received bytes are reported to the monitor.
    Peer sender([](int fd) {
        writeAll(fd, std::string(10000, 'z'));
        waitForClientClose(fd);
    });
    VantrelSocket r;
    ASSERT_TRUE(connectTo(r, sender.port(), log));
    // A monitor without a sink still adds up the bytes, so the amount must equal the 10000
    // received.
    ProgressMonitor counting(nullptr, 100000);
    DataBuffer got;
    ASSERT_TRUE(r.receiveExact(10000, got, log, &counting));
    EXPECT_EQ(counting.getAmountConsumed(), 10000);
}

TEST(VantrelSocket, SendsInPiecesAndFailsOnAResetPeer) {
    std::atomic<size_t> received{0};
    Peer peer([&](int fd) {
        char b[65536];
        ssize_t n;
        // Reading until recv returns 0 or an error keeps the client's sends from stalling on a
        // full window.
        while ((n = ::recv(fd, b, sizeof b, 0)) > 0)
            received += static_cast<size_t>(n);
    });
    VantrelSocket s;
    RecordingLog log;
    ASSERT_TRUE(connectTo(s, peer.port(), log));
    // Sending zero bytes is refused without a log entry, unlike a send on a closed socket further
    // down, which logs its reason.
    EXPECT_FALSE(s.sendBytes("x", 0, log, nullptr));
    EXPECT_TRUE(log.text.empty());
    ProgressMonitor monitor(nullptr, 100000);
    std::string data = pattern(10000);
    ASSERT_TRUE(s.sendBytes(data.data(), 10000, log, &monitor));
    EXPECT_EQ(monitor.getAmountConsumed(), 10000);
    EXPECT_EQ(s.getLastWsaError(), 0);
    s.close();
    EXPECT_FALSE(s.sendBytes("x", 1, log, nullptr));
    EXPECT_TRUE(log.has("E:No socket exists for sending"));

    // The peer resets the connection: the sends fail with a logged reason, and the process
    // is not killed by SIGPIPE even with the default disposition.
    auto previous = std::signal(SIGPIPE, SIG_DFL);
    // The reset waits until the client's connect has returned, so that it always meets the
    // sends and never the connect itself.
    std::atomic<bool> connected{false};
    Peer resetter([&](int fd) {
        // The wait ends after at most 500 * 10 ms = 5 s, so a connect that fails cannot hang the
        // peer.
        for (int i = 0; i < 500 && !connected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Linger switched on with a time of 0 makes the close send a reset instead of an orderly
        // end of stream.
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    });
    VantrelSocket r;
    RecordingLog rlog;
    ASSERT_TRUE(connectTo(r, resetter.port(), rlog)) << rlog.text;
    connected = true;
    // Gives the resetter time to notice the flag, which it polls every 10 ms, and the reset time
    // to arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    bool failed = false;
    // A send can succeed while the kernel has not yet seen the reset, so several tries are allowed
    // before the test counts as failed.
    for (int i = 0; i < 50 && !failed; ++i) {
        failed = !r.sendBytes(data.data(), 4096, rlog, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::signal(SIGPIPE, previous);
    EXPECT_TRUE(failed);
    EXPECT_NE(r.getLastWsaError(), 0);
    EXPECT_TRUE(rlog.has("E:Error sending on socket"));
    EXPECT_TRUE(rlog.has("D:send_size=4096"));
}

TEST(VantrelSocket, ConnectFailures) {
    // A port that was just free refuses, with or without a time limit.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so bind picks a free one. getsockname then reads the choice back, and
    // closing the probe leaves a port on which nobody listens.
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(probe, reinterpret_cast<sockaddr *>(&sa), &len);
    const int closedPort = ntohs(sa.sin_port);
    ::close(probe);

    struct Case {
        const char *what;
        const char *host;
        // An int, because 70000 has to reach connectGuarded unchanged. Squeezed into a uint16_t it
        // would become 4464, a valid port.
        int port;
        // Zero selects a connect without a time limit. That case expects the extra entry with
        // 10061, the Windows number for a refused connection.
        uint32_t connectMs;
        bool hostNotFound;
        // Every string listed must occur somewhere in the log. Their order is not checked.
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"refused with a limit",
         "127.0.0.1",
         closedPort,
         7000,
         false,
         {"E:Connect function failed.",
          "D:SocketError=WSAECONNREFUSED No connection could be made because the target machine "
          "actively refused it."}},
        {"refused when blocking",
         "localhost",
         closedPort,
         0,
         false,
         {"D:sockError=10061", "E:Connect function failed.", "WSAECONNREFUSED"}},
        {"null host", nullptr, 80, 7000, false, {"E:Cannot connect, hostname is NULL"}},
        {"blank host", " \t\r\n ", 80, 7000, false, {"E:Cannot connect, hostname is zero length"}},
        {"port out of range", "127.0.0.1", 70000, 7000, false, {"D:port=70000"}},
        {"unknown host",
         "no-such-host.invalid",
         80,
         7000,
         true,
         {"E:Cannot get host by name.", "D:hostname=no-such-host.invalid"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        VantrelSocket s;
        s.setConnectTimeoutMs(c.connectMs);
        RecordingLog log;
        // Starts as the opposite of the expected value, so a case passes only if connectGuarded
        // writes the flag, also when it rejects the host or port early.
        bool notFound = !c.hostNotFound;
        EXPECT_FALSE(s.connectGuarded(c.host, c.port, log, notFound));
        EXPECT_EQ(notFound, c.hostNotFound);
        for (const auto &l : c.logged)
            EXPECT_TRUE(log.has(l)) << l << "\n" << log.text;
        EXPECT_FALSE(s.isConnected());
        EXPECT_EQ(s.getHandle(), -1);
    }
}

TEST(VantrelSocket, ConnectToAFullBacklogTimesOut) {
    // A listener that never accepts: fill its queue until a further connect hangs.
    Peer silent(nullptr, 0);
    std::vector<int> fillers;
    for (int i = 0; i < 64; ++i) {
        // Non-blocking, so a connect that finds the queue full returns at once instead of hanging
        // the test.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(silent.port());
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        // Stored before the poll, so the filler that hangs is closed later too. They stay open
        // until the measurement is over, because closing them could free places in the queue.
        fillers.push_back(fd);
        pollfd p{fd, POLLOUT, 0};
        // An established connection becomes writable, which ends the poll early. Silence for 300
        // ms means that the connect is still pending, so the queue is full.
        if (::poll(&p, 1, 300) == 0)
            break;
    }
    VantrelSocket s;
    s.setConnectTimeoutSecs(1);
    RecordingLog log;
    bool notFound = false;
    auto t0 = Clock::now();
    EXPECT_FALSE(s.connect("LocalHost", silent.port(), log, notFound));
    long ms = msSince(t0);
    for (int fd : fillers)
        ::close(fd);
    // The lower bound is one full limit of 1 s. The upper one leaves room for a second attempt, as
    // the logged text announces, plus 250 ms of slack.
    EXPECT_GE(ms, 1000);
    EXPECT_LE(ms, 2000 + 250);
    // The name did resolve. Only the connection failed, and the flag must keep the two apart.
    EXPECT_FALSE(notFound);
    EXPECT_TRUE(log.has("E:Connection attempt timed out, trying again.")) << log.text;
    EXPECT_TRUE(log.has("E:Connect function failed."));
    EXPECT_TRUE(log.has("D:SocketError=WSAEWOULDBLOCK The socket would block."));
    EXPECT_FALSE(s.isConnected());
}

TEST(VantrelSocket, ListensAcceptsAndHandsOver) {
    VantrelSocket listener;
    RecordingLog log;
    ASSERT_TRUE(listener.listenOnAnyPort(log));
    StringBuffer address;
    uint16_t port = 0;
    ASSERT_TRUE(listener.getLocalAddress(address, port));
    EXPECT_NE(port, 0);
    EXPECT_EQ(str(address), "0.0.0.0");

    // The read limit also governs how long acceptInto waits. Nobody connects yet, so this call has
    // to fail, and only after roughly that time.
    listener.setReadTimeoutMs(200);
    VantrelSocket accepted;
    auto t0 = Clock::now();
    EXPECT_FALSE(listener.acceptInto(accepted, log));
    EXPECT_GE(msSince(t0), 150);

    listener.setReadTimeoutMs(5000);
    VantrelSocket client;
    std::thread connector([&] {
        // The thread keeps its own log, because RecordingLog has no locking and acceptInto writes
        // to the other one at the same time.
        RecordingLog clog;
        bool nf = false;
        client.connect("localhost", port, clog, nf);
        // The 11 bytes are a 7-byte line and "rest", so reading the line can leave the last four
        // in the accepted socket's buffer.
        client.sendBytes("hello\r\nrest", 11, clog, nullptr);
    });
    ASSERT_TRUE(listener.acceptInto(accepted, log));
    connector.join();
    EXPECT_TRUE(accepted.isConnected());
    StringBuffer line;
    ASSERT_TRUE(accepted.receiveUntilMatch(line, "\r\n", 4000, false, log, nullptr));
    EXPECT_EQ(str(line), "hello\r\n");

    // A take-over moves the handle and the buffered bytes.
    VantrelSocket successor;
    // An unusual value, to show that the settings move to the successor together with the handle.
    accepted.setReadTimeoutMs(1234);
    ASSERT_TRUE(successor.takeOver(accepted));
    EXPECT_EQ(accepted.getHandle(), -1);
    EXPECT_FALSE(accepted.isConnected());
    EXPECT_EQ(successor.getReadTimeoutMs(), 1234u);
    DataBuffer rest;
    ASSERT_TRUE(successor.receiveExact(4, rest, log, nullptr));
    EXPECT_EQ(str(rest), "rest");
}

TEST(VantrelSocketNames, CleanUpAndLookUps) {
    struct Clean {
        const char *what;
        const char *in;
        const char *out;
    };
    const Clean cleans[] = {
        {"trim and lower-case", "  Mail.Example.COM \r\n", "mail.example.com"},
        {"address punctuation", "<user@Host.org>", "userhost.org"},
        {"quotes, colon, slash, question mark", "'a:b/c?d\"", "abcd"},
        {"UTF-8 bytes are not changed", "\xC3\x84x.Example", "\xC3\x84x.example"},
        {"only removed characters", "<>", ""},
    };
    for (const auto &c : cleans) {
        SCOPED_TRACE(c.what);
        StringBuffer out;
        VantrelSocket::cleanHostName(c.in, out);
        EXPECT_EQ(str(out), c.out);
    }

    struct Look {
        const char *what;
        const char *name;
        bool found;
        // The spelling with which the look-up succeeded, which is the cleaned one after a retry.
        // It must be empty when nothing was found.
        const char *nameUsed;
    };
    const Look looks[] = {
        {"localhost", "localhost", true, "localhost"},
        {"dotted text", "127.0.0.1", true, "127.0.0.1"},
        {"brackets and capitals retried clean", "<LOCALHOST>", true, "localhost"},
        {"a leading blank retried", " localhost", true, "localhost"},
        {"bad name", "no-such-host.invalid", false, ""},
        {"nothing but removed characters", "<>", false, ""},
        {"null", nullptr, false, ""},
    };
    for (const auto &c : looks) {
        SCOPED_TRACE(c.what);
        HostEntry e;
        EXPECT_EQ(VantrelSocket::lookupHost(c.name, e), c.found);
        EXPECT_EQ(str(e.nameUsed), c.nameUsed);
        if (c.found) {
            // Has to stop the test here, because calling front() on an empty vector is undefined.
            ASSERT_FALSE(e.addresses.empty());
            StringBuffer dotted;
            VantrelSocket::dottedText(e.addresses.front(), dotted);
            EXPECT_EQ(str(dotted), "127.0.0.1");
        }
    }

    ExtPtrArray list;
    ASSERT_TRUE(VantrelSocket::resolveAllAddresses(" LOCALHOST ", list));
    ASSERT_EQ(list.getSize(), 1);
    EXPECT_EQ(str(*list.elementAtT<StringBuffer>(0)), "127.0.0.1");
    // Emptied so that the failing look-up does not start with the earlier result in the list.
    list.removeAllObjects();
    EXPECT_FALSE(VantrelSocket::resolveAllAddresses("no-such-host.invalid", list));

    StringBuffer canonical;
    // The names depend on the machine, so only success and a non-empty result can be checked.
    EXPECT_TRUE(VantrelSocket::getCanonicalHostName("localhost", canonical));
    EXPECT_GT(canonical.getSize(), 0);

    StringBuffer local;
    RecordingLog log;
    EXPECT_TRUE(VantrelSocket::getLocalHostName(local, log));
    EXPECT_GT(local.getSize(), 0);
}

TEST(VantrelSocketNames, ConnectLogsTheNameReachedByARetry) {
    Peer peer([](int fd) { waitForClientClose(fd); });
    VantrelSocket s;
    RecordingLog log;
    // Starts as true, so a successful connect has to clear it.
    bool notFound = true;
    ASSERT_TRUE(s.connect("<LocalHost>", peer.port(), log, notFound)) << log.text;
    EXPECT_FALSE(notFound);
    EXPECT_TRUE(log.has("D:resolvedHostname=localhost")) << log.text;
    s.close();

    Peer plain([](int fd) { waitForClientClose(fd); });
    RecordingLog quiet;
    ASSERT_TRUE(s.connect("localhost", plain.port(), quiet, notFound));
    // The resolved name is logged only when a retry changed it. A name that works as given adds no
    // such entry.
    EXPECT_FALSE(quiet.has("resolvedHostname"));
    s.close();
}
