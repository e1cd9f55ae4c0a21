// Deflate compressor (RFC 1951): sliding window, hash chains and the three block routines.
#include "compress/codecs/ZeeDeflateState.h"

#include "compress/codecs/InflateHuffman.h"
#include "compress/codecs/ZeeStream.h"
#include "foundation/core/Memory.h"
#include "platform/system/Fatal.h"

#include <bit>
#include <cstring>
#include <utility>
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

// zlib's parameters, but for levels 6 and 9: chains hashed on five bytes hold fewer useless
// candidates, so that 112 (level 6) and 512 (level 9) of them find about what 128 and 4096
// found. Level 6 looks for a better match after one of 9 bytes at most, and after one of 4
// or more along a quarter of the chain only: most of what the look finds follows a match of
// three bytes.
constexpr LevelConfig kLevels[10] = {
    {0, 0, 0, 0},         {4, 4, 8, 4},        {4, 5, 16, 8},     {4, 6, 32, 32},
    {4, 4, 16, 16},       {8, 16, 32, 32},     {4, 10, 128, 112}, {8, 32, 128, 256},
    {32, 128, 258, 1024}, {32, 258, 258, 512},
};

// Level 1 takes the newer candidate's match without trying the older one from this length on,
// and hashes every position inside a match up to this long (only the first ones of a longer).
constexpr uint32_t kQuickEnough = 32;
constexpr uint32_t kQuickInsertAll = 4;
// Level 1's buckets: 8192 of two positions, 32 KB, which stay in the first-level cache beside
// the window bytes being compared (twice as many find a little more but run some 8 % slower).
constexpr uint32_t kQuickBucketBits = 13;

// Bytes the match comparison may read past the last window byte (8-byte steps).
constexpr uint32_t kWindowSlack = State::kMaxMatch + 16;

// Extra bits of the code-length codes (the length and distance ones are in InflateHuffman.h).
constexpr uint8_t kExtraBlBits[State::kBlCodes] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                   0, 0, 0, 0, 0, 0, 2, 3, 7};

int32_t normalLevel(int32_t level) {
    return level < 0 || level > 9 ? 6 : level;
}

// The chains of levels 2 and 3 link positions by a hash of their first four bytes, those of
// the lazy levels by one of five: a chain then holds few candidates that cannot give a longer
// match (in text made of few words and in machine code, four equal bytes are common and say
// little). The matches of three and four bytes they miss are found through head3, the latest
// position of each hash of three bytes.
constexpr uint32_t kHashMultiplier = 0x9E3779B1u;
constexpr uint64_t kHashMultiplier64 = 0x9E3779B97F4A7C15ull;

inline uint32_t load32le(const uint8_t *w) {
    return static_cast<uint32_t>(w[0]) | static_cast<uint32_t>(w[1]) << 8 |
           static_cast<uint32_t>(w[2]) << 16 | static_cast<uint32_t>(w[3]) << 24;
}

// The chain hash of the five bytes at `w` (reads eight).
inline uint32_t hash5(const uint8_t *w) {
    uint64_t v;
    std::memcpy(&v, w, sizeof(v));
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return static_cast<uint32_t>(((v << 24) * kHashMultiplier64) >> (64 - State::kHashBits));
}

inline uint32_t hash3(uint32_t fourBytes) {
    return ((fourBytes & 0xFFFFFF) * kHashMultiplier) >> (32 - State::kHash3Bits);
}

// Adds position `pos` to its hash chain and to head3; returns the previous chain head and
// leaves head3's previous position for the same three bytes in `candidate3`. Bytes past the
// data (the fourth of the last three) only make the hash of that last position poorer.
inline uint32_t insertPosition(State &s, uint32_t pos, uint32_t &candidate3) {
    const uint32_t v = load32le(s.window + pos);
    const uint32_t h = (v * kHashMultiplier) >> (32 - State::kHashBits);
    const uint32_t h3 = hash3(v);
    candidate3 = s.head3[h3];
    s.head3[h3] = static_cast<uint16_t>(pos);
    const uint32_t chainHead = s.head[h];
    s.prev[pos & s.wMask] = static_cast<uint16_t>(chainHead);
    s.head[h] = static_cast<uint16_t>(pos);
    return chainHead;
}

