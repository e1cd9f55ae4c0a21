#include "net/LineChannel.h"

#include "foundation/core/ProgressMonitor.h"
#include "foundation/log/Logger.h"
#include "foundation/text/StringBuffer.h"
#include "net/SChannel.h"
#include "net/VantrelSocket.h"
#include "platform/tls/TlsPeerChain.h"
#include "tests/support/LogText.h"
#include "tests/support/LoopbackPeer.h"
#include "tests/support/MemoryCap.h"
#include "tests/support/TestServers.h"
#include "tests/support/TlsServers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace vantrel;
using test::logText;

namespace {

std::string str(const StringBuffer &sb) {
    return std::string(sb.getString(), static_cast<size_t>(sb.getSize()));
}

// Hands the bytes to the channel in the given pieces, one piece per receive.
LineChannel::Feed pieces(std::vector<std::string> parts, int *calls = nullptr) {
    auto next = std::make_shared<size_t>(0);
    return [parts = std::move(parts), next, calls](DataBuffer &out, LogBase &) {
        if (calls)
            ++*calls;
        if (*next >= parts.size())
            return false;
        out.append(parts[(*next)++]);
        return true;
    };
}

// The input cut at every position in `cuts` (ascending).
std::vector<std::string> cutAt(const std::string &text, const std::vector<size_t> &cuts) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t cut : cuts) {
        parts.push_back(text.substr(from, cut - from));
        from = cut;
    }
    parts.push_back(text.substr(from));
    return parts;
}

// Answers the abort check with "stop" from its `from`-th question on.
class AbortFrom : public ProgressEvent {
public:
    explicit AbortFrom(int from) : m_from(from) {}
    void abortCheck(bool *abort) override { *abort = ++m_asked >= m_from; }
    void percentDone(int32_t, bool *abort) override { abortCheck(abort); }
    int asked() const { return m_asked; }

private:
    int m_from;
    int m_asked = 0;
};

// A clock that moves a second per reading, so that every abort check reaches the sink.
ProgressMonitor::TickSource fastClock() {
    auto now = std::make_shared<uint32_t>(0);
    return [now] { return *now += 1000; };
}

} // namespace

// Lines through CR LF, exact counts and the bytes after them come out the same wherever the
// transport cuts the stream.
TEST(LineChannel, AnyCutGivesTheSameLines) {
    // Each script: a line, then 5 exact bytes, then a line; the last piece belongs to a later
    // read and must stay buffered.
    struct Case {
        const char *what;
        std::string stream;
        std::string line;
        std::string exact;
        std::string after;
    };
    const Case cases[] = {
        {"plain lines", "A1 OK\r\nabcdeB\r\n", "A1 OK\r\n", "abcde", "B\r\n"},
        {"bare LF is no line end", "x\ny\r\n\r\n\r\n\r\nz\r\n", "x\ny\r\n", "\r\n\r\n\r",
         "\nz\r\n"},
        {"CR alone is no line end", "a\rb\r\nCR\rLF\n\r\n", "a\rb\r\n", "CR\rLF", "\n\r\n"},
        {"NUL is data", std::string("n\0l\r\n\0\0\0\0\0e\r\n", 13), std::string("n\0l\r\n", 5),
         std::string(5, '\0'), "e\r\n"},
    };
    for (const auto &c : cases) {
        for (size_t a = 0; a <= c.stream.size(); ++a) {
            for (size_t b = a; b <= c.stream.size(); b += 3) {
                SCOPED_TRACE(std::string(c.what) + " cut at " + std::to_string(a) + "," +
                             std::to_string(b));
                LineChannel ch;
                ch.readFrom(pieces(cutAt(c.stream + "tail", {a, b})));
                Logger log;
                StringBuffer line, exact, after;
                ASSERT_TRUE(ch.readLine(line, log, nullptr)) << logText(log);
                ASSERT_TRUE(ch.readExact(5, exact, log, nullptr)) << logText(log);
                ASSERT_TRUE(ch.readLine(after, log, nullptr)) << logText(log);
                EXPECT_EQ(str(line), c.line);
                EXPECT_EQ(str(exact), c.exact);
                EXPECT_EQ(str(after), c.after);
                EXPECT_EQ(ch.getCount(), c.stream.size());
                StringBuffer tail;
                EXPECT_FALSE(ch.readLine(tail, log, nullptr)) << "the stream ends without CR LF";
                EXPECT_EQ(tail.getSize(), 0);
                EXPECT_EQ(ch.getBufferedCount(), 4u) << "what arrived stays buffered";
            }
        }
    }
}

