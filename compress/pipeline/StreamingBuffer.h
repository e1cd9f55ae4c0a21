#pragma once
#include <cstdint>

namespace vantrel {

// A fixed-size ring of bytes between two pipeline stages: the producer writes what fits, the
// consumer reads the held bytes as at most two contiguous pieces and then drops what it used.
// Free space is capacity - count; positions lie in 0 .. capacity - 1.
class StreamingBuffer {
public:
    static constexpr uint8_t kCheckByte = 0x2E;

    StreamingBuffer() = default;
    StreamingBuffer(const StreamingBuffer &) = delete;
    StreamingBuffer &operator=(const StreamingBuffer &) = delete;
    // Frees the ring's bytes.
    virtual ~StreamingBuffer();

    // Frees the old bytes and empties the ring; a capacity above 0 allocates that many bytes.
    // A capacity of 0 or below leaves a ring that holds nothing.
    void allocate(int32_t capacity);
    // Copies min(length, free) bytes and returns that number; a null pointer or a length of 0
    // or below copies nothing. A write into an empty ring starts again at position 0.
    int32_t write(const void *data, int32_t length);
    // The held bytes, oldest first, as at most two pieces; unused outputs are null and 0. The
    // pieces are writable so that a stage can transform them in place before consuming them.
    void getReadRegions(unsigned char **p1, int32_t *n1, unsigned char **p2, int32_t *n2);
    // Drops the oldest min(n, count) bytes; n of 0 or below drops nothing.
    void consume(int32_t n);

    int32_t getCapacity() const;
    int32_t getFree() const;
    int32_t getCount() const;
    int32_t getWritePos() const;
    int32_t getReadPos() const;

private:
    void check() const;

    uint8_t m_magic = kCheckByte;
    unsigned char *m_data = nullptr;
    int32_t m_capacity = 0;
    int32_t m_writePos = 0;
    int32_t m_count = 0;
    int32_t m_readPos = 0;
};

} // namespace vantrel
