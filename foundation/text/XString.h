#pragma once
#include "foundation/containers/DataBuffer.h"
#include "foundation/text/StringBuffer.h"

#include <cstdint>
#include <string>

namespace vantrel {

class Charset;

namespace platform {
struct SystemTime;
}

// The string of every facade method and of most paths. One text is held in up to three forms:
// UTF-16LE, the process's ANSI code page (platform::getAnsiCodePage) and UTF-8. Each form has a
// validity flag; a getter whose form is stale builds it from a valid one, so reading an XString
// changes it, and an XString is never shared between threads without the caller's lock.
//
// The object also remembers whether its text converts to the ANSI code page without loss
// (best-fit replacements count as loss), which the path code uses to choose its calls. The ANSI
// form remembers the code page it was made in: after the process's ANSI code page changes, the
// ANSI form and the lossless answer are made again for the new page.
class XString : public VantrelObject {
public:
    // Empty text: all three forms valid and empty.
    XString();
    XString(const XString &other);
    XString &operator=(const XString &other);
    ~XString() override;

    // Setters. Each replaces the whole text; a null or empty argument gives the empty text.
    // They return false (and leave the empty text) only when the text does not fit a form.
    void clear();
    bool setFromAnsi(const char *text);
    bool setFromAnsiN(const char *bytes, int count);
    bool setFromUtf8(const char *text);
    bool setFromUtf8N(const char *bytes, int count);
    bool setFromAnsiOrUtf8(const char *text, bool isUtf8);
    // Zero-terminated UTF-16.
    bool setFromUnicode(const char16_t *text);
    // `count` UTF-16 units, zero units included.
    bool setFromUnicode2(const char16_t *units, int count);
    // All units of the string (the BSTR of the managed layer).
    bool setFromBstr(const std::u16string &text);
    // Copies the forms, their flags and the lossless state.
    void copyFromX(const XString &other);
    // Keeps one valid form (UTF-8, else ANSI, else UTF-16) and frees the others.
    void minimizeMemoryUsage();

    // Getters; each builds its form first when it is stale. The pointers stay valid until the
    // next change of the text or the next minimizeMemoryUsage.
    const char *getUtf8();
    const char *getAnsi();
    // Zero-terminated.
    const char16_t *getUnicode();
    const StringBuffer &getUtf8Sb();
    // The forms' buffers as they are, without any conversion; a stale form holds no meaning.
    const StringBuffer &getUtf8SbRaw() const;
    const StringBuffer &getAnsiSbRaw() const;
    // The UTF-16LE bytes followed by two zero bytes.
    const DataBuffer &getUnicodeDbRaw() const;
    bool isUtf8Valid() const;
    bool isAnsiValid() const;
    bool isUnicodeValid() const;

    // Whether the text converts to the ANSI code page and back unchanged. Makes the ANSI form
    // when it has to convert.
    bool isAnsiConvertible();
    int getSizeUtf8();
    int getSizeAnsi();
    // UTF-16 bytes without the terminator.
    int getSizeUnicode();
    // The ANSI byte count when the ANSI form is valid, else the number of UTF-16 units.
    int getNumChars();
    // The UTF-16 unit at the index; 0 outside the UTF-16 text.
    char16_t charAt(int index);
    // The ANSI byte at the index; 0 outside the ANSI text.
    char ansiCharAt(int index);
    char lastAnsiChar();
    // `out` receives `count` UTF-16 units from `start` (negative values count as 0, the count is
    // cut at the end); a start at or past the end clears `out`. `out` may be this object.
    void substring(int start, int count, XString &out);
    // The UTF-8 text read by StringBuffer::intValue: leading whitespace, a sign, digits; 0 when
    // it is no number, and clamped to the int range.
    int intValue();
    // The UTF-8 text read by StringBuffer::doubleValue, in the C locale; 0.0 when it is no
    // number.
    double doubleValue();
    // The UTF-16 text.
    std::u16string toBstr();
    // Replaces `out` by the text in the charset's code page. Converts from the UTF-16 form when
    // it is valid, else from UTF-8. False when a character did not convert (the converter's
    // output is kept) or the code page has no conversion.
    bool getConverted(const Charset &charset, DataBuffer &out);
    // The same with the byte-order mark of a UTF-8, UTF-16LE or UTF-16BE target first.
    bool getConvertedWithPreamble(const Charset &charset, DataBuffer &out);
    // ISO 8601 date reading needs the date services, which the library does not have yet:
    // returns false and leaves `out` as it was.
    bool getSystemTime(platform::SystemTime &out);

    // Comparisons. Texts that are equal only in a lossy ANSI form are not equal.
    bool equalsX(XString &other);
    // ASCII letters compared without case.
    bool equalsIgnoreCaseX(XString &other);
    bool equalsUtf8(const char *text);
    bool equalsAnsi(const char *text);
    bool equalsIgnoreCaseAnsi(const char *text);
    bool equalsIgnoreCaseUtf8(const char *text);
    // Byte order of the ANSI forms; texts whose ANSI forms are equal are ordered by their UTF-16
    // units, so 0 means equal texts.
    int compareAnsi(const char *text);
    int compareX(XString &other);

