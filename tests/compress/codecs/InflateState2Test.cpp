/*
 * Checks a raw deflate decoder against zlib: streams made by zlib or written bit by bit are
 * decoded from memory and from a chunked source, and output, result and log text are compared. Two
 * helpers do most decodes, each with a new inflater, sink and log, so nothing carries over between
 * them. Seeded generators supply the sample inputs and the random damage, while a bit writer with
 * canonical codes builds the blocks zlib would not write. Later tests cover sinks that refuse,
 * abort, fail or are written in place, and the last two check the Huffman table builder by itself.
 * A sink must be set before decoding starts, and one test pins the failure when it is not.
 */
#include "compress/codecs/InflateState2.h"

#include "compress/pipeline/DataSink.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ProgressEvent.h"
#include "foundation/core/ProgressMonitor.h"
#include "foundation/log/Logger.h"
#include "foundation/streams/DataSource.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/LogText.h"
#include "tests/support/TestStreams.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <zlib.h>

#include "tests/support/ZlibReference.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

using vantrel::DataBuffer;
using vantrel::DataBufferSink;
using vantrel::DataSource;
using vantrel::InflateState2;
using vantrel::Logger;

using vantrel::test::ChunkedSource;
using vantrel::test::logText;
using vantrel::test::zlibRawDeflate;
using vantrel::test::zlibRawInflate;

