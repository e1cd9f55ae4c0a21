#pragma once
#include "foundation/core/VantrelObject.h"
#include "foundation/text/StringBuffer.h"

#include <cstdint>

namespace vantrel {

// One attachment of a message summary: its file name (UTF-8) and the size of its encoded part
// as BODYSTRUCTURE gives it.
class ImapAttachment : public VantrelObject {
public:
    ImapAttachment() = default;
    ImapAttachment(const StringBuffer &fileName, uint32_t size);
    ~ImapAttachment() override;

    const StringBuffer &getFileName() const { return m_fileName; }
    void setFileName(const StringBuffer &name);
    uint32_t getSize() const { return m_size; }
    void setSize(uint32_t size) { m_size = size; }

private:
    StringBuffer m_fileName;
    uint32_t m_size = 0;
};

} // namespace vantrel
