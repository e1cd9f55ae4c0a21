// Deflate compressor (RFC 1951): sliding window, hash chains and the three block routines.
#include "compress/codecs/ZeeDeflateState.h"

#include "compress/codecs/InflateHuffman.h"
#include "compress/codecs/ZeeStream.h"
#include "foundation/core/Memory.h"
#include "platform/system/Fatal.h"

#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel {

namespace {

using State = ZeeDeflateState;

struct LevelConfig {
    int32_t good;
    int32_t lazy;
    int32_t nice;
    int32_t chain;
};

constexpr LevelConfig kLevels[10] = {
    {0, 0, 0, 0},         {4, 4, 8, 4},         {4, 5, 16, 8},     {4, 6, 32, 32},
    {4, 4, 16, 16},       {8, 16, 32, 32},      {8, 16, 128, 128}, {8, 32, 128, 256},
    {32, 128, 258, 1024}, {32, 258, 258, 4096},
};

// Bytes the match comparison may read past the last window byte (8-byte steps).
constexpr uint32_t kWindowSlack = State::kMaxMatch + 16;

// Extra bits of the code-length codes (the length and distance ones are in InflateHuffman.h).
constexpr uint8_t kExtraBlBits[State::kBlCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                   0, 0, 0, 0, 0, 0, 2, 3, 7};

int32_t normalLevel(int32_t level) {
    return level < 0 || level > 9 ? 6 : level;
}

// The rolling hash keeps exactly the last three bytes (three shifts fill its bits), so the
// hash of a position is taken from its bytes directly: inserts then do not wait on each other.
static_assert(State::kHashShift * State::kMinMatch == State::kHashBits);

// Adds position `pos` to its hash chain and returns the previous chain head.
inline uint32_t insertPosition(State &s, uint32_t pos) {
    const uint8_t *w = s.window + pos;
    s.insH = ((static_cast<uint32_t>(w[0]) << (2 * State::kHashShift)) ^
              (static_cast<uint32_t>(w[1]) << State::kHashShift) ^ w[2]) &
             s.hashMask;
    const uint32_t chainHead = s.head[s.insH];
    s.prev[pos & s.wMask] = static_cast<uint16_t>(chainHead);
    s.head[s.insH] = static_cast<uint16_t>(pos);
    return chainHead;
}

inline void restartHash(State &s) {
    s.insH = s.window[s.strStart];
    s.insH = ((s.insH << State::kHashShift) ^ s.window[s.strStart + 1]) & s.hashMask;
}

// Whether the buffered symbols should be written as a block now.
inline bool blockDue(State &s) {
    if (s.level > 2 && (s.lastLit & 0xfff) == 0) {
        uint64_t outBits = static_cast<uint64_t>(s.lastLit) * 8;
        const int64_t inBytes = static_cast<int64_t>(s.strStart) - s.blockStart;
        for (int d = 0; d < State::kDCodes; d++)
            outBits += static_cast<uint64_t>(s.dynDTree[d].freq) * (5 + kDistanceExtra[d]);
        if (s.matches < s.lastLit / 2 && static_cast<int64_t>(outBits / 8) < inBytes / 2)
            return true;
    }
    return s.lastLit == s.litBufSize - 1;
}

inline bool recordLiteral(State &s, uint8_t c) {
    s.dBuf[s.lastLit] = 0;
    s.lBuf[s.lastLit++] = c;
    s.dynLTree[c].freq++;
    return blockDue(s);
}

inline bool recordMatch(State &s, uint32_t distance, uint32_t lengthMinus3) {
    s.dBuf[s.lastLit] = static_cast<uint16_t>(distance);
    s.lBuf[s.lastLit++] = static_cast<uint8_t>(lengthMinus3);
    s.matches++;
    s.dynLTree[State::s_lengthCode[lengthMinus3] + State::kLiterals + 1].freq++;
    s.dynDTree[State::distanceCode(distance - 1)].freq++;
    return blockDue(s);
}

// Moves `n` chain positions down by `by` after the window slid; positions that left the
// window become 0, the end of a chain.
void slidePositions(uint16_t *positions, uint32_t n, uint32_t by) {
    uint32_t i = 0;
#if defined(__SSE2__)
    // A saturating subtraction gives exactly that, eight positions at a time.
    const __m128i step = _mm_set1_epi16(static_cast<short>(by));
    for (; i + 8 <= n; i += 8) {
        auto *p = reinterpret_cast<__m128i *>(positions + i);
        _mm_storeu_si128(p, _mm_subs_epu16(_mm_loadu_si128(p), step));
    }
#endif
    for (; i < n; i++)
        positions[i] = static_cast<uint16_t>(positions[i] >= by ? positions[i] - by : 0);
}

inline uint16_t load16(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// Number of equal bytes at a and b, from byte 2 up to kMaxMatch (the first two are known).
inline uint32_t countMatch(const uint8_t *a, const uint8_t *b) {
    uint32_t len = 2;
    while (len < State::kMaxMatch) {
        uint64_t x;
        uint64_t y;
        std::memcpy(&x, a + len, 8);
        std::memcpy(&y, b + len, 8);
        const uint64_t diff = x ^ y;
        if (diff != 0) {
            if constexpr (std::endian::native == std::endian::little)
                len += static_cast<uint32_t>(std::countr_zero(diff)) >> 3;
            else
                len += static_cast<uint32_t>(std::countl_zero(diff)) >> 3;
            return len < State::kMaxMatch ? len : State::kMaxMatch;
        }
        len += 8;
    }
    return State::kMaxMatch;
}

} // namespace

ZeeDeflateState::ZeeDeflateState(int32_t lvl, ZeeStream *owner) : stream(owner) {
    // The window is zeroed so that the match search never reads undefined bytes, also in
    // the slack behind the last window byte.
    window = static_cast<uint8_t *>(vtAllocZeroed(windowSize + kWindowSlack));
    prev = static_cast<uint16_t *>(vtAllocZeroed(wSize * sizeof(uint16_t)));
    head = static_cast<uint16_t *>(vtAllocZeroed(hashSize * sizeof(uint16_t)));
    pendingBuf = static_cast<uint8_t *>(vtAllocZeroed(kPendingBufSize));
    pendingOut = pendingBuf;
    lBuf = static_cast<uint8_t *>(vtAllocZeroed(litBufSize));
    dBuf = static_cast<uint16_t *>(vtAllocZeroed(litBufSize * sizeof(uint16_t)));

    initSharedTables();

    staticLDesc = {s_staticLTree, kLengthExtra, kLiterals + 1, kLCodes, kMaxBits};
    staticDDesc = {s_staticDTree, kDistanceExtra, 0, kDCodes, kMaxBits};
    staticBlDesc = {nullptr, kExtraBlBits, 0, kBlCodes, kMaxBlBits};
    std::memset(dynLTree, 0, sizeof dynLTree);
    std::memset(dynDTree, 0, sizeof dynDTree);
    std::memset(blTree, 0, sizeof blTree);
    std::memset(blCount, 0, sizeof blCount);
    std::memset(heap, 0, sizeof heap);
    std::memset(depth, 0, sizeof depth);
    lDesc = {dynLTree, 0, &staticLDesc};
    dDesc = {dynDTree, 0, &staticDDesc};
    blDesc = {blTree, 0, &staticBlDesc};

    biBuf = 0;
    biValid = 0;
    resetBlock();

    level = normalLevel(lvl);
    m_routine = level == 0 ? Routine::Stored : level <= 3 ? Routine::Fast : Routine::Lazy;
    initMatcher();
}

ZeeDeflateState::~ZeeDeflateState() {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeDeflateState");
    vtFree(window);
    vtFree(prev);
    vtFree(head);
    vtFree(pendingBuf);
    vtFree(lBuf);
    vtFree(dBuf);
    m_magic = 0;
}

void ZeeDeflateState::setLevel(int32_t newLevel) {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeDeflateState");
    level = normalLevel(newLevel);
}

void ZeeDeflateState::initMatcher() {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeDeflateState");
    windowSize = 2 * wSize;
    std::memset(head, 0, hashSize * sizeof(uint16_t));
    const LevelConfig &cfg = kLevels[level];
    goodMatch = cfg.good;
    maxLazy = cfg.lazy;
    niceMatch = cfg.nice;
    maxChain = cfg.chain;
    strStart = 0;
    blockStart = 0;
    lookahead = 0;
    insH = 0;
    matchAvailable = 0;
    matchLength = kMinMatch - 1;
    prevLength = kMinMatch - 1;
}

void ZeeDeflateState::refillWindow() {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeDeflateState");
    do {
        uint32_t room = windowSize - lookahead - strStart;
        if (strStart >= wSize + kMaxDist) {
            if (m_routine == Routine::Stored) {
                // Only the bytes of the unfinished block are still needed.
                const uint32_t from = blockStart > static_cast<int32_t>(wSize)
                                          ? static_cast<uint32_t>(blockStart)
                                          : wSize;
                std::memcpy(window + (from - wSize), window + from, strStart + lookahead - from);
            } else {
                std::memcpy(window, window + wSize, wSize);
            }
            matchStart -= wSize;
            strStart -= wSize;
            blockStart -= static_cast<int32_t>(wSize);
            // The stored routine never uses the chains.
            if (m_routine != Routine::Stored) {
                slidePositions(head, hashSize, wSize);
                slidePositions(prev, wSize, wSize);
            }
            room += wSize;
        }
        if (stream->availIn == 0)
            break;
        lookahead += stream->readInput(window + strStart + lookahead, room);
        if (lookahead >= kMinMatch)
            restartHash(*this);
    } while (lookahead < kMinLookahead && stream->availIn != 0);
}

uint32_t ZeeDeflateState::findLongestMatch(uint32_t chainHead) {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeDeflateState");
    uint32_t chain = static_cast<uint32_t>(maxChain);
    if (prevLength >= static_cast<uint32_t>(goodMatch))
        chain >>= 2;
    uint32_t nice = static_cast<uint32_t>(niceMatch);
    if (nice > lookahead)
        nice = lookahead;
    const uint32_t limit = strStart > kMaxDist ? strStart - kMaxDist : 0;
    const uint8_t *const scan = window + strStart;
    const uint16_t *const chains = prev;
    const uint32_t mask = wMask;
    uint32_t best = prevLength;
    // A candidate must agree on the first two bytes and on the two at the end of the best
    // match so far before it is measured.
    const uint16_t scanStart = load16(scan);
    uint16_t scanEnd = load16(scan + best - 1);
    uint32_t cur = chainHead;
    do {
        // The next link is loaded before the candidate is judged, so that the chain walk
        // does not wait on a mispredicted comparison.
        const uint32_t next = chains[cur & mask];
        const uint8_t *match = window + cur;
        if (load16(match + best - 1) == scanEnd && load16(match) == scanStart) {
            const uint32_t len = countMatch(scan, match);
            if (len > best) {
                matchStart = cur;
                best = len;
                if (len >= nice)
                    break;
                scanEnd = load16(scan + best - 1);
            }
        }
        cur = next;
    } while (cur > limit && --chain != 0);
    return best <= lookahead ? best : lookahead;
}

void ZeeDeflateState::finishBlock(bool final) {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeDeflateState");
    emitBlock(blockStart >= 0 ? window + blockStart : nullptr,
              static_cast<uint32_t>(static_cast<int64_t>(strStart) - blockStart), final);
    blockStart = static_cast<int32_t>(strStart);
    stream->flushPending();
}

ZeeDeflateState::BlockState ZeeDeflateState::runBlockRoutine(int32_t flush) {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeDeflateState");
    switch (m_routine) {
    case Routine::Stored:
        return compressStored(flush);
    case Routine::Fast:
        return compressFast(flush);
    case Routine::Lazy:
        break;
    }
    return compressLazy(flush);
}

ZeeDeflateState::BlockState ZeeDeflateState::compressStored(int32_t flush) {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeDeflateState");
    // A stored block holds at most 65535 bytes (its length field has 16 bits).
    const uint32_t maxStart = 65535;
    for (;;) {
        if (lookahead <= 1) {
            refillWindow();
            if (lookahead == 0)
                break;
        }
        strStart += lookahead;
        lookahead = 0;
        if (strStart >= maxStart) {
            lookahead = strStart - maxStart;
            strStart = maxStart;
        }
        if (static_cast<int64_t>(strStart) - blockStart >= kMaxDist) {
            finishBlock(false);
            if (stream->availOut == 0)
                return kNeedMore;
        }
    }
    if (flush == kFlushNone)
        return kNeedMore;
    finishBlock(flush == kFlushFinish);
    return stream->availOut == 0 ? kFinishStarted : kFinishDone;
}

ZeeDeflateState::BlockState ZeeDeflateState::compressFast(int32_t flush) {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeDeflateState");
    for (;;) {
        if (lookahead < kMinLookahead) {
            refillWindow();
            if (lookahead < kMinLookahead && flush == kFlushNone)
                return kNeedMore;
            if (lookahead == 0)
                break;
        }
        uint32_t chainHead = 0;
        if (lookahead >= kMinMatch)
            chainHead = insertPosition(*this, strStart);
        if (chainHead != 0 && strStart - chainHead <= kMaxDist)
            matchLength = findLongestMatch(chainHead);

        bool due;
        if (matchLength >= kMinMatch) {
            due = recordMatch(*this, strStart - matchStart, matchLength - kMinMatch);
            lookahead -= matchLength;
            if (matchLength <= static_cast<uint32_t>(maxLazy) && lookahead >= kMinMatch) {
                matchLength--;
                do {
                    strStart++;
                    insertPosition(*this, strStart);
                } while (--matchLength != 0);
                strStart++;
            } else {
                strStart += matchLength;
                matchLength = 0;
                restartHash(*this);
            }
        } else {
            due = recordLiteral(*this, window[strStart]);
            lookahead--;
            strStart++;
        }
        if (due) {
            finishBlock(false);
            if (stream->availOut == 0)
                return kNeedMore;
        }
    }
    finishBlock(flush == kFlushFinish);
    return stream->availOut == 0 ? kFinishStarted : kFinishDone;
}

ZeeDeflateState::BlockState ZeeDeflateState::compressLazy(int32_t flush) {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeDeflateState");
    for (;;) {
        if (lookahead < kMinLookahead) {
            refillWindow();
            if (lookahead < kMinLookahead && flush == kFlushNone)
                return kNeedMore;
            if (lookahead == 0)
                break;
        }
        uint32_t chainHead = 0;
        if (lookahead >= kMinMatch)
            chainHead = insertPosition(*this, strStart);

        prevLength = matchLength;
        prevMatch = matchStart;
        matchLength = kMinMatch - 1;
        if (chainHead != 0 && prevLength < static_cast<uint32_t>(maxLazy) &&
            strStart - chainHead <= kMaxDist) {
            matchLength = findLongestMatch(chainHead);
            if (matchLength == kMinMatch && strStart - matchStart > kTooFar)
                matchLength = kMinMatch - 1;
        }

        if (prevLength >= kMinMatch && matchLength <= prevLength) {
            const uint32_t maxInsert = strStart + lookahead - kMinMatch;
            const bool due = recordMatch(*this, strStart - 1 - prevMatch, prevLength - kMinMatch);
            lookahead -= prevLength - 1;
            prevLength -= 2;
            do {
                if (++strStart <= maxInsert)
                    insertPosition(*this, strStart);
            } while (--prevLength != 0);
            matchAvailable = 0;
            matchLength = kMinMatch - 1;
            strStart++;
            if (due) {
                finishBlock(false);
                if (stream->availOut == 0)
                    return kNeedMore;
            }
        } else if (matchAvailable) {
            if (recordLiteral(*this, window[strStart - 1]))
                finishBlock(false);
            strStart++;
            lookahead--;
            if (stream->availOut == 0)
                return kNeedMore;
        } else {
            matchAvailable = 1;
            strStart++;
            lookahead--;
        }
    }
    if (matchAvailable) {
        recordLiteral(*this, window[strStart - 1]);
        matchAvailable = 0;
    }
    finishBlock(flush == kFlushFinish);
    return stream->availOut == 0 ? kFinishStarted : kFinishDone;
}

} // namespace vantrel
