#include "compress/zipformat/ZipLocalHeader.h"

#include "compress/zipformat/ZipFormat.h"
#include "compress/zipformat/ZipRecordBytes.h"

namespace vantrel {

bool ZipLocalHeader::parse(const unsigned char *p) {
    if (!p || zipLoad32(p) != ZipFormat::kLocalSignature)
        return false;
    versionNeeded = zipLoad16(p + 4);
    bitFlags = zipLoad16(p + 6);
    compressionMethod = zipLoad16(p + 8);
    modTime = zipLoad16(p + 10);
    modDate = zipLoad16(p + 12);
    crc32 = zipLoad32(p + 14);
    compressedSize = zipLoad32(p + 18);
    uncompressedSize = zipLoad32(p + 22);
    fileNameLen = zipLoad16(p + 26);
    extraFieldLen = zipLoad16(p + 28);
    return true;
}

bool ZipLocalHeader::serialize(unsigned char out[30], LogBase &log) const {
    if (!ZipFormat::checkSize(compressedSize, "compressedSize", log) ||
        !ZipFormat::checkSize(uncompressedSize, "uncompressedSize", log) ||
        !ZipFormat::checkLength(fileNameLen, "fileNameLen", log) ||
        !ZipFormat::checkLength(extraFieldLen, "extraFieldLen", log))
        return false;
    zipStore32(out, ZipFormat::kLocalSignature);
    zipStore16(out + 4, versionNeeded);
    zipStore16(out + 6, bitFlags);
    zipStore16(out + 8, compressionMethod);
    zipStore16(out + 10, modTime);
    zipStore16(out + 12, modDate);
    zipStore32(out + 14, crc32);
    zipStore32(out + 18, static_cast<uint32_t>(compressedSize));
    zipStore32(out + 22, static_cast<uint32_t>(uncompressedSize));
    zipStore16(out + 26, static_cast<uint16_t>(fileNameLen));
    zipStore16(out + 28, static_cast<uint16_t>(extraFieldLen));
    return true;
}

} // namespace vantrel