namespace {

// The outcome of one decode. After a failure `out` still holds whatever reached the sink before
// decoding stopped, so a test can check partial output too.
struct Result {
    bool ok = false;
    std::string out;
    std::string log;
};

// Decodes in one call from a block of memory. The returned flag must be the opposite of failed(),
// which is checked here so that each test using the helper covers it.
Result inflateFromMemory(const std::string &in) {
    DataBuffer out;
    DataBufferSink sink;
    sink.setTarget(&out);
    InflateState2 inflater;
    inflater.setSink(&sink);
    Logger log;
    Result r;
    r.ok = inflater.inflateMemory(in.data(), static_cast<uint32_t>(in.size()), log);
    EXPECT_EQ(r.ok, !inflater.failed());
    r.out = vantrel::test::bytesOf(out);
    r.log = logText(log);
    return r;
}

// The same decode fed by a source that gives at most `maxChunk` bytes per read, so the input has
// to be refilled while blocks are being decoded.
Result inflateFromSource(const std::string &in, uint32_t maxChunk, uint32_t bufferSize) {
    DataBuffer out;
    DataBufferSink sink;
    sink.setTarget(&out);
    InflateState2 inflater;
    inflater.setSink(&sink);
    // Zero keeps the decoder's default buffer size.
    if (bufferSize != 0)
        inflater.setSourceBufferSize(bufferSize);
    ChunkedSource source(in, maxChunk, 7);
    Logger log;
    Result r;
    r.ok = inflater.inflateSource(&source, log);
    EXPECT_EQ(r.ok, !inflater.failed());
    r.out = vantrel::test::bytesOf(out);
    r.log = logText(log);
    return r;
}

// Inputs that exercise every kind of block zlib writes.
std::vector<std::pair<const char *, std::string>> sampleInputs() {
    // Other tests pick entries 0, 1 and 2 by position (text, random bytes, runs and periods), so
    // these three must keep their places.
    std::vector<std::pair<const char *, std::string>> inputs;
    // A fixed seed, so a failing input comes back on the next run.
    std::mt19937 rng(12345);
    std::string text;
    const char *words[] = {"deflate ", "window ", "the ",   "distance ", "literal ",
                           "code\n",   "length ", "block ", "Huffman ",  "stream, "};
    // Stops at the first word that reaches 150000 bytes, which is more than four 32768-byte
    // windows, so matches have to work after the window has wrapped.
    while (text.size() < 150000)
        text += words[rng() % 10];
    inputs.emplace_back("text", text);
    // Bytes with almost no repeats, for which zlib tends to choose stored blocks. The length
    // passes two windows.
    std::string random(70000, '\0');
    for (auto &c : random)
        c = static_cast<char>(rng());
    inputs.emplace_back("random bytes", random);
    // Long runs, short periods and far references in one input.
    std::string mixed;
    // Round i adds a run of 1000 + 37i bytes, 500 bytes of period 3, 700 random bytes and 300
    // bytes of text. The 40 rounds add up to 128860 bytes, and the slices stay inside their
    // strings: the last random one ends at 39700 of 70000.
    for (int i = 0; i < 40; ++i) {
        mixed += std::string(1000 + i * 37, static_cast<char>('a' + i % 26));
        // Repeating "xyz" invites matches at distance 3 that are longer than their distance, so
        // the copy reads bytes it has just written.
        for (int k = 0; k < 500; ++k)
            mixed += static_cast<char>("xyz"[k % 3]);
        mixed += random.substr(static_cast<size_t>(i) * 1000, 700);
        mixed += text.substr(static_cast<size_t>(i) * 50, 300);
    }
    inputs.emplace_back("runs and periods", mixed);
    // Byte and distance frequencies halving from one value to the next: codes of up to 15
    // bits, past the first level of the decoding tables.
    std::string skewed;
    // The standard does not fix how this distribution draws its values, so the bytes may differ
    // between standard libraries even with the same seed.
    std::geometric_distribution<int> halving(0.5);
    while (skewed.size() < 60000) {
        // About one step in four copies earlier output; the first 64 bytes are plain so that there
        // is something to copy.
        if (skewed.size() > 64 && rng() % 4 == 0) {
            // The shift is applied after `% 15`, so the distance runs from 2 (1 + 1 + 0) to 16391
            // (1 + 16384 + 6), inside the 32768-byte window. The cap keeps it from reaching before
            // the start of the string.
            const size_t dist =
                std::min<size_t>(skewed.size(), 1 + (size_t{1} << halving(rng) % 15) + rng() % 7);
            const size_t len = 3 + rng() % 40;
            // One byte at a time, since the source moves along with the growing end: distance 2
            // and length 5 after "ab" append "ababa".
            for (size_t k = 0; k < len; ++k)
                skewed += skewed[skewed.size() - dist];
        } else {
            // Value 0 comes up half of the time, 1 a quarter, 2 an eighth, which is what drives
            // the Huffman codes of rare values to great lengths.
            skewed += static_cast<char>(halving(rng) % 256);
        }
    }
    inputs.emplace_back("skewed frequencies", skewed);
    inputs.emplace_back("one byte", "Q");
    inputs.emplace_back("empty", "");
    return inputs;
}

// Six inputs, five strategies and ten levels give 300 streams, each decoded from memory and from a
// source. The trace names the combination, as an ASSERT ends the test at the first mismatch.
TEST(InflateState2, InflatesZlibStreamsOfEveryLevelAndStrategy) {
    struct Strategy {
        const char *what;
        int value;
    };
    const Strategy strategies[] = {{"DEFAULT", Z_DEFAULT_STRATEGY},
                                   {"FILTERED", Z_FILTERED},
                                   {"HUFFMAN_ONLY", Z_HUFFMAN_ONLY},
                                   {"RLE", Z_RLE},
                                   {"FIXED", Z_FIXED}};
    for (const auto &[what, input] : sampleInputs()) {
        for (const Strategy &st : strategies) {
            // Level 0 makes zlib write stored blocks, so the loop covers them as well as the
            // compressed kinds.
            for (int level = 0; level <= 9; ++level) {
                SCOPED_TRACE(std::string(what) + " " + st.what + " level " + std::to_string(level));
                const std::string packed = zlibRawDeflate(input, level, st.value);
                const Result mem = inflateFromMemory(packed);
                ASSERT_TRUE(mem.ok) << mem.log;
                ASSERT_EQ(mem.out, input);
                // Small chunks and a small buffer refill the input inside blocks.
                const Result src = inflateFromSource(packed, 13, 256);
                ASSERT_TRUE(src.ok) << src.log;
                ASSERT_EQ(src.out, input);
            }
        }
    }
}

// How the input is cut up must not show in the output: reads and buffer ends can fall inside a
// code, its extra bits or a stored block.
TEST(InflateState2, SourceBufferSizesGiveTheSameOutput) {
    // About 279,000 bytes, more than eight windows. Calling sampleInputs() twice is fine because
    // each call seeds its own generator alike.
    const std::string input = sampleInputs()[2].second + sampleInputs()[0].second;
    const std::string packed = zlibRawDeflate(input, 6, Z_DEFAULT_STRATEGY);
    // `bufferSize` 0 selects the default, as in inflateFromSource().
    struct Case {
        const char *what;
        uint32_t maxChunk;
        uint32_t bufferSize;
    };
    const Case cases[] = {
        {"one byte per read, smallest buffer", 1, 64},
        {"odd chunks, buffer smaller than a block", 1000, 3001},
        {"large chunks, default buffer", 1u << 20, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = inflateFromSource(packed, c.maxChunk, c.bufferSize);
        ASSERT_TRUE(r.ok) << r.log;
        EXPECT_EQ(r.out, input);
    }
}

// A decoder may read past the last code to fill its bit buffer. inputBytesUsed() must still give
// the length of the deflate data, so that a caller can go on with what follows it.
TEST(InflateState2, ReportsWhereTheDeflateDataEnds) {
    const std::string packed =
        zlibRawDeflate("some text some text some text", 9, Z_DEFAULT_STRATEGY);
    // With bytes behind the stream, any that were read ahead and counted as used would show up as
    // a larger number.
    const std::string trailer = "TRAILER!";
    const std::string in = packed + trailer;
    DataBuffer out;
    DataBufferSink sink;
    sink.setTarget(&out);
    Logger log;
    InflateState2 fromMemory;
    fromMemory.setSink(&sink);
    ASSERT_TRUE(fromMemory.inflateMemory(in.data(), static_cast<uint32_t>(in.size()), log));
    EXPECT_EQ(fromMemory.inputBytesUsed(), packed.size());

    InflateState2 fromSource;
    fromSource.setSink(&sink);
    // Reads of up to 5 bytes can bring in trailer bytes together with the end of the stream, so
    // the count cannot simply be the bytes read.
    ChunkedSource source(in, 5, 3);
    ASSERT_TRUE(fromSource.inflateSource(&source, log));
    EXPECT_EQ(fromSource.inputBytesUsed(), packed.size());
}

// Writes bits least significant first, as deflate streams are packed.
class BitWriter {
public:
    // Takes up to 32 bits. bits(1, 1) and then bits(1, 2) set bits 0 and 1 of the first byte and
    // leave bit 2 clear, giving 0x03, the start of a final fixed block.
    void bits(uint32_t value, int count) {
        for (int i = 0; i < count; ++i)
            bit((value >> i) & 1);
    }
    // A Huffman code goes most significant bit first.
    void code(uint32_t value, int length) {
        // code(1, 7) sends six zero bits and then a one. Bits of `value` above `length` are
        // dropped.
        for (int i = length - 1; i >= 0; --i)
            bit((value >> i) & 1);
    }
    // Bits not yet written in the last byte are zero, so the stream is padded to a whole byte
    // without a flush.
    std::string bytes() const { return m_out; }

private:
    // `b` must be 0 or 1, which both callers ensure by masking.
    void bit(uint32_t b) {
        if (m_used == 0)
            m_out.push_back('\0');
        // The newest byte is filled from its lowest bit upwards.
        m_out.back() = static_cast<char>(m_out.back() | (b << m_used));
        // Wraps from 7 to 0, which makes the next call start a new byte.
        m_used = (m_used + 1) & 7;
    }
    std::string m_out;
    // Bits taken in the last byte of `m_out`, 0 to 7. Zero means that there is no byte yet or that
    // the last one is full.
    int m_used = 0;
};

// Canonical codes for a set of code lengths, as RFC 1951 section 3.2.2 assigns them.
std::vector<uint32_t> canonicalCodes(const std::vector<int> &lengths) {
    // Lengths index this array directly, so each must lie between 0 and 15.
    int count[16] = {};
    for (int l : lengths)
        ++count[l];
    // Symbols without a code were counted under length 0; left in, they would shift the first code
    // of every length.
    count[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        // The first code of a length follows the last of the length before, with a bit added.
        // Lengths {2, 1, 3, 3} give first codes 0, 10 and 110 in binary for lengths 1, 2 and 3.
        code = (code + static_cast<uint32_t>(count[bits - 1])) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    // Symbols of equal length take consecutive codes in symbol order, so {2, 1, 3, 3} becomes 10,
    // 0, 110 and 111. A symbol of length 0 keeps the value 0, which is not a code and must not be
    // written.
    for (size_t i = 0; i < lengths.size(); ++i) {
        if (lengths[i] != 0)
            codes[i] = next[lengths[i]]++;
    }
    return codes;
}

// Fixed-code symbols.
void fixedLiteral(BitWriter &w, uint32_t sym) {
    // The four ranges of the fixed code: 'x' (120) is sent as 0xA8 in 8 bits, 256 as seven zero
    // bits and 285 as 0xC5 in 8 bits. Extra length bits are not written here; the length symbols
    // used in these tests, 257, 258 and 285, have none.
    if (sym < 144)
        w.code(0x30 + sym, 8);
    else if (sym < 256)
        w.code(0x190 + sym - 144, 9);
    else if (sym < 280)
        w.code(sym - 256, 7);
    else
        w.code(0xC0 + sym - 280, 8);
}

// A final dynamic block header. The code-length code gives every symbol 0-18 a code (13 of
// 4 bits and 6 of 5 bits) unless `clLengths` is given; `lengthSymbols` is the run of
// code-length symbols with their extra bits, as (symbol, extra) pairs.
struct DynamicHeader {
    // Number of literal/length codes. It is sent as `hlit` - 257 in 5 bits, so values up to 288
    // fit, two more than the format allows.
    int hlit = 257;
    // Number of distance codes, sent as `hdist` - 1 in 5 bits. Values up to 32 fit, though 30 is
    // the limit.
    int hdist = 1;
    // Empty selects the default code. Otherwise it needs 19 entries, one for each code-length
    // symbol.
    std::vector<int> clLengths;
    // Nothing ties this to `hlit` + `hdist`: several tests leave it empty or let it run too far on
    // purpose.
    std::vector<std::pair<int, int>> lengthSymbols;
};

// Writes the header fields in the order a decoder reads them and stops after the code lengths, so
// the caller adds the block's own codes and the end of block.
void writeDynamicHeader(BitWriter &w, const DynamicHeader &h) {
    // The format sends the lengths of the code-length code in this order, not by symbol number.
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::vector<int> cl = h.clLengths;
    if (cl.empty()) {
        // Thirteen codes of 4 bits take 13/16 of the code space and six of 5 bits take 6/32,
        // together exactly 1, so the default code is complete.
        cl.assign(19, 4);
        for (int s = 13; s < 19; ++s)
            cl[static_cast<size_t>(s)] = 5;
    }
    const std::vector<uint32_t> clCodes = canonicalCodes(cl);
    // Final-block bit, then block type 2 for dynamic codes.
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(static_cast<uint32_t>(h.hlit - 257), 5);
    w.bits(static_cast<uint32_t>(h.hdist - 1), 5);
    // The count is sent less 4, so 15 announces all 19 lengths, including those that are zero.
    w.bits(15, 4);
    for (int i : order)
        w.bits(static_cast<uint32_t>(cl[static_cast<size_t>(i)]), 3);
    // `extra` goes out as it is; the decoder adds the base. Symbol 16 repeats the previous length
    // 3 + extra times, 17 gives 3 + extra zeros and 18 gives 11 + extra zeros, so (18, 88) means
    // 99 zeros.
    for (const auto &[sym, extra] : h.lengthSymbols) {
        w.code(clCodes[static_cast<size_t>(sym)], cl[static_cast<size_t>(sym)]);
        if (sym == 16)
            w.bits(static_cast<uint32_t>(extra), 2);
        else if (sym == 17)
            w.bits(static_cast<uint32_t>(extra), 3);
        else if (sym == 18)
            w.bits(static_cast<uint32_t>(extra), 7);
    }
}

// Code-length symbols that give `lengths` one symbol each.
std::vector<std::pair<int, int>> plainLengths(const std::vector<int> &lengths) {
    // Symbols 0 to 15 stand for a length directly and have no extra bits, so no run symbols are
    // used and each length costs one code.
    std::vector<std::pair<int, int>> out;
    for (int l : lengths)
        out.emplace_back(l, 0);
    return out;
}

// 257 literal/length lengths: 256 and 257 get one bit each, the rest none.
std::vector<int> endAndOneLength() {
    // Indexes 0 to 257. With `hlit` left at 257, index 257 is read as the first distance length;
    // with `hlit` 258 it belongs to symbol 257.
    std::vector<int> lit(258, 0);
    lit[256] = 1;
    lit[257] = 1;
    return lit;
}

// Blocks small enough to follow by hand. Each is decoded from memory, from a source and by zlib,
// so an error in a fixture is told apart from one in the decoder.
TEST(InflateState2, DecodesHandMadeBlocks) {
    struct Case {
        const char *what;
        std::string in;
        std::string out;
    };
    std::vector<Case> cases;
    // Ten bits: 1 for final, type 1 sent as 1 then 0, and seven zeros for the end of block. The
    // explicit length is needed because the string contains a zero byte.
    cases.push_back({"final fixed block with only end of block", std::string("\x03\x00", 2), ""});
    // The first byte has the final bit set, type 0 and padding; then come length 0 and its
    // complement 0xFFFF.
    cases.push_back(
        {"final empty stored block", std::string("\x01\x00\x00\xff\xff", 5), std::string()});
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(1, 2);
        fixedLiteral(w, 'x');
        // One literal and a match of 258 make the 259 bytes expected below. The distance is
        // shorter than the match, so the copy feeds on its own output.
        fixedLiteral(w, 285); // length 258
        w.code(0, 5);         // distance 1
        fixedLiteral(w, 256);
        cases.push_back(
            {"distance 1, length 258 repeats the byte", w.bytes(), std::string(259, 'x')});
    }
    {
        // Non-final stored block, then a fixed block whose match reaches into the stored bytes.
        BitWriter w;
        w.bits(0, 1);
        w.bits(0, 2);
        // Stored data starts on a byte boundary: 1 + 2 + 5 bits fill the first byte.
        w.bits(0, 5);
        w.bits(4, 16);
        // The complement of the length 4 in 16 bits.
        w.bits(0xFFFB, 16);
        for (char c : std::string("abcd"))
            w.bits(static_cast<uint8_t>(c), 8);
        w.bits(1, 1);
        w.bits(1, 2);
        // The first symbol of the second block is a match, so the history has to survive from one
        // block to the next.
        fixedLiteral(w, 258); // length 4
        w.code(3, 5);         // distance 4
        fixedLiteral(w, 256);
        cases.push_back({"match across a block boundary", w.bytes(), "abcdabcd"});
    }
    {
        // Distance lengths all zero are fine in a block of literals only.
        std::vector<int> lit(257, 0);
        // Both symbols get one bit, and 'A' comes before 256, so 'A' is code 0 and the end of
        // block is code 1.
        lit['A'] = 1;
        lit[256] = 1;
        DynamicHeader h;
        h.hlit = 257;
        h.hdist = 1;
        std::vector<int> all = lit;
        // The distance lengths follow the literal/length ones in a single list; this zero is the
        // sole distance length.
        all.push_back(0);
        h.lengthSymbols = plainLengths(all);
        BitWriter w;
        writeDynamicHeader(w, h);
        w.code(0, 1); // 'A'
        w.code(0, 1);
        w.code(1, 1); // end of block
        cases.push_back({"dynamic block without distance codes", w.bytes(), "AA"});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Result mem = inflateFromMemory(c.in);
        EXPECT_TRUE(mem.ok) << mem.log;
        EXPECT_EQ(mem.out, c.out);
        // Two bytes per read, so even these tiny streams arrive in pieces.
        const Result src = inflateFromSource(c.in, 2, 64);
        EXPECT_TRUE(src.ok) << src.log;
        EXPECT_EQ(src.out, c.out);
        // zlibRawInflate() returns an optional, and an empty one is unequal to any string, so a
        // rejected fixture fails here too.
        EXPECT_EQ(zlibRawInflate(c.in), c.out) << "zlib disagrees with the fixture";
    }
}

// Each stream breaks one rule of the format. Both entry points must fail with a log that names the
// reason, and zlib must reject the stream as well.
TEST(InflateState2, RejectsMalformedStreams) {
    struct Case {
        const char *what;
        std::string in;
        // A part of the message that must appear in the log, whether the input came from memory or
        // from a source.
        const char *logText;
    };
    std::vector<Case> cases;
    cases.push_back({"empty input", "", "ends before the final block"});
    // 0x07 is the final bit and then two ones, which make type 3.
    cases.push_back({"block type 3", "\x07", "block type"});
    // Length 5 needs the complement 0xFFFA, but zero is sent.
    cases.push_back({"stored length not matching its complement",
                     std::string("\x01\x05\x00\x00\x00", 5), "complement"});
    // Five bytes are promised and two follow. The literal is split because a hex escape takes in
    // all hex digits after it, and "\xffab" would be read as a single character.
    cases.push_back({"stored block cut short",
                     std::string("\x01\x05\x00\xfa\xff"
                                 "ab",
                                 7),
                     "ends inside a stored block"});
    // A complete empty stored block whose final bit is clear, so the decoder must ask for another
    // block and find nothing.
    cases.push_back({"non-final block, then no more input", std::string("\x00\x00\x00\xff\xff", 5),
                     "before the final block"});
    {
        // The last byte may hold a single bit of data, so two bytes hold at least nine. That cuts
        // into the 7-bit end-of-block code wherever the stream ends.
        const std::string packed = zlibRawDeflate(std::string(5000, 'z') + "tail text", 6, Z_FIXED);
        cases.push_back({"fixed block cut short", packed.substr(0, packed.size() - 2), "ends"});
    }
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(1, 2);
        // A match as the very first symbol: distance 1 has nothing to refer to yet.
        fixedLiteral(w, 257);
        w.code(0, 5);
        fixedLiteral(w, 256);
        cases.push_back({"distance before the start of the output", w.bytes(),
                         "invalid distance too far back"});
    }
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(1, 2);
        // A literal first, so that the distance code itself is what fails and not the lack of
        // earlier output.
        fixedLiteral(w, 'a');
        fixedLiteral(w, 257);
        // The fixed distance code has 32 patterns of 5 bits, but 30 and 31 stand for no distance.
        w.code(30, 5);
        fixedLiteral(w, 256);
        cases.push_back({"distance code 30", w.bytes(), "Invalid distance code"});
    }
    {
        BitWriter w;
        w.bits(1, 1);
        w.bits(1, 2);
        // Symbol 286 has a bit pattern in the fixed code but no length assigned to it.
        fixedLiteral(w, 286);
        cases.push_back({"length code 286", w.bytes(), "Invalid literal/length code"});
    }
    {
        DynamicHeader h;
        // No code lengths are supplied: the count has to be refused before they are read.
        h.hlit = 287;
        BitWriter w;
        writeDynamicHeader(w, h);
        cases.push_back({"more than 286 literal/length codes", w.bytes(), "Too many"});
    }
    {
        DynamicHeader h;
        h.hdist = 31;
        BitWriter w;
        writeDynamicHeader(w, h);
        cases.push_back({"more than 30 distance codes", w.bytes(), "Too many"});
    }
    {
        DynamicHeader h;
        h.clLengths.assign(19, 3); // 19 codes of 3 bits: over-subscribed
        BitWriter w;
        writeDynamicHeader(w, h);
        cases.push_back({"over-subscribed code-length code", w.bytes(), "code-length code"});
    }
    {
        DynamicHeader h;
        h.clLengths.assign(19, 0);
        h.clLengths[0] = 2;
        h.clLengths[1] = 2;
        h.clLengths[18] = 2; // three codes of 2 bits: one left over
        BitWriter w;
        writeDynamicHeader(w, h);
        cases.push_back({"incomplete code-length code", w.bytes(), "code-length code"});
    }
    {
        DynamicHeader h;
        h.clLengths.assign(19, 0);
        // One code of one bit leaves half of the space unused. The table builder accepts that for
        // a single code, but a code-length code must be complete.
        h.clLengths[1] = 1;
        BitWriter w;
        writeDynamicHeader(w, h);
        cases.push_back({"code-length code with a single code", w.bytes(), "code-length code"});
    }
    {
        DynamicHeader h;
        // Symbol 16 copies the length before it, and here it comes first.
        h.lengthSymbols = {{16, 0}};
        BitWriter w;
        writeDynamicHeader(w, h);
        cases.push_back({"repeat with no previous length", w.bytes(), "no previous length"});
    }
    {
        DynamicHeader h;
        // 414 lengths against the 257 + 1 the header announces.
        h.lengthSymbols = {{18, 127}, {18, 127}, {18, 127}}; // 3 x 138 zeros for 258 lengths
        BitWriter w;
        writeDynamicHeader(w, h);
        cases.push_back({"zero run past the end of the lengths", w.bytes(), "past the end"});
    }
    {
        DynamicHeader h;
        // One length of 8 and three repeats of 6 (3 + 3), which makes 19.
        std::vector<std::pair<int, int>> syms = {{8, 0}, {16, 3}, {16, 3}, {16, 3}};
        // 19 lengths so far; zeros up to 256, one more length, then a repeat of 3.
        syms.emplace_back(18, 127); // 138 zeros -> 157
        syms.emplace_back(18, 88);  // 99 zeros -> 256
        syms.emplace_back(1, 0);    // 256
        // 257 lengths are set by now and one place is left, so a repeat of three goes over by two.
        syms.emplace_back(16, 0);   // three more: past the 258 lengths
        h.lengthSymbols = syms;
        BitWriter w;
        writeDynamicHeader(w, h);
        cases.push_back({"length repeat past the end", w.bytes(), "past the end"});
    }
    {
        std::vector<int> all(258, 0);
        all['a'] = 1;
        all['b'] = 1;
        // `hlit` is 257, so this is the one distance length, not symbol 257. The literal/length
        // code is complete with 'a' and 'b' but leaves out 256, without which the block could not
        // end.
        all[257] = 1;
        DynamicHeader h;
        h.lengthSymbols = plainLengths(all);
        BitWriter w;
        writeDynamicHeader(w, h);
        cases.push_back({"no end-of-block code", w.bytes(), "end-of-block"});
    }
    {
        std::vector<int> all(258, 0);
        // 'a', 'b' and 256 at one bit each claim 3/2 of the code space; index 257 is again the
        // distance length.
        all['a'] = 1;
        all['b'] = 1;
        all[256] = 1;
        all[257] = 1;
        DynamicHeader h;
        h.lengthSymbols = plainLengths(all);
        BitWriter w;
        writeDynamicHeader(w, h);
        cases.push_back({"over-subscribed literal/length code", w.bytes(), "literal/length code"});
    }
    {
        std::vector<int> all(258, 0);
        // 'a' and 256 at two bits each cover half of the code space.
        all['a'] = 2;
        all[256] = 2;
        all[257] = 2;
        DynamicHeader h;
        h.lengthSymbols = plainLengths(all);
        BitWriter w;
        writeDynamicHeader(w, h);
        cases.push_back({"incomplete literal/length code", w.bytes(), "literal/length code"});
    }
    {
        std::vector<int> all = endAndOneLength();
        // 257 literal/length lengths and three distance lengths. Index 257 is overwritten below,
        // which leaves 256 as a single one-bit literal code; that is accepted, so the distance
        // code is what fails.
        all.resize(257 + 3, 0);
        all[257 + 0] = 2;
        all[257 + 1] = 2;
        all[257 + 2] = 2; // three distance codes of 2 bits: incomplete
        DynamicHeader h;
        h.hdist = 3;
        h.lengthSymbols = plainLengths(all);
        BitWriter w;
        writeDynamicHeader(w, h);
        cases.push_back({"incomplete distance code", w.bytes(), "distance code"});
    }
    {
        std::vector<int> all = endAndOneLength();
        all.resize(257 + 3, 0);
        // Three distance codes of one bit each, one more than fits.
        all[257] = 1;
        all[258] = 1;
        all[259] = 1;
        DynamicHeader h;
        h.hdist = 3;
        h.lengthSymbols = plainLengths(all);
        BitWriter w;
        writeDynamicHeader(w, h);
        cases.push_back({"over-subscribed distance code", w.bytes(), "distance code"});
    }
    {
        std::vector<int> all = endAndOneLength();
        all.push_back(0);
        DynamicHeader h;
        // Now index 257 stays with the literal/length codes, so a block can name a length while
        // having no distance code.
        h.hlit = 258;
        h.lengthSymbols = plainLengths(all);
        BitWriter w;
        writeDynamicHeader(w, h);
        // 256 has code 0 and 257 has code 1.
        w.code(1, 1); // length 3 in a block without distance codes
        // Gives the decoder bits to look up a distance with, so the failure is about the code and
        // not about the input ending.
        w.bits(0, 8);
        cases.push_back({"length code without distance codes", w.bytes(), "distance code"});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(zlibRawInflate(c.in).has_value()) << "zlib accepts the fixture";
        const Result mem = inflateFromMemory(c.in);
        EXPECT_FALSE(mem.ok);
        EXPECT_NE(mem.log.find(c.logText), std::string::npos) << mem.log;
        const Result src = inflateFromSource(c.in, 3, 64);
        EXPECT_FALSE(src.ok);
        EXPECT_NE(src.log.find(c.logText), std::string::npos) << src.log;
    }
}

