// Deflate block encoder (RFC 1951 section 3.2): block type choice, Huffman trees, bit writer.
#include "compress/codecs/InflateHuffman.h"
#include "compress/codecs/ZeeDeflateState.h"
#include "compress/codecs/ZeeStream.h"
#include "platform/system/Fatal.h"

#include <bit>
#include <cstring>
#include <mutex>

namespace vantrel {

uint8_t ZeeDeflateState::s_lengthCode[256];
int32_t ZeeDeflateState::s_baseLength[kLengthCodes];
uint8_t ZeeDeflateState::s_distCode[512];
int32_t ZeeDeflateState::s_baseDist[kDCodes];
ZeeDeflateState::TreeNode ZeeDeflateState::s_staticLTree[kLCodes + 2];
ZeeDeflateState::TreeNode ZeeDeflateState::s_staticDTree[kDCodes];

namespace {

using State = ZeeDeflateState;
using TreeNode = State::TreeNode;

// Run-length symbols of the code-length alphabet.
constexpr int kRep3To6 = 16;
constexpr int kRepZero3To10 = 17;
constexpr int kRepZero11To138 = 18;

uint32_t reverseBits(uint32_t code, int length) {
    uint32_t result = 0;
    do {
        result |= code & 1;
        code >>= 1;
        result <<= 1;
    } while (--length > 0);
    return result >> 1;
}

// Canonical codes from the code lengths (RFC 1951 section 3.2.2), stored bit-reversed because
// the bit writer sends the least significant bit first.
void assignCodes(TreeNode *tree, int32_t maxCode, const uint16_t *blCount) {
    uint32_t nextCode[State::kMaxBits + 1];
    uint32_t code = 0;
    for (int bits = 1; bits <= State::kMaxBits; bits++) {
        code = (code + blCount[bits - 1]) << 1;
        nextCode[bits] = code;
    }
    for (int32_t n = 0; n <= maxCode; n++) {
        const int len = tree[n].len;
        if (len == 0)
            continue;
        tree[n].freq = static_cast<uint16_t>(reverseBits(nextCode[len]++, len));
    }
}

// Whether node n sorts before node m: smaller frequency, then smaller or equal depth.
inline bool smaller(const TreeNode *tree, int32_t n, int32_t m, const uint8_t *depth) {
    return tree[n].freq < tree[m].freq || (tree[n].freq == tree[m].freq && depth[n] <= depth[m]);
}

// Restores the heap order below position k.
void downHeap(State &s, const TreeNode *tree, int32_t k) {
    const int32_t v = s.heap[k];
    int32_t j = k << 1;
    while (j <= s.heapLen) {
        if (j < s.heapLen && smaller(tree, s.heap[j + 1], s.heap[j], s.depth))
            j++;
        if (smaller(tree, v, s.heap[j], s.depth))
            break;
        s.heap[k] = s.heap[j];
        k = j;
        j <<= 1;
    }
    s.heap[k] = v;
}

// Walks the code lengths tree[0..maxCode] as the code-length alphabet sends them (RFC 1951
// section 3.2.7) and calls emit(symbol, extra value, extra bits) for each symbol in order: short
// runs as plain lengths, longer ones as a repeat code. tree[maxCode + 1].len must be a guard that
// equals no length.
template <class Emit> void forEachRunSymbol(const TreeNode *tree, int32_t maxCode, Emit &&emit) {
    int prevLen = -1;
    int nextLen = tree[0].len;
    int count = 0;
    int maxCount = 7;
    int minCount = 4;
    if (nextLen == 0) {
        maxCount = 138;
        minCount = 3;
    }
    for (int32_t n = 0; n <= maxCode; n++) {
        const int curLen = nextLen;
        nextLen = tree[n + 1].len;
        if (++count < maxCount && curLen == nextLen)
            continue;
        if (count < minCount) {
            do {
                emit(curLen, 0u, 0u);
            } while (--count != 0);
        } else if (curLen != 0) {
            if (curLen != prevLen) {
                emit(curLen, 0u, 0u);
                count--;
            }
            emit(kRep3To6, static_cast<uint32_t>(count - 3), 2u);
        } else if (count <= 10) {
            emit(kRepZero3To10, static_cast<uint32_t>(count - 3), 3u);
        } else {
            emit(kRepZero11To138, static_cast<uint32_t>(count - 11), 7u);
        }
        count = 0;
        prevLen = curLen;
        if (nextLen == 0) {
            maxCount = 138;
            minCount = 3;
        } else if (curLen == nextLen) {
            maxCount = 6;
            minCount = 3;
        } else {
            maxCount = 7;
            minCount = 4;
        }
    }
}

// Writes bits least significant first into the pending output; a 64-bit accumulator that
// is loaded from and stored back to the state's 16-bit one, giving the same byte stream.
class BitWriter {
public:
    explicit BitWriter(State &s)
        : m_state(s), m_buf(s.biBuf), m_valid(static_cast<uint32_t>(s.biValid)),
          m_out(s.pendingBuf + s.pending) {}
    ~BitWriter() {
        while (m_valid >= 16) {
            m_out[0] = static_cast<uint8_t>(m_buf);
            m_out[1] = static_cast<uint8_t>(m_buf >> 8);
            m_out += 2;
            m_buf >>= 16;
            m_valid -= 16;
        }
        m_state.biBuf = static_cast<uint16_t>(m_buf);
        m_state.biValid = static_cast<int32_t>(m_valid);
        m_state.pending = static_cast<int32_t>(m_out - m_state.pendingBuf);
    }
    BitWriter(const BitWriter &) = delete;
    BitWriter &operator=(const BitWriter &) = delete;

