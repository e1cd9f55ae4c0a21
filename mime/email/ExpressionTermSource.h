#pragma once

namespace vantrel {

class StringBuffer;

// What a mail filter expression reads from a message: the value of one named term. The POP3
// filter holds its messages through this interface.
class ExpressionTermSource {
public:
    ExpressionTermSource() = default;
    virtual ~ExpressionTermSource();

    // Appends the value of the term to `out`; the base class knows no terms.
    virtual void getTermValue(const char *name, StringBuffer &out);
};

} // namespace vantrel
