#pragma once
#include <Vantrel/ByteArray.h>
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>

#include <cstdint>

namespace vantrel {
class ClsHtmlToXml;
}

namespace Vantrel {

// Converts an HTML page into a well-formed XML document: an element "root" holding the page's
// elements (lower-cased tag names, their attributes), "text" elements for its text, and
// "comment" and "doctype" elements. Text-formatting tags (b, i, font, br ...) are dropped by
// default, so their text runs together; implied ends (paragraphs, list items, table cells) are
// made explicit.
class VANTREL_API HtmlToXml {
public:
    HtmlToXml();
    // A default component: nothing is copied.
    HtmlToXml(const HtmlToXml &other);
    // Leaves this object unchanged.
    HtmlToXml &operator=(const HtmlToXml &other);
    ~HtmlToXml();

    // The page. Setting it rewrites every "<a>" and "<A>" as "</a>".
    String get_Html();
    void put_Html(const String &html);
    // The encoding named in every XML declaration; empty: the page's META charset, else the
    // charset of its text.
    String get_XmlCharset();
    void put_XmlCharset(const String &charset);
    // What "&nbsp;" becomes: 0 a blank, 1 "&#160;", anything else nothing.
    int32_t get_Nbsp();
    void put_Nbsp(int32_t mode);
    // Whether tags with names the converter does not know are dropped.
    bool get_DropCustomTags();
    void put_DropCustomTags(bool drop);
    String get_Version();

    // The XML text of the page; empty on failure.
    String ToXml();
    // Converts an HTML file (read in its META charset, else XmlCharset, else ISO-8859-1) into
    // an XML file written in the charset its declaration names.
    bool ConvertFile(const String &inPath, const String &outPath);
    // The page from a file or bytes, read in the charset its META tag names (ISO-8859-1 when
    // none); false, the page unchanged, when the file cannot be read.
    bool SetHtmlFromFile(const String &path);
    void SetHtmlBytes(const ByteArray &bytes);
    // Drop or keep the tags of a name.
    void DropTagType(const String &tagName);
    void UndropTagType(const String &tagName);
    void DropTextFormattingTags();
    void UndropTextFormattingTags();

    // The whole file; null on failure.
    ByteArray ReadFile(const String &path);
    bool WriteFile(const String &path, const ByteArray &data);
    // The file's text in the charset; null on failure.
    String ReadFileToString(const String &path, const String &charset);
    bool WriteStringToFile(const String &path, const String &text, const String &charset);

    // The error log of the last call as text, XML and HTML, with CR LF line ends.
    String get_LastErrorText();
    String get_LastErrorXml();
    String get_LastErrorHtml();
    // Writes the XML error log to the file; false for an empty path or when it cannot be
    // written.
    bool SaveLastError(const String &path);

    // Kept for symmetry with the other classes: it releases nothing.
    void Dispose();

private:
    FacadePtr<vantrel::ClsHtmlToXml> m_h;
};

} // namespace Vantrel
