#include "compress/zipformat/ZipEndRecord.h"

#include "compress/zipformat/ZipFormat.h"
#include "compress/zipformat/ZipRecordBytes.h"

namespace vantrel {

bool ZipEndRecord::parse(const unsigned char *p) {
    if (!p || zipLoad32(p) != ZipFormat::kEndSignature)
        return false;
    diskNumber = zipLoad16(p + 4);
    directoryDisk = zipLoad16(p + 6);
    entriesOnDisk = zipLoad16(p + 8);
    totalEntries = zipLoad16(p + 10);
    directorySize = zipLoad32(p + 12);
    directoryOffset = zipLoad32(p + 16);
    commentLen = zipLoad16(p + 20);
    return true;
}

bool ZipEndRecord::serialize(unsigned char out[22], LogBase &log) const {
    if (!ZipFormat::checkEntryCount(entriesOnDisk, log) ||
        !ZipFormat::checkEntryCount(totalEntries, log) ||
        !ZipFormat::checkSize(directorySize, "directorySize", log) ||
        !ZipFormat::checkSize(directoryOffset, "directoryOffset", log) ||
        !ZipFormat::checkLength(commentLen, "commentLen", log))
        return false;
    zipStore32(out, ZipFormat::kEndSignature);
    zipStore16(out + 4, diskNumber);
    zipStore16(out + 6, directoryDisk);
    zipStore16(out + 8, static_cast<uint16_t>(entriesOnDisk));
    zipStore16(out + 10, static_cast<uint16_t>(totalEntries));
    zipStore32(out + 12, static_cast<uint32_t>(directorySize));
    zipStore32(out + 16, static_cast<uint32_t>(directoryOffset));
    zipStore16(out + 20, static_cast<uint16_t>(commentLen));
    return true;
}

} // namespace vantrel
