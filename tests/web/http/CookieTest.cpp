/*
 * Exercises Cookie through its public setters and getters: first the list of name and value pairs,
 * then the single attributes and their reset. Pairs keep the order in which their names were first
 * set, and out-of-range reads must fail and empty the output.
 */
#include "web/http/Cookie.h"

#include <gtest/gtest.h>

#include <string>

using vantrel::Cookie;
using vantrel::StringBuffer;

namespace {

std::string pairAt(const Cookie &cookie, int index) {
    StringBuffer name;
    StringBuffer value;
    if (!cookie.getNameAt(index, name) || !cookie.getValueAt(index, value))
        return "<none>";
    return std::string(name.getString()) + "=" + value.getString();
}

} // namespace

TEST(Cookie, PairsAreReplacedByNameIgnoringCase) {
    Cookie cookie;
    EXPECT_EQ(cookie.getNumPairs(), 0);
    cookie.setNameValue("SID", "1");
    cookie.setNameValue("lang", "en");
    // Replaces the value of "SID" in place, so the four calls leave three pairs.
    cookie.setNameValue("sid", "2");
    // A null value is stored as an empty one.
    cookie.setNameValue("empty", nullptr);
    ASSERT_EQ(cookie.getNumPairs(), 3);
    // The first pair keeps its name as first written.
    EXPECT_EQ(pairAt(cookie, 0), "SID=2");
    EXPECT_EQ(pairAt(cookie, 1), "lang=en");
    EXPECT_EQ(pairAt(cookie, 2), "empty=");

    // Filled beforehand, so the checks prove that a failed read clears the buffer.
    StringBuffer out("stale");
    EXPECT_FALSE(cookie.getNameAt(3, out));
    EXPECT_STREQ(out.getString(), "");
    out.setString("stale");
    EXPECT_FALSE(cookie.getValueAt(-1, out));
    EXPECT_STREQ(out.getString(), "");
}

// Each attribute is first seen with a non-default value, so the checks after clear() can't pass by
// accident.
TEST(Cookie, ClearResetsEveryMember) {
    Cookie cookie;
    cookie.setNameValue("a", "b");
    cookie.setDomain(".example.com");
    cookie.setPath("/docs");
    cookie.setExpire("Wed, 09 Jun 2021 10:18:14 GMT");
    cookie.setVersion(1);
    cookie.setSecure(1);
    cookie.setDiscard(1);
    cookie.setMaxAge(3600);
    EXPECT_STREQ(cookie.getDomain(), ".example.com");
    EXPECT_STREQ(cookie.getPath(), "/docs");
    EXPECT_STREQ(cookie.getExpire(), "Wed, 09 Jun 2021 10:18:14 GMT");
    EXPECT_EQ(cookie.getVersion(), 1);
    EXPECT_EQ(cookie.getSecure(), 1);
    EXPECT_EQ(cookie.getDiscard(), 1);
    EXPECT_EQ(cookie.getMaxAge(), 3600);

    cookie.clear();
    EXPECT_EQ(cookie.getNumPairs(), 0);
    EXPECT_STREQ(cookie.getDomain(), "");
    EXPECT_STREQ(cookie.getPath(), "");
    EXPECT_STREQ(cookie.getExpire(), "");
    EXPECT_EQ(cookie.getVersion(), 0);
    EXPECT_EQ(cookie.getSecure(), 0);
    EXPECT_EQ(cookie.getDiscard(), 0);
    EXPECT_EQ(cookie.getMaxAge(), 0);
    cookie.setDomain(nullptr);
    EXPECT_STREQ(cookie.getDomain(), "");
}
