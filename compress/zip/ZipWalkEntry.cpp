#include "compress/zip/ZipWalkEntry.h"

#include "compress/zipformat/ZipFormat.h"
#include "foundation/core/ByteOrder.h"

namespace vantrel {

ZipWalkEntry::ZipWalkEntry() : fileName(16) {}

ZipWalkEntry::~ZipWalkEntry() = default;

bool ZipWalkEntry::isTraditionallyEncrypted() const {
    return (load16le(localHeader + 6) & ZipFormat::kFlagEncrypted) &&
           load16le(localHeader + 8) != ZipFormat::kMethodWinZipAes;
}

bool ZipWalkEntry::hasDataDescriptor() const {
    return (load16le(localHeader + 6) & ZipFormat::kFlagDataDescriptor) != 0;
}

uint32_t ZipWalkEntry::getCompressedSize() const {
    return descriptor ? descriptor->compressedSize : load32le(localHeader + 18);
}

uint32_t ZipWalkEntry::getUncompressedSize() const {
    return descriptor ? descriptor->uncompressedSize : load32le(localHeader + 22);
}

} // namespace vantrel
