#pragma once
#include "foundation/core/ClsBase.h"
#include "foundation/text/StringBuffer.h"
#include "foundation/text/XString.h"
#include "markup/html/HtmlParse.h"

#include <cstdint>

namespace vantrel {

class ClsStringArray;
class ClsXml;
class DataBuffer;

// The facade of the public HtmlToXml class: holds an HTML page as text and converts it into a
// well-formed XML document (a declaration, an element "root" and the page's elements, "text",
// "comment" and "doctype" elements inside it). The tree is built from the page's UTF-8 text;
// what the declaration names follows XmlCharset, else the page's META charset, else the text's
// own charset. Converting a file writes the XML in the charset its declaration names.
class ClsHtmlToXml : public ClsBase {
public:
    ClsHtmlToXml();
    ~ClsHtmlToXml() override;

    // The page. Setting it rewrites every "<a>" and "<A>" as "</a>": an anchor start tag
    // without attributes ends the anchor before it.
    void get_Html(XString &out);
    void put_Html(XString &html);
    // The same setter for zero-terminated UTF-8 text.
    void setHtmlUtf8(const char *html);
    // The encoding forced into every declaration (empty: chosen per page).
    void get_XmlCharset(XString &out);
    void put_XmlCharset(XString &charset);
    // What "&nbsp;" becomes: 0 a blank, 1 "&#160;", anything else nothing.
    int get_Nbsp();
    void put_Nbsp(int mode);
    bool get_DropCustomTags();
    void DropCustomTags();
    void UndropCustomTags();
    void get_VersionX(XString &out);
    void getVersion(StringBuffer &out);

    void DropTagType(XString &name);
    void DropTagType(const char *name);
    void UndropTagType(XString &name);
    void DropTextFormattingTags();
    void UndropTextFormattingTags();

    // The page's bytes, read in the charset its META tag names (ISO-8859-1 when none).
    void SetHtmlBytes(const DataBuffer &bytes);
    // SetHtmlBytes on the whole file; false, the page unchanged, when it cannot be read.
    bool SetHtmlFromFile(XString &path);

    // The XML text of the held page; `out` is emptied first.
    bool ToXml(XString &out);
    // Converts an HTML file into an XML file. The page is read in its META charset, else the
    // XmlCharset, else ISO-8859-1; the XML is written in the charset the declaration names
    // (XmlCharset, else the META charset, else ISO-8859-1), with every character that charset
    // cannot hold written as a character reference.
    bool ConvertFile(XString &inPath, XString &outPath);

    // Whole files, byte for byte.
    bool ReadFileX(XString &path, DataBuffer &out);
    bool WriteFileX(XString &path, const DataBuffer &data);

    // The tree builder with its settings.
    HtmlParse &getParser();

    // Reports over an XML tree made from a page, the node and everything below it in document
    // order: the forms with their inputs, selects, options and text areas as indented text...
    static void describeForms(ClsXml &node, StringBuffer &out);
    // ... and every anchor, then every area, with a target: the target (escapes decoded,
    // trimmed) into `urls` and the link's text (texts and image alt texts below it, blanks
    // collapsed, lower case) into `texts`. Both lists lose their Unique setting.
    static void collectLinks(ClsXml &node, ClsStringArray &urls, ClsStringArray &texts);

private:
    // ToXml's work, inside its log context.
    bool convertToXml(XString &out);
    // The anchor rewrite of the setters.
    void rewriteAnchors();

    HtmlParse m_parse;
    StringBuffer m_xmlCharset;
    XString m_html;
};

} // namespace vantrel
