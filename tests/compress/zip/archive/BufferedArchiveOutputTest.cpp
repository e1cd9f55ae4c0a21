// The gathering output leaves a file byte for byte as direct writes to it would.
#include "compress/zip/archive/BufferedArchiveOutput.h"

#include "foundation/streams/OutputFile.h"
#include "platform/files/File.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using vantrel::BufferedArchiveOutput;
using vantrel::Output;
using vantrel::OutputFile;
namespace vt = vantrel::test;

namespace {

// One step of a script: a write of `length` bytes of `fill`, or a seek (to `to`, or to the end
// when `to` is negative).
struct Step {
    bool seek = false;
    int64_t to = 0;
    uint32_t length = 0;
    char fill = 0;
};

// Builds a write step. The fields are given in declaration order (seek, to, length, fill), so a
// reordering of Step has to be followed here and in `at`.
Step put(uint32_t length, char fill) {
    return Step{false, 0, length, fill};
}
Step at(int64_t to) {
    return Step{true, to, 0, 0};
}

// Runs the script on `out`; the offsets that tell64 gave after each step.
std::vector<uint64_t> play(Output &out, const std::vector<Step> &steps) {
    std::vector<uint64_t> told;
    for (const Step &s : steps) {
        if (s.seek) {
            // seek64 takes the offset as two 32-bit halves, low half first, so a non-negative `to`
            // is split here.
            EXPECT_TRUE(s.to < 0 ? out.seekToEnd()
                                 : out.seek64(static_cast<uint32_t>(s.to),
                                              static_cast<uint32_t>(uint64_t(s.to) >> 32)));
        } else {
            // With an item size of 1, the count that write returns equals the number of bytes, so
            // a short write shows as a mismatch.
            const std::string bytes(s.length, s.fill);
            EXPECT_EQ(out.write(bytes.data(), 1, s.length), s.length);
        }
        // Asked after every step, while the gathering output may still hold bytes back, so its
        // position has to count those too.
        told.push_back(out.tell64());
    }
    return told;
}

// The file a script leaves, written directly or gathered, after `prefix` already stood in it.
std::string fileAfter(const std::string &path, const std::string &prefix,
                      const std::vector<Step> &steps, bool gathered, std::vector<uint64_t> &told) {
    // Both runs start from a file holding just the prefix, whatever an earlier case left at this
    // path.
    vt::writeFileBytes(path, prefix);
    bool ok = false;
    vantrel::platform::File file = OutputFile::openForAppendUtf8(path.c_str(), &ok, nullptr);
    EXPECT_TRUE(ok);
    {
        // The inner scope ends the life of both outputs before the file they write to is closed.
        OutputFile raw(&file, true);
        if (gathered) {
            BufferedArchiveOutput out(raw);
            told = play(out, steps);
            // finish comes while `raw` still exists and before the file is read back, so that
            // gathered bytes are in the file by then.
            EXPECT_TRUE(out.finish());
        } else {
            told = play(raw, steps);
        }
    }
    file.close();
    return vt::readFileBytes(path);
}

} // namespace

TEST(BufferedArchiveOutput, LeavesTheFileAsDirectWritesWould) {
    const uint32_t mib = 1u << 20;
    struct Case {
        const char *what;
        std::string prefix;
        std::vector<Step> steps;
    };
    // Offsets are absolute. The prefix "stub program bytes" is 18 bytes long, so at(18) is the
    // first header behind it. In the third case the first entry takes 30 + mib + 77 bytes, so the
    // second header starts at mib + 107. In the fourth, 80 bytes written at 60 replace 40 and add
    // 40, for an end at 140. In the last, the bytes reach mib + 30, the forward writes from 5 stop
    // at mib + 25, and five of the old bytes must survive behind them.
    const std::vector<Case> cases = {
        {"header patched inside the gathered bytes",
         "",
         {put(30, 'h'), put(9, 'n'), put(500, 'd'), at(0), put(30, 'H'), at(-1), put(46, 'c')}},
        {"patch after a prefix that stood in the file",
         "stub program bytes",
         {put(30, 'h'), put(100, 'd'), at(18), put(30, 'H'), at(-1), put(22, 'e')}},
        {"entry larger than the gathering, patched behind it",
         "",
         {put(30, 'h'), put(mib + 77, 'd'), at(0), put(30, 'H'), at(-1), put(30, 'i'),
          put(mib / 2, 'e'), put(mib / 2 + 10, 'f'), at(mib + 107), put(30, 'I'), at(-1),
          put(46, 'c')}},
        {"overwrite running past the gathered end",
         "",
         {put(100, 'a'), at(60), put(80, 'b'), put(5, 'c'), at(-1), put(1, 'z')}},
        {"seek back into written-out bytes, then write forward over them",
         "",
         {put(mib - 10, 'a'), put(40, 'b'), at(5), put(20, 'c'), put(mib, 'd'), at(-1),
          put(3, 'e')}},
    };
    vt::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint64_t> directTold, gatheredTold;
        const std::string direct =
            fileAfter(dir.file("direct"), c.prefix, c.steps, false, directTold);
        const std::string gathered =
            fileAfter(dir.file("gathered"), c.prefix, c.steps, true, gatheredTold);
        EXPECT_EQ(gathered.size(), direct.size());
        // Compared inside EXPECT_TRUE, so a mismatch does not print two strings that can exceed
        // two megabytes.
        EXPECT_TRUE(gathered == direct);
        EXPECT_EQ(gatheredTold, directTold);
    }
}
