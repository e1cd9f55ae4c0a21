/*
 * Checks that LoginInfo turns domain, user and password into one string of base64 fields joined by
 * commas, and reads such a string back, including incomplete ones.
 */
#include "crypto/certs/LoginInfo.h"

#include <gtest/gtest.h>

using namespace vantrel;

TEST(LoginInfo, SerialisedFormRoundTrips) {
    struct Case {
        const char *domain, *user, *password, *serialized;
    };
    // Base64 has no comma in its alphabet, so the comma in "pa,ss" is hidden by the encoding and
    // does not split the field. Three empty fields still leave their two separators.
    const Case cases[] = {
        {"d", "u", "p", "ZA==,dQ==,cA=="},
        {"", "", "", ",,"},
        {"CORP", "jane.doe", "pa,ss", "Q09SUA==,amFuZS5kb2U=,cGEsc3M="},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.serialized);
        LoginInfo set(c.domain, c.user, c.password);
        EXPECT_STREQ(set.getSerialized(), c.serialized);
        LoginInfo read(c.serialized);
        EXPECT_STREQ(read.getDomain(), c.domain);
        EXPECT_STREQ(read.getUser(), c.user);
        EXPECT_STREQ(read.getPassword(), c.password);
    }
}

TEST(LoginInfo, MissingPiecesStayEmpty) {
    struct Case {
        const char *serialized, *domain, *user, *password;
    };
    const Case cases[] = {
        {"ZA==", "d", "", ""},
        {"ZA==,dQ==", "d", "u", ""},
        {",dQ==", "", "u", ""},
        {"", "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.serialized);
        LoginInfo info;
        info.setSerialized(c.serialized);
        // The text comes back as it was given: "ZA==" is not filled up to "ZA==,,".
        EXPECT_STREQ(info.getSerialized(), c.serialized);
        EXPECT_STREQ(info.getDomain(), c.domain);
        EXPECT_STREQ(info.getUser(), c.user);
        EXPECT_STREQ(info.getPassword(), c.password);
    }
}

TEST(LoginInfo, ClearEmptiesEverything) {
    LoginInfo info("d", "u", "secret");
    info.clear();
    EXPECT_STREQ(info.getDomain(), "");
    EXPECT_STREQ(info.getUser(), "");
    EXPECT_STREQ(info.getPassword(), "");
    // Cleared means no text at all, unlike three empty fields, which serialise to ",,".
    EXPECT_STREQ(info.getSerialized(), "");
}