inline void insertPosition(State &s, uint32_t pos) {
    uint32_t unused;
    insertPosition(s, pos, unused);
}

// A match of three bytes at `candidate` (from head3) when the chains gave none: its length
// (at most the lookahead), or 0. Farther than `maxDistance` back it is not taken.
inline uint32_t shortMatch(State &s, uint32_t candidate, uint32_t maxDistance) {
    if (candidate == 0 || s.strStart - candidate > maxDistance || s.lookahead < State::kMinMatch)
        return 0;
    const uint8_t *scan = s.window + s.strStart;
    const uint8_t *match = s.window + candidate;
    if (scan[0] != match[0] || scan[1] != match[1] || scan[2] != match[2])
        return 0;
    s.matchStart = candidate;
    // Longer matches are the chains' to find; a chain cut short may have missed one.
    uint32_t len = 3;
    while (len < State::kMaxMatch && scan[len] == match[len])
        ++len;
    return len <= s.lookahead ? len : s.lookahead;
}

// Whether the block so far has few matches but would already shrink its bytes to less than
// half: then its statistics are worth a block of their own.
inline bool sparseBlock(const State &s) {
    uint64_t outBits = static_cast<uint64_t>(s.lastLit) * 8;
    const int64_t inBytes = static_cast<int64_t>(s.strStart) - s.blockStart;
    for (int d = 0; d < State::kDCodes; d++)
        outBits += static_cast<uint64_t>(s.dynDTree[d].freq) * (5 + kDistanceExtra[d]);
    return s.matches < s.lastLit / 2 && static_cast<int64_t>(outBits / 8) < inBytes / 2;
}

