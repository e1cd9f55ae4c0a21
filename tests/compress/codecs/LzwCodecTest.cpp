/*
 * Checks LZW compression and expansion of .Z data, from exact bytes for tiny inputs to round trips
 * of several hundred kilobytes. The helpers run and runChunked do one conversion from a single
 * memory block or from a source read in pieces, and return the result code with the bytes written.
 * Streams packed by hand serve as the writer's expected output and as the reader's input, so each
 * direction is pinned on its own before the round trips join them. The last two tests turn to
 * failing sources and outputs and to damaged streams.
 */
#include "compress/codecs/LzwCodec.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/streams/MemoryDataSource.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/ChunkedSource.h"
#include "tests/support/LegacyEncoders.h"
#include "tests/support/SampleData.h"
#include "tests/support/TestStreams.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

using vantrel::DataBuffer;
namespace vt = vantrel::test;

namespace {

// The result code is 0 for success and -1 for failure. The output is collected in both cases, so
// after a failure it may hold a part of the data.
struct Coded {
    int rc;
    std::string out;
};

// With withMagic false, the writer leaves out the two magic bytes and the reader expects the flags
// byte first.
Coded run(bool compressing, const std::string &in, bool withMagic = true) {
    vantrel::MemoryDataSource source;
    source.initializeMemSource(in.data(), static_cast<uint32_t>(in.size()));
    DataBuffer out;
    vantrel::OutputDataBuffer output(&out);
    const int rc = compressing ? vantrel::lzwCompress(source, output, withMagic)
                               : vantrel::lzwUncompress(source, output, withMagic);
    return {rc, vt::bytesOf(out)};
}

// The same conversion as run with the magic, but the input arrives in pieces of limited size, so
// that codes and buffers meet read boundaries at other places. The seed makes the pieces
// repeatable.
Coded runChunked(bool compressing, const std::string &in, uint32_t maxChunk, uint32_t seed) {
    vt::ChunkedSource source(in, maxChunk, seed);
    DataBuffer out;
    vantrel::OutputDataBuffer output(&out);
    const int rc = compressing ? vantrel::lzwCompress(source, output, true)
                               : vantrel::lzwUncompress(source, output, true);
    return {rc, vt::bytesOf(out)};
}

// A .Z stream: the magic, the flags byte, then the codes, each with its width, least
// significant bit first. A code of width 0 moves the bit position to the next multiple of the
// given bits (the padding after a CLEAR or a width change).
std::string stream(uint8_t flags, const std::vector<std::pair<uint32_t, uint32_t>> &codes) {
    vt::LsbBitWriter w;
    // Counts code bits only, not the three header bytes, because the padding is measured from the
    // first code.
    uint64_t bit = 0;
    for (const auto &[code, bits] : codes) {
        // The code value UINT32_MAX asks for padding, and its second number is then the group size
        // in bits, which must not be zero. After two 9-bit codes the position is 18, so a group of
        // 72 adds 54 zero bits. A position already on a multiple adds none.
        if (code == UINT32_MAX) {
            while (bit % bits != 0) {
                w.put(0, 1);
                ++bit;
            }
            continue;
        }
        w.put(code, bits);
        bit += bits;
    }
    return std::string("\x1f\x9d", 2) + static_cast<char>(flags) + w.finish();
}

// Eight codes make a group, so the padding at a width of 9 bits is {kPad, 72}.
constexpr uint32_t kPad = UINT32_MAX;

// Text (the table fills with long strings), then random bytes: once the table is full the ratio
// falls and the writer clears the table; then text again.
std::string textThenNoise() {
    // The result is 400000 bytes long. The generators have fixed seeds, so each call gives the
    // same bytes.
    std::string s = vt::mixedSample(150000, 7);
    std::mt19937 rng(3);
    for (int i = 0; i < 150000; ++i)
        s.push_back(static_cast<char>(rng()));
    s += vt::mixedSample(100000, 8);
    return s;
}

} // namespace