// Output goes to the sink in windows, and a failure drops the part of a window not yet handed
// over. What the sink has must still be a correct start of the data.
TEST(InflateState2, FailureKeepsUnflushedOutputFromTheSink) {
    // 100000 bytes, cut before the end: only whole windows reached the sink.
    std::string input;
    std::mt19937 rng(5);
    while (input.size() < 100000)
        input += static_cast<char>('a' + rng() % 4);
    const std::string packed = zlibRawDeflate(input, 6, Z_DEFAULT_STRATEGY);
    const Result r = inflateFromMemory(packed.substr(0, packed.size() - 10));
    EXPECT_FALSE(r.ok);
    // The 100000 bytes contain three whole windows, so at most 98304 can be here.
    EXPECT_EQ(r.out.size() % InflateState2::kWindowSize, 0u);
    EXPECT_EQ(r.out, input.substr(0, r.out.size()));

    // A source whose reads fail part way: the input ends there.
    DataBuffer out;
    DataBufferSink sink;
    sink.setTarget(&out);
    InflateState2 inflater;
    inflater.setSink(&sink);
    inflater.setSourceBufferSize(1024);
    ChunkedSource source(packed, 100, 1);
    // Reads fail from the middle of the stream onwards. The log then reports an input that ends
    // too early, as it would for a short one.
    source.failFrom(packed.size() / 2);
    Logger log;
    EXPECT_FALSE(inflater.inflateSource(&source, log));
    EXPECT_TRUE(inflater.failed());
    EXPECT_NE(logText(log).find("ends"), std::string::npos);
}

