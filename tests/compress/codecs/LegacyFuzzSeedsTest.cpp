// The seeds of fuzz/LegacyMethodsFuzz.cpp: each is a mode byte, the entry's size (three bytes,
// little-endian) and a stream from the test encoders, and must expand to that size. With
// VANTREL_WRITE_LEGACY_SEEDS set, the test writes them afresh first.
#include "compress/codecs/Implode.h"
#include "compress/codecs/Unshrink.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "tests/support/LegacyEncoders.h"
#include "tests/support/LogText.h"
#include "tests/support/SampleData.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vt = vantrel::test;

namespace {

// The name doubles as the file name in the corpus directory, and bytes holds the whole file,
// header included.
struct Seed {
    std::string name;
    std::string bytes;
};

// Builds the four-byte header and puts the packed stream right behind it, so decoding starts at
// offset 4. The size is that of the unpacked data: 2500 bytes (0x09C4) are written as C4 09 00.
// Three bytes hold sizes up to 0xFFFFFF; higher bits would be dropped.
std::string seedOf(uint8_t mode, const std::string &data, const std::string &packed) {
    std::string s(1, static_cast<char>(mode));
    for (int i = 0; i < 3; ++i)
        s.push_back(static_cast<char>((data.size() >> (8 * i)) & 0xFF));
    return s + packed;
}

std::vector<Seed> makeSeeds() {
    std::vector<Seed> seeds;
    const std::string text = vt::mixedSample(2500, 50);
    // 1009 bytes in all: a long run, a short repeated group and a run of zero bytes.
    const std::string runs = std::string(700, 'a') + "abcabcabc" + std::string(300, '\0');
    seeds.push_back({"shrink-one-byte", seedOf(0, "x", vt::shrink("x"))});
    seeds.push_back({"shrink-text", seedOf(0, text, vt::shrink(text))});
    seeds.push_back({"shrink-clears", seedOf(0, text, vt::shrink(text, {60, UINT32_MAX, true}))});
    seeds.push_back({"shrink-runs", seedOf(0, runs, vt::shrink(runs))});
    for (uint8_t flags = 0; flags < 4; ++flags) {
        const bool big = (flags & 1) != 0;
        const bool literalTree = (flags & 2) != 0;
        // Bit 0 marks an imploded stream, bit 1 the 8k choice and bit 2 the literal tree, so flags
        // 3 gives mode 7. The shrink seeds use mode 0. The test below takes the same bits apart
        // again.
        const uint8_t mode = 1 | (big ? 2 : 0) | (literalTree ? 4 : 0);
        const std::string suffix =
            std::string(big ? "-8k" : "-4k") + (literalTree ? "-literal-tree" : "-raw-literals");
        // The encoder's options take the literal tree first, while explode() below takes the 8k
        // choice first.
        seeds.push_back(
            {"implode-text" + suffix, seedOf(mode, text, vt::implode(text, {literalTree, big}))});
        seeds.push_back(
            {"implode-runs" + suffix, seedOf(mode, runs, vt::implode(runs, {literalTree, big}))});
    }
    return seeds;
}

TEST(LegacyFuzzSeeds, CommittedSeedsAreTheEncodersStreams) {
    const std::filesystem::path dir =
        std::filesystem::path(VANTREL_TEST_DATA_DIR).parent_path().parent_path() / "fuzz" /
        "corpus" / "legacy";
    const std::vector<Seed> seeds = makeSeeds();
    // Being set is enough, whatever the value. The comparison below then reads the files just
    // written.
    if (std::getenv("VANTREL_WRITE_LEGACY_SEEDS") != nullptr) {
        for (const Seed &s : seeds)
            vt::writeFileBytes((dir / s.name).string(), s.bytes);
    }
    for (const Seed &s : seeds) {
        SCOPED_TRACE(s.name);
        const std::string committed = vt::readFileBytes((dir / s.name).string());
        // A plain bool keeps the binary bytes out of the failure message. Decoding goes on from
        // the fresh bytes, so a stale file does not hide a decoder error.
        EXPECT_TRUE(committed == s.bytes) << "fuzz/corpus/legacy/" << s.name << " is stale";
        const auto *p = reinterpret_cast<const unsigned char *>(s.bytes.data());
        // Puts the size back together from header bytes 1 to 3, the reverse of seedOf.
        const uint64_t size = p[1] | (p[2] << 8) | (p[3] << 16);
        vantrel::DataBuffer out;
        vantrel::Logger log;
        bool ok = false;
        if (p[0] & 1) {
            vantrel::Implode decoder;
            decoder.setInput(p + 4, static_cast<uint32_t>(s.bytes.size() - 4));
            ok = decoder.explode((p[0] & 2) != 0, (p[0] & 4) != 0, size, out, log);
        } else {
            vantrel::Unshrink decoder;
            ok = decoder.unshrink(p + 4, static_cast<uint32_t>(s.bytes.size() - 4), size, out, log);
        }
        EXPECT_TRUE(ok) << vt::logText(log);
        EXPECT_EQ(out.getSize(), size);
    }
}

} // namespace