TEST(LzwCodec, WriterEdgeCases) {
    struct Case {
        const char *what;
        std::string in;
        bool withMagic;
        std::string out;
    };
    // In flags 0x90 the top bit is block mode, which keeps 256 for CLEAR, and the low bits give
    // the maximum width of 16. For "ababab", writing 'b' has already defined 257 as "ab", so two
    // codes 257 finish the input. For "aaaa", 257 ("aa") is written as soon as it is defined, one
    // step before a reader can have it in its table.
    const Case cases[] = {
        {"empty input: the header alone", "", true, std::string("\x1f\x9d\x90", 3)},
        {"empty input without the magic: the flags byte", "", false, "\x90"},
        {"one byte: one 9-bit code padded to two bytes", "a", true,
         std::string("\x1f\x9d\x90\x61\x00", 5)},
        {"a repeated pair uses the code assigned to it", "ababab", true,
         stream(0x90, {{'a', 9}, {'b', 9}, {257, 9}, {257, 9}})},
        {"the string being defined (code equal to the next free code)", "aaaa", true,
         stream(0x90, {{'a', 9}, {257, 9}, {'a', 9}})},
    };
    for (const auto &c : cases) {
        const Coded r = run(true, c.in, c.withMagic);
        EXPECT_EQ(r.rc, 0) << c.what;
        // Compared as hex, so that a mismatch in control or zero bytes can be read in the message.
        EXPECT_EQ(vt::toHex(r.out), vt::toHex(c.out)) << c.what;
    }
}

TEST(LzwCodec, ReaderHandMadeStreams) {
    struct Case {
        const char *what;
        std::string in;
        std::optional<std::string> out; // nothing: -1
    };
    // Flags 0x10 lack block mode, so the first string gets code 256 instead of 257. A code equal
    // to the next free one stands for the previous string plus its own first byte: 'a' then 257
    // gives "a" and "aa". One higher, 258 at that point, has no meaning and must fail. In the
    // CLEAR case the two codes take 18 bits, and the reader must skip to bit 72 before 'b'; 257 is
    // then "bb", which gives "abbb" in all.
    const Case cases[] = {
        {"the header alone", std::string("\x1f\x9d\x90", 3), ""},
        {"block mode: strings from 257", stream(0x90, {{'a', 9}, {'b', 9}, {257, 9}, {257, 9}}),
         "ababab"},
        {"no block mode: strings from 256, which is no CLEAR",
         stream(0x10, {{'a', 9}, {'b', 9}, {256, 9}, {256, 9}}), "ababab"},
        {"no block mode: 256 as the string being defined", stream(0x10, {{'a', 9}, {256, 9}}),
         "aaa"},
        {"the string being defined", stream(0x90, {{'a', 9}, {257, 9}, {'a', 9}}), "aaaa"},
        {"a first code above 255 gives its low byte", stream(0x90, {{0x161, 9}}), "a"},
        {"CLEAR pads its group; the next strings start again after 256",
         stream(0x90, {{'a', 9}, {256, 9}, {kPad, 72}, {'b', 9}, {257, 9}}), "abbb"},
        {"bits that make no whole code are ignored", std::string("\x1f\x9d\x90\x61", 4), ""},
        {"a code beyond the next free code", stream(0x90, {{'a', 9}, {258, 9}}), std::nullopt},
        {"a code beyond the next free code in the first group",
         stream(0x90, {{'a', 9}, {'b', 9}, {300, 9}}), std::nullopt},
        {"a maximum width of 17", stream(0x91, {{'a', 9}}), std::nullopt},
        {"a maximum width of 31", stream(0x9F, {{'a', 9}}), std::nullopt},
        {"a wrong magic", std::string("\x1f\x9e\x90\x61\x00", 5), std::nullopt},
        {"two bytes: no flags", std::string("\x1f\x9d", 2), std::nullopt},
        {"nothing at all", "", std::nullopt},
    };
    for (const auto &c : cases) {
        const Coded r = run(false, c.in);
        // For a rejected stream just the result code counts; bytes written before the error are
        // not compared.
        if (!c.out) {
            EXPECT_EQ(r.rc, -1) << c.what;
            continue;
        }
        EXPECT_EQ(r.rc, 0) << c.what;
        EXPECT_EQ(r.out, *c.out) << c.what;
    }
    // Without the magic the flags byte comes first.
    const Coded bare = run(false, stream(0x90, {{'a', 9}, {'b', 9}}).substr(2), false);
    EXPECT_EQ(bare.rc, 0);
    EXPECT_EQ(bare.out, "ab");
}

