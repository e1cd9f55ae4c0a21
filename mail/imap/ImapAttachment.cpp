/*
 * Keeps an attachment's file name in its own buffer, replacing the old content by a copy of
 * counted length.
 */
#include "mail/imap/ImapAttachment.h"

namespace vantrel {

ImapAttachment::ImapAttachment(const StringBuffer &fileName, uint32_t size) : m_size(size) {
    setFileName(fileName);
}

ImapAttachment::~ImapAttachment() = default;

void ImapAttachment::setFileName(const StringBuffer &name) {
    m_fileName.clear();
    m_fileName.appendN(name.getString(), name.getSize());
}

} // namespace vantrel
