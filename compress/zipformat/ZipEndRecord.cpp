/*
 * Converts the end of central directory record between its 22 little-endian bytes and the struct.
 * Counts, sizes and the comment length are wider in memory than on disk, so writing checks them
 * before narrowing.
 */
#include "compress/zipformat/ZipEndRecord.h"

#include "compress/zipformat/ZipFormat.h"
#include "foundation/core/ByteOrder.h"

namespace vantrel {

bool ZipEndRecord::parse(const unsigned char *p) {
    // `p` needs 22 readable bytes; beyond the signature, counts and offsets are taken as they
    // stand.
    if (!p || load32le(p) != ZipFormat::kEndSignature)
        return false;
    diskNumber = load16le(p + 4);
    directoryDisk = load16le(p + 6);
    entriesOnDisk = load16le(p + 8);
    totalEntries = load16le(p + 10);
    directorySize = load32le(p + 12);
    directoryOffset = load32le(p + 16);
    commentLen = load16le(p + 20);
    return true;
}

bool ZipEndRecord::serialize(unsigned char out[22], LogBase &log) const {
    // Both counts are checked because each has its own 16-bit field: 65535 entries pass, 65536 are
    // refused before `out` is touched.
    if (!ZipFormat::checkEntryCount(entriesOnDisk, log) ||
        !ZipFormat::checkEntryCount(totalEntries, log) ||
        !ZipFormat::checkSize(directorySize, "directorySize", log) ||
        !ZipFormat::checkSize(directoryOffset, "directoryOffset", log) ||
        !ZipFormat::checkLength(commentLen, "commentLen", log))
        return false;
    store32le(out, ZipFormat::kEndSignature);
    store16le(out + 4, diskNumber);
    store16le(out + 6, directoryDisk);
    store16le(out + 8, static_cast<uint16_t>(entriesOnDisk));
    store16le(out + 10, static_cast<uint16_t>(totalEntries));
    store32le(out + 12, static_cast<uint32_t>(directorySize));
    store32le(out + 16, static_cast<uint32_t>(directoryOffset));
    store16le(out + 20, static_cast<uint16_t>(commentLen));
    return true;
}

} // namespace vantrel