// Records the size of every write.
class RecordingSink : public vantrel::DataSink {
public:
    bool write(const void *, uint32_t length) override {
        writes.push_back(length);
        return true;
    }
    bool freeSpace(uint32_t *space) override {
        *space = room;
        return true;
    }
    std::vector<uint32_t> writes;
    // Space reported to the decoder. The default is far more than these tests write; a test lowers
    // it to get a refusal.
    uint32_t room = 1u << 30;
};

// The same valid stream meets four set-ups: enough room, too little room, a failing write and no
// sink at all.
TEST(InflateState2, HandsTheSinkWholeWindowsAndRefusesASinkWithoutRoom) {
    const std::string input(100000, 'k');
    const std::string packed = zlibRawDeflate(input, 9, Z_DEFAULT_STRATEGY);
    Logger log;
    {
        RecordingSink sink;
        InflateState2 inflater;
        inflater.setSink(&sink);
        ASSERT_TRUE(
            inflater.inflateMemory(packed.data(), static_cast<uint32_t>(packed.size()), log));
        // 3 x 32768 = 98304, and the remaining 1696 bytes come as a last short write.
        EXPECT_EQ(sink.writes, (std::vector<uint32_t>{32768, 32768, 32768, 1696}));
    }
    {
        RecordingSink sink;
        // Less than one window, so the first hand-over is refused before any write.
        sink.room = 20000;
        InflateState2 inflater;
        inflater.setSink(&sink);
        EXPECT_FALSE(
            inflater.inflateMemory(packed.data(), static_cast<uint32_t>(packed.size()), log));
        EXPECT_TRUE(sink.writes.empty());
        EXPECT_NE(logText(log).find("no room"), std::string::npos);
    }
    {
        // A sink whose write fails ends decoding with false.
        vantrel::FileDataSink noOutput;
        InflateState2 inflater;
        inflater.setSink(&noOutput);
        Logger log2;
        EXPECT_FALSE(
            inflater.inflateMemory(packed.data(), static_cast<uint32_t>(packed.size()), log2));
        EXPECT_NE(logText(log2).find("Failed to write"), std::string::npos);
    }
    {
        // With no sink set even a valid stream must fail and say so in the log.
        InflateState2 inflater;
        Logger log3;
        EXPECT_FALSE(
            inflater.inflateMemory(packed.data(), static_cast<uint32_t>(packed.size()), log3));
        EXPECT_NE(logText(log3).find("No output sink"), std::string::npos);
    }
}

