/*
 * Writes small archives through the record writer and checks both the bytes produced and the
 * limits of the ZIP fields. The first test follows the order an archive needs: local header, data,
 * rewritten header, central header, end record. The writer keeps the running offset and the entry
 * count between these calls, and the end record is filled from them. The second test uses an
 * output that only counts, so that limits near 4 GiB can be reached without storing anything.
 */
#include "compress/zipformat/ZipRecordWriter.h"

#include "compress/zipformat/ZipCentralHeader.h"
#include "compress/zipformat/ZipEndRecord.h"
#include "compress/zipformat/ZipLocalHeader.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/Logger.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "tests/support/BufferHelpers.h"
#include "tests/support/LogText.h"

#include <gtest/gtest.h>

#include <string>

using vantrel::DataBuffer;
using vantrel::Logger;
using vantrel::OutputDataBuffer;
using vantrel::ZipCentralHeader;
using vantrel::ZipEndRecord;
using vantrel::ZipLocalHeader;
using vantrel::ZipRecordWriter;
using vantrel::test::bytesOf;
using vantrel::test::logText;

namespace {

// Counts what is written and keeps nothing.
class CountingOutput : public vantrel::Output {
public:
    // The product is formed in 64 bits, since two 32-bit factors could overflow. Returning count
    // reports that all items were written, so no failure in the test comes from the output.
    uint32_t write(const void *, uint32_t size, uint32_t count) override {
        written += uint64_t{size} * count;
        return count;
    }
    uint64_t written = 0;
};

const unsigned char *bytes(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

} // namespace

// One entry written, its header rewritten with the final sizes, then the directory: the records
// read back with the values written, and the end record counts and locates the directory.
TEST(ZipRecordWriter, WritesAndRewrites) {
    DataBuffer buffer;
    // Four bytes stand before the archive, and the writer is told to start at 4. Offsets therefore
    // count from the start of the buffer, not from the first header.
    buffer.append("STUB");
    OutputDataBuffer out(&buffer);
    ZipRecordWriter writer(out, 4);
    Logger log;
    ZipLocalHeader h;
    h.versionNeeded = 20;
    uint64_t at = 0;
    // The eight X bytes reserve room for an extra field whose content is filled in by the rewrite.
    ASSERT_TRUE(writer.writeLocalHeader(h, bytes("name"), 4, bytes("XXXXXXXX"), 8, at, log));
    EXPECT_EQ(at, 4u);
    ASSERT_TRUE(writer.writeData("data!", 5, log));
    h.crc32 = 0x12345678;
    h.compressedSize = 5;
    h.uncompressedSize = 7;
    // The rewrite is given no name, only the header with its lengths. Both lengths equal what was
    // written at first, so the header keeps its size and the data behind it stays in place.
    h.fileNameLen = 4;
    h.extraFieldLen = 8;
    ASSERT_TRUE(writer.rewriteLocalHeader(at, h, bytes("EXTRA!!!"), 8, log)) << logText(log);
    // Going back to rewrite the header does not move the end of the archive: the offset is still 4
    // + 30 + 4 + 8 + 5 = 51, where the central header goes next.
    EXPECT_EQ(writer.offset(), 4u + 30 + 4 + 8 + 5);

    ZipCentralHeader c;
    c.crc32 = h.crc32;
    c.compressedSize = 5;
    c.uncompressedSize = 7;
    c.relativeOffset = at;
    ASSERT_TRUE(writer.writeCentralHeader(c, bytes("name"), 4, nullptr, 0, bytes("hi"), 2, log));
    ASSERT_TRUE(writer.writeEndRecord(bytes("\xff\x80"), 2, log));

    const std::string s = bytesOf(buffer);
    // The stub, then the entry with 30 + 4 + 8 + 5 = 47 bytes, the central header with 46 fixed
    // bytes, 4 of name and 2 of comment, and the end record with 22 and its comment of 2: 127
    // bytes in all.
    ASSERT_EQ(s.size(), 4u + 47 + 46 + 6 + 22 + 2);
    ZipLocalHeader back;
    ASSERT_TRUE(back.parse(bytes(s) + 4));
    EXPECT_EQ(back.crc32, 0x12345678u);
    EXPECT_EQ(back.compressedSize, 5u);
    EXPECT_EQ(back.uncompressedSize, 7u);
    EXPECT_EQ(s.substr(4 + 30, 12), "nameEXTRA!!!");
    // The data starts 30 + 4 + 8 = 42 bytes into the entry and must have survived the rewrite of
    // the header before it.
    EXPECT_EQ(s.substr(4 + 42, 5), "data!");
    ZipCentralHeader central;
    ASSERT_TRUE(central.parse(bytes(s) + 51));
    EXPECT_EQ(central.relativeOffset, 4u);
    EXPECT_EQ(central.commentLen, 2u);
    ZipEndRecord end;
    // The end record is found from the back: 22 fixed bytes and 2 of comment.
    ASSERT_TRUE(end.parse(bytes(s) + s.size() - 24));
    EXPECT_EQ(end.totalEntries, 1u);
    EXPECT_EQ(end.entriesOnDisk, 1u);
    EXPECT_EQ(end.directoryOffset, 51u);
    // 46 + 4 + 2 = 52, the central header alone, without the end record.
    EXPECT_EQ(end.directorySize, 52u);
    EXPECT_EQ(s.substr(s.size() - 2), "\xff\x80");

    // An archive without entries is the end record and its comment.
    DataBuffer empty;
    OutputDataBuffer emptyOut(&empty);
    ZipRecordWriter none(emptyOut);
    ASSERT_TRUE(none.writeEndRecord(bytes("c"), 1, log));
    // Between the signature and the comment length lie 16 zero bytes: disk numbers, counts, size
    // and offset. The explicit lengths are needed because a string built from a plain literal
    // would stop at its first zero byte.
    EXPECT_EQ(bytesOf(empty), std::string("PK\x05\x06", 4) + std::string(16, '\0') +
                                  std::string("\x01\x00", 2) + "c");
}

// Values that do not fit their fields are refused with a log entry and nothing written.
TEST(ZipRecordWriter, RefusesWhatDoesNotFit) {
    // One byte more than a 16-bit length can hold. The string serves as both name and comment; the
    // lengths in the table decide how much of it is used.
    const std::string longName(65536, 'n');
    const uint64_t fourGiB = uint64_t{1} << 32;
    struct Case {
        const char *what;
        uint64_t compressedSize;
        uint64_t relativeOffset;
        size_t nameLength;
        size_t commentLength;
        bool ok;
    };
    const Case cases[] = {
        {"largest values", fourGiB - 1, fourGiB - 1, 65535, 65535, true},
        {"size of 4 GiB", fourGiB, 0, 1, 0, false},
        {"offset of 4 GiB", 0, fourGiB, 1, 0, false},
        {"name of 65536 bytes", 0, 0, 65536, 0, false},
        {"comment of 65536 bytes", 0, 0, 1, 65536, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CountingOutput out;
        ZipRecordWriter writer(out);
        Logger log;
        ZipLocalHeader h;
        h.compressedSize = c.compressedSize;
        uint64_t at = 0;
        // A local header holds neither the entry's offset nor a comment, so the rows that exceed
        // only those limits still succeed here.
        EXPECT_EQ(writer.writeLocalHeader(h, bytes(longName), static_cast<uint32_t>(c.nameLength),
                                          nullptr, 0, at, log),
                  c.compressedSize < fourGiB && c.nameLength <= 65535);
        // Taken after the local header, which some refused rows do write, so that the check below
        // concerns the central record alone.
        const uint64_t before = out.written;
        ZipCentralHeader central;
        central.compressedSize = c.compressedSize;
        central.relativeOffset = c.relativeOffset;
        EXPECT_EQ(writer.writeCentralHeader(
                      central, bytes(longName), static_cast<uint32_t>(c.nameLength), nullptr, 0,
                      bytes(longName), static_cast<uint32_t>(c.commentLength), log),
                  c.ok);
        if (!c.ok) {
            EXPECT_EQ(out.written, before);
            // A refused record must not be counted either, or the end record would state more
            // entries than the directory has.
            EXPECT_EQ(writer.centralCount(), 0u);
            EXPECT_NE(logText(log).find("cannot"), std::string::npos) << logText(log);
        }
    }

    // Entry data that carries the archive to 4 GiB, and a 65536th central record.
    CountingOutput out;
    ZipRecordWriter writer(out);
    Logger log;
    // Only a number is passed, no data. 4 GiB - 1 is the largest value a 32-bit field holds, so
    // the next single byte is refused.
    EXPECT_TRUE(writer.noteDataWritten(fourGiB - 1, log));
    EXPECT_FALSE(writer.noteDataWritten(1, log));

    CountingOutput many;
    ZipRecordWriter full(many);
    ZipCentralHeader central;
    // 65535 is the most that the 16-bit entry counts of the end record can state.
    for (uint32_t i = 0; i < 65535; ++i)
        ASSERT_TRUE(full.writeCentralHeader(central, bytes("n"), 1, nullptr, 0, nullptr, 0, log));
    const uint64_t before = many.written;
    EXPECT_FALSE(full.writeCentralHeader(central, bytes("n"), 1, nullptr, 0, nullptr, 0, log));
    EXPECT_EQ(many.written, before);
    // The refusal leaves the writer usable: the directory can still be closed with the entries it
    // accepted.
    EXPECT_TRUE(full.writeEndRecord(nullptr, 0, log));
    EXPECT_NE(logText(log).find("more than 65535 entries"), std::string::npos);
}
