/*
 * Turns a mapped entry's raw headers into facts a reader can decode by, and measures the decoded
 * output. describeStoredData collects method, encryption, CRC and sizes; storedRecordsAgree
 * compares the local and central copies of the CRC and both sizes. CrcCountingOutput sits in front
 * of another output and keeps the CRC-32 and byte count of what that output accepted, which can
 * then be held against the stored values.
 */
#include "compress/zip/archive/StoredEntryData.h"

#include "compress/zip/ZipWalkEntry.h"
#include "compress/zipformat/ZipExtraField.h"
#include "compress/zipformat/ZipFormat.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/log/LogBase.h"

#include <algorithm>
#include <string>

namespace vantrel {

namespace {

bool isOwnCipher(int32_t encryption) {
    return encryption >= 1 && encryption <= 3;
}

} // namespace

StoredData describeStoredData(const ZipWalkEntry &walk) {
    StoredData d;
    d.storedMethod = load16le(walk.localHeader + 8);
    d.method = d.storedMethod;
    d.crc = walk.descriptor ? walk.descriptor->crc32 : load32le(walk.localHeader + 14);
    d.compressedSize = walk.getCompressedSize();
    d.uncompressedSize = walk.getUncompressedSize();
    d.traditional = walk.isTraditionallyEncrypted();
    if (d.storedMethod == ZipFormat::kMethodWinZipAes) {
        // The AE field gives the strength and the real method (7-Zip also stores under AES).
        const unsigned char *field = nullptr;
        uint32_t length = 0;
        const DataBuffer *areas[] = {walk.localExtra.get(), walk.dirExtra.get()};
        // The local extra area is searched first and the central one only if that gave nothing
        // usable. The code below reads up to offset 6, so a field under 7 bytes is discarded and
        // the search goes on.
        for (const DataBuffer *area : areas) {
            if (area != nullptr && field == nullptr &&
                ZipExtraField::findField(area->getData2(), area->getSize(), ZipFormat::kAesExtraId,
                                         &field, &length) &&
                length < 7)
                field = nullptr;
        }
        // Without a usable field aes stays false and method stays 99, which undecodableMethodName
        // reports as a missing AE field.
        if (field != nullptr) {
            d.aes = true;
            d.aesVersion = load16le(field);
            d.keyLength = ZipFormat::keyLengthForAesStrength(field[4]);
            d.method = load16le(field + 5);
        }
    } else if (isOwnCipher(walk.encryption)) {
        d.ownCipher = true;
        d.ownKind = walk.encryption;
        d.keyLength = walk.keyLength;
    }
    return d;
}

bool storedRecordsAgree(const ZipWalkEntry &walk, LogBase &log) {
    if (walk.hasDataDescriptor() || load32le(walk.dirEntry) != ZipFormat::kCentralSignature)
        return true;
    struct Field {
        const char *name;
        uint32_t local;
        uint32_t central;
    };
    const Field fields[] = {
        {"crc32", load32le(walk.localHeader + 14), load32le(walk.dirEntry + 16)},
        {"compressedSize", load32le(walk.localHeader + 18), load32le(walk.dirEntry + 20)},
        {"uncompressedSize", load32le(walk.localHeader + 22), load32le(walk.dirEntry + 24)},
    };
    bool agree = true;
    for (const Field &f : fields) {
        if (f.local == f.central)
            continue;
        // The heading is logged once, before the first differing field; the loop goes on so that
        // every difference is listed.
        if (agree)
            log.logError("The local header and the central directory disagree about the entry");
        agree = false;
        log.logData("field", f.name);
        log.logData("localHeader", std::to_string(f.local).c_str());
        log.logData("centralDirectory", std::to_string(f.central).c_str());
    }
    return agree;
}

const char *undecodableMethodName(uint16_t method) {
    switch (method) {
    case 0:
    case 1:
    case 6:
    case 8:
        return nullptr;
    case 2:
    case 3:
    case 4:
    case 5:
        return "reduced";
    case 9:
        return "deflate64";
    case 10:
        return "PKWARE DCL imploded";
    case 12:
        return "bzip2";
    case 14:
        return "LZMA";
    case 18:
        return "IBM TERSE";
    case 19:
        return "IBM LZ77";
    case 93:
        return "Zstandard";
    case 95:
        return "xz";
    case 96:
        return "JPEG";
    case 97:
        return "WavPack";
    case 98:
        return "PPMd";
    case 99:
        return "WinZip AES without its AE field";
    default:
        return "unknown";
    }
}

CrcCountingOutput::CrcCountingOutput(Output &inner, uint64_t limit)
    : m_inner(inner), m_limit(limit) {
    m_crc.beginStream();
}

uint32_t CrcCountingOutput::write(const void *data, uint32_t size, uint32_t count) {
    const uint64_t wanted = uint64_t{size} * count;
    // Subtracting keeps the test free of 64-bit wrap-around, which m_count + wanted could hit
    // under the default limit. With limit 10 and 8 bytes counted, a 3-byte write fails since 3 >
    // 2, and nothing of it is passed on.
    if (wanted > m_limit - m_count) {
        m_overran = true;
        return 0;
    }
    const uint32_t items = m_inner.write(data, size, count);
    uint64_t bytes = uint64_t{items} * size;
    const auto *p = static_cast<const unsigned char *>(data);
    // Only items the inner output accepted are counted. Their total can exceed 32 bits, so the CRC
    // is fed in pieces of at most 1 GiB: 2.5 GiB goes in as 1, 1 and 0.5.
    while (bytes > 0) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes, 1u << 30));
        m_crc.moreData(p, n);
        p += n;
        bytes -= n;
    }
    m_count += uint64_t{items} * size;
    return items;
}

} // namespace vantrel