// One fixed-code block: a zero byte, then matches of 258 bytes at distance 1 until `total`
// bytes are described (13 bits per match, so 200 MB take about 1.2 MB).
std::string zeroRunStream(uint32_t total) {
    // `total` must be at least 1, as the first literal is written regardless and `total - made` is
    // unsigned.
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    fixedLiteral(w, 0);
    uint32_t made = 1;
    // For 200,000,000 bytes this writes 775193 matches, which bring `made` to 199,999,795 and
    // leave 205 bytes.
    while (total - made >= 258) {
        fixedLiteral(w, 285);
        w.code(0, 5);
        made += 258;
    }
    // Fewer than 258 bytes are left, written as plain literals.
    while (made < total) {
        fixedLiteral(w, 0);
        ++made;
    }
    fixedLiteral(w, 256);
    return w.bytes();
}

// Answers abort once the monitor has counted `limit` bytes; asked on every report.
class AbortAfter : public vantrel::ProgressEvent {
public:
    // The monitor takes a pointer to this object when it is built, so `monitor` is filled in
    // afterwards. It must be set before the first report, because answer() reads it unchecked.
    explicit AbortAfter(int64_t limit) : m_limit(limit) {}
    void percentDone(int32_t, bool *abort) override { answer(abort); }
    void abortCheck(bool *abort) override { answer(abort); }
    vantrel::ProgressMonitor *monitor = nullptr;

private:
    // Both callbacks decide alike, by bytes counted and not by percentage. The flag is set on
    // abort and otherwise left as it was.
    void answer(bool *abort) {
        if (monitor->getAmountConsumed() >= m_limit)
            *abort = true;
    }
    int64_t m_limit;
};

