/*
 * Checks a signed 64-bit value held as two unsigned 32-bit halves, low half first, together with
 * its decimal reading and writing. The tables lean on the places where the halves meet and on both
 * ends of the range. Parsing is tested on its own first, and then used to read back what the
 * writer produced.
 */
#include "foundation/core/vt64.h"
#include "foundation/text/StringBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>

using vantrel::vt64;

TEST(vt64, HalvesAndValue) {
    struct Case {
        const char *what;
        uint32_t low, high;
        int64_t value;
    };
    // The sign lives in the high half alone: high 0xFFFFFFFF with low 0 is -1 * 2^32. The low half
    // has to be widened without sign, or 0xFFFFFFFF with high 0 would turn into -1.
    const Case cases[] = {
        {"zero", 0, 0, 0},
        {"all ones is -1", 0xFFFFFFFFu, 0xFFFFFFFFu, -1},
        {"low half only stays positive", 0xFFFFFFFFu, 0, 4294967295LL},
        {"2^32", 0, 1, 4294967296LL},
        {"-2^32", 0, 0xFFFFFFFFu, -4294967296LL},
        {"max", 0xFFFFFFFFu, 0x7FFFFFFFu, INT64_MAX},
        {"min", 0, 0x80000000u, INT64_MIN},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vt64::toInt64(c.low, c.high), c.value);
        // Starting from 1 shows a half that was never written, as in the zero case.
        uint32_t low = 1, high = 1;
        vt64::toDwords(c.value, low, high);
        EXPECT_EQ(low, c.low);
        EXPECT_EQ(high, c.high);
    }
}

TEST(vt64, ParseDecimal) {
    struct Case {
        const char *what;
        const char *text;
        int64_t value;
    };
    // The smallest value has a magnitude one larger than INT64_MAX, so it cannot be read as a
    // positive int64_t and then negated.
    const Case cases[] = {
        {"minus one", "-1", -1},
        {"zero", "0", 0},
        {"leading whitespace and plus", " \t\n+42", 42},
        {"stops at the first non-digit", "-17xyz", -17},
        {"beyond 32 bits", "4294967296", 4294967296LL},
        {"max", "9223372036854775807", INT64_MAX},
        {"one past max saturates", "9223372036854775808", INT64_MAX},
        {"far past max saturates", "123456789012345678901234567890", INT64_MAX},
        {"min", "-9223372036854775808", INT64_MIN},
        {"one below min saturates", "-9223372036854775809", INT64_MIN},
        {"far below min saturates", "-99999999999999999999", INT64_MIN},
        {"leading zeros", "-0000000000000000000000012", -12},
        {"no digits", "abc", 0},
        {"sign alone", "-", 0},
        {"space after sign", "- 5", 0},
        {"empty", "", 0},
        {"null", nullptr, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Text without digits has to store zero, not leave these sevens in place.
        uint32_t low = 7, high = 7;
        vt64::parseDecimal(c.text, low, high);
        EXPECT_EQ(vt64::toInt64(low, high), c.value);
    }
    uint32_t low = 0, high = 0;
    vt64::parseDecimal("-1", low, high);
    EXPECT_EQ(low, 0xFFFFFFFFu);
    EXPECT_EQ(high, 0xFFFFFFFFu);
}

TEST(vt64, AppendDecimalRoundTrips) {
    struct Case {
        const char *what;
        int64_t value;
        const char *text;
    };
    const Case cases[] = {
        {"zero", 0, "0"},
        {"minus one", -1, "-1"},
        {"2^32 - 1", 4294967295LL, "4294967295"},
        {"2^32", 4294967296LL, "4294967296"},
        {"-2^32", -4294967296LL, "-4294967296"},
        {"large", 1234567890123456789LL, "1234567890123456789"},
        {"max", INT64_MAX, "9223372036854775807"},
        {"min", INT64_MIN, "-9223372036854775808"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t low = 0, high = 0;
        vt64::toDwords(c.value, low, high);
        // The prefix shows that the number is appended and the earlier text kept.
        vantrel::StringBuffer sb("n=");
        vt64::appendDecimal(low, high, sb);
        EXPECT_STREQ(sb.getString(), (std::string("n=") + c.text).c_str());

        uint32_t backLow = 0, backHigh = 0;
        // The offset of 2 steps over the "n=" prefix.
        vt64::parseDecimal(sb.getString() + 2, backLow, backHigh);
        EXPECT_EQ(backLow, low);
        EXPECT_EQ(backHigh, high);
    }
}
