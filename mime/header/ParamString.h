#pragma once
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/text/StringBuffer.h"

namespace vantrel {

// Holds the double-quoted stretches of a header value aside while the value is cut at ';' and
// '=': each stretch stands in the text as a placeholder "<[[N]]>", N counting from 0, and its
// content is parameter N. When the input itself holds "<[[", the placeholders open with one '['
// more than any run of '[' after a '<' in the input ("<[[[N]]>" ...), so that no input text can
// pass for a placeholder and every stretch comes back exactly.
class ParamString {
public:
    ParamString();
    virtual ~ParamString();
    ParamString(const ParamString &) = delete;
    ParamString &operator=(const ParamString &) = delete;

    // Replaces text and parameters. A quote opens a stretch; a quote, CR or LF closes it (and is
    // dropped). A stretch still open at the end leaves a bare placeholder opening and its bytes
    // are discarded. Null or empty input, or input over 100000000 bytes, leaves both empty.
    void setString(const char *text);
    // The text with placeholders.
    const char *getString() const { return m_text.getString(); }
    // The content of placeholder N, or null outside the range.
    const char *getParam(int index) const;
    int getNumParams() const { return m_params.getSize(); }
    // The number N when `s` begins with placeholder N of this text (its length in *length when
    // given), else -1.
    int placeholderAt(const char *s, size_t *length = nullptr) const;
    // Replaces each placeholder in `text` by its content, in double quotes when `quote` is set.
    void restoreParams(StringBuffer &text, bool quote) const;

private:
    void clear();

    StringBuffer m_text;
    StringBuffer m_opening; // "<[[" or longer, see above
    ExtPtrArray m_params;   // owned StringBuffer
};

} // namespace vantrel
