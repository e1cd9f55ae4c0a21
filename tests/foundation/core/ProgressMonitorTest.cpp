/*
 * Drives a progress monitor with a recording sink and a hand-moved clock, then checks which sink
 * calls come out and which abort answers come back. Consuming an amount gives a percent call when
 * the whole percentage grows, and otherwise at most a rate-limited abort check. The fixture tests
 * begin with make(), then move the clock before the call that should see the new time. Reading the
 * record with take() also empties it, so an expectation covers just the calls since the previous
 * take(). The closing tests cover a monitor without a sink and the event base classes.
 */
#include "foundation/core/ProgressMonitor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using vantrel::AsyncProgressEvent;
using vantrel::ProgressEvent;
using vantrel::ProgressMonitor;

namespace {

// Records every sink call as text ("pct 5", "check", "beat 7", "code 0 2121") and answers
// with programmable abort values.
class RecordingSink : public ProgressEvent {
public:
    // Writes through abort without a null test, so the monitor has to pass a real variable even
    // when its own caller gave it a null pointer.
    void percentDone(int32_t percent, bool *abort) override {
        calls.push_back("pct " + std::to_string(percent));
        *abort = abortOnPercent;
    }
    void abortCheck(bool *abort) override {
        calls.push_back("check");
        *abort = abortOnCheck;
    }
    void heartbeat(uint32_t value, bool *abort) override {
        calls.push_back("beat " + std::to_string(value));
        *abort = abortOnHeartbeat;
    }
    void codedEvent(int32_t code, int32_t value) override {
        calls.push_back("code " + std::to_string(code) + " " + std::to_string(value));
    }
    std::vector<std::string> take() {
        std::vector<std::string> out;
        // Swapping with an empty vector hands over the record and clears it in one step.
        out.swap(calls);
        return out;
    }

    std::vector<std::string> calls;
    // These answers hold until the test changes them, so a later call of the same kind gets the
    // same answer again.
    bool abortOnPercent = false;
    bool abortOnCheck = false;
    bool abortOnHeartbeat = false;
};

using Calls = std::vector<std::string>;

// A monitor over a recording sink whose clock the test advances by hand.
struct ProgressMonitorClock : ::testing::Test {
    ProgressMonitor *make(uint32_t total, uint32_t start = 0) {
        // The clock must be set before the monitor is built, because the first 300 ms interval is
        // measured from construction.
        clock = start;
        // The lambda captures this, not a copy of the time, so a later assignment to clock is what
        // the monitor reads next.
        monitor = std::make_unique<ProgressMonitor>(&sink, total, [this] { return clock; });
        return monitor.get();
    }

    uint32_t clock = 0;
    RecordingSink sink;
    // Declared last and so destroyed first: the monitor points at sink and its lambda reads clock,
    // and both must outlive it.
    std::unique_ptr<ProgressMonitor> monitor;
};

} // namespace

TEST(ProgressMonitorStatic, PercentDone) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    struct Case {
        const char *what;
        int64_t done;
        int64_t total;
        int64_t percent;
    };
    // The static function does not clamp: 200 of 100 gives 200. 1234567 is exactly half of
    // 2469134, yet 49 is expected, since each value loses its remainder before the division. kMax
    // is odd, so kMax / 2 is already rounded down and the true ratio lies just under one half,
    // again 49.
    const Case cases[] = {
        {"empty total", 0, 0, 100},
        {"negative total", 5, -1, 100},
        {"half", 50, 100, 50},
        {"truncates", 1, 3, 33},
        {"just below the whole", 999999, 1000000, 99},
        {"scaled totals truncate each value", 1234567, 2469134, 49},
        {"large 32-bit-plus total", 1500000000, 3000000000, 50},
        {"full 64-bit range", kMax, kMax, 100},
        {"half of the 64-bit range", kMax / 2, kMax, 49},
        {"done beyond total", 200, 100, 200},
        {"huge done saturates instead of overflowing", kMax, 1, kMax},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ProgressMonitor::percentDone(c.done, c.total), c.percent);
    }
}

