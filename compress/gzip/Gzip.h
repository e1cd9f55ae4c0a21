// The gzip file format (RFC 1952) around raw deflate data (RFC 1951).
#pragma once
#include <cstdint>

namespace vantrel {

class DataBuffer;
class DataSink;
class DataSource;
class LogBase;
class Output;
class PushbackSource;

// Decodes gzip members held in memory and deflates or inflates raw deflate data. The class holds
// no data: callers make one on the stack. The member writer and the streaming member reader are
// those of the Gzip component (ClsGzip), which shares the member body decoding here.
//
// A stream may hold several members one after another: each is decoded, its CRC-32 and ISIZE
// checked, and its data appended. Bytes after the last member that do not begin another one are
// ignored with an info entry (zero padding, for instance).
class Gzip {
public:
    static constexpr uint8_t kId1 = 0x1F;
    static constexpr uint8_t kId2 = 0x8B;
    static constexpr uint8_t kMethodDeflate = 8;
    static constexpr uint8_t kFlagHeaderCrc = 0x02;
    static constexpr uint8_t kFlagExtra = 0x04;
    static constexpr uint8_t kFlagName = 0x08;
    static constexpr uint8_t kFlagComment = 0x10;
    // The OS byte written: 11 (NTFS), as the format's other writers of this library do.
    static constexpr uint8_t kOsWritten = 11;
    static constexpr uint32_t kHeaderSize = 10;
    static constexpr uint32_t kTrailerSize = 8;
    static constexpr int32_t kLevel = 6;

    Gzip();
    virtual ~Gzip();

    // Replaces `out` with the data of the gzip stream. False with the reason logged for a bad
    // header, a body that does not inflate, a missing trailer, or a CRC-32 or ISIZE that does not
    // match; `out` is then cleared.
    bool uncompressMemory(const DataBuffer &in, DataBuffer &out, LogBase &log);
    // Loads the whole file (a path in the ANSI code page) and decodes it as uncompressMemory.
    bool uncompressFile(const char *ansiPath, DataBuffer &out, LogBase &log);

    // Replaces `out` with the inflated raw deflate data; an empty input gives an empty output.
    // False (out cleared) when the data does not inflate.
    bool inflateRaw(const DataBuffer &in, DataBuffer &out);
    // Appends the raw deflate data of the input to `out` at level 6.
    bool deflateRaw(const DataBuffer &in, DataBuffer &out);
    // Deflates everything the source delivers into the output; `crc` and `count` receive the
    // CRC-32 and the number (modulo 2^32) of the bytes read.
    bool deflateSource(DataSource &source, Output &output, uint32_t &crc, uint32_t &count);
    // Inflates raw deflate data from the source into the output.
    bool inflateSource(DataSource &source, Output &output);

    // Inflates one member body from the source into the output and reads and checks the
    // trailer after it; the source is left just after the trailer. False with the reason logged.
    static bool inflateMemberBody(PushbackSource &source, Output &output, LogBase &log);
    // Compares a member's trailer with the CRC-32 and the byte count of its data.
    static bool checkTrailer(const unsigned char *trailer, uint32_t crc, uint64_t count,
                             LogBase &log);
    // Inflates the member body at `cursor` of the data in memory into the sink (written in place
    // where the sink offers room) and checks its trailer; `cursor` moves past the trailer. False
    // with the reason logged, as inflateMemberBody.
    static bool decodeBody(const unsigned char *data, uint32_t size, uint32_t &cursor,
                           DataSink &out, LogBase &log);
    // The room worth reserving for the data of a stream held in memory: the ISIZE of its last
    // member and what the decoder asks for ahead of its output, but never more than deflate's
    // best ratio allows for the compressed bytes, nor 256 MiB. 0 for data too short to hold a
    // member.
    static uint32_t outputSizeHint(const unsigned char *data, uint32_t size);

private:
    // Moves `cursor` over the member header that starts there; false with the reason logged.
    static bool skipHeader(const unsigned char *data, uint32_t size, uint32_t &cursor,
                           LogBase &log);
    static bool decodeMembers(const unsigned char *data, uint32_t size, DataBuffer &out,
                              LogBase &log);
};

} // namespace vantrel
