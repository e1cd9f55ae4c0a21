/*
 * Holds the stateless rules that header code shares: mapping AES strengths and key lengths,
 * deriving attributes and flags, and enforcing the limits of records without zip64. The checks log
 * a refused value and return false, so callers can stop before narrowing it.
 */
#include "compress/zipformat/ZipFormat.h"

#include "foundation/log/LogBase.h"

#include <cstring>
#include <string>

namespace vantrel {

uint8_t ZipFormat::aesStrengthForKeyLength(int32_t keyLengthBits) {
    if (keyLengthBits == 256)
        return 3;
    if (keyLengthBits == 192)
        return 2;
    // Any other length falls back to strength 1, which maps back to 128.
    return 1;
}

int32_t ZipFormat::keyLengthForAesStrength(uint8_t strength) {
    if (strength == 2)
        return 192;
    if (strength == 3)
        return 256;
    return 128;
}

uint16_t ZipFormat::internalAttributeFor(const char *name, bool isFileEntry) {
    if (!name || !isFileEntry)
        return 0;
    std::string lower(name);
    // Lowers ASCII letters alone, independent of locale, so "README.TXT" matches ".txt".
    for (char &c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (const char *ext : {".txt", ".xml", ".html", ".htm"}) {
        const size_t n = std::strlen(ext);
        if (lower.size() >= n && lower.compare(lower.size() - n, n, ext) == 0)
            return 1;
    }
    return 0;
}

bool ZipFormat::isDirectoryAttribute(uint16_t versionMadeBy, uint32_t externalAttributes) {
    // For a Unix host the high 16 bits are the file mode: 0x41ED is octal 040755, a directory.
    // With mode 0 the DOS directory bit decides.
    const uint32_t mode = externalAttributes >> 16;
    if ((versionMadeBy >> 8) == kHostUnix && mode != 0)
        return (mode & 0170000) == 0040000;
    return (externalAttributes & kAttributeDirectory) != 0;
}

uint16_t ZipFormat::carriedOverLocalFlags(uint16_t oldFlags, bool encryptedOnWrite) {
    if (!encryptedOnWrite)
        return 0;
    // The mask clears bits 0 and 3 and the high byte, then encryption is set again. Old flags
    // 0x0809 thus keep neither the data descriptor bit nor the UTF-8 bit.
    return static_cast<uint16_t>((oldFlags & 0x00F6) | kFlagEncrypted);
}

bool ZipFormat::checkSize(uint64_t value, const char *what, LogBase &log) {
    if (value <= kMaxSize)
        return true;
    log.logError("A Zip size or offset cannot reach 4 GiB (no zip64)");
    log.logData("field", what);
    log.logData("value", std::to_string(value).c_str());
    return false;
}

bool ZipFormat::checkLength(uint64_t value, const char *what, LogBase &log) {
    if (value <= kMaxLength)
        return true;
    log.logError("A Zip name, extra field or comment cannot exceed 65535 bytes");
    log.logData("field", what);
    log.logData("value", std::to_string(value).c_str());
    return false;
}

bool ZipFormat::checkEntryCount(uint64_t count, LogBase &log) {
    if (count <= kMaxEntries)
        return true;
    log.logError("A Zip archive cannot hold more than 65535 entries (no zip64)");
    log.logData("entries", std::to_string(count).c_str());
    return false;
}

} // namespace vantrel
