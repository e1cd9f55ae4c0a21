/*
 * Evaluates a filter token on demand: constants answer from their kind, a literal's value is its
 * stored text, and a term asks the ExpressionTermSource for the value filed under its text. No
 * result is kept in the token, so one token can be evaluated against different sources.
 */
#include "mail/mailman/ExpressionToken.h"

#include "mime/email/ExpressionTermSource.h"

namespace vantrel {

ExpressionToken::ExpressionToken(int32_t kind, const char *text) : m_kind(kind), m_text(text) {}

ExpressionToken::~ExpressionToken() = default;

bool ExpressionToken::toBool(ExpressionTermSource &source) const {
    if (m_kind == kTrue)
        return true;
    if (m_kind != kTerm)
        return false;
    StringBuffer value;
    source.getTermValue(m_text.getString(), value);
    const char *p = value.getString();
    if (!*p)
        return false;
    const char *digits = (*p == '-' || *p == '+') ? p + 1 : p;
    // A sign without a digit after it makes the value plain text, so "-" and "+abc" are true;
    // "-00" ends the loop below as false and "+007" turns true at the 7.
    if (*digits < '0' || *digits > '9')
        return true;
    // Only whether the number is 0 matters, so its size never overflows anything.
    for (; *digits >= '0' && *digits <= '9'; ++digits) {
        if (*digits != '0')
            return true;
    }
    return false;
}

void ExpressionToken::getValue(ExpressionTermSource &source, StringBuffer &out) const {
    out.clear();
    if (m_kind == kLiteral)
        out.setSb(m_text);
    else if (m_kind == kTerm)
        source.getTermValue(m_text.getString(), out);
    else
        out.append(m_kind == kTrue ? "1" : "0");
}

const char *ExpressionToken::kindName(int32_t kind) {
    // Indexed by Kind, so the order must follow the enum: 14 gives "TOK_TERM", while -1 and 18
    // fall outside and give "nothing".
    static const char *const names[] = {
        "TOK_FALSE", "TOK_TRUE",  "nothing", "TOK_NEGATE", "TOK_AND",     "TOK_OR",
        "TOK_LIKE",  "TOK_EQUALS", "TOK_GT",  "TOK_LT",     "TOK_LTE",     "TOK_GTE",
        "TOK_NE",    "TOK_LITERAL", "TOK_TERM", "TOK_LPAREN", "TOK_RPAREN", "TOK_CONTAINS"};
    return kind >= 0 && kind < static_cast<int32_t>(sizeof names / sizeof names[0]) ? names[kind]
                                                                                      : "nothing";
}

} // namespace vantrel
