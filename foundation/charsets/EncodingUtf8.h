// UTF-8 (RFC 3629) as a character encoder for the conversion engine.
#pragma once
#include "foundation/charsets/EncodingBase.h"

namespace vantrel {

// The UTF-8 side of every conversion through UTF-16. It holds no state, so the one process-wide
// instance serves all threads. Characters above U+FFFF travel as four-byte sequences on the
// UTF-8 side and as surrogate pairs on the UTF-16 side; an encoded surrogate, an overlong form
// or a value above U+10FFFF is ill-formed.
class EncodingUtf8 : public EncodingBase {
public:
    // The process-wide instance.
    static const EncodingUtf8 &instance();

    int32_t decode(ConvertState &state, const unsigned char *bytes, int32_t available,
                   char16_t units[2], int32_t &unitCount) const override;
    int32_t encode(ConvertState &state, const unsigned char *utf16le, int32_t available,
                   DataBuffer &out) const override;
    // True: an ill-formed sequence is skipped as a whole (see utf8SequenceLength).
    bool isSequenceAware() const override;
};

} // namespace vantrel
