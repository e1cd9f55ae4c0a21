/*
 * Checks ShaContext, which computes SHA-1, SHA-256, SHA-384 or SHA-512 depending on the type given
 * at construction. Messages go in through update, in one or many calls, and final writes the
 * digest and leaves the context ready for another message. Whether the processor's SHA extensions
 * may be used is a static setting shared by the contexts, so tests that change it must set it
 * back. Known digests, comparisons between the two code paths and direct looks at the bit counters
 * cover results, reuse, ignored input and carries.
 */
#include "crypto/hashes/ShaContext.h"
#include "tests/support/DigestVectors.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using vantrel::ShaContext;

using vantrel::test::toHex;

namespace {

// Maps a section name of the vector file to a context type. An unknown name gives -1, which the
// caller rejects with ASSERT_GE before building a context.
int32_t typeOf(const std::string &name) {
    if (name == "SHA-1")
        return ShaContext::kSha1;
    if (name == "SHA-256")
        return ShaContext::kSha256;
    if (name == "SHA-384")
        return ShaContext::kSha384;
    if (name == "SHA-512")
        return ShaContext::kSha512;
    return -1;
}

const unsigned char *bytes(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

// Finishes the message, so calling this twice on one context does not give the same digest twice:
// the second result is that of the empty message. digestSize can still be asked after final
// because the type survives the reset.
std::string digestOf(ShaContext &ctx) {
    unsigned char out[64];
    ctx.final(out);
    return toHex(out, ctx.digestSize());
}

// Feeds `message` in pieces whose sizes cycle through 1, 2, 3 ... 150.
void feedInPieces(ShaContext &ctx, const std::string &message) {
    size_t at = 0;
    // The largest piece, 150 bytes, exceeds both the 64-byte block of SHA-1 and SHA-256 and the
    // 128-byte block of SHA-384 and SHA-512, so pieces fill, straddle and skip over block ends.
    for (uint32_t piece = 1; at < message.size(); piece = piece % 150 + 1) {
        const size_t n = std::min<size_t>(piece, message.size() - at);
        ctx.update(bytes(message) + at, static_cast<uint32_t>(n));
        at += n;
    }
}

// Runs the body once with the processor's SHA extensions (where it has them) and once with
// the portable code, and restores the default afterwards.
template <typename Body> void onBothPaths(Body body) {
    for (bool hardware : {true, false}) {
        // Without the extensions the first round would only repeat the portable one.
        if (hardware && !ShaContext::cpuHasShaExtensions())
            continue;
        ShaContext::setHardwareAllowed(hardware);
        SCOPED_TRACE(hardware ? "SHA extensions" : "portable");
        body();
    }
    // An ASSERT that fails inside the body returns from the body alone, so this line is still
    // reached.
    ShaContext::setHardwareAllowed(true);
}

std::string randomBytes(size_t n, std::mt19937 &rng) {
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(rng());
    return s;
}

} // namespace

// Every vector of sha.txt, fed in one call, once per repetition and in small pieces.
TEST(ShaContext, KnownAnswersFromFile) {
    const std::vector<vantrel::test::DigestVector> vectors =
        vantrel::test::readDigestVectors("crypto/sha.txt");
    // Keeps the test from passing on a vector file that was cut short.
    ASSERT_GE(vectors.size(), 40u);
    onBothPaths([&] {
        for (const vantrel::test::DigestVector &v : vectors) {
            SCOPED_TRACE(v.section + " vector at line " + std::to_string(v.line));
            const int32_t type = typeOf(v.section);
            ASSERT_GE(type, 0);
            std::string message;
            for (uint32_t i = 0; i < v.repeat; ++i)
                message += v.text;

            ShaContext whole(type);
            whole.update(bytes(message), static_cast<uint32_t>(message.size()));
            EXPECT_EQ(digestOf(whole), v.digest);

            // Feeds the text once per repetition, so block ends fall at changing places in it,
            // while the digest must equal that of the joined message.
            ShaContext repeated(type);
            for (uint32_t i = 0; i < v.repeat; ++i)
                repeated.update(bytes(v.text), static_cast<uint32_t>(v.text.size()));
            EXPECT_EQ(digestOf(repeated), v.digest);

            ShaContext pieces(type);
            feedInPieces(pieces, message);
            EXPECT_EQ(digestOf(pieces), v.digest);
        }
    });
}

// The SHA-extension path reads whole blocks straight from the caller's data; it must agree
// with the portable code for any length, split point and alignment.
TEST(ShaContext, HardwareAgreesWithPortable) {
    // Without the extensions both rounds would run the same code and prove nothing.
    if (!ShaContext::cpuHasShaExtensions())
        GTEST_SKIP() << "this processor has no SHA extensions";
    // The fixed seed repeats the same lengths, splits and offsets on each run, so a failure shown
    // by the trace can be reproduced.
    std::mt19937 rng(11);
    for (int32_t type : {ShaContext::kSha1, ShaContext::kSha256}) {
        for (int round = 0; round < 300; ++round) {
            const size_t length = rng() % 5000;
            // The split may be 0 or the full length, so either update can be empty. A length of
            // 100 split at 30 is fed as 30 and 70 bytes.
            const size_t split = length ? rng() % (length + 1) : 0;
            // Moves the start of the data by 0 to 15 bytes to vary its alignment. The buffer is
            // allocated with the offset added, so data + length stays within it.
            const size_t offset = rng() % 16;
            const std::string buffer = randomBytes(length + offset, rng);
            const unsigned char *data = bytes(buffer) + offset;
            SCOPED_TRACE("type " + std::to_string(type) + ", length " + std::to_string(length) +
                         ", split " + std::to_string(split) + ", offset " + std::to_string(offset));
            std::string results[2];
            // Index 0 holds the result with the extensions allowed, index 1 the portable one.
            for (int portable = 0; portable < 2; ++portable) {
                ShaContext::setHardwareAllowed(portable == 0);
                ShaContext ctx(type);
                ctx.update(data, static_cast<uint32_t>(split));
                ctx.update(data + split, static_cast<uint32_t>(length - split));
                results[portable] = digestOf(ctx);
            }
            // Restored before the comparison, because a failing ASSERT_EQ leaves the test at once
            // and would otherwise keep the setting off for later tests.
            ShaContext::setHardwareAllowed(true);
            ASSERT_EQ(results[0], results[1]);
        }
    }
    EXPECT_TRUE(ShaContext::usesHardware());
    ShaContext::setHardwareAllowed(false);
    EXPECT_FALSE(ShaContext::usesHardware());
    ShaContext::setHardwareAllowed(true);
}

// After final the context holds a fresh message of its type; a second final gives the
// digest of the empty message.
TEST(ShaContext, FinalResetsForTheNextMessage) {
    struct Case {
        const char *what;
        int32_t type;
        const char *emptyDigest;
    };
    const Case cases[] = {
        {"SHA-1", ShaContext::kSha1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"SHA-256", ShaContext::kSha256,
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"SHA-384", ShaContext::kSha384,
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f1"
         "4898b95b"},
        {"SHA-512", ShaContext::kSha512,
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2"
         "877eec2f63b931bd47417a81a538327af927da3e"},
    };
    std::mt19937 rng(3);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // 300 bytes fill several blocks and leave a partial one for each type (4 * 64 + 44, or 2 *
        // 128 + 44), so both the chaining values and the buffered tail must be cleared for the
        // next message.
        const std::string first = randomBytes(300, rng);
        const std::string second = randomBytes(77, rng);
        ShaContext reused(c.type);
        reused.update(bytes(first), static_cast<uint32_t>(first.size()));
        // Called for its side effect: final ends the first message and resets the context.
        digestOf(reused);
        reused.update(bytes(second), static_cast<uint32_t>(second.size()));
        ShaContext fresh(c.type);
        fresh.update(bytes(second), static_cast<uint32_t>(second.size()));
        EXPECT_EQ(digestOf(reused), digestOf(fresh));
        // The comparison above already finished the second message, so this digest covers no data.
        EXPECT_EQ(digestOf(reused), c.emptyDigest);

        // reset drops what was absorbed so far.
        reused.update(bytes(first), static_cast<uint32_t>(first.size()));
        reused.reset();
        EXPECT_EQ(digestOf(reused), c.emptyDigest);
    }
}

