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

/// Converts an HTML page into a well-formed XML document: an element "root" holding the
/// page's elements (lower-cased tag names, their attributes), "text" elements for its text, and
/// "comment" and "doctype" elements.
///
/// Text-formatting tags (b, i, font, br ...) are dropped by default, so their text runs
/// together; implied ends (paragraphs, list items, table cells) are made explicit. Results are
/// new values the caller owns. A failed call returns false or an empty result; the error log
/// (LastErrorText and the other LastError members) then says why, except for
/// ReadFileToString and WriteStringToFile, which do not log.
class VANTREL_API HtmlToXml {
public:
    /// No page, text-formatting tags dropped.
    HtmlToXml();
    /// A default component: nothing is copied.
    HtmlToXml(const HtmlToXml &other);
    /// Leaves this object unchanged.
    HtmlToXml &operator=(const HtmlToXml &other);
    /// Frees the object.
    ~HtmlToXml();

    /// The page. Setting it rewrites every "<a>" and "<A>" as "</a>".
    /// @{
    String get_Html();
    void put_Html(const String &html);
    /// @}
    /// The encoding named in every XML declaration; empty: the page's META charset, else the
    /// charset of its text.
    /// @{
    String get_XmlCharset();
    void put_XmlCharset(const String &charset);
    /// @}
    /// What "&nbsp;" becomes: 0 a blank, 1 "&#160;", anything else nothing.
    /// @{
    int32_t get_Nbsp();
    void put_Nbsp(int32_t mode);
    /// @}
    /// Whether tags with names the converter does not know are dropped.
    /// @{
    bool get_DropCustomTags();
    void put_DropCustomTags(bool drop);
    /// @}
    /// The component's version number as text.
    String get_Version();

    /// The XML text of the page; empty on failure.
    String ToXml();
    /// Converts an HTML file (read in its META charset, else XmlCharset, else ISO-8859-1) into
    /// an XML file written in the charset its declaration names.
    bool ConvertFile(const String &inPath, const String &outPath);
    /// The page from a file, read in the charset its META tag names (ISO-8859-1 when none);
    /// false, the page unchanged, when the file cannot be read (only a bad path is logged).
    bool SetHtmlFromFile(const String &path);
    /// The page from bytes, read as SetHtmlFromFile reads a file.
    void SetHtmlBytes(const ByteArray &bytes);
    /// Drops the tags of the name (their content stays).
    void DropTagType(const String &tagName);
    /// Keeps the tags of the name again.
    void UndropTagType(const String &tagName);
    /// Drops the text-formatting tags (the default).
    void DropTextFormattingTags();
    /// Keeps the text-formatting tags.
    void UndropTextFormattingTags();

    /// The whole file; empty on failure.
    ByteArray ReadFile(const String &path);
    /// Writes the bytes as the whole file.
    bool WriteFile(const String &path, const ByteArray &data);
    /// The file's text in the charset; null when it cannot be read (not logged).
    String ReadFileToString(const String &path, const String &charset);
    /// Writes the text in the charset as the whole file (not logged).
    bool WriteStringToFile(const String &path, const String &text, const String &charset);

    /// The error log of the last call as text, with CR LF line ends.
    String get_LastErrorText();
    /// The error log of the last call as XML, with CR LF line ends.
    String get_LastErrorXml();
    /// The error log of the last call as HTML, with CR LF line ends.
    String get_LastErrorHtml();
    /// Writes the XML error log to the file; false for an empty path or when it cannot be
    /// written.
    bool SaveLastError(const String &path);

private:
    friend struct NativeAccess;
    VANTREL_LOCAL vantrel::ClsHtmlToXml *native() const noexcept { return m_h.get(); }

    FacadePtr<vantrel::ClsHtmlToXml> m_h;
};

} // namespace Vantrel
