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
        m_buf >>= m_valid & 56;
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

namespace {

// Sorts the symbols keys[0..n) (frequency << 16 | symbol, symbols ascending) by frequency,
// equal frequencies keeping their order: a two-pass radix sort on the frequency's bytes, or an
// insertion sort for a few symbols.
void sortByFrequency(uint32_t *keys, uint32_t *spare, uint32_t n) {
    if (n <= 32) {
        for (uint32_t i = 1; i < n; i++) {
            const uint32_t k = keys[i];
            uint32_t j = i;
            for (; j > 0 && keys[j - 1] > k; j--)
                keys[j] = keys[j - 1];
            keys[j] = k;
        }
        return;
    }
    uint32_t low[256] = {};
    uint32_t high[256] = {};
    for (uint32_t i = 0; i < n; i++) {
        low[(keys[i] >> 16) & 0xff]++;
        high[keys[i] >> 24]++;
    }
    uint32_t lowAt = 0;
    uint32_t highAt = 0;
    for (int b = 0; b < 256; b++) {
        const uint32_t l = low[b];
        const uint32_t h = high[b];
        low[b] = lowAt;
        high[b] = highAt;
        lowAt += l;
        highAt += h;
    }
    for (uint32_t i = 0; i < n; i++)
        spare[low[(keys[i] >> 16) & 0xff]++] = keys[i];
    for (uint32_t i = 0; i < n; i++)
        keys[high[spare[i] >> 24]++] = spare[i];
}

// Turns the frequencies a[0..n), n >= 2, ascending, into the code lengths of an optimal prefix
// code, in place (the longest first): the two-queue merge of the leaves and the nodes made so
// far (made in ascending order), with each node's parent stored where its weight was, then the
// nodes' depths from the root down, then the leaves' depths from the numbers of nodes per level.
void codeLengthsInPlace(uint32_t *a, uint32_t n) {
    uint32_t leaf = 2;
    uint32_t root = 0;
    a[0] += a[1];
    for (uint32_t next = 1; next < n - 1; next++) {
        if (leaf >= n || a[root] < a[leaf]) {
            a[next] = a[root];
            a[root++] = next;
        } else {
            a[next] = a[leaf++];
        }
        if (leaf >= n || (root < next && a[root] < a[leaf])) {
            a[next] += a[root];
            a[root++] = next;
        } else {
            a[next] += a[leaf++];
        }
    }
    a[n - 2] = 0;
    for (uint32_t next = n - 2; next-- > 0;)
        a[next] = a[a[next]] + 1;
    uint32_t available = 1;
    uint32_t depth = 0;
    int64_t node = static_cast<int64_t>(n) - 2;
    int64_t out = static_cast<int64_t>(n) - 1;
    while (available > 0) {
        uint32_t used = 0;
        while (node >= 0 && a[node] == depth) {
            used++;
            node--;
        }
        while (available > used) {
            a[out--] = depth;
            available--;
        }
        available = 2 * used;
        depth++;
    }
}

} // namespace

void ZeeDeflateState::buildTree(TreeDesc &desc) {
    platform::verifyCheckByte(m_magic, kCheckByte, "ZeeDeflateState");
    TreeNode *tree = desc.dynTree;
    const TreeNode *stree = desc.statDesc->staticTree;
    const uint8_t *extra = desc.statDesc->extraBits;
    const int32_t base = desc.statDesc->extraBase;
    const int32_t elems = desc.statDesc->elems;
    const uint32_t maxLength = static_cast<uint32_t>(desc.statDesc->maxLength);
    int32_t maxCode = -1;

    uint32_t keys[kLCodes];
    uint32_t spare[kLCodes];
    uint32_t n = 0;
    for (int32_t s = 0; s < elems; s++) {
        if (tree[s].freq != 0) {
            keys[n++] = static_cast<uint32_t>(tree[s].freq) << 16 | static_cast<uint32_t>(s);
            maxCode = s;
        } else {
            tree[s].len = 0;
        }
    }
    // A code needs at least two symbols: add dummies of frequency 1 (not counted as bits).
    while (n < 2) {
        const int32_t node = maxCode < 2 ? ++maxCode : 0;
        tree[node].freq = 1;
        optLen--;
        if (stree)
            staticLen -= stree[node].len;
        keys[n++] = 1u << 16 | static_cast<uint32_t>(node);
    }
    desc.maxCode = maxCode;
    sortByFrequency(keys, spare, n);

    uint32_t *lengths = spare;
    for (uint32_t i = 0; i < n; i++)
        lengths[i] = keys[i] >> 16;
    codeLengthsInPlace(lengths, n);

    for (int bits = 0; bits <= kMaxBits; bits++)
        blCount[bits] = 0;
    if (lengths[0] <= maxLength) {
        for (uint32_t i = 0; i < n; i++)
            blCount[lengths[i]]++;
    } else {
        // Codes longer than allowed are cut to the limit; that overfills the code space by
        // `excess` codes of the longest length. Each step moves a shorter leaf one level down
        // with a cut one beside it, freeing one such code.
        uint32_t excess = 0;
        for (uint32_t i = 0; i < n; i++) {
            const uint32_t len = lengths[i] < maxLength ? lengths[i] : maxLength;
            blCount[len]++;
            excess += 1u << (maxLength - len);
        }
        excess -= 1u << maxLength;
        while (excess > 0) {
            uint32_t bits = maxLength - 1;
            while (blCount[bits] == 0)
                bits--;
            blCount[bits]--;
            blCount[bits + 1] = static_cast<uint16_t>(blCount[bits + 1] + 2);
            blCount[maxLength]--;
            excess--;
        }
        // The longest codes go to the rarest symbols.
        uint32_t i = 0;
        for (uint32_t bits = maxLength; bits != 0; bits--) {
            for (uint32_t k = blCount[bits]; k != 0; k--)
                lengths[i++] = bits;
        }
    }

    for (uint32_t i = 0; i < n; i++) {
        const uint32_t s = keys[i] & 0xffff;
        const uint32_t bits = lengths[i];
        tree[s].len = static_cast<uint16_t>(bits);
        const uint32_t xbits = s >= static_cast<uint32_t>(base) ? extra[s - base] : 0;
        const uint32_t f = tree[s].freq;
        optLen += f * (bits + xbits);
        if (stree)
            staticLen += f * (stree[s].len + xbits);
    }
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
            // At most 20 bits for the length and 28 for the distance, put together first so
            // that the accumulator takes one add. The distance code is worked out from the
            // highest bit of distance - 1 (two codes per bit, below 2 the value itself), as a
            // table look-up behind a branch on the distance's size mispredicts.
            dist--;
            const uint32_t top = static_cast<uint32_t>(std::bit_width(dist | 1)) - 1;
            const uint32_t shift = top != 0 ? top - 1 : 0;
            const uint32_t code = dist < 2 ? dist : 2 * top + ((dist >> shift) & 1);
            const uint32_t extra = dist < 2 ? 0 : shift;
            const uint32_t dcode = distBits[code] | ((dist & ((1u << extra) - 1)) << distCount[code]);
            const uint32_t first = lengthCount[lc];
            out.add(lengthBits[lc] | static_cast<uint64_t>(dcode) << first,
                    first + distCount[code] + extra);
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
