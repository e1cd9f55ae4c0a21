#pragma once
#include "foundation/containers/ExtPtrArray.h"
#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

class ImapAttachment;

// One message of a summary fetch: its number (a UID or a sequence number, as the caller said),
// size, five system flags, header text and the attachments of its top-level parts.
class ImapMsgSummary : public VantrelObject {
public:
    ImapMsgSummary() = default;
    ~ImapMsgSummary() override;
    ImapMsgSummary(const ImapMsgSummary &) = delete;
    ImapMsgSummary &operator=(const ImapMsgSummary &) = delete;

    // 0 when the answer gave none.
    uint32_t getNumber() const { return m_number; }
    void setNumber(uint32_t number) { m_number = number; }
    bool getByUid() const { return m_byUid; }
    void setByUid(bool byUid) { m_byUid = byUid; }
    // The bytes of the BODY[HEADER] item.
    StringBuffer &getHeader() { return m_header; }
    const StringBuffer &getHeader() const { return m_header; }
    // RFC822.SIZE; 0 when the answer gave none.
    uint32_t getSize() const { return m_size; }
    void setSize(uint32_t size) { m_size = size; }

    bool isSeen() const { return m_seen; }
    bool isDeleted() const { return m_deleted; }
    bool isFlagged() const { return m_flagged; }
    bool isAnswered() const { return m_answered; }
    bool isDraft() const { return m_draft; }
    void setFlags(bool seen, bool deleted, bool flagged, bool answered, bool draft);

    // Owned ImapAttachment elements.
    int getNumAttachments() const { return m_attachments.getSize(); }
    const ImapAttachment *getAttachment(int index) const;
    // Takes ownership.
    void addAttachment(ImapAttachment *attachment);
    ExtPtrArray &getAttachments() { return m_attachments; }

private:
    uint32_t m_number = 0;
    bool m_byUid = false;
    StringBuffer m_header;
    bool m_seen = false;
    bool m_deleted = false;
    bool m_flagged = false;
    bool m_answered = false;
    bool m_draft = false;
    ExtPtrArray m_attachments;
    uint32_t m_size = 0;
};

} // namespace vantrel
