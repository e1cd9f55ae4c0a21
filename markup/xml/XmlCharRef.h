#pragma once
#include <cstddef>
#include <cstdint>

namespace vantrel {

class StringBuffer;

// Whether XML 1.0 allows the code point in a document: TAB, LF, CR and the ranges from U+0020
// without the surrogates, U+FFFE and U+FFFF.
bool isXmlCharCodePoint(uint32_t codePoint);

// The length of a well-formed character reference ("&#233;", "&#xE9;") at p (with `end` as the
// end of the text) to a character XML allows, its code point going to `codePoint`; 0 when
// there is none.
int xmlCharRefAt(const char *p, const char *end, uint32_t &codePoint);
// The same for the text after the '&' ("#233;"): the length from p, or 0.
int xmlCharRefAfterAmp(const char *p, const char *end, uint32_t &codePoint);

// Decodes one UTF-8 sequence at p into `codePoint`; returns its length, or 0 for a byte that
// does not begin a well-formed sequence (overlong forms and surrogates included).
int decodeUtf8Char(const unsigned char *p, const unsigned char *end, uint32_t &codePoint);

// The characters an XML 1.0 name may start with, respectively contain.
bool isXmlNameStartChar(uint32_t codePoint);
bool isXmlNameChar(uint32_t codePoint);

// Whether the bytes are an XML name without a colon (so also well-formed under namespaces).
bool isXmlNcName(const char *text, size_t length);

// Whether the bytes are well-formed UTF-8 made only of characters XML 1.0 allows.
bool isXmlText(const char *text, size_t length);

// Appends the text escaped for element content, or for an attribute value in quotes when
// `quotes` is set: '<' and '>' always, and with `quotes` the double quote and the apostrophe.
// An '&' stays only where it begins one of the five predefined entities or a well-formed
// character reference, so the result is well-formed whenever the text is XML text.
void appendXmlEscapedStrict(StringBuffer &out, const char *text, size_t length, bool quotes);

// Writes the code point (at most U+10FFFF) as UTF-8 to `out`, which has room for four bytes;
// returns the number of bytes.
int encodeUtf8(uint32_t codePoint, char *out);

} // namespace vantrel
