/*
 * Checks what the data sinks accept, count and answer, first under one common sequence of writes
 * and then each at its own limits: no target, a full buffer, a short write, a full ring and a
 * target near 4 GiB. The rules under test are that the byte count covers only accepted bytes, that
 * freeSpace() answers false when there is no room, and that a write can return false after storing
 * part of its data. The later tests lend a ProgressMonitor to the sinks and follow how accepted
 * bytes reach it and how its abort answer comes back.
 */
#include "compress/pipeline/DataSink.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ProgressEvent.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/streams/Output.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/TestStreams.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using vantrel::DataBuffer;
using vantrel::DataBufferSink;
using vantrel::DataSink;
using vantrel::FileDataSink;
using vantrel::FixedMemorySink;
using vantrel::MemoryDataSink;
using vantrel::NullDataSink;
using vantrel::ProgressMonitor;
using vantrel::test::LimitedOutput;

namespace {

// Remembers every percentage the monitor reports.
class PercentRecorder : public vantrel::ProgressEvent {
public:
    // The abort flag is left alone, so recording never stops anything.
    void percentDone(int32_t percent, bool *) override { percents.push_back(percent); }
    std::vector<int32_t> percents;
};

// Every kind under the same sequence of writes: what each accepts, counts and answers.
TEST(DataSink, KindsAcceptCountAndReportSpace) {
    struct Case {
        const char *what;
        std::function<std::unique_ptr<DataSink>()> make;
        uint32_t expectedSpaceBefore;
        bool spaceAnswer;
        uint32_t pendingAfter;
    };
    // These two targets outlive the loop because they are checked after it: each is written by
    // just one of the sinks, so each must end with exactly 1000 bytes.
    DataBuffer target;
    DataBuffer outBytes;
    vantrel::OutputDataBuffer output(&outBytes);
    unsigned char fixed[4096];
    // The file and null sinks answer a fixed 999999999, the empty buffer sink the full 32-bit
    // range, and the other two their real capacity. Only the memory sink keeps its 1000 bytes
    // pending, as nothing here consumes from its ring.
    const Case cases[] = {
        {"file sink",
         [&] {
             auto s = std::make_unique<FileDataSink>();
             s->setOutput(&output);
             return s;
         },
         999999999, true, 0},
        {"buffer sink",
         [&] {
             auto s = std::make_unique<DataBufferSink>();
             s->setTarget(&target);
             return s;
         },
         4294967295u, true, 0},
        {"null sink", [] { return std::make_unique<NullDataSink>(); }, 999999999, true, 0},
        {"fixed memory sink",
         [&] {
             auto s = std::make_unique<FixedMemorySink>();
             s->setBuffer(fixed, sizeof(fixed));
             return s;
         },
         4096, true, 0},
        {"memory sink",
         [] {
             auto s = std::make_unique<MemoryDataSink>();
             s->setCapacity(5000);
             return s;
         },
         5000, true, 1000},
    };
    const std::string chunk(400, 'r');
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<DataSink> sink = c.make();
        uint32_t space = 0;
        EXPECT_EQ(sink->freeSpace(&space), c.spaceAnswer);
        EXPECT_EQ(space, c.expectedSpaceBefore);
        EXPECT_FALSE(sink->isFinished());
        // 1000 bytes in three writes.
        EXPECT_TRUE(sink->write(chunk.data(), 400));
        EXPECT_TRUE(sink->write(chunk.data(), 400));
        EXPECT_TRUE(sink->write(chunk.data(), 200));
        // A write of zero bytes succeeds and leaves the count as it was.
        EXPECT_TRUE(sink->write(chunk.data(), 0));
        EXPECT_EQ(sink->getByteCount(), 1000u);
        EXPECT_EQ(sink->getByteCount64(), 1000u);
        EXPECT_EQ(sink->pendingBytes(), c.pendingAfter);
        sink->setFinished();
        EXPECT_TRUE(sink->isFinished());
    }
    EXPECT_EQ(target.getSize(), 1000u);
    EXPECT_EQ(outBytes.getSize(), 1000u);
}

TEST(DataSink, BaseAndUnsetTargetsRefuse) {
    DataSink base;
    uint32_t space = 77;
    EXPECT_FALSE(base.write("x", 1));
    EXPECT_FALSE(base.freeSpace(&space));
    // The base class refuses without touching the caller's variable, so 77 is still there. The
    // fixed sink without a buffer also refuses, but does set the space to 0.
    EXPECT_EQ(space, 77u);

    FileDataSink file;
    EXPECT_FALSE(file.write("x", 1));
    DataBufferSink buffer;
    EXPECT_FALSE(buffer.write("x", 1));
    FixedMemorySink fixed;
    EXPECT_FALSE(fixed.write("x", 1));
    EXPECT_FALSE(fixed.freeSpace(&space));
    EXPECT_EQ(space, 0u);
    for (DataSink *s : std::initializer_list<DataSink *>{&file, &buffer, &fixed})
        EXPECT_EQ(s->getByteCount(), 0u);

    // A null data pointer with bytes to write is refused, not read.
    DataBuffer target;
    buffer.setTarget(&target);
    EXPECT_FALSE(buffer.write(nullptr, 10));
    EXPECT_EQ(buffer.getByteCount(), 0u);
}

