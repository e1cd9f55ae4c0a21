#pragma once
#include "compress/pipeline/DataSink.h"
#include "foundation/digests/ZipCRC.h"

#include <cstdint>

namespace vantrel {

// Passes every byte on to another sink (lent) and keeps the CRC-32 and the count of the bytes
// that sink accepted. Room to write in place is that of the other sink; committed bytes are
// checksummed where they were written.
class CrcDataSink : public DataSink {
public:
    explicit CrcDataSink(DataSink &next);
    ~CrcDataSink() override;

    bool write(const void *data, uint32_t length) override;
    uint32_t pendingBytes() override;
    bool freeSpace(uint32_t *space) override;
    unsigned char *reserveTail(uint32_t length) override;
    bool commitTail(uint32_t length) override;

    // The CRC-32 of the bytes accepted so far.
    uint32_t getCrc();

private:
    DataSink &m_next;
    ZipCRC m_crc;
    // Where the next committed bytes start: the last reserved tail, moved past each commit.
    unsigned char *m_tail = nullptr;
};

} // namespace vantrel
