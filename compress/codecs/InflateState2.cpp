// Raw deflate decoder (RFC 1951).
#include "compress/codecs/InflateState2.h"

#include "compress/pipeline/DataSink.h"
#include "foundation/core/Memory.h"
#include "foundation/log/LogBase.h"
#include "foundation/streams/DataSource.h"
#include "platform/system/Fatal.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

namespace vantrel {

namespace {

constexpr uint32_t kMaxMatch = 258;
// The decode buffer holds the 32 KB of history, the bytes not yet flushed and room to run on;
// once the flushed part nears its end, the last 32 KB move to the front.
constexpr uint32_t kBufferSize = 6 * InflateState2::kWindowSize;
// Bytes a match copy may write past its end (it copies in 16-byte pieces).
constexpr uint32_t kCopySlack = 48;
// In source mode the buffer is refilled once fewer bytes than this are left unread.
constexpr uint32_t kRefillMargin = 4096;
constexpr uint32_t kMinSourceBuffer = 64;
// Input the fast loop needs ahead: two 8-byte loads, the second at most 7 bytes further.
constexpr uint32_t kFastInput = 16;
// Room decoding in place needs behind the flushed output: a window, the longest match the last
// round may start before the window's end, and the copy's overrun.
constexpr uint32_t kDirectRoom = InflateState2::kWindowSize + kMaxMatch + kCopySlack;
// Unflushed bytes a flush of a whole window leaves at most (the last round's match).
constexpr uint32_t kMaxLeftover = kMaxMatch + 8;

inline uint64_t load64(const unsigned char *p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof(v));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

inline uint64_t lowBits(uint64_t v, uint32_t n) {
    return v & ((uint64_t{1} << n) - 1);
}

// Copies a match of `len` bytes from `dist` bytes back, repeating overlapped bytes. May write up
// to kCopySlack bytes past the end of the match.
inline void copyMatchFast(unsigned char *dst, uint32_t dist, uint32_t len) {
    const unsigned char *src = dst - dist;
    unsigned char *const end = dst + len;
    if (dist >= 16) {
        // Most matches are short: two pieces without a test, then the loop.
        std::memcpy(dst, src, 16);
        std::memcpy(dst + 16, src + 16, 16);
        dst += 32;
        src += 32;
        while (dst < end) {
            std::memcpy(dst, src, 16);
            dst += 16;
            src += 16;
        }
    } else if (dist >= 8) {
        std::memcpy(dst, src, 8);
        std::memcpy(dst + 8, src + 8, 8);
        dst += 16;
        src += 16;
        while (dst < end) {
            std::memcpy(dst, src, 8);
            dst += 8;
            src += 8;
        }
    } else if (dist == 1) {
        std::memset(dst, *src, len);
    } else {
        // Short period: copy whole periods, each doubling the pattern already written.
        uint32_t left = len;
        while (left > 0) {
            const auto n = std::min<uint32_t>(left, static_cast<uint32_t>(dst - src));
            std::memcpy(dst, src, n);
            dst += n;
            left -= n;
        }
    }
}

// Packed table slots of the block decoder: one 32-bit word per slot.
//   bits 0-7   bits the slot takes: code and extra bits (a sub-table link: its first level)
//   bits 8-11  code bits, where the extra bits start (a link: the sub-table's width)
//   bits 12-15 flags
//   bits 16-31 the literal, the base length or distance, or the sub-table's first index
constexpr uint32_t kSlotSub = 0x1000;
constexpr uint32_t kSlotEnd = 0x2000;
constexpr uint32_t kSlotBad = 0x4000;
constexpr uint32_t kSlotLiteral = 0x8000;
constexpr uint32_t kSlotSpecial = kSlotSub | kSlotEnd | kSlotBad;

uint32_t packSlot(const HuffmanEntry &ent) {
    const uint32_t b = ent.b;
    const uint32_t v = static_cast<uint32_t>(ent.v) << 16;
    if (ent.e == huffman::kInvalid)
        return kSlotBad;
    if (ent.e == huffman::kLiteral)
        return v | kSlotLiteral | (b << 8) | b;
    if (ent.e == huffman::kEndOfBlock)
        return kSlotEnd | (b << 8) | b;
    if (ent.e > huffman::kLink)
        return v | kSlotSub | (static_cast<uint32_t>(ent.e - huffman::kLink) << 8) | b;
    return v | (b << 8) | (b + ent.e);
}

void packTable(const HuffmanEntry *from, uint32_t *to, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        to[i] = packSlot(from[i]);
}

// Bits a slot takes.
inline uint32_t slotBits(uint32_t slot) {
    return slot & 0xFF;
}

// The length or distance of a slot: its base plus the extra bits behind the code in `bits`.
inline uint32_t slotValue(uint32_t slot, uint64_t bits) {
    return (slot >> 16) +
           static_cast<uint32_t>(lowBits(bits, slotBits(slot)) >> ((slot >> 8) & 0xF));
}

// The slot of a sub-table: `bits` start behind the first-level bits the link took.
inline uint32_t subSlot(const uint32_t *table, uint32_t link, uint64_t bits) {
    return table[(link >> 16) + lowBits(bits, (link >> 8) & 0xF)];
}

// First-level widths of every decoding table the block decoder uses: the tables of the fixed
// codes and dynamic tables with shorter codes are widened to them, so that the masks are
// constants.
constexpr uint32_t kLitFirstBits = 11;
constexpr uint32_t kDistFirstBits = 8;
constexpr uint64_t kLitMask = (uint64_t{1} << kLitFirstBits) - 1;
constexpr uint64_t kDistMask = (uint64_t{1} << kDistFirstBits) - 1;

// Repeats a first level of `bits` (with no sub-tables) until it is `wanted` bits wide.
void widenTable(uint32_t *table, int bits, uint32_t wanted) {
    for (uint32_t size = 1u << bits; size < (1u << wanted); size <<= 1)
        std::memcpy(table + size, table, size * sizeof(uint32_t));
}

// State the fast loop of decodeCodes works on, copied in and out around each run.
struct FastLoopState {
    const unsigned char *in;
    // Rounds start only below these: enough input for two refills, room for a whole match.
    const unsigned char *inLimit;
    unsigned char *outLimit;
    uint64_t bb;
    uint32_t bc;
    unsigned char *out;
    unsigned char *win;
    const uint32_t *lit;
    const uint32_t *dist;
    const char *error;
    bool endOfBlock;
};

// Decodes while the input has not reached `inLimit` (two refills of the bit buffer per round)
// and the output has not reached `outLimit`. A refill gives at least 56 bits: three literals, or
// a length and, after a second refill, a distance.
// The literal path is written out three times on purpose: helpers for it cost speed here.
__attribute__((always_inline)) inline void fastLoopBody(FastLoopState &s) {
    const unsigned char *in = s.in;
    const unsigned char *const inLimit = s.inLimit;
    unsigned char *const outLimit = s.outLimit;
    uint64_t bb = s.bb;
    uint32_t bc = s.bc;
    unsigned char *out = s.out;
    unsigned char *const win = s.win;
    const uint32_t *const lit = s.lit;
    const uint32_t *const dist = s.dist;
    const char *error = nullptr;
    bool endOfBlock = false;
    // The literal/length slot of the next round is looked up as soon as its bits are in place,
    // ahead of the refill (which keeps the low bits) and of the match copy. Every round leaves at
    // least 11 bits, as many as the first level takes.
    if (in < inLimit && out < outLimit) {
        bb |= load64(in) << bc;
        in += (63 - bc) >> 3;
        bc |= 56;
    }
    uint32_t next = lit[bb & kLitMask];
    while (in < inLimit && out < outLimit) {
        bb |= load64(in) << bc;
        in += (63 - bc) >> 3;
        bc |= 56;

        uint32_t slot = next;
        if (slot & kSlotLiteral) {
            bb >>= slotBits(slot);
            bc -= slotBits(slot);
            *out++ = static_cast<unsigned char>(slot >> 16);
            slot = lit[bb & kLitMask];
            if (slot & kSlotLiteral) {
                bb >>= slotBits(slot);
                bc -= slotBits(slot);
                *out++ = static_cast<unsigned char>(slot >> 16);
                slot = lit[bb & kLitMask];
                if (slot & kSlotLiteral) {
                    bb >>= slotBits(slot);
                    bc -= slotBits(slot);
                    *out++ = static_cast<unsigned char>(slot >> 16);
                    next = lit[bb & kLitMask];
                    continue;
                }
            }
        }
        // At least 26 bits are left: enough for a length code and its extra bits.
        if (slot & kSlotSpecial) {
            if (slot & kSlotSub) {
                bb >>= slotBits(slot);
                bc -= slotBits(slot);
                slot = subSlot(lit, slot, bb);
                if (slot & kSlotLiteral) {
                    bb >>= slotBits(slot);
                    bc -= slotBits(slot);
                    *out++ = static_cast<unsigned char>(slot >> 16);
                    next = lit[bb & kLitMask];
                    continue;
                }
            }
            if (slot & kSlotEnd) {
                bb >>= slotBits(slot);
                bc -= slotBits(slot);
                endOfBlock = true;
                break;
            }
            if (slot & kSlotBad) {
                error = "Invalid literal/length code.";
                break;
            }
        }
        const uint32_t len = slotValue(slot, bb);
        bb >>= slotBits(slot);
        bc -= slotBits(slot);

        // At least 36 bits are left, more than a distance table's first level takes.
        slot = dist[bb & kDistMask];
        bb |= load64(in) << bc;
        in += (63 - bc) >> 3;
        bc |= 56;
        if (slot & kSlotSpecial) {
            if (slot & kSlotSub) {
                bb >>= slotBits(slot);
                bc -= slotBits(slot);
                slot = subSlot(dist, slot, bb);
            }
            if (slot & kSlotSpecial) {
                error = "Invalid distance code.";
                break;
            }
        }
        const uint32_t d = slotValue(slot, bb);
        bb >>= slotBits(slot);
        bc -= slotBits(slot);
        if (d > static_cast<size_t>(out - win)) {
            error = "invalid distance too far back";
            break;
        }
        next = lit[bb & kLitMask];
        copyMatchFast(out, d, len);
        out += len;
    }
    s.in = in;
    s.bb = bb;
    s.bc = bc;
    s.out = out;
    s.error = error;
    s.endOfBlock = endOfBlock;
}

void fastLoopPlain(FastLoopState &s) {
    fastLoopBody(s);
}

#if defined(__x86_64__) || defined(__i386__)
// The same loop with BMI2's variable shifts and bit extraction, chosen when the CPU has them.
__attribute__((target("bmi2"))) void fastLoopBmi2(FastLoopState &s) {
    fastLoopBody(s);
}
#endif

using FastLoopFn = void (*)(FastLoopState &);

std::atomic<bool> g_plainFastLoop{false};

FastLoopFn fastLoop() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool hasBmi2 = __builtin_cpu_supports("bmi2");
    return hasBmi2 && !g_plainFastLoop.load(std::memory_order_relaxed) ? fastLoopBmi2
                                                                       : fastLoopPlain;
#else
    return fastLoopPlain;
#endif
}

// The fixed codes' tables (9 and 5 bits, no sub-tables) widened to the usual first levels.
struct PackedFixedTables {
    uint32_t lit[1u << kLitFirstBits];
    uint32_t dist[1u << kDistFirstBits];
};

const PackedFixedTables &packedFixedTables() {
    static const PackedFixedTables tables = [] {
        const FixedHuffmanTables &fixed = fixedHuffmanTables();
        PackedFixedTables t{};
        packTable(fixed.lit, t.lit, 1u << fixed.litBits);
        widenTable(t.lit, fixed.litBits, kLitFirstBits);
        packTable(fixed.dist, t.dist, 1u << fixed.distBits);
        widenTable(t.dist, fixed.distBits, kDistFirstBits);
        return t;
    }();
    return tables;
}

} // namespace

