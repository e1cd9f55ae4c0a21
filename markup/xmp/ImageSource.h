#pragma once
#include "foundation/streams/MemoryDataSource.h"

#include <cstdint>
#include <memory>

namespace vantrel {

class DataSource;
class FileDataSource;
class Output;

// The bytes of one image for the JPEG and TIFF walks: a file (through a FileDataSource) or a
// memory block (through a MemoryDataSource), of a size known up front. Reads never go past
// that size, so a read that would is a plain false; small reads are served from a buffer.
class ImageSource {
public:
    // Reads the file source, which stays the caller's and holds `size` bytes.
    ImageSource(FileDataSource &file, uint64_t size);
    // Reads the block, which stays the caller's.
    ImageSource(const unsigned char *data, uint32_t size);
    ImageSource(const ImageSource &) = delete;
    ImageSource &operator=(const ImageSource &) = delete;
    ~ImageSource();

    uint64_t size() const { return m_size; }
    uint64_t tell() const { return m_position; }
    bool atEnd() const { return m_position >= m_size; }
    // False (the position unchanged) beyond the end or when the source cannot move there.
    bool seek(uint64_t offset);
    // Exactly `count` bytes; false when fewer remain or the source fails.
    bool read(void *out, uint64_t count);
    // Up to `max` bytes (fewer only at the end); false when the source fails.
    bool readSome(void *out, uint32_t max, uint32_t &got);
    bool readByte(uint8_t &out);
    // Writes the next `count` bytes to `out` in blocks (a memory block straight from where it
    // lies); false when fewer remain, the source fails or a write fails (`writeFailed` tells).
    bool copyTo(Output &out, uint64_t count, bool &writeFailed);

private:
    // Delivers `count` bytes from the underlying source at the current source position.
    bool pull(unsigned char *out, uint32_t count);
    bool refill();

    DataSource *m_source = nullptr;
    FileDataSource *m_file = nullptr;
    MemoryDataSource m_memory;
    const unsigned char *m_block = nullptr;
    uint64_t m_size = 0;
    // The position of the next byte handed out; the buffer holds the bytes of
    // [m_bufferStart, m_bufferStart + m_bufferFill).
    uint64_t m_position = 0;
    uint64_t m_bufferStart = 0;
    uint32_t m_bufferFill = 0;
    // Where the underlying source stands.
    uint64_t m_sourcePosition = 0;
    std::unique_ptr<unsigned char[]> m_buffer;
};

} // namespace vantrel
