// ISO-2022-KR (RFC 1557) to and from code page 949, at the byte level.
#pragma once
#include <cstdint>

namespace vantrel {

class DataBuffer;

// The byte-level transformations that wrap ISO-2022-KR (code page 50225) around the Korean
// Windows code page 949, whose tables do the conversion to and from Unicode. Holds no data.
//
// The operations append to `out` and never clear it; a null input or length 0 appends nothing.
// Their result is false when input was dropped because it was malformed or, towards
// ISO-2022-KR, because it has no KS X 1001 form; everything else is still converted.
class Korean {
public:
    Korean() = default;
    virtual ~Korean();

    // ISO-2022-KR to code page 949: SO starts and SI, CR and LF end double-byte mode, in which
    // pairs of bytes 0x21-0x7E become KS X 1001 codes (each byte plus 0x80). The designation
    // ESC $ ) C is dropped wherever it stands.
    bool decodeIso2022Kr(const unsigned char *in, uint32_t n, DataBuffer &out) const;

    // Code page 949 to ISO-2022-KR: ESC $ ) C at the start, SO before a run of KS X 1001 codes
    // and SI after it (before the next single byte and at the end of the text). The output is
    // pure 7-bit: codes outside KS X 1001 (the extended Hangul of code page 949, whose bytes
    // are not both 0xA1-0xFE) and lead bytes without a trail byte are dropped.
    bool encodeIso2022Kr(const unsigned char *in, uint32_t n, DataBuffer &out) const;
};

} // namespace vantrel