// Whether the buffered symbols should be written as a block now.
inline bool blockDue(State &s) {
    if (s.level > 2 && (s.lastLit & 0xfff) == 0 && sparseBlock(s))
        return true;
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

// The longest match for the bytes at `pos` along the chain that starts at `cur`: `best` is
// the length to beat, `chain` the most candidates looked at, `nice` a length that ends the
// search. A longer match's start goes to `start`; the result is cut to `avail`.
inline uint32_t walkChain(const uint8_t *window, const uint16_t *chains, uint32_t pos,
                          uint32_t avail, uint32_t cur, uint32_t best, uint32_t chain,
                          uint32_t nice, uint32_t &start) {
    const uint32_t limit = pos > State::kMaxDist ? pos - State::kMaxDist : 0;
    const uint8_t *const scan = window + pos;
    // A candidate must agree on the first two bytes and on the two at the end of the best
    // match so far before it is measured.
    const uint16_t scanStart = load16(scan);
    uint16_t scanEnd = load16(scan + best - 1);
    do {
        // The next link is loaded before the candidate is judged, so that the chain walk
        // does not wait on a mispredicted comparison.
        const uint32_t next = chains[cur & (State::kWindowSize - 1)];
        const uint8_t *match = window + cur;
        if (load16(match + best - 1) == scanEnd && load16(match) == scanStart) {
            const uint32_t len = countMatch(scan, match);
            if (len > best) {
                start = cur;
                best = len;
                if (len >= nice)
                    break;
                scanEnd = load16(scan + best - 1);
            }
        }
        cur = next;
    } while (cur > limit && --chain != 0);
    return best <= avail ? best : avail;
}

// Frees the blocks of a state, or of the cache's record of them.
template <typename Blocks> void freeBlocks(Blocks &b) {
    vtFree(b.window);
    vtFree(b.prev);
    vtFree(b.head);
    vtFree(b.head3);
    vtFree(b.pendingBuf);
    vtFree(b.lBuf);
    vtFree(b.dBuf);
}

// The blocks of the last state a thread finished with, taken by its next state: a thread that
// compresses one small entry after another then neither allocates nor zeroes some 300 KB per
// entry. What the blocks still hold is never read: the hash heads are cleared, the window is
// zeroed behind the data as it grows (refillWindow), and every other byte is written before it
// is read. Given back when the thread ends.
class BlockCache {
public:
    ~BlockCache() {
        if (m_full)
            freeBlocks(m_kept);
    }
    static bool take(State &s) {
        BlockCache &c = t_cache;
        if (!c.m_full)
            return false;
        c.m_full = false;
        moveBlocks(c.m_kept, s);
        return true;
    }
    static bool keep(State &s) {
        BlockCache &c = t_cache;
        if (c.m_full || s.window == nullptr || s.prev == nullptr || s.head == nullptr ||
            s.head3 == nullptr || s.pendingBuf == nullptr || s.lBuf == nullptr || s.dBuf == nullptr)
            return false;
        c.m_full = true;
        moveBlocks(s, c.m_kept);
        return true;
    }

private:
    struct Blocks {
        uint8_t *window = nullptr;
        uint16_t *prev = nullptr;
        uint16_t *head = nullptr;
        uint16_t *head3 = nullptr;
        uint8_t *pendingBuf = nullptr;
        uint8_t *lBuf = nullptr;
        uint16_t *dBuf = nullptr;
    };
    template <typename From, typename To> static void moveBlocks(From &from, To &to) {
        to.window = std::exchange(from.window, nullptr);
        to.prev = std::exchange(from.prev, nullptr);
        to.head = std::exchange(from.head, nullptr);
        to.head3 = std::exchange(from.head3, nullptr);
        to.pendingBuf = std::exchange(from.pendingBuf, nullptr);
        to.lBuf = std::exchange(from.lBuf, nullptr);
        to.dBuf = std::exchange(from.dBuf, nullptr);
    }
    static thread_local BlockCache t_cache;
    Blocks m_kept;
    bool m_full = false;
};

thread_local BlockCache BlockCache::t_cache;

} // namespace

ZeeDeflateState::ZeeDeflateState(int32_t lvl, ZeeStream *owner) : stream(owner) {
    if (!BlockCache::take(*this)) {
        // Only the chain links are zeroed: a slide moves all of them. The window is zeroed
        // behind the data as it grows (refillWindow) and the hash heads by initMatcher; the
        // other blocks are written before they are read.
        window = static_cast<uint8_t *>(vtAlloc(windowSize + kWindowSlack));
        prev = static_cast<uint16_t *>(vtAllocZeroed(wSize * sizeof(uint16_t)));
        head = static_cast<uint16_t *>(vtAlloc(kHashSize * sizeof(uint16_t)));
        head3 = static_cast<uint16_t *>(vtAlloc(kHash3Size * sizeof(uint16_t)));
        pendingBuf = static_cast<uint8_t *>(vtAlloc(kPendingBufSize));
        lBuf = static_cast<uint8_t *>(vtAlloc(litBufSize));
        dBuf = static_cast<uint16_t *>(vtAlloc(litBufSize * sizeof(uint16_t)));
    }
    pendingOut = pendingBuf;

    initSharedTables();

    staticLDesc = {s_staticLTree, kLengthExtra, kLiterals + 1, kLCodes, kMaxBits};
    staticDDesc = {s_staticDTree, kDistanceExtra, 0, kDCodes, kMaxBits};
    staticBlDesc = {nullptr, kExtraBlBits, 0, kBlCodes, kMaxBlBits};
    std::memset(dynLTree, 0, sizeof dynLTree);
    std::memset(dynDTree, 0, sizeof dynDTree);
    std::memset(blTree, 0, sizeof blTree);
    std::memset(blCount, 0, sizeof blCount);
    lDesc = {dynLTree, 0, &staticLDesc};
    dDesc = {dynDTree, 0, &staticDDesc};
    blDesc = {blTree, 0, &staticBlDesc};

    biBuf = 0;
    biValid = 0;
    resetBlock();

    level = normalLevel(lvl);
    m_routine = level == 0   ? Routine::Stored
                : level == 1 ? Routine::Quick
                : level <= 3 ? Routine::Fast
                             : Routine::Lazy;
    initMatcher();
}

