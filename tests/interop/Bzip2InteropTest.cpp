/*
 * Checks the bzip2 wrapper against the bzip2 command in both directions, over one shared set of
 * inputs. A wrapped buffer is an 8-byte header, four fixed bytes and then the plain size with its
 * low byte first, followed by an ordinary bzip2 stream. One test cuts the header off our output
 * and lets the command unpack the rest; the other puts a header before the command's output and
 * lets our code unpack it.
 */
#include "foundation/containers/DataBuffer.h"
#include "foundation/digests/VantrelBzip2.h"
#include "foundation/log/LogNull.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using vantrel::DataBuffer;
using vantrel::VantrelBzip2;

namespace {

std::string contentOf(const DataBuffer &db) {
    return std::string(reinterpret_cast<const char *>(db.getData2()), db.getSize());
}

struct Sample {
    const char *what;
    std::string data;
};

// The fixed seed gives the same bytes on each call. The random sample hardly compresses, and the
// zeros are one long run.
std::vector<Sample> samples() {
    std::mt19937 rng(42);
    std::string random(400000, '\0');
    for (auto &c : random)
        c = static_cast<char>(rng());
    std::string text;
    while (text.size() < 900000)
        text += "Record " + std::to_string(text.size()) + ": lorem ipsum dolor sit amet\n";
    return {
        {"one byte", "Z"},
        {"text over three blocks", text},
        {"random bytes", random},
        {"zeros", std::string(1 << 20, '\0')},
    };
}

} // namespace

TEST(Bzip2Interop, OurStreamDecodesWithBzip2) {
    VT_REQUIRE_TOOL("bzip2", "bzip2");
    vantrel::LogNull log;
    for (const auto &s : samples()) {
        SCOPED_TRACE(s.what);
        DataBuffer in;
        in.append(s.data);
        DataBuffer packed;
        ASSERT_TRUE(VantrelBzip2::compressBuffer(in, packed, log));
        const std::string payload = contentOf(packed).substr(8);
        // The digit is the block size in units of 100,000 bytes, so the 900,000 bytes of text
        // above fill three blocks.
        EXPECT_EQ(payload.substr(0, 4), "BZh3");
        vantrel::test::CommandResult r = vantrel::test::runCommand({"bzip2", "-dc"}, payload);
        ASSERT_EQ(r.exitCode, 0);
        // Compared inside EXPECT_TRUE so that a mismatch does not print up to a megabyte of data.
        EXPECT_TRUE(r.output == s.data);
    }
}

TEST(Bzip2Interop, Bzip2StreamsDecodeWithOurHeader) {
    VT_REQUIRE_TOOL("bzip2", "bzip2");
    vantrel::LogNull log;
    // The levels give blocks of 100,000, 300,000 and 900,000 bytes, so the decoder has to take the
    // size from the stream.
    for (const char *level : {"-1", "-3", "-9"}) {
        for (const auto &s : samples()) {
            SCOPED_TRACE(std::string(s.what) + " at " + level);
            vantrel::test::CommandResult r =
                vantrel::test::runCommand({"bzip2", "-c", level}, s.data);
            ASSERT_EQ(r.exitCode, 0);
            std::string framed("\xE1\xA7\x94\xB3", 4);
            // The size is that of the plain data, not of the stream: 400000 is 0x00061A80 and goes
            // in as 80 1A 06 00.
            for (int i = 0; i < 4; ++i)
                framed.push_back(static_cast<char>(s.data.size() >> (8 * i)));
            framed += r.output;
            DataBuffer in;
            in.append(framed);
            DataBuffer out;
            ASSERT_TRUE(VantrelBzip2::uncompressBuffer(in, out, log));
            EXPECT_TRUE(contentOf(out) == s.data);
        }
    }
}
