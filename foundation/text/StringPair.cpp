/*
 * Holds two optional text buffers that the pair owns and allocates only when needed, a null
 * pointer standing for an absent part. The public methods verify the check byte before touching
 * the buffers.
 */
#include "foundation/text/StringPair.h"

#include "foundation/text/StringBuffer.h"
#include "platform/system/Fatal.h"

namespace vantrel {

StringPair::StringPair(const char *name, const char *value) {
    if (name && *name)
        m_name = new StringBuffer(name);
    if (value && *value)
        m_value = new StringBuffer(value);
}

StringPair::~StringPair() {
    platform::verifyCheckByte(m_magic, kCheckByte, "StringPair");
    delete m_name;
    delete m_value;
    m_magic = 0;
}

const char *StringPair::getKey() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "StringPair");
    return m_name ? m_name->getString() : "";
}

const char *StringPair::getValue() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "StringPair");
    return m_value ? m_value->getString() : "";
}

// The pair keeps ownership: the caller may edit the buffer but must not delete it, as the
// destructor does.
StringBuffer *StringPair::getKeyBuf() {
    platform::verifyCheckByte(m_magic, kCheckByte, "StringPair");
    if (!m_name)
        m_name = new StringBuffer(50);
    return m_name;
}

StringBuffer *StringPair::getValueBuf() {
    platform::verifyCheckByte(m_magic, kCheckByte, "StringPair");
    if (!m_value)
        m_value = new StringBuffer(100);
    return m_value;
}

void StringPair::setValue(const char *text) {
    platform::verifyCheckByte(m_magic, kCheckByte, "StringPair");
    // An existing buffer is kept and overwritten even for empty text, so a pointer from
    // getValueBuf stays valid.
    if (m_value) {
        m_value->setString(text ? text : "");
        return;
    }
    if (text && *text)
        m_value = new StringBuffer(text);
}

} // namespace vantrel
