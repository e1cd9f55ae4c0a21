// Zip extra fields (PKWARE APPNOTE.TXT section 4.5): the WinZip AES field, the library's
// own-cipher field and the Info-ZIP Unicode Path field (extrafld.txt).
#pragma once
#include <cstdint>

namespace vantrel {

class DataBuffer;
class StringBuffer;

// Builders and readers of the extra fields that the archive code writes or understands.
class ZipExtraField {
public:
    // Appends the 11-byte AE field: ID 0x9901, size 7, vendor version 2, "AE", the strength
    // (1, 2, 3) and the actual compression method.
    static bool appendAesField(DataBuffer &out, uint8_t strength, uint16_t actualMethod);
    // An entry's AE field as readers take it: the local extra field is exactly 11 bytes (ID and
    // vendor version are not examined). The key length comes from the ninth byte (1 -> 128,
    // 2 -> 192, 3 -> 256, else 128), the actual method from the last two.
    static bool readAesField(const unsigned char *extra, uint32_t length, int32_t &keyLengthBits,
                             uint16_t &actualMethod);

    // Appends the 20-byte own-cipher field: the magic, 0, the kind, the key length in bits, 0.
    static bool appendOwnCipherField(DataBuffer &out, uint32_t kind, uint32_t keyLengthBits);
    // True when the field is exactly 20 bytes starting with the magic; gives the third and
    // fourth numbers.
    static bool readOwnCipherField(const unsigned char *extra, uint32_t length, int32_t &kind,
                                   int32_t &keyLengthBits);

    // The data of the first field with the header ID in an extra area of (ID, size, data)
    // fields; false when it is absent or the fields before it run past the end.
    static bool findField(const unsigned char *extra, uint32_t length, uint16_t id,
                          const unsigned char **data, uint32_t *dataLength);
    // Appends a version-1 Unicode Path field: the CRC-32 of the stored name bytes and the UTF-8
    // name. Nothing is appended (false) when the extra area would pass 65535 bytes.
    static bool appendUnicodePathField(DataBuffer &out, const unsigned char *storedName,
                                       uint32_t storedLength, const unsigned char *utf8Name,
                                       uint32_t utf8Length);
    // The UTF-8 name of a version-1 Unicode Path field whose CRC-32 equals that of the stored
    // name bytes; false (out unchanged) when there is none, the CRC differs or the name is not
    // well-formed UTF-8.
    static bool unicodePathName(const unsigned char *extra, uint32_t length,
                                const unsigned char *storedName, uint32_t storedLength,
                                StringBuffer &out);
};

} // namespace vantrel
