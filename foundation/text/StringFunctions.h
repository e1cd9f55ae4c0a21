#pragma once

// Null-safe operations on zero-terminated 8-bit strings. Unless a function says otherwise a
// null argument counts as an empty string.
namespace vantrel {

// a-z mapped to A-Z; other bytes unchanged.
char toUpperAscii(char c);

// First occurrence of needle in haystack with ASCII letters compared without case; null when
// either is null or empty or there is no occurrence.
const char *stristr(const char *haystack, const char *needle);
char *stristr(char *haystack, const char *needle);

// Whether the text matches the pattern, where '*' stands for any run of bytes (the empty run
// included) and every other byte stands for itself; false when text or pattern is null.
bool matchesWildcard(const char *text, const char *pattern, bool caseSensitive);

// -1, 0 or 1 by unsigned byte order.
int strcmpNullSafe(const char *a, const char *b);
// Negative, 0 or positive, comparing ASCII letters without case.
int stricmpNullSafe(const char *a, const char *b);
int strncmpNullSafe(const char *a, const char *b, int count);
int strnicmpNullSafe(const char *a, const char *b, int count);

// The leading decimal number as "%d" reads it (white space, sign, digits), clamped to the int
// range; 0 when there is none or the string is null.
int intValueOf(const char *s);

// Null for a null string, else the first occurrence of the byte.
const char *strchrNullSafe(const char *s, char c);
// Substring search with null taken as empty.
const char *strstrNullSafe(const char *haystack, const char *needle);

} // namespace vantrel
