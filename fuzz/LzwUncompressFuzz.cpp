// libFuzzer target: bytes as a .Z stream through lzwUncompress into an output capped at 16 MiB
// (a short write past it), read in chunks of a size taken from the first byte; then the same
// bytes compressed by lzwCompress must expand to themselves.
#include "compress/codecs/LzwCodec.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/streams/DataSource.h"
#include "foundation/streams/MemoryDataSource.h"
#include "foundation/streams/Output.h"
#include "foundation/streams/OutputDataBuffer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint64_t kOutputCap = 16u << 20;

class ChunkSource : public vantrel::DataSource {
public:
    ChunkSource(const uint8_t *data, size_t size, uint32_t chunk)
        : m_data(data), m_size(size), m_chunk(chunk) {}

    bool readChunk(void *buf, uint32_t max, uint32_t *got) override {
        *got = 0;
        if (m_pos >= m_size)
            return true;
        const auto n = static_cast<uint32_t>(std::min<size_t>({max, m_chunk, m_size - m_pos}));
        std::memcpy(buf, m_data + m_pos, n);
        m_pos += n;
        *got = n;
        return true;
    }
    bool endOfStream() override { return m_pos >= m_size; }

private:
    const uint8_t *m_data;
    size_t m_size;
    uint32_t m_chunk;
    size_t m_pos = 0;
};

// Counts what it is given and keeps nothing; refuses what passes the cap.
class CappedOutput : public vantrel::Output {
public:
    uint32_t write(const void *, uint32_t size, uint32_t count) override {
        const uint64_t n = static_cast<uint64_t>(size) * count;
        if (m_total + n > kOutputCap)
            return 0;
        m_total += n;
        return count;
    }

private:
    uint64_t m_total = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const uint32_t chunk = 1u + (static_cast<uint32_t>(data[0]) << 4);
    ++data;
    --size;

    ChunkSource source(data, size, chunk);
    CappedOutput capped;
    const int rc = vantrel::lzwUncompress(source, capped, true);
    if (rc != 0 && rc != -1)
        std::abort();

    vantrel::MemoryDataSource plain;
    plain.initializeMemSource(data, static_cast<uint32_t>(size));
    vantrel::DataBuffer packed;
    vantrel::OutputDataBuffer packedOut(&packed);
    if (vantrel::lzwCompress(plain, packedOut, true) != 0)
        std::abort();
    ChunkSource packedSource(packed.getData2(), packed.getSize(), chunk);
    vantrel::DataBuffer back;
    vantrel::OutputDataBuffer backOut(&back);
    if (vantrel::lzwUncompress(packedSource, backOut, true) != 0 || back.getSize() != size ||
        (size > 0 && std::memcmp(back.getData2(), data, size) != 0))
        std::abort();
    return 0;
}
