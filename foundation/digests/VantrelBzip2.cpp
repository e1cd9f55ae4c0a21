// bzip2 stream format (bzip2 1.0.8 manual) inside an 8-byte magic-and-length header.
#include "foundation/digests/VantrelBzip2.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/log/LogBase.h"
#include "foundation/text/StringBuffer.h"
#include "platform/files/File.h"

#include <bzlib.h>

#include <algorithm>
#include <string>

namespace vantrel {

namespace {

// The magic and the uncompressed length, four bytes each in little-endian order, stand before the
// bzip2 stream.
constexpr uint32_t kHeaderSize = 8;
// Blocks of 300,000 bytes, in bzip2's unit of 100,000. The stream records its block size, so
// changing this does not affect reading older data.
constexpr int kBlockSize100k = 3;

void logBzError(LogBase &log, const char *what, int rc) {
    log.logError(what);
    log.logDataInt("bzip2Error", rc);
}

// Ends a decompression stream on every path.
class DecompressStream {
public:
    // Zero-initialized members make bzip2 use its default allocator. The result is kept because
    // only a stream that started successfully may be ended.
    DecompressStream() { m_rc = BZ2_bzDecompressInit(&m_strm, 0, 0); }
    ~DecompressStream() {
        if (m_rc == BZ_OK)
            BZ2_bzDecompressEnd(&m_strm);
    }
    // A copy would end the same bzip2 state a second time.
    DecompressStream(const DecompressStream &) = delete;
    DecompressStream &operator=(const DecompressStream &) = delete;