TEST(DataSink, FixedMemorySinkKeepsWhatFitsAndThenRefuses) {
    unsigned char buf[10];
    FixedMemorySink sink;
    sink.setBuffer(buf, sizeof(buf));
    const std::string data = "0123456789abcde";
    // A false result does not mean that nothing was written: of the 15 bytes the first 10 are
    // stored and counted, and only the rest is refused.
    EXPECT_FALSE(sink.write(data.data(), 15));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 10), "0123456789");
    EXPECT_EQ(sink.getByteCount(), 10u);
    uint32_t space = 99;
    EXPECT_FALSE(sink.freeSpace(&space));
    EXPECT_EQ(space, 0u);
    EXPECT_FALSE(sink.write("z", 1));
    EXPECT_EQ(sink.getByteCount(), 10u);

    // A smaller buffer given later never lets writes start past its end.
    unsigned char smaller[4];
    sink.setBuffer(smaller, sizeof(smaller));
    EXPECT_FALSE(sink.write("z", 1));
    // Ten bytes were used before the change, more than the new buffer holds. The used amount now
    // reads 4, the new size, which leaves no room.
    EXPECT_EQ(sink.getUsed(), 4u);
}

TEST(DataSink, FileSinkFailsForGoodAfterAShortWrite) {
    LimitedOutput output(10);
    FileDataSink sink;
    sink.setOutput(&output);
    EXPECT_TRUE(sink.write("abcdef", 6));
    EXPECT_FALSE(sink.hasError());
    // Only 4 of these 6 bytes would still fit under the limit of 10. The file sink counts none of
    // them, unlike the fixed memory sink, which counts the part it has stored.
    EXPECT_FALSE(sink.write("ghijkl", 6));
    EXPECT_TRUE(sink.hasError());
    EXPECT_EQ(sink.getByteCount(), 6u);
    // The output has room again, but the sink has let it go.
    output.setLimit(100);
    EXPECT_FALSE(sink.write("m", 1));
    EXPECT_TRUE(output.bytes.empty());
    EXPECT_EQ(sink.getByteCount(), 6u);
}

TEST(DataSink, MemorySinkTakesWhatTheRingHolds) {
    MemoryDataSink sink;
    sink.setCapacity(50000);
    const std::string data(60000, 'm');
    // The ring takes the first 50000 bytes and the write still answers false for the 10000 that
    // did not fit.
    EXPECT_FALSE(sink.write(data.data(), 60000));
    EXPECT_EQ(sink.pendingBytes(), 50000u);
    EXPECT_EQ(sink.getByteCount(), 50000u);
    uint32_t space = 1;
    EXPECT_FALSE(sink.freeSpace(&space));
    EXPECT_EQ(space, 0u);
    // Room comes back only when the reading side consumes: taking 20000 bytes out makes exactly
    // 20000 free.
    sink.getRing().consume(20000);
    EXPECT_TRUE(sink.freeSpace(&space));
    EXPECT_EQ(space, 20000u);
}

TEST(DataSink, ReportsAcceptedBytesToTheMonitor) {
    PercentRecorder events;
    ProgressMonitor monitor(&events, 1000);
    unsigned char buf[300];
    FixedMemorySink fixed;
    fixed.setBuffer(buf, sizeof(buf));
    fixed.setProgressMonitor(&monitor);
    NullDataSink null;
    null.setProgressMonitor(&monitor);

    // The null sink never looks at the data, so a null pointer with a length is fine here, though
    // the buffer sink refuses one.
    EXPECT_TRUE(null.write(nullptr, 250));
    // Only the 300 bytes that fit count as progress.
    EXPECT_FALSE(fixed.write(std::string(500, 'p').data(), 500));
    EXPECT_EQ(monitor.getAmountConsumed(), 550);
    // Of a total of 1000, the first 250 bytes make 25 percent and the 300 accepted after them 550,
    // or 55 percent. Had the refused 200 been counted, the second value would be 75.
    EXPECT_EQ(events.percents, (std::vector<int32_t>{25, 55}));

    // Without a monitor nothing is reported.
    null.setProgressMonitor(nullptr);
    EXPECT_TRUE(null.write(nullptr, 100));
    EXPECT_EQ(monitor.getAmountConsumed(), 550);
}

