#include "mime/header/ParamString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using vantrel::ParamString;
using vantrel::StringBuffer;

TEST(ParamString, QuotedStretchesStandAsPlaceholders) {
    struct Case {
        const char *what;
        const char *in;
        const char *text;
        std::vector<std::string> params;
    };
    const Case cases[] = {
        {"two stretches, the first with a ';'",
         "text/plain; name=\"a;b.txt\"; x=\"c d\"",
         "text/plain; name=<[[0]]>; x=<[[1]]>",
         {"a;b.txt", "c d"}},
        {"empty stretch", "a=\"\"", "a=<[[0]]>", {""}},
        {"CR and LF close a stretch", "a=\"b\rc=\"d\ne", "a=<[[0]]>c=<[[1]]>e", {"b", "d"}},
        {"a stretch left open drops its bytes", "a=\"bc", "a=<[[", {}},
        {"no quotes", "multipart/mixed; boundary=x", "multipart/mixed; boundary=x", {}},
        {"input that looks like a placeholder is kept",
         "name=\"<[[1]]>\"; x=\"y\"",
         "name=\"<[[1]]>\"; x=\"y\"",
         {}},
        {"empty", "", "", {}},
        {"null", nullptr, "", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ParamString ps;
        ps.setString(c.in);
        EXPECT_STREQ(ps.getString(), c.text);
        ASSERT_EQ(ps.getNumParams(), static_cast<int>(c.params.size()));
        for (size_t i = 0; i < c.params.size(); ++i)
            EXPECT_STREQ(ps.getParam(static_cast<int>(i)), c.params[i].c_str());
        EXPECT_EQ(ps.getParam(ps.getNumParams()), nullptr);
        EXPECT_EQ(ps.getParam(-1), nullptr);
    }
}

TEST(ParamString, RestoresPlaceholdersWithOrWithoutQuotes) {
    ParamString ps;
    // Eleven stretches, so that placeholder 1 and placeholder 10 both occur.
    std::string in = "v";
    for (int i = 0; i <= 10; ++i)
        in += ";p" + std::to_string(i) + "=\"" + std::to_string(i) + " x\"";
    ps.setString(in.c_str());
    ASSERT_EQ(ps.getNumParams(), 11);

    StringBuffer quoted(ps.getString());
    ps.restoreParams(quoted, true);
    EXPECT_EQ(std::string(quoted.getString()), in);

    StringBuffer bare(ps.getString());
    ps.restoreParams(bare, false);
    std::string expected = "v";
    for (int i = 0; i <= 10; ++i)
        expected += ";p" + std::to_string(i) + "=" + std::to_string(i) + " x";
    EXPECT_EQ(std::string(bare.getString()), expected);

    // A second setString starts afresh.
    ps.setString("a=\"b\"");
    EXPECT_EQ(ps.getNumParams(), 1);
    EXPECT_STREQ(ps.getParam(0), "b");
}
