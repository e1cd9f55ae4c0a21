/*
 * Builds whole Zip archives in memory from plain descriptions, including ones whose header values
 * disagree with their data. Each entry's local header and data are written first, and its central
 * record is filled at the same time but held back. The central records follow in the chosen order,
 * then the end record. Write failures are reported as test expectations and do not stop the build.
 */
#pragma once
#include "compress/zipformat/ZipCentralHeader.h"
#include "compress/zipformat/ZipFormat.h"
#include "compress/zipformat/ZipLocalHeader.h"
#include "compress/zipformat/ZipRecordWriter.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/digests/ZipCRC.h"
#include "foundation/log/LogNull.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "tests/support/BufferHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::test {

// One entry of a test archive: the stored bytes as they go into the archive.
struct ZipBuilderEntry {
    std::string name;
    std::string data;
    // Only a label in the headers: data is never compressed here, so for another method the caller
    // passes bytes already in that form.
    uint16_t method = 0;
    uint16_t flags = 0;
    // The CRC and uncompressed size; by default those of `data` (a stored entry).
    int64_t crc = -1;
    // A negative value means data.size(); set it when data is compressed, since its length is then
    // not the original size.
    int64_t uncompressedSize = -1;
    // Extra fields are written byte for byte, so the caller supplies their ids and lengths too.
    std::string localExtra;
    std::string centralExtra;
    std::string comment;
    // The central record's name when it differs from the local one.
    std::string centralName;
    // Flag bit 3: zero CRC and sizes in the local header, a signed descriptor after the data.
    bool streamed = false;
};

struct ZipBuilderOptions {
    // Bytes in front of the first local header.
    std::string prefix;
    // Whether the offsets count the prefix.
    bool adjustOffsets = true;
    // Changes only the order of the central records; each keeps the offset of its own local
    // header.
    bool reverseCentral = false;
    std::string comment;
};

// The pointer holds only while s lives unchanged, so it must not be kept past the string.
inline const unsigned char *zipBytes(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

// An archive written with the library's record writer.
inline std::string buildZip(const std::vector<ZipBuilderEntry> &entries,
                            const ZipBuilderOptions &options = {}) {
    DataBuffer buffer;
    buffer.append(options.prefix);
    OutputDataBuffer out(&buffer);
    // With a 10-byte prefix the writer's base is 10, or 0 when the offsets are to ignore the
    // prefix.
    ZipRecordWriter writer(out, options.adjustOffsets ? options.prefix.size() : 0);
    LogNull log;
    struct Written {
        ZipCentralHeader central;
    };
    std::vector<Written> written;
    for (const auto &e : entries) {
        // The field is 64 bits wide so that -1 can mean "compute it" while every 32-bit value, 0
        // and 0xFFFFFFFF included, can still be forced.
        const uint32_t crc =
            e.crc >= 0
                ? static_cast<uint32_t>(e.crc)
                : ZipCRC::calcCRC(zipBytes(e.data), static_cast<int32_t>(e.data.size()), nullptr);
        const uint64_t size =
            e.uncompressedSize >= 0 ? static_cast<uint64_t>(e.uncompressedSize) : e.data.size();
        ZipLocalHeader h;
        h.versionNeeded = ZipFormat::kVersionNeeded;
        h.bitFlags =
            static_cast<uint16_t>(e.flags | (e.streamed ? ZipFormat::kFlagDataDescriptor : 0));
        h.compressionMethod = e.method;
        // Time and date are fixed, so the archive does not depend on when the test runs.
        h.modTime = 0x6000;
        h.modDate = 0x5a21;
        if (!e.streamed) {
            h.crc32 = crc;
            h.compressedSize = e.data.size();
            h.uncompressedSize = size;
        }
        // Filled in by writeLocalHeader and needed later for the central record, which points back
        // to this header.
        uint64_t offset = 0;
        EXPECT_TRUE(writer.writeLocalHeader(
            h, zipBytes(e.name), static_cast<uint32_t>(e.name.size()), zipBytes(e.localExtra),
            static_cast<uint32_t>(e.localExtra.size()), offset, log));
        EXPECT_TRUE(writer.writeData(e.data.data(), static_cast<uint32_t>(e.data.size()), log));
        if (e.streamed) {
            // Four little-endian 32-bit values: signature, CRC, stored size, original size. A
            // forced CRC or size shows up here too.
            unsigned char d[16];
            store32le(d, ZipFormat::kDescriptorSignature);
            store32le(d + 4, crc);
            store32le(d + 8, static_cast<uint32_t>(e.data.size()));
            store32le(d + 12, static_cast<uint32_t>(size));
            EXPECT_TRUE(writer.writeData(d, sizeof d, log));
        }
        ZipCentralHeader c;
        c.versionMadeBy = 20;
        c.versionNeeded = h.versionNeeded;
        // Copied from the local header so that the descriptor bit of a streamed entry appears in
        // both records.
        c.bitFlags = h.bitFlags;
        c.compressionMethod = e.method;
        c.modTime = h.modTime;
        c.modDate = h.modDate;
        // The central record carries the real CRC and sizes for streamed entries as well, so a
        // reader can find the data's length there.
        c.crc32 = crc;
        c.compressedSize = e.data.size();
        c.uncompressedSize = size;
        c.externalFileAttr = ZipFormat::kAttributeNormal;
        c.relativeOffset = offset;
        written.push_back({c});
    }
    std::vector<size_t> order(entries.size());
    // Three entries reversed give 2, 1, 0. The same index picks the entry and its saved record,
    // which keeps the two matched.
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = options.reverseCentral ? order.size() - 1 - i : i;
    for (size_t i : order) {
        const auto &e = entries[i];
        const std::string &name = e.centralName.empty() ? e.name : e.centralName;
        EXPECT_TRUE(writer.writeCentralHeader(
            written[i].central, zipBytes(name), static_cast<uint32_t>(name.size()),
            zipBytes(e.centralExtra), static_cast<uint32_t>(e.centralExtra.size()),
            zipBytes(e.comment), static_cast<uint32_t>(e.comment.size()), log));
    }
    EXPECT_TRUE(writer.writeEndRecord(zipBytes(options.comment),
                                      static_cast<uint32_t>(options.comment.size()), log));
    return bytesOf(buffer);
}

} // namespace vantrel::test
