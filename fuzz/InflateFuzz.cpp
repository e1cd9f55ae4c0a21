// libFuzzer target: raw deflate (RFC 1951) bytes through the memory entry of the inflate decoder
// into a capped sink, then again through the source entry in small chunks with a small input
// buffer (refills inside blocks); both decodes must agree. Built with VANTREL_FUZZ_HAVE_ZLIB (and
// zlib linked), zlib's raw inflate is the judge as well: what it rejects must fail, what it
// accepts must give the same bytes.
#include "compress/codecs/InflateState2.h"
#include "compress/pipeline/DataSink.h"
#include "foundation/log/LogNull.h"
#include "foundation/streams/DataSource.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>
#if VANTREL_FUZZ_HAVE_ZLIB
#include <zlib.h>
#endif

namespace {

// Output beyond this makes a decode fail (the sink refuses the flush), which the fuzzer then
// explores as well.
constexpr uint32_t kOutputCap = 1u << 20;

// Delivers the input in chunks of `chunk` bytes; at the end a read either succeeds with no
// bytes (as a file does) or fails (as a memory source does).
class ChunkSource : public vantrel::DataSource {
public:
    ChunkSource(const uint8_t *data, size_t size, uint32_t chunk, bool failAtEnd)
        : m_data(data), m_size(size), m_chunk(chunk), m_failAtEnd(failAtEnd) {}

    bool readChunk(void *buf, uint32_t max, uint32_t *got) override {
        *got = 0;
        if (m_pos >= m_size)
            return !m_failAtEnd;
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
    bool m_failAtEnd;
    size_t m_pos = 0;
};

struct Decoded {
    bool ok = false;
    uint32_t length = 0;
    uint64_t used = 0;
};

#if VANTREL_FUZZ_HAVE_ZLIB
// zlib's verdict: 1 accepted (output in `out`, at most kOutputCap bytes), 0 rejected, -1 more
// output than the cap (our decoder must then fail on the full sink).
int zlibVerdict(const uint8_t *data, size_t size, std::vector<unsigned char> &out,
                uint32_t *length) {
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK)
        std::abort();
    zs.next_in = const_cast<Bytef *>(data);
    zs.avail_in = static_cast<uInt>(size);
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    int rc = Z_OK;
    while (rc == Z_OK && zs.avail_out > 0)
        rc = inflate(&zs, Z_NO_FLUSH);
    *length = static_cast<uint32_t>(zs.total_out);
    inflateEnd(&zs);
    if (*length > kOutputCap)
        return -1;
    return rc == Z_STREAM_END ? 1 : 0;
}
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20))
        return 0;
    static std::vector<unsigned char> first(kOutputCap);
    static std::vector<unsigned char> second(kOutputCap);
    vantrel::LogNull log;

    Decoded a;
    {
        vantrel::FixedMemorySink sink;
        sink.setBuffer(first.data(), kOutputCap);
        vantrel::InflateState2 inflater;
        inflater.setSink(&sink);
        a.ok = inflater.inflateMemory(data, static_cast<uint32_t>(size), log);
        a.length = sink.getUsed();
        a.used = inflater.inputBytesUsed();
        if (a.ok == inflater.failed())
            std::abort();
    }

    // The input length picks the chunk size, the buffer size and how the end is reported.
    Decoded b;
    {
        vantrel::FixedMemorySink sink;
        sink.setBuffer(second.data(), kOutputCap);
        vantrel::InflateState2 inflater;
        inflater.setSink(&sink);
        inflater.setSourceBufferSize(64 + static_cast<uint32_t>(size % 61) * 17);
        ChunkSource source(data, size, 1 + static_cast<uint32_t>(size % 13) * 7, (size & 1) != 0);
        b.ok = inflater.inflateSource(&source, log);
        b.length = sink.getUsed();
        b.used = inflater.inputBytesUsed();
        if (b.ok == inflater.failed())
            std::abort();
    }

    if (a.ok != b.ok)
        std::abort();
    if (a.ok && (a.length != b.length || a.used != b.used ||
                 std::memcmp(first.data(), second.data(), a.length) != 0))
        std::abort();

#if VANTREL_FUZZ_HAVE_ZLIB
    static std::vector<unsigned char> judged(kOutputCap + 1);
    uint32_t length = 0;
    const int verdict = zlibVerdict(data, size, judged, &length);
    if (verdict != 1 && a.ok)
        std::abort();
    if (verdict == 1 &&
        (!a.ok || a.length != length || std::memcmp(first.data(), judged.data(), length) != 0))
        std::abort();
#endif
    return 0;
}
