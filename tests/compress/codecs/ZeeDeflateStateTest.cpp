#include "compress/codecs/ZeeDeflateState.h"
#include "compress/codecs/ZeeStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/support/ZlibReference.h"

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

using namespace vantrel;

using vantrel::test::zlibRawDeflate;
using vantrel::test::zlibRawInflate;

namespace {

using State = ZeeDeflateState;

// RFC 1951 section 3.2.5, typed in from the document.
const int lengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int lengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int distBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                          33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                          1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};

// One buffered symbol: a literal (distance 0) or a match.
struct Symbol {
    uint32_t distance;
    uint32_t valueOrLength; // the literal byte, or the match length (3-258)
};

// Drives the block encoder directly: buffers symbols the way the block routines record them,
// emits blocks without stored data, and collects the output and what it must inflate to.
class BlockWriter {
public:
    BlockWriter() : m_stream(6), m_state(*m_stream.state) {}

    State &state() { return m_state; }

    void add(const Symbol &sym) {
        State &s = m_state;
        if (sym.distance == 0) {
            s.dBuf[s.lastLit] = 0;
            s.lBuf[s.lastLit++] = static_cast<uint8_t>(sym.valueOrLength);
            s.dynLTree[sym.valueOrLength].freq++;
            expected += static_cast<char>(sym.valueOrLength);
            return;
        }
        const uint32_t lc = sym.valueOrLength - 3;
        const uint32_t d = sym.distance - 1;
        s.dBuf[s.lastLit] = static_cast<uint16_t>(sym.distance);
        s.lBuf[s.lastLit++] = static_cast<uint8_t>(lc);
        s.matches++;
        s.dynLTree[State::s_lengthCode[lc] + 257].freq++;
        s.dynDTree[d < 256 ? State::s_distCode[d] : State::s_distCode[256 + (d >> 7)]].freq++;
        for (uint32_t i = 0; i < sym.valueOrLength; i++)
            expected += expected[expected.size() - sym.distance];
    }

    // Emits the buffered symbols as one block, moves the pending output out and returns the
    // block's type (0 stored, 1 fixed, 2 dynamic).
    int emit(bool final) {
        State &s = m_state;
        EXPECT_LT(s.lastLit, s.litBufSize);
        const size_t bitPos = out.size() * 8 + static_cast<size_t>(s.biValid);
        s.emitBlock(nullptr, 0, final);
        EXPECT_LE(static_cast<uint32_t>(s.pending), State::kPendingBufSize);
        out.append(reinterpret_cast<char *>(s.pendingBuf), static_cast<size_t>(s.pending));
        s.pending = 0;
        s.pendingOut = s.pendingBuf;
        // The header's bits may still sit in the bit writer after a tiny block.
        std::string bits = out;
        bits += static_cast<char>(s.biBuf & 0xff);
        bits += static_cast<char>(s.biBuf >> 8);
        auto bit = [&bits](size_t at) {
            return (static_cast<unsigned char>(bits[at / 8]) >> (at % 8)) & 1;
        };
        return bit(bitPos + 1) | bit(bitPos + 2) << 1;
    }

    std::string out;
    std::string expected;

private:
    ZeeStream m_stream;
    State &m_state;
};

// Block type (0 stored, 1 fixed, 2 dynamic) of the first block in the output.
int firstBlockType(const std::string &out) {
    return (static_cast<unsigned char>(out[0]) >> 1) & 3;
}

// The lengths of symbols 0..maxCode form a complete prefix code within maxLength bits.
void expectValidCode(const State::TreeNode *tree, int maxCode, int maxLength) {
    uint64_t kraft = 0;
    int used = 0;
    for (int n = 0; n <= maxCode; n++) {
        const int len = tree[n].len;
        ASSERT_LE(len, maxLength) << "symbol " << n;
        if (len != 0) {
            kraft += uint64_t{1} << (maxLength - len);
            used++;
        }
    }
    if (used > 1) {
        EXPECT_EQ(kraft, uint64_t{1} << maxLength) << "code is not complete";
    }
}

// A random number below n.
uint32_t below(std::mt19937 &gen, uint32_t n) {
    return static_cast<uint32_t>(gen() % n);
}

} // namespace

