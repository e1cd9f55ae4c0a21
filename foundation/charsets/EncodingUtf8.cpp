// UTF-8 (RFC 3629) as a character encoder for the conversion engine.
#include "foundation/charsets/EncodingUtf8.h"

#include "foundation/containers/DataBuffer.h"
#include "foundation/unicode/Utf8.h"

namespace vantrel {

const EncodingUtf8 &EncodingUtf8::instance() {
    static const EncodingUtf8 encoder;
    return encoder;
}

// Returns the number of bytes consumed, -2 if more input is needed, or -1 if the sequence is
// ill-formed. unitCount stays 0 for both negative results.
int32_t EncodingUtf8::decode(ConvertState &, const unsigned char *bytes, int32_t available,
                             char16_t units[2], int32_t &unitCount) const {
    unitCount = 0;
    if (bytes == nullptr || available < 1)
        return -2;
    unsigned char lead = bytes[0];
    if (lead < 0x80) {
        units[0] = lead;
        unitCount = 1;
        return 1;
    }
    // Leads C0 and C1 could only start overlong forms, F5 and up would pass U+10FFFF, and 80 to BF
    // are continuation bytes; all of these get length 0.
    int32_t len = lead >= 0xC2 && lead <= 0xDF   ? 2
                  : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                 : 0;
    if (len == 0)
        return -1;
    // A cut-off sequence may still be completed if the bytes so far are acceptable. If
    // utf8SequenceLength stops short of them, more input cannot help.
    if (available < len)
        return available == 1 || utf8SequenceLength(bytes, available) == available ? -2 : -1;
    if (!isLegalUtf8(bytes, len))
        return -1;
    if (len == 2) {
        units[0] = static_cast<char16_t>((lead & 0x1F) << 6 | (bytes[1] & 0x3F));
        unitCount = 1;
    } else if (len == 3) {
        // E2 82 AC gives 0x2000 | 0x80 | 0x2C, which is U+20AC.
        units[0] =
            static_cast<char16_t>((lead & 0x0F) << 12 | (bytes[1] & 0x3F) << 6 | (bytes[2] & 0x3F));
        unitCount = 1;
    } else {
        uint32_t v = (lead & 0x07u) << 18 | (bytes[1] & 0x3Fu) << 12 | (bytes[2] & 0x3Fu) << 6 |
                     (bytes[3] & 0x3Fu);
        // Removing 0x10000 leaves 20 bits, ten for each surrogate. F0 9F 98 80 is 0x1F600, which
        // leaves 0xF600 and becomes D83D DE00.
        v -= 0x10000;
        units[0] = static_cast<char16_t>(0xD800 | v >> 10);
        units[1] = static_cast<char16_t>(0xDC00 | (v & 0x3FF));
        unitCount = 2;
    }
    return len;
}

// Returns the UTF-16 bytes consumed, 2 or 4, not the bytes written. Nothing is appended when the
// result is negative.
int32_t EncodingUtf8::encode(ConvertState &, const unsigned char *utf16le, int32_t available,
                             DataBuffer &out) const {
    if (utf16le == nullptr || available < 2)
        return -2;
    uint32_t u = utf16le[0] | utf16le[1] << 8;
    unsigned char b[4];
    if (u < 0x80) {
        b[0] = static_cast<unsigned char>(u);
        out.append(b, 1);
        return 2;
    }
    if (u < 0x800) {
        b[0] = static_cast<unsigned char>(0xC0 | u >> 6);
        b[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        out.append(b, 2);
        return 2;
    }
    if (u < 0xD800 || u > 0xDFFF) {
        b[0] = static_cast<unsigned char>(0xE0 | u >> 12);
        b[1] = static_cast<unsigned char>(0x80 | (u >> 6 & 0x3F));
        b[2] = static_cast<unsigned char>(0x80 | (u & 0x3F));
        out.append(b, 3);
        return 2;
    }
    // A high surrogate followed by a low one is one character above U+FFFF.
    if (u >= 0xDC00 || available < 4)
        return -1;
    uint32_t low = utf16le[2] | utf16le[3] << 8;
    if (low < 0xDC00 || low > 0xDFFF)
        return -1;
    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
    uint32_t v = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    b[0] = static_cast<unsigned char>(0xF0 | v >> 18);
    b[1] = static_cast<unsigned char>(0x80 | (v >> 12 & 0x3F));
    b[2] = static_cast<unsigned char>(0x80 | (v >> 6 & 0x3F));
    b[3] = static_cast<unsigned char>(0x80 | (v & 0x3F));
    out.append(b, 4);
    return 4;
}

bool EncodingUtf8::isSequenceAware() const {
    return true;
}

} // namespace vantrel
