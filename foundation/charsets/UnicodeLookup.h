#pragma once
#include "foundation/core/VantrelObject.h"

#include <cstdint>

namespace vantrel {

// The to-Unicode map of a single-byte code page: the UTF-16 unit of each byte, 0 where the byte
// has no mapping. Entry 0 stays 0; the converter takes byte 0 as U+0000 itself.
class UnicodeLookup : public VantrelObject {
public:
    static constexpr uint8_t kCheckByte = 143;

    UnicodeLookup() = default;
    ~UnicodeLookup() override;

    uint16_t lookup(unsigned char b) const;
    // Setting entry 0 is ignored.
    void setEntry(unsigned char b, uint16_t unit);
    // The 256 entries, for the converter's inner loop.
    const uint16_t *entries() const;

private:
    void check() const;

    uint8_t m_magic = kCheckByte;
    uint16_t m_entries[256] = {};
};

} // namespace vantrel
