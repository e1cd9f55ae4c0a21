/*
 * Converts between UTF-8 and the UTF-16 units a String stores, and keeps a null String apart from
 * an empty one. Both directions run the text through EncodingConvert in pieces of at most 2^30
 * units or bytes, moving each cut so that it does not fall inside a character. Malformed input is
 * set to be substituted by U+FFFD rather than to fail.
 */
#include <Vantrel/String.h>

#include "foundation/charsets/EncodingConvert.h"
#include "foundation/containers/DataBuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace Vantrel {

namespace {

constexpr int32_t kUtf8 = 65001;
constexpr int32_t kUtf16 = 1200;
// U+FFFD in UTF-16LE and in UTF-8.
constexpr unsigned char kReplacementUtf16[] = {0xFD, 0xFF};
constexpr unsigned char kReplacementUtf8[] = {0xEF, 0xBF, 0xBD};
// The converter measures in 32 bits; longer texts are converted piecewise.
constexpr std::size_t kPiece = std::size_t{1} << 30;

std::u16string utf8ToUnits(const char *bytes, std::size_t n) {
    std::u16string units;
    vantrel::EncodingConvert conv;
    conv.setErrorAction(vantrel::EncodingConvert::kSubstitute);
    conv.setErrorBytes(kReplacementUtf16, sizeof kReplacementUtf16);
    std::size_t start = 0;
    while (start < n) {
        // If the cut falls on the last byte of E2 82 AC, count drops by two and the whole
        // character moves to the next piece. Three steps are enough, as a UTF-8 sequence has at
        // most three continuation bytes; the limit also stops a malformed run from shrinking the
        // piece further.
        std::size_t count = std::min(kPiece, n - start);
        // A piece ends before a sequence starts, so no character is split.
        for (int back = 0; back < 3 && start + count < n &&
                           (static_cast<unsigned char>(bytes[start + count]) & 0xC0) == 0x80;
             ++back)
            --count;
        vantrel::DataBuffer out;
        conv.EncConvert(kUtf8, kUtf16, bytes + start, static_cast<uint32_t>(count), out);
        const std::size_t oldSize = units.size();
        // out is measured in bytes and units in char16_t, hence the halving; 6 bytes add 3 units.
        units.resize(oldSize + out.getSize() / 2);
        if (out.getSize() >= 2)
            std::memcpy(units.data() + oldSize, out.getData2(), out.getSize() / 2 * 2);
        start += count;
    }
    return units;
}

} // namespace

// A null pointer makes a null String, while "" makes an empty one that is not null.
String::String(const char *utf8) : m_null(utf8 == nullptr) {
    if (utf8)
        m_units = utf8ToUnits(utf8, std::strlen(utf8));
}

// The length comes from size(), so embedded NUL characters are kept, unlike in the pointer form,
// which stops at the first.
String::String(const std::string &utf8)
    : m_units(utf8ToUnits(utf8.data(), utf8.size())), m_null(false) {}

String::String(const char8_t *utf8) : String(reinterpret_cast<const char *>(utf8)) {}

String::String(const std::u16string &units) : m_units(units), m_null(false) {}

String::String(std::u16string &&units) noexcept : m_units(std::move(units)), m_null(false) {}

String::String(const char16_t *units) : m_null(units == nullptr) {
    if (units)
        m_units = units;
}

String::String(const char16_t *units, std::size_t count) : m_null(units == nullptr) {
    if (units)
        m_units.assign(units, count);
}

std::string String::utf8() const {
    std::string text;
    vantrel::EncodingConvert conv;
    conv.setErrorAction(vantrel::EncodingConvert::kSubstitute);
    conv.setErrorBytes(kReplacementUtf8, sizeof kReplacementUtf8);
    const std::size_t n = m_units.size();
    std::size_t start = 0;
    while (start < n) {
        std::size_t count = std::min(kPiece, n - start);
        // A surrogate pair is never split between pieces.
        if (start + count < n && m_units[start + count - 1] >= 0xD800 &&
            m_units[start + count - 1] <= 0xDBFF)
            --count;
        vantrel::DataBuffer out;
        // The byte count is twice the unit count: a full piece of 2^30 units gives 2^31 bytes,
        // which still fits in uint32_t.
        conv.EncConvert(kUtf16, kUtf8, m_units.data() + start, static_cast<uint32_t>(count * 2),
                        out);
        text.append(reinterpret_cast<const char *>(out.getData2()), out.getSize());
        start += count;
    }
    return text;
}

} // namespace Vantrel
