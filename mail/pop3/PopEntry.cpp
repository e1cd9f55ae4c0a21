/*
 * Holds what is known of one message; the setters for number, size and UIDL store the value
 * together with its known flag, and the entry deletes the cached header it owns.
 */
#include "mail/pop3/PopEntry.h"

#include "foundation/digests/ZipCRC.h"
#include "mime/email/Email2.h"

#include <climits>
#include <cstring>

namespace vantrel {

PopEntry::PopEntry() = default;

PopEntry::~PopEntry() {
    delete m_header;
}

void PopEntry::setNumber(int32_t number) {
    m_number = number;
    m_numberKnown = true;
}

void PopEntry::setSize(int64_t size) {
    m_size = size;
    m_sizeKnown = true;
}

void PopEntry::setUidl(const char *uidl) {
    if (!uidl || !*uidl)
        return;
    m_uidl.setString(uidl);
    // Kept in step with the text, since the index's scan compares this CRC before the UIDL itself.
    m_uidlCrc = uidlCrc(uidl);
    m_uidlKnown = true;
}

void PopEntry::setCachedHeader(Email2 *header, int32_t lines) {
    // Setting the same e-mail again only changes the line count; deleting it would leave m_header
    // dangling.
    if (header != m_header)
        delete m_header;
    m_header = header;
    m_headerLines = lines;
}

void PopEntry::dropCachedHeader() {
    setCachedHeader(nullptr, 0);
}

uint32_t PopEntry::uidlCrc(const char *uidl) {
    const size_t length = uidl ? std::strlen(uidl) : 0;
    return ZipCRC::calcCRC(reinterpret_cast<const unsigned char *>(uidl),
                           static_cast<int32_t>(length > INT32_MAX ? INT32_MAX : length), nullptr);
}

} // namespace vantrel
