// How the TLS channel's receive meets records that fall into TCP segments in different ways,
// against Python's ssl module over memory BIOs (tests/servers/tls-records.py).
#include "net/SChannel.h"

#include "foundation/log/Logger.h"
#include "platform/tls/TlsPeerChain.h"
#include "tests/support/LogText.h"
#include "tests/support/TestServers.h"
#include "tests/support/TlsServers.h"

#include <chrono>
#include <memory>
#include <string>

using namespace vantrel;
using test::logText;
using test::RecordScenario;

namespace {

// Fixture around one channel and one log, both used by the helpers. The helpers return bool
// instead of asserting, so a test can stop at its own line and print the log.
class TlsRecords : public ::testing::Test {
protected:
    void SetUp() override {
        VT_REQUIRE_TLS_RECORDS();
        platform::setTlsExtraTrustFile(test::testCaPath().c_str());
    }
    // The trust file is set without reference to a channel, so it is taken back after each test
    // and is not left in place for whichever test runs next.
    void TearDown() override { platform::setTlsExtraTrustFile(nullptr); }

    // Connects to a scenario with a 3 s read limit.
    bool open(RecordScenario scenario) {
        // Host name and port have to be in place before connectSecure, which takes only the log.
        // The read limit is set after it, so the handshake does not run under the 3 s.
        ch->setHostName("localhost");
        ch->setPort(test::tlsRecordsPort(scenario));
        if (!ch->connectSecure(log))
            return false;
        ch->setReadTimeoutSecs(3);
        return true;
    }

    bool send(const std::string &text) {
        return ch->sendBytes(text.data(), static_cast<uint32_t>(text.size()), log, nullptr);
    }

    // One receive; `ms` gets its duration.
    bool receive(std::string &got, bool &closed, long &ms) {
        // A fresh buffer for each call means `got` holds just what this receive delivered.
        DataBuffer out;
        auto start = std::chrono::steady_clock::now();
        bool ok = ch->receiveDecrypted(out, closed, log);
        ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
        // The copy is made on failure as well, so after a failed receive `got` no longer shows the
        // text of an earlier one.
        got.assign(reinterpret_cast<const char *>(out.getData2()), out.getSize());
        return ok;
    }

    std::unique_ptr<SChannel> ch = std::make_unique<SChannel>();
    Logger log;
};

} // namespace

TEST_F(TlsRecords, RecordInTheHandshakesLastSegmentNeedsNoRead) {
    ASSERT_TRUE(open(RecordScenario::HandshakeTail)) << logText(log);
    // The server sends nothing more until it hears "next": a socket read here would wait out
    // the read limit and fail.
    std::string got;
    bool closed = false;
    long ms = 0;
    ASSERT_TRUE(receive(got, closed, ms)) << logText(log);
    EXPECT_EQ(got, "tail record");
    // Far below the 3 s limit, so a receive that waited for the socket until the limit would be
    // noticed here even if it then returned the data.
    EXPECT_LT(ms, 1000);
    // The log must be checked before the second receive: that one has to fetch a new record from
    // the socket and may log a wait of its own.
    EXPECT_EQ(logText(log).find("WaitForData"), std::string::npos) << logText(log);
    ASSERT_TRUE(send("next\n"));
    ASSERT_TRUE(receive(got, closed, ms)) << logText(log);
    EXPECT_EQ(got, "second record");
}

TEST_F(TlsRecords, TwoRecordsAndHalfAThirdComeOutAfterOneMoreRead) {
    ASSERT_TRUE(open(RecordScenario::Split)) << logText(log);
    ASSERT_TRUE(send("go\n"));
    std::string got;
    bool closed = false;
    long ms = 0;
    ASSERT_TRUE(receive(got, closed, ms)) << logText(log);
    // One receive must return all 6000 bytes. The two whole records are not handed out early while
    // a third is incomplete, and their order is kept.
    EXPECT_EQ(got, std::string(1000, 'a') + std::string(2000, 'b') + std::string(3000, 'c'));
    // The rest of the third record came 300 ms after the first segment.
    EXPECT_GE(ms, 250);
    EXPECT_FALSE(closed);
}

TEST_F(TlsRecords, SessionTicketsAloneDoNotEndAReceive) {
    ASSERT_TRUE(open(RecordScenario::Tickets)) << logText(log);
    std::string got;
    bool closed = false;
    long ms = 0;
    // Session tickets are handshake messages that carry no application data. A receive that
    // returned after decrypting them would succeed with an empty `got`, so it has to read on until
    // real data arrives.
    ASSERT_TRUE(receive(got, closed, ms)) << logText(log);
    EXPECT_EQ(got, "after tickets");
    EXPECT_FALSE(closed);
}

TEST_F(TlsRecords, CloseNotifySetsPeerClosed) {
    ASSERT_TRUE(open(RecordScenario::CloseNotify)) << logText(log);
    ASSERT_TRUE(send("go\n"));
    std::string got;
    bool closed = false;
    long ms = 0;
    // The last data and the close alert are reported by the same call: it succeeds, delivers "bye"
    // and sets `closed`.
    ASSERT_TRUE(receive(got, closed, ms)) << logText(log);
    EXPECT_EQ(got, "bye");
    EXPECT_TRUE(closed);
    EXPECT_NE(logText(log).find("End of session has been signalled."), std::string::npos);
}

TEST_F(TlsRecords, TcpCloseWithoutCloseNotifyIsAFailedRead) {
    struct Case {
        const char *what;
        RecordScenario scenario;
        const char *firstData;
        const char *failure;
    };
    // A null firstData means that the very first receive must fail. Otherwise one receive succeeds
    // with that text and the next one fails.
    const Case cases[] = {
        {"closed inside a record", RecordScenario::CutMidRecord, nullptr,
         "Failed to read SChannel response (4)"},
        {"closed after a whole record", RecordScenario::CloseNoNotify, "last words",
         "Failed to read SChannel response (3)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with a new channel and an empty log, so the messages looked for below
        // cannot come from the case before.
        ch = std::make_unique<SChannel>();
        log.clearLog();
        ASSERT_TRUE(open(c.scenario)) << logText(log);
        ASSERT_TRUE(send("go\n"));
        std::string got;
        bool closed = false;
        long ms = 0;
        if (c.firstData) {
            ASSERT_TRUE(receive(got, closed, ms)) << logText(log);
            EXPECT_EQ(got, c.firstData);
            EXPECT_FALSE(closed);
        }
        // A bare TCP close is not an orderly end of the TLS session, so `closed` stays false and
        // the call itself reports the failure. In the second case `got` held "last words" before
        // this call, so finding it empty shows that old data is not delivered again.
        EXPECT_FALSE(receive(got, closed, ms));
        EXPECT_FALSE(closed);
        EXPECT_TRUE(got.empty());
        EXPECT_TRUE(test::appearsInOrder(
            logText(log), {"The peer has closed the socket (TCP) connection", c.failure}))
            << logText(log);
    }
}
