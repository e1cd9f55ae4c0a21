#include "compress/zip/ZipWalkEntry.h"

#include "compress/zipformat/ZipFormat.h"
#include "compress/zipformat/ZipRecordBytes.h"

namespace vantrel {

ZipWalkEntry::ZipWalkEntry() : fileName(16) {}

ZipWalkEntry::~ZipWalkEntry() = default;

bool ZipWalkEntry::isTraditionallyEncrypted() const {
    return (zipLoad16(localHeader + 6) & ZipFormat::kFlagEncrypted) &&
           zipLoad16(localHeader + 8) != ZipFormat::kMethodWinZipAes;
}

bool ZipWalkEntry::hasDataDescriptor() const {
    return (zipLoad16(localHeader + 6) & ZipFormat::kFlagDataDescriptor) != 0;
}

uint32_t ZipWalkEntry::getCompressedSize() const {
    return descriptor ? descriptor->compressedSize : zipLoad32(localHeader + 18);
}

uint32_t ZipWalkEntry::getUncompressedSize() const {
    return descriptor ? descriptor->uncompressedSize : zipLoad32(localHeader + 22);
}

} // namespace vantrel
