// Canonical Huffman decoding tables for raw deflate (RFC 1951 section 3.2.2).
#include "compress/codecs/InflateHuffman.h"

#include "foundation/core/Memory.h"

#include <cstring>
#include <mutex>

namespace vantrel {

// Codes 286 and 287 and distance codes 30 and 31 exist only in the fixed code; they decode as
// invalid.
const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

namespace {

// Symbols a table can describe: 288 literal/length codes at most.
constexpr uint32_t kMaxSymbols = 320;

HuffmanEntry entryFor(uint32_t sym, uint32_t n, uint32_t s, const uint16_t *base,
                      const uint8_t *extra, int bits) {
    HuffmanEntry ent{};
    ent.b = static_cast<uint8_t>(bits);
    if (sym < s) {
        ent.e = (sym == 256 && s > 256) ? huffman::kEndOfBlock : huffman::kLiteral;
        ent.v = static_cast<uint16_t>(sym);
        return ent;
    }
    // Length codes beyond 285 and distance codes beyond 29 have no base: invalid.
    const uint32_t limit = (s == 257) ? 29u : 30u;
    const uint32_t i = sym - s;
    if (base == nullptr || extra == nullptr || i >= limit || sym >= n) {
        ent.e = huffman::kInvalid;
        ent.v = 0;
        return ent;
    }
    ent.e = extra[i];
    ent.v = base[i];
    return ent;
}

// Bit-reversed bytes, for turning canonical codes into table indexes.
struct ReversedBytes {
    uint8_t v[256];
    constexpr ReversedBytes() : v() {
        for (int i = 0; i < 256; ++i) {
            int r = 0;
            for (int b = 0; b < 8; ++b)
                r |= ((i >> b) & 1) << (7 - b);
            v[i] = static_cast<uint8_t>(r);
        }
    }
};
constexpr ReversedBytes kReversed;

inline uint32_t reverseBits(uint32_t code, int len) {
    const uint32_t r16 =
        (static_cast<uint32_t>(kReversed.v[code & 0xFF]) << 8) | kReversed.v[(code >> 8) & 0xFF];
    return r16 >> (16 - len);
}

} // namespace

namespace {

HuffmanEntry sameEntry(const HuffmanEntry &ent) {
    return ent;
}

// The table builder for slots of type Slot; `pack` turns each distinct entry into a slot once,
// and the slot is then stored wherever the entry repeats.
template <typename Slot>
int buildInto(const int32_t *lengths, uint32_t n, uint32_t s, const uint16_t *base,
              const uint8_t *extra, Slot *table, uint32_t capacity, int *bits, uint32_t *used,
              Slot (*pack)(const HuffmanEntry &)) {
    if (used != nullptr)
        *used = 0;
    if (lengths == nullptr || bits == nullptr || n > kMaxSymbols)
        return huffman::kOversubscribed;

    uint32_t count[huffman::kMaxCodeBits + 1] = {};
    for (uint32_t i = 0; i < n; ++i) {
        if (lengths[i] < 0 || lengths[i] > huffman::kMaxCodeBits)
            return huffman::kOversubscribed;
        ++count[lengths[i]];
    }
    if (count[0] == n) {
        *bits = 0;
        return huffman::kComplete;
    }
    int minLen = 1;
    while (count[minLen] == 0)
        ++minLen;
    int maxLen = huffman::kMaxCodeBits;
    while (count[maxLen] == 0)
        --maxLen;

    // Kraft check: codes left over after every length has taken its share.
    int32_t left = 1;
    for (int len = 1; len <= huffman::kMaxCodeBits; ++len) {
        left <<= 1;
        left -= static_cast<int32_t>(count[len]);
        if (left < 0)
            return huffman::kOversubscribed;
    }

    int root = *bits;
    if (root < minLen)
        root = minLen;
    if (root > maxLen)
        root = maxLen;
    const uint32_t rootSize = 1u << root;
    if (table == nullptr || capacity < rootSize)
        return huffman::kOversubscribed;

    // Symbols in canonical order: by length, then by symbol.
    uint16_t offsets[huffman::kMaxCodeBits + 2] = {};
    for (int len = 1; len <= huffman::kMaxCodeBits; ++len)
        offsets[len + 1] = static_cast<uint16_t>(offsets[len] + count[len]);
    uint16_t sorted[kMaxSymbols];
    for (uint32_t sym = 0; sym < n; ++sym) {
        if (lengths[sym] != 0)
            sorted[offsets[lengths[sym]]++] = static_cast<uint16_t>(sym);
    }

    const Slot invalid = pack(HuffmanEntry{huffman::kInvalid, 0, 0});
    // Codes that fit the first level, shortest first. The level grows from the shortest length
    // by doubling: a copy repeats every shorter code in the upper half, where the codes one bit
    // longer then take their own slots. Slots no code takes stay invalid.
    uint32_t filled = 1u << minLen;
    for (uint32_t i = 0; i < filled; ++i)
        table[i] = invalid;
    uint32_t k = 0;
    uint32_t code = 0;
    for (int len = minLen; len <= root; ++len) {
        for (; filled < (1u << len); filled <<= 1)
            std::memcpy(table + filled, table, filled * sizeof(Slot));
        for (uint32_t c = 0; c < count[len]; ++c, ++k, ++code) {
            const uint32_t sym = sorted[k];
            table[reverseBits(code, len)] = pack(entryFor(sym, n, s, base, extra, len));
        }
        code <<= 1;
    }

    // Longer codes: a link in the first level to a sub-table per prefix. Every slot of a
    // complete code's sub-table is taken; only an incomplete code leaves invalid ones.
    const bool complete = left == 0;
    uint32_t remaining[huffman::kMaxCodeBits + 1];
    std::memcpy(remaining, count, sizeof(remaining));
    uint32_t next = rootSize;
    int64_t currentPrefix = -1;
    uint32_t subBase = 0;
    int subBits = 0;
    for (int len = root + 1; len <= maxLen; ++len) {
        for (uint32_t c = 0; c < count[len]; ++c, ++k, ++code) {
            const uint32_t sym = sorted[k];
            const uint32_t rev = reverseBits(code, len);
            const uint32_t prefix = rev & (rootSize - 1);
            if (static_cast<int64_t>(prefix) != currentPrefix) {
                // The sub-table is as wide as the codes that share this prefix need.
                int width = len - root;
                int32_t room = 1 << width;
                while (root + width < maxLen) {
                    room -= static_cast<int32_t>(remaining[root + width]);
                    if (room <= 0)
                        break;
                    ++width;
                    room <<= 1;
                }
                const uint32_t size = 1u << width;
                if (next + size > capacity || next > 0xFFFFu)
                    return huffman::kOversubscribed;
                if (!complete) {
                    for (uint32_t i = 0; i < size; ++i)
                        table[next + i] = invalid;
                }
                table[prefix] =
                    pack(HuffmanEntry{static_cast<uint8_t>(huffman::kLink + width),
                                      static_cast<uint8_t>(root), static_cast<uint16_t>(next)});
                currentPrefix = prefix;
                subBase = next;
                subBits = width;
                next += size;
            }
            const int rest = len - root;
            if (rest > subBits)
                return huffman::kOversubscribed;
            const Slot ent = pack(entryFor(sym, n, s, base, extra, rest));
            for (uint32_t j = rev >> root; j < (1u << subBits); j += 1u << rest)
                table[subBase + j] = ent;
            --remaining[len];
        }
        code <<= 1;
    }

    *bits = root;
    if (used != nullptr)
        *used = next;
    if (left > 0 && maxLen != 1)
        return huffman::kIncomplete;
    return huffman::kComplete;
}

} // namespace

int buildHuffmanTableInto(const int32_t *lengths, uint32_t n, uint32_t s, const uint16_t *base,
                          const uint8_t *extra, HuffmanEntry *table, uint32_t capacity, int *bits,
                          uint32_t *used) {
    return buildInto(lengths, n, s, base, extra, table, capacity, bits, used, sameEntry);
}

int buildPackedHuffmanTable(const int32_t *lengths, uint32_t n, uint32_t s, const uint16_t *base,
                            const uint8_t *extra, uint32_t *table, uint32_t capacity, int *bits,
                            uint32_t *used, uint32_t (*pack)(const HuffmanEntry &)) {
    return buildInto(lengths, n, s, base, extra, table, capacity, bits, used, pack);
}

int buildHuffmanTable(const int32_t *lengths, uint32_t n, uint32_t s, const uint16_t *base,
                      const uint8_t *extra, HuffmanEntry **table, int *bits) {
    if (table == nullptr)
        return huffman::kOversubscribed;
    *table = nullptr;
    // Room for a first level of up to 15 bits and every sub-table.
    const uint32_t capacity = (1u << huffman::kMaxCodeBits) + 4096;
    auto *scratch = static_cast<HuffmanEntry *>(vtAlloc(capacity * sizeof(HuffmanEntry)));
    uint32_t used = 0;
    const int result =
        buildHuffmanTableInto(lengths, n, s, base, extra, scratch, capacity, bits, &used);
    if (result != huffman::kOversubscribed && used > 0) {
        *table = static_cast<HuffmanEntry *>(vtAlloc(used * sizeof(HuffmanEntry)));
        std::memcpy(*table, scratch, used * sizeof(HuffmanEntry));
    }
    vtFree(scratch);
    return result;
}

void freeHuffmanTable(HuffmanEntry *table) {
    vtFree(table);
}

namespace {

struct FixedStorage {
    HuffmanEntry lit[512];
    HuffmanEntry dist[32];
    FixedHuffmanTables tables;
};

FixedStorage g_fixed;
std::once_flag g_fixedOnce;

void buildFixed() {
    int32_t lengths[288];
    for (int i = 0; i < 144; ++i)
        lengths[i] = 8;
    for (int i = 144; i < 256; ++i)
        lengths[i] = 9;
    for (int i = 256; i < 280; ++i)
        lengths[i] = 7;
    for (int i = 280; i < 288; ++i)
        lengths[i] = 8;
    int litBits = 9;
    buildHuffmanTableInto(lengths, 288, 257, kLengthBase, kLengthExtra, g_fixed.lit, 512, &litBits,
                          nullptr);
    int32_t distLengths[32];
    for (int i = 0; i < 32; ++i)
        distLengths[i] = 5;
    int distBits = 5;
    buildHuffmanTableInto(distLengths, 32, 0, kDistanceBase, kDistanceExtra, g_fixed.dist, 32,
                          &distBits, nullptr);
    g_fixed.tables = FixedHuffmanTables{g_fixed.lit, litBits, g_fixed.dist, distBits};
}

} // namespace

const FixedHuffmanTables &fixedHuffmanTables() {
    std::call_once(g_fixedOnce, buildFixed);
    return g_fixed.tables;
}

} // namespace vantrel
