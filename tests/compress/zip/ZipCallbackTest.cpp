#include "compress/zip/ZipCallback.h"
#include "foundation/core/ProgressMonitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vantrel::ZipCallback;

namespace {

// Records which zip operation a call reached.
struct Recorder : ZipCallback {
    void AbortCheck(bool *abort) override {
        calls.push_back("AbortCheck");
        *abort = abortAnswer;
    }
    void WriteZipPercentDone(int32_t percent, bool *abort) override {
        calls.push_back("Write " + std::to_string(percent));
        *abort = abortAnswer;
    }
    void UnzipPercentDone(int32_t percent, bool *) override {
        calls.push_back("Unzip " + std::to_string(percent));
    }
    std::vector<std::string> calls;
    bool abortAnswer = false;
};

} // namespace

// Percentages reach the writing or the extracting slot by the flag; abort checks reach
// AbortCheck, and an abort answer stops the monitor.
TEST(ZipCallback, ForwardsProgressByTheWritingFlag) {
    Recorder r;
    uint32_t now = 0;
    vantrel::ProgressMonitor monitor(&r, 100, [&now] { return now; });
    bool abort = false;
    monitor.consumeProgress(10, &abort);
    r.setWriting(true);
    EXPECT_TRUE(r.isWriting());
    monitor.consumeProgress(15, &abort);
    now = 1000;
    monitor.abortCheck();
    EXPECT_FALSE(monitor.wasAborted());
    r.abortAnswer = true;
    monitor.consumeProgress(5, &abort);
    EXPECT_TRUE(abort);
    EXPECT_TRUE(monitor.wasAborted());
    EXPECT_EQ(r.calls,
              (std::vector<std::string>{"Unzip 10", "Write 25", "AbortCheck", "Write 30"}));
}

// The plain sink does nothing: every flag stays as the caller set it, null flags are fine.
TEST(ZipCallback, PlainSinkLeavesFlags) {
    ZipCallback cb;
    for (bool initial : {false, true}) {
        bool f = initial;
        cb.percentDone(50, &f);
        cb.abortCheck(&f);
        cb.setWriting(true);
        cb.percentDone(60, &f);
        cb.ToBeAdded("a", 1, &f);
        cb.DirToBeAdded("d", &f);
        cb.FileAdded("a", 1, &f);
        cb.ToBeZipped("a", 1, &f);
        cb.FileZipped("a", 1, 1, &f);
        cb.ToBeUnzipped("a", 1, 1, false, &f);
        cb.FileUnzipped("a", 1, 1, true, &f);
        EXPECT_EQ(f, initial);
    }
    cb.ToBeAdded("a", 1, nullptr);
    cb.FileUnzipped("a", 1, 1, false, nullptr);
    cb.AddFilesBegin();
    cb.AddFilesEnd();
    cb.WriteZipBegin();
    cb.WriteZipEnd();
    cb.UnzipBegin();
    cb.UnzipEnd();
}
