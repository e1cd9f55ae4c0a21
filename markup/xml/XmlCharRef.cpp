// XML 1.0 (W3C Recommendation, Fifth Edition), section 4.1: character references.
#include "markup/xml/XmlCharRef.h"

namespace vantrel {

bool isXmlCharCodePoint(uint32_t v) {
    return v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) ||
           (v >= 0xE000 && v <= 0xFFFD) || (v >= 0x10000 && v <= 0x10FFFF);
}

int xmlCharRefAt(const char *p, const char *end, uint32_t &codePoint) {
    codePoint = 0;
    if (end - p < 4 || p[0] != '&' || p[1] != '#')
        return 0;
    const char *q = p + 2;
    const bool hex = *q == 'x';
    if (hex)
        ++q;
    const char *digits = q;
    uint32_t value = 0;
    for (; q < end && *q != ';'; ++q) {
        int d;
        if (*q >= '0' && *q <= '9')
            d = *q - '0';
        else if (hex && *q >= 'a' && *q <= 'f')
            d = *q - 'a' + 10;
        else if (hex && *q >= 'A' && *q <= 'F')
            d = *q - 'A' + 10;
        else
            return 0;
        value = value * (hex ? 16 : 10) + static_cast<uint32_t>(d);
        if (value > 0x10FFFF)
            return 0;
    }
    if (q >= end || q == digits || !isXmlCharCodePoint(value))
        return 0;
    codePoint = value;
    return static_cast<int>(q + 1 - p);
}

int encodeUtf8(uint32_t cp, char *out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

} // namespace vantrel
