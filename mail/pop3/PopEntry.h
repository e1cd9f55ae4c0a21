#pragma once
#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

class Email2;

// One message of the POP3 message index: its number as the server listed it, its size and
// UIDL (each with a known flag), the CRC-32 of the UIDL, and the header-only e-mail fetched
// for it with the body line count of that fetch.
//
// The number belongs to the session that listed it. When the index is used in a later
// session, the live number is the one the message has there, found by its UIDL (-1: the
// message is no longer on the server).
class PopEntry : public VantrelObject {
public:
    PopEntry();
    ~PopEntry() override;
    PopEntry(const PopEntry &) = delete;
    PopEntry &operator=(const PopEntry &) = delete;

    bool hasNumber() const { return m_numberKnown; }
    bool hasSize() const { return m_sizeKnown; }
    bool hasUidl() const { return m_uidlKnown; }
    int32_t getNumber() const { return m_number; }
    int64_t getSize() const { return m_size; }
    const StringBuffer &getUidl() const { return m_uidl; }
    uint32_t getUidlCrc() const { return m_uidlCrc; }
    void setNumber(int32_t number);
    void setSize(int64_t size);
    // An empty UIDL is ignored.
    void setUidl(const char *uidl);

    int32_t getLiveNumber() const { return m_liveNumber; }
    void setLiveNumber(int32_t number) { m_liveNumber = number; }

    // The cached header-only e-mail (owned) and its line count.
    Email2 *getCachedHeader() const { return m_header; }
    int32_t getCachedHeaderLines() const { return m_headerLines; }
    // Takes ownership; the e-mail held before is deleted.
    void setCachedHeader(Email2 *header, int32_t lines);
    void dropCachedHeader();

    // The CRC-32 of a UIDL text, the key of the index's UIDL table.
    static uint32_t uidlCrc(const char *uidl);

private:
    bool m_sizeKnown = false;
    bool m_uidlKnown = false;
    bool m_numberKnown = false;
    int64_t m_size = 0;
    StringBuffer m_uidl;
    uint32_t m_uidlCrc = 0;
    int32_t m_number = 0;
    Email2 *m_header = nullptr;
    int32_t m_headerLines = 0;
    int32_t m_liveNumber = -1;
};

} // namespace vantrel