InflateState2::InflateState2() {
    m_window = static_cast<unsigned char *>(vtAlloc(kBufferSize + kCopySlack));
    std::memset(m_lengths, 0, sizeof(m_lengths));
    packedFixedTables();
}

InflateState2::~InflateState2() {
    check();
    vtFree(m_window);
    m_window = nullptr;
    vtFree(m_sourceBuf);
    m_sourceBuf = nullptr;
    m_sink = nullptr;
}

void InflateState2::check() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "InflateState2");
}

void InflateState2::setSink(DataSink *sink) {
    check();
    m_sink = sink;
    m_bitCount = 0;
    m_bitBuf = 0;
}

void InflateState2::setSourceBufferSize(uint32_t bytes) {
    check();
    m_sourceBufSize = std::max(bytes, kMinSourceBuffer);
}

bool InflateState2::failed() const {
    check();
    return m_failed;
}

uint64_t InflateState2::inputBytesUsed() const {
    check();
    return m_inputUsed;
}

uint64_t InflateState2::liveInputUsed() const {
    if (m_inStart == nullptr)
        return m_inBase;
    return m_inBase + static_cast<uint64_t>(m_in - m_inStart) - m_bitCount / 8;
}

bool InflateState2::failWith(LogBase &log, const char *text) {
    log.logError(text);
    log.logData("compressedOffset", std::to_string(liveInputUsed()).c_str());
    m_failed = true;
    return false;
}