// Answers abort once the monitor has counted `limit` bytes; asked on every report.
class AbortAfter : public vantrel::ProgressEvent {
public:
    explicit AbortAfter(int64_t limit) : m_limit(limit) {}
    void percentDone(int32_t, bool *abort) override { answer(abort); }
    void abortCheck(bool *abort) override { answer(abort); }
    // Must be set before the first report, because answer() reads through it. It cannot be a
    // constructor argument, since the monitor itself is built with the address of this event.
    ProgressMonitor *monitor = nullptr;

private:
    void answer(bool *abort) {
        // Only ever sets the flag and never clears it. Below the limit the value passed in stays
        // as it is.
        if (monitor->getAmountConsumed() >= m_limit)
            *abort = true;
    }
    int64_t m_limit;
};

// A tick source that moves past the abort-check interval on every call.
ProgressMonitor::TickSource fastClock() {
    // The counter lives inside the returned function, so each clock made here starts again from 0.
    return [t = 0u]() mutable { return t += 1000; };
}

// The monitor clears its own abort flag on each report; the sink keeps the answer until a
// monitor is lent again.
TEST(DataSink, KeepsTheMonitorsAbortAnswer) {
    AbortAfter events(1000);
    // With a total of 1000000 the 1200 bytes written below are 0.12 percent, less than one whole
    // step, so it takes the fast clock to bring up the abort question.
    ProgressMonitor monitor(&events, 1000000, fastClock());
    events.monitor = &monitor;
    DataBuffer target;
    DataBufferSink buffer;
    buffer.setTarget(&target);
    NullDataSink null;
    for (DataSink *sink : std::initializer_list<DataSink *>{&buffer, &null}) {
        // Starts the count from 0 again, so that the second sink does not begin with the bytes of
        // the first.
        monitor.beginCount(1000000);
        sink->setProgressMonitor(&monitor);
        const std::string chunk(400, 'a');
        EXPECT_TRUE(sink->write(chunk.data(), 400));
        // The total is now 800, still under 1000; the next write brings it to 1200 and the answer
        // turns to abort. That write still returns true, so a caller learns of the abort from
        // wasAborted() and not from the result of write().
        EXPECT_TRUE(sink->write(chunk.data(), 400));
        EXPECT_FALSE(sink->wasAborted());
        EXPECT_TRUE(sink->write(chunk.data(), 400));
        EXPECT_TRUE(sink->wasAborted());
        // A monitor that no longer aborts does not undo the answer.
        monitor.beginCount(1000000);
        EXPECT_TRUE(sink->write(chunk.data(), 1));
        EXPECT_FALSE(monitor.wasAborted());
        EXPECT_TRUE(sink->wasAborted());
        // Lending a monitor, even a null one, clears the kept answer.
        sink->setProgressMonitor(nullptr);
        EXPECT_FALSE(sink->wasAborted());
    }
}

// The buffer sink answers the room its target has left below the 4 GiB - 1 ceiling.
TEST(DataSink, BufferSinkAnswersTheRoomItsTargetHasLeft) {
    // A reserved, never touched range stands in for a nearly full buffer (a borrowed block is
    // never freed by the buffer).
    const size_t reserved = size_t{1} << 32;
    // The mapping allows no access at all, so the test would crash if freeSpace() or borrowData()
    // touched the bytes instead of working from the size.
    void *block =
        mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    struct Case {
        const char *what;
        std::function<void(DataBuffer &)> fill;
        bool target;
        bool answer;
        uint32_t space;
    };
    // The answer is 4294967295 less the bytes held: 1000 held leave 4294966295, and 4294967195
    // held leave 100. At the ceiling the room is 0 and the result turns false.
    const Case cases[] = {
        {"no target", [](DataBuffer &) {}, false, false, 0},
        {"empty target", [](DataBuffer &) {}, true, true, 4294967295u},
        {"1000 bytes held", [](DataBuffer &b) { b.append(std::string(1000, 'x')); }, true, true,
         4294966295u},
        {"100 bytes below the ceiling", [&](DataBuffer &b) { b.borrowData(block, 4294967195u); },
         true, true, 100},
        {"at the ceiling", [&](DataBuffer &b) { b.borrowData(block, 4294967295u); }, true, false,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DataBuffer target;
        c.fill(target);
        DataBufferSink sink;
        if (c.target)
            sink.setTarget(&target);
        // The odd starting value shows that the sink stores 0 itself when it has no target or no
        // room.
        uint32_t space = 12345;
        EXPECT_EQ(sink.freeSpace(&space), c.answer);
        EXPECT_EQ(space, c.space);
    }
    // Unmapped only after the loop, when the buffers that borrowed the block are gone.
    munmap(block, reserved);
}

} // namespace