    // Searches on the named form.
    bool beginsWithUtf8(const char *text);
    bool beginsWithAnsi(const char *text);
    bool endsWithUtf8(const char *text);
    bool matchesWildcardUtf8(const char *pattern, bool caseSensitive);
    bool matchesWildcardAnsi(const char *pattern, bool caseSensitive);
    bool containsSubstringUtf8(const char *text);
    bool containsSubstringAnsi(const char *text);
    bool containsSubstringNoCaseAnsi(const char *text);
    // The needle is converted to ANSI and searched in the ANSI form without ASCII case.
    bool containsSubstringNoCaseUtf8(const char *text);
    // -1 for a null or absent needle; otherwise the number of characters (getNumChars) before
    // the first occurrence in that form.
    int indexOfUtf8(const char *text);
    int indexOfAnsi(const char *text);

    // Mutators on the ANSI form: each builds the ANSI form first and leaves it the only valid
    // one. The appends return false when the text would outgrow the form.
    bool appendAnsi(const char *text);
    bool appendAnsiN(const char *bytes, int count);
    bool prependAnsi(const char *text);
    void shortenAnsi(int count);
    // ASCII and the Latin-1 letters.
    void toLowerCase();
    void toUpperCase();
    void removeCharOccurances(char c);
    void replaceChar(char from, char to);
    void chopAtFirstChar(char c);
    // Appends the system's text for the calling thread's last error.
    void appendLastWindowsErrorAnsi();
    // StringBuffer's HTML entity coders on the ANSI form (made first); they return true.
    bool encodeHtmlEntities();
    bool decodeHtmlEntities();

    // Mutators on the UTF-8 form, which they leave the only valid one.
    bool appendUtf8(const char *text);
    bool appendUtf8N(const char *bytes, int count);
    bool prependUtf8(const char *text);
    bool appendInt(int value);
    // Upper-case hexadecimal, a blank after every second byte, an LF after every sixteenth.
    bool appendHexSpaced(const unsigned char *bytes, int count);
    void trim();
    void trimWhitespace();
    void trimInsideSpaces();
    void toLF();
    void toCRLF();
    // These change the forms only when a replacement took place.
    int replaceAllOccurancesUtf8(const char *needle, const char *replacement);
    bool replaceFirstOccuranceUtf8(const char *needle, const char *replacement);

    // Mutators on the UTF-16 form: the units are appended before the terminator.
    bool appendUnicode(const char16_t *text);
    bool appendUnicodeN(const char16_t *units, int count);

    // StringBuffer::encodeXmlSpecial and decodeXmlEntities3 on the ANSI form when it holds the
    // text exactly, else on the UTF-8 form, which is then the only valid one; they return true.
    bool encodeXmlSpecial();
    bool decodeXmlSpecial();

    // Appends the other's text through the form that holds it exactly. `other` may be this.
    bool appendX(XString &other);

    // Charset operations; a name that names no code page means the ANSI code page.
    // Replaces the text by the file's content converted from the charset; false (and the empty
    // text) when the file cannot be read. The path is taken in its UTF-8 form.
    bool readFile(XString &path, XString &charset);
    // Writes the text converted to the charset as the whole file; false when it cannot be
    // written.
    bool writeToFile(XString &path, XString &charset);
    // Each decodes the text (URL form, base64, quoted-printable), takes the bytes as text in
    // the charset and makes that the text. False, text unchanged, when the decoder fails.
    bool urlDecodeCharset(const char *charset);
    bool base64DecodeCharset(const char *charset);
    bool qpDecodeCharset(const char *charset);
    // Each converts the text to the charset and replaces it by the encoded bytes: form-style
    // URL encoding, base64 on one line, quoted-printable, upper-case hexadecimal.
    bool urlEncodeCharset(const char *charset);
    bool base64EncodeCharset(const char *charset);
    bool qpEncodeCharset(const char *charset);
    bool hexEncodeCharset(const char *charset);
    // ISO 8601 date writing needs the date services: returns false, text unchanged.
    bool loadSystemTime(const platform::SystemTime &time);

private:
    enum class Lossless : int32_t { Unknown = 0, Yes = 1, No = 2 };

    void ensureUtf8();
    void ensureAnsi();
    void ensureUnicode();
    // Whether the ANSI form is valid for the process's current ANSI code page.
    bool ansiCurrent() const;
    // Whether the ANSI form is current and known to hold the text without loss.
    bool ansiIsExact() const;
    // Leaves `form` the only valid form, the lossless state unknown.
    void onlyUtf8Valid();
    void onlyAnsiValid();
    void onlyUnicodeValid();
    // The UTF-16 units without the terminator.
    const unsigned char *unicodeBytes() const;
    uint32_t unicodeByteCount() const;
    int unicodeCount() const;
    // Sets the UTF-16 form to the bytes plus a terminator.
    bool assignUnicode(const void *bytes, uint32_t n);
    // The code page to use for a charset; the ANSI code page for one without.
    static int codePageOf(const Charset &charset);
    static int codePageOfName(const char *name);
    // The text in the code page; from UTF-16 when valid, else UTF-8.
    bool convertTo(int codePage, bool withPreamble, DataBuffer &out);
    static bool hasNoNul(XString &path);
    // Whether the text is empty, read from a valid form without converting.
    bool isEmptyText() const;
    // Takes bytes as text in the code page and makes that the text; false (and the empty text)
    // when it does not fit.
    bool setFromCodePageBytes(const DataBuffer &bytes, int codePage);

    int32_t m_lossless = 0;
    uint8_t m_unicodeValid = 1;
    uint8_t m_ansiValid = 1;
    uint8_t m_utf8Valid = 1;
    DataBuffer m_unicode;
    StringBuffer m_ansi;
    StringBuffer m_utf8;
    // The code page the ANSI form is in, and the one the lossless state was found for.
    int32_t m_ansiCodePage = 0;
    int32_t m_losslessCodePage = 0;
};

} // namespace vantrel