// The shared tables against the format's own tables.
TEST(ZeeDeflateState, SharedTablesMatchTheFormat) {
    ZeeStream zs(6);
    for (int length = 3; length <= 258; length++) {
        int code = 28;
        while (lengthBase[code] > length)
            code--;
        ASSERT_EQ(State::s_lengthCode[length - 3], code) << "length " << length;
        if (code < 28) {
            ASSERT_EQ(State::s_baseLength[code], lengthBase[code] - 3);
        }
    }
    for (int dist = 1; dist <= 32768; dist++) {
        int code = 29;
        while (distBase[code] > dist)
            code--;
        const int d = dist - 1;
        const int got = d < 256 ? State::s_distCode[d] : State::s_distCode[256 + (d >> 7)];
        ASSERT_EQ(got, code) << "distance " << dist;
        ASSERT_EQ(State::s_baseDist[code], distBase[code] - 1);
    }
    // Fixed literal/length codes (section 3.2.6), stored bit-reversed for LSB-first output.
    struct Case {
        int symbol;
        int len;
        unsigned code;
    };
    const Case fixedCodes[] = {{0, 8, 0x30},   {143, 8, 0xBF}, {144, 9, 0x190}, {255, 9, 0x1FF},
                               {256, 7, 0x00}, {279, 7, 0x17}, {280, 8, 0xC0},  {287, 8, 0xC7}};
    for (const Case &c : fixedCodes) {
        SCOPED_TRACE(c.symbol);
        unsigned reversed = 0;
        for (int b = 0; b < c.len; b++)
            reversed |= ((c.code >> b) & 1u) << (c.len - 1 - b);
        EXPECT_EQ(State::s_staticLTree[c.symbol].len, c.len);
        EXPECT_EQ(State::s_staticLTree[c.symbol].freq, reversed);
    }
    EXPECT_EQ(State::s_staticDTree[1].freq, 0x10); // 00001 reversed
}

// Which block type the encoder picks, and that each one inflates to the symbols.
TEST(ZeeDeflateState, BlockTypeChoice) {
    struct Case {
        const char *what;
        std::vector<Symbol> symbols;
        int type;
    };
    std::vector<Symbol> fewLiterals;
    for (char c : std::string("hello"))
        fewLiterals.push_back({0, static_cast<uint32_t>(static_cast<unsigned char>(c))});
    std::vector<Symbol> skewed;
    for (int i = 0; i < 3000; i++)
        skewed.push_back({0, i % 10 == 0 ? 98u : 97u});
    std::vector<Symbol> spread;
    std::mt19937 gen(1);
    for (int i = 0; i < 2000; i++)
        spread.push_back({0, below(gen, 256)});
    const Case cases[] = {
        {"no symbols: fixed, the end code alone", {}, 1},
        {"a few literals without stored data: fixed", fewLiterals, 1},
        {"two skewed literals: dynamic", skewed, 2},
        {"uniform literals without stored data: dynamic, never stored", spread, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BlockWriter w;
        for (const Symbol &s : c.symbols)
            w.add(s);
        EXPECT_EQ(w.emit(true), c.type);
        const auto back = zlibRawInflate(w.out, true);
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == w.expected);
    }
}

// With the block's bytes at hand a block that does not compress is stored.
TEST(ZeeDeflateState, IncompressibleBlockWithDataIsStored) {
    ZeeStream zs(6);
    State &s = *zs.state;
    std::mt19937 gen(2);
    std::string data(1000, '\0');
    for (auto &c : data) {
        c = static_cast<char>(gen());
        s.dBuf[s.lastLit] = 0;
        s.lBuf[s.lastLit++] = static_cast<uint8_t>(c);
        s.dynLTree[static_cast<unsigned char>(c)].freq++;
    }
    s.emitBlock(reinterpret_cast<const uint8_t *>(data.data()), 1000, true);
    const std::string out(reinterpret_cast<char *>(s.pendingBuf), static_cast<size_t>(s.pending));
    EXPECT_EQ(out.size(), 1005u);
    EXPECT_EQ(firstBlockType(out), 0);
    const auto back = zlibRawInflate(out, true);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == data);
}

