/*
 * Tests the gzip and raw deflate layer that works on buffers and data sources, with members built
 * by hand or checked against zlib. Decoding replaces the contents of the output buffer and leaves
 * it empty on failure, while raw compression appends to it. Header and trailer errors are told
 * apart by their log text. The streaming pair runs from a memory source into a buffer sink and
 * back.
 */
#include "compress/gzip/Gzip.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "foundation/streams/MemoryDataSource.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/GzipMembers.h"
#include "tests/support/LogText.h"
#include "tests/support/SampleData.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZlibReference.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using vantrel::DataBuffer;
using vantrel::Gzip;
namespace vt = vantrel::test;

namespace {

// One decoding run: its result, the bytes it left and its log, kept together so that each case can
// check all three.
struct Decoded {
    bool ok;
    std::string out;
    std::string log;
};

Decoded decode(const std::string &in) {
    // Old content makes it visible whether the call clears the buffer: "stale" must be gone after
    // a success and after a failure alike.
    DataBuffer out = vt::fromBytes("stale");
    vantrel::Logger log;
    Gzip gz;
    const bool ok = gz.uncompressMemory(vt::fromBytes(in), out, log);
    return {ok, vt::bytesOf(out), vt::logText(log)};
}

// Builds the fixed ten bytes: ID and method, the flags, then six zero bytes for MTIME, XFL and OS.
// Optional fields or a trailer can follow, and nothing here checks that they match the flags.
std::string header(uint8_t flags, const std::string &fields = {}) {
    return std::string("\x1f\x8b\x08", 3) + static_cast<char>(flags) + std::string(6, '\0') +
           fields;
}

} // namespace

TEST(GzipMemory, UncompressMemoryHeadersAndTrailers) {
    const std::string data = vt::mixedSample(50000, 1);
    const std::string member = vt::gzipMember(data);
    vt::MemberSpec all;
    all.data = "every optional field";
    // Eight bytes: the ID AB, the length 4, then "xyz" and a NUL, so a zero byte inside the field
    // must not end it.
    all.extra = std::string("AB\x04\x00xyz\0", 8);
    all.name = "dir\\name.txt";
    all.comment = "a comment";
    all.headerCrc = true;
    all.mtime = 1700000000;
    const std::string second = vt::gzipMember("second member");
    struct Case {
        const char *what;
        std::string in;
        std::optional<std::string> out; // nothing: fails
        const char *logged;
    };
    // The trailer is the CRC-32 and then ISIZE, four bytes each, so a flip 8 from the end hits the
    // CRC and a flip 1 from the end hits ISIZE. An extra field of length 0x20 claims 32 bytes
    // where 3 follow. Foreign bytes after a complete member are ignored, but a second member that
    // begins properly must be whole: six bytes of its header fail the entire call.
    const Case cases[] = {
        {"one member", member, data, "CompressedSize"},
        {"every optional field, FHCRC included", vt::gzipMember(all), all.data, ""},
        {"two members: both decoded", member + second, data + "second member", ""},
        {"zero padding after the member", member + std::string(512, '\0'), data,
         "Ignoring data after the last gzip member"},
        {"other bytes after the member", member + "trailing", data, "trailingBytes"},
        {"a header and an empty trailer: no data", header(0, std::string(8, '\0')), "", ""},
        {"a header and a trailer that claims data", header(0, std::string("\0\0\0\0\1\0\0\0", 8)),
         std::nullopt, "ISIZE"},
        {"fewer than ten bytes", std::string("\x1f\x8b\x08\0\0", 5), std::nullopt,
         "Gzip data too small"},
        {"a wrong ID", "\x1f\x8c" + member.substr(2), std::nullopt, "Invalid GZip ID"},
        {"a method other than deflate", member.substr(0, 2) + "\x07" + member.substr(3),
         std::nullopt, "Invalid GZip compression method"},
        {"a bare header", header(0), std::nullopt, "Not enough data for trailing CRC32 or ISIZE"},
        {"a bare header with FNAME", header(0x08), std::nullopt, "Buffer would have been overrun"},
        {"a name ending at the last byte", header(0x08, std::string("name\0", 5)), std::nullopt,
         "Buffer would have been overrun"},
        {"an extra field longer than the data",
         header(0x04, std::string("\x20\x00"
                                  "abc",
                                  5)),
         std::nullopt, "Buffer would have been overrun"},
        {"a flipped CRC-32 byte", vt::flipFromEnd(member, 8), std::nullopt, "CRC-32"},
        {"a flipped ISIZE byte", vt::flipFromEnd(member, 1), std::nullopt, "ISIZE"},
        {"the trailer cut short", member.substr(0, member.size() - 3), std::nullopt, "no trailer"},
        {"the member cut in its data", member.substr(0, member.size() / 2), std::nullopt,
         "Failed to inflate the gzip member"},
        {"a bad second member", member + vt::flipFromEnd(second, 2), std::nullopt, "ISIZE"},
        {"a second member cut in its header", member + second.substr(0, 6), std::nullopt,
         "Gzip data too small"},
    };
    for (const auto &c : cases) {
        const Decoded r = decode(c.in);
        EXPECT_EQ(r.ok, c.out.has_value()) << c.what << "\n" << r.log;
        // A failing case expects an empty output, even when a good first member was decoded before
        // the bad one.
        EXPECT_TRUE(r.out == c.out.value_or("")) << c.what;
        EXPECT_NE(r.log.find(c.logged), std::string::npos) << c.what << "\n" << r.log;
    }
}

