// Zip archive records in their 32-bit form (PKWARE APPNOTE.TXT): signatures, sizes, flags,
// methods, extra-field identifiers and the limits of the fields.
#pragma once
#include <cstdint>

namespace vantrel {

class LogBase;

// The constants of the format and the few field values that follow from an entry's kind.
struct ZipFormat {
    static constexpr uint32_t kLocalSignature = 0x04034B50;
    static constexpr uint32_t kCentralSignature = 0x02014B50;
    static constexpr uint32_t kEndSignature = 0x06054B50;
    // The optional marker in front of a data descriptor.
    static constexpr uint32_t kDescriptorSignature = 0x08074B50;
    static constexpr uint32_t kZip64LocatorSignature = 0x07064B50;

    static constexpr uint32_t kLocalHeaderSize = 30;
    static constexpr uint32_t kCentralHeaderSize = 46;
    static constexpr uint32_t kEndRecordSize = 22;
    static constexpr uint32_t kDescriptorSize = 12;
    static constexpr uint32_t kZip64LocatorSize = 20;
    static constexpr uint32_t kTraditionalHeaderSize = 12;

    // General purpose flag bits.
    static constexpr uint16_t kFlagEncrypted = 0x0001;
    static constexpr uint16_t kFlagDataDescriptor = 0x0008;
    static constexpr uint16_t kFlagUtf8 = 0x0800;

    static constexpr uint16_t kMethodStored = 0;
    static constexpr uint16_t kMethodShrunk = 1;
    static constexpr uint16_t kMethodImploded = 6;
    static constexpr uint16_t kMethodDeflated = 8;
    static constexpr uint16_t kMethodWinZipAes = 99;

    static constexpr uint16_t kVersionNeeded = 20;
    static constexpr uint16_t kVersionNeededDirectory = 10;

    // The WinZip AES extra field: ID 0x9901, 7 data bytes.
    static constexpr uint16_t kAesExtraId = 0x9901;
    static constexpr uint32_t kAesExtraSize = 11;
    // The Info-ZIP Unicode Path extra field.
    static constexpr uint16_t kUnicodePathExtraId = 0x7075;
    // The library's own-cipher field: five 32-bit numbers, the first this magic.
    static constexpr uint32_t kOwnCipherMagic = 0xAB39F277;
    static constexpr uint32_t kOwnCipherExtraSize = 20;

    // External attribute of an entry made from memory data (FILE_ATTRIBUTE_NORMAL).
    static constexpr uint32_t kAttributeNormal = 0x80;
    static constexpr uint32_t kAttributeDirectory = 0x10;
    // The host byte (high byte of "version made by") of MS-DOS and Unix.
    static constexpr uint8_t kHostMsDos = 0;
    static constexpr uint8_t kHostUnix = 3;

    // Counts and lengths are 16-bit fields, sizes and offsets 32-bit ones.
    static constexpr uint32_t kMaxEntries = 0xFFFF;
    static constexpr uint32_t kMaxLength = 0xFFFF;
    static constexpr uint64_t kMaxSize = 0xFFFFFFFFull;

    // The AE strength byte (1, 2, 3) of a key length in bits; anything but 192 or 256 is 1.
    static uint8_t aesStrengthForKeyLength(int32_t keyLengthBits);
    // The key length in bits of a strength byte: 2 gives 192, 3 gives 256, anything else 128.
    static int32_t keyLengthForAesStrength(uint8_t strength);

    // The internal attribute: 1 (text) for a file entry whose name ends in ".txt", ".xml",
    // ".html" or ".htm" in any case, else 0.
    static uint16_t internalAttributeFor(const char *name, bool isFileEntry);
    // Whether a central record's external attributes mark a directory: for an entry made by
    // Unix with a mode in the high word, that mode's file type (the low word is then often
    // meaningless, 0xFFFF from some writers); else the MS-DOS directory bit.
    static bool isDirectoryAttribute(uint16_t versionMadeBy, uint32_t externalAttributes);
    // The local flags of an entry carried over from an opened archive: bits 1, 2 and 4-7 of the
    // old flags survive only when the entry is encrypted on writing (bit 0 is then set).
    static uint16_t carriedOverLocalFlags(uint16_t oldFlags, bool encryptedOnWrite);

    // Each refuses (logs and returns false) a value that does not fit its field. `what` names
    // the field in the log.
    static bool checkSize(uint64_t value, const char *what, LogBase &log);
    static bool checkLength(uint64_t value, const char *what, LogBase &log);
    static bool checkEntryCount(uint64_t count, LogBase &log);
};

} // namespace vantrel
