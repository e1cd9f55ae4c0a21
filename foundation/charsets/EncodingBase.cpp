/*
 * Supplies the do-nothing defaults of the encoder interface: both directions consume no input and
 * return 0, so a working encoder must override them.
 */
#include "foundation/charsets/EncodingBase.h"

namespace vantrel {

EncodingBase::~EncodingBase() = default;

int32_t EncodingBase::decode(ConvertState &, const unsigned char *, int32_t, char16_t[2],
                             int32_t &unitCount) const {
    unitCount = 0;
    return 0;
}

int32_t EncodingBase::encode(ConvertState &, const unsigned char *, int32_t, DataBuffer &) const {
    return 0;
}

bool EncodingBase::isSequenceAware() const {
    return false;
}

} // namespace vantrel
