/*
 * Checks that bzip2 data behind an eight-byte header survives a round trip, that bad input is
 * refused with the output left alone, and that the packed form can be written as C++ source text.
 * The header is a four-byte mark followed by the uncompressed length, lowest byte first, and the
 * bzip2 stream starts at offset 8. The helpers move strings in and out of DataBuffer and make
 * input that is the same on every run. The refusal test packs a good buffer once and then alters
 * it in one place per case.
 */
#include "foundation/digests/VantrelBzip2.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "foundation/log/LogNull.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using vantrel::DataBuffer;
using vantrel::VantrelBzip2;

namespace {

// Keeps the error entries so that tests can see that a failure was explained.
class RecordingLog : public vantrel::LogBase {
public:
    // The null check matters because building a std::string from a null pointer is undefined.
    bool logError(const char *text) override {
        if (text)
            errors.push_back(text);
        return true;
    }
    // Grows for as long as the object lives, so a test that wants the entries of one call needs a
    // log of its own.
    std::vector<std::string> errors;
};

// Takes the length from getSize, so zero bytes in packed data do not cut the string short.
std::string contentOf(const DataBuffer &db) {
    return std::string(reinterpret_cast<const char *>(db.getData2()), db.getSize());
}

DataBuffer bufferOf(const std::string &s) {
    DataBuffer db;
    db.append(s);
    return db;
}

// std::mt19937 is fixed by the C++ standard, so a seed gives the same bytes on every platform. The
// cast keeps the low eight bits of each draw.
std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(rng());
    return s;
}

// Each line starts with its own offset, so the text compresses well without being one exact
// repetition. The resize trims the last line to give exactly n characters.
std::string sampleText(size_t n) {
    std::string s;
    while (s.size() < n)
        s += "Line " + std::to_string(s.size()) +
             ": the quick brown fox jumps over the lazy dog\r\n";
    s.resize(n);
    return s;
}

// A failure is only recorded here, and the caller still receives whatever the buffer holds.
std::string compressed(const std::string &data) {
    vantrel::LogNull log;
    DataBuffer out;
    EXPECT_TRUE(VantrelBzip2::compressBuffer(bufferOf(data), out, log));
    return contentOf(out);
}

// Overwrites bytes 4 to 7 of the header and leaves the stream alone. A length of 10 becomes 0A 00
// 00 00. The packed string must hold at least eight bytes; it is passed by value, so the caller's
// copy stays good.
std::string withStoredLength(std::string packed, uint32_t length) {
    for (int i = 0; i < 4; ++i)
        packed[4 + i] = static_cast<char>(length >> (8 * i));
    return packed;
}

} // namespace

TEST(VantrelBzip2, HeaderThenBlockSizeThreeStream) {
    const std::string packed = compressed("0123456789");
    // Eight header bytes plus the four of "BZh3".
    ASSERT_GE(packed.size(), 12u);
    // The ten input bytes give the length 0A 00 00 00. The explicit count of 8 is needed because
    // the literal contains zero bytes.
    EXPECT_EQ(packed.substr(0, 8), std::string("\xE1\xA7\x94\xB3\x0A\x00\x00\x00", 8));
    // In a bzip2 stream the digit after BZh is the block size in units of 100 kB.
    EXPECT_EQ(packed.substr(8, 4), "BZh3");
}

