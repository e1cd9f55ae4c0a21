/*
 * Holds one cookie record: its attributes plus a list of name and value pairs that share them. The
 * setters store null attribute text as empty, and the pair getters report a missing index by
 * returning false with the output emptied.
 */
#include "web/http/Cookie.h"
#include "foundation/text/StringFunctions.h"
#include "foundation/text/StringPair.h"

namespace vantrel {

Cookie::Cookie() = default;

Cookie::~Cookie() {
    m_pairs.removeAllObjects();
}

void Cookie::clear() {
    // Goes back to the state without attributes or pairs, so the object can be filled again.
    m_pairs.removeAllObjects();
    m_domain.clear();
    m_path.clear();
    m_expire.clear();
    m_version = 0;
    m_secure = 0;
    m_discard = 0;
    m_maxAge = 0;
}

void Cookie::setDomain(const char *domain) {
    m_domain.setString(domain ? domain : "");
}

void Cookie::setPath(const char *path) {
    m_path.setString(path ? path : "");
}

void Cookie::setExpire(const char *expire) {
    m_expire.setString(expire ? expire : "");
}

bool Cookie::getNameAt(int index, StringBuffer &out) const {
    out.clear();
    const auto *pair = m_pairs.elementAtT<StringPair>(index);
    if (!pair)
        return false;
    out.append(pair->getKey());
    return true;
}

bool Cookie::getValueAt(int index, StringBuffer &out) const {
    out.clear();
    const auto *pair = m_pairs.elementAtT<StringPair>(index);
    if (!pair)
        return false;
    out.append(pair->getValue());
    return true;
}

void Cookie::setNameValue(const char *name, const char *value) {
    if (!name)
        name = "";
    for (int i = 0; i < m_pairs.getSize(); ++i) {
        auto *pair = m_pairs.elementAtT<StringPair>(i);
        // Names are compared without regard to case: setting "sid" after "SID" replaces the value
        // but keeps the first spelling and its place in the list.
        if (pair && stricmpNullSafe(pair->getKey(), name) == 0) {
            pair->setValue(value);
            return;
        }
    }
    m_pairs.append(new StringPair(name, value));
}

} // namespace vantrel