ZeeDeflateState::~ZeeDeflateState() {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeDeflateState");
    if (!BlockCache::keep(*this))
        freeBlocks(*this);
    m_magic = 0;
}

void ZeeDeflateState::setLevel(int32_t newLevel) {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeDeflateState");
    level = normalLevel(newLevel);
}

void ZeeDeflateState::initMatcher() {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeDeflateState");
    windowSize = 2 * wSize;
    // Level 1 uses only the start of head (its buckets), and never head3.
    hashSize = m_routine == Routine::Quick ? 2u << kQuickBucketBits : kHashSize;
    std::memset(head, 0, hashSize * sizeof(uint16_t));
    if (m_routine != Routine::Quick)
        std::memset(head3, 0, kHash3Size * sizeof(uint16_t));
    const LevelConfig &cfg = kLevels[level];
    goodMatch = cfg.good;
    maxLazy = cfg.lazy;
    niceMatch = cfg.nice;
    maxChain = cfg.chain;
    strStart = 0;
    blockStart = 0;
    lookahead = 0;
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
            // The stored routine never uses the chains, the quick one only head.
            if (m_routine != Routine::Stored)
                slidePositions(head, hashSize, wSize);
            if (m_routine != Routine::Stored && m_routine != Routine::Quick) {
                slidePositions(head3, kHash3Size, wSize);
                slidePositions(prev, wSize, wSize);
            }
            room += wSize;
        }
        if (stream->availIn == 0)
            break;
        lookahead += stream->readInput(window + strStart + lookahead, room);
        // The match search reads up to kWindowSlack bytes past the data (only lengths cut to
        // the data come of them). They are zeroed once per stream, so that they are always
        // bytes of this stream and never of an earlier one that had these blocks.
        const uint32_t end = strStart + lookahead;
        if (end + kWindowSlack > m_zeroedTo) {
            const uint32_t from = end > m_zeroedTo ? end : m_zeroedTo;
            std::memset(window + from, 0, end + kWindowSlack - from);
            m_zeroedTo = end + kWindowSlack;
        }
    } while (lookahead < kMinLookahead && stream->availIn != 0);
}

