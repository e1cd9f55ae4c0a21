// XML 1.0 (W3C Recommendation, Fifth Edition), section 4.1: character references.
#include "markup/xml/XmlCharRef.h"
#include "foundation/text/StringBuffer.h"

#include <cstring>

namespace vantrel {

bool isXmlCharCodePoint(uint32_t v) {
    return v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) ||
           (v >= 0xE000 && v <= 0xFFFD) || (v >= 0x10000 && v <= 0x10FFFF);
}

int xmlCharRefAt(const char *p, const char *end, uint32_t &codePoint) {
    codePoint = 0;
    if (p >= end || *p != '&')
        return 0;
    // The '&' is in range here, so p + 1 is at most end. For "&#233;" the inner call returns 5 and
    // the result is 6.
    const int length = xmlCharRefAfterAmp(p + 1, end, codePoint);
    return length > 0 ? length + 1 : 0;
}

int xmlCharRefAfterAmp(const char *p, const char *end, uint32_t &codePoint) {
    codePoint = 0;
    // The shortest reference body is three bytes, as in "#9;", so p[1] and, after an 'x', p[2] can
    // be read without further checks.
    if (end - p < 3 || p[0] != '#')
        return 0;
    const char *q = p + 1;
    // Only a lower-case 'x' selects hexadecimal. In "#X41;" the 'X' is taken as a decimal digit
    // and fails.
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
        // Checking after each digit keeps the sum from wrapping: the value before a step is at
        // most 0x10FFFF, and 16 times that plus 15 still fits 32 bits. Leading zeros may be of any
        // number.
        if (value > 0x10FFFF)
            return 0;
    }
    // Rejects a body that the text ends before its ';', one without digits such as "#x;", and
    // characters XML forbids, such as "#0;".
    if (q >= end || q == digits || !isXmlCharCodePoint(value))
        return 0;
    codePoint = value;
    return static_cast<int>(q + 1 - p);
}

// The caller must ensure p < end, since the first byte is read unchecked. On a 0 return cp may
// hold a partial value, so test the length first.
int decodeUtf8Char(const unsigned char *p, const unsigned char *end, uint32_t &cp) {
    const unsigned char c = *p;
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    int length;
    uint32_t minimum;
    // 0xC0 and 0xC1 could begin only overlong forms, so they fall to the final branch along with
    // stray continuation bytes and 0xF5 and above.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        cp = c & 0x1F;
        minimum = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        cp = c & 0x0F;
        minimum = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        cp = c & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (end - p < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // The lead byte alone cannot rule out these cases: E0 9F BF gives 0x7FF, below the three-byte
    // minimum, and F4 90 80 80 gives 0x110000.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

bool isXmlNameStartChar(uint32_t c) {
    // The gaps are deliberate parts of the XML grammar: 0xD7 and 0xF7 are the multiplication and
    // division signs.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) ||
           (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0xEFFFF);
}

bool isXmlNameChar(uint32_t c) {
    return isXmlNameStartChar(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool isXmlNcName(const char *text, size_t length) {
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    const auto *end = p + length;
    if (p == end)
        return false;
    for (bool first = true; p < end; first = false) {
        uint32_t cp = 0;
        const int n = decodeUtf8Char(p, end, cp);
        // The colon needs its own test because both name predicates accept it.
        if (n == 0 || cp == ':' || !(first ? isXmlNameStartChar(cp) : isXmlNameChar(cp)))
            return false;
        p += n;
    }
    return true;
}

bool isXmlText(const char *text, size_t length) {
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    const auto *end = p + length;
    while (p < end) {
        // Printable ASCII is the common case.
        if (*p >= 0x20 && *p < 0x80) {
            ++p;
            continue;
        }
        // Control bytes arrive here too and decode as single bytes; of those, only TAB, LF and CR
        // pass.
        uint32_t cp = 0;
        const int n = decodeUtf8Char(p, end, cp);
        if (n == 0 || !isXmlCharCodePoint(cp))
            return false;
        p += n;
    }
    return true;
}

namespace {

// The length of one of the five predefined entities at p, else 0.
int predefinedEntityAt(const char *p, const char *end) {
    static const char *const names[] = {"&lt;", "&gt;", "&amp;", "&quot;", "&apos;"};
    for (const char *name : names) {
        const size_t n = std::strlen(name);
        // The length test comes first so that memcmp stays inside the text.
        if (static_cast<size_t>(end - p) >= n && std::memcmp(p, name, n) == 0)
            return static_cast<int>(n);
    }
    return 0;
}

} // namespace

void appendXmlEscapedStrict(StringBuffer &out, const char *text, size_t length, bool quotes) {
    const char *end = text + length;
    // Start of the bytes not yet written. Unchanged text is appended in whole runs, and bytes of
    // multi-byte UTF-8 sequences never match a case below.
    const char *run = text;
    for (const char *p = text; p < end; ++p) {
        const char *replacement = nullptr;
        switch (*p) {
        case '<':
            replacement = "&lt;";
            break;
        case '>':
            replacement = "&gt;";
            break;
        case '"':
            replacement = quotes ? "&quot;" : nullptr;
            break;
        case '\'':
            replacement = quotes ? "&apos;" : nullptr;
            break;
        case '&': {
            uint32_t cp = 0;
            // A kept '&' simply stays in the run: "a&b&lt;" becomes "a&amp;b&lt;". Names outside
            // the five are not known here, so "&nbsp;" becomes "&amp;nbsp;".
            if (predefinedEntityAt(p, end) == 0 && xmlCharRefAt(p, end, cp) == 0)
                replacement = "&amp;";
            break;
        }
        default:
            break;
        }
        if (!replacement)
            continue;
        out.appendN(run, static_cast<int>(p - run));
        out.append(replacement);
        run = p + 1;
    }
    // Writes the tail, which is the whole text when nothing was replaced.
    out.appendN(run, static_cast<int>(end - run));
}

// No terminating zero is written, so callers must use the returned count. Surrogates are not
// rejected. As an example, 0xE9 gives C3 A9.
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
    // For U+10FFFF the shift leaves 4, so the lead byte is at most 0xF4.
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

} // namespace vantrel