// The room reserved for the data follows the stream's last ISIZE only as far as the compressed
// size makes it plausible.
TEST(GzipMemory, ReservationIsCapped) {
    std::string lying = vt::gzipMember(std::string(1000, 'a'));
    // Overwrites ISIZE with 0xFFFFFFF0 in little-endian order, a claim of almost 4 GiB for 1000
    // bytes of data.
    lying.replace(lying.size() - 4, 4, "\xf0\xff\xff\xff", 4);
    DataBuffer out;
    vantrel::Logger log;
    Gzip gz;
    // The decoded size does not match the claim, so the call must fail. The buffer's capacity
    // afterwards still shows how much room was taken.
    EXPECT_FALSE(gz.uncompressMemory(vt::fromBytes(lying), out, log));
    // Deflate's best ratio bounds it, plus the window of room the decoder writing in place
    // always asks for.
    EXPECT_LT(out.getCapacity(), 1032u * lying.size() + 2 * 32768u);
}

TEST(GzipMemory, RawDeflateAndInflate) {
    Gzip gz;
    const std::string data = vt::mixedSample(150000, 2);
    DataBuffer out = vt::fromBytes("stale");
    // Empty input counts as success with no data, and the old content is removed.
    EXPECT_TRUE(gz.inflateRaw(DataBuffer(), out));
    EXPECT_EQ(out.getSize(), 0u);
    ASSERT_TRUE(gz.inflateRaw(vt::fromBytes(vt::zlibRawDeflate(data, 9)), out));
    EXPECT_TRUE(vt::bytesOf(out) == data);
    // In the first byte 0xff the low three bits are the final-block flag and block type 3, which
    // deflate reserves, so decoding stops at once. The buffer still held the previous result, so
    // its size of 0 shows that failure clears it.
    EXPECT_FALSE(gz.inflateRaw(vt::fromBytes("\xff\xff\xff"), out));
    EXPECT_EQ(out.getSize(), 0u);

    // deflateRaw appends behind what the buffer holds.
    DataBuffer packed = vt::fromBytes("head");
    ASSERT_TRUE(gz.deflateRaw(vt::fromBytes(data), packed));
    const std::string bytes = vt::bytesOf(packed);
    ASSERT_EQ(bytes.substr(0, 4), "head");
    // The first four bytes are the old content, so the deflate data starts at offset 4. Decoding
    // it with zlib keeps an error shared by this code's two directions from hiding.
    EXPECT_EQ(vt::zlibRawInflate(bytes.substr(4), true), data);

    vantrel::MemoryDataSource source;
    source.initializeMemSource(data.data(), static_cast<uint32_t>(data.size()));
    DataBuffer streamed;
    vantrel::OutputDataBuffer sink(&streamed);
    uint32_t crc = 0;
    uint32_t count = 0;
    // Raw deflate has no trailer, so the checksum and length of the uncompressed input are handed
    // back. They are the two values a gzip trailer is made of.
    ASSERT_TRUE(gz.deflateSource(source, sink, crc, count));
    EXPECT_EQ(crc, vt::crcOf(data));
    EXPECT_EQ(count, data.size());

    vantrel::MemoryDataSource packedSource;
    packedSource.initializeMemSource(streamed.getData2(), streamed.getSize());
    DataBuffer back;
    vantrel::OutputDataBuffer backSink(&back);
    // Reads the streamed result back through the matching source call, so both ends of the
    // streaming route are used.
    ASSERT_TRUE(gz.inflateSource(packedSource, backSink));
    EXPECT_TRUE(vt::bytesOf(back) == data);
}

TEST(GzipMemory, UncompressFile) {
    vt::TempDir dir;
    vt::writeFileBytes(dir.file("a.gz"), vt::gzipMember("file data"));
    Gzip gz;
    DataBuffer out;
    vantrel::Logger log;
    ASSERT_TRUE(gz.uncompressFile(dir.file("a.gz").c_str(), out, log));
    EXPECT_EQ(vt::bytesOf(out), "file data");
    // A path that cannot be opened has to come back as false. The output buffer is not examined in
    // this case.
    EXPECT_FALSE(gz.uncompressFile(dir.file("missing.gz").c_str(), out, log));
}