bool InflateState2::inflateMemory(const void *data, uint32_t length, LogBase &log) {
    check();
    LogContextExitor ctx(log, "inflateMemory");
    m_inputUsed = 0;
    m_source = nullptr;
    m_sourceEnded = true;
    m_inBase = 0;
    m_inStart = static_cast<const unsigned char *>(data);
    m_in = m_inStart;
    m_inEnd = (m_inStart == nullptr) ? m_inStart : m_inStart + length;
    if (data == nullptr && length > 0) {
        m_failed = true;
        log.logError("No compressed data to inflate.");
        return false;
    }
    return run(log);
}

bool InflateState2::inflateSource(DataSource *source, LogBase &log) {
    check();
    LogContextExitor ctx(log, "inflateSource");
    m_inputUsed = 0;
    m_inBase = 0;
    m_inStart = nullptr;
    m_in = nullptr;
    m_inEnd = nullptr;
    if (source == nullptr) {
        m_failed = true;
        log.logError("No data source to inflate from.");
        return false;
    }
    vtFree(m_sourceBuf);
    m_sourceBuf = static_cast<unsigned char *>(vtAlloc(m_sourceBufSize));
    m_source = source;
    m_sourceEnded = false;
    m_inStart = m_sourceBuf;
    m_in = m_sourceBuf;
    m_inEnd = m_sourceBuf;
    refillInput();
    const bool ok = run(log);
    m_source = nullptr;
    m_sourceEnded = true;
    m_inStart = nullptr;
    m_in = nullptr;
    m_inEnd = nullptr;
    vtFree(m_sourceBuf);
    m_sourceBuf = nullptr;
    return ok;
}

