/*
 * Turns the fixed 30 bytes of a local file header into fields and back, with each field at the
 * same byte offset in both directions. The name, extra field and entry data follow these bytes and
 * are left to the caller: they start 30, 30 + fileNameLen and 30 + fileNameLen + extraFieldLen
 * bytes after the header's start.
 */
#include "compress/zipformat/ZipLocalHeader.h"

#include "compress/zipformat/ZipFormat.h"
#include "foundation/core/ByteOrder.h"

namespace vantrel {

bool ZipLocalHeader::parse(const unsigned char *p) {
    if (!p || load32le(p) != ZipFormat::kLocalSignature)
        return false;
    versionNeeded = load16le(p + 4);
    bitFlags = load16le(p + 6);
    compressionMethod = load16le(p + 8);
    modTime = load16le(p + 10);
    modDate = load16le(p + 12);
    crc32 = load32le(p + 14);
    compressedSize = load32le(p + 18);
    uncompressedSize = load32le(p + 22);
    fileNameLen = load16le(p + 26);
    extraFieldLen = load16le(p + 28);
    return true;
}

bool ZipLocalHeader::serialize(unsigned char out[30], LogBase &log) const {
    // The four checks come before the first store, so a refused header leaves `out` untouched and
    // the narrowing casts below lose no bits.
    if (!ZipFormat::checkSize(compressedSize, "compressedSize", log) ||
        !ZipFormat::checkSize(uncompressedSize, "uncompressedSize", log) ||
        !ZipFormat::checkLength(fileNameLen, "fileNameLen", log) ||
        !ZipFormat::checkLength(extraFieldLen, "extraFieldLen", log))
        return false;
    store32le(out, ZipFormat::kLocalSignature);
    store16le(out + 4, versionNeeded);
    store16le(out + 6, bitFlags);
    store16le(out + 8, compressionMethod);
    store16le(out + 10, modTime);
    store16le(out + 12, modDate);
    store32le(out + 14, crc32);
    store32le(out + 18, static_cast<uint32_t>(compressedSize));
    store32le(out + 22, static_cast<uint32_t>(uncompressedSize));
    store16le(out + 26, static_cast<uint16_t>(fileNameLen));
    store16le(out + 28, static_cast<uint16_t>(extraFieldLen));
    return true;
}

} // namespace vantrel
