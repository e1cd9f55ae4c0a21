// The gzip file format (RFC 1952) around raw deflate data (RFC 1951).
#include "compress/gzip/Gzip.h"

#include "compress/codecs/InflateState2.h"
#include "compress/gzip/CrcDataSink.h"
#include "compress/gzip/PushbackSource.h"
#include "compress/pipeline/DataSink.h"
#include "compress/pipeline/ZipPipeline.h"
#include "foundation/containers/DataBuffer.h"
#include "foundation/log/LogBase.h"
#include "foundation/streams/OutputDataBuffer.h"

#include <algorithm>
#include <string>

namespace vantrel {

namespace {

// Bounds of the room reserved ahead for the data (outputSizeHint); the output grows beyond it
// as needed.
constexpr uint64_t kMaxRatio = 1032;
// This bound also keeps the narrowing in outputSizeHint lossless: 256 MiB is 268435456, so the
// smallest of the three values there fits 32 bits.
constexpr uint64_t kMaxReservation = 256ull << 20;
// The decoder writing in place asks for a window and a match more than it has written.
constexpr uint64_t kDecoderAhead = 2 * InflateState2::kWindowSize;

// Reads four bytes, least significant first, whatever the byte order of the host: 01 02 00 00
// gives 513.
uint32_t le32(const unsigned char *p) {
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void logNumber(LogBase &log, const char *name, uint64_t value) {
    log.logData(name, std::to_string(value).c_str());
}

// Whether bytes remain after a member and whether they begin another one.
bool startsMember(const unsigned char *data, uint32_t size, uint32_t cursor) {
    // The subtraction relies on `cursor` not exceeding `size`. A lone 0x1F at the end is too short
    // to count as a member.
    return size - cursor >= 2 && data[cursor] == Gzip::kId1 && data[cursor + 1] == Gzip::kId2;
}

void logTrailingData(LogBase &log, uint64_t count) {
    log.logInfo("Ignoring data after the last gzip member");
    logNumber(log, "trailingBytes", count);
}

} // namespace

Gzip::Gzip() = default;

Gzip::~Gzip() = default;

bool Gzip::checkTrailer(const unsigned char *trailer, uint32_t crc, uint64_t count, LogBase &log) {
    const uint32_t storedCrc = le32(trailer);
    const uint32_t storedSize = le32(trailer + 4);
    // The CRC-32 is compared first, so when both fields differ only the CRC mismatch is logged.
    if (storedCrc != crc) {
        log.logError("The CRC-32 of the gzip member does not match its data");
        logNumber(log, "storedCrc", storedCrc);
        logNumber(log, "computedCrc", crc);
        return false;
    }
    // ISIZE holds the length modulo 2^32, so the count is cut to 32 bits before comparing:
    // 4294967301 bytes match a stored 5.
    if (storedSize != static_cast<uint32_t>(count)) {
        log.logError("The ISIZE of the gzip member does not match its data");
        logNumber(log, "storedSize", storedSize);
        logNumber(log, "actualSize", count);
        return false;
    }
    return true;
}

// Works on a local position and stores it in `cursor` only at the end, so a rejected header leaves
// `cursor` where it was.
bool Gzip::skipHeader(const unsigned char *data, uint32_t size, uint32_t &cursor, LogBase &log) {
    const uint32_t start = cursor;
    if (size - start < kHeaderSize) {
        log.logError("Gzip data too small");
        return false;
    }
    const unsigned char *h = data + start;
    if (h[0] != kId1 || h[1] != kId2) {
        log.logError("Invalid GZip ID");
        return false;
    }
    if (h[2] != kMethodDeflate) {
        log.logError("Invalid GZip compression method");
        return false;
    }
    const uint8_t flags = h[3];
    // The cursor may reach the last byte but never pass it: a member always has data after its
    // header.
    const uint64_t last = size - 1;
    // The 32-bit sum cannot wrap, since at least kHeaderSize bytes follow `start`. From here the
    // position is 64-bit, so adding an extra field's length cannot wrap either.
    uint64_t at = start + kHeaderSize;
    auto overrun = [&log]() {
        log.logError("Buffer would have been overrun");
        return false;
    };
    if (flags & kFlagExtra) {
        if (at + 2 > last)
            return overrun();
        // The length is little-endian and excludes its own two bytes. With 20 bytes of data and
        // `at` 10, a length of 5 moves on to 17, while 8 gives 20, past the last index 19, and is
        // refused.
        const uint32_t xlen = data[at] | data[at + 1] << 8;
        at += 2 + xlen;
        if (at > last)
            return overrun();
    }
    // The order matters: the name precedes the comment in the header, and each runs up to a zero
    // byte.
    for (const uint8_t flag : {kFlagName, kFlagComment}) {
        if (!(flags & flag))
            continue;
        // Without an extra field nothing has been checked beyond the fixed ten bytes, so `at` may
        // already equal `size` here.
        if (at > last)
            return overrun();
        // The bound is tested after each step and before the next read, so text without a
        // terminator ends in an error rather than a read past the data.
        while (data[at] != 0) {
            if (++at > last)
                return overrun();
        }
        if (++at > last)
            return overrun();
    }
    if (flags & kFlagHeaderCrc) {
        at += 2;
        if (at > last)
            return overrun();
    }
    cursor = static_cast<uint32_t>(at);
    return true;
}

uint32_t Gzip::outputSizeHint(const unsigned char *data, uint32_t size) {
    if (size < kHeaderSize + kTrailerSize)
        return 0;
    // Held in 64 bits so that the product with kMaxRatio cannot overflow. For 118 bytes of input
    // this is 100, which caps the hint at 103200 even if the last four bytes claim 4000000000.
    const uint64_t compressed = size - kHeaderSize - kTrailerSize;
    // These bytes are an ISIZE only when the data ends with a trailer; with other bytes behind the
    // last member the value is arbitrary, and the other two bounds contain it.
    const uint32_t lastSize = le32(data + size - 4);
    return static_cast<uint32_t>(std::min({static_cast<uint64_t>(lastSize) + kDecoderAhead,
                                           compressed * kMaxRatio, kMaxReservation}));
}

bool Gzip::decodeBody(const unsigned char *data, uint32_t size, uint32_t &cursor, DataSink &out,
                      LogBase &log) {
    // A fresh checksum sink for each call makes the CRC and the count cover this member alone,
    // though `out` may already hold the data of earlier ones.
    CrcDataSink sink(out);
    InflateState2 inflater;
    inflater.setSink(&sink);
    // The decoder is given everything up to the end of the data, since the length of the body is
    // not stored anywhere; how much it used then locates the trailer.
    if (!inflater.inflateMemory(data + cursor, size - cursor, log) || inflater.failed()) {
        log.logError("Failed to inflate the gzip member");
        return false;
    }
    // With `cursor` 10, 90 bytes used and a size of 108, `end` is 100, the trailer just fits and
    // `cursor` becomes 108.
    const uint64_t end = cursor + inflater.inputBytesUsed();
    if (size - end < kTrailerSize) {
        log.logError("The gzip member has no trailer (CRC-32 and ISIZE)");
        return false;
    }
    if (!checkTrailer(data + end, sink.getCrc(), sink.getByteCount64(), log))
        return false;
    cursor = static_cast<uint32_t>(end + kTrailerSize);
    return true;
}

bool Gzip::decodeMembers(const unsigned char *data, uint32_t size, DataBuffer &out, LogBase &log) {
    uint32_t cursor = 0;
    if (size < kHeaderSize) {
        log.logError("Gzip data too small");
        return false;
    }
    if (!skipHeader(data, size, cursor, log))
        return false;
    const uint32_t remainder = size - cursor;
    // This also ensures that the subtraction of the trailer size below cannot wrap.
    if (remainder < kTrailerSize) {
        log.logError("Not enough data for trailing CRC32 or ISIZE");
        return false;
    }
    // A header and a trailer alone: a member of no data.
    if (remainder == kTrailerSize)
        return checkTrailer(data + cursor, 0, 0, log);

    // Everything after the first header less one trailer, so the headers and trailers of further
    // members are counted in.
    const uint64_t compressed = remainder - kTrailerSize;
    const uint32_t lastSize = le32(data + size - 4);
    // Capped first because the log entry takes an int, and a larger value could turn negative in
    // the cast.
    log.logDataInt("CompressedSize", static_cast<int>(std::min<uint64_t>(compressed, INT32_MAX)));
    logNumber(log, "UncompressedSize", lastSize);
    // Only a hint: without the room the buffer grows as the data comes.
    out.ensureCapacity(out.getSize() + outputSizeHint(data, size));
    // One target serves the whole loop, which is how the data of successive members ends up joined
    // in `out`.
    DataBufferSink target;
    target.setTarget(&out);

    for (;;) {
        if (!decodeBody(data, size, cursor, target, log))
            return false;
        if (cursor == size)
            return true;
        // The two ID bytes alone decide: once they are present, a fault in the rest of that header
        // fails the whole stream instead of being passed over as trailing data.
        if (!startsMember(data, size, cursor)) {
            logTrailingData(log, size - cursor);
            return true;
        }
        if (!skipHeader(data, size, cursor, log))
            return false;
    }
}

bool Gzip::uncompressMemory(const DataBuffer &in, DataBuffer &out, LogBase &log) {
    // `out` is cleared before `in` is read, so the two must be different buffers.
    out.clear();
    if (!decodeMembers(in.getData2(), in.getSize(), out, log)) {
        // Discards the data of members that had already decoded well before a later one failed.
        out.clear();
        return false;
    }
    return true;
}

// When the file cannot be loaded `out` keeps its former content, because the clearing happens in
// uncompressMemory.
bool Gzip::uncompressFile(const char *ansiPath, DataBuffer &out, LogBase &log) {
    DataBuffer whole;
    if (!whole.loadFileAnsi(ansiPath, &log))
        return false;
    return uncompressMemory(whole, out, log);
}

bool Gzip::inflateMemberBody(PushbackSource &source, Output &output, LogBase &log) {
    FileDataSink target;
    target.setOutput(&output);
    CrcDataSink sink(target);
    InflateState2 inflater;
    // The decoder reads at most this far past the end of its data, which can then be given back.
    inflater.setSourceBufferSize(PushbackSource::kHistory);
    inflater.setSink(&sink);
    // The source may have delivered earlier headers and members, so the amount read for this body
    // is measured from here.
    const uint64_t start = source.delivered();
    const bool ok = inflater.inflateSource(&source, log);
    if (!ok || inflater.failed() || target.hasError()) {
        log.logError("Failed to inflate the gzip member");
        return false;
    }
    // Bytes taken from the source but not used by the decoder, usually including the trailer. If
    // 65536 were delivered since `start` and 1000 used, 64536 go back and the trailer is read from
    // there.
    const uint64_t readAhead = source.delivered() - start - inflater.inputBytesUsed();
    if (!source.unread(readAhead)) {
        log.logError("Internal error: the data after the deflate data is lost");
        return false;
    }
    unsigned char trailer[kTrailerSize];
    // A negative result is a read error, while a short count means that the data ended inside the
    // trailer; the two are logged differently.
    const int64_t got = source.readExact(trailer, kTrailerSize);
    if (got < 0) {
        log.logError("Failed to read the gzip trailer");
        return false;
    }
    if (got < static_cast<int64_t>(kTrailerSize)) {
        log.logError("The gzip member has no trailer (CRC-32 and ISIZE)");
        return false;
    }
    return checkTrailer(trailer, sink.getCrc(), sink.getByteCount64(), log);
}

bool Gzip::inflateRaw(const DataBuffer &in, DataBuffer &out) {
    out.clear();
    // Returns before the pipeline is set up, because zero bytes are not a valid deflate stream and
    // could not be inflated.
    if (in.getSize() == 0)
        return true;
    OutputDataBuffer output(&out);
    ZipPipeline pipeline;
    pipeline.setLevel(kLevel);
    pipeline.setSourceData(in.getData2(), in.getSize());
    pipeline.setSourceCompressed(true);
    pipeline.setOutput(&output);
    uint32_t crc = 0;
    if (!pipeline.run(crc, nullptr)) {
        out.clear();
        return false;
    }
    return true;
}

// Unlike inflateRaw this does not clear `out` on failure, so output written before the failure may
// remain behind the earlier content.
bool Gzip::deflateRaw(const DataBuffer &in, DataBuffer &out) {
    OutputDataBuffer output(&out);
    ZipPipeline pipeline;
    pipeline.setLevel(kLevel);
    pipeline.setSourceData(in.getData2(), in.getSize());
    pipeline.setCompressOutput(true);
    pipeline.setOutput(&output);
    uint32_t crc = 0;
    return pipeline.run(crc, nullptr);
}

bool Gzip::deflateSource(DataSource &source, Output &output, uint32_t &crc, uint32_t &count) {
    ZipPipeline pipeline;
    pipeline.setLevel(kLevel);
    pipeline.setSourceStream(&source);
    pipeline.setCompressOutput(true);
    pipeline.setOutput(&output);
    crc = 0;
    const bool ok = pipeline.run(crc, nullptr);
    // Set even when the run failed, so it means something only together with a true result. The
    // narrowing gives the modulo 2^32 form that ISIZE uses.
    count = static_cast<uint32_t>(pipeline.getUncompressedSize());
    return ok;
}

bool Gzip::inflateSource(DataSource &source, Output &output) {
    ZipPipeline pipeline;
    pipeline.setLevel(kLevel);
    pipeline.setSourceStream(&source);
    pipeline.setSourceCompressed(true);
    pipeline.setOutput(&output);
    // Needed for the call only: raw deflate data carries no checksum to compare it with.
    uint32_t crc = 0;
    return pipeline.run(crc, nullptr);
}

} // namespace vantrel