bool InflateState2::refillInput() {
    if (m_source == nullptr || m_sourceEnded)
        return false;
    const auto keep = static_cast<uint32_t>(m_inEnd - m_in);
    m_inBase += static_cast<uint64_t>(m_in - m_sourceBuf);
    if (keep > 0 && m_in != m_sourceBuf)
        std::memmove(m_sourceBuf, m_in, keep);
    m_in = m_sourceBuf;
    uint32_t filled = keep;
    while (filled < m_sourceBufSize) {
        uint32_t got = 0;
        const uint32_t room = m_sourceBufSize - filled;
        // A failed or empty read is the end of the input.
        if (!m_source->readChunk(m_sourceBuf + filled, room, &got) || got == 0) {
            m_sourceEnded = true;
            break;
        }
        filled += std::min(got, room);
        if (m_source->endOfStream()) {
            m_sourceEnded = true;
            break;
        }
    }
    m_inEnd = m_sourceBuf + filled;
    return filled > keep;
}

bool InflateState2::needBits(uint32_t n) {
    if (m_bitCount >= n)
        return true;
    // A whole word when there is one: bits above the count then hold copies of the bytes not yet
    // taken, which the next load puts in the same places.
    if (m_inEnd - m_in >= 8) {
        m_bitBuf |= load64(m_in) << m_bitCount;
        m_in += (63 - m_bitCount) >> 3;
        m_bitCount |= 56;
        return true;
    }
    // Bits above the count may hold copies of bytes not yet taken; clear them before adding.
    m_bitBuf = lowBits(m_bitBuf, m_bitCount);
    while (m_bitCount < n) {
        if (m_in == m_inEnd && !refillInput())
            return false;
        m_bitBuf |= static_cast<uint64_t>(*m_in++) << m_bitCount;
        m_bitCount += 8;
    }
    return true;
}

