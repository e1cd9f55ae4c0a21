#pragma once
#include "foundation/streams/Output.h"

#include <cstdint>

namespace vantrel {

class DataBuffer;

// Writes into a lent DataBuffer, appending from its current size. Seeking past the end and
// writing fills the gap with zero bytes. Without a buffer every operation fails.
class OutputDataBuffer : public Output {
public:
    static constexpr uint8_t kCheckByte = 0xA7;

    explicit OutputDataBuffer(DataBuffer *buffer);
    ~OutputDataBuffer() override;

    DataBuffer *getBuffer();

    bool seekToEnd() override;
    // Reserves room up to a position past the end; the size stays until a write.
    bool seek(uint32_t offset) override;
    uint32_t tell() override;
    // Overwrites in place inside the data and appends beyond it. A write that would pass
    // 4 GiB - 1 writes nothing and returns 0.
    uint32_t write(const void *data, uint32_t size, uint32_t count) override;
    // seek() with the low word.
    bool seek64(uint32_t low, uint32_t high) override;
    uint64_t tell64() override;

private:
    uint8_t m_magic = kCheckByte;
    DataBuffer *m_buffer = nullptr;
    uint32_t m_position = 0;
};

} // namespace vantrel
