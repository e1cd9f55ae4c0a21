/*
 * Converts between signed 64-bit values, pairs of 32-bit halves and decimal text. The text
 * routines go through toInt64 and toDwords, so the halves carry two's-complement bits: -1 is
 * 0xFFFFFFFF in both.
 */
#include "foundation/core/vt64.h"

#include "foundation/text/StringBuffer.h"

#include <charconv>
#include <cstdint>

namespace vantrel {

int64_t vt64::toInt64(uint32_t low, uint32_t high) {
    return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

void vt64::toDwords(int64_t value, uint32_t &low, uint32_t &high) {
    uint64_t bits = static_cast<uint64_t>(value);
    low = static_cast<uint32_t>(bits);
    high = static_cast<uint32_t>(bits >> 32);
}

void vt64::appendDecimal(uint32_t low, uint32_t high, StringBuffer &out) {
    // The longest text, -9223372036854775808, has 20 characters, so it fits with room for the
    // terminator.
    char text[24];
    auto result = std::to_chars(text, text + sizeof(text) - 1, toInt64(low, high));
    *result.ptr = 0;
    out.append(text);
}

void vt64::parseDecimal(const char *text, uint32_t &low, uint32_t &high) {
    int64_t value = 0;
    if (text) {
        const char *p = text;
        while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
            ++p;
        bool negative = false;
        if (*p == '+' || *p == '-')
            negative = *p++ == '-';
        // The magnitude saturates at the largest value of its sign.
        const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
        uint64_t magnitude = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            uint64_t digit = static_cast<uint64_t>(*p - '0');
            // Tested before multiplying, so the product cannot pass the limit. For a positive
            // 922337203685477580 followed by 8, the right side is 922337203685477579, so the value
            // saturates.
            if (magnitude > (limit - digit) / 10) {
                magnitude = limit;
                break;
            }
            magnitude = magnitude * 10 + digit;
        }
        // Negating as unsigned lets a magnitude of 2^63 become the smallest int64_t without signed
        // overflow.
        value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    }
    toDwords(value, low, high);
}

} // namespace vantrel
