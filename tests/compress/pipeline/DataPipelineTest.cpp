/*
 * Runs whole pipelines through a table of scenarios and checks three things for each: the result
 * of run(), a phrase the log has to contain, and an upper bound on the reads made from the source.
 * Each table entry is a function that builds its own sink and stages, links source, stages and
 * sink, and calls run() while those local objects are still alive. The loop at the end hands each
 * entry its own pipeline, its own read-counting source over the same 200000-byte sample and its
 * own logger, so counts and messages belong to one case.
 */
#include "compress/pipeline/DataPipeline.h"

#include "compress/pipeline/CrcProcessor.h"
#include "compress/pipeline/DataSink.h"
#include "compress/pipeline/DeflateProcessor.h"
#include "foundation/core/ProgressEvent.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/log/Logger.h"
#include "tests/support/LogText.h"
#include "tests/support/SampleData.h"
#include "tests/support/TestStreams.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using vantrel::CrcProcessor;
using vantrel::DataPipeline;
using vantrel::DataProcessor;
using vantrel::DeflateProcessor;
namespace vt = vantrel::test;

namespace {

// Answers every question with "abort".
class AbortingEvent : public vantrel::ProgressEvent {
public:
    void percentDone(int32_t, bool *abort) override { *abort = true; }
    void abortCheck(bool *abort) override { *abort = true; }
};

// Counts the reads it passes on to a source.
class CountingSource : public vt::ChunkedSource {
public:
    using ChunkedSource::ChunkedSource;
    // The count goes up before the call is passed on, so a read that fails is counted too.
    bool readChunk(void *buf, uint32_t max, uint32_t *got) override {
        ++reads;
        return ChunkedSource::readChunk(buf, max, got);
    }
    int reads = 0;
};

// One stage between the source and the sink, run with the monitor.
bool runOne(DataPipeline &p, DataProcessor &stage, vantrel::DataSource &source,
            vantrel::DataSink &sink, vantrel::Logger &log,
            vantrel::ProgressMonitor *monitor = nullptr) {
    // Both ends and the input buffer are in place before the stage joins the pipeline and the run
    // starts.
    stage.setSource(&source);
    stage.setSink(&sink);
    stage.allocInputBuffer(60000);
    p.addProcessor(&stage);
    return p.run(monitor, log);
}

// How runs end: every one returns (none hangs), and the log says why it failed.
TEST(DataPipeline, RunsEndWithTheReason) {
    const std::string in = vt::mixedSample(200000, 12);
    struct Case {
        const char *what;
        std::function<bool(DataPipeline &, CountingSource &, vantrel::Logger &)> run;
        bool ok;
        const char *logged;
        // Reads the run may make (the source's chunks are of random size).
        int maxReads;
    };
    const Case cases[] = {
        {"no stages",
         [](DataPipeline &p, CountingSource &, vantrel::Logger &log) {
             return p.run(nullptr, log);
         },
         false, "no stages", 0},
        {"a sink that fails its first write",
         [](DataPipeline &p, CountingSource &src, vantrel::Logger &log) {
             // A limit of 0 makes the very first write fail. The bound of one read shows that the
             // run stops there instead of pulling more input.
             vt::LimitedOutput full(0);
             vantrel::FileDataSink sink;
             sink.setOutput(&full);
             CrcProcessor stage;
             return runOne(p, stage, src, sink, log);
         },
         false, "Failed to write to the data sink", 1},
        {"a source that fails",
         [](DataPipeline &p, CountingSource &src, vantrel::Logger &log) {
             // 70000 is more than the largest chunk of 60000, so the source does not fail on its
             // first read but once data is already flowing.
             src.failFrom(70000);
             vantrel::NullDataSink sink;
             DeflateProcessor stage;
             return runOne(p, stage, src, sink, log);
         },
         false, "Failed to read from the data source", 1000},
        {"an abort already answered",
         [](DataPipeline &p, CountingSource &src, vantrel::Logger &log) {
             AbortingEvent event;
             vantrel::ProgressMonitor monitor(&event, 100);
             bool abort = false;
             // Consuming 50 of 100 before the run makes the monitor ask the event, which answers
             // abort, so run() starts with the abort already given.
             monitor.consumeProgress(50, &abort);
             vantrel::NullDataSink sink;
             CrcProcessor first;
             CrcProcessor second;
             first.setSource(&src);
             first.setSink(&second);
             first.allocInputBuffer(60000);
             second.setSink(&sink);
             p.addProcessor(&first);
             p.addProcessor(&second);
             const bool ok = p.run(&monitor, log);
             // The second stage was never pumped.
             EXPECT_EQ(second.getInputByteCount(), 0u);
             return ok;
         },
         false, "Aborted by application", 1},
        {"a fixed sink that fills up",
         [](DataPipeline &p, CountingSource &src, vantrel::Logger &log) {
             // The CRC stage passes bytes on unchanged, so 200000 bytes can never fit in 1000.
             static unsigned char room[1000];
             vantrel::FixedMemorySink sink;
             sink.setBuffer(room, sizeof room);
             CrcProcessor stage;
             return runOne(p, stage, src, sink, log);
         },
         false, "makes no progress", 1},
        {"deflate into a fixed sink too small for its output",
         [](DataPipeline &p, CountingSource &src, vantrel::Logger &log) {
             // Deflate takes in more than it puts out, so several reads may pass before 5000 bytes
             // of output exist. That is why the read bound is loose here.
             static unsigned char room[5000];
             vantrel::FixedMemorySink sink;
             sink.setBuffer(room, sizeof room);
             DeflateProcessor stage(6);
             return runOne(p, stage, src, sink, log);
         },
         false, "makes no progress", 1000},
        {"deflate into a fixed sink with room enough",
         [](DataPipeline &p, CountingSource &src, vantrel::Logger &log) {
             static unsigned char room[300000];
             vantrel::FixedMemorySink sink;
             sink.setBuffer(room, sizeof room);
             DeflateProcessor stage(6);
             const bool ok = runOne(p, stage, src, sink, log);
             // Every byte the stage counts as output has to have landed in the sink.
             EXPECT_EQ(sink.getUsed(), stage.getOutputByteCount());
             return ok;
         },
         true, "", 1000},
    };
    for (const Case &c : cases) {
        DataPipeline pipeline;
        CountingSource source(in, 60000, 2);
        vantrel::Logger log;
        EXPECT_EQ(c.run(pipeline, source, log), c.ok) << c.what;
        const std::string text = vt::logText(log);
        // For the case that succeeds, the expected text is empty and find() returns 0, so this
        // check passes whatever was logged.
        EXPECT_NE(text.find(c.logged), std::string::npos) << c.what << "\n" << text;
        EXPECT_LE(source.reads, c.maxReads) << c.what;
    }
}

} // namespace
