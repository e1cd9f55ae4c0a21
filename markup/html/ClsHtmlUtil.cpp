/*
 * Lists links found in an HTML page: the href values of its anchors, either as written, limited to
 * web links or resolved against a base URL, and the sources of its frames. The anchor methods
 * share one path: Hrefs lets Html scan the text and then owns the strings it found, and each
 * method filters them into the caller's list. Frame sources take another route, through a
 * conversion to XML and a walk over the resulting tree.
 */
#include "include/markup/ClsHtmlUtil.h"

#include "include/markup/ClsHtmlToXml.h"
#include "include/foundation/ClsStringArray.h"
#include "include/markup/ClsXml.h"
#include "markup/html/Html.h"
#include "markup/xml/TreeNode.h"

#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/StringFunctions.h"
#include "foundation/text/VantrelUrl.h"
#include "foundation/text/XString.h"

#include <cstring>
#include <vector>

namespace vantrel {

namespace {

// The hrefs of the page's anchors, in order.
class Hrefs {
public:
    explicit Hrefs(XString &html) {
        Html page;
        page.setHtml(html.getUtf8Sb());
        page.getHrefs(m_list);
    }
    ~Hrefs() { m_list.removeAllObjects(); }
    // A copy would hold the same pointers, and both destructors would free them.
    Hrefs(const Hrefs &) = delete;
    Hrefs &operator=(const Hrefs &) = delete;

    int count() const { return m_list.getSize(); }
    // The element is handed out for writing, which getResolvedHttpUrls uses to resolve a link in
    // place; i must lie in 0 .. count() - 1.
    StringBuffer &at(int i) const { return *m_list.elementAtT<StringBuffer>(i); }

private:
    ExtPtrArray m_list;
};

bool passesFilter(const StringBuffer &href, const char *filter) {
    return !filter || !*filter || stristr(href.getString(), filter) != nullptr;
}

} // namespace

ClsHtmlUtil::ClsHtmlUtil() = default;
ClsHtmlUtil::~ClsHtmlUtil() = default;

void ClsHtmlUtil::GetHyperlinkedUrls(XString &html, ClsStringArray &list) {
    // Set before the first append, and still set when the method returns.
    list.put_Unique(true);
    Hrefs hrefs(html);
    for (int i = 0; i < hrefs.count(); ++i) {
        if (!hrefs.at(i).beginsWith("#"))
            list.appendString(hrefs.at(i).getString());
    }
}

void ClsHtmlUtil::GetNonRelativeHrefUrls(XString &html, ClsStringArray &list) {
    getHttpHrefUrls(html, list, nullptr);
}

void ClsHtmlUtil::getHttpHrefUrls(XString &html, ClsStringArray &list, const char *filter) {
    list.put_Unique(true);
    Hrefs hrefs(html);
    for (int i = 0; i < hrefs.count(); ++i) {
        const StringBuffer &href = hrefs.at(i);
        if (href.beginsWith("http") && passesFilter(href, filter))
            list.appendString(href.getString());
    }
}

void ClsHtmlUtil::getResolvedHttpUrls(const char *baseUrl, XString &html, ClsStringArray &list,
                                      const char *filter) {
    Hrefs hrefs(html);
    for (int i = 0; i < hrefs.count(); ++i) {
        StringBuffer &href = hrefs.at(i);
        // The '#' test comes first because resolving overwrites the link, after which a link
        // within the page may no longer show by its first character.
        if (href.beginsWith("#") || !resolveUrl(href, baseUrl))
            continue;
        // Both tests see the resolved link, so a filter can match text that came from the base
        // URL.
        if (passesFilter(href, filter) && strnicmpNullSafe(href.getString(), "http", 4) == 0)
            list.appendString(href.getString());
    }
}

bool ClsHtmlUtil::resolveUrl(StringBuffer &link, const char *baseUrl) {
    if (strnicmpNullSafe(link.getString(), "http:", 5) == 0 ||
        strnicmpNullSafe(link.getString(), "https:", 6) == 0)
        return true;
    const StringBuffer base(baseUrl);
    StringBuffer joined;
    if (!VantrelUrl::combineUrl(base, link, joined))
        return false;
    // The link is written only after a successful join; on failure it keeps its text.
    link.setSb(joined);
    return true;
}

void ClsHtmlUtil::getFrameUrls(XString &html, ClsStringArray &list) {
    if (!html.getUtf8Sb().containsSubstringNoCase("frameset"))
        return;
    ClsHtmlToXml converter;
    converter.setHtmlUtf8(html.getUtf8());
    XString xmlText;
    if (!converter.ToXml(xmlText))
        return;
    ClsXml xml;
    if (!xml.LoadXml(xmlText.getUtf8(), true))
        return;
    std::vector<TreeNode *> stack{xml.getCurrentNode()};
    StringBuffer src;
    while (!stack.empty()) {
        TreeNode *node = stack.back();
        stack.pop_back();
        if (std::strcmp(node->getTag(), "frame") == 0 &&
            node->getAttributeValueByName("src", src) && src.getSize() > 0)
            list.appendString(src.getString());
        // Children are pushed last to first, so the first one is popped next and frames are listed
        // in document order.
        for (int i = node->getNumChildren() - 1; i >= 0; --i)
            stack.push_back(node->getChild(i));
    }
}

} // namespace vantrel
