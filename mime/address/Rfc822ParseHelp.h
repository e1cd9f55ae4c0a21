#pragma once

namespace vantrel {

class StringBuffer;

// Text operations of the RFC 822 address parser.
class Rfc822ParseHelp {
public:
    Rfc822ParseHelp() = default;
    virtual ~Rfc822ParseHelp();

    // `out` = `in` without CR and LF; a TAB directly after an LF is written as a blank, so a
    // folded list reads as if the line break were a blank.
    static void unfold(const StringBuffer &in, StringBuffer &out);
    // `out` = `in` without comments: text inside parentheses, nested ones too, is dropped with
    // the parentheses (quotes do not protect them). A backslash and the byte after it are always
    // copied, also from inside a comment.
    static void stripComments(const StringBuffer &in, StringBuffer &out);
};

} // namespace vantrel
