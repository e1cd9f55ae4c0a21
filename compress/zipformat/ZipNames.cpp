/*
 * Converts entry names between the bytes stored in an archive and the UTF-8 used in memory, and
 * picks the encoding and flag for names being written. Reading tries flagged UTF-8, then the
 * Unicode Path fields, then the code page. Writing goes through writtenNameBytes, which takes
 * UTF-8 directly or leaves the choice to storedNameBytes; the flag and bytes that result are what
 * addUnicodePathField needs next. The functions share no state, and 7-bit names skip conversion
 * wherever the code page allows it.
 */
#include "compress/zipformat/ZipNames.h"

#include "compress/zipformat/ZipExtraField.h"
#include "compress/zipformat/ZipFormat.h"
#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/unicode/Utf8.h"

#include <cstring>

namespace vantrel {

namespace {

constexpr int kUtf8 = 65001;

bool is7bit(const unsigned char *bytes, uint32_t length) {
    for (uint32_t i = 0; i < length; ++i)
        if (bytes[i] & 0x80)
            return false;
    return true;
}

// Code pages whose first 128 characters are ASCII, so a 7-bit name is its own UTF-8.
bool asciiCompatible(int codePage) {
    // A page missing here only sends its names through EncConvert, but a page listed wrongly would
    // have its 7-bit bytes copied as if they were ASCII.
    switch (codePage) {
    case 437:
    case 737:
    case 775:
    case 850:
    case 852:
    case 855:
    case 857:
    case 858:
    case 860:
    case 861:
    case 862:
    case 863:
    case 865:
    case 866:
    case 869:
    case 874:
    case 936:
    case 949:
    case 950:
    case 1250:
    case 1251:
    case 1252:
    case 1253:
    case 1254:
    case 1255:
    case 1256:
    case 1257:
    case 1258:
    case 20127:
    case 28591:
    case 28592:
    case 28593:
    case 28594:
    case 28595:
    case 28596:
    case 28597:
    case 28598:
    case 28599:
    case 28603:
    case 28605:
    case kUtf8:
        return true;
    default:
        return false;
    }
}

} // namespace

bool ZipNames::isWellFormedUtf8(const unsigned char *bytes, uint32_t length) {
    for (uint32_t i = 0; i < length;) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        const uint32_t left = length - i;
        // The sequence length is asked for with at most the 4 bytes a UTF-8 character can take,
        // and fewer near the end, so a character cut off by the end of the name is not read past
        // it.
        const int32_t n = utf8SequenceLength(bytes + i, left > 4 ? 4 : static_cast<int32_t>(left));
        // Refusing lengths below 2 also guarantees progress: each turn of the loop moves on by one
        // ASCII byte or by at least two others.
        if (n < 2 || !isLegalUtf8(bytes + i, n))
            return false;
        i += static_cast<uint32_t>(n);
    }
    return true;
}

void ZipNames::codePageToUtf8(const unsigned char *bytes, uint32_t length, int codePage,
                              bool fallback437, StringBuffer &out) {
    out.clear();
    if (!bytes || length == 0)
        return;
    if (is7bit(bytes, length) && asciiCompatible(codePage)) {
        out.appendN(bytes, static_cast<int>(length));
        return;
    }
    DataBuffer converted;
    EncodingConvert().EncConvert(codePage, kUtf8, bytes, length, converted);
    // An empty result is the only sign of failure looked at here, and the retry is skipped when
    // 437 was the page just tried.
    if (converted.getSize() == 0 && fallback437 && codePage != kFallbackCodePage)
        EncodingConvert().EncConvert(kFallbackCodePage, kUtf8, bytes, length, converted);
    out.appendDb(converted);
}

void ZipNames::entryNameToUtf8(const unsigned char *bytes, uint32_t length, uint16_t bitFlags,
                               const unsigned char *extra, uint32_t extraLength,
                               const unsigned char *otherExtra, uint32_t otherExtraLength,
                               int codePage, bool fallback437, StringBuffer &out) {
    if ((bitFlags & ZipFormat::kFlagUtf8) && bytes && isWellFormedUtf8(bytes, length)) {
        out.clear();
        out.appendN(bytes, static_cast<int>(length));
        return;
    }
    // A flagged name that is not well-formed UTF-8 also gets here. The raw stored bytes are passed
    // along because the field's CRC is taken over them, which shows whether the field still
    // belongs to this name.
    if (ZipExtraField::unicodePathName(extra, extraLength, bytes, length, out) ||
        ZipExtraField::unicodePathName(otherExtra, otherExtraLength, bytes, length, out))
        return;
    codePageToUtf8(bytes, length, codePage, fallback437, out);
}

