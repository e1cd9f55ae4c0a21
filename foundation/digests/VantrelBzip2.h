#pragma once
#include <cstdint>

namespace vantrel {

class DataBuffer;
class LogBase;

// The library's compressed-buffer format: u32 little-endian magic 0xB394A7E1, u32
// little-endian uncompressed length, then one bzip2 stream of block size 3. An empty buffer
// stands for empty data. Used for the stored code-page tables, the crypt component's "bzip2"
// compression and a few files of the mail, Zip and HTTP code.
class VantrelBzip2 {
public:
    static constexpr uint32_t kMagic = 0xB394A7E1;
    // Output is first allocated for at most this many bytes and grows only as the stream
    // really produces more, so a lying length field cannot make us reserve gigabytes.
    static constexpr uint32_t kFirstAllocation = 16u << 20;

    VantrelBzip2() = default;
    virtual ~VantrelBzip2();

    // Replaces the output with the input in the buffer format; an empty input empties it.
    // On failure the output is left as it was. `in` and `out` may be the same buffer.
    static bool compressBuffer(const DataBuffer &in, DataBuffer &out, LogBase &log);
    // Replaces the output with the decompressed data; an empty input empties it. Returns false,
    // with the output left as it was and the reason logged, for a short header, a wrong magic,
    // a damaged or truncated stream, or a stream whose length differs from the stored one.
    static bool uncompressBuffer(const DataBuffer &in, DataBuffer &out, LogBase &log);
    // The same, refusing (logged, nothing decompressed) a stored length above `maxLength`.
    static bool uncompressBuffer(const DataBuffer &in, DataBuffer &out, uint64_t maxLength,
                                 LogBase &log);

    // Build-time tool: compresses a file and writes a source fragment that rebuilds the bytes
    // as "\tStringBuffer sb;\n" and one "\tsb.append(\"...\");\n" line per 80 upper-case
    // hexadecimal digits. Paths are UTF-8.
    bool writeCompressedAsSource(const char *inPath, const char *outPath, LogBase &log);
};

} // namespace vantrel
