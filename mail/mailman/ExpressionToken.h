// One token of a mail filter expression.
#pragma once
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

class ExpressionTermSource;

// A token of a filter expression: its kind and, for a literal or a term, its text (the
// literal's text, the term's name).
class ExpressionToken {
public:
    enum Kind : int32_t {
        kFalse = 0,
        kTrue = 1,
        kNothing = 2,
        kNegate = 3,
        kAnd = 4,
        kOr = 5,
        kLike = 6,
        kEquals = 7,
        kGreater = 8,
        kLess = 9,
        kLessOrEqual = 10,
        kGreaterOrEqual = 11,
        kNotEqual = 12,
        kLiteral = 13,
        kTerm = 14,
        kLeftParen = 15,
        kRightParen = 16,
        kContains = 17,
    };

    explicit ExpressionToken(int32_t kind, const char *text = "");
    virtual ~ExpressionToken();

    int32_t getKind() const { return m_kind; }
    const StringBuffer &getText() const { return m_text; }

    bool isValue() const { return m_kind == kLiteral || m_kind == kTerm; }
    bool isBoolean() const { return m_kind == kFalse || m_kind == kTrue; }
    bool isLogical() const { return m_kind == kAnd || m_kind == kOr; }
    bool isComparison() const {
        return (m_kind >= kLike && m_kind <= kNotEqual) || m_kind == kContains;
    }

    // True for TOK_TRUE; a term by its value (empty: false; a leading decimal number: whether
    // it is not 0; any other text: true); false for every other kind, literals included.
    bool toBool(ExpressionTermSource &source) const;
    // A literal's text, a term's value, "1" for TOK_TRUE and "0" for every other kind.
    void getValue(ExpressionTermSource &source, StringBuffer &out) const;
    // The kind's name in traces ("TOK_TERM" ...).
    static const char *kindName(int32_t kind);

private:
    int32_t m_kind;
    StringBuffer m_text;
};

} // namespace vantrel