TEST(VantrelBzip2, RoundTrips) {
    struct Case {
        const char *what;
        std::string data;
    };
    std::string allBytes;
    for (int i = 0; i < 256; ++i)
        allBytes.push_back(static_cast<char>(i));
    // The sizes reach different paths: 700000 bytes need more than one block, random bytes come
    // out larger than they went in, and three million zeros shrink to so little that the output
    // must grow far beyond the packed size.
    const Case cases[] = {
        {"one byte", "x"},
        {"ten bytes", "0123456789"},
        {"every byte value", allBytes},
        {"text over one 300 kB block", sampleText(700000)},
        {"incompressible bytes", randomBytes(200000, 5)},
        {"long run of zeros", std::string(3000000, '\0')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RecordingLog log;
        DataBuffer packed;
        ASSERT_TRUE(VantrelBzip2::compressBuffer(bufferOf(c.data), packed, log));
        // Success has to replace earlier content, not append to it.
        DataBuffer back = bufferOf("old content");
        ASSERT_TRUE(VantrelBzip2::uncompressBuffer(packed, back, log));
        // Comparing with == inside EXPECT_TRUE keeps a failure from printing megabytes of data.
        EXPECT_TRUE(contentOf(back) == c.data);
        EXPECT_TRUE(log.errors.empty());
    }
}

// Empty input gives an empty buffer in both directions, without even a header, and it still counts
// as success. The output is refilled between the calls because the first one has already emptied
// it.
TEST(VantrelBzip2, EmptyDataIsAnEmptyBuffer) {
    vantrel::LogNull log;
    DataBuffer out = bufferOf("old content");
    ASSERT_TRUE(VantrelBzip2::compressBuffer(DataBuffer(), out, log));
    EXPECT_EQ(out.getSize(), 0u);
    out = bufferOf("old content");
    ASSERT_TRUE(VantrelBzip2::uncompressBuffer(DataBuffer(), out, log));
    EXPECT_EQ(out.getSize(), 0u);
}

// One object serves as input and output, so this passes only if the input is not overwritten
// before it has been used.
TEST(VantrelBzip2, SameBufferInAndOut) {
    vantrel::LogNull log;
    const std::string text = sampleText(50000);
    DataBuffer db = bufferOf(text);
    ASSERT_TRUE(VantrelBzip2::compressBuffer(db, db, log));
    EXPECT_EQ(contentOf(db).substr(8, 4), "BZh3");
    ASSERT_TRUE(VantrelBzip2::uncompressBuffer(db, db, log));
    EXPECT_TRUE(contentOf(db) == text);
}

TEST(VantrelBzip2, RefusesBadInputAndKeepsTheOutput) {
    const std::string text = sampleText(100000);
    const std::string good = compressed(text);
    std::string damaged = good;
    // XOR with a non-zero value is sure to change the byte, whatever it was.
    damaged[good.size() / 2] = static_cast<char>(damaged[good.size() / 2] ^ 0x55);
    std::string badMagic = good;
    badMagic[0] = 'x';
    struct Case {
        const char *what;
        std::string input;
    };
    // The cut to 14 bytes keeps the header, "BZh3" and two bytes of the first block. The stored
    // length must match exactly: 99999 and 100001 are both refused for a text of 100000 bytes.
    const Case cases[] = {
        {"first byte not E1", badMagic},
        {"one byte", good.substr(0, 1)},
        {"seven bytes", good.substr(0, 7)},
        {"header without a stream", good.substr(0, 8)},
        {"stream cut short", good.substr(0, good.size() - 10)},
        {"stream cut after its header", good.substr(0, 14)},
        {"damaged stream", damaged},
        {"not a bzip2 stream", good.substr(0, 8) + "BZh3 but not really"},
        {"stored length one short", withStoredLength(good, static_cast<uint32_t>(text.size() - 1))},
        {"stored length one over", withStoredLength(good, static_cast<uint32_t>(text.size() + 1))},
        {"stored length zero", withStoredLength(good, 0)},
        {"stored length 4 GiB - 1", withStoredLength(good, 0xFFFFFFFFu)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RecordingLog log;
        DataBuffer out = bufferOf("keep me");
        EXPECT_FALSE(VantrelBzip2::uncompressBuffer(bufferOf(c.input), out, log));
        // The output may change only on success, so a caller keeps its earlier content after a
        // refusal.
        EXPECT_EQ(contentOf(out), "keep me");
        EXPECT_FALSE(log.errors.empty());
    }
}

TEST(VantrelBzip2, WritesCompressedAsSource) {
    vantrel::test::TempDir dir;
    const std::string data = sampleText(3000);
    vantrel::test::writeFileBytes(dir.file("table.bin"), data);
    RecordingLog log;
    VantrelBzip2 bz;
    ASSERT_TRUE(bz.writeCompressedAsSource(dir.file("table.bin").c_str(),
                                           dir.file("table.inc").c_str(), log));
    const std::string source = vantrel::test::readFileBytes(dir.file("table.inc"));

    const std::string first = "\tStringBuffer sb;\n";
    ASSERT_EQ(source.substr(0, first.size()), first);
    const std::string open = "\tsb.append(\"", close = "\");\n";
    std::string hex;
    size_t pos = first.size();
    // Walks the source one append line at a time. Each line must start exactly where the previous
    // one ended, so stray text between lines fails the comparison.
    while (pos < source.size()) {
        ASSERT_EQ(source.compare(pos, open.size(), open), 0) << "at " << pos;
        size_t end = source.find(close, pos);
        ASSERT_NE(end, std::string::npos);
        std::string digits = source.substr(pos + open.size(), end - pos - open.size());
        pos = end + close.size();
        // With pos already moved past this line, remaining text means it was not the last one.
        // Every line but the last holds 80 digits, which is 40 bytes.
        if (pos < source.size()) {
            EXPECT_EQ(digits.size(), 80u);
        }
        EXPECT_EQ(digits.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        hex += digits;
    }
    std::string packed;
    // Two digits make one byte, so "E1" becomes 0xE1.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        packed.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    // Decoding the source must give the same header and stream that compressBuffer produces for
    // the same data.
    EXPECT_EQ(packed, compressed(data));

    EXPECT_FALSE(bz.writeCompressedAsSource(dir.file("missing.bin").c_str(),
                                            dir.file("out.inc").c_str(), log));
    EXPECT_FALSE(log.errors.empty());
}
