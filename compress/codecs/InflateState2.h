// Raw deflate decoder (RFC 1951).
#pragma once
#include "compress/codecs/InflateHuffman.h"

#include <cstdint>

namespace vantrel {

class DataSink;
class DataSource;
class LogBase;

// Expands raw deflate data (stored, fixed and dynamic blocks; no zlib or gzip wrapper) into a
// DataSink through a 32 KB sliding window, which is handed to the sink each time it fills
// (pieces of 32768 bytes and a last, shorter one). A sink that offers room to write in place
// (DataSink::reserveTail) is decoded into directly and told of the same pieces. One object serves
// one decoding call; the object holds about 24 KB of tables and a 192 KB buffer on the heap,
// usually a local of its caller. A decoding call succeeds only when the final block ended; every
// failure is logged and leaves failed() set, and the sink keeps what was flushed before it.
//
//     DataBuffer out;
//     DataBufferSink sink;
//     sink.setTarget(&out);
//     InflateState2 inflater;
//     inflater.setSink(&sink);
//     if (!inflater.inflateMemory(data, size, log))
//         return false; // the reason is in the log
class InflateState2 {
public:
    static constexpr uint8_t kCheckByte = 0xA7;
    static constexpr uint32_t kWindowSize = 32768;
    // Input buffer of inflateSource: bytes read per refill.
    static constexpr uint32_t kSourceBufferSize = 4000000;

    // The fixed tables are built on first use.
    InflateState2();
    InflateState2(const InflateState2 &) = delete;
    InflateState2 &operator=(const InflateState2 &) = delete;
    virtual ~InflateState2();

    // Where the output goes (not owned).
    void setSink(DataSink *sink);
    // Decodes the whole block of memory. False (with the reason logged) on malformed data, input
    // that ends before the final block does, an empty input, a sink that refuses output, or a
    // sink whose progress monitor answered abort (checked after every window handed over).
    bool inflateMemory(const void *data, uint32_t length, LogBase &log);
    // Decodes what the source delivers, reading it in chunks and refilling inside blocks as
    // needed. A failed or empty read counts as the end of the input. False as inflateMemory.
    bool inflateSource(DataSource *source, LogBase &log);
    // Changes the input buffer of inflateSource (at least 64 bytes); for tests and small memory.
    void setSourceBufferSize(uint32_t bytes);

    // Makes every inflater take the plain fast loop even where the CPU offers BMI2 (false: the
    // best one again); for tests, so that both loops are checked on one machine.
    static void usePlainFastLoop(bool plain);

    // Set when the last decoding call stopped before the end of the final block.
    bool failed() const;
    // Compressed bytes taken up to the end of the final block (or up to where decoding stopped);
    // what follows the deflate data starts there.
    uint64_t inputBytesUsed() const;

private:
    // Slots of the decoding tables of a dynamic block: first levels of 11 and 8 bits (always that
    // wide) and their sub-tables.
    static constexpr uint32_t kLitTableSize = 4096;
    static constexpr uint32_t kDistTableSize = 1024;
    static constexpr uint32_t kCodeLenTableSize = 128;

    void check() const;
    bool run(LogBase &log);
    bool decodeBlocks(LogBase &log);
    bool storedBlock(LogBase &log);
    bool dynamicHeader(LogBase &log);
    // Decodes the codes of one block with packed tables (see InflateState2.cpp).
    bool decodeCodes(const uint32_t *lit, const uint32_t *dist, LogBase &log);
    // Hands the sink the next piece of at most a window. `more`: decoding goes on behind it.
    bool flushWindow(LogBase &log, bool more = true);
    // Writing in place: makes room for the next window behind what the sink holds, or moves the
    // history and the unflushed bytes into the decode buffer when the sink has no more room.
    // `more`: a whole window follows, else only the unflushed bytes.
    void moveDirectRoom(bool more);
    // Makes at least `n` (at most 56) bits available; false at the end of the input.
    bool needBits(uint32_t n);
    // Source mode: moves the unread bytes to the front and reads more behind them. True when
    // new bytes arrived.
    bool refillInput();
    bool failWith(LogBase &log, const char *text);
    uint64_t liveInputUsed() const;

    uint8_t m_magic = kCheckByte;

    // Input and bit buffer: bits are taken least significant first from m_bitBuf, which holds
    // m_bitCount valid bits; m_in is the next byte not yet loaded.
    const unsigned char *m_in = nullptr;
    const unsigned char *m_inEnd = nullptr;
    const unsigned char *m_inStart = nullptr;
    uint64_t m_bitBuf = 0;
    uint32_t m_bitCount = 0;
    // Bytes dropped from the front of the source buffer by earlier refills.
    uint64_t m_inBase = 0;

    DataSource *m_source = nullptr;
    unsigned char *m_sourceBuf = nullptr;
    uint32_t m_sourceBufSize = kSourceBufferSize;
    bool m_sourceEnded = true;

    uint32_t m_windowPos = 0;
    uint32_t m_flushedPos = 0;
    DataSink *m_sink = nullptr;
    bool m_failed = false;

    int32_t m_lengths[320];
    HuffmanEntry m_codeLenTable[kCodeLenTableSize];
    uint32_t m_litTable[kLitTableSize];
    uint32_t m_distTable[kDistTableSize];

    // The output buffer: the last 32 KB of history, the bytes not yet flushed and room to run
    // on (from vtAlloc; only bytes already written are ever read).
    unsigned char *m_window = nullptr;
    // Where decoding writes: m_window, or, while the sink offers room to write in place, the
    // start of this call's output inside the sink (which then serves as the history).
    unsigned char *m_buf = nullptr;
    bool m_direct = false;
    // Compressed bytes taken by the last decoding call, kept once it has returned.
    uint64_t m_inputUsed = 0;
};

} // namespace vantrel