// A monitor lent to the sink stops the decoder soon after it answers abort.
TEST(InflateState2, StopsWhenTheSinksMonitorAborts) {
    constexpr uint32_t kTotal = 200u * 1000u * 1000u;
    const std::string packed = zeroRunStream(kTotal);
    // The input stays under 2 MB while the output is 200 MB, so an abort has to follow the bytes
    // produced, not the bytes read.
    ASSERT_LT(packed.size(), 2u * 1000u * 1000u);
    enum class Entry { Memory, Source };
    enum class Kind { Buffer, Null };
    struct Case {
        const char *what;
        Entry entry;
        Kind kind;
        int64_t abortAfter; // -1: never
    };
    const Case cases[] = {
        {"memory into a buffer, abort after 1 MB", Entry::Memory, Kind::Buffer, 1000000},
        {"source into a buffer, abort after 3 MB", Entry::Source, Kind::Buffer, 3000000},
        {"memory into a null sink, abort after 50 MB", Entry::Memory, Kind::Null, 50000000},
        {"source into a null sink, abort on the first window", Entry::Source, Kind::Null, 1},
        {"memory into a null sink, no abort", Entry::Memory, Kind::Null, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // "Never" becomes a limit one byte above the total, which the count does not reach.
        AbortAfter events(c.abortAfter < 0 ? int64_t{kTotal} + 1 : c.abortAfter);
        uint32_t ticks = 0;
        // Gives 1000 more at each call, so the monitor's view of time depends on calls and not on
        // how fast the test runs.
        vantrel::ProgressMonitor monitor(&events, kTotal, [&ticks] { return ticks += 1000; });
        events.monitor = &monitor;
        DataBuffer out;
        DataBufferSink bufferSink;
        bufferSink.setTarget(&out);
        vantrel::NullDataSink nullSink;
        // The two sinks have different types, so one is cast to the base class to give the
        // conditional a common type. The result refers to the sink itself and no copy is made.
        vantrel::DataSink &sink =
            c.kind == Kind::Buffer ? static_cast<vantrel::DataSink &>(bufferSink) : nullSink;
        sink.setProgressMonitor(&monitor);
        InflateState2 inflater;
        inflater.setSink(&sink);
        Logger log;
        bool ok = false;
        if (c.entry == Entry::Memory) {
            ok = inflater.inflateMemory(packed.data(), static_cast<uint32_t>(packed.size()), log);
        } else {
            ChunkedSource source(packed, 100000, 3);
            ok = inflater.inflateSource(&source, log);
        }
        const uint64_t produced = sink.getByteCount64();
        if (c.abortAfter < 0) {
            EXPECT_TRUE(ok) << logText(log);
            EXPECT_EQ(produced, kTotal);
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_TRUE(inflater.failed());
        EXPECT_NE(logText(log).find("Inflate aborted by application."), std::string::npos)
            << logText(log);
        // Stopped at the window that crossed the limit.
        EXPECT_GE(produced, static_cast<uint64_t>(c.abortAfter));
        // Less than one window past the limit: a limit of 1 byte allows exactly the first 32768.
        EXPECT_LT(produced, static_cast<uint64_t>(c.abortAfter) + InflateState2::kWindowSize);
        // The bytes delivered before the abort stay in the buffer and must be right, all of them
        // zeros.
        if (c.kind == Kind::Buffer) {
            EXPECT_EQ(out.getSize(), produced);
            EXPECT_TRUE(std::all_of(out.getData2(), out.getData2() + out.getSize(),
                                    [](unsigned char b) { return b == 0; }));
        }
    }
}

// A buffer sink near its ceiling stops the decoder before the buffer is asked to grow.
TEST(InflateState2, StopsWhenTheBufferSinkHasNoRoomLeft) {
    const std::string packed = zeroRunStream(1000000);
    // A reserved, never touched range stands in for a buffer 20000 bytes below its ceiling
    // (a borrowed block is never freed by the buffer).
    const size_t reserved = size_t{1} << 32;
    // PROT_NONE makes any access to the block fault, so the test also fails if the decoder or the
    // buffer touches it. The 4 GiB are address space only.
    void *block =
        mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(block, MAP_FAILED);
    DataBuffer out;
    out.borrowData(block, UINT32_MAX - 20000);
    DataBufferSink sink;
    sink.setTarget(&out);
    InflateState2 inflater;
    inflater.setSink(&sink);
    Logger log;
    // The first 32 KB window does not fit.
    EXPECT_FALSE(inflater.inflateMemory(packed.data(), static_cast<uint32_t>(packed.size()), log));
    EXPECT_NE(logText(log).find("no room"), std::string::npos) << logText(log);
    // The window was refused whole; no 20000-byte part of it was accepted.
    EXPECT_EQ(sink.getByteCount64(), 0u);
    EXPECT_EQ(out.getSize(), UINT32_MAX - 20000);
    // `out` still points at the block but is not read after this.
    munmap(block, reserved);
}

// Appends every write to a string: a sink that cannot be written in place.
class StringSink : public vantrel::DataSink {
public:
    bool write(const void *data, uint32_t length) override {
        out.append(static_cast<const char *>(data), length);
        noteAccepted(length);
        return true;
    }
    bool freeSpace(uint32_t *space) override {
        *space = 1u << 30;
        return true;
    }
    std::string out;
};

// Decodes into a buffer that already holds "head": the result and what the buffer holds then.
std::pair<bool, std::string> inflateBehindHead(const std::string &packed, Logger &log) {
    DataBuffer out;
    // Four bytes already present, so an in-place decode has to start at the end of the buffer and
    // leave them alone.
    out.append("head", 4);
    DataBufferSink sink;
    sink.setTarget(&out);
    InflateState2 inflater;
    inflater.setSink(&sink);
    const bool ok =
        inflater.inflateMemory(packed.data(), static_cast<uint32_t>(packed.size()), log);
    return {ok, vantrel::test::bytesOf(out)};
}

// Sinks written in place (a buffer, a fixed block that runs out part way) give what a sink fed
// by writes gets, in the same pieces, and only whole windows when the block is too small.
TEST(InflateState2, WritesInPlaceAsThroughWrites) {
    for (const auto &[what, input] : sampleInputs()) {
        SCOPED_TRACE(what);
        const std::string packed = zlibRawDeflate(input, 6, Z_DEFAULT_STRATEGY);
        const auto packedSize = static_cast<uint32_t>(packed.size());
        const auto size = static_cast<uint32_t>(input.size());
        Logger log;
        StringSink plain;
        {
            InflateState2 inflater;
            inflater.setSink(&plain);
            ASSERT_TRUE(inflater.inflateMemory(packed.data(), packedSize, log)) << logText(log);
            ASSERT_EQ(plain.out, input);
        }
        // The decoded bytes follow "head" and match what the string sink received.
        EXPECT_EQ(inflateBehindHead(packed, log), std::make_pair(true, "head" + input));

        // Exact fit, one byte spare, more than a window spare, and two fixed sizes that are enough
        // for some inputs and too small for others.
        std::vector<uint32_t> capacities = {size, size + 1, size + 40000, 70000, 1000};
        // Skipped for the empty input, where `size - 1` would wrap round to the largest value.
        if (size > 0)
            capacities.push_back(size - 1);
        for (const uint32_t capacity : capacities) {
            SCOPED_TRACE("capacity " + std::to_string(capacity));
            // The 16 extra bytes hold a marker behind the capacity given to the sink, so a write
            // past the end can be seen.
            std::vector<unsigned char> block(capacity + 16, 0xEE);
            vantrel::FixedMemorySink fixed;
            fixed.setBuffer(block.data(), capacity);
            Logger fixedLog;
            InflateState2 inflater;
            inflater.setSink(&fixed);
            const bool done = inflater.inflateMemory(packed.data(), packedSize, fixedLog);
            const std::string got(block.begin(), block.begin() + fixed.getUsed());
            if (capacity >= size) {
                ASSERT_TRUE(done) << logText(fixedLog);
                EXPECT_EQ(got, input);
            } else {
                EXPECT_FALSE(done);
                EXPECT_NE(logText(fixedLog).find("no room"), std::string::npos);
                // For the 70000 random bytes in 69999 bytes of space, the sink can keep two
                // windows at most, 65536 bytes. The part that does not fill a window is not
                // counted as used.
                EXPECT_EQ(fixed.getUsed() % InflateState2::kWindowSize, 0u);
                EXPECT_EQ(got, input.substr(0, got.size()));
            }
            // The first byte behind the capacity must keep its marker, whether decoding worked or
            // not.
            EXPECT_EQ(block[capacity], 0xEE);
        }
    }
    // A distance reaching into what the buffer held before stays too far back.
    BitWriter w;
    w.bits(1, 1);
    w.bits(1, 2);
    fixedLiteral(w, 'x');
    w.code(0x01, 7); // length 3
    // After 'x' a distance of 2 lands on the last byte of "head". Those bytes lie next to the
    // output in memory but are not part of this stream, so the match must be refused and 'x' must
    // not be left in the buffer.
    w.code(1, 5);    // distance 2
    w.code(0, 7);
    Logger log;
    EXPECT_EQ(inflateBehindHead(w.bytes(), log), std::make_pair(false, std::string("head")));
    EXPECT_NE(logText(log).find("too far back"), std::string::npos) << logText(log);
}

// Damaged streams have no answer known in advance, so zlib is the judge: both must accept or
// reject, and agree on the output when they accept. Partial output of rejected streams is not
// compared.
TEST(InflateState2, AgreesWithZlibOnMutatedStreams) {
    const auto inputs = sampleInputs();
    std::vector<std::string> streams;
    // Four kinds of stream: text at level 6, fixed codes, random bytes and stored blocks from
    // level 0. They are short, to keep 3000 rounds quick.
    streams.push_back(zlibRawDeflate(inputs[0].second.substr(0, 3000), 6, Z_DEFAULT_STRATEGY));
    streams.push_back(zlibRawDeflate(inputs[2].second.substr(0, 4000), 9, Z_FIXED));
    streams.push_back(zlibRawDeflate(inputs[1].second.substr(0, 500), 1, Z_DEFAULT_STRATEGY));
    streams.push_back(zlibRawDeflate(inputs[2].second.substr(0, 2000), 0, Z_DEFAULT_STRATEGY));
    std::mt19937 rng(99);
    int rejected = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string s = streams[static_cast<size_t>(round) % streams.size()];
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < flips; ++k) {
            // The upper bound is itself random and starts at 64, so flips gather near the front,
            // where headers and code lengths are.
            const size_t at = rng() % std::min<size_t>(s.size(), 64 + (rng() % s.size()));
            s[at] = static_cast<char>(s[at] ^ (1 << (rng() % 8)));
        }
        // About one stream in five is also cut, possibly down to nothing.
        if (rng() % 5 == 0)
            s.resize(rng() % s.size());
        SCOPED_TRACE("round " + std::to_string(round));
        const std::optional<std::string> ref = zlibRawInflate(s);
        const Result mem = inflateFromMemory(s);
        ASSERT_EQ(mem.ok, ref.has_value()) << mem.log;
        if (ref) {
            ASSERT_EQ(mem.out, *ref);
        } else {
            ++rejected;
        }
        // The source path is run on every tenth round.
        if (round % 10 == 0) {
            const Result src = inflateFromSource(s, 7, 128);
            ASSERT_EQ(src.ok, ref.has_value()) << src.log;
            if (ref) {
                ASSERT_EQ(src.out, *ref);
            }
        }
    }
    // Guards the test itself: if nearly all mutated streams still decoded, the error paths would
    // hardly have been compared.
    EXPECT_GT(rejected, 100);
}

