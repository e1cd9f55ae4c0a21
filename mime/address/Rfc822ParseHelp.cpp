/*
 * Two text clean-ups for address headers that read bytes from one buffer and append the kept ones
 * to another, which must be a different object because it is cleared first.
 */
#include "mime/address/Rfc822ParseHelp.h"
#include "foundation/text/StringBuffer.h"

namespace vantrel {

Rfc822ParseHelp::~Rfc822ParseHelp() = default;

void Rfc822ParseHelp::unfold(const StringBuffer &in, StringBuffer &out) {
    out.clear();
    const char *s = in.getString();
    const int n = in.getSize();
    out.expectNumBytes(n);
    for (int i = 0; i < n; ++i) {
        const char c = s[i];
        if (c == '\r' || c == '\n')
            continue;
        // Looks at the input, as the LF itself was never copied: "a,\r\n\tb" becomes "a, b".
        if (c == '\t' && i > 0 && s[i - 1] == '\n')
            out.appendChar(' ');
        else
            out.appendChar(c);
    }
}

void Rfc822ParseHelp::stripComments(const StringBuffer &in, StringBuffer &out) {
    out.clear();
    const char *s = in.getString();
    const int n = in.getSize();
    int depth = 0;
    for (int i = 0; i < n; ++i) {
        const char c = s[i];
        if (c == '\\') {
            out.appendChar(c);
            if (i + 1 < n)
                out.appendChar(s[i + 1]);
            ++i;
        } else if (c == '(') {
            // "a(b(c)d)e" becomes "ae". An unclosed parenthesis drops the rest, while a stray ')'
            // at depth 0 is kept.
            ++depth;
        } else if (c == ')' && depth > 0) {
            --depth;
        } else if (depth == 0) {
            out.appendChar(c);
        }
    }
}

} // namespace vantrel