bool InflateState2::run(LogBase &log) {
    m_failed = false;
    m_bitBuf = 0;
    m_bitCount = 0;
    m_windowPos = 0;
    m_flushedPos = 0;
    if (m_sink == nullptr) {
        m_failed = true;
        log.logError("No output sink for the inflated data.");
        return false;
    }
    m_buf = m_sink->reserveTail(kDirectRoom);
    m_direct = m_buf != nullptr;
    if (!m_direct)
        m_buf = m_window;
    bool ok = false;
    try {
        ok = decodeBlocks(log);
    } catch (...) {
        log.logError("Exception while inflating.");
        ok = false;
    }
    if (!ok)
        m_failed = true;
    m_inputUsed = liveInputUsed();
    return ok;
}

bool InflateState2::decodeBlocks(LogBase &log) {
    bool lastBlock = false;
    while (!lastBlock) {
        if (!needBits(3))
            return failWith(log, "Compressed data ends before the final block.");
        lastBlock = (m_bitBuf & 1) != 0;
        const auto type = static_cast<uint32_t>((m_bitBuf >> 1) & 3);
        m_bitBuf >>= 3;
        m_bitCount -= 3;
        bool ok = false;
        if (type == 0) {
            ok = storedBlock(log);
        } else if (type == 1) {
            const PackedFixedTables &fixed = packedFixedTables();
            ok = decodeCodes(fixed.lit, fixed.dist, log);
        } else if (type == 2) {
            ok = dynamicHeader(log) && decodeCodes(m_litTable, m_distTable, log);
        } else {
            return failWith(log, "Invalid deflate block type 3.");
        }
        if (!ok)
            return false;
    }
    while (m_windowPos > m_flushedPos) {
        if (!flushWindow(log, false))
            return false;
    }
    return true;
}

void InflateState2::moveDirectRoom(bool more) {
    const uint32_t left = m_windowPos - m_flushedPos;
    if (left <= kMaxLeftover) {
        // Growing the sink's storage need not keep bytes it does not hold yet.
        unsigned char saved[kMaxLeftover];
        std::memcpy(saved, m_buf + m_flushedPos, left);
        unsigned char *const tail = m_sink->reserveTail(more ? kDirectRoom : left);
        if (tail != nullptr) {
            m_buf = tail - m_flushedPos;
            std::memmove(tail, saved, left);
            return;
        }
    }
    // The storage in front is still as it was: the last window and the unflushed bytes move.
    const uint32_t keep = std::min(m_flushedPos, kWindowSize);
    std::memcpy(m_window, m_buf + m_flushedPos - keep, keep + left);
    m_windowPos = keep + left;
    m_flushedPos = keep;
    m_buf = m_window;
    m_direct = false;
}

