#pragma once
#include <Vantrel/Export.h>
#include <Vantrel/String.h>

#include <memory>

namespace Vantrel {

class StringArray;

/// Reads the title, the META description and keywords and the links of an HTML page given as
/// text.
///
/// It holds no state: each member works on the text it is given. Texts come back as written in
/// the page (references undecoded); links as the anchors' href values, in a new StringArray
/// that the caller owns (Unique on, so a repeated link is listed once). Nothing here fails:
/// what the page lacks gives an empty text or an empty list.
class VANTREL_API HtmlUtil {
public:
    /// A new object.
    HtmlUtil();
    /// A new object (there is nothing to copy).
    HtmlUtil(const HtmlUtil &other);
    /// Does nothing (there is nothing to copy).
    HtmlUtil &operator=(const HtmlUtil &other);
    /// Frees the object.
    ~HtmlUtil();

    /// The text between "<title>" and "</title>"; empty when the page has no title.
    String GetTitle(const String &html);
    /// The content of the first META tag named "description" that has one; empty when there
    /// is none.
    String GetDescription(const String &html);
    /// The content of the first META tag named "keywords" that has one; empty when there is
    /// none.
    String GetKeywords(const String &html);
    /// The distinct href values of the page's anchors that are not fragments ("#...").
    std::unique_ptr<StringArray> GetHyperlinkedUrls(const String &html);
    /// The distinct href values that begin with "http" ("https" included).
    std::unique_ptr<StringArray> GetNonRelativeHrefUrls(const String &html);
};

} // namespace Vantrel
