// ISO-2022-JP (RFC 1468) to and from Shift-JIS, at the byte level.
#pragma once
#include <cstdint>

namespace vantrel {

class DataBuffer;

// The byte-level transformations that wrap ISO-2022-JP (code pages 50220, 50221, 50222) around
// Shift-JIS (code page 932), whose tables do the conversion to and from Unicode. Holds no data.
//
// The operations append to `out` and never clear it; a null input or length 0 appends nothing.
// Their result is false when input was dropped because it was malformed or, towards
// ISO-2022-JP, because it has no JIS X 0208 form; everything else is still converted.
class Japanese {
public:
    // The `mode` of halfToFullKatakana for Shift-JIS input: a sound mark is the next byte.
    static constexpr int kShiftJisMode = 5;

    Japanese() = default;
    virtual ~Japanese();

    // ISO-2022-JP to Shift-JIS. ESC $ @ and ESC $ B select JIS X 0208, ESC ( B and ESC ( J
    // return to single bytes, and so does every CR or LF. Other designations are not
    // interpreted (they are dropped and the result is false).
    bool iso2022JpToSjis(const unsigned char *in, uint32_t n, DataBuffer &out) const;

    // Shift-JIS to ISO-2022-JP, written with ESC $ B and ESC ( B; every line end and the end of
    // the text are in single-byte mode. Half-width katakana leave as their full-width forms.
    // The output is pure 7-bit: codes outside JIS X 0208's lead ranges (0xF0-0xFC user and
    // vendor codes, single bytes 0x80, 0xA0, 0xFD-0xFF) and lead bytes without a valid trail
    // byte are dropped.
    bool sjisToIso2022Jp(const unsigned char *in, uint32_t n, DataBuffer &out) const;

    // Widens the half-width katakana in `first` (0xA1-0xDF) to the Shift-JIS code of its
    // full-width form in `first` and `second`. `next` points at the byte after it and
    // `remaining` counts the bytes from there; in kShiftJisMode a following voiced or
    // semi-voiced sound mark that combines with the character is taken in. Returns the number
    // of following bytes consumed (0 or 1).
    int halfToFullKatakana(const unsigned char *next, uint32_t remaining, unsigned char &first,
                           unsigned char &second, int mode) const;
};

} // namespace vantrel
