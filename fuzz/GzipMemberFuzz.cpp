// libFuzzer target: bytes as a gzip stream (RFC 1952) through both readers: the in-memory
// decoder (Gzip::uncompressMemory, which the HTTP client uses) and the Gzip component's streaming
// reader (ClsGzip::readGzipMember) over a source that delivers chunks of a size taken from the
// first byte. The two must agree: what the streaming reader decodes, the memory decoder decodes
// to the same bytes; the memory decoder alone accepts a header followed by nothing but an empty
// trailer.
#include "compress/gzip/Gzip.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogNull.h"
#include "foundation/streams/DataSource.h"
#include "foundation/streams/OutputDataBuffer.h"
#include "include/compress/ClsGzip.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1)
        return 0;
    const uint32_t chunk = 1u + (static_cast<uint32_t>(data[0]) << 6);
    ++data;
    --size;

    vantrel::DataBuffer in;
    in.append(data, static_cast<uint32_t>(size));
    vantrel::DataBuffer memoryOut;
    vantrel::LogNull log;
    vantrel::Gzip routines;
    const bool memoryOk = routines.uncompressMemory(in, memoryOut, log);

    vantrel::ClsGzip gz;
    ChunkSource source(data, size, chunk);
    vantrel::DataBuffer streamOut;
    vantrel::OutputDataBuffer output(&streamOut);
    uint32_t mtime = 0;
    const bool streamOk = gz.readGzipMember(source, &output, mtime);

    if (streamOk) {
        if (!memoryOk || memoryOut.getSize() != streamOut.getSize() ||
            (streamOut.getSize() > 0 &&
             std::memcmp(memoryOut.getData2(), streamOut.getData2(), streamOut.getSize()) != 0))
            std::abort();
    } else if (memoryOk && memoryOut.getSize() != 0) {
        std::abort();
    }
    return 0;
}