bool InflateState2::flushWindow(LogBase &log, bool more) {
    const uint32_t pending = std::min(m_windowPos - m_flushedPos, kWindowSize);
    if (pending == 0)
        return true;
    uint32_t space = 0;
    if (!m_sink->freeSpace(&space) || space < pending)
        return failWith(log, "The output sink has no room for the inflated data.");
    const bool written =
        m_direct ? m_sink->commitTail(pending) : m_sink->write(m_window + m_flushedPos, pending);
    if (!written)
        return failWith(log, "Failed to write the inflated data to the output sink.");
    m_flushedPos += pending;
    // The sink's progress monitor asked to stop.
    if (m_sink->wasAborted())
        return failWith(log, "Inflate aborted by application.");
    if (m_direct) {
        if (more || m_windowPos > m_flushedPos)
            moveDirectRoom(more);
        return true;
    }
    // Keep the last 32 KB as history at the front once the buffer nears its end.
    if (m_flushedPos + kWindowSize + kMaxMatch > kBufferSize) {
        const uint32_t drop = m_windowPos - kWindowSize;
        std::memmove(m_window, m_window + drop, kWindowSize);
        m_windowPos -= drop;
        m_flushedPos -= drop;
    }
    return true;
}

bool InflateState2::storedBlock(LogBase &log) {
    // Skip to the byte boundary, then LEN and its complement.
    const uint32_t skip = m_bitCount & 7;
    m_bitBuf >>= skip;
    m_bitCount -= skip;
    if (!needBits(32))
        return failWith(log, "Compressed data ends inside a stored block header.");
    const auto len = static_cast<uint32_t>(m_bitBuf & 0xFFFF);
    const auto nlen = static_cast<uint32_t>((m_bitBuf >> 16) & 0xFFFF);
    m_bitBuf >>= 32;
    m_bitCount -= 32;
    if (len != (~nlen & 0xFFFF))
        return failWith(log, "Stored block length does not match its complement.");
    uint32_t left = len;
    while (left > 0) {
        if (m_windowPos - m_flushedPos >= kWindowSize && !flushWindow(log))
            return false;
        if (m_bitCount >= 8) {
            m_buf[m_windowPos++] = static_cast<unsigned char>(m_bitBuf);
            m_bitBuf >>= 8;
            m_bitCount -= 8;
            --left;
            continue;
        }
        // The bit buffer is empty (stored data is byte aligned); copy straight from the input.
        m_bitBuf = 0;
        m_bitCount = 0;
        if (m_in == m_inEnd && !refillInput())
            return failWith(log, "Compressed data ends inside a stored block.");
        uint32_t n = std::min(left, static_cast<uint32_t>(m_inEnd - m_in));
        n = std::min(n, m_flushedPos + kWindowSize - m_windowPos);
        std::memcpy(m_buf + m_windowPos, m_in, n);
        m_in += n;
        m_windowPos += n;
        left -= n;
    }
    if (m_windowPos - m_flushedPos >= kWindowSize)
        return flushWindow(log);
    return true;
}

