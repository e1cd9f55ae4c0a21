#pragma once
#include <cstdint>

namespace vantrel {

// Per-conversion state that the conversion engine creates for each UTF-8 conversion and hands
// to the encoder's operations; the UTF-8 encoder itself keeps nothing in it.
class ConvertState {
public:
    ConvertState() = default;
    virtual ~ConvertState();

    int32_t m_value = 0;
};

} // namespace vantrel
