#pragma once
#include <Vantrel/ByteArray.h>
#include <Vantrel/Export.h>
#include <Vantrel/FacadePtr.h>
#include <Vantrel/String.h>

#include <cstdint>

namespace vantrel {
class ClsCharset;
}

namespace Vantrel {

/// Converts text and files between charsets: byte arrays and files from FromCharset to
/// ToCharset, strings to and from bytes, and HTML whose META tag names its charset. It also
/// checks that bytes conform to a charset and names code pages.
///
/// A charset property set to a name that is not known keeps its previous value. Results are
/// new values the caller owns. A failed call returns false, an empty array or null; the error
/// log (LastErrorText and the other LastError members) then says why, except for
/// ReadFileToString and WriteStringToFile, which do not log.
class VANTREL_API Charset {
public:
    /// FromCharset and ToCharset "utf-8", ErrorAction 0, SaveLast off.
    Charset();
    /// A default component: nothing is copied.
    Charset(const Charset &other);
    /// Leaves this object unchanged.
    Charset &operator=(const Charset &other);
    /// Frees the object.
    ~Charset();

    /// The charset that input bytes are read in.
    /// @{
    String get_FromCharset();
    void put_FromCharset(const String &name);
    /// @}
    /// The charset that output bytes are written in.
    /// @{
    String get_ToCharset();
    void put_ToCharset(const String &name);
    /// @}
    /// The charset tried for characters the target lacks under ErrorAction 6; empty when none.
    /// @{
    String get_AltToCharset();
    void put_AltToCharset(const String &name);
    /// @}
    /// What stands in place of a character that does not convert: 0 drop, 1 the error bytes,
    /// 2 a hexadecimal reference, 6 the alternate charset, 7 the source bytes.
    /// @{
    int32_t get_ErrorAction();
    void put_ErrorAction(int32_t action);
    /// @}
    /// Keeps the input and output of the conversions for the Last... properties.
    /// @{
    bool get_SaveLast();
    void put_SaveLast(bool on);
    /// @}
    /// The last conversion's input as spaced upper-case hexadecimal (with SaveLast on).
    String get_LastInputAsHex();
    /// The last conversion's output as spaced upper-case hexadecimal (with SaveLast on).
    String get_LastOutputAsHex();
    /// The last conversion's input as quoted-printable text (with SaveLast on).
    String get_LastInputAsQP();
    /// The last conversion's output as quoted-printable text (with SaveLast on).
    String get_LastOutputAsQP();
    /// The component's version number as text.
    String get_Version();

    /// The error bytes of ErrorAction 1.
    void SetErrorBytes(const ByteArray &bytes);
    /// The error bytes of ErrorAction 1, given as a text in a charset.
    void SetErrorString(const String &text, const String &charset);

    /// The bytes converted from FromCharset to ToCharset; empty when a character did not
    /// convert.
    ByteArray ConvertData(const ByteArray &data);
    /// The file converted into the output file, after the target's byte-order mark; false when
    /// a file cannot be read or written or the output is the input file.
    bool ConvertFile(const String &inPath, const String &outPath);
    /// The text in ToCharset; empty when a character did not convert.
    ByteArray ConvertFromUnicode(const String &text);
    /// The bytes decoded from FromCharset (a UTF-16 byte-order mark dropped); a character that
    /// does not convert is treated by ErrorAction and logged.
    String ConvertToUnicode(const ByteArray &data);

    /// Whether the bytes decode without error in the charset.
    bool VerifyData(const String &charset, const ByteArray &data);
    /// Whether the file's bytes decode without error in the charset; false also when it cannot
    /// be read.
    bool VerifyFile(const String &charset, const String &path);

    /// HTML converted from the charset its META tag declares (FromCharset when none) to
    /// ToCharset, tag rewritten.
    ByteArray ConvertHtml(const ByteArray &html);
    /// As ConvertHtml, from one file into another.
    bool ConvertHtmlFile(const String &inPath, const String &outPath);
    /// The charset the HTML's META tag declares; empty when none.
    String GetHtmlCharset(const ByteArray &html);
    /// The charset the META tag of the HTML file declares; empty when none.
    String GetHtmlFileCharset(const String &path);
    /// The text with its named and numeric character references decoded.
    String HtmlEntityDecode(const String &text);

    /// The whole file; empty on failure.
    ByteArray ReadFile(const String &path);
    /// Writes the bytes as the whole file.
    bool WriteFile(const String &path, const ByteArray &data);
    /// The file's text in the charset; null when it cannot be read (not logged).
    String ReadFileToString(const String &path, const String &charset);
    /// Writes the text in the charset as the whole file (not logged).
    bool WriteStringToFile(const String &path, const String &text, const String &charset);

    /// The code page of a charset name (surrounding blanks ignored); 0 for a name that is not
    /// known.
    int32_t CharsetToCodePage(const String &name);
    /// The canonical name of a code page; null for a code page without a name.
    String CodePageToCharset(int32_t codePage);

    /// The error log of the last call as text, with CR LF line ends.
    String get_LastErrorText();
    /// The error log of the last call as XML, with CR LF line ends.
    String get_LastErrorXml();
    /// The error log of the last call as HTML, with CR LF line ends.
    String get_LastErrorHtml();
    /// Writes the XML error log to the file; false for an empty path or when it cannot be
    /// written.
    bool SaveLastError(const String &path);

    /// Kept for symmetry with the other classes: it releases nothing.
    void Dispose();

private:
    friend struct NativeAccess;
    VANTREL_LOCAL vantrel::ClsCharset *native() const noexcept { return m_cs.get(); }

    FacadePtr<vantrel::ClsCharset> m_cs;
};

} // namespace Vantrel
