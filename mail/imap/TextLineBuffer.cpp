/*
 * Gathers received bytes in one text and hands out lines from a read position that moves past each
 * CR LF. Bytes already handed out stay in front until getLine drops them together, which saves
 * moving the rest for every line.
 */
#include "mail/imap/TextLineBuffer.h"

#include "foundation/containers/DataBuffer.h"

#include <cstring>

namespace vantrel {

TextLineBuffer::~TextLineBuffer() = default;

void TextLineBuffer::appendData(const DataBuffer &data) {
    m_text.appendN(data.getData2(), static_cast<int>(data.getSize()));
}

void TextLineBuffer::appendText(const StringBuffer &text) {
    m_text.appendN(text.getString(), text.getSize());
}

uint32_t TextLineBuffer::getUnreadCount() const {
    return static_cast<uint32_t>(m_text.getSize()) - m_readPos;
}

bool TextLineBuffer::getLine(StringBuffer &out, bool withCrlf) {
    out.clear();
    const char *data = m_text.getString() + m_readPos;
    const uint32_t size = getUnreadCount();
    // Searched by length, so a NUL byte hides nothing.
    const void *hit = size >= 2 ? memmem(data, size, "\r\n", 2) : nullptr;
    // An unfinished line, even one ending in a lone CR, stays unread until more bytes arrive.
    if (!hit)
        return false;
    const uint32_t length = static_cast<uint32_t>(static_cast<const char *>(hit) - data);
    out.appendN(data, static_cast<int>(withCrlf ? length + 2 : length));
    m_readPos += length + 2;
    if (m_readPos >= kCompactAfter) {
        // The rest is copied before the clear, while m_readPos still marks its start.
        StringBuffer rest(m_text.getString() + m_readPos, static_cast<int>(getUnreadCount()), 0);
        m_text.clear();
        m_text.appendN(rest.getString(), rest.getSize());
        m_readPos = 0;
    }
    return true;
}

} // namespace vantrel
