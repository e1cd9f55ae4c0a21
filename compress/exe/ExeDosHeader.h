#pragma once
#include "compress/exe/PeFormat.h"

#include <cstdint>

namespace vantrel {

// A copy of an executable's 64-byte IMAGE_DOS_HEADER (zeroed until loaded).
class ExeDosHeader {
public:
    void load(const unsigned char *bytes);
    const unsigned char *bytes() const { return m_bytes; }
    uint16_t signature() const;
    // Where the NT headers start (e_lfanew).
    uint32_t ntHeadersOffset() const;

private:
    unsigned char m_bytes[pe::kDosHeaderSize] = {};
};

} // namespace vantrel
