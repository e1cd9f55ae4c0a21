#pragma once
#include "foundation/core/VantrelObject.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace vantrel {

class DataBuffer;
class ExtPtrArray;
class LogBase;
class XString;

// The growable, zero-terminated 8-bit string of the native core. It holds text in whatever
// encoding the caller has in mind and interprets it only where an operation says so.
//
// The byte at data[getSize()] is always 0; counted appends may put further zero bytes inside
// the text, and operations that scan for the terminator stop at the first one. A block grows
// by a step that follows the size (half the block, at most 500000 bytes). Sizes are 32-bit:
// an operation that would take the text past 2^31 - 2 bytes changes nothing and returns false.
class StringBuffer : public VantrelObject {
public:
    static constexpr uint8_t kCheckByte = 170;

    // 200-byte block, empty text, step 200.
    StringBuffer();
    // A copy of the string; null gives a 4-byte block with an empty text.
    explicit StringBuffer(const char *text);
    // A copy of the other's text up to its first zero byte.
    StringBuffer(const StringBuffer &other);
    // The count bytes and a terminator; a step of 0 means 200.
    StringBuffer(const void *bytes, int count, int step);
    // An empty text in a block of `step` bytes; 0 means 200.
    explicit StringBuffer(int step);
    // UTF-16 text converted to the ANSI code page.
    explicit StringBuffer(const std::u16string &text);
    // Replaces the text by a copy of the other's.
    StringBuffer &operator=(const StringBuffer &other);
    ~StringBuffer() override;

    // Releases a block from detachBuffer or getStringCopy.
    static void freeBlock(char *block);

    // Access.
    const char *getString() const;
    int getSize() const;
    // Pointer to the byte at the index; the caller keeps the index in range.
    char *pCharAt(int index);
    const char *pCharAt(int index) const;
    // The byte, or 0 outside 0..getSize()-1.
    char charAt(int index) const;
    char lastChar() const;
    // A new copy of the text with terminator; release it with freeBlock.
    char *getStringCopy(int *outLength = nullptr) const;
    // Hands the block to the caller (release with freeBlock); continues with an empty block of
    // the step's size.
    char *detachBuffer(int *outLength = nullptr);
    bool isValidObject() const;
    // Logs "sb_bufferSize", "sb_extendSize" and "sb_dataSize".
    void logSizes(LogBase &log) const;
    int getBufferSize() const;
    int getExtendSize() const;

    // Growth and content replacement. The appends return false only when the text would
    // outgrow the 32-bit size. Text that fits the block is copied here inline; the rest, and
    // any object whose check byte is wrong, goes through the out-of-line members.
    bool append(const char *text) {
        if (text && m_magic == kCheckByte) {
            const size_t length = std::strlen(text);
            if (fitsInBlock(length)) {
                putBytes(text, length);
                return true;
            }
        }
        return appendSlow(text);
    }
    bool append(const std::string &text) {
        if (m_magic == kCheckByte && fitsInBlock(text.size())) {
            putBytes(text.data(), text.size());
            return true;
        }
        return appendStringSlow(text);
    }
    bool appendN(const void *bytes, int count) {
        if (bytes && count > 0 && m_magic == kCheckByte &&
            fitsInBlock(static_cast<size_t>(count))) {
            putBytes(bytes, static_cast<size_t>(count));
            return true;
        }
        return appendNSlow(bytes, count);
    }
    bool appendChar(char c) {
        if (m_magic == kCheckByte && fitsInBlock(1)) {
            m_data[m_dataSize++] = c;
            m_data[m_dataSize] = 0;
            return true;
        }
        return appendCharSlow(c);
    }
    bool appendCharN(char c, int count) {
        if (count > 0 && m_magic == kCheckByte && fitsInBlock(static_cast<size_t>(count))) {
            std::memset(m_data + m_dataSize, c, static_cast<size_t>(count));
            m_dataSize += count;
            m_data[m_dataSize] = 0;
            return true;
        }
        return appendCharNSlow(c, count);
    }
    bool appendSb(const StringBuffer &other) {
        if (other.m_magic == kCheckByte)
            return appendN(other.m_data, other.m_dataSize);
        return appendSbSlow(other);
    }
    bool appendDb(const DataBuffer &data);
    // Appends the number in decimal.
    bool appendInt(int value);
    bool prepend(const char *text);
    // Makes room for `count` more bytes without a new block later.
    bool expectNumBytes(int count);
    // Replaces the text; the argument may point into this buffer.
    bool setString(const char *text);
    bool setSb(const StringBuffer &other);
    void clear();
    void minimizeMemoryUsage();