// The fast loop is built twice, plain and with BMI2 shifts, and the CPU picks one: both give
// the same output, failures and log on good streams of every level and on damaged ones.
TEST(InflateState2, PlainAndBmi2FastLoopsAgree) {
    // Forces the plain loop for the length of a scope. The switch is set on the class and not on
    // one inflater, so it has to be put back or later decodes would use it too.
    struct PlainLoop {
        PlainLoop() { InflateState2::usePlainFastLoop(true); }
        ~PlainLoop() { InflateState2::usePlainFastLoop(false); }
    };
    std::vector<std::string> streams;
    // Six inputs at three levels give 18 good streams.
    for (const auto &[what, input] : sampleInputs())
        for (int level : {1, 6, 9})
            streams.push_back(zlibRawDeflate(input, level, Z_DEFAULT_STRATEGY));
    std::mt19937 rng(7);
    // Taken before the damaged copies are added; indexes below it are the streams that must
    // decode.
    const size_t good = streams.size();
    for (size_t i = 0; i < good; ++i) {
        for (int round = 0; round < 40 && !streams[i].empty(); ++round) {
            // A copy, since push_back() below may move the vector's elements. Each damaged stream
            // differs from a good one by a single bit.
            std::string s = streams[i];
            const size_t at = rng() % s.size();
            s[at] = static_cast<char>(s[at] ^ (1 << (rng() % 8)));
            streams.push_back(s);
        }
    }
    for (size_t i = 0; i < streams.size(); ++i) {
        SCOPED_TRACE("stream " + std::to_string(i));
        // Uses whichever loop the CPU selects. On a CPU without BMI2 both runs take the plain one
        // and the comparison cannot fail.
        const Result best = inflateFromMemory(streams[i]);
        Result plain;
        {
            PlainLoop force;
            plain = inflateFromMemory(streams[i]);
        }
        // A flipped bit can still leave a valid stream, so success is demanded of the good ones
        // alone.
        if (i < good) {
            ASSERT_TRUE(best.ok) << best.log;
        }
        ASSERT_EQ(plain.ok, best.ok);
        ASSERT_EQ(plain.out, best.out);
        ASSERT_EQ(plain.log, best.log);
    }
}

TEST(InflateState2, DecodesFromASourceDataLargerThanItsBuffer) {
    // Incompressible input: the compressed data passes the 4,000,000-byte source buffer.
    std::string input(4300000, '\0');
    std::mt19937 rng(77);
    for (auto &c : input)
        c = static_cast<char>(rng() >> 24);
    // A long run among the random bytes, so the stream also has a part that compresses well. The
    // other 4,250,000 bytes keep it above the buffer size.
    input.replace(1000000, 50000, std::string(50000, 'q'));
    const std::string packed = zlibRawDeflate(input, 1, Z_DEFAULT_STRATEGY);
    // Without this the source run could fit in one buffer and would not test a refill.
    ASSERT_GT(packed.size(), InflateState2::kSourceBufferSize);
    const Result mem = inflateFromMemory(packed);
    ASSERT_TRUE(mem.ok) << mem.log;
    const Result src = inflateFromSource(packed, 1u << 20, 0);
    ASSERT_TRUE(src.ok) << src.log;
    // Compared as a plain condition, so that a mismatch does not print megabytes of bytes.
    EXPECT_TRUE(src.out == input && mem.out == input);
}