bool ZipNames::utf8ToCodePage(const StringBuffer &utf8, int codePage, DataBuffer &out) {
    out.clear();
    if (utf8.getSize() == 0)
        return true;
    const auto *bytes = reinterpret_cast<const unsigned char *>(utf8.getString());
    const uint32_t length = static_cast<uint32_t>(utf8.getSize());
    if (is7bit(bytes, length) && asciiCompatible(codePage))
        return out.append(bytes, length);
    return EncodingConvert().EncConvert(kUtf8, codePage, bytes, length, out);
}

bool ZipNames::storedNameBytes(const StringBuffer &utf8, int codePage, DataBuffer &out) {
    out.clear();
    const auto *bytes = reinterpret_cast<const unsigned char *>(utf8.getString());
    const uint32_t length = static_cast<uint32_t>(utf8.getSize());
    if (length == 0)
        return false;
    if (is7bit(bytes, length) && asciiCompatible(codePage)) {
        out.append(bytes, length);
        return false;
    }
    // Ill-formed UTF-8 skips the conversion and is stored raw below. For page 437, "é" (C3 A9)
    // becomes 82, which converts back to C3 A9, so the single byte is kept without a flag.
    if (codePage != kUtf8 && isWellFormedUtf8(bytes, length) &&
        utf8ToCodePage(utf8, codePage, out)) {
        // Only a lossless conversion will do: a best-fit character would rename the entry.
        StringBuffer back;
        codePageToUtf8(out.getData2(), out.getSize(), codePage, false, back);
        if (back.equalsSb(utf8))
            return false;
    }
    // A failed or lossy conversion may have left bytes in `out`, so they are dropped before the
    // UTF-8 goes in.
    out.clear();
    out.append(bytes, length);
    return !is7bit(bytes, length) && isWellFormedUtf8(bytes, length);
}

bool ZipNames::writtenNameBytes(const StringBuffer &utf8, const ZipNameRule &rule,
                                DataBuffer &out) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(utf8.getString());
    const uint32_t length = static_cast<uint32_t>(utf8.getSize());
    // A chosen code page overrides everything else. Without one, UTF-8 is used for a name read
    // with the flag, or for a new name in an entry not made by MS-DOS.
    const bool inUtf8 =
        !rule.codePageChosen && (rule.cameAsUtf8 || (!rule.madeByDos && !rule.carriedOver));
    if (!inUtf8 || !isWellFormedUtf8(bytes, length))
        return storedNameBytes(utf8, rule.codePage, out);
    out.clear();
    out.append(bytes, length);
    // A name read with the flag keeps it even when it is plain ASCII; other names get it only for
    // bytes beyond ASCII.
    return rule.cameAsUtf8 || !is7bit(bytes, length);
}

void ZipNames::addUnicodePathField(const StringBuffer &utf8, const DataBuffer &stored,
                                   const ZipNameRule &rule, bool utf8Flag, DataBuffer &extra) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(utf8.getString());
    const uint32_t length = static_cast<uint32_t>(utf8.getSize());
    if (is7bit(bytes, length) || !isWellFormedUtf8(bytes, length) ||
        (rule.carriedOver && !rule.cameAsUtf8) || (utf8Flag && !rule.madeByDos))
        return;
    // The field is built from both forms: the stored bytes tie it to the header's name, and the
    // UTF-8 bytes are the name it carries.
    ZipExtraField::appendUnicodePathField(extra, stored.getData2(), stored.getSize(), bytes,
                                          length);
}

void ZipNames::storedEntryName(const char *utf8Name, bool discardPaths, const char *pathPrefix,
                               bool fromFileSystem, bool isDirectory, StringBuffer &out) {
    out.clear();
    const char *name = utf8Name ? utf8Name : "";
    if (discardPaths) {
        const char *slash = std::strrchr(name, '/');
        const char *backslash = std::strrchr(name, '\\');
        // The later of the two separators counts, so "a/b\c.txt" is cut to "c.txt".
        const char *last = slash > backslash ? slash : backslash;
        if (last)
            name = last + 1;
    }
    // No separator is added, so the prefix must bring its own: "docs/" and "a.txt" give
    // "docs/a.txt". It goes in before the replacement below, which therefore turns its backslashes
    // too.
    if (pathPrefix && *pathPrefix)
        out.append(pathPrefix);
    out.append(name);
    if (fromFileSystem) {
        out.replaceChar('\\', '/');
        if (isDirectory && out.lastChar() != '/')
            out.appendChar('/');
    }
}

} // namespace vantrel