    // `length` is at most 32.
    void put(uint32_t value, uint32_t length) {
        m_buf |= static_cast<uint64_t>(value) << m_valid;
        m_valid += length;
        if (m_valid >= 32) {
            const uint32_t word = static_cast<uint32_t>(m_buf);
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(m_out, &word, 4);
            } else {
                m_out[0] = static_cast<uint8_t>(word);
                m_out[1] = static_cast<uint8_t>(word >> 8);
                m_out[2] = static_cast<uint8_t>(word >> 16);
                m_out[3] = static_cast<uint8_t>(word >> 24);
            }
            m_out += 4;
            m_buf >>= 32;
            m_valid -= 32;
        }
    }
    void putCode(const TreeNode *tree, uint32_t symbol) {
        put(tree[symbol].freq, tree[symbol].len);
    }
    // Adds bits without writing any out: the caller keeps the accumulator at 64 bits or fewer
    // (after flush() it holds at most 7).
    void add(uint64_t value, uint32_t length) {
        m_buf |= value << m_valid;
        m_valid += length;
    }
    // Writes out the whole bytes of the accumulator as one 8-byte store (the bytes past them
    // are written again later; the pending block has room behind its end for them).
    void flush() {
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(m_out, &m_buf, 8);
        } else {
            for (int i = 0; i < 8; i++)
                m_out[i] = static_cast<uint8_t>(m_buf >> (8 * i));
        }
        m_out += m_valid >> 3;
        m_buf = (m_valid & 56) != 0 ? m_buf >> (m_valid & 56) : m_buf;
        m_valid &= 7;
    }

private:
    State &m_state;
    uint64_t m_buf;
    uint32_t m_valid;
    uint8_t *m_out;
};

} // namespace

void ZeeDeflateState::initSharedTables() {
    static std::once_flag built;
    std::call_once(built, [] {
        int32_t length = 0;
        int code = 0;
        for (code = 0; code < kLengthCodes - 1; code++) {
            s_baseLength[code] = length;
            for (int n = 0; n < (1 << kLengthExtra[code]); n++)
                s_lengthCode[length++] = static_cast<uint8_t>(code);
        }
        // Length 258 has a code of its own, not the last of code 27's range.
        s_lengthCode[length - 1] = static_cast<uint8_t>(code);
        s_baseLength[kLengthCodes - 1] = 255;

        int32_t dist = 0;
        for (code = 0; code < 16; code++) {
            s_baseDist[code] = dist;
            for (int n = 0; n < (1 << kDistanceExtra[code]); n++)
                s_distCode[dist++] = static_cast<uint8_t>(code);
        }
        dist >>= 7;
        for (; code < kDCodes; code++) {
            s_baseDist[code] = dist << 7;
            for (int n = 0; n < (1 << (kDistanceExtra[code] - 7)); n++)
                s_distCode[256 + dist++] = static_cast<uint8_t>(code);
        }

        uint16_t counts[kMaxBits + 1] = {};
        int n = 0;
        for (; n <= 143; n++, counts[8]++)
            s_staticLTree[n].len = 8;
        for (; n <= 255; n++, counts[9]++)
            s_staticLTree[n].len = 9;
        for (; n <= 279; n++, counts[7]++)
            s_staticLTree[n].len = 7;
        for (; n <= 287; n++, counts[8]++)
            s_staticLTree[n].len = 8;
        assignCodes(s_staticLTree, kLCodes + 1, counts);
        for (n = 0; n < kDCodes; n++) {
            s_staticDTree[n].len = 5;
            s_staticDTree[n].freq = static_cast<uint16_t>(reverseBits(static_cast<uint32_t>(n), 5));
        }
    });
}