TEST_F(ProgressMonitorClock, PercentOnlyWhenGrowingElseAbortCheckEvery300ms) {
    ProgressMonitor *m = make(1000);
    // Starts as true so that the EXPECT_FALSE shows a quiet call writes false instead of leaving
    // the variable alone.
    bool abort = true;
    m->consumeProgress(1, &abort); // 0 % -> 0 %, no time passed
    EXPECT_FALSE(abort);
    EXPECT_EQ(sink.take(), Calls{});

    clock = 300; // exactly 300 ms: not yet
    m->consumeProgress(1, &abort);
    EXPECT_EQ(sink.take(), Calls{});
    clock = 301;
    m->consumeProgress(1, &abort);
    m->consumeProgress(1, &abort); // the check restarted the interval
    EXPECT_EQ(sink.take(), Calls{"check"});

    clock = 400;
    // Four single units were consumed above, so 16 more make 20.
    m->consumeProgress(16, &abort); // 20 of 1000: 2 %, reported at once
    m->consumeProgress(9, &abort);  // 29: still 2 %
    EXPECT_EQ(sink.take(), Calls{"pct 2"});
    clock = 700; // 300 ms after the percent call
    m->consumeProgress(0, &abort);
    EXPECT_EQ(sink.take(), Calls{});
    clock = 701;
    m->consumeProgress(0, &abort);
    EXPECT_EQ(sink.take(), Calls{"check"});

    // 29 + 971 is exactly 1000. The report comes at tick 701, the same tick as the check before
    // it, so percent growth is not held back by the interval.
    m->consumeProgress(971, &abort);
    EXPECT_EQ(sink.take(), Calls{"pct 100"});
}

TEST_F(ProgressMonitorClock, TickCounterWrapAround) {
    // The start lies 256 ticks before the 32-bit counter wraps. 0x2C is 44, and 256 + 44 = 300,
    // which is not yet enough; 0x2D makes 301. The elapsed time has to be taken modulo 2^32, as
    // comparing the raw clock values would put the later time first.
    ProgressMonitor *m = make(1000, 0xFFFFFF00u);
    bool abort = false;
    clock = 0x2Cu; // 300 ms later across the wrap
    m->consumeProgress(0, &abort);
    EXPECT_EQ(sink.take(), Calls{});
    clock = 0x2Du;
    m->consumeProgress(0, &abort);
    EXPECT_EQ(sink.take(), Calls{"check"});
}

TEST_F(ProgressMonitorClock, ClampingZeroAmountsAndEmptyTotal) {
    ProgressMonitor *m = make(100);
    bool abort = false;
    m->consumeProgress(0, &abort);
    // The 150 is cut to the total of 100. The two calls after it cannot raise the percentage
    // further, so 100 is reported once.
    m->consumeProgress(150, &abort);
    EXPECT_EQ(m->getAmountConsumed(), 100);
    m->consumeProgress(0, &abort);
    m->consumeProgress(5, &abort);
    EXPECT_EQ(m->getAmountConsumed(), 100);
    EXPECT_EQ(sink.take(), Calls{"pct 100"});

    // A total of 0 reports 100 % on the first consume, then only abort checks.
    m->beginCount(0);
    m->consumeProgress(10, &abort);
    m->consumeProgress(10, &abort);
    EXPECT_EQ(sink.take(), Calls{"pct 100"});
    // The last percent call came at clock 0, so this step is the first to go past 300 ms.
    clock += 301;
    m->consumeProgress(10, &abort);
    EXPECT_EQ(sink.take(), Calls{"check"});
    // Amounts are clamped to the total, here 0, so nothing counts as consumed even though 100 %
    // was reported.
    EXPECT_EQ(m->getAmountConsumed(), 0);
}

