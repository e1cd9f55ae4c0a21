/*
 * Answers questions about one walked entry by reading little-endian fields straight from the
 * copied local header. The sizes and the CRC come from the data descriptor once one is attached,
 * so the size getters and checkPassword switch their source on the same pointer.
 */
#include "compress/zip/ZipWalkEntry.h"

#include "compress/zip/PwdProtect.h"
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

bool ZipWalkEntry::checkPassword(const char *password) const {
    if (!encHeader)
        return false;
    PwdProtect check;
    check.setPassword(password);
    check.initKeys();
    // The date at offset 12 fills the high half and the time at offset 10 the low: 0x5A21 and
    // 0x6C00 give 0x5A216C00.
    const uint32_t dosDateTime =
        static_cast<uint32_t>(load16le(localHeader + 12)) << 16 | load16le(localHeader + 10);
    const uint32_t crc = descriptor ? descriptor->crc32 : load32le(localHeader + 14);
    return check.checkEncryptionHeader(encHeader->data(), dosDateTime, crc, hasDataDescriptor());
}

} // namespace vantrel
