/*
 * Checks the starting values of ZipCryptParams and that assign makes a copy which later changes to
 * the source don't reach.
 */
#include "compress/zip/ZipCryptParams.h"

#include <gtest/gtest.h>

using vantrel::ZipCryptParams;

TEST(ZipCryptParams, StartsEmptyAndAssignCopiesIndependently) {
    ZipCryptParams a;
    EXPECT_EQ(a.encryption, 0);
    EXPECT_EQ(a.keyLength, 0);
    EXPECT_EQ(a.passwordProtect, 0);
    EXPECT_EQ(a.crc, 0u);
    EXPECT_EQ(a.password.getSize(), 0);
    EXPECT_FALSE(a.traditionalEncryption());

    a.encryption = 4;
    a.keyLength = 256;
    a.passwordProtect = 1;
    a.crc = 0xDEADBEEF;
    a.password.setString("secret");
    // Traditional encryption applies only without another kind.
    EXPECT_FALSE(a.traditionalEncryption());

    ZipCryptParams b;
    b.assign(a);
    EXPECT_EQ(b.encryption, 4);
    EXPECT_EQ(b.keyLength, 256);
    EXPECT_EQ(b.passwordProtect, 1);
    EXPECT_EQ(b.crc, 0xDEADBEEFu);
    EXPECT_STREQ(b.password.getString(), "secret");
    a.password.setString("changed");
    EXPECT_STREQ(b.password.getString(), "secret");
    // Assigning an object to itself must keep the password, which clearing the target before
    // copying would lose.
    b.assign(b);
    EXPECT_STREQ(b.password.getString(), "secret");
    // passwordProtect is still 1 from the copy, so clearing encryption alone turns the answer to
    // true.
    b.encryption = 0;
    EXPECT_TRUE(b.traditionalEncryption());
}
