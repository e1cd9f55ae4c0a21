// Mail filter expressions: comparisons of header fields and the body with texts.
#pragma once
#include "foundation/text/StringBuffer.h"

#include <memory>
#include <vector>

namespace vantrel {

class ExpressionTermSource;
class ExpressionToken;

// A boolean expression over the terms of a source (an e-mail: "body" and header field names),
// for instance `Subject like "*offer*" or not (From contains "example.test")`. The text is
// tokenised and evaluated by shift/reduce; logical operators combine left to right as they are
// met, a negation binds to the value or the parenthesised group right after it, and every
// comparison is textual and blind to ASCII case. A text that does not reduce to one token
// still gives a result: the truth of the token at the bottom of the stack.
class Expression {
public:
    explicit Expression(const char *text);
    virtual ~Expression();

    // With the trace on, evaluate appends each step to its trace buffer.
    void setTrace(bool on) { m_trace = on; }
    bool evaluate(ExpressionTermSource &source, StringBuffer &trace);

    // The tokens of a text (parentheses not balanced here).
    static void tokenize(const char *text, std::vector<std::unique_ptr<ExpressionToken>> &out);
    // Whether two values compare as the comparison token's kind says.
    static bool compare(int32_t kind, const StringBuffer &left, const StringBuffer &right,
                        bool rightIsTerm);

private:
    bool m_trace = false;
    StringBuffer m_text;
};

} // namespace vantrel
