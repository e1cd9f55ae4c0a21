/*
 * Exercises the class that lifts double-quoted stretches out of a header field's text and leaves
 * numbered placeholders behind. A call to setString fills the list of contents and the rewritten
 * text; getParam reads the contents by index and restoreParams puts them back into a buffer the
 * caller hands in. The placeholder form depends on the input, so restoring and placeholderAt go by
 * the object's last setString. The tests compare exact texts, then complete round trips, then
 * single positions.
 */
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
    // The opening takes one '[' more than the longest run of '[' after a '<' in the input, and at
    // least two. With "<[[[[0]]>" in the input the run is four, so the placeholder is "<[[[[[0]]>"
    // with five.
    const Case cases[] = {
        {"two stretches, the first with a ';'",
         "text/plain; name=\"a;b.txt\"; x=\"c d\"",
         "text/plain; name=<[[0]]>; x=<[[1]]>",
         {"a;b.txt", "c d"}},
        {"empty stretch", "a=\"\"", "a=<[[0]]>", {""}},
        {"CR and LF close a stretch", "a=\"b\rc=\"d\ne", "a=<[[0]]>c=<[[1]]>e", {"b", "d"}},
        {"a stretch left open drops its bytes", "a=\"bc", "a=<[[", {}},
        {"no quotes", "multipart/mixed; boundary=x", "multipart/mixed; boundary=x", {}},
        {"input holding the opening gets a longer one",
         "name=\"<[[1]]>\"; x=\"y z\"",
         "name=<[[[0]]>; x=<[[[1]]>",
         {"<[[1]]>", "y z"}},
        {"longer than the longest run, wherever it stands",
         "a=<[[[[0]]>; b=\"<[x\"",
         "a=<[[[[0]]>; b=<[[[[[0]]>",
         {"<[x"}},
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
        // An index one past the end and a negative one both give null, while an empty stretch
        // gives "".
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

    // The contents go back into the buffer passed in; the object's own text must keep its
    // placeholders, as the second round starts from it again.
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

// Values whose text looks like a placeholder come back exactly, and only true placeholders are
// taken for one.
TEST(ParamString, InputTextNeverPassesForAPlaceholder) {
    struct Input {
        const char *in;
        std::vector<std::string> params;
    };
    // In the second input the longest run is three, so the placeholders open with four brackets
    // and the unquoted "<[[1]]>" stays plain text.
    const Input inputs[] = {
        {"multipart/mixed; boundary=\"b1 x\"; name=\"a <[[1]]> b\"", {"b1 x", "a <[[1]]> b"}},
        {"x; a=\"<[[0]]>\"; b=<[[1]]>; c=\"<[[[2]]>\"; d=\"q r\"", {"<[[0]]>", "<[[[2]]>", "q r"}},
        {"x; a=\"<\"[[0]]>; b=\"2\"", {"<", "2"}},
    };
    for (const auto &c : inputs) {
        SCOPED_TRACE(c.in);
        ParamString ps;
        ps.setString(c.in);
        ASSERT_EQ(ps.getNumParams(), static_cast<int>(c.params.size()));
        for (size_t i = 0; i < c.params.size(); ++i)
            EXPECT_STREQ(ps.getParam(static_cast<int>(i)), c.params[i].c_str());
        StringBuffer back(ps.getString());
        ps.restoreParams(back, true);
        EXPECT_STREQ(back.getString(), c.in);
        // Every placeholder in the text is one of the stretches, in order.
        int next = 0;
        for (const char *p = ps.getString(); *p; ++p) {
            size_t length = 0;
            const int index = ps.placeholderAt(p, &length);
            if (index >= 0) {
                EXPECT_EQ(index, next++);
                // Steps to the placeholder's last byte, and the loop's ++p then lands just after
                // it. For "<[[0]]>" that is 6 plus 1.
                p += length - 1;
            }
        }
        EXPECT_EQ(next, ps.getNumParams());
    }

    // A restored content is not searched again: "<[[1]]>" inside parameter 0 stays.
    ParamString ps;
    // Content 0 is "x<[", and the text after it starts with "[1]]>". Joined without quotes they
    // spell placeholder 1, which must not turn into "y".
    ps.setString("a=\"x<[\"[1]]>; b=\"y\"");
    StringBuffer bare(ps.getString());
    ps.restoreParams(bare, false);
    EXPECT_STREQ(bare.getString(), "a=x<[[1]]>; b=y");

    struct Case {
        const char *what;
        const char *at;
        int index;
        size_t length;
    };
    // Two contents make 0 and 1 the valid indexes, and the shortest opening gives a length of 3 +
    // 1 + 3 = 7.
    ps.setString("a=\"1\"; b=\"2\"");
    const Case cases[] = {
        {"first", "<[[0]]>; rest", 0, 7},
        {"second", "<[[1]]>", 1, 7},
        {"out of range", "<[[2]]>", -1, 0},
        {"no number", "<[[]]>", -1, 0},
        {"bare opening of a stretch left open", "<[[", -1, 0},
        {"no closing", "<[[0]>", -1, 0},
        {"other text", "x", -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        size_t length = 0;
        EXPECT_EQ(ps.placeholderAt(c.at, &length), c.index);
        EXPECT_EQ(length, c.length);
    }
    EXPECT_EQ(ps.placeholderAt(nullptr), -1);
}
