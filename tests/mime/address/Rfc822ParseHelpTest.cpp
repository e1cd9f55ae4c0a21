/*
 * Checks the two clean-up steps for address headers: joining folded lines and removing
 * parenthesised comments. Both get the same raw input and are compared separately, so neither
 * relies on the other having run.
 */
#include "mime/address/Rfc822ParseHelp.h"
#include "foundation/text/StringBuffer.h"

#include <gtest/gtest.h>

using vantrel::Rfc822ParseHelp;
using vantrel::StringBuffer;

TEST(Rfc822ParseHelp, UnfoldAndStripComments) {
    struct Case {
        const char *what;
        const char *in;
        const char *unfolded;
        // Nesting is counted, so "x (a (b) c) y" loses everything up to the outer closing
        // parenthesis and keeps the blanks on both sides. An escaped parenthesis is copied out
        // even from within a comment.
        const char *uncommented;
    };
    const Case cases[] = {
        {"fold with a TAB reads as a blank", "a@b.c,\r\n\td@e.f", "a@b.c, d@e.f",
         "a@b.c,\r\n\td@e.f"},
        {"fold with a blank keeps it", "a\r\n b", "a b", "a\r\n b"},
        {"bare line ends go", "a\nb\rc", "abc", "a\nb\rc"},
        {"comment after the address", "a@b.c (John)", "a@b.c (John)", "a@b.c "},
        {"nested comments", "x (a (b) c) y", "x (a (b) c) y", "x  y"},
        {"escaped parenthesis inside a comment is copied", "x (a\\) b) y", "x (a\\) b) y",
         "x \\) y"},
        {"stray closing parenthesis stays", "a) b", "a) b", "a) b"},
        {"unclosed comment drops the rest", "a (b", "a (b", "a "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StringBuffer in(c.in);
        // Starting with "old" shows that the output is replaced, not extended; the second call
        // likewise finds the first call's text in it.
        StringBuffer out("old");
        Rfc822ParseHelp::unfold(in, out);
        EXPECT_STREQ(out.getString(), c.unfolded);
        Rfc822ParseHelp::stripComments(in, out);
        EXPECT_STREQ(out.getString(), c.uncommented);
    }
}