    // Removal and truncation.
    void shorten(int count);
    void chopAtFirstChar(char c);
    // Cuts after the last occurrence (keeping it), or at it when `removeChar` is true.
    void truncateAtLastChar(char c, bool removeChar);
    // Removes what lies before the first occurrence, and the byte too when `removeChar` is true.
    void removeBeforeFirstChar(char c, bool removeChar);
    void removeChunk(int start, int count);
    void removeCharOccurances(char c);
    void removeCharOccurancesFrom(char c, int startIndex);
    void removeControlChars();
    void replaceNulsWithSpaces();
    void trim();
    void trimWhitespace();
    void trimTrailingWhitespace();
    void trimPunctuation();
    void trimInsideSpaces();

    // Search and comparison.
    bool containsChar(char c) const;
    bool containsSubstring(const char *s) const;
    bool containsSubstringNoCase(const char *s) const;
    bool matchesWildcard(const char *pattern, bool caseSensitive) const;
    bool beginsWith(const char *s) const;
    bool endsWith(const char *s) const;
    bool equals(const char *s) const;
    bool equalsSb(const StringBuffer &other) const;
    bool equalsIgnoreCase(const char *s) const;
    bool equalsIgnoreCaseSb(const StringBuffer &other) const;
    int compareStr(const char *s) const;
    int countCharOccurances(char c) const;
    bool is7bit() const;
    bool hasNoLowercase() const;

    // Replacing and case.
    void replaceChar(char from, char to);
    // Replaces every byte equal to one of the first `setCount` bytes of `set` (at most 5 or 20).
    void replaceAnyOf5Chars(const char *set, int setCount, char to);
    void replaceAnyOf20Chars(const char *set, int setCount, char to);
    bool replaceFirstOccurance(const char *needle, const char *replacement);
    // Each returns the number of occurrences replaced; a null replacement removes them.
    int replaceAllOccurances(const char *needle, const char *replacement);
    int replaceAllWithChar(const char *needle, char c);
    int replaceAllOccurancesNoCase(const char *needle, const char *replacement);
    int replaceCharInMatchesNoCase(const char *needle, char from, char to);
    // ASCII plus the Latin-1 letters; the multiplication and division signs, sharp s and
    // y with diaeresis are left alone.
    void toLowerCase();
    void toUpperCase();
    // Only 'A' to 'Z', over the whole text: the form for UTF-8 and protocol text, whose bytes
    // from 0x80 on belong to multi-byte characters that the Latin-1 mapping would break.
    void toLowerCaseAscii();
    void capitalizeWords();
    void pluralize();
    void toCRLF();
    void toLF();
    void indentLines(char c, int count);

    // Splitting: new StringBuffer parts appended to an array the caller owns, elements included.
    void split(ExtPtrArray &out, char delimiter, bool quotes, bool backslashEscapes) const;
    void splitOnString(const StringBuffer &delimiter, ExtPtrArray &out, int maxParts) const;
    void tokenize(ExtPtrArray &out, const char *punctuation) const;
    void tokenizeCode(ExtPtrArray &out) const;
    void splitNameValue(StringBuffer &name, StringBuffer &value) const;

    // Each appends the leading run of the named bytes of `s` and returns its length.
    int appendLeadingDigits(const char *s);
    int appendLeadingHexDigits(const char *s);
    int appendLeadingWhitespace(const char *s);
    int appendLeadingIdentifier(const char *s);
    int appendLeadingLetters(const char *s);
    int appendLeadingAlphanumerics(const char *s);

