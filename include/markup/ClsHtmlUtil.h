#pragma once
#include "foundation/core/VantrelObject.h"

namespace vantrel {

class ClsStringArray;
class StringBuffer;
class XString;

// The stateless native object behind the link members of the public HtmlUtil class: lists the
// links of an HTML page (its UTF-8 text) into string lists. Hrefs are the values of the
// anchors' href attributes as written; relative ones are resolved by RFC 3986.
class ClsHtmlUtil : public VantrelObject {
public:
    ClsHtmlUtil();
    ~ClsHtmlUtil() override;

    // Every href that is not a fragment ("#..."); the list drops repeats (Unique on).
    void GetHyperlinkedUrls(XString &html, ClsStringArray &list);
    // Every href that begins with "http" ("https" included); Unique on.
    void GetNonRelativeHrefUrls(XString &html, ClsStringArray &list);
    // GetNonRelativeHrefUrls restricted, when a filter is given, to hrefs containing it
    // (ASCII case ignored).
    void getHttpHrefUrls(XString &html, ClsStringArray &list, const char *filter);
    // Every href that is not a fragment, made absolute against the base URL, that contains
    // the filter (when given) and begins with "http" (any case). The list's Unique setting
    // stays as it is.
    void getResolvedHttpUrls(const char *baseUrl, XString &html, ClsStringArray &list,
                             const char *filter);
    // Replaces a relative link by the absolute URL it denotes against the base; a link that
    // begins with "http:" or "https:" stays. False when the two cannot be joined.
    bool resolveUrl(StringBuffer &link, const char *baseUrl);
    // The non-empty src of every frame element of a page that holds a frameset.
    void getFrameUrls(XString &html, ClsStringArray &list);
};

} // namespace vantrel
