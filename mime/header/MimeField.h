#pragma once
#include "foundation/text/StringBuffer.h"

namespace vantrel {

class Charset;
class Cookie;

// One header field: its name as set or parsed and its value held decoded (encoded words turned
// into UTF-8) and unfolded. Folding and encoding happen again only when the field is written.
class MimeField : public VantrelObject {
public:
    // How 8-bit text goes into encoded words: quoted-printable-like or base64.
    enum class WordMode { Q, B };

    MimeField();
    ~MimeField() override;
    MimeField(const MimeField &) = delete;
    MimeField &operator=(const MimeField &) = delete;

    // Whether the text can stand as a field name in a header line: not empty, and no ':',
    // blank, CR, LF or other control byte.
    static bool isValidName(const char *name);

    // Sets name and value: encoded words in the value are decoded to UTF-8 and folds removed;
    // a CR, LF or NUL left after unfolding is stored as a blank, so that no value can start a
    // line of its own or cut the header text short. User-Agent, Accept and Accept-Charset are
    // marked never to be folded. A name that isValidName refuses leaves the field as it was and
    // gives false.
    bool setNameValue(const char *name, const char *value);
    // Empty name and value, not marked never to be folded: as a new field.
    void clear();
    // Replaces the value text without decoding (CR, LF and NUL still become blanks).
    void setValue(const char *value);
    // Parses one unfolded line "name: value". False, with the field emptied, when the line has
    // no ':' or the name holds a control byte.
    bool parseLine(const StringBuffer &line);

    const char *getName() const { return m_name.getString(); }
    const char *getValue() const { return m_value.getString(); }
    const StringBuffer &getNameSb() const { return m_name; }
    const StringBuffer &getValueSb() const { return m_value; }
    bool getNoFold() const { return m_noFold; }
    bool nameEquals(const char *text) const;
    void appendName(StringBuffer &out) const;
    void appendValue(StringBuffer &out) const;
    // The name or value converted from UTF-8 to the process's ANSI code page.
    void appendNameAnsi(StringBuffer &out) const;
    void appendValueAnsi(StringBuffer &out) const;
    // Name, ": " and value unchanged.
    void appendRaw(StringBuffer &out) const;
    // Name length plus value length plus 4.
    int textSize() const;
    // Same name and value; the clone may be folded.
    MimeField *clone() const;
    // Fills the cookie from this field's value (a Set-Cookie or Set-Cookie2 value).
    void toCookie(Cookie &cookie) const;

    // Header text output (RFC 5322 folding, RFC 2047 encoded words).

    // Appends name, ": " and the value as encodeValue writes it, then trims white space at both
    // ends of `out`. No line of the result exceeds 998 bytes where the value has a blank or a
    // separator to fold at.
    void emit(StringBuffer &out, const Charset &charset) const;
    // With a charset without code page: name, ": " and the value unchanged; otherwise emit.
    void emitPlainOrEncoded(StringBuffer &out, const Charset &charset) const;
    // Appends the value: plain and folded when it is 7-bit, else as encoded words in the
    // charset (B words for the East Asian, Thai, Arabic and Unicode code pages, Q words for the
    // others), falling back to UTF-8 words when the charset cannot hold a character.
    void encodeValue(StringBuffer &out, const Charset &charset, const StringBuffer &value) const;
    // Writes bytes in the charset. Content-Type and Content-Disposition values are cut at their
    // first ';': the text before it is one piece, the parameters after it go through
    // encodeParamList, grouped into lines of about 64 bytes. Other values are one piece.
    void encodeWithParams(WordMode mode, const unsigned char *bytes, int length,
                          const Charset &charset, StringBuffer &out) const;
    // The parameters after the first ';': every value written in double quotes and encoded by
    // encodeWord; `group` collects the current line, `param` the current parameter.
    void encodeParamList(WordMode mode, const unsigned char *bytes, int length,
                         const Charset &charset, StringBuffer &out, StringBuffer &group,
                         StringBuffer &param) const;
    // One piece: 7-bit text plain, 8-bit text as encoded words; in address fields the display
    // names are encoded while the addresses stay readable.
    void encodeWord(WordMode mode, const unsigned char *bytes, int length, const Charset &charset,
                    StringBuffer &out) const;
    // Appends 7-bit text, folding with CR LF TAB after a ';' (and in a long address list a ',')
    // outside quotes once the line has passed 20 columns, unless the field is never folded.
    void appendFolded(StringBuffer &out, const StringBuffer &value) const;

private:
    void appendFoldedBytes(StringBuffer &out, const unsigned char *bytes, int length) const;
    // The piece as encoded words of the charset, cut and joined with CR LF TAB.
    void encodeWhole(WordMode mode, const unsigned char *bytes, int length, const Charset &charset,
                     StringBuffer &out) const;
    // Decodes the encoded words of a To, Cc or From value; commas inside display names keep
    // the list whole.
    void decodeAddressValue();
    void storeValue(const char *value);

    bool m_noFold = false;
    StringBuffer m_name;
    StringBuffer m_value;
};

} // namespace vantrel
