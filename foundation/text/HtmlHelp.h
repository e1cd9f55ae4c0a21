#pragma once
#include "foundation/core/VantrelObject.h"

#include <cstddef>
#include <string>

namespace vantrel {

class DataBuffer;
class LogBase;
class StringBuffer;
class XString;

// Small HTML text operations that need no full parser: title, META description, keywords and
// charset, adding and removing the charset META tag, html/head/body framing, attribute values,
// canonical tag form, numeric character references and re-encoding an HTML byte string.
//
// No state: every operation is static and may be called from any thread on different texts.
// Searches for markup ignore case; replacements of fixed markup are case-sensitive and touch
// the first occurrence only. Missing markup gives empty results; only cleanHtmlTag logs.
class HtmlHelp : public VantrelObject {
public:
    HtmlHelp();
    ~HtmlHelp() override;

    // The text between "<title...>" and "</title>" as UTF-8, untrimmed; empty without both.
    static void GetTitleX(XString &html, XString &out);
    // The content of the META tag named "description" or "keywords" (getMetaContent).
    static void GetDescriptionX(XString &html, XString &out);
    static void GetKeywordsX(XString &html, XString &out);
    // The non-empty content of the first META tag whose NAME, else HTTP-EQUIV, equals `name`.
    static void getMetaContent(const char *html, const char *name, StringBuffer &out);

    // The value of name="..." (else name='...'), trimmed, with backslashes made slashes.
    static void getAttributeValue(const char *tag, const char *name, StringBuffer &out);
    // getAttributeValue with a blank required before the name ('src' does not match 'data-src').
    static void getTagAttribute(const char *tag, const char *name, StringBuffer &out);
    // Rewrites the first tag of `tag` as "<name attr="value" ...>" on one line.
    static void cleanHtmlTag(const char *tag, StringBuffer &out, LogBase *log);
    // The same for `length` bytes, written into `out` (replacing its text), without a log.
    static void cleanHtmlTag(const char *tag, size_t length, std::string &out);
    // The href of the first "<base " tag; true when non-empty.
    static bool getBaseHref(const StringBuffer &html, StringBuffer &out);

    // The charset named by the first META tag that names one: a content-type META with a
    // content, or a META with a charset attribute ("<meta charset=...>"); empty when none.
    static void getCharsetFromHtml(const char *html, StringBuffer &out);
    static void getCharset(const StringBuffer &html, StringBuffer &out);
    // Frames the text and inserts a content-type META tag naming `charset` after "<head>".
    static void addCharsetMeta(StringBuffer &html, const char *charset);
    // Removes every content-type META tag whose content names a charset; all else stays.
    static void removeCharsetMeta(StringBuffer &html);
    // Adds the html, head and body elements that are missing.
    static void ensureHtmlHeadBody(StringBuffer &html);
    // Re-encodes HTML bytes from their declared charset (else `defaultCharset`, else utf-8)
    // into `targetCharset`, replacing the charset META tag. `foundCharset` receives the
    // lower-cased source charset. Always true.
    static bool convertHtmlCharset(DataBuffer &html, const char *targetCharset,
                                   const char *defaultCharset, StringBuffer &foundCharset);

    // The UTF-8 text with "&#NNN;" and "&#xHHH;" decoded, written into `out` (cleared first) in
    // `codePage`. References above U+FFFF become surrogate pairs; malformed ones stay as text.
    static void decodeNumericEntities(const StringBuffer &text, DataBuffer &out, int codePage);
};

} // namespace vantrel
