#pragma once
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

class DataBuffer;
class LogBase;

// Forward-only cursor over a private copy of an 8-bit text, for the hand-written parsers.
// The zero byte that ends the text is the end of input, so a zero byte inside the text also
// ends every scan. Bytes compare as unsigned values. Captures append to the caller's buffer
// and never clear it; the stop character is neither captured nor consumed unless stated.
class ParseEngine {
public:
    static constexpr uint8_t kCheckByte = 0x8E;

    ParseEngine();
    // A copy of the text; null gives an empty text.
    explicit ParseEngine(const char *text);
    explicit ParseEngine(const DataBuffer &bytes);
    // The whole file as StringBuffer::loadFromFile reads it; *ok receives the result.
    ParseEngine(const char *pathUtf8, bool *ok, LogBase &log);
    virtual ~ParseEngine();
    ParseEngine(const ParseEngine &) = delete;
    ParseEngine &operator=(const ParseEngine &) = delete;

    // Replaces the text (null means empty) and rewinds.
    void setString(const char *text);
    // Extend the text; the position stays.
    void appendString(const char *text);
    void appendBytes(const void *bytes, uint32_t count);
    // Deletes every occurrence of the byte at or after the position.
    void removeCharsAhead(char c);
    bool atEnd() const;

    // The byte index of the current character, and the text from there on.
    uint32_t getPosition() const;
    // Moves to the index, at most to the end of the text.
    void setPosition(uint32_t position);
    const char *rest() const;
    char currentChar() const;

    // Skipping.
    void skipChars(const char *set);
    void skipAnyOf4(char a, char b, char c, char d);
    void skipRun(char c);

    // Seeking.
    void seekChar(char c);
    // To the next c1 or c2; false when it stopped at c2, true at c1 or at the end.
    bool seekCharBefore(char c1, char c2);
    void seekAnyOf(const char *set);
    // The string searches return false, without moving, when there is no occurrence.
    bool seekToNoCase(const char *s);
    bool seekPastNoCase(const char *s);
    bool seekPast(const char *s);
    // Whether c comes ahead before any character of the stop set (tested first) and the end.
    bool charComesBefore(char c, const char *stopSet) const;

    // Capturing.
    void captureToChar(char c, StringBuffer &out);
    void captureToAnyOf(const char *set, StringBuffer &out);
    // A new buffer (the caller deletes it), or null for a null or empty set.
    StringBuffer *captureToAnyOfNew(const char *set);
    // Up to the first byte equal to one of exactly 2, 4, 5 or 7 given bytes.
    void captureToAny2(const char *chars, StringBuffer &out);
    void captureToAny4(const char *chars, StringBuffer &out);
    void captureToAny5(const char *chars, StringBuffer &out);
    void captureToAny7(const char *chars, StringBuffer &out);
    void captureOneChar(StringBuffer &out);
    // Up to the first c outside a run quoted by '"' or '\''; when there is none, the same as
    // captureToChar. The "2" form does not let a quote directly after a closed run (with only
    // quotes between) open a new run.
    void captureToUnquotedChar(char c, StringBuffer &out);
    void captureToUnquotedChar2(char c, StringBuffer &out);
    // Captures and consumes characters, open adding 1 and close subtracting 1 from the depth,
    // until it reaches 0 (true; a depth of 0 gives true at once) or the text ends (false).
    bool captureBalanced(char open, char close, int depth, StringBuffer &out);
    // Through the end of the next case-insensitive occurrence; false, nothing captured and no
    // move, when there is none.
    bool captureThroughNoCase(const char *s, StringBuffer &out);

private:
    void check() const;
    // Refreshes the data pointer after the text changed.
    void refresh();
    const unsigned char *cur() const;
    // Appends the bytes from the position to `end` and moves there.
    void captureTo(const char *end, StringBuffer &out);
    void captureToAnyN(const char *chars, int n, StringBuffer &out);
    void captureUnquoted(char c, bool quoteAfterRunIsOrdinary, StringBuffer &out);

    uint8_t m_magic = kCheckByte;
    StringBuffer m_text;
    const char *m_data = nullptr;
    uint32_t m_pos = 0;
};

} // namespace vantrel
