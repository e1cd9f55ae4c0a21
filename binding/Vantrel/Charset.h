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

// Converts text and files between charsets: byte arrays and files from FromCharset to
// ToCharset, strings to and from bytes, and HTML whose META tag names its charset. It also
// checks that bytes conform to a charset and names code pages. A charset property set to a
// name that is not known keeps its previous value.
class VANTREL_API Charset {
public:
    // FromCharset and ToCharset "utf-8", ErrorAction 0, SaveLast off.
    Charset();
    // A default component: nothing is copied.
    Charset(const Charset &other);
    // Leaves this object unchanged.
    Charset &operator=(const Charset &other);
    ~Charset();

    String get_FromCharset();
    void put_FromCharset(const String &name);
    String get_ToCharset();
    void put_ToCharset(const String &name);
    // The charset tried for characters the target lacks under ErrorAction 6; empty when none.
    String get_AltToCharset();
    void put_AltToCharset(const String &name);
    // What stands in place of a character that does not convert: 0 drop, 1 the error bytes,
    // 2 a hexadecimal reference, 6 the alternate charset, 7 the source bytes.
    int32_t get_ErrorAction();
    void put_ErrorAction(int32_t action);
    // Keeps the input and output of the conversions for the Last... properties.
    bool get_SaveLast();
    void put_SaveLast(bool on);
    String get_LastInputAsHex();
    String get_LastOutputAsHex();
    String get_LastInputAsQP();
    String get_LastOutputAsQP();
    String get_Version();

    // The error bytes of ErrorAction 1, as bytes or as a text in a charset.
    void SetErrorBytes(const ByteArray &bytes);
    void SetErrorString(const String &text, const String &charset);

    // The bytes converted; empty when a character did not convert.
    ByteArray ConvertData(const ByteArray &data);
    // The file converted into the output file, after the target's byte-order mark.
    bool ConvertFile(const String &inPath, const String &outPath);
    // The text in ToCharset; empty when a character did not convert.
    ByteArray ConvertFromUnicode(const String &text);
    // The bytes decoded from FromCharset.
    String ConvertToUnicode(const ByteArray &data);

    bool VerifyData(const String &charset, const ByteArray &data);
    bool VerifyFile(const String &charset, const String &path);

    // HTML converted from the charset its META tag declares to ToCharset, tag rewritten.
    ByteArray ConvertHtml(const ByteArray &html);
    bool ConvertHtmlFile(const String &inPath, const String &outPath);
    // The charset the HTML's META tag declares; empty when none.
    String GetHtmlCharset(const ByteArray &html);
    String GetHtmlFileCharset(const String &path);
    // The text with its named and numeric character references decoded.
    String HtmlEntityDecode(const String &text);

    // The whole file; null on failure.
    ByteArray ReadFile(const String &path);
    bool WriteFile(const String &path, const ByteArray &data);
    // The file's text in the charset; null on failure.
    String ReadFileToString(const String &path, const String &charset);
    bool WriteStringToFile(const String &path, const String &text, const String &charset);

    // 0 for a name that is not known; null for a code page without a name.
    int32_t CharsetToCodePage(const String &name);
    String CodePageToCharset(int32_t codePage);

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
    friend struct NativeAccess;
    VANTREL_LOCAL vantrel::ClsCharset *native() const noexcept { return m_cs.get(); }

    FacadePtr<vantrel::ClsCharset> m_cs;
};

} // namespace Vantrel
