#pragma once
#include <cstdint>

namespace vantrel {

class ConvertState;
class DataBuffer;

// The abstract character encoder that the conversion engine drives one character at a time
// between a byte encoding and UTF-16LE. The bodies here do nothing.
class EncodingBase {
public:
    EncodingBase() = default;
    EncodingBase(const EncodingBase &) = delete;
    EncodingBase &operator=(const EncodingBase &) = delete;
    virtual ~EncodingBase();

    // Decodes the character at `bytes` (`available` bytes). Returns the bytes consumed (1 or
    // more) and puts the character's UTF-16 units into `units` (one unit, or a surrogate pair)
    // and their number into `unitCount`. Returns -1 for an ill-formed sequence and -2 when the
    // sequence needs more bytes than are available; any other negative value r means that
    // -2 - r bytes were consumed without a unit. The base returns 0.
    virtual int32_t decode(ConvertState &state, const unsigned char *bytes, int32_t available,
                           char16_t units[2], int32_t &unitCount) const;

    // Encodes the character whose UTF-16LE form starts at `utf16le` (`available` bytes) and
    // appends it to `out`. Returns the input bytes consumed: 2, or 4 for a surrogate pair.
    // Returns -1 for an unpaired surrogate (nothing is written; the caller writes its fallback
    // for those two bytes) and -2 when fewer than 2 bytes are available. The base returns 0.
    virtual int32_t encode(ConvertState &state, const unsigned char *utf16le, int32_t available,
                           DataBuffer &out) const;

    // Whether an ill-formed input is handled a whole sequence at a time (true) or a byte at a
    // time (false). The base returns false.
    virtual bool isSequenceAware() const;
};

} // namespace vantrel