// Null data and zero counts change nothing; a type outside 0..3 absorbs nothing and writes
// no digest; a null output is ignored.
TEST(ShaContext, IgnoresNullZeroAndUnknownTypes) {
    const unsigned char abc[] = {'a', 'b', 'c'};
    ShaContext ctx(ShaContext::kSha256);
    ctx.update(nullptr, 10);
    ctx.update(abc, 0);
    ctx.update(abc, 3);
    // A null output does not reset the context either: the digest of "abc" is still available on
    // the next line.
    ctx.final(nullptr);
    EXPECT_EQ(digestOf(ctx), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // -1 and 4 lie directly outside the valid range, and 1000 lies far from it.
    for (int32_t type : {-1, 4, 1000}) {
        SCOPED_TRACE("type " + std::to_string(type));
        ShaContext inert(type);
        EXPECT_EQ(inert.type, type);
        EXPECT_EQ(inert.digestSize(), 0u);
        inert.update(abc, 3);
        EXPECT_EQ(inert.bitCount[0], 0u);
        EXPECT_EQ(inert.bitCount128[0][1], 0u);
        inert.reset();
        unsigned char out[64];
        // The filler makes any byte written by final visible.
        std::memset(out, 0x5a, sizeof out);
        inert.final(out);
        for (unsigned char b : out)
            ASSERT_EQ(b, 0x5a);
    }
}

// The bit length carries from word to word: started just below a word boundary, a few
// blocks move the count across it.
TEST(ShaContext, LengthCountsCarry) {
    unsigned char data[256] = {};
    {
        SCOPED_TRACE("64-bit count of SHA-1 and SHA-256");
        ShaContext ctx(ShaContext::kSha256);
        // 0xFFFFFE00 is a multiple of 512 bits, so the context still stands at a block start.
        // Adding 128 bytes = 0x400 bits gives 0x100000200: 0x200 stays in word 0, the low word,
        // and 1 carries into word 1.
        ctx.bitCount[0] = 0xFFFFFE00u;
        ctx.update(data, 128);
        EXPECT_EQ(ctx.bitCount[0], 0x200u);
        EXPECT_EQ(ctx.bitCount[1], 1u);
    }
    {
        SCOPED_TRACE("low word into high word of the low half (SHA-512)");
        ShaContext ctx(ShaContext::kSha512);
        // Here index [0] is the low 64-bit half, and within a half word 0 is the high word, the
        // reverse of bitCount. 256 bytes add 0x800 bits: 0xFFFFFC00 + 0x800 = 0x100000400, which
        // leaves 0x400 and carries 1 into [0][0].
        ctx.bitCount128[0][1] = 0xFFFFFC00u;
        ctx.update(data, 256);
        EXPECT_EQ(ctx.bitCount128[0][0], 1u);
        EXPECT_EQ(ctx.bitCount128[0][1], 0x400u);
        EXPECT_EQ(ctx.bitCount128[1][1], 0u);
    }
    {
        SCOPED_TRACE("low 64 bits into the high 64 bits (SHA-384)");
        ShaContext ctx(ShaContext::kSha384);
        // With the low half at 0xFFFFFFFFFFFFFC00, adding 0x800 overflows all 64 bits. 0x400
        // remains and the carry goes to [1][1], the low word of the high half.
        ctx.bitCount128[0][0] = 0xFFFFFFFFu;
        ctx.bitCount128[0][1] = 0xFFFFFC00u;
        ctx.update(data, 256);
        EXPECT_EQ(ctx.bitCount128[0][0], 0u);
        EXPECT_EQ(ctx.bitCount128[0][1], 0x400u);
        EXPECT_EQ(ctx.bitCount128[1][0], 0u);
        EXPECT_EQ(ctx.bitCount128[1][1], 1u);
    }
}
