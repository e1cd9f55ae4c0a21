// Shrunk (method 1) and imploded (method 6) entries, PKWARE APPNOTE.TXT sections 5.1 and 5.3:
// archives made by the test encoders must pass `unzip -t`, and our decoders must give exactly
// what `unzip -p` and `7z x` extract from them.
#include "compress/codecs/Implode.h"
#include "compress/codecs/Unshrink.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/digests/ZipCRC.h"
#include "foundation/log/Logger.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/LegacyEncoders.h"
#include "tests/support/LogText.h"
#include "tests/support/SampleData.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipTestArchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vt = vantrel::test;

namespace {

// One zip entry to be: data is the original and the yardstick for every decoder, packed is what
// the test encoder made of it.
struct LegacyCase {
    const char *what;
    uint16_t method;
    // Zip flag bits that the implode rows use: 2 for the big dictionary, 4 for the literal tree, 6
    // for both. Shrink rows leave it 0.
    uint16_t flags;
    std::string data;
    std::string packed;
    // unzip rejects shrunk data whose table is cleared again before it has filled ("invalid
    // compressed data to unshrink"); 7-Zip reads it as we do.
    bool unzipReads = true;
};

std::vector<LegacyCase> legacyCases() {
    // Long enough that shrink reaches 13-bit codes and fills its table more than once.
    const std::string sample = vt::mixedSample(160000, 19);
    // 78000 bytes, mostly two long runs. Repeats make the encoder use a code right after creating
    // it, before the decoder has added it.
    const std::string runs =
        std::string(5000, 'a') + vt::mixedSample(3000, 3) + std::string(70000, '\0');
    std::vector<LegacyCase> cases;
    vt::ShrinkStats total;
    auto addShrink = [&](const char *what, const std::string &data, vt::ShrinkOptions o,
                         bool unzipReads = true) {
        vt::ShrinkStats st;
        cases.push_back({what, 1, 0, data, vt::shrink(data, o, &st), unzipReads});
        // The code size is a peak, so the highest row counts; the other figures are sums over the
        // shrink rows.
        total.codeSizeSteps = std::max(total.codeSizeSteps, st.codeSizeSteps);
        total.partialClears += st.partialClears;
        total.pendingCodes += st.pendingCodes;
        total.reusedCodes += st.reusedCodes;
    };
    addShrink("shrink, clears when full", sample, {});
    addShrink("shrink, an early partial clear", sample, {3000, 1, true});
    addShrink("shrink, repeated partial clears", sample, {700, UINT32_MAX, true}, false);
    addShrink("shrink, runs and pending codes", runs, {});
    addShrink("shrink, one byte", "x", {});
    // The rows reach 13-bit codes, clear, reuse freed codes and decode codes not yet added.
    EXPECT_EQ(total.codeSizeSteps, 4u);
    EXPECT_GT(total.partialClears, 2u);
    EXPECT_GT(total.pendingCodes, 0u);
    EXPECT_GT(total.reusedCodes, 0u);
    for (bool literalTree : {true, false}) {
        for (bool big : {false, true}) {
            // Must say the same as the options given to the encoder, since the decoders learn the
            // layout from the flags alone.
            const uint16_t flags = (big ? 2 : 0) | (literalTree ? 4 : 0);
            cases.push_back({"implode", 6, flags, sample, vt::implode(sample, {literalTree, big})});
        }
    }
    cases.push_back({"implode runs", 6, 4, runs, vt::implode(runs, {true, false})});
    return cases;
}

// Returns the decoder's output, or a marker that equals no row's data, so a failed decode shows up
// as a mismatch.
std::string ourExpansion(const LegacyCase &c, vantrel::Logger &log) {
    vantrel::DataBuffer out;
    const auto *p = reinterpret_cast<const unsigned char *>(c.packed.data());
    const auto n = static_cast<uint32_t>(c.packed.size());
    bool ok = false;
    if (c.method == 1) {
        vantrel::Unshrink u;
        ok = u.unshrink(p, n, c.data.size(), out, log);
    } else {
        vantrel::Implode i;
        i.setInput(p, n);
        // The dictionary flag comes first here and the tree flag second, the reverse of the
        // encoder's option order.
        ok = i.explode((c.flags & 2) != 0, (c.flags & 4) != 0, c.data.size(), out, log);
    }
    return ok ? vt::bytesOf(out) : std::string("<failed>");
}

TEST(LegacyMethodsInterop, UnzipAnd7zAgreeWithOurDecoders) {
    VT_REQUIRE_TOOL("unzip", "unzip");
    VT_REQUIRE_TOOL("7z", "p7zip-full");
    vt::TempDir dir;
    int index = 0;
    for (const LegacyCase &c : legacyCases()) {
        SCOPED_TRACE(std::string(c.what) + " flags " + std::to_string(c.flags));
        vt::ZipTestEntry e;
        e.name = "entry" + std::to_string(index) + ".bin";
        e.method = c.method;
        e.flags = c.flags;
        // Taken from the original data, not from our decoder's output, so the archive tests of
        // both tools check independently of our code.
        e.crc = vt::crcOf(c.data);
        e.uncompressedSize = c.data.size();
        e.data = c.packed;
        // The index advances only here, after the entry name has used it, so archive and entry
        // share a number.
        const std::string path = dir.file("legacy" + std::to_string(index++) + ".zip");
        vt::writeFileBytes(path, vt::oneEntryZip(e));

        vantrel::Logger log;
        const std::string ours = ourExpansion(c, log);
        // Compared as a plain condition so that a failure prints sizes instead of up to 160000
        // binary bytes.
        EXPECT_TRUE(ours == c.data) << "ours " << ours.size() << " bytes\n" << vt::logText(log);
        if (c.unzipReads) {
            const vt::CommandResult test = vt::runCommand({"unzip", "-t", path});
            EXPECT_EQ(test.exitCode, 0) << test.output;
            EXPECT_NE(test.output.find("No errors detected"), std::string::npos) << test.output;
            const vt::CommandResult unzipped = vt::runCommand({"unzip", "-p", path, e.name});
            EXPECT_TRUE(ours == unzipped.output) << "unzip gave " << unzipped.output.size();
        }
        const vt::CommandResult tested = vt::runCommand({"7z", "t", path});
        EXPECT_EQ(tested.exitCode, 0) << tested.output;
        // With -so the entry goes to standard output, where it can be compared directly.
        const vt::CommandResult sevenZip = vt::runCommand({"7z", "x", "-so", path, e.name});
        EXPECT_EQ(sevenZip.exitCode, 0);
        EXPECT_TRUE(ours == sevenZip.output) << "7z gave " << sevenZip.output.size();
    }
}

} // namespace