uint32_t ZeeDeflateState::findLongestMatch(uint32_t chainHead) {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeDeflateState");
    uint32_t chain = static_cast<uint32_t>(maxChain);
    if (prevLength >= static_cast<uint32_t>(goodMatch))
        chain >>= 2;
    const uint32_t nice = static_cast<uint32_t>(niceMatch);
    return walkChain(window, prev, strStart, lookahead, chainHead, prevLength, chain,
                     nice < lookahead ? nice : lookahead, matchStart);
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
    case Routine::Quick:
        return compressQuick(flush);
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

ZeeDeflateState::BlockState ZeeDeflateState::compressQuick(int32_t flush) {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeDeflateState");
    // The two latest positions of each hash of four bytes side by side in head: the newer at
    // 2 * hash, the older after it. They slide with the window like the chain heads.
    constexpr uint32_t kBucketBits = kQuickBucketBits;
    uint16_t *const buckets = head;
    const uint8_t *const win = window;
    const auto bucketOf = [buckets](uint32_t fourBytes) {
        return buckets + 2 * ((fourBytes * kHashMultiplier) >> (32 - kBucketBits));
    };
    uint8_t *const lits = lBuf;
    uint16_t *const dists = dBuf;
    TreeNode *const lTree = dynLTree;
    TreeNode *const dTree = dynDTree;
    const uint32_t full = litBufSize - 1;
    for (;;) {
        if (lookahead < kMinLookahead) {
            refillWindow();
            if (lookahead < kMinLookahead && flush == kFlushNone)
                return kNeedMore;
            if (lookahead == 0)
                break;
        }
        // The loop works on copies of the position, lookahead and symbol count, so that the
        // stores into the symbol buffer do not make the compiler reload them. It stops where
        // the window wants refilling, or at the end of the data when that has all arrived.
        uint32_t pos = strStart;
        uint32_t avail = lookahead;
        uint32_t n = lastLit;
        uint32_t found = 0;
        const uint32_t minAhead = avail < kMinLookahead ? 1 : kMinLookahead;
        bool due = false;
        while (avail >= minAhead) {
            uint32_t length = 0;
            uint32_t from = 0;
            // Every position hashed has its four bytes in the data.
            if (avail >= 4) {
                const uint8_t *const scan = win + pos;
                const uint32_t v = load32le(scan);
                uint16_t *const b = bucketOf(v);
                // The next position's bucket, wanted after a literal, is fetched meanwhile.
                __builtin_prefetch(bucketOf(load32le(scan + 1)));
                const uint32_t first = b[0];
                const uint32_t second = b[1];
                b[1] = static_cast<uint16_t>(first);
                b[0] = static_cast<uint16_t>(pos);
                const uint32_t limit = pos > kMaxDist ? pos - kMaxDist : 0;
                if (first > limit && load32le(win + first) == v) {
                    length = countMatch(scan, win + first);
                    from = first;
                }
                if (second > limit && length < kQuickEnough && load32le(win + second) == v) {
                    const uint32_t len = countMatch(scan, win + second);
                    if (len > length) {
                        length = len;
                        from = second;
                    }
                }
                if (length > avail)
                    length = avail;
            }
            if (length >= kMinMatch) {
                const uint32_t dist = pos - from;
                dists[n] = static_cast<uint16_t>(dist);
                lits[n] = static_cast<uint8_t>(length - kMinMatch);
                n++;
                found++;
                lTree[s_lengthCode[length - kMinMatch] + kLiterals + 1].freq++;
                dTree[distanceCode(dist - 1)].freq++;
                // Inside a short match every position is hashed, inside a long one the first
                // few; none whose four bytes pass the end of the data.
                const uint32_t end = pos + length;
                avail -= length;
                uint32_t last = length <= kQuickInsertAll ? end : pos + kQuickInsertAll;
                const uint32_t dataEnd = end + avail;
                if (last + 4 > dataEnd)
                    last = dataEnd - 3;
                for (uint32_t p = pos + 1; p < last; p++) {
                    uint16_t *const slot = bucketOf(load32le(win + p));
                    slot[1] = slot[0];
                    slot[0] = static_cast<uint16_t>(p);
                }
                pos = end;
            } else {
                const uint8_t c = win[pos];
                dists[n] = 0;
                lits[n] = c;
                n++;
                lTree[c].freq++;
                pos++;
                avail--;
            }
            if (n == full) {
                due = true;
                break;
            }
        }
        strStart = pos;
        lookahead = avail;
        lastLit = n;
        matches += found;
        if (due) {
            finishBlock(false);
            if (stream->availOut == 0)
                return kNeedMore;
        }
    }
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
        uint32_t candidate3 = 0;
        if (lookahead >= kMinMatch)
            chainHead = insertPosition(*this, strStart, candidate3);
        if (chainHead != 0 && strStart - chainHead <= kMaxDist)
            matchLength = findLongestMatch(chainHead);
        if (matchLength < kMinMatch)
            matchLength = shortMatch(*this, candidate3, kMaxDist);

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
    uint8_t *const win = window;
    uint16_t *const chains = prev;
    uint16_t *const heads = head;
    uint16_t *const heads3 = head3;
    uint8_t *const lits = lBuf;
    uint16_t *const dists = dBuf;
    TreeNode *const lTree = dynLTree;
    TreeNode *const dTree = dynDTree;
    const uint32_t lazyLimit = static_cast<uint32_t>(maxLazy);
    const uint32_t good = static_cast<uint32_t>(goodMatch);
    const uint32_t niceLength = static_cast<uint32_t>(niceMatch);
    const uint32_t chainLength = static_cast<uint32_t>(maxChain);
    // A lazy run records a literal for each longer match it finds (at most kMaxMatch - 3)
    // before its match, so a block is ended while that many symbols still fit.
    const uint32_t full = litBufSize - 1 - kMaxMatch;
    for (;;) {
        if (lookahead < kMinLookahead) {
            refillWindow();
            if (lookahead < kMinLookahead && flush == kFlushNone)
                return kNeedMore;
            if (lookahead == 0)
                break;
        }
        // The loop works on copies of the matcher's fields, so that the stores into the
        // symbol buffer do not make the compiler reload them; they are written back before
        // anything else reads them. It stops where the window wants refilling, or at the end
        // of the data when that has all arrived. Between its steps every position below `pos`
        // is covered by a recorded symbol; only a lazy look that waits for more input holds a
        // match at `pos` (matchAvailable) across calls.
        uint32_t pos = strStart;
        uint32_t avail = lookahead;
        uint32_t n = lastLit;
        uint32_t found = 0;
        const uint32_t minAhead = avail < kMinLookahead ? 1 : kMinLookahead;
        // The next symbol count at which the block is judged (every 4096 symbols, as
        // blockDue does, and when the buffer is full).
        const auto nextCheckAfter = [full](uint32_t count) {
            const uint32_t next = (count | 0xfff) + 1;
            return next < full ? next : full;
        };
        uint32_t nextCheck = nextCheckAfter(n);
        // Adds position p, with `ahead` bytes of data from it, to head3 (three bytes ahead)
        // and to its chain (five), so that no byte past the data decides where it goes;
        // returns the previous chain head and leaves head3's previous entry in `candidate3`.
        const auto insertAt = [&](uint32_t p, uint32_t ahead, uint32_t &candidate3) {
            uint32_t chainHead = 0;
            candidate3 = 0;
            if (ahead >= kMinMatch) {
                const uint32_t h3 = hash3(load32le(win + p));
                // The next position's heads are fetched while this one is searched.
                __builtin_prefetch(heads3 + hash3(load32le(win + p + 1)));
                __builtin_prefetch(heads + hash5(win + p + 1));
                candidate3 = heads3[h3];
                heads3[h3] = static_cast<uint16_t>(p);
                if (ahead >= 5) {
                    const uint32_t h = hash5(win + p);
                    chainHead = heads[h];
                    chains[p & (kWindowSize - 1)] = static_cast<uint16_t>(chainHead);
                    heads[h] = static_cast<uint16_t>(p);
                }
            }
            return chainHead;
        };
        const auto literal = [&](uint8_t c) {
            dists[n] = 0;
            lits[n] = c;
            n++;
            lTree[c].freq++;
        };
        bool due = false;
        bool held = matchAvailable != 0;
        uint32_t heldLength = matchLength;
        uint32_t heldStart = matchStart;
        matchAvailable = 0;
        while (avail >= minAhead) {
            uint32_t candidate3;
            uint32_t length = kMinMatch - 1;
            uint32_t start = 0;
            if (held) {
                // The match found at pos before the input ran short; pos is in the chains.
                length = heldLength;
                start = heldStart;
                held = false;
            } else {
                const uint32_t chainHead = insertAt(pos, avail, candidate3);
                if (chainHead != 0 && pos - chainHead <= kMaxDist) {
                    length = walkChain(win, chains, pos, avail, chainHead, kMinMatch - 1,
                                       chainLength, niceLength < avail ? niceLength : avail, start);
                    if (length == kMinMatch && pos - start > kTooFar)
                        length = kMinMatch - 1;
                }
                // Three bytes through head3 when the chain gave nothing. The tests are combined
                // into one branch (they go either way unpredictably); a candidate of 0 is a real
                // position unless it is this one, and never farther back than pos.
                const uint32_t unequal3 =
                    (load32le(win + pos) ^ load32le(win + candidate3)) & 0xFFFFFF;
                const bool near3 = pos - candidate3 - 1 < kTooFar;
                if (length < kMinMatch &&
                    (static_cast<uint32_t>(unequal3 != 0) | static_cast<uint32_t>(!near3) |
                     static_cast<uint32_t>(avail < kMinMatch)) == 0) {
                    start = candidate3;
                    const uint32_t len = countMatch(win + pos, win + candidate3);
                    length = len <= avail ? len : avail;
                }
            }
            if (length < kMinMatch) {
                literal(win[pos]);
                pos++;
                avail--;
            } else {
                // Lazy evaluation: while the next position has a longer match, the byte here
                // goes as a literal and that match is taken instead.
                bool nextInserted = false;
                while (length < lazyLimit && avail > 1) {
                    // Short of the data a whole match at pos + 1 may need, the look waits for
                    // more input, so that the output does not depend on how the input came.
                    if (avail < minAhead) {
                        held = true;
                        heldLength = length;
                        heldStart = start;
                        break;
                    }
                    const uint32_t next = pos + 1;
                    const uint32_t nextAvail = avail - 1;
                    const uint32_t nextHead = insertAt(next, nextAvail, candidate3);
                    nextInserted = true;
                    if (nextHead == 0 || next - nextHead > kMaxDist)
                        break;
                    uint32_t nextStart = start;
                    const uint32_t nextLength =
                        walkChain(win, chains, next, nextAvail, nextHead, length,
                                  length >= good ? chainLength >> 2 : chainLength,
                                  niceLength < nextAvail ? niceLength : nextAvail, nextStart);
                    if (nextLength <= length)
                        break;
                    literal(win[pos]);
                    pos = next;
                    avail = nextAvail;
                    length = nextLength;
                    start = nextStart;
                    nextInserted = false;
                }
                if (held)
                    break;
                const uint32_t dist = pos - start;
                dists[n] = static_cast<uint16_t>(dist);
                lits[n] = static_cast<uint8_t>(length - kMinMatch);
                n++;
                found++;
                lTree[s_lengthCode[length - kMinMatch] + kLiterals + 1].freq++;
                dTree[distanceCode(dist - 1)].freq++;
                // The positions inside the match join the chains and head3.
                const uint32_t dataEnd = pos + avail;
                const uint32_t end = pos + length;
                const uint32_t maxInsert = dataEnd - kMinMatch;
                const uint32_t stop = end - 1 < maxInsert ? end - 1 : maxInsert;
                for (uint32_t p = pos + (nextInserted ? 2 : 1); p <= stop; p++) {
                    heads3[hash3(load32le(win + p))] = static_cast<uint16_t>(p);
                    if (p + 5 <= dataEnd) {
                        const uint32_t h = hash5(win + p);
                        chains[p & (kWindowSize - 1)] = heads[h];
                        heads[h] = static_cast<uint16_t>(p);
                    }
                }
                pos = end;
                avail -= length;
            }
            if (n >= nextCheck) {
                strStart = pos;
                lastLit = n;
                matches += found;
                found = 0;
                due = n >= full || sparseBlock(*this);
                if (due)
                    break;
                nextCheck = nextCheckAfter(n);
            }
        }
        strStart = pos;
        lookahead = avail;
        lastLit = n;
        matches += found;
        if (held) {
            matchAvailable = 1;
            matchLength = heldLength;
            matchStart = heldStart;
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

} // namespace vantrel
