#pragma once
#include "foundation/streams/DataSource.h"

#include <cstdint>

namespace vantrel {

// Delivers a lent memory block from the start; the block is never freed here. Unlike the file
// source, reading at the end is a false result.
class MemoryDataSource : public DataSource {
public:
    static constexpr uint8_t kCheckByte = 0x6B;

    MemoryDataSource() = default;
    ~MemoryDataSource() override;

    // Sets the block and rewinds.
    void initializeMemSource(const void *data, uint32_t size);

    // Asked for exactly the block itself (buf == data, max == size), delivers it in place once.
    bool readChunk(void *buf, uint32_t max, uint32_t *got) override;
    bool endOfStream() override;
    // Moves the position past the marker; without one it stays where the scan ended.
    bool findSignature(uint32_t signature, uint32_t *skipped) override;

private:
    uint8_t m_magic = kCheckByte;
    const unsigned char *m_data = nullptr;
    uint32_t m_size = 0;
    uint32_t m_position = 0;
};

} // namespace vantrel