    // Text services.
    // Replaces quote, apostrophe, '&', '<' and '>', the bytes 0xA1-0xFF and the Windows-1252
    // bytes 0x80-0x9F that have an HTML 4.01 name by their named references.
    void encodeHtmlEntities();
    // Decodes, in one left-to-right pass, the named references of HTML 4.01 (to their
    // Windows-1252 byte; "&nbsp;" and the space and format characters to a blank), the decimal
    // references of the Windows-1252 characters 0x80-0x9F, and numeric references to 1-255.
    // Decoded text is never looked at again, so "&amp;lt;" gives "&lt;". A numeric reference
    // takes all its digits and a following ';' when there is one; references to 0 or above
    // 255 and unknown names stay as they are.
    void decodeHtmlEntities();
    // The byte decodeHtmlEntities writes for the reference whose body (the text between '&'
    // and ';') is the `length` bytes at `name`, or -1 when it decodes no such reference.
    static int htmlEntityByte(const char *name, int length);
    // Escapes '<' and '>', and every '&' that does not start "&#" or a known named reference.
    void encodeXmlSpecial();
    // '&', '<', '>' and '"' become "&amp;", "&lt;", "&gt;" and "&quot;".
    void encodeXmlEntities4();
    // "&lt;", "&gt;", "&quot;", then "&amp;" back to their characters.
    void decodeXmlEntities4();
    // "&lt;", "&gt;", then "&amp;".
    void decodeXmlEntities3();
    // Copy `length` bytes of `source` (up to its first zero byte) to `out` with the hexadecimal
    // ("&#x41;") respectively decimal ("&#65;") references to 1-255 decoded, the same way as
    // decodeHtmlEntities does; returns the number decoded.
    static int decodeHexCharRefs(const char *source, int length, StringBuffer &out);
    static int decodeDecimalCharRefs(const char *source, int length, StringBuffer &out);
    // Element content: a CDATA section when the text holds an LF or a TAB (a "]]>" inside is
    // split over two sections), else the text through appendXmlEscaped.
    bool appendXmlContent(const char *text);
    // '&', '<', '>', '"' and the apostrophe as "&amp;", "&lt;", "&gt;", "&quot;" and "&apos;".
    bool appendXmlEscaped(const char *text);
    // The same for at most `count` bytes, fewer when the text ends first.
    bool appendXmlEscapedN(const char *text, int count);
    // A whole element and an LF: the tag, each attribute (the StringPair elements of the
    // array, which may be null; null elements and empty names are skipped) with its value
    // escaped for a double-quoted attribute, then the content as appendXmlContent writes it.
    bool appendXmlElement(const char *tag, const ExtPtrArray *attributes, const char *content);

    // Numbers, always in the C locale.
    // The number in decimal in a buffer of the calling thread, overwritten by its next call.
    static const char *intToString(int value);
    // The text read as "%d" reads it: leading whitespace, a sign, digits; 0 when it is no
    // number; clamped to the int range.
    int intValue() const;
    // The text read as a floating-point number; 0.0 when it is no number; overflow gives an
    // infinity, underflow 0.
    double doubleValue() const;
    // The text read as "%x" reads it (whitespace, a sign, an optional 0x, hexadecimal digits);
    // 0 when it is no number; saturates at 0xFFFFFFFF.
    static uint32_t hexToInt(const char *text);
    // Appends the bytes written by the text's hexadecimal digit pairs.
    void hexStringToBinary(DataBuffer &out) const;
    // Upper-case hexadecimal, a blank after every second byte and an LF after every sixteenth.
    bool appendHexSpaced(const unsigned char *bytes, int count);

    // Appends the system's text for a Win32 error code, then trims the whole text.
    void appendOsErrorText(uint32_t code);
    void appendLastWindowsError();
    // Keeps only what follows the last slash or backslash.
    void stripDirectory();

