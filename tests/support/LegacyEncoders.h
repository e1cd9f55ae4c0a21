// Test-only encoders of the legacy zip methods shrink (method 1) and implode (method 6),
// PKWARE APPNOTE.TXT sections 5.1 and 5.3, so that the decoders can be checked against
// unzip and 7z on archives of known content. Neither aims at good compression.
#pragma once
#include <cstdint>
#include <string>

namespace vantrel::test {

// Packs fields least significant bit first, as both methods read them.
class LsbBitWriter {
public:
    // The low n bits of the value, lowest first.
    void put(uint32_t value, uint32_t n);
    // An n-bit code whose top bit goes first, as implode's trees are read.
    void putCode(uint32_t code, uint32_t n);
    // The bytes, the last one padded with zero bits.
    std::string finish();

private:
    void flushByte();
    std::string m_out;
    unsigned char m_byte = 0;
    uint32_t m_used = 0;
};

struct ShrinkOptions {
    // Emit a partial clear after this many data codes, at most `earlyClears` times in all
    // (0: clear only when the table is full).
    uint32_t clearEvery = 0;
    uint32_t earlyClears = UINT32_MAX;
    // Use the code the decoder is about to add when the data repeats the previous string
    // followed by its first byte.
    bool usePendingCode = true;
};

struct ShrinkStats {
    uint32_t codeSizeSteps = 0;
    uint32_t partialClears = 0;
    uint32_t pendingCodes = 0;
    // Codes added again to slots freed by a partial clear.
    uint32_t reusedCodes = 0;
};

// LZW with 9 to 13-bit codes: the code size grows (256,1) just before a code needs it, and
// partial clears (256,2) free the leaf codes. The encoder keeps the decoder's table, so it
// emits only codes the decoder knows.
std::string shrink(const std::string &data, const ShrinkOptions &options = {},
                   ShrinkStats *stats = nullptr);

struct ImplodeOptions {
    // A literal tree (flag bit 2; minimum match 3) or 8-bit raw literals (minimum match 2).
    bool literalTree = true;
    // 8 KB dictionary with 7 low distance bits (flag bit 1), else 4 KB with 6.
    bool bigDictionary = false;
};

// Shannon-Fano trees of Huffman code lengths (at most 16 bits) over a greedy LZ77 parse.
std::string implode(const std::string &data, const ImplodeOptions &options = {});

} // namespace vantrel::test
