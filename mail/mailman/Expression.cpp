/*
 * Evaluates a filter expression against a term source by cutting the text into tokens and reducing
 * them on a stack. evaluate first evens out the parentheses, lets tokenize build the whole token
 * list, then passes the tokens one at a time to an Evaluator, whose push reduces the top of the
 * stack as far as it will go before the next token arrives. A comparison fetches both values from
 * the source, goes through compare and returns to the stack as a TRUE or FALSE token. The truth of
 * the bottom token is the answer.
 */
#include "mail/mailman/Expression.h"

#include "foundation/text/StringFunctions.h"
#include "mail/mailman/ExpressionToken.h"
#include "mime/email/ExpressionTermSource.h"

#include <cstring>

namespace vantrel {

namespace {

using Token = ExpressionToken;
using TokenList = std::vector<std::unique_ptr<ExpressionToken>>;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Operators are not in this set, so they do not end a term: a=b is one term, while a = b gives
// three tokens.
bool endsTerm(char c) {
    return isSpace(c) || c == '(' || c == ')';
}

unsigned char lower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// Whether `p` starts with the lower-case keyword, ignoring ASCII case.
bool startsWithKeyword(const char *p, const char *keyword) {
    for (; *keyword; ++p, ++keyword) {
        // The end of the text also counts as a mismatch, because its zero byte differs from the
        // keyword's character; the scan therefore does not run past a short text.
        if (lower(static_cast<unsigned char>(*p)) != static_cast<unsigned char>(*keyword))
            return false;
    }
    return true;
}

// Orders by unsigned byte after folding A to Z, so bytes from 0x80 up sort behind ASCII. Digits
// are compared as characters: "10" comes before "9", because '1' is less than '9'.
int compareNoCase(const char *a, const char *b) {
    for (;; ++a, ++b) {
        const unsigned char x = lower(static_cast<unsigned char>(*a));
        const unsigned char y = lower(static_cast<unsigned char>(*b));
        if (x != y)
            return x < y ? -1 : 1;
        if (!x)
            return 0;
    }
}

const char *operatorText(int32_t kind) {
    switch (kind) {
    case Token::kLike:
        return " like ";
    case Token::kContains:
        return " contains ";
    case Token::kEquals:
        return " = ";
    case Token::kNotEqual:
        return " != ";
    case Token::kGreater:
        return " > ";
    case Token::kLess:
        return " < ";
    case Token::kGreaterOrEqual:
        return " >= ";
    case Token::kLessOrEqual:
        return " <= ";
    default:
        return " ";
    }
}

const char *truthText(bool value) {
    return value ? "TRUE" : "FALSE";
}

struct Keyword {
    const char *text;
    int32_t kind;
};

// In the order they are tried; each is recognised by its first characters alone.
constexpr Keyword kKeywords[] = {
    {"like", Token::kLike},      {"contains", Token::kContains}, {"not", Token::kNegate},
    {"or", Token::kOr},          {"||", Token::kOr},             {"and", Token::kAnd},
    {"&&", Token::kAnd},         {"<=", Token::kLessOrEqual},    {">=", Token::kGreaterOrEqual},
    {"!=", Token::kNotEqual},    {"!", Token::kNegate},          {"<>", Token::kNotEqual},
    {"=", Token::kEquals},       {">", Token::kGreater},         {"<", Token::kLess},
};

// Holds the stack of one evaluation. The source and the trace buffer are borrowed and must outlive
// it; a null trace buffer turns tracing off.
class Evaluator {
public:
    Evaluator(ExpressionTermSource &source, StringBuffer *trace) : m_source(source), m_trace(trace) {}

    void trace(const char *a, const char *b = "", const char *c = "", const char *d = "",
               const char *e = "") {
        if (!m_trace)
            return;
        for (const char *part : {a, b, c, d, e})
            m_trace->append(part);
        m_trace->appendChar('\n');
    }

