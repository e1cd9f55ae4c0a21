/*
 * Converts the fixed part of a central directory record between its 46 little-endian bytes and the
 * struct. Reading widens sizes, offset and lengths into larger fields; writing checks those six
 * values first and then narrows them. The name, extra field and comment follow the record and are
 * left to the caller.
 */
#include "compress/zipformat/ZipCentralHeader.h"

#include "compress/zipformat/ZipFormat.h"
#include "foundation/core/ByteOrder.h"

namespace vantrel {

bool ZipCentralHeader::parse(const unsigned char *p) {
    // The signature is the one thing compared, so `p` needs 46 readable bytes, and a match says
    // nothing about whether the lengths and offset lie inside the archive.
    if (!p || load32le(p) != ZipFormat::kCentralSignature)
        return false;
    versionMadeBy = load16le(p + 4);
    versionNeeded = load16le(p + 6);
    bitFlags = load16le(p + 8);
    compressionMethod = load16le(p + 10);
    modTime = load16le(p + 12);
    modDate = load16le(p + 14);
    crc32 = load32le(p + 16);
    compressedSize = load32le(p + 20);
    uncompressedSize = load32le(p + 24);
    fileNameLen = load16le(p + 28);
    extraFieldLen = load16le(p + 30);
    commentLen = load16le(p + 32);
    diskNumberStart = load16le(p + 34);
    internalFileAttr = load16le(p + 36);
    externalFileAttr = load32le(p + 38);
    relativeOffset = load32le(p + 42);
    return true;
}

bool ZipCentralHeader::serialize(unsigned char out[46], LogBase &log) const {
    // The checks come before the first store, so a refusal leaves `out` untouched. The chain stops
    // at the first value that does not fit, and that one is logged.
    if (!ZipFormat::checkSize(compressedSize, "compressedSize", log) ||
        !ZipFormat::checkSize(uncompressedSize, "uncompressedSize", log) ||
        !ZipFormat::checkSize(relativeOffset, "relativeOffset", log) ||
        !ZipFormat::checkLength(fileNameLen, "fileNameLen", log) ||
        !ZipFormat::checkLength(extraFieldLen, "extraFieldLen", log) ||
        !ZipFormat::checkLength(commentLen, "commentLen", log))
        return false;
    store32le(out, ZipFormat::kCentralSignature);
    store16le(out + 4, versionMadeBy);
    store16le(out + 6, versionNeeded);
    store16le(out + 8, bitFlags);
    store16le(out + 10, compressionMethod);
    store16le(out + 12, modTime);
    store16le(out + 14, modDate);
    store32le(out + 16, crc32);
    store32le(out + 20, static_cast<uint32_t>(compressedSize));
    store32le(out + 24, static_cast<uint32_t>(uncompressedSize));
    store16le(out + 28, static_cast<uint16_t>(fileNameLen));
    store16le(out + 30, static_cast<uint16_t>(extraFieldLen));
    store16le(out + 32, static_cast<uint16_t>(commentLen));
    store16le(out + 34, diskNumberStart);
    store16le(out + 36, internalFileAttr);
    store32le(out + 38, externalFileAttr);
    store32le(out + 42, static_cast<uint32_t>(relativeOffset));
    return true;
}

uint64_t ZipCentralHeader::recordLength() const {
    // The 64-bit start keeps the sum from wrapping: lengths 10, 20 and 5 give 46 + 35 = 81.
    return uint64_t{ZipFormat::kCentralHeaderSize} + fileNameLen + extraFieldLen + commentLen;
}

} // namespace vantrel