bool InflateState2::dynamicHeader(LogBase &log) {
    if (!needBits(14))
        return failWith(log, "Compressed data ends inside a dynamic block header.");
    const uint32_t hlit = static_cast<uint32_t>(m_bitBuf & 31) + 257;
    const uint32_t hdist = static_cast<uint32_t>((m_bitBuf >> 5) & 31) + 1;
    const uint32_t hclen = static_cast<uint32_t>((m_bitBuf >> 10) & 15) + 4;
    m_bitBuf >>= 14;
    m_bitCount -= 14;
    if (hlit > 286 || hdist > 30)
        return failWith(log, "Too many length or distance codes in a dynamic block header.");

    int32_t codeLengths[19] = {};
    for (uint32_t i = 0; i < hclen; ++i) {
        if (!needBits(3))
            return failWith(log, "Compressed data ends inside a dynamic block header.");
        codeLengths[kCodeLengthOrder[i]] = static_cast<int32_t>(m_bitBuf & 7);
        m_bitBuf >>= 3;
        m_bitCount -= 3;
    }
    int clBits = 7;
    int used = 0;
    for (int32_t l : codeLengths)
        used += (l != 0) ? 1 : 0;
    // A single code-length code cannot be a complete code.
    if (used < 2 ||
        buildHuffmanTableInto(codeLengths, 19, 19, nullptr, nullptr, m_codeLenTable,
                              kCodeLenTableSize, &clBits, nullptr) != huffman::kComplete)
        return failWith(log, "Invalid code-length code in a dynamic block header.");

    const uint32_t total = hlit + hdist;
    uint32_t i = 0;
    while (i < total) {
        // The code-length code is at most 7 bits and its repeats take at most 7 more.
        needBits(14);
        const HuffmanEntry ent = m_codeLenTable[lowBits(m_bitBuf, static_cast<uint32_t>(clBits))];
        if (ent.e == huffman::kInvalid || ent.b > m_bitCount)
            return failWith(log, ent.e == huffman::kInvalid
                                     ? "Invalid code-length code in a dynamic block header."
                                     : "Compressed data ends inside a dynamic block header.");
        m_bitBuf >>= ent.b;
        m_bitCount -= ent.b;
        const uint32_t sym = ent.v;
        if (sym < 16) {
            m_lengths[i++] = static_cast<int32_t>(sym);
            continue;
        }
        uint32_t extraBits = 2;
        uint32_t repeatBase = 3;
        int32_t value = 0;
        if (sym == 16) {
            if (i == 0)
                return failWith(log, "Code length repeat with no previous length.");
            value = m_lengths[i - 1];
        } else if (sym == 17) {
            extraBits = 3;
        } else {
            extraBits = 7;
            repeatBase = 11;
        }
        if (extraBits > m_bitCount)
            return failWith(log, "Compressed data ends inside a dynamic block header.");
        const uint32_t repeat = repeatBase + static_cast<uint32_t>(lowBits(m_bitBuf, extraBits));
        m_bitBuf >>= extraBits;
        m_bitCount -= extraBits;
        if (i + repeat > total)
            return failWith(log, "Code lengths repeat past the end of the lengths.");
        for (uint32_t k = 0; k < repeat; ++k)
            m_lengths[i++] = value;
    }
    if (m_lengths[256] == 0)
        return failWith(log, "Dynamic block has no end-of-block code.");

    int litBits = static_cast<int>(kLitFirstBits);
    if (buildPackedHuffmanTable(m_lengths, hlit, 257, kLengthBase, kLengthExtra, m_litTable,
                                kLitTableSize, &litBits, nullptr, packSlot) != huffman::kComplete)
        return failWith(log, "Invalid literal/length code in a dynamic block header.");
    int distBits = static_cast<int>(kDistFirstBits);
    const int distResult =
        buildPackedHuffmanTable(m_lengths + hlit, hdist, 0, kDistanceBase, kDistanceExtra,
                                m_distTable, kDistTableSize, &distBits, nullptr, packSlot);
    if (distResult != huffman::kComplete)
        return failWith(log, "Invalid distance code in a dynamic block header.");
    // No distance codes: any length code then fails on this invalid slot.
    if (distBits == 0)
        m_distTable[0] = kSlotBad;
    // A first level narrower than the usual one has no sub-tables (its longest code fits).
    widenTable(m_litTable, litBits, kLitFirstBits);
    widenTable(m_distTable, distBits, kDistFirstBits);
    return true;
}

