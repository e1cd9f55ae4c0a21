#pragma once
#include <cstdint>

namespace vantrel {

class StringBuffer;

// 64-bit integers passed as low and high 32-bit halves.
class vt64 {
public:
    virtual ~vt64() = default;

    static int64_t toInt64(uint32_t low, uint32_t high);
    static void toDwords(int64_t value, uint32_t &low, uint32_t &high);
    // Appends the signed decimal text of the value.
    static void appendDecimal(uint32_t low, uint32_t high, StringBuffer &out);
    // Reads a leading signed decimal number (0 when there is none); saturates on overflow.
    static void parseDecimal(const char *text, uint32_t &low, uint32_t &high);
};

} // namespace vantrel