TEST_F(ProgressMonitorClock, AbortAnswersAndTheFlag) {
    ProgressMonitor *m = make(100);
    bool abort = false;
    sink.abortOnPercent = true;
    m->consumeProgress(10, &abort);
    EXPECT_TRUE(abort);
    EXPECT_TRUE(m->wasAborted());

    // A quiet consume answers false and keeps the flag: the abort stands until the next count.
    m->consumeProgress(0, &abort);
    // The output argument carries the answer of this call alone, while wasAborted() remembers
    // earlier ones.
    EXPECT_FALSE(abort);
    EXPECT_TRUE(m->wasAborted());
    m->setAmountConsumed(20, &abort);
    EXPECT_TRUE(m->wasAborted());
    m->beginCount(100);
    EXPECT_FALSE(m->wasAborted());

    sink.abortOnCheck = true;
    clock = 1000;
    m->consumeProgress(0, &abort);
    EXPECT_TRUE(abort);
    EXPECT_TRUE(m->wasAborted());

    // abortCheck sets but never clears.
    sink.abortOnCheck = false;
    clock = 2000;
    m->abortCheck();
    EXPECT_TRUE(m->wasAborted());

    // The heartbeat answer goes straight into the flag.
    m->heartbeat(7);
    EXPECT_FALSE(m->wasAborted());
    sink.abortOnHeartbeat = true;
    m->heartbeat(8);
    EXPECT_TRUE(m->wasAborted());
    // The quiet consume left no entry. The extra parentheses keep the macro from splitting the
    // braced list at its commas.
    EXPECT_EQ(sink.take(), (Calls{"pct 10", "pct 20", "check", "check", "beat 7", "beat 8"}));

    // A null abort pointer is tolerated; the flag still records the answer.
    m->beginCount(100);
    EXPECT_FALSE(m->wasAborted());
    // abortOnPercent is still true from the start of the test, so this 10 % report is answered
    // with an abort.
    m->consumeProgress(10, nullptr);
    EXPECT_TRUE(m->wasAborted());
}

TEST_F(ProgressMonitorClock, AbortCheckIsRateLimited) {
    ProgressMonitor *m = make(100);
    clock = 301;
    m->abortCheck();
    m->abortCheck();
    // 601 is 300 ms after the check at 301 and stays silent; 602 is 301 ms after it and passes.
    clock = 601;
    m->abortCheck();
    clock = 602;
    m->abortCheck();
    EXPECT_EQ(sink.take(), (Calls{"check", "check"}));

    // A percent call from consumeProgress restarts the interval too.
    bool abort = false;
    clock = 1000;
    m->consumeProgress(50, &abort);
    // Exactly 300 ms after the percent call. Counted from the check at 602 it would be 698 ms, and
    // a check would go out.
    clock = 1300;
    m->abortCheck();
    EXPECT_EQ(sink.take(), Calls{"pct 50"});
}

TEST_F(ProgressMonitorClock, SetAmountConsumedReportsGrowthOnly) {
    ProgressMonitor *m = make(200);
    bool abort = true;
    clock = 5000;
    m->setAmountConsumed(20, &abort); // 10 %
    EXPECT_FALSE(abort);
    // 21 of 200 is 10.5 %, cut to 10.
    m->setAmountConsumed(21, &abort); // still 10 %: no abort check however late
    m->setAmountConsumed(10, &abort); // going back reports nothing
    m->setAmountConsumed(500, &abort);
    EXPECT_EQ(m->getAmountConsumed(), 200);
    EXPECT_EQ(sink.take(), (Calls{"pct 10", "pct 100"}));

    // The set calls did not restart the abort-check interval.
    m->consumeProgress(0, &abort);
    EXPECT_EQ(sink.take(), Calls{"check"});

    // The low half comes first. This total fits in 32 unsigned bits but not in a signed 32-bit
    // integer.
    m->beginCount64(0xB2D05E00u, 0);                // 3,000,000,000
    m->setAmountConsumed64(0x59682F00u, 0, &abort); // 1,500,000,000
    EXPECT_EQ(sink.take(), Calls{"pct 50"});
    sink.abortOnPercent = true;
    m->setAmountConsumed64(0, 1, &abort); // 2^32 > total: clamped to 100 %
    EXPECT_TRUE(abort);
    EXPECT_TRUE(m->wasAborted());
    EXPECT_EQ(m->getAmountConsumed(), 3000000000);
    EXPECT_EQ(sink.take(), Calls{"pct 100"});
}