bool InflateState2::decodeCodes(const uint32_t *lit, const uint32_t *dist, LogBase &log) {
    for (;;) {
        if (m_windowPos - m_flushedPos >= kWindowSize && !flushWindow(log))
            return false;
        // A flush may have moved the output.
        unsigned char *const win = m_buf;
        const bool moreToCome = m_source != nullptr && !m_sourceEnded;
        const uint32_t margin = std::min(kRefillMargin, m_sourceBufSize / 4);
        if (moreToCome && static_cast<uint32_t>(m_inEnd - m_in) < margin)
            refillInput();
        const uint32_t reserve =
            (m_source != nullptr && !m_sourceEnded) ? std::max(margin, kFastInput) : kFastInput;

        // Fast loop: at least kFastInput bytes of input ahead and room for a whole match before
        // the next flush.
        const unsigned char *const inLimit =
            static_cast<size_t>(m_inEnd - m_in) >= reserve ? m_inEnd - reserve + 1 : m_in;
        FastLoopState fs{m_in,     inLimit,    win + m_flushedPos + kWindowSize,
                         m_bitBuf, m_bitCount, win + m_windowPos,
                         win,      lit,        dist,
                         nullptr,  false};
        fastLoop()(fs);
        m_in = fs.in;
        m_bitBuf = fs.bb;
        m_bitCount = fs.bc;
        m_windowPos = static_cast<uint32_t>(fs.out - win);
        const char *const error = fs.error;
        const bool endOfBlock = fs.endOfBlock;
        if (error != nullptr)
            return failWith(log, error);
        if (endOfBlock)
            return true;
        if (m_windowPos - m_flushedPos >= kWindowSize)
            continue;
        if (static_cast<size_t>(m_inEnd - m_in) >= reserve ||
            (m_source != nullptr && !m_sourceEnded))
            continue;

        // Slow step near the end of the input: one code, checking every bit it takes.
        needBits(56);
        const char *truncated = "Compressed data ends inside a block.";
        uint32_t slot = lit[m_bitBuf & kLitMask];
        if (slot & kSlotSub) {
            if (slotBits(slot) > m_bitCount)
                return failWith(log, truncated);
            m_bitBuf >>= slotBits(slot);
            m_bitCount -= slotBits(slot);
            slot = subSlot(lit, slot, m_bitBuf);
        }
        if (slot & kSlotBad)
            return failWith(log, "Invalid literal/length code.");
        if (slotBits(slot) > m_bitCount)
            return failWith(log, truncated);
        if (slot & kSlotLiteral) {
            m_bitBuf >>= slotBits(slot);
            m_bitCount -= slotBits(slot);
            win[m_windowPos++] = static_cast<unsigned char>(slot >> 16);
            continue;
        }
        if (slot & kSlotEnd) {
            m_bitBuf >>= slotBits(slot);
            m_bitCount -= slotBits(slot);
            return true;
        }
        const uint32_t len = slotValue(slot, m_bitBuf);
        m_bitBuf >>= slotBits(slot);
        m_bitCount -= slotBits(slot);
        slot = dist[m_bitBuf & kDistMask];
        if (slot & kSlotSub) {
            if (slotBits(slot) > m_bitCount)
                return failWith(log, truncated);
            m_bitBuf >>= slotBits(slot);
            m_bitCount -= slotBits(slot);
            slot = subSlot(dist, slot, m_bitBuf);
        }
        if (slot & kSlotSpecial)
            return failWith(log, "Invalid distance code.");
        if (slotBits(slot) > m_bitCount)
            return failWith(log, truncated);
        const uint32_t d = slotValue(slot, m_bitBuf);
        m_bitBuf >>= slotBits(slot);
        m_bitCount -= slotBits(slot);
        if (d > m_windowPos)
            return failWith(log, "invalid distance too far back");
        for (uint32_t k = 0; k < len; ++k, ++m_windowPos)
            win[m_windowPos] = win[m_windowPos - d];
    }
}

void InflateState2::usePlainFastLoop(bool plain) {
    g_plainFastLoop.store(plain, std::memory_order_relaxed);
}

} // namespace vantrel
