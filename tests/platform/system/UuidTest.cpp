/*
 * Generates 1000 UUID texts and checks each one's length, dashes, lower-case digits, version and
 * variant, then that all differ.
 */
#include "platform/system/Uuid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

TEST(Uuid, RandomUuidTextForm) {
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        char text[37];
        // Filled with non-zero bytes, so strlen gives 36 only if the call itself writes the
        // terminating zero.
        std::memset(text, 'x', sizeof text);
        vantrel::platform::newUuidText(text);
        ASSERT_EQ(std::strlen(text), 36u);
        for (int k = 0; k < 36; ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23)
                ASSERT_EQ(text[k], '-') << text;
            else
                ASSERT_TRUE(std::strchr("0123456789abcdef", text[k])) << text;
        }
        // RFC 4122 version 4, variant 10xx.
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_TRUE(std::strchr("89ab", text[19])) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 1000u);
}