    int initResult() const { return m_rc; }
    bz_stream &stream() { return m_strm; }

private:
    bz_stream m_strm{};
    int m_rc;
};

} // namespace

VantrelBzip2::~VantrelBzip2() = default;

// Builds header and stream in a separate buffer and hands it to out only on success, so a failure
// leaves out as it was. Empty input becomes empty output without a header, which uncompressBuffer
// accepts in turn.
bool VantrelBzip2::compressBuffer(const DataBuffer &in, DataBuffer &out, LogBase &log) {
    const uint32_t n = in.getSize();
    if (n == 0) {
        out.clear();
        return true;
    }
    // The bound bzip2 documents for incompressible data (1% + 600 bytes), with margin.
    const uint64_t room = static_cast<uint64_t>(n) + n / 99 + 792;
    // The sum is formed in 64 bits, because an input near 4 GB plus its margin would wrap in the
    // 32-bit sizes used below.
    if (kHeaderSize + room > UINT32_MAX) {
        log.logError("Data is too large for the bzip2 buffer format.");
        log.logData("size", std::to_string(n).c_str());
        return false;
    }
    DataBuffer result;
    if (!result.ensureCapacity(static_cast<uint32_t>(kHeaderSize + room))) {
        log.logError("Cannot allocate the compressed buffer.");
        return false;
    }
    unsigned char *dst = result.getData2();
    store32le(dst, kMagic);
    store32le(dst + 4, n);
    // Goes in as the space available after the header and comes back as the length of the stream.
    unsigned int destLength = static_cast<unsigned int>(room);
    // The library takes a non-const source but only reads it.
    char *source = const_cast<char *>(reinterpret_cast<const char *>(in.getData2()));
    int rc = BZ2_bzBuffToBuffCompress(reinterpret_cast<char *>(dst + kHeaderSize), &destLength,
                                      source, n, kBlockSize100k, 0, 0);
    if (rc != BZ_OK) {
        logBzError(log, "bzip2 compression failed.", rc);
        return false;
    }
    result.setDataSize(kHeaderSize + destLength);
    out.takeBuffer(result);
    return true;
}

bool VantrelBzip2::uncompressBuffer(const DataBuffer &in, DataBuffer &out, LogBase &log) {
    return uncompressBuffer(in, out, UINT32_MAX, log);
}

// Checks the header, then decompresses piece by piece into a separate buffer that replaces out
// only when the stream has ended and its length matches the header. The limit is compared with the
// stored length before any output memory is allocated.
bool VantrelBzip2::uncompressBuffer(const DataBuffer &in, DataBuffer &out, uint64_t maxLength,
                                    LogBase &log) {
    const uint32_t n = in.getSize();
    if (n == 0) {
        out.clear();
        return true;
    }
    if (n < kHeaderSize) {
        log.logError("Compressed buffer is shorter than its 8-byte header.");
        log.logDataInt("size", static_cast<int>(n));
        return false;
    }
    const unsigned char *src = in.getData2();
    if (load32le(src) != kMagic) {
        log.logError("Compressed buffer does not start with the bzip2 buffer magic.");
        return false;
    }
    const uint32_t stored = load32le(src + 4);
    if (stored > maxLength) {
        log.logError("The stored length of the compressed buffer exceeds its limit.");
        log.logData("storedLength", std::to_string(stored).c_str());
        log.logData("limit", std::to_string(maxLength).c_str());
        return false;
    }

    DecompressStream ds;
    if (ds.initResult() != BZ_OK) {
        logBzError(log, "Cannot start bzip2 decompression.", ds.initResult());
        return false;
    }
    bz_stream &strm = ds.stream();
    strm.next_in = const_cast<char *>(reinterpret_cast<const char *>(src + kHeaderSize));
    strm.avail_in = n - kHeaderSize;

    DataBuffer result;
    // Starts small and grows as output arrives, so a damaged header that claims a huge length does
    // not cause a huge allocation at once. A stored length of 0 allocates nothing.
    uint32_t capacity = std::min(stored, kFirstAllocation);
    if (capacity && !result.ensureCapacity(capacity)) {
        log.logError("Cannot allocate the decompressed buffer.");
        return false;
    }
    uint32_t total = 0;
    char probe;
    for (;;) {
        if (total == capacity && capacity < stored) {
            // Doubling is done in 64 bits so that it cannot wrap, and is capped at the stored
            // length.
            capacity = static_cast<uint32_t>(std::min<uint64_t>(stored, 2ull * capacity));
            if (!result.ensureCapacity(capacity)) {
                log.logError("Cannot allocate the decompressed buffer.");
                return false;
            }
        }
        // Once the stored length is reached, one byte of scratch shows whether more follows.
        const bool atStoredLength = total == stored;
        // bzip2 may still have to read the end of its stream after the last output byte, so it
        // needs another call with some room. Any byte it then produces proves the stored length
        // too small.
        unsigned int room = atStoredLength ? 1 : capacity - total;
        strm.next_out =
            atStoredLength ? &probe : reinterpret_cast<char *>(result.getData2()) + total;
        // The output pointer is set anew on each pass because growing the buffer may move it.
        strm.avail_out = room;
        const unsigned int inBefore = strm.avail_in;
        int rc = BZ2_bzDecompress(&strm);
        const unsigned int produced = room - strm.avail_out;
        if (atStoredLength && produced > 0) {
            log.logError("Compressed data is longer than the stored length.");
            log.logData("storedLength", std::to_string(stored).c_str());
            return false;
        }
        total += produced;
        if (rc == BZ_STREAM_END)
            break;
        if (rc != BZ_OK) {
            logBzError(log, "The bzip2 stream is damaged.", rc);
            return false;
        }
        // With room for output available, a call that neither reads nor writes means the input has
        // run out before the end mark. Without this test, truncated data would loop forever.
        if (produced == 0 && strm.avail_in == inBefore) {
            log.logError("The bzip2 stream ends early.");
            return false;
        }
    }
    // Too much output was caught inside the loop, so this finds streams that end before the stored
    // length.
    if (total != stored) {
        log.logError("Decompressed length differs from the stored length.");
        log.logData("storedLength", std::to_string(stored).c_str());
        log.logData("decompressedLength", std::to_string(total).c_str());
        return false;
    }
    result.setDataSize(total);
    out.takeBuffer(result);
    return true;
}

// Turns a file into C++ source text: the compressed bytes in hexadecimal, as a series of append
// calls on a StringBuffer. The null tests come first, so loading is not tried without both paths.
bool VantrelBzip2::writeCompressedAsSource(const char *inPath, const char *outPath, LogBase &log) {
    DataBuffer raw;
    if (!inPath || !outPath || !raw.loadFileUtf8(inPath, &log)) {
        log.logError("Failed to load the file to compress.");
        return false;
    }
    DataBuffer packed;
    if (!compressBuffer(raw, packed, log))
        return false;
    StringBuffer hex;
    packed.toHexString(hex);
    StringBuffer source;
    source.append("\tStringBuffer sb;\n");
    const int size = hex.getSize();
    // Splits the digits into string literals of at most 80 characters, so 200 digits give lines of
    // 80, 80 and 40. With no digits, only the declaration is written.
    for (int i = 0; i < size; i += 80) {
        source.append("\tsb.append(\"");
        source.appendN(hex.getString() + i, std::min(80, size - i));
        source.append("\");\n");
    }
    if (!platform::writeWholeFile(outPath, source.getString(),
                                  static_cast<uint64_t>(source.getSize()))) {
        StringBuffer reason;
        reason.appendLastWindowsError();
        log.logError("Failed to write the source file.");
        log.logData("path", outPath);
        log.logData("reason", reason.getString());
        return false;
    }
    return true;
}

} // namespace vantrel
