/*
 * Builds and reads the extra fields of Zip headers. The AES and own-cipher readers take the whole
 * extra area as a single field of exact length, while findField walks a chain of fields and
 * unicodePathName builds on it. The Unicode Path pair ties a UTF-8 name to the stored name by a
 * CRC-32, so writer and reader must hash the same stored bytes.
 */
#include "compress/zipformat/ZipExtraField.h"

#include "compress/zipformat/ZipFormat.h"
#include "compress/zipformat/ZipNames.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/digests/ZipCRC.h"
#include "foundation/text/StringBuffer.h"

namespace vantrel {

bool ZipExtraField::appendAesField(DataBuffer &out, uint8_t strength, uint16_t actualMethod) {
    unsigned char f[ZipFormat::kAesExtraSize];
    store16le(f, ZipFormat::kAesExtraId);
    // The size leaves out the 4 bytes of ID and size: version 2 + "AE" 2 + strength 1 + method 2 =
    // 7.
    store16le(f + 2, 7);
    store16le(f + 4, 2);
    f[6] = 'A';
    f[7] = 'E';
    f[8] = strength;
    store16le(f + 9, actualMethod);
    return out.append(f, sizeof f);
}

bool ZipExtraField::readAesField(const unsigned char *extra, uint32_t length,
                                 int32_t &keyLengthBits, uint16_t &actualMethod) {
    if (!extra || length != ZipFormat::kAesExtraSize)
        return false;
    keyLengthBits = ZipFormat::keyLengthForAesStrength(extra[8]);
    actualMethod = load16le(extra + 9);
    return true;
}

bool ZipExtraField::appendOwnCipherField(DataBuffer &out, uint32_t kind, uint32_t keyLengthBits) {
    // The zero fill supplies the numbers at offsets 4 and 16, which no store below sets.
    unsigned char f[ZipFormat::kOwnCipherExtraSize] = {};
    store32le(f, ZipFormat::kOwnCipherMagic);
    store32le(f + 8, kind);
    store32le(f + 12, keyLengthBits);
    return out.append(f, sizeof f);
}

bool ZipExtraField::readOwnCipherField(const unsigned char *extra, uint32_t length, int32_t &kind,
                                       int32_t &keyLengthBits) {
    if (!extra || length != ZipFormat::kOwnCipherExtraSize ||
        load32le(extra) != ZipFormat::kOwnCipherMagic)
        return false;
    kind = static_cast<int32_t>(load32le(extra + 8));
    keyLengthBits = static_cast<int32_t>(load32le(extra + 12));
    return true;
}

bool ZipExtraField::findField(const unsigned char *extra, uint32_t length, uint16_t id,
                              const unsigned char **data, uint32_t *dataLength) {
    if (!extra)
        return false;
    uint64_t at = 0;
    // A field needs 4 bytes of ID and size. With length 10, a first field of size 4 ends at 8, and
    // the 2 bytes left end the walk. The 64-bit position keeps the sums from wrapping.
    while (at + 4 <= length) {
        const uint16_t fieldId = load16le(extra + at);
        const uint32_t size = load16le(extra + at + 2);
        if (at + 4 + size > length)
            return false;
        if (fieldId == id) {
            // Either output may be null. The pointer handed out lies inside `extra` and lives as
            // long as that memory.
            if (data)
                *data = extra + at + 4;
            if (dataLength)
                *dataLength = size;
            return true;
        }
        at += 4 + size;
    }
    return false;
}

bool ZipExtraField::appendUnicodePathField(DataBuffer &out, const unsigned char *storedName,
                                           uint32_t storedLength, const unsigned char *utf8Name,
                                           uint32_t utf8Length) {
    constexpr uint32_t kFixed = 4 + 1 + 4;
    // This also bounds the 16-bit size stored below: a 10-byte name adds 19 bytes to the area and
    // stores size 15.
    if (uint64_t{out.getSize()} + kFixed + utf8Length > ZipFormat::kMaxLength)
        return false;
    unsigned char head[kFixed];
    store16le(head, ZipFormat::kUnicodePathExtraId);
    store16le(head + 2, static_cast<uint16_t>(1 + 4 + utf8Length));
    head[4] = 1;
    store32le(head + 5, ZipCRC::calcCRC(storedName, static_cast<int32_t>(storedLength), nullptr));
    return out.append(head, sizeof head) && out.append(utf8Name, utf8Length);
}

bool ZipExtraField::unicodePathName(const unsigned char *extra, uint32_t length,
                                    const unsigned char *storedName, uint32_t storedLength,
                                    StringBuffer &out) {
    const unsigned char *field = nullptr;
    uint32_t size = 0;
    // Version byte and CRC take 5 bytes, so a smaller field is refused before `size - 5` could
    // wrap.
    if (!findField(extra, length, ZipFormat::kUnicodePathExtraId, &field, &size) || size < 5 ||
        field[0] != 1)
        return false;
    const uint32_t crc = ZipCRC::calcCRC(storedName, static_cast<int32_t>(storedLength), nullptr);
    // A differing CRC means the stored name was changed after the field was made, so the UTF-8
    // name no longer belongs to it.
    if (crc != load32le(field + 1))
        return false;
    const unsigned char *name = field + 5;
    const uint32_t nameLength = size - 5;
    // Tested before `out` is cleared, so a malformed name leaves the caller's text alone.
    if (!ZipNames::isWellFormedUtf8(name, nameLength))
        return false;
    out.clear();
    return out.appendN(name, static_cast<int>(nameLength));
}

} // namespace vantrel