TEST_F(ProgressMonitorClock, CountsAndRemaining) {
    ProgressMonitor *m = make(100);
    bool abort = false;
    m->consumeProgress(30, &abort);
    m->consumeRemaining();
    EXPECT_EQ(m->getAmountConsumed(), 100);
    clock = 10000;
    m->consumeRemaining(); // nothing left: not even an abort check
    EXPECT_EQ(sink.take(), (Calls{"pct 30", "pct 100"}));

    // setAmountExpected keeps the done amount and the flag; beginCount resets both.
    sink.abortOnCheck = true;
    // The check is still due at 10000, because consumeRemaining() with nothing left sent none.
    m->consumeProgress(0, &abort);
    EXPECT_TRUE(m->wasAborted());
    m->setAmountExpected(400);
    EXPECT_EQ(m->getAmountConsumed(), 100);
    EXPECT_TRUE(m->wasAborted());
    // 200 of 400 is 50 %. It is reported although 100 % went out earlier, so the new total must
    // also lower the percentage that growth is measured against.
    m->consumeProgress(100, &abort); // 50 %
    m->beginCount(1000);
    EXPECT_EQ(m->getAmountConsumed(), 0);
    EXPECT_EQ(m->getAmountExpected(), 1000);
    EXPECT_FALSE(m->wasAborted());
    m->beginCount64(0, 1);
    EXPECT_EQ(m->getAmountExpected(), int64_t{1} << 32);
    // 2^31 of 2^32 is one half.
    m->consumeProgress64(uint64_t{1} << 31, &abort);
    EXPECT_EQ(sink.take(), (Calls{"check", "pct 50", "pct 50"}));
}

TEST_F(ProgressMonitorClock, CodedEventsAndStatusTags) {
    ProgressMonitor *m = make(100);
    m->sendCodedEvent(0, 2121);
    EXPECT_EQ(sink.take(), Calls{"code 0 2121"});

    m->addStatusTag("fetchMultiple");
    m->addStatusTag(nullptr);
    struct Case {
        const char *what;
        const char *text;
        bool contained;
    };
    // The search is a plain substring match over text that holds the tag between colons, so a
    // caller who wants the whole tag has to include the colons. The null tag added above changes
    // none of these answers.
    const Case cases[] = {
        {"the tag", "fetchMultiple", true}, {"with its markers", ":fetchMultiple:", true},
        {"a part of it", "Multi", true},    {"another tag", "fetchSingle", false},
        {"null", nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(m->statusContains(c.text), c.contained);
    }
}

TEST(ProgressMonitorFallback, WithoutSinkNothingAborts) {
    uint32_t clock = 0;
    ProgressMonitor m(nullptr, 100, [&clock] { return clock; });
    bool abort = true;
    for (int i = 0; i < 10; ++i) {
        // More than 300 ms pass in each round, so abort checks are due here and still must not
        // raise the flag.
        clock += 1000;
        m.consumeProgress(5, &abort);
        EXPECT_FALSE(abort);
        m.abortCheck();
        m.heartbeat(1);
        m.sendCodedEvent(1, 2);
    }
    m.consumeRemaining();
    EXPECT_FALSE(m.wasAborted());

    ProgressMonitor defaults;
    EXPECT_EQ(defaults.getAmountExpected(), 100);
    defaults.consumeProgress(100, &abort);
    EXPECT_FALSE(defaults.wasAborted());
}

TEST(ProgressEventBase, SlotsDoNothing) {
    ProgressEvent base;
    bool abort = true;
    base.percentDone(5, &abort);
    base.abortCheck(&abort);
    base.heartbeat(1, &abort);
    // The base class does not write the answer, so a caller has to initialise the variable before
    // the call.
    EXPECT_TRUE(abort); // left as the caller set it
    EXPECT_FALSE(base.yesNoQuery());

    AsyncProgressEvent async;
    // abort is still true here, so the false that follows was written by this call.
    async.percentDone(42, &abort);
    EXPECT_FALSE(abort);
    EXPECT_EQ(async.lastPercent(), 42);
    async.setAbort(true);
    abort = false;
    // After setAbort(true) the answer is the stored request, given by whichever slot is called
    // next.
    async.heartbeat(0, &abort);
    EXPECT_TRUE(abort);
    abort = false;
    async.abortCheck(&abort);
    EXPECT_TRUE(abort);
}
