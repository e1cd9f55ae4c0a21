// IMAP response text (RFC 3501 sections 4 and 9) as far as the response parsers read it.
#pragma once
#include <cstdint>
#include <vector>

namespace vantrel {

class StringBuffer;

// A view of IMAP response text in which quoted strings and literals are opaque: markers are
// found only in the plain text around them, and values are read by their own rules, a literal
// by its byte count. A literal is "{n}" at the end of a line (just before its CR LF), followed
// by n bytes, as the engine's reader takes it; a count larger than the rest of the text gives
// the bytes that remain. A quoted string ends at its closing quote or, unclosed, at the end of
// its line. The text is not copied: it must outlive the view. NUL is data.
class ImapTokens {
public:
    static constexpr uint32_t npos = UINT32_MAX;

    ImapTokens(const char *data, uint32_t size);
    explicit ImapTokens(const StringBuffer &text);

    const char *data() const { return m_data; }
    uint32_t size() const { return m_size; }

    // The first position at or after `from` where `marker` starts and lies wholly in plain
    // text ending by `to`; npos when there is none. With `noCase`, ASCII case is ignored.
    uint32_t find(const char *marker, uint32_t from = 0, uint32_t to = npos,
                  bool noCase = false) const;
    // The first literal whose "{" is at or after `from`: the position of its "{", of its
    // first byte and its byte count. False when there is none.
    bool nextLiteral(uint32_t from, uint32_t &brace, uint32_t &start, uint32_t &count) const;
    // The literal whose "{" is at `pos`.
    bool literalAt(uint32_t pos, uint32_t &start, uint32_t &count) const;
    // The position after blanks, TABs, CR and LF from `pos`.
    uint32_t skipWhite(uint32_t pos) const;
    // The position after blanks from `pos`.
    uint32_t skipBlanks(uint32_t pos) const;
    // An unsigned decimal number at `pos` (no sign) that fits 32 bits; `end` gets the position
    // after its digits. False when there are no digits or the number is too large.
    bool readNumber(uint32_t pos, uint32_t &value, uint32_t *end = nullptr) const;
    // The string value at `pos`: a quoted string without its quotes and escapes, a literal's
    // bytes or an atom; NIL (any case) gives an empty text and sets *isNil. `end` gets the
    // position after the value. False (nothing appended) for a list or at the end of the text.
    bool readString(uint32_t pos, StringBuffer &out, uint32_t &end, bool *isNil = nullptr) const;
    // The position after the value at `pos`: an atom, quoted string, literal or parenthesized
    // list (parentheses inside strings and literals do not count); npos when a list does not
    // close before the end of the text.
    uint32_t valueEnd(uint32_t pos) const;
    // Whether `pos` lies in plain text (neither in a quoted string nor in a literal's bytes).
    bool isPlain(uint32_t pos) const;

private:
    // An opaque stretch: a quoted string (quotes included) or a literal's bytes.
    struct Range {
        uint32_t begin;
        uint32_t end;
        // The "{" of a literal; npos for a quoted string.
        uint32_t brace;
    };

    void scan();
    // The first range that ends after `pos`, or null.
    const Range *rangeAfter(uint32_t pos) const;
    uint32_t atomEnd(uint32_t pos) const;

    const char *m_data;
    uint32_t m_size;
    std::vector<Range> m_ranges;
};

} // namespace vantrel