void ZeeDeflateState::resetBlock() {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeDeflateState");
    for (int n = 0; n < kLCodes; n++)
        dynLTree[n].freq = 0;
    for (int n = 0; n < kDCodes; n++)
        dynDTree[n].freq = 0;
    for (int n = 0; n < kBlCodes; n++)
        blTree[n].freq = 0;
    dynLTree[kEndBlock].freq = 1;
    optLen = 0;
    staticLen = 0;
    lastLit = 0;
    matches = 0;
}

void ZeeDeflateState::assignLengths(TreeDesc &desc) {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeDeflateState");
    TreeNode *tree = desc.dynTree;
    const int32_t maxCode = desc.maxCode;
    const TreeNode *stree = desc.statDesc->staticTree;
    const uint8_t *extra = desc.statDesc->extraBits;
    const int32_t base = desc.statDesc->extraBase;
    const int32_t maxLength = desc.statDesc->maxLength;
    int overflow = 0;

    for (int bits = 0; bits <= kMaxBits; bits++)
        blCount[bits] = 0;

    // The root has length 0; each node one more than its parent (the len field still holds
    // the parent's number until the node's own length is stored).
    tree[heap[heapMax]].len = 0;
    int32_t h;
    for (h = heapMax + 1; h < kHeapSize; h++) {
        const int32_t n = heap[h];
        int bits = tree[tree[n].len].len + 1;
        if (bits > maxLength) {
            bits = maxLength;
            overflow++;
        }
        tree[n].len = static_cast<uint16_t>(bits);
        if (n > maxCode)
            continue;
        blCount[bits]++;
        const int xbits = n >= base ? extra[n - base] : 0;
        const uint32_t f = tree[n].freq;
        optLen += f * static_cast<uint32_t>(bits + xbits);
        if (stree)
            staticLen += f * static_cast<uint32_t>(stree[n].len + xbits);
    }
    if (overflow == 0)
        return;

    // Move leaves up from the deepest levels until every code fits the maximum length.
    do {
        int bits = maxLength - 1;
        while (blCount[bits] == 0)
            bits--;
        blCount[bits]--;
        blCount[bits + 1] = static_cast<uint16_t>(blCount[bits + 1] + 2);
        blCount[maxLength]--;
        overflow -= 2;
    } while (overflow > 0);

    // Reassign the lengths in order of frequency, as the heap's upper end lists the leaves.
    h = kHeapSize;
    for (int bits = maxLength; bits != 0; bits--) {
        int n = blCount[bits];
        while (n != 0) {
            const int32_t m = heap[--h];
            if (m > maxCode)
                continue;
            if (tree[m].len != bits) {
                optLen += (static_cast<uint32_t>(bits) - tree[m].len) * tree[m].freq;
                tree[m].len = static_cast<uint16_t>(bits);
            }
            n--;
        }
    }
}

