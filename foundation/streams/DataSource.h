#pragma once
#include <cstdint>

namespace vantrel {

class ProgressMonitor;

// A byte stream that codecs and archive readers pull from in chunks. Every slot has a base
// body; subclasses deliver from a file, a memory block or a MemoryData view. Each chunk handed
// out is reported to the lent progress monitor.
class DataSource {
public:
    static constexpr uint8_t kCheckByte = 0x3D;

    DataSource() = default;
    DataSource(const DataSource &) = delete;
    DataSource &operator=(const DataSource &) = delete;
    // Forgets the monitor.
    virtual ~DataSource();

    // Delivers up to `max` bytes into `buf`; `*got` receives the count. The base delivers
    // nothing and fails.
    virtual bool readChunk(void *buf, uint32_t max, uint32_t *got);
    virtual bool endOfStream();
    // Moves to `offset` from the start; the base cannot seek.
    virtual bool seekTo(uint32_t offset);
    // Skips to just after the next occurrence of the little-endian 4-byte `signature`;
    // `*skipped` receives the number of bytes before it.
    virtual bool findSignature(uint32_t signature, uint32_t *skipped);

    // Lends a monitor that is told of every chunk delivered afterwards.
    void setProgressMonitor(ProgressMonitor *monitor);
    // Reads size * count bytes in one chunk; the number of bytes delivered, 0 on failure.
    uint32_t fread(void *buf, uint32_t size, uint32_t count);
    uint32_t getTotalDelivered() const;

protected:
    // Counts `n` delivered bytes and reports them to the monitor.
    void noteDelivered(uint32_t n);
    void verifySource() const;

    uint32_t m_totalDelivered = 0;
    ProgressMonitor *m_progress = nullptr;

private:
    uint8_t m_magic = kCheckByte;
};

} // namespace vantrel