// A code of length L takes 1/2^L of the code space. A sum of 1 is complete, less is incomplete and
// more is over-subscribed: {2, 2, 2} gives 3/4 and {1, 1, 1} gives 3/2. An incomplete set still
// yields a table, for the caller to accept or refuse.
TEST(InflateState2, TableBuilderClassifiesCodeSets) {
    struct Case {
        const char *what;
        std::vector<int32_t> lengths;
        int result;
        bool hasTable;
    };
    const Case cases[] = {
        {"two codes of one bit", {1, 1}, vantrel::huffman::kComplete, true},
        {"a single code of one bit counts as complete",
         {0, 1, 0},
         vantrel::huffman::kComplete,
         true},
        {"three codes of two bits leave one over", {2, 2, 2}, vantrel::huffman::kIncomplete, true},
        {"three codes of one bit", {1, 1, 1}, vantrel::huffman::kOversubscribed, false},
        {"a length above 15", {1, 16}, vantrel::huffman::kOversubscribed, false},
        {"no codes at all", {0, 0, 0}, vantrel::huffman::kComplete, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts as null, so a set that builds no table leaves something to check.
        vantrel::HuffmanEntry *table = nullptr;
        int bits = 9;
        const auto n = static_cast<uint32_t>(c.lengths.size());
        EXPECT_EQ(
            vantrel::buildHuffmanTable(c.lengths.data(), n, n, nullptr, nullptr, &table, &bits),
            c.result);
        EXPECT_EQ(table != nullptr, c.hasTable);
        // Also reached by the cases that expect no table, with a null pointer.
        vantrel::freeHuffmanTable(table);
    }
}

// Every input pattern as long as the longest code is looked up (through a sub-table where the
// first level links to one) and checked against the canonical codes of RFC 1951 section 3.2.2,
// worked out here bit by bit: the symbol whose code the pattern starts with and its length, or
// an invalid slot where no code matches.
TEST(InflateState2, TableBuilderDecodesEveryCodeItBuilds) {
    struct Case {
        const char *what;
        std::vector<int32_t> lengths;
        int rootBits;
        int result;
    };
    // The fixed lengths: 8 bits, except 9 for symbols 144 to 255 and 7 for 256 to 279.
    std::vector<int32_t> fixedLit(288, 8);
    std::fill(fixedLit.begin() + 144, fixedLit.begin() + 256, 9);
    std::fill(fixedLit.begin() + 256, fixedLit.begin() + 280, 7);
    const Case cases[] = {
        {"complete, lengths 1 to 9 past a first level of 4",
         {2, 1, 3, 4, 5, 6, 7, 8, 9, 9},
         4,
         vantrel::huffman::kComplete},
        {"complete, with unused symbols between",
         {3, 0, 3, 2, 0, 2, 3, 3},
         2,
         vantrel::huffman::kComplete},
        {"the fixed literal/length lengths, sub-tables of 2 bits", fixedLit, 7,
         vantrel::huffman::kComplete},
        {"incomplete in the first level", {2, 3, 0, 3}, 3, vantrel::huffman::kIncomplete},
        {"incomplete inside a sub-table", {1, 2, 4, 5, 6}, 3, vantrel::huffman::kIncomplete},
        {"a single code of one bit", {0, 1}, 4, vantrel::huffman::kComplete},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto n = static_cast<uint32_t>(c.lengths.size());
        const int maxLen = *std::max_element(c.lengths.begin(), c.lengths.end());
        // Canonical codes, written least significant bit first as they arrive.
        std::vector<uint32_t> code(n, 0);
        // Walks the lengths from short to long and gives out codes in symbol order, a different
        // route from canonicalCodes() that leads to the same codes.
        uint32_t next = 0;
        for (int len = 1; len <= maxLen; ++len) {
            for (uint32_t sym = 0; sym < n; ++sym) {
                if (c.lengths[sym] != len)
                    continue;
                // Reverses the code, as the table is indexed by bits in order of arrival: 110 in
                // binary is kept as 011.
                for (int b = 0; b < len; ++b)
                    code[sym] |= ((next >> (len - 1 - b)) & 1u) << b;
                ++next;
            }
            next <<= 1;
        }
        // A slot the builder leaves alone keeps this filler, which it never writes itself
        // (without bases there are no length or distance slots).
        std::vector<vantrel::HuffmanEntry> table(1u << 16, vantrel::HuffmanEntry{0, 0, 0xFFFF});
        // Goes in as the wanted width of the first level and comes back as the width used, which
        // is no more than the longest code: the single one-bit code asks for 4 and gets 1.
        int bits = c.rootBits;
        uint32_t used = 0;
        ASSERT_EQ(vantrel::buildHuffmanTableInto(c.lengths.data(), n, n, nullptr, nullptr,
                                                 table.data(), static_cast<uint32_t>(table.size()),
                                                 &bits, &used),
                  c.result);
        ASSERT_EQ(bits, std::min(c.rootBits, maxLen));
        for (uint32_t x = 0; x < (1u << maxLen); ++x) {
            std::optional<uint32_t> want;
            for (uint32_t sym = 0; sym < n; ++sym) {
                const int len = c.lengths[sym];
                // The pattern's low `len` bits are compared, and the bits above may be anything.
                // No code is the start of another, so at most one symbol matches.
                if (len != 0 && (x & ((1u << len) - 1)) == code[sym])
                    want = sym;
            }
            vantrel::HuffmanEntry ent = table[x & ((1u << bits) - 1)];
            int taken = 0;
            // Values above kLink carry the width of the sub-table's index; kInvalid has to be
            // ruled out first, as it would pass for a link.
            if (ent.e > vantrel::huffman::kLink && ent.e != vantrel::huffman::kInvalid) {
                const int width = ent.e - vantrel::huffman::kLink;
                taken = ent.b;
                // The last slot the link can reach must lie within the part of the table the
                // builder reports as used.
                ASSERT_LT(ent.v + (1u << width) - 1, used);
                // In a link `v` is the position where the sub-table starts, and the index comes
                // from the bits after those already taken.
                ent = table[ent.v + ((x >> taken) & ((1u << width) - 1))];
            }
            SCOPED_TRACE("input pattern " + std::to_string(x));
            // This also happens in a set that counts as complete: with {0, 1} the pattern 0 is
            // symbol 1, and the pattern 1 belongs to no code.
            if (!want) {
                EXPECT_EQ(ent.e, vantrel::huffman::kInvalid);
                continue;
            }
            // Symbol 256 of a set of more than 256 is the end of block.
            EXPECT_EQ(ent.e,
                      *want == 256 ? vantrel::huffman::kEndOfBlock : vantrel::huffman::kLiteral);
            EXPECT_EQ(ent.v, *want);
            // An entry in a sub-table counts just the bits after the link, so both parts have to
            // add up to the full length, 9 for symbol 144 of the fixed code.
            EXPECT_EQ(taken + ent.b, c.lengths[*want]);
        }
    }
}

} // namespace