void ZeeDeflateState::buildTree(TreeDesc &desc) {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeDeflateState");
    TreeNode *tree = desc.dynTree;
    const TreeNode *stree = desc.statDesc->staticTree;
    const int32_t elems = desc.statDesc->elems;
    int32_t maxCode = -1;

    heapLen = 0;
    heapMax = kHeapSize;
    for (int32_t n = 0; n < elems; n++) {
        if (tree[n].freq != 0) {
            heap[++heapLen] = maxCode = n;
            depth[n] = 0;
        } else {
            tree[n].len = 0;
        }
    }

    // A code needs at least two symbols: add dummies of frequency 1 (not counted as bits).
    while (heapLen < 2) {
        const int32_t node = heap[++heapLen] = maxCode < 2 ? ++maxCode : 0;
        tree[node].freq = 1;
        depth[node] = 0;
        optLen--;
        if (stree)
            staticLen -= stree[node].len;
    }
    desc.maxCode = maxCode;

    for (int32_t n = heapLen / 2; n >= 1; n--)
        downHeap(*this, tree, n);

    int32_t node = elems;
    do {
        const int32_t n = heap[1];
        heap[1] = heap[heapLen--];
        downHeap(*this, tree, 1);
        const int32_t m = heap[1];

        heap[--heapMax] = n;
        heap[--heapMax] = m;

        tree[node].freq = static_cast<uint16_t>(tree[n].freq + tree[m].freq);
        depth[node] = static_cast<uint8_t>((depth[n] >= depth[m] ? depth[n] : depth[m]) + 1);
        tree[n].len = tree[m].len = static_cast<uint16_t>(node);

        heap[1] = node++;
        downHeap(*this, tree, 1);
    } while (heapLen >= 2);
    heap[--heapMax] = heap[1];

    assignLengths(desc);
    assignCodes(tree, maxCode, blCount);
}

void ZeeDeflateState::countRunLengths(TreeNode *tree, int32_t maxCode) {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeDeflateState");
    tree[maxCode + 1].len = 0xffff;
    forEachRunSymbol(tree, maxCode,
                     [this](int symbol, uint32_t, uint32_t) { blTree[symbol].freq++; });
}

void ZeeDeflateState::sendRunLengths(TreeNode *tree, int32_t maxCode) {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeDeflateState");
    BitWriter out(*this);
    // tree[maxCode + 1].len still holds the guard set by countRunLengths.
    forEachRunSymbol(tree, maxCode, [this, &out](int symbol, uint32_t extra, uint32_t bits) {
        out.putCode(blTree, static_cast<uint32_t>(symbol));
        if (bits != 0)
            out.put(extra, bits);
    });
}

int32_t ZeeDeflateState::buildCodeLengthTree() {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeDeflateState");
    countRunLengths(dynLTree, lDesc.maxCode);
    countRunLengths(dynDTree, dDesc.maxCode);
    buildTree(blDesc);
    int32_t maxIndex;
    for (maxIndex = kBlCodes - 1; maxIndex >= 3; maxIndex--) {
        if (blTree[kCodeLengthOrder[maxIndex]].len != 0)
            break;
    }
    optLen += 3 * (static_cast<uint32_t>(maxIndex) + 1) + 5 + 5 + 4;
    return maxIndex;
}

void ZeeDeflateState::sendTreeHeader(int32_t lCodes, int32_t dCodes, int32_t blCodes) {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeDeflateState");
    {
        BitWriter out(*this);
        out.put(static_cast<uint32_t>(lCodes - 257), 5);
        out.put(static_cast<uint32_t>(dCodes - 1), 5);
        out.put(static_cast<uint32_t>(blCodes - 4), 4);
        for (int32_t rank = 0; rank < blCodes; rank++)
            out.put(blTree[kCodeLengthOrder[rank]].len, 3);
    }
    sendRunLengths(dynLTree, lCodes - 1);
    sendRunLengths(dynDTree, dCodes - 1);
}

void ZeeDeflateState::sendSymbols(const TreeNode *lTree, const TreeNode *dTree) {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeDeflateState");
    // Code and extra bits of every literal, match length - 3 and distance code in this block's
    // code, with their bit counts, so that a symbol takes one table look-up per part.
    uint32_t literalBits[kLiterals];
    uint8_t literalCount[kLiterals];
    for (uint32_t c = 0; c < kLiterals; c++) {
        literalBits[c] = lTree[c].freq;
        literalCount[c] = static_cast<uint8_t>(lTree[c].len);
    }
    uint32_t lengthBits[256];
    uint8_t lengthCount[256];
    for (uint32_t lc = 0; lc < 256; lc++) {
        const uint32_t code = s_lengthCode[lc];
        const TreeNode &node = lTree[code + kLiterals + 1];
        // Codes this block does not use may hold the run-length guard instead of a length.
        const uint32_t len = node.len <= kMaxBits ? node.len : 0;
        lengthBits[lc] = node.freq | ((lc - static_cast<uint32_t>(s_baseLength[code])) << len);
        lengthCount[lc] = static_cast<uint8_t>(len + kLengthExtra[code]);
    }
    uint32_t distBits[kDCodes];
    uint8_t distCount[kDCodes];
    for (int code = 0; code < kDCodes; code++) {
        const uint32_t len = dTree[code].len <= kMaxBits ? dTree[code].len : 0;
        distBits[code] = dTree[code].freq;
        distCount[code] = static_cast<uint8_t>(len);
    }
    BitWriter out(*this);
    out.flush();
    const uint8_t *lits = lBuf;
    const uint16_t *dists = dBuf;
    const uint32_t count = lastLit;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t dist = dists[i];
        const uint32_t lc = lits[i];
        if (dist == 0) {
            // At most 15 bits.
            out.add(literalBits[lc], literalCount[lc]);
        } else {
            // At most 20 bits for the length and 28 for the distance.
            out.add(lengthBits[lc], lengthCount[lc]);
            dist--;
            const uint32_t code = distanceCode(dist);
            out.add(distBits[code] |
                        ((dist - static_cast<uint32_t>(s_baseDist[code])) << distCount[code]),
                    distCount[code] + kDistanceExtra[code]);
        }
        out.flush();
    }
    out.putCode(lTree, kEndBlock);
}

