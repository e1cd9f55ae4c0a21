/*
 * Compares, searches and parses zero-terminated byte strings without consulting the locale or
 * keeping state between calls. Case folding covers ASCII letters alone, so bytes from 0x80 up must
 * match exactly. The wildcard matcher checks the fixed text before the first star, then consumes
 * the remaining segments from left to right through the shared range comparison. The comparison
 * wrappers substitute an empty string for null before any byte is read.
 */
#include "foundation/text/StringFunctions.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace vantrel {

namespace {

inline unsigned char up(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? c - 32 : c;
}

inline bool bytesEqual(unsigned char a, unsigned char b, bool caseSensitive) {
    return caseSensitive ? a == b : up(a) == up(b);
}

// Compares n bytes of a and b under the case flag.
bool rangeEquals(const char *a, const char *b, size_t n, bool caseSensitive) {
    for (size_t i = 0; i < n; ++i)
        if (!bytesEqual(static_cast<unsigned char>(a[i]), static_cast<unsigned char>(b[i]),
                        caseSensitive))
            return false;
    return true;
}

// First occurrence of the n-byte segment in text[0..textLen) under the case flag, or npos.
size_t findSegment(const char *text, size_t textLen, const char *seg, size_t n,
                   bool caseSensitive) {
    if (n > textLen)
        return static_cast<size_t>(-1);
    for (size_t i = 0; i + n <= textLen; ++i)
        if (rangeEquals(text + i, seg, n, caseSensitive))
            return i;
    return static_cast<size_t>(-1);
}

} // namespace

char toUpperAscii(char c) {
    return static_cast<char>(up(static_cast<unsigned char>(c)));
}

const char *stristr(const char *haystack, const char *needle) {
    // An empty needle yields null here, whereas strstrNullSafe returns the start of the haystack
    // for it.
    if (!haystack || !needle || !*haystack || !*needle)
        return nullptr;
    size_t n = std::strlen(needle);
    for (const char *p = haystack; *p; ++p) {
        size_t i = 0;
        while (i < n && p[i] &&
               up(static_cast<unsigned char>(p[i])) == up(static_cast<unsigned char>(needle[i])))
            ++i;
        if (i == n)
            return p;
    }
    return nullptr;
}

char *stristr(char *haystack, const char *needle) {
    return const_cast<char *>(stristr(static_cast<const char *>(haystack), needle));
}

bool matchesWildcard(const char *text, const char *pattern, bool caseSensitive) {
    if (!text || !pattern)
        return false;
    size_t textLen = std::strlen(text);
    const char *star = std::strchr(pattern, '*');
    if (!star) {
        size_t patLen = std::strlen(pattern);
        return patLen == textLen && rangeEquals(text, pattern, patLen, caseSensitive);
    }
    // The part before the first '*' must start the text.
    size_t prefix = static_cast<size_t>(star - pattern);
    if (prefix > textLen || !rangeEquals(text, pattern, prefix, caseSensitive))
        return false;
    const char *rest = text + prefix;
    size_t restLen = textLen - prefix;
    const char *p = star;
    for (;;) {
        while (*p == '*')
            ++p;
        if (!*p)
            return true;
        const char *next = std::strchr(p, '*');
        size_t segLen = next ? static_cast<size_t>(next - p) : std::strlen(p);
        // Anchoring at the end rather than taking the first hit lets "abxb" match "a*b"; the
        // length test keeps the segment from reusing consumed bytes, so "aba" fails "ab*ba".
        if (!next) {
            // The last segment must end the remaining text.
            return segLen <= restLen &&
                   rangeEquals(rest + restLen - segLen, p, segLen, caseSensitive);
        }
        // Taking the leftmost hit leaves the longest remainder for later segments, so no
        // backtracking is needed. For "report_2024.txt" and "rep*_*.txt", "_" is found at offset 3
        // of "ort_2024.txt", leaving the 8 bytes "2024.txt" for the final ".txt".
        size_t at = findSegment(rest, restLen, p, segLen, caseSensitive);
        if (at == static_cast<size_t>(-1))
            return false;
        rest += at + segLen;
        restLen -= at + segLen;
        p = next;
    }
}

int strcmpNullSafe(const char *a, const char *b) {
    int r = std::strcmp(a ? a : "", b ? b : "");
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int stricmpNullSafe(const char *a, const char *b) {
    return strnicmpNullSafe(a, b, -1);
}

int strncmpNullSafe(const char *a, const char *b, int count) {
    // Zero and negative counts compare nothing here, unlike in strnicmpNullSafe; the cast below
    // would turn a negative count into a huge one.
    if (count <= 0)
        return 0;
    return std::strncmp(a ? a : "", b ? b : "", static_cast<size_t>(count));
}

int strnicmpNullSafe(const char *a, const char *b, int count) {
    const unsigned char *x = reinterpret_cast<const unsigned char *>(a ? a : "");
    const unsigned char *y = reinterpret_cast<const unsigned char *>(b ? b : "");
    // A negative count compares whole strings.
    for (int i = 0; count < 0 || i < count; ++i) {
        // The runtime compares the lower-case forms.
        int cx = (x[i] >= 'A' && x[i] <= 'Z') ? x[i] + 32 : x[i];
        int cy = (y[i] >= 'A' && y[i] <= 'Z') ? y[i] + 32 : y[i];
        // Folding down decides the order too: '_' (95) sorts before 'a' (97), while folding up
        // would put it after 'A' (65).
        if (cx != cy)
            return cx - cy;
        if (!cx)
            break;
    }
    return 0;
}

int intValueOf(const char *s) {
    if (!s)
        return 0;
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        ++s;
    bool negative = false;
    if (*s == '+' || *s == '-')
        negative = *s++ == '-';
    int64_t value = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        value = value * 10 + (*s - '0');
        // Capping at INT_MAX + 1 after each digit keeps the 64-bit value from overflowing and
        // still lets "-2147483648" reach INT_MIN; a positive result is cut to INT_MAX once the
        // sign is applied.
        if (value > static_cast<int64_t>(INT_MAX) + 1)
            value = static_cast<int64_t>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        value = INT_MAX;
    return static_cast<int>(value);
}

const char *strchrNullSafe(const char *s, char c) {
    return s ? std::strchr(s, c) : nullptr;
}

const char *strstrNullSafe(const char *haystack, const char *needle) {
    // With a null haystack and an empty needle the result is non-null and points at the literal
    // "".
    return std::strstr(haystack ? haystack : "", needle ? needle : "");
}

} // namespace vantrel
