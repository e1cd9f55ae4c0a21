#include "mime/header/ParamString.h"

#include <cstring>

namespace vantrel {

namespace {

constexpr size_t kMaxInput = 100000000;

// The opening of the placeholders for this input: "<" and one '[' more than the longest run of
// '[' after a '<' in the input, at least two. The input holds no such opening, and none can
// form across the edge of a placeholder (it starts with '<' and holds no other '<'), so every
// opening in the text is one of ours.
void chooseOpening(const char *text, StringBuffer &opening) {
    size_t longest = 1;
    for (const char *p = std::strchr(text, '<'); p; p = std::strchr(p + 1, '<')) {
        const size_t run = std::strspn(p + 1, "[");
        if (run > longest)
            longest = run;
    }
    opening.clear();
    opening.appendChar('<');
    for (size_t i = 0; i <= longest; ++i)
        opening.appendChar('[');
}

} // namespace

ParamString::ParamString() : m_opening("<[[") {}

ParamString::~ParamString() {
    m_params.removeAllObjects();
}

void ParamString::clear() {
    m_text.clear();
    m_params.removeAllObjects();
    m_opening.setString("<[[");
}

void ParamString::setString(const char *text) {
    clear();
    if (!text || !*text)
        return;
    const size_t n = std::strlen(text);
    if (n > kMaxInput)
        return;
    chooseOpening(text, m_opening);
    m_text.expectNumBytes(static_cast<int>(n));
    StringBuffer *stretch = nullptr;
    const char *run = text;
    for (const char *p = text; *p; ++p) {
        if (!stretch) {
            if (*p == '"') {
                m_text.appendN(run, static_cast<int>(p - run));
                m_text.appendSb(m_opening);
                stretch = new StringBuffer();
                run = p + 1;
            }
        } else if (*p == '"' || *p == '\r' || *p == '\n') {
            stretch->appendN(run, static_cast<int>(p - run));
            m_text.appendInt(m_params.getSize());
            m_text.append("]]>");
            m_params.append(stretch);
            stretch = nullptr;
            run = p + 1;
        }
    }
    if (stretch)
        delete stretch;
    else
        m_text.append(run);
}

const char *ParamString::getParam(int index) const {
    const auto *param = m_params.elementAtT<StringBuffer>(index);
    return param ? param->getString() : nullptr;
}

int ParamString::placeholderAt(const char *s, size_t *length) const {
    const size_t open = static_cast<size_t>(m_opening.getSize());
    if (!s || std::strncmp(s, m_opening.getString(), open) != 0)
        return -1;
    const char *p = s + open;
    const size_t digits = std::strspn(p, "0123456789");
    // Placeholders count from 0 up to the number of stretches, which fits an int.
    if (digits == 0 || digits > 9 || std::strncmp(p + digits, "]]>", 3) != 0)
        return -1;
    int index = 0;
    for (size_t i = 0; i < digits; ++i)
        index = index * 10 + (p[i] - '0');
    if (index >= m_params.getSize())
        return -1;
    if (length)
        *length = open + digits + 3;
    return index;
}

void ParamString::restoreParams(StringBuffer &text, bool quote) const {
    if (m_params.getSize() == 0)
        return;
    // One pass over the text, so that restored content is never searched for placeholders.
    StringBuffer out;
    const char *s = text.getString();
    const char *const end = s + text.getSize();
    const char *run = s;
    const char *p = s;
    while (p < end) {
        const char *hit = std::strstr(p, m_opening.getString());
        if (!hit || hit >= end)
            break;
        size_t length = 0;
        const int index = placeholderAt(hit, &length);
        if (index < 0) {
            p = hit + 1;
            continue;
        }
        out.appendN(run, static_cast<int>(hit - run));
        if (quote)
            out.appendChar('"');
        out.append(getParam(index));
        if (quote)
            out.appendChar('"');
        p = run = hit + length;
    }
    if (run == s)
        return;
    out.appendN(run, static_cast<int>(end - run));
    text.setSb(out);
}

} // namespace vantrel
