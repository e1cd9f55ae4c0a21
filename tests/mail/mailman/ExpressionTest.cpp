// Filter expressions: tokenising, shift/reduce, textual comparisons and the trace.
#include "mail/mailman/Expression.h"

#include "mail/mailman/ExpressionToken.h"
#include "mime/email/ExpressionTermSource.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

using namespace vantrel;

namespace {

// Terms from a table; names are compared as given.
class Terms : public ExpressionTermSource {
public:
    explicit Terms(std::map<std::string, std::string> values) : m_values(std::move(values)) {}
    // An unknown name leaves the output untouched, so to the evaluator a missing term and an empty
    // one look the same.
    void getTermValue(const char *name, StringBuffer &out) override {
        const auto it = m_values.find(name);
        if (it != m_values.end())
            out.append(it->second.c_str());
    }

private:
    std::map<std::string, std::string> m_values;
};

// A fresh source and expression are used for each call, so no case can affect another. The trace
// buffer is required by evaluate() but is not examined here.
bool eval(const char *text, std::map<std::string, std::string> terms) {
    Terms source(std::move(terms));
    StringBuffer trace;
    return Expression(text).evaluate(source, trace);
}

// Tokens are written as their kind, with the text in brackets if there is any, and each is
// followed by a space; the expected texts therefore end in a space too.
std::string tokens(const char *text) {
    std::vector<std::unique_ptr<ExpressionToken>> list;
    Expression::tokenize(text, list);
    std::string out;
    for (const auto &t : list) {
        out += ExpressionToken::kindName(t->getKind());
        if (t->getText().getSize())
            out += std::string("(") + t->getText().getString() + ")";
        out += " ";
    }
    return out;
}

} // namespace

// Keywords match in either case and need no word boundary, so "Organization" becomes OR and
// "ganization". Inside a term they are not looked for: "x=1&&y" stays whole. A backslash is
// dropped from a term, but the space or bracket after it still separates, while in a literal it
// does protect a quote.
TEST(Expression, Tokens) {
    const struct {
        const char *text;
        const char *tokens;
    } cases[] = {
        {"Subject=offer", "TOK_TERM(Subject=offer) "},
        {"Organization", "TOK_OR TOK_TERM(ganization) "},
        {"andy || NOTE", "TOK_AND TOK_TERM(y) TOK_OR TOK_NEGATE TOK_TERM(E) "},
        {"a <= b >= c != d <> e ! f", "TOK_TERM(a) TOK_LTE TOK_TERM(b) TOK_GTE TOK_TERM(c) TOK_NE "
                                       "TOK_TERM(d) TOK_NE TOK_TERM(e) TOK_NEGATE TOK_TERM(f) "},
        {"x LIKE \"a\\\"b\" CONTAINS(y)", "TOK_TERM(x) TOK_LIKE TOK_LITERAL(a\"b) TOK_CONTAINS "
                                           "TOK_LPAREN TOK_TERM(y) TOK_RPAREN "},
        {"\"unclosed literal", "TOK_LITERAL(unclosed literal) "},
        {"a\\ b\\(c", "TOK_TERM(a) TOK_TERM(b) TOK_LPAREN TOK_TERM(c) "},
        {"we\\ird \\x", "TOK_TERM(weird) TOK_TERM(x) "},
        {" \t\r\n", ""},
        {"x=1&&y", "TOK_TERM(x=1&&y) "},
    };
    for (const auto &c : cases)
        EXPECT_EQ(tokens(c.text), c.tokens) << c.text;
}