TEST(LineChannel, CapsRefuseLongLinesAndLargeResponses) {
    struct Case {
        const char *what;
        uint32_t maxLine;
        uint64_t maxTotal;
        std::vector<std::string> stream;
        // Reads: a positive number n reads n exact bytes, 0 reads a line.
        std::vector<int> reads;
        int succeeding;
        const char *error;
        // Receives the feed saw (one more than its pieces when it was asked past the end).
        int feedCalls;
    };
    const Case cases[] = {
        {"line at the cap", 8, 100, {"012345\r\n"}, {0}, 1, nullptr, 1},
        {"line one byte over the cap",
         8,
         100,
         {"0123456\r\n"},
         {0},
         0,
         "A line from the server is longer than the limit",
         1},
        {"endless line stops at the cap",
         8,
         100,
         {"0123", "4567", "89ab", "cdef"},
         {0},
         0,
         "A line from the server is longer than the limit",
         3},
        {"total reached by lines",
         100,
         12,
         {"aaaa\r\nbbbb\r\ncc\r\n"},
         {0, 0, 0},
         2,
         "The server's response is larger than the limit",
         1},
        {"exact count over the total is refused unread",
         100,
         10,
         {"{20}\r\n", "x"},
         {0, 20},
         1,
         "The server's response is larger than the limit",
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        int calls = 0;
        LineChannel ch;
        ch.readFrom(pieces(c.stream, &calls));
        ch.setMaxLineBytes(c.maxLine);
        ch.setMaxTotalBytes(c.maxTotal);
        Logger log;
        int ok = 0;
        for (int n : c.reads) {
            StringBuffer out;
            bool read = n == 0 ? ch.readLine(out, log, nullptr)
                               : ch.readExact(static_cast<uint32_t>(n), out, log, nullptr);
            if (!read) {
                EXPECT_EQ(out.getSize(), 0) << "a failed read hands out nothing";
                break;
            }
            ++ok;
        }
        EXPECT_EQ(ok, c.succeeding) << logText(log);
        if (c.error) {
            EXPECT_NE(logText(log).find(c.error), std::string::npos) << logText(log);
        }
        EXPECT_EQ(calls, c.feedCalls);
    }
}

// A count that is announced but not sent costs no memory: the room grows with what arrives.
TEST(LineChannel, AnnouncedCountIsNotReservedUpFront) {
    VT_RUN_WITH_MEMORY_CAP(64u << 20);
    LineChannel ch;
    ch.readFrom(pieces({"only these bytes", std::string(3u << 20, 'x')}));
    Logger log;
    StringBuffer out("kept");
    EXPECT_FALSE(ch.readExact(1000u << 20, out, log, nullptr));
    EXPECT_EQ(str(out), "kept") << "a failed read appends nothing";
}

TEST(LineChannel, ResetCountStartsANewTotal) {
    LineChannel ch;
    ch.readFrom(pieces({"aaaa\r\nbbbb\r\n"}));
    ch.setMaxTotalBytes(6);
    Logger log;
    StringBuffer out;
    EXPECT_TRUE(ch.readLine(out, log, nullptr));
    EXPECT_FALSE(ch.fitsTotal(1));
    ch.resetCount();
    EXPECT_TRUE(ch.readLine(out, log, nullptr)) << logText(log);
    EXPECT_EQ(str(out), "aaaa\r\nbbbb\r\n");
}

TEST(LineChannel, AbortAndMissingTransportFail) {
    Logger log;
    StringBuffer out;
    LineChannel none;
    EXPECT_FALSE(none.readLine(out, log, nullptr));
    EXPECT_NE(logText(log).find("No connection to read from"), std::string::npos);

    // The abort is asked before each receive; buffered lines still come out.
    int calls = 0;
    LineChannel ch;
    ch.readFrom(pieces({"one\r\ntw", "o\r\n"}, &calls));
    AbortFrom sink(2);
    ProgressMonitor monitor(&sink, 100, fastClock());
    EXPECT_TRUE(ch.readLine(out, log, &monitor)) << logText(log);
    EXPECT_FALSE(ch.readLine(out, log, &monitor));
    EXPECT_EQ(calls, 1) << "no receive after the abort answer";
    EXPECT_NE(logText(log).find("Read aborted by application"), std::string::npos) << logText(log);
    EXPECT_EQ(str(out), "one\r\n");
}

// Over a real socket: a line in many segments, and the bytes that came with it kept for the
// next read; a peer that leaves mid-line fails the read.
TEST(LineChannel, PlainSocketLinesAcrossSegments) {
    test::Peer peer([](int fd) {
        for (char c : std::string("* 1 FETCH (UID 5)\r"))
            test::writeAll(fd, std::string(1, c)),
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        test::writeAll(fd, "\nTAG OK done\r\nunfinished");
    });
    VantrelSocket socket;
    Logger log;
    bool notFound = false;
    ASSERT_TRUE(socket.connect("127.0.0.1", peer.port(), log, notFound)) << logText(log);
    LineChannel ch;
    ch.readFrom(socket);
    StringBuffer first, second, third;
    ASSERT_TRUE(ch.readLine(first, log, nullptr)) << logText(log);
    ASSERT_TRUE(ch.readLine(second, log, nullptr)) << logText(log);
    EXPECT_EQ(str(first), "* 1 FETCH (UID 5)\r\n");
    EXPECT_EQ(str(second), "TAG OK done\r\n");
    EXPECT_FALSE(ch.readLine(third, log, nullptr));
    EXPECT_EQ(third.getSize(), 0);
    EXPECT_EQ(ch.getBufferedCount(), 10u);
}

// Over TLS: a line whose bytes come in two records is one line, and a wait for data polls the
// monitor, so an abort answer ends it long before the 60 s read limit.
TEST(LineChannel, TlsLineAcrossRecordsAndAbortWhileWaiting) {
    VT_REQUIRE_TLS_CERTS();
    platform::setTlsExtraTrustFile(test::testCaPath().c_str());
    test::OpenSslServer server("valid");
    ASSERT_TRUE(server.ready()) << server.startError();
    SChannel tls;
    Logger log;
    ASSERT_TRUE(test::openChannel(tls, "localhost", server.port(), false, log)) << logText(log);
    tls.setReadTimeoutSecs(60);
    LineChannel ch;
    ch.readFrom(tls);
    // s_server sends each line of its input as one record, ending it in LF alone.
    ASSERT_TRUE(server.command("* first half"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(server.command(" second half\r"));
    StringBuffer line;
    ASSERT_TRUE(ch.readLine(line, log, nullptr)) << logText(log);
    EXPECT_EQ(str(line), "* first half\n second half\r\n");

    // The first question comes before the receive, the second from inside the wait.
    AbortFrom sink(2);
    ProgressMonitor monitor(&sink, 100, fastClock());
    StringBuffer none;
    EXPECT_FALSE(ch.readLine(none, log, &monitor));
    EXPECT_GE(sink.asked(), 2);
    EXPECT_NE(logText(log).find("Wait-for-data aborted by app"), std::string::npos) << logText(log);
    platform::setTlsExtraTrustFile(nullptr);
}
