// UTF-8 (RFC 3629) well-formedness and conversion between UTF-8 and UTF-32.
#pragma once
#include <cstdint>

namespace vantrel {

class DataBuffer;

// Whether the n bytes (n from 1 to 4) form one well-formed UTF-8 sequence: no overlong form,
// no encoded surrogate (U+D800-U+DFFF) and nothing above U+10FFFF. Any other n is not legal.
bool isLegalUtf8(const unsigned char *bytes, int32_t n);

// How many bytes the sequence at `bytes` covers: its length 1..4 when it is well formed; 1 when
// it is not; the available length when the lead byte asks for more bytes than are available and
// the bytes present are a valid beginning (else 1); 0 for a null pointer or a length below 1.
// The conversion engine skips this many bytes over an invalid sequence.
int32_t utf8SequenceLength(const unsigned char *bytes, int32_t available);

// Whether the whole text is well-formed UTF-8 (an empty text is).
bool isWellFormedUtf8(const unsigned char *bytes, uint32_t n);

// Append four bytes per character (little- respectively big-endian). Stop at the first
// ill-formed or truncated sequence and return false; what was converted before it stays.
bool utf8ToUtf32LE(const DataBuffer &utf8, DataBuffer &out);
bool utf8ToUtf32BE(const DataBuffer &utf8, DataBuffer &out);

// Reads little-endian u32 values and appends their UTF-8 form. A surrogate value or one above
// U+10FFFF is written as U+FFFD (EF BF BD) and makes the result false, as does a length that is
// not a multiple of 4 (the incomplete value at the end is not converted).
bool utf32ToUtf8(const DataBuffer &utf32le, DataBuffer &out);

} // namespace vantrel
