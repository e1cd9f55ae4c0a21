#include "compress/zipformat/ZipCentralHeader.h"

#include "compress/zipformat/ZipFormat.h"
#include "compress/zipformat/ZipRecordBytes.h"

namespace vantrel {

bool ZipCentralHeader::parse(const unsigned char *p) {
    if (!p || zipLoad32(p) != ZipFormat::kCentralSignature)
        return false;
    versionMadeBy = zipLoad16(p + 4);
    versionNeeded = zipLoad16(p + 6);
    bitFlags = zipLoad16(p + 8);
    compressionMethod = zipLoad16(p + 10);
    modTime = zipLoad16(p + 12);
    modDate = zipLoad16(p + 14);
    crc32 = zipLoad32(p + 16);
    compressedSize = zipLoad32(p + 20);
    uncompressedSize = zipLoad32(p + 24);
    fileNameLen = zipLoad16(p + 28);
    extraFieldLen = zipLoad16(p + 30);
    commentLen = zipLoad16(p + 32);
    diskNumberStart = zipLoad16(p + 34);
    internalFileAttr = zipLoad16(p + 36);
    externalFileAttr = zipLoad32(p + 38);
    relativeOffset = zipLoad32(p + 42);
    return true;
}

bool ZipCentralHeader::serialize(unsigned char out[46], LogBase &log) const {
    if (!ZipFormat::checkSize(compressedSize, "compressedSize", log) ||
        !ZipFormat::checkSize(uncompressedSize, "uncompressedSize", log) ||
        !ZipFormat::checkSize(relativeOffset, "relativeOffset", log) ||
        !ZipFormat::checkLength(fileNameLen, "fileNameLen", log) ||
        !ZipFormat::checkLength(extraFieldLen, "extraFieldLen", log) ||
        !ZipFormat::checkLength(commentLen, "commentLen", log))
        return false;
    zipStore32(out, ZipFormat::kCentralSignature);
    zipStore16(out + 4, versionMadeBy);
    zipStore16(out + 6, versionNeeded);
    zipStore16(out + 8, bitFlags);
    zipStore16(out + 10, compressionMethod);
    zipStore16(out + 12, modTime);
    zipStore16(out + 14, modDate);
    zipStore32(out + 16, crc32);
    zipStore32(out + 20, static_cast<uint32_t>(compressedSize));
    zipStore32(out + 24, static_cast<uint32_t>(uncompressedSize));
    zipStore16(out + 28, static_cast<uint16_t>(fileNameLen));
    zipStore16(out + 30, static_cast<uint16_t>(extraFieldLen));
    zipStore16(out + 32, static_cast<uint16_t>(commentLen));
    zipStore16(out + 34, diskNumberStart);
    zipStore16(out + 36, internalFileAttr);
    zipStore32(out + 38, externalFileAttr);
    zipStore32(out + 42, static_cast<uint32_t>(relativeOffset));
    return true;
}

uint64_t ZipCentralHeader::recordLength() const {
    return uint64_t{ZipFormat::kCentralHeaderSize} + fileNameLen + extraFieldLen + commentLen;
}

} // namespace vantrel
