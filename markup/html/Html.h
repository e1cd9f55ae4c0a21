#pragma once
#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"

namespace vantrel {

class ExtPtrArray;
class HashMap;

// One HTML text and the link tools that work on it as plain text, without a tree: the href
// values of anchor tags, the hosts of every "http://" and "https://" URL, and anchor tags with
// their %-escapes and numeric references decoded, so that nothing hides behind them. The
// e-mail object lists and cleans the links of its HTML bodies with it; the sender black list
// finds the hosts a message links to.
//
// Lists are filled with new StringBuffer objects appended to an ExtPtrArray that the caller
// owns and empties. An object serves one task: set the text, run an operation or two, read the
// results. collectTags, getHrefs and decodeAnchorTags change the held text as they say.
class Html : public VantrelObject {
public:
    Html();
    ~Html() override;

    void setHtml(const StringBuffer &html);
    void setHtmlBytes(const void *bytes, int count);
    // The held text, for callers that read the result of an edit.
    StringBuffer &getHtmlSb();

    // Removes the declarations, then decodes the escapes inside every anchor tag ("<a " to its
    // first '>'); the text between tags stays as it is.
    void decodeAnchorTags();
    // Appends "http://" or "https://" and the host (lower case, escapes decoded) of every URL
    // with those schemes; hosts without a '.' are left out, repeated hosts are all listed.
    void getHttpUrls(ExtPtrArray &out);
    // The hosts of getHttpUrls as a set of distinct host names.
    void getHttpDomains(HashMap &hosts);
    // Appends the non-empty href value of every anchor tag ("<a " in any case, its tag cleaned).
    void getHrefs(ExtPtrArray &out);
    // The part of every href="..." value that names its target: after an '@', before the
    // first '?', '&', '+', '%' or backslash; empty ones are left out.
    void getHrefTargets(ExtPtrArray &out);
    // Appends every tag "<name " (any case) through its first '>' outside quotes, in canonical
    // form when `clean` is set (empty results left out), else as written. "<A " is rewritten
    // as "<a " in the held text first.
    void collectTags(const char *name, bool clean, ExtPtrArray &out);
    // Cuts out every "<!" construct through the first '>' after it; one without a '>' cuts
    // the rest of the text.
    void removeDeclarations();
    // Replaces the text between "<!--name -->" and "<!--/name -->" (markers kept), or removes
    // it with both markers; nothing changes unless both are there in that order.
    void replaceMarkedSection(const char *name, const char *text);
    void removeMarkedSection(const char *name);

    // '%' and two hexadecimal digits (the first below 8, so the byte is ASCII) become that
    // byte; "&#" and decimal digits, or "&#x" and hexadecimal digits, and an optional ';'
    // become the character in UTF-8. Anything else, and escapes of NUL or of no character,
    // stay as written.
    static void decodeEscapes(StringBuffer &text);
    // Removes every '<' through the next '>'; a '<' without one drops the rest of the text.
    static void stripTags(StringBuffer &text);

private:
    StringBuffer m_html;
};

} // namespace vantrel