// Frequencies along the Fibonacci sequence make the optimal tree deeper than 15 bits: the
// lengths must be limited and still form a complete code in which no symbol gets a shorter
// code than a more frequent one.
TEST(ZeeDeflateState, CodeLengthsAreLimited) {
    struct Case {
        const char *what;
        bool withMatches;
    };
    const Case cases[] = {{"18 Fibonacci-weighted literals", false},
                          {"18 Fibonacci-weighted literals and match lengths", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BlockWriter w;
        std::vector<uint32_t> counts(State::kLCodes, 0);
        counts[State::kEndBlock] = 1;
        // With the end code's count of 1, counts 1, 2, 3, 5 ... 4181 chain every merge of the
        // tree: 10944 symbols, an optimal depth of 18.
        uint32_t a = 1;
        uint32_t b = 2;
        for (uint32_t i = 0; i < 18; i++) {
            const bool match = c.withMatches && i % 2 == 1;
            const uint32_t lengthCode = State::s_lengthCode[i * 13] + State::kLiterals + 1;
            for (uint32_t k = 0; k < a; k++)
                w.add(match ? Symbol{1, 3 + i * 13} : Symbol{0, 'A' + i});
            counts[match ? lengthCode : 'A' + i] += a;
            const uint32_t next = a + b;
            a = b;
            b = next;
        }
        EXPECT_EQ(w.emit(true), 2);
        const State &s = w.state();
        int longest = 0;
        for (int n = 0; n <= s.lDesc.maxCode; n++)
            longest = std::max<int>(longest, s.dynLTree[n].len);
        EXPECT_EQ(longest, State::kMaxBits) << "the length limit was not reached";
        expectValidCode(s.dynLTree, s.lDesc.maxCode, State::kMaxBits);
        expectValidCode(s.blTree, s.blDesc.maxCode, State::kMaxBlBits);
        for (int x = 0; x < State::kLCodes; x++) {
            for (int y = 0; y < State::kLCodes; y++) {
                if (counts[x] != 0 && counts[x] < counts[y]) {
                    EXPECT_GE(s.dynLTree[x].len, s.dynLTree[y].len) << x << " against " << y;
                }
            }
        }
        const auto back = zlibRawInflate(w.out, true);
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == w.expected);
    }
}

// A block of literals only still gets a distance tree of two codes.
TEST(ZeeDeflateState, LiteralOnlyBlockHasTwoDistanceCodes) {
    BlockWriter w;
    for (int i = 0; i < 4000; i++)
        w.add({0, static_cast<uint32_t>('a' + (i * i) % 5)});
    ASSERT_EQ(w.emit(true), 2);
    const State &s = w.state();
    EXPECT_EQ(s.dDesc.maxCode, 1);
    EXPECT_EQ(s.dynDTree[0].len, 1);
    EXPECT_EQ(s.dynDTree[1].len, 1);
    const auto back = zlibRawInflate(w.out, true);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == w.expected);
}

// Full symbol buffers of far matches: the largest Huffman blocks (up to 31 bits a symbol with
// fixed codes, never more with dynamic ones). The output must fit the pending block, and every
// symbol must still be read correctly while output is written.
TEST(ZeeDeflateState, FullBlocksOfFarMatches) {
    struct Case {
        const char *what;
        bool fixedShape;
    };
    const Case cases[] = {
        {"every code in the proportions of the fixed code, far distances", true},
        {"longest matches at the largest distance", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BlockWriter w;
        std::mt19937 gen(3);
        // Three blocks of literals give the history that the far distances reach into.
        for (int block = 0; block < 3; block++) {
            for (uint32_t i = 0; i < State::kLitBufSize - 1; i++)
                w.add({0, below(gen, 256)});
            w.emit(false);
        }
        for (int block = 0; block < 2; block++) {
            const size_t before = w.out.size();
            if (!c.fixedShape) {
                for (uint32_t i = 0; i < State::kLitBufSize - 1; i++)
                    w.add({32768, 258});
            } else {
                // Each literal/length symbol as often as 2^-(its fixed length), in random order;
                // distances spread evenly over all codes, with random extra bits.
                std::vector<uint32_t> symbols;
                for (int round = 0; round < 32; round++) {
                    for (uint32_t sym = 0; sym <= 285; sym++) {
                        const uint32_t len = State::s_staticLTree[sym].len;
                        const uint32_t times = sym == 256 ? 0 : len == 7 ? 4 : len == 8 ? 2 : 1;
                        symbols.insert(symbols.end(), times, sym);
                    }
                }
                std::shuffle(symbols.begin(), symbols.end(), gen);
                uint32_t dcode = 0;
                for (uint32_t sym : symbols) {
                    if (sym < 256) {
                        w.add({0, sym});
                        continue;
                    }
                    const int lcode = static_cast<int>(sym) - 257;
                    const uint32_t len = static_cast<uint32_t>(lengthBase[lcode]) +
                                         below(gen, 1u << lengthExtra[lcode]);
                    const uint32_t span =
                        dcode < 29 ? static_cast<uint32_t>(distBase[dcode + 1] - distBase[dcode])
                                   : 8192u;
                    w.add({static_cast<uint32_t>(distBase[dcode]) + below(gen, span), len});
                    dcode = (dcode + 1) % 30;
                }
            }
            EXPECT_NE(w.emit(block == 1), 0) << "stored without the block's bytes";
            EXPECT_LT(w.out.size() - before, State::kPendingBufSize);
        }
        const auto back = zlibRawInflate(w.out, true);
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == w.expected);
    }
}