TEST(LzwCodec, RoundTripsEveryWidthAndClear) {
    std::mt19937 rng(11);
    std::string noise;
    for (int i = 0; i < 300000; ++i)
        noise.push_back(static_cast<char>(rng()));
    const std::pair<const char *, std::string> inputs[] = {
        {"two bytes", "xy"},
        {"one byte value repeated (long strings)", std::string(200000, 'z')},
        {"mixed text and runs", vt::mixedSample(120000, 5)},
        {"random bytes: the table fills, widths up to 16", noise},
        {"text, noise and text: a CLEAR once the ratio falls", textThenNoise()},
    };
    for (const auto &[what, in] : inputs) {
        const Coded packed = run(true, in);
        // The remaining checks all use the packed bytes, so there is no point in going on without
        // them.
        ASSERT_EQ(packed.rc, 0) << what;
        const Coded back = run(false, packed.out);
        EXPECT_EQ(back.rc, 0) << what;
        // Compared as a bool, since a failing EXPECT_EQ would print hundreds of kilobytes.
        EXPECT_TRUE(back.out == in) << what;
        // Where the reads end never changes the codes.
        const Coded chunked = runChunked(true, in, 700, 1);
        EXPECT_EQ(chunked.rc, 0) << what;
        EXPECT_TRUE(chunked.out == packed.out) << what;
        // The reader gets other piece sizes than the writer, and 97 is no multiple of a 9-byte
        // code group.
        const Coded chunkedBack = runChunked(false, packed.out, 97, 2);
        EXPECT_EQ(chunkedBack.rc, 0) << what;
        EXPECT_TRUE(chunkedBack.out == in) << what;
    }
}

TEST(LzwCodec, FailedWritesAndReads) {
    const std::string in = vt::mixedSample(100000, 9);
    const std::string packed = run(true, in).out;
    // The limits stop the output before the header, after the magic, after the flags byte, in the
    // middle of the codes and one byte before the end. The last one shows that a failure in the
    // final write is still reported.
    for (const uint32_t limit : {0u, 2u, 3u, 1000u, static_cast<uint32_t>(packed.size() - 1)}) {
        vantrel::MemoryDataSource source;
        source.initializeMemSource(in.data(), static_cast<uint32_t>(in.size()));
        vt::LimitedOutput output(limit);
        EXPECT_EQ(vantrel::lzwCompress(source, output, true), -1) << "compress, room " << limit;
        // What got through before the failure must be the beginning of the complete stream.
        EXPECT_TRUE(output.bytes == packed.substr(0, output.bytes.size()));
    }
    // One byte less than the full text makes the very last write fail here too.
    for (const uint32_t limit : {0u, 511u, static_cast<uint32_t>(in.size() - 1)}) {
        vantrel::MemoryDataSource source;
        source.initializeMemSource(packed.data(), static_cast<uint32_t>(packed.size()));
        vt::LimitedOutput output(limit);
        EXPECT_EQ(vantrel::lzwUncompress(source, output, true), -1) << "uncompress, room " << limit;
    }
    // A read error must not pass for the end of the input: a shortened input still compresses, and
    // a shortened stream can still decode, so the result would look like success with data
    // missing.
    for (const size_t failAt : {size_t(1), size_t(2), size_t(5000)}) {
        DataBuffer out;
        vantrel::OutputDataBuffer output(&out);
        vt::ChunkedSource plain(in, 512, 4);
        plain.failFrom(failAt);
        EXPECT_EQ(vantrel::lzwCompress(plain, output, true), -1)
            << "compress read fails at " << failAt;
        vt::ChunkedSource coded(packed, 512, 4);
        coded.failFrom(failAt);
        EXPECT_EQ(vantrel::lzwUncompress(coded, output, true), -1)
            << "uncompress read fails at " << failAt;
    }
}

// Damaged streams decode or fail, never reaching outside the tables (the sanitizers watch).
TEST(LzwCodec, DamagedStreamsStayInBounds) {
    const std::string packed = run(true, vt::mixedSample(6000, 21)).out;
    std::mt19937 rng(5);
    int failures = 0;
    for (int i = 0; i < 800; ++i) {
        std::string damaged = vt::mutate(packed, rng);
        // Gives every second stream a valid flags byte, block mode with a maximum width from 9 to
        // 16, so that the damage gets past the header check and reaches the decoding at all
        // widths. The size check keeps index 2 inside the string.
        if (i % 2 == 0 && damaged.size() > 2)
            damaged[2] = static_cast<char>(0x80 | (9 + rng() % 8));
        const Coded r = run(false, damaged);
        EXPECT_TRUE(r.rc == 0 || r.rc == -1);
        failures += r.rc != 0;
    }
    // Without a single failure the damage would not have reached the error paths.
    EXPECT_GT(failures, 0);
}