void ZeeDeflateState::flushBitsToByte() {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeDeflateState");
    if (biValid > 8) {
        pendingBuf[pending++] = static_cast<uint8_t>(biBuf);
        pendingBuf[pending++] = static_cast<uint8_t>(biBuf >> 8);
    } else if (biValid > 0) {
        pendingBuf[pending++] = static_cast<uint8_t>(biBuf);
    }
    biBuf = 0;
    biValid = 0;
}

void ZeeDeflateState::sendStored(const uint8_t *data, uint32_t storedLen, bool final) {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeDeflateState");
    {
        BitWriter out(*this);
        out.put(final ? 1u : 0u, 3);
    }
    flushBitsToByte();
    uint8_t *p = pendingBuf + pending;
    p[0] = static_cast<uint8_t>(storedLen);
    p[1] = static_cast<uint8_t>(storedLen >> 8);
    p[2] = static_cast<uint8_t>(~storedLen);
    p[3] = static_cast<uint8_t>(~storedLen >> 8);
    pending += 4;
    // When the caller's buffer takes everything pending, the stored bytes go straight to it
    // and only the rest passes through the pending block; the byte order stays the same.
    uint32_t direct = 0;
    if (stream && stream->nextOut && static_cast<uint32_t>(pending) < stream->availOut) {
        stream->flushPending();
        direct = storedLen < stream->availOut ? storedLen : stream->availOut;
        std::memcpy(stream->nextOut, data, direct);
        stream->nextOut += direct;
        stream->availOut -= direct;
    }
    std::memcpy(pendingBuf + pending, data + direct, storedLen - direct);
    pending += static_cast<int32_t>(storedLen - direct);
}

void ZeeDeflateState::emitBlock(const uint8_t *data, uint32_t storedLen, bool final) {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeDeflateState");
    uint32_t optimal;
    uint32_t fixed;
    int32_t maxBlIndex = 0;
    // The stored routine never buffers symbols, so its blocks are always stored.
    if (m_routine != Routine::Stored && level > 0) {
        buildTree(lDesc);
        buildTree(dDesc);
        maxBlIndex = buildCodeLengthTree();
        optimal = (optLen + 3 + 7) >> 3;
        fixed = (staticLen + 3 + 7) >> 3;
        if (fixed <= optimal)
            optimal = fixed;
    } else {
        optimal = fixed = storedLen + 5;
    }

    // A stored block's length field has 16 bits.
    if (storedLen + 4 <= optimal && storedLen <= 0xffff && data != nullptr) {
        sendStored(data, storedLen, final);
    } else if (fixed == optimal) {
        {
            BitWriter out(*this);
            out.put((1u << 1) + (final ? 1u : 0u), 3);
        }
        sendSymbols(s_staticLTree, s_staticDTree);
    } else {
        {
            BitWriter out(*this);
            out.put((2u << 1) + (final ? 1u : 0u), 3);
        }
        sendTreeHeader(lDesc.maxCode + 1, dDesc.maxCode + 1, maxBlIndex + 1);
        sendSymbols(dynLTree, dynDTree);
    }
    resetBlock();
    if (final)
        flushBitsToByte();
}

} // namespace vantrel