    // One reduction at the top of the stack; 0 none, 1 done (try again), 2 done (stop).
    int reduceOnce() {
        const size_t n = m_stack.size();
        if (n >= 3) {
            // These references point into tokens the stack owns. replaceTop and resize destroy
            // those tokens, so text, kinds and values have to be read before either is called.
            Token &a = *m_stack[n - 3];
            Token &b = *m_stack[n - 2];
            Token &c = *m_stack[n - 1];
            if (a.getKind() == Token::kLeftParen && (b.isValue() || b.isBoolean()) &&
                c.getKind() == Token::kRightParen) {
                // Taken out before the resize, which would otherwise destroy the value together
                // with its parentheses.
                std::unique_ptr<Token> middle = std::move(m_stack[n - 2]);
                m_stack.resize(n - 3);
                m_stack.push_back(std::move(middle));
                trace("reduced {lparen} {value} {rparen}");
                return 1;
            }
            // Both sides are already evaluated here, so nothing is short-circuited, and "and" has
            // no precedence over "or": TRUE or FALSE and FALSE becomes TRUE and FALSE, which is
            // FALSE.
            if (a.isBoolean() && b.isLogical() && c.isBoolean()) {
                const bool left = a.getKind() == Token::kTrue;
                const bool right = c.getKind() == Token::kTrue;
                const bool isAnd = b.getKind() == Token::kAnd;
                trace("evaluating: ", truthText(left), isAnd ? " AND " : " OR ", truthText(right));
                replaceTop(3, isAnd ? (left && right) : (left || right));
                trace("reduced {logical-value} {logical-op} {logical-value}");
                return 1;
            }
            if (a.isValue() && b.isComparison() && c.isValue()) {
                trace("evaluating: ", a.getText().getString(), operatorText(b.getKind()),
                      c.getText().getString());
                StringBuffer left;
                StringBuffer right;
                a.getValue(m_source, left);
                c.getValue(m_source, right);
                // Whether the right side was an unquoted term is passed on because "like" treats
                // its wildcards differently then.
                const bool result =
                    Expression::compare(b.getKind(), left, right, c.getKind() == Token::kTerm);
                trace("result = ", truthText(result));
                replaceTop(3, result);
                trace("reduced {value} {binop} {value}");
                return 1;
            }
        }
        if (n >= 2) {
            Token &a = *m_stack[n - 2];
            Token &b = *m_stack[n - 1];
            if (a.getKind() == Token::kNegate && (b.isValue() || b.isBoolean())) {
                trace("evaluating: !", b.getText().getString());
                const bool result = !b.toBool(m_source);
                trace("result = ", truthText(result));
                replaceTop(2, result);
                trace("reduced {negation} {value}");
                return 1;
            }
            if (a.getKind() == Token::kLeftParen && b.getKind() == Token::kRightParen) {
                m_stack.resize(n - 2);
                trace("reduced {lparen} {rparen}");
                return 2;
            }
        }
        return 0;
    }

    // Repeats because one reduction can make the next possible. In not (a = "x") the comparison
    // reduces when "x" arrives, leaving not ( TRUE; the closing parenthesis then gives not TRUE,
    // and the next round turns that into FALSE.
    void push(std::unique_ptr<Token> token) {
        m_stack.push_back(std::move(token));
        while (reduceOnce() == 1) {
        }
    }

    // An empty stack, as after an empty expression or a lone (), counts as false.
    bool result() const { return !m_stack.empty() && m_stack.front()->toBool(m_source); }

private:
    void replaceTop(size_t count, bool value) {
        m_stack.resize(m_stack.size() - count);
        m_stack.push_back(std::make_unique<Token>(value ? Token::kTrue : Token::kFalse));
    }

