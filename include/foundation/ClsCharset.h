#pragma once
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ClsBase.h"
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

class EncodingConvert;
class XString;

// The facade of the public Charset class: converts bytes, files and HTML between charsets,
// checks that bytes conform to a charset and names code pages. Charset names are kept as the
// caller set them; only their code pages are canonical. With the save-last flag set, the
// converting operations keep their input and output bytes for inspection.
class ClsCharset : public ClsBase {
public:
    ClsCharset();
    ~ClsCharset() override;

    // The stored names. A set with a name that is not in the charset table is ignored.
    void get_FromCharsetX(XString &out);
    void put_FromCharsetX(XString &name);
    void get_ToCharsetX(XString &out);
    void put_ToCharsetX(XString &name);
    // The canonical name of the alternate code page of error action 6, empty when none.
    void get_AltToCharsetX(XString &out);
    void put_AltToCharsetX(XString &name);

    // The EncodingConvert error action, stored unchanged.
    int32_t get_ErrorAction();
    void put_ErrorAction(int32_t action);
    bool get_SaveLast();
    void put_SaveLast(bool on);

    // The last input or output as spaced upper-case hexadecimal, or quoted-printable.
    void get_LastInputAsHexX(XString &out);
    void get_LastOutputAsHexX(XString &out);
    void get_LastInputAsQPX(XString &out);
    void get_LastOutputAsQPX(XString &out);
    void get_VersionX(XString &out);

    // The substitute bytes of error action 1: a copy of the bytes, respectively the text in
    // the charset (its UTF-16LE bytes when the name is not in the table).
    void put_DefaultBytes(const DataBuffer &bytes);
    void put_DefaultStringX(XString &text, XString &charset);

    // From the from-charset to the to-charset; false when a character did not convert.
    bool ConvertData(const DataBuffer &in, DataBuffer &out);
    // The room ConvertData's output of n bytes fits in unless a character does not convert,
    // for the charset pairs whose output size follows from the input's; 0 for the others.
    uint64_t convertDataRoom(uint32_t n) const;
    // Converts a file into another; the output starts with the to-charset's byte-order mark.
    // Large files are converted piece by piece without splitting a character.
    bool ConvertFileX(XString &inPath, XString &outPath);
    // UTF-16LE bytes to the to-charset, respectively from-charset bytes to text.
    bool ConvertFromUnicode(const DataBuffer &utf16, DataBuffer &out);
    bool ConvertToUnicodeX(const DataBuffer &in, XString &out);

    // Whether the bytes (the file) decode without error in the charset.
    bool VerifyDataX(XString &charset, const DataBuffer &bytes);
    bool VerifyFileX(XString &charset, XString &path);

    // HTML from the charset its META tag declares (the from-charset when none) to the
    // to-charset, with the META tag rewritten.
    bool ConvertHtml(const DataBuffer &in, DataBuffer &out);
    bool ConvertHtmlFileX(XString &inPath, XString &outPath);
    // The charset the HTML's META tag declares; false when none.
    bool GetHtmlCharsetX(const DataBuffer &html, XString &out);
    bool GetHtmlFileCharsetX(XString &path, XString &out);

    // Named and numeric character references decoded, in Unicode.
    bool HtmlEntityDecodeX(XString &text, XString &out);

    // Whole files read and written byte for byte.
    bool ReadFileX(XString &path, DataBuffer &out);
    bool WriteFileX(XString &path, const DataBuffer &bytes);

    // The trimmed name's code page, 0 when not in the table; the canonical name of a code
    // page, false when it has none.
    int32_t CharsetToCodePageX(XString &name);
    bool CodePageToCharsetX(int32_t codePage, XString &out);

private:
    // Clears the last input and output and keeps a copy of the input when saving.
    void recordInput(const void *data, uint32_t size);
    void recordOutput(const DataBuffer &out);
    // A converter with this component's error settings.
    void configure(EncodingConvert &conv) const;
    // The conversion check of VerifyData and VerifyFile.
    bool verify(const char *charset, const DataBuffer &bytes);
    // The HTML conversion of ConvertHtml and ConvertHtmlFile, recorded.
    void convertHtmlBytes(const DataBuffer &in, DataBuffer &out);
    // The declared charset of the HTML with its zero bytes read as blanks.
    bool htmlCharset(const DataBuffer &html, XString &out);
    bool convertStreamed(const char *inPath, const char *outPath, const DataBuffer &bom);

    bool m_saveLast = false;
    DataBuffer m_lastInput;
    DataBuffer m_lastOutput;
    StringBuffer m_toCharset;
    int32_t m_toCodePage = 65001;
    StringBuffer m_fromCharset;
    int32_t m_fromCodePage = 65001;
    int32_t m_errorAction = 0;
    int32_t m_altCodePage = 0;
    DataBuffer m_errorBytes;
};

} // namespace vantrel
