#include "mime/header/ParamString.h"

#include <cstring>

namespace vantrel {

namespace {

constexpr size_t kMaxInput = 100000000;

void appendPlaceholder(StringBuffer &out, int index) {
    out.append("<[[");
    out.appendInt(index);
    out.append("]]>");
}

} // namespace

ParamString::ParamString() = default;

ParamString::~ParamString() {
    m_params.removeAllObjects();
}

void ParamString::clear() {
    m_text.clear();
    m_params.removeAllObjects();
}

void ParamString::setString(const char *text) {
    clear();
    if (!text || !*text)
        return;
    const size_t n = std::strlen(text);
    if (n > kMaxInput)
        return;
    if (std::strstr(text, "<[[")) {
        m_text.appendN(text, static_cast<int>(n));
        return;
    }
    m_text.expectNumBytes(static_cast<int>(n));
    StringBuffer *stretch = nullptr;
    const char *run = text;
    for (const char *p = text; *p; ++p) {
        if (!stretch) {
            if (*p == '"') {
                m_text.appendN(run, static_cast<int>(p - run));
                m_text.append("<[[");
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

void ParamString::restoreParams(StringBuffer &text, bool quote) const {
    StringBuffer placeholder;
    StringBuffer content;
    for (int i = 0; i < m_params.getSize(); ++i) {
        placeholder.clear();
        appendPlaceholder(placeholder, i);
        content.clear();
        if (quote)
            content.appendChar('"');
        content.append(getParam(i));
        if (quote)
            content.appendChar('"');
        text.replaceAllOccurances(placeholder.getString(), content.getString());
    }
}

} // namespace vantrel
