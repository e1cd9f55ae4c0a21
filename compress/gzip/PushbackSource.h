#pragma once
#include "foundation/streams/DataSource.h"

#include <cstdint>
#include <memory>

namespace vantrel {

// Reads another source (lent) through a buffer that keeps the last kHistory bytes delivered,
// so that a reader that took more than it used can give the rest back (unread) for the next
// reader: the inflate decoder reads ahead of the end of its deflate data, and the gzip member
// reader continues with the trailer that follows. The end of the data is an empty read that
// succeeds, as for a file; a read error of the lent source is a false read.
class PushbackSource : public DataSource {
public:
    static constexpr uint32_t kHistory = 65536;

    explicit PushbackSource(DataSource &inner);
    ~PushbackSource() override;

    bool readChunk(void *buf, uint32_t max, uint32_t *got) override;
    bool endOfStream() override;

    // Delivers the last `n` bytes again before anything new. The last kHistory bytes delivered
    // can always be given back; false (nothing changed) for more than the buffer still holds.
    bool unread(uint64_t n);
    // Reads until `n` bytes arrived or the data ends: the count, or -1 on a read error.
    int64_t readExact(void *buf, uint32_t n);
    // Bytes delivered so far, less those given back.
    uint64_t delivered() const { return m_delivered; }

private:
    // Keeps the last kHistory bytes delivered and reads more behind them; false on a read error.
    bool refill();

    DataSource &m_inner;
    std::unique_ptr<unsigned char[]> m_buf;
    uint32_t m_pos = 0;
    uint32_t m_end = 0;
    uint64_t m_delivered = 0;
    bool m_innerEnded = false;
};

} // namespace vantrel
