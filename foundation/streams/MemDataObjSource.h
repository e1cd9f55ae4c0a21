#pragma once
#include "foundation/streams/DataSource.h"

#include <cstdint>

namespace vantrel {

class MemoryData;

// Delivers a range of a lent MemoryData view. It neither counts delivered bytes nor reports
// to a monitor.
class MemDataObjSource : public DataSource {
public:
    static constexpr uint8_t kCheckByte = 0x72;

    MemDataObjSource() = default;
    ~MemDataObjSource() override;

    // Delivers `count` bytes of the view starting at `offset`.
    void setSource(MemoryData *view, uint32_t offset, uint32_t count);

    bool readChunk(void *buf, uint32_t max, uint32_t *got) override;
    bool endOfStream() override;

private:
    uint8_t m_magic = kCheckByte;
    MemoryData *m_view = nullptr;
    uint32_t m_startOffset = 0;
    uint32_t m_remaining = 0;
    uint32_t m_offset = 0;
};

} // namespace vantrel
