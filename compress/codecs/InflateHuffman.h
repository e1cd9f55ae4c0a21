// Huffman decoding tables for raw deflate (RFC 1951 section 3.2).
#pragma once
#include <cstdint>

namespace vantrel {

// One slot of a decoding table, indexed by the next bits of input (least significant first).
// `e`: kLiteral, kEndOfBlock, kInvalid, 0-13 for a length or distance code (its extra bits), or
// kLink + n for a link to the sub-table of 2^n slots starting at index `v` of the same table.
// `b`: the bits the slot consumes (for a link: the first-level bits). `v`: the literal, the base
// length or distance, or the sub-table index.
struct HuffmanEntry {
    uint8_t e;
    uint8_t b;
    uint16_t v;
};

namespace huffman {
constexpr uint8_t kEndOfBlock = 15;
constexpr uint8_t kLiteral = 16;
constexpr uint8_t kLink = 16;
constexpr uint8_t kInvalid = 99;
// Longest code RFC 1951 allows.
constexpr int kMaxCodeBits = 15;
// Results of building a table.
constexpr int kComplete = 0;
constexpr int kIncomplete = 1;
constexpr int kOversubscribed = 2;
} // namespace huffman

// Builds a two-level decoding table for `n` code lengths (0-15; 0 means unused) into `table`,
// which holds `capacity` slots. Symbols below `s` are literals (256 being end of block when s is
// 257); symbol s + i has base value base[i] and extra[i] extra bits, where the bases are the
// RFC 1951 length (s == 257) or distance (s == 0) tables, and symbols past their end (length
// codes 286-287, distance codes 30-31) decode as invalid; with s == n no bases are used (the
// code-length code). `*bits` gives the wanted first-level width and receives the one used (raised
// to the shortest and lowered to the longest code). `*used` receives the slots filled.
// Returns kComplete, kIncomplete (spare slots decode as kInvalid; a single code of length 1
// counts as complete) or kOversubscribed (also for a length above 15 or a table that would not
// fit `capacity`). With no code at all the result is kComplete, `*bits` 0 and nothing is built.
int buildHuffmanTableInto(const int32_t *lengths, uint32_t n, uint32_t s, const uint16_t *base,
                          const uint8_t *extra, HuffmanEntry *table, uint32_t capacity, int *bits,
                          uint32_t *used);

// The same into slots of the caller's own format: `pack` turns an entry into a slot (called once
// per code, link and the invalid filler) and the slot is stored in every place the entry would be.
int buildPackedHuffmanTable(const int32_t *lengths, uint32_t n, uint32_t s, const uint16_t *base,
                            const uint8_t *extra, uint32_t *table, uint32_t capacity, int *bits,
                            uint32_t *used, uint32_t (*pack)(const HuffmanEntry &));

// The same into a new table from vtAlloc (null when there is no code), freed with
// freeHuffmanTable.
int buildHuffmanTable(const int32_t *lengths, uint32_t n, uint32_t s, const uint16_t *base,
                      const uint8_t *extra, HuffmanEntry **table, int *bits);
// Frees a table from buildHuffmanTable; null is nothing.
void freeHuffmanTable(HuffmanEntry *table);

// Base values and extra bits of length codes 257-285 and distance codes 0-29.
extern const uint16_t kLengthBase[29];
extern const uint8_t kLengthExtra[29];
extern const uint16_t kDistanceBase[30];
extern const uint8_t kDistanceExtra[30];
// The order in which the code-length code lengths are sent.
extern const uint8_t kCodeLengthOrder[19];

// The process-wide tables of the fixed codes, built on first use and never freed.
struct FixedHuffmanTables {
    const HuffmanEntry *lit;
    int litBits;
    const HuffmanEntry *dist;
    int distBits;
};
const FixedHuffmanTables &fixedHuffmanTables();

} // namespace vantrel
