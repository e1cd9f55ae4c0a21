/*
 * Ties a name held in its own StringBuffer to a value object and deletes both with the entry,
 * unless takeValue has handed the value out first.
 */
#include "foundation/core/NamedObject.h"

#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"

namespace vantrel {

NamedObject::NamedObject(const char *name, VantrelObject *value)
    : m_name(new StringBuffer(name)), m_value(value) {
    m_name->minimizeMemoryUsage();
}

NamedObject::~NamedObject() {
    delete m_value;
    delete m_name;
}

const char *NamedObject::getName() const {
    return m_name ? m_name->getString() : "";
}

void NamedObject::setValue(VantrelObject *newValue) {
    // Deleting here would leave m_value pointing at a destroyed object.
    if (newValue == m_value)
        return;
    delete m_value;
    m_value = newValue;
}

VantrelObject *NamedObject::takeValue() {
    VantrelObject *value = m_value;
    m_value = nullptr;
    return value;
}

} // namespace vantrel
