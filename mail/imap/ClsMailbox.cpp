/*
 * Holds a mailbox's name as UTF-8 and converts it from and to XString; a null name is stored as
 * empty text.
 */
#include "include/mail/ClsMailbox.h"

#include "foundation/text/XString.h"

namespace vantrel {

ClsMailbox::~ClsMailbox() = default;

void ClsMailbox::getNameX(XString &out) const {
    out.setFromUtf8(m_name.getString());
}

void ClsMailbox::setName(const char *utf8) {
    m_name.setString(utf8 ? utf8 : "");
}

void ClsMailbox::setNameX(XString &name) {
    m_name.setString(name.getUtf8());
}

} // namespace vantrel