    // Files. The loads append the file's bytes; a text that then starts with a UTF-16 mark is
    // converted to UTF-8, and a UTF-8 mark in front of more text is removed. False, with the
    // reason logged and the text as it was, when the file cannot be read; an empty file gives
    // false with nothing logged.
    bool loadFromFile(XString &path, LogBase &log);
    bool loadFromFileAnsi(const char *pathAnsi, LogBase &log);
    // A new string holding the file (the caller deletes it), or null. A "file:///" address is
    // taken as the path it names.
    static StringBuffer *createFromFileX(XString &path, LogBase &log);
    static StringBuffer *createFromFileUtf8(const char *pathUtf8, LogBase &log);
    // Writes the text as the whole file, replacing it atomically.
    bool saveToFileUtf8(const char *pathUtf8, LogBase &log) const;
    bool saveToFileAnsi(const char *pathAnsi, LogBase &log) const;

    // Code-page conversion in place (ANSI and OEM are the process's code pages). Each returns
    // false when a character did not convert (the converter's output is kept) or the result
    // does not fit (the text is kept); an empty text is left alone.
    bool convertEncoding(int fromCodePage, int toCodePage);
    bool convertToAnsi(int fromCodePage);
    bool convertFromAnsi(int toCodePage);
    bool convertToOem(int fromCodePage);
    bool convertFromOem(int toCodePage);
    bool utf8ToAnsi();
    // Replace `out` by the text converted from ANSI, respectively UTF-8, to UTF-16LE.
    void ansiToUnicode(DataBuffer &out) const;
    void utf8ToUnicode(DataBuffer &out) const;
    // The text as UTF-16, read as ANSI, respectively as UTF-8.
    std::u16string toBstr() const;
    std::u16string utf8ToBstr() const;
    static std::u16string ansiToBstr(const char *text);
    // Append UTF-16 text converted to ANSI; a null string appends nothing.
    bool appendBstr(const std::u16string *text);
    bool appendBstrNoCheck(const std::u16string *text);
    bool appendUnicodeN(const char16_t *units, int count);
    // A new zero-terminated ANSI copy of the units (release it with freeBlock).
    static char *unicodeToAnsiAlloc(const char16_t *units, int count);

private:
    void check() const;
    // The block holds `length` more bytes and the terminator without growing.
    bool fitsInBlock(size_t length) const {
        return length < static_cast<size_t>(m_bufferSize - m_dataSize);
    }
    // Copies bytes that fit the block after the text (they may lie inside the block).
    // GCC cannot see that a caller's oversized count never reaches the copy here and warns
    // about the bounds of the caller's array.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
    void putBytes(const void *bytes, size_t length) {
        if (length)
            std::memmove(m_data + m_dataSize, bytes, length);
        m_dataSize += static_cast<int>(length);
        m_data[m_dataSize] = 0;
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    bool appendSlow(const char *text);
    bool appendStringSlow(const std::string &text);
    bool appendNSlow(const void *bytes, int count);
    bool appendCharSlow(char c);
    bool appendCharNSlow(char c, int count);
    bool appendSbSlow(const StringBuffer &other);
    // Makes room for `more` bytes; `extra` is added to the new block size beyond the step.
    bool grow(int64_t more, int extra);
    void adaptStep();
    void setTerminator();
    void trimSet(const char *set, bool leading, bool trailing);
    void replaceBlock(char *block, int bufferSize, int dataSize);
    // Replaces the text by the bytes; false, text kept, when they do not fit.
    bool takeBytes(const DataBuffer &bytes);
    // Takes over the other's block and sizes (the other gets this one's).
    void swapContent(StringBuffer &other);
    bool loadFromFileUtf8Path(const char *pathUtf8, LogBase &log);
    // One pass of replace-all into a fresh block; see the source.
    template <class Find, class Emit> int replaceAllWith(int needleLen, Find find, Emit emit);

    uint8_t m_magic = kCheckByte;
    // Kept beside the block for vtTryGrowAppended.
    uint16_t m_growState = 0;
    char *m_data = nullptr;
    int m_bufferSize = 0;
    int m_dataSize = 0;
    int m_extendSize = 200;
};

} // namespace vantrel