TEST(Expression, Results) {
    // The values probe what counts as true for a lone term: empty and "0" are false, while "12abc"
    // is true. The name "Subject=offer" exists because an equals sign without spaces belongs to
    // the term, so that case looks up a name and compares nothing.
    const std::map<std::string, std::string> mail = {
        {"Subject", "Great OFFER today"}, {"From", "a@example.test"}, {"Count", "70"},
        {"Zero", "0"}, {"Num", "12abc"}, {"Empty", ""}, {"Under", "_x"},
        {"Subject=offer", "whole name"}};
    // Comparison is by text, not by number: "70" is greater than "500" because 7 follows 5. Case
    // is ignored by folding to lower case, which "_x" reveals: the underscore sorts after "A" but
    // before "a", and it is less than both here. A negation takes the nearest value, so "not From
    // = ..." differs from the bracketed form. Unbalanced brackets are tolerated.
    const struct {
        const char *text;
        bool result;
    } cases[] = {
        {"", false},
        {"   ", false},
        {"Subject", true},
        {"Missing", false},
        {"Empty", false},
        {"Zero", false},
        {"Num", true},
        {"Subject like \"*offer*\"", true},
        {"Subject like \"*bargain*\"", false},
        {"Subject like \"great offer today\"", true},
        {"Subject like \"great offer\"", false},
        {"Subject like Subject", true},
        {"Subject contains \"OFFER\"", true},
        {"Subject contains \"\"", false},
        {"Empty contains \"a\"", false},
        {"Subject=offer", true},
        {"Organization", false},
        {"From = \"A@EXAMPLE.TEST\"", true},
        {"From != \"a@example.test\"", false},
        {"Count > \"500\"", true},
        {"Count < \"500\"", false},
        {"Count >= \"70\"", true},
        {"Count <= \"69\"", false},
        {"\"9\" > \"10\"", true},
        {"Under < \"A\"", true},
        {"Under < \"a\"", true},
        {"From = \"a@example.test\" and Count = \"1\"", false},
        {"From = \"a@example.test\" or Count = \"1\"", true},
        {"Count = \"1\" or From = \"x\" and Subject", false},
        {"(Count = \"1\" or Subject contains \"offer\") and From contains \"example\"", true},
        {"From = \"a@example.test\" and Subject", true},
        {"From = \"x\" and Subject", false},
        {"not Subject", false},
        {"not Missing", true},
        {"!\"literal\"", true},
        {"not (From = \"x\")", true},
        {"not From = \"x\"", false},
        {"(From = \"a@example.test\"", true},
        {"From = \"a@example.test\")", true},
        {"()", false},
        {"() Subject", true},
        {"(((Subject)))", true},
        {"\"literal\"", false},
        {"Subject and", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(eval(c.text, mail), c.result) << c.text;
}

TEST(Expression, TraceTexts) {
    Terms source({{"Subject", "Hi there"}, {"From", "x@y.test"}});
    // The closing bracket for the group is left out on purpose, so that the trace has to show the
    // repaired text beside the original.
    Expression expression("not (Subject like \"hi*\" and From contains \"z\"");
    expression.setTrace(true);
    StringBuffer trace;
    EXPECT_TRUE(expression.evaluate(source, trace));
    EXPECT_STREQ(trace.getString(),
                 "expression: not (Subject like \"hi*\" and From contains \"z\"\n"
                 "balanced expression: not (Subject like \"hi*\" and From contains \"z\")\n"
                 "TOK_NEGATE: \n"
                 "TOK_LPAREN: \n"
                 "TOK_TERM: Subject\n"
                 "TOK_LIKE: \n"
                 "TOK_LITERAL: hi*\n"
                 "TOK_AND: \n"
                 "TOK_TERM: From\n"
                 "TOK_CONTAINS: \n"
                 "TOK_LITERAL: z\n"
                 "TOK_RPAREN: \n"
                 "BEGIN SHIFT/REDUCE PHASE\n"
                 "evaluating: Subject like hi*\n"
                 "result = TRUE\n"
                 "reduced {value} {binop} {value}\n"
                 "evaluating: From contains z\n"
                 "result = FALSE\n"
                 "reduced {value} {binop} {value}\n"
                 "evaluating: TRUE AND FALSE\n"
                 "reduced {logical-value} {logical-op} {logical-value}\n"
                 "reduced {lparen} {value} {rparen}\n"
                 "evaluating: !\n"
                 "result = TRUE\n"
                 "reduced {negation} {value}\n"
                 "expression evaluates to TRUE\n");
}