    ExpressionTermSource &m_source;
    StringBuffer *m_trace;
    TokenList m_stack;
};

} // namespace

Expression::Expression(const char *text) : m_text(text ? text : "") {}

Expression::~Expression() = default;

void Expression::tokenize(const char *text, TokenList &out) {
    const char *p = text ? text : "";
    while (*p) {
        if (isSpace(*p)) {
            ++p;
            continue;
        }
        if (*p == '(' || *p == ')') {
            out.push_back(std::make_unique<Token>(*p == '(' ? Token::kLeftParen : Token::kRightParen));
            ++p;
            continue;
        }
        bool matched = false;
        // The first match wins, so longer operators have to precede their own beginnings in the
        // table: with "<" ahead of "<=", the text <= would give a less-than followed by a stray
        // "=".
        for (const Keyword &keyword : kKeywords) {
            if (startsWithKeyword(p, keyword.text)) {
                out.push_back(std::make_unique<Token>(keyword.kind));
                p += std::strlen(keyword.text);
                matched = true;
                break;
            }
        }
        if (matched)
            continue;
        StringBuffer value;
        if (*p == '"') {
            for (++p; *p; ++p) {
                // A backslash takes the next character literally, so \" puts a quote into the text
                // without ending it. A lone backslash at the very end is dropped, and a missing
                // closing quote lets the text run to the end of the input.
                if (*p == '\\' && p[1]) {
                    value.appendChar(*++p);
                } else if (*p == '"') {
                    ++p;
                    break;
                } else if (*p != '\\') {
                    value.appendChar(*p);
                }
            }
            out.push_back(std::make_unique<Token>(Token::kLiteral, value.getString()));
            continue;
        }
        while (*p && !endsTerm(*p)) {
            if (*p == '\\') {
                ++p;
                // A backslash cannot carry a space or parenthesis into an unquoted term: the
                // backslash is dropped, the term ends, and the delimiter is left for the outer
                // loop.
                if (!*p || endsTerm(*p))
                    break;
            }
            value.appendChar(*p++);
        }
        out.push_back(std::make_unique<Token>(Token::kTerm, value.getString()));
    }
}

bool Expression::compare(int32_t kind, const StringBuffer &left, const StringBuffer &right,
                         bool rightIsTerm) {
    const char *l = left.getString();
    const char *r = right.getString();
    switch (kind) {
    case Token::kEquals:
        return compareNoCase(l, r) == 0;
    case Token::kNotEqual:
        return compareNoCase(l, r) != 0;
    case Token::kGreater:
        return compareNoCase(l, r) > 0;
    case Token::kLess:
        return compareNoCase(l, r) < 0;
    case Token::kGreaterOrEqual:
        return compareNoCase(l, r) >= 0;
    case Token::kLessOrEqual:
        return compareNoCase(l, r) <= 0;
    case Token::kContains:
        // An empty value on either side is no match, so a missing header does not contain anything
        // and an empty search text finds nothing.
        return *l && *r && stristr(l, r) != nullptr;
    case Token::kLike:
        // Wildcards count only in a quoted right side that has a * or ?. Without them, or with an
        // unquoted term, "like" is a case-blind test for equality.
        if (rightIsTerm || (!std::strchr(r, '*') && !std::strchr(r, '?')))
            return compareNoCase(l, r) == 0;
        return matchesWildcard(l, r, false);
    default:
        return false;
    }
}

bool Expression::evaluate(ExpressionTermSource &source, StringBuffer &trace) {
    Evaluator evaluator(source, m_trace ? &trace : nullptr);
    evaluator.trace("expression: ", m_text.getString());
    int opens = 0;
    int closes = 0;
    // Evens out the number of parentheses: missing opening ones go in front, missing closing ones
    // at the end. With one "(" and no ")", (a = b becomes (a = b). Without the added one the
    // bottom token would be the parenthesis and not the result.
    for (const char *p = m_text.getString(); *p; ++p) {
        opens += *p == '(';
        closes += *p == ')';
    }
    StringBuffer text;
    for (int i = opens; i < closes; ++i)
        text.appendChar('(');
    text.appendSb(m_text);
    for (int i = closes; i < opens; ++i)
        text.appendChar(')');
    evaluator.trace("balanced expression: ", text.getString());
    TokenList tokens;
    tokenize(text.getString(), tokens);
    for (const auto &token : tokens)
        evaluator.trace(ExpressionToken::kindName(token->getKind()), ": ",
                        token->getText().getString());
    evaluator.trace("BEGIN SHIFT/REDUCE PHASE");
    // Moves the tokens out of the list, leaving null pointers behind, so the trace of the tokens
    // has to come before this loop.
    for (auto &token : tokens)
        evaluator.push(std::move(token));
    const bool result = evaluator.result();
    evaluator.trace("expression evaluates to ", truthText(result));
    return result;
}

} // namespace vantrel
