#pragma once
#include <cstdint>

namespace vantrel {

// Whether XML 1.0 allows the code point in a document: TAB, LF, CR and the ranges from U+0020
// without the surrogates, U+FFFE and U+FFFF.
bool isXmlCharCodePoint(uint32_t codePoint);

// The length of a well-formed character reference ("&#233;", "&#xE9;") at p (with `end` as the
// end of the text) to a character XML allows, its code point going to `codePoint`; 0 when
// there is none.
int xmlCharRefAt(const char *p, const char *end, uint32_t &codePoint);

// Writes the code point (at most U+10FFFF) as UTF-8 to `out`, which has room for four bytes;
// returns the number of bytes.
int encodeUtf8(uint32_t codePoint, char *out);

} // namespace vantrel
