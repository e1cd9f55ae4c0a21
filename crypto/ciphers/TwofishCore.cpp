// Twofish, as defined in "Twofish: A 128-Bit Block Cipher" (Schneier et al., 1998).
#include "crypto/ciphers/TwofishCore.h"
#include "foundation/core/ByteOrder.h"
#include "foundation/core/Memory.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

// The block functions are always inlined, so that the words of blocks run in step stay in
// registers.
#define VT_ALWAYS_INLINE inline __attribute__((always_inline))

namespace vantrel {
namespace twofish {

namespace {

using Perm = std::array<uint8_t, 256>;
using Nibbles = std::array<uint8_t, 16>;

// The 8-bit permutation q built from its four 4-bit tables (section 4.3.5 of the paper).
constexpr Perm makeQ(const Nibbles &t0, const Nibbles &t1, const Nibbles &t2, const Nibbles &t3) {
    Perm q{};
    for (int x = 0; x < 256; ++x) {
        // The byte is split into two nibbles that pass twice through a mixing step and a pair of
        // 4-bit tables. For x = 0 in kQ0 the first tables give 8 and 0xE, mixing gives 6 and 0xF,
        // the second tables give 9 and 0xA, and the result is 0xA9.
        int a0 = x >> 4, b0 = x & 15;
        int a1 = a0 ^ b0;
        // The shifts rotate the nibble right by one bit within four bits. The outer mask cuts 8 *
        // a0 down to the lowest bit of a0, moved to bit 3.
        int b1 = (a0 ^ (((b0 >> 1) | (b0 << 3)) & 15) ^ (8 * a0)) & 15;
        int a2 = t0[a1], b2 = t1[b1];
        int a3 = a2 ^ b2;
        int b3 = (a2 ^ (((b2 >> 1) | (b2 << 3)) & 15) ^ (8 * a2)) & 15;
        int a4 = t2[a3], b4 = t3[b3];
        q[x] = static_cast<uint8_t>(16 * b4 + a4);
    }
    return q;
}

constexpr Perm kQ0 =
    makeQ({0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4},
          {0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD},
          {0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1},
          {0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA});

constexpr Perm kQ1 =
    makeQ({0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5},
          {0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8},
          {0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF},
          {0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA});

// Multiplication in GF(2^8) modulo the given polynomial.
constexpr uint8_t gfMul(uint8_t a, uint8_t b, unsigned poly) {
    // Shift-and-xor multiplication: x is doubled for each bit of b and added to the result where
    // that bit is set. Reducing x as soon as bit 8 appears keeps it within a byte. With kMdsPoly,
    // 0x80 times 2 becomes 0x100, which reduces to 0x69.
    unsigned r = 0, x = a;
    for (; b; b >>= 1) {
        if (b & 1)
            r ^= x;
        x <<= 1;
        if (x & 0x100)
            x ^= poly;
    }
    return static_cast<uint8_t>(r);
}

// Both polynomials include the x^8 term, so the xor in gfMul also clears the overflow bit. The two
// matrices use different fields, and swapping the polynomials would change the cipher.
constexpr unsigned kMdsPoly = 0x169;
constexpr unsigned kRsPoly = 0x14D;

// Indexed by row, then column; row i yields byte i of the output word.
constexpr uint8_t kMds[4][4] = {{0x01, 0xEF, 0x5B, 0x5B},
                                {0x5B, 0xEF, 0xEF, 0x01},
                                {0xEF, 0x5B, 0x01, 0xEF},
                                {0xEF, 0x01, 0xEF, 0x5B}};

// Four rows by eight columns: RS_MDS_Encode reduces eight key bytes to one S-box key word with it.
constexpr uint8_t kRs[4][8] = {{0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E},
                               {0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5},
                               {0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19},
                               {0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03}};

using MdsTables = std::array<std::array<uint32_t, 256>, 4>;

// Table j maps a byte to column j of the MDS matrix times the last q permutation of input
// byte j of the h function (q1, q0, q1, q0).
constexpr MdsTables makeMdsTables() {
    MdsTables t{};
    for (int j = 0; j < 4; ++j) {
        // The last permutation is folded into the table, so hChain stops one permutation early.
        // Entry 0 of table 0 shows the layout: kQ1 maps 0 to 0x75, and multiplying by column 0
        // gives 0xBCBC3275, with row 0 in the lowest byte.
        const Perm &q = (j % 2 == 0) ? kQ1 : kQ0;
        for (int x = 0; x < 256; ++x) {
            uint32_t w = 0;
            for (int i = 0; i < 4; ++i)
                w |= static_cast<uint32_t>(gfMul(kMds[i][j], q[x], kMdsPoly)) << (8 * i);
            t[j][x] = w;
        }
    }
    return t;
}

// Evaluated at compile time, so the tables are ready before any code runs and need no
// initialisation or locking.
constexpr MdsTables kMdsTab = makeMdsTables();

inline uint32_t rol(uint32_t x, int n) {
    // The count must lie between 1 and 31, because a count of 0 would shift by 32, which is
    // undefined. The same holds for ror.
    return (x << n) | (x >> (32 - n));
}

inline uint32_t ror(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

inline uint8_t byteOf(uint32_t w, int i) {
    return static_cast<uint8_t>(w >> (8 * i));
}

// Input byte j of the h function before its MDS table: the chain of q permutations and key
// bytes of L (k words) for that byte position.
inline uint8_t hChain(int j, uint8_t b, const uint32_t *L, int k) {
    // The permutation of each stage for the four byte positions, stage 3 (k = 4) first.
    static constexpr const Perm *kStage3[4] = {&kQ1, &kQ0, &kQ0, &kQ1};
    static constexpr const Perm *kStage2[4] = {&kQ1, &kQ1, &kQ0, &kQ0};
    static constexpr const Perm *kStage1[4] = {&kQ0, &kQ1, &kQ0, &kQ1};
    static constexpr const Perm *kStage0[4] = {&kQ0, &kQ0, &kQ1, &kQ1};
    // Longer keys enter the chain earlier: four key words run stages 3 to 0, three start at stage
    // 2 and two at stage 1. L[0] is therefore mixed in last for every key size, and k must be from
    // 2 to 4.
    if (k == 4)
        b = (*kStage3[j])[b] ^ byteOf(L[3], j);
    if (k >= 3)
        b = (*kStage2[j])[b] ^ byteOf(L[2], j);
    b = (*kStage1[j])[b] ^ byteOf(L[1], j);
    return (*kStage0[j])[b] ^ byteOf(L[0], j);
}

// Computes the h function for one word. Each byte goes through its key-dependent chain and selects
// a matrix column already multiplied by it; xoring the four columns completes the matrix product,
// since addition in the field is xor.
uint32_t h(uint32_t x, const uint32_t *L, int k) {
    uint32_t r = 0;
    for (int j = 0; j < 4; ++j)
        r ^= kMdsTab[j][hChain(j, byteOf(x, j), L, k)];
    return r;
}

// The number of 64-bit key halves the schedule works with: the paper pads shorter keys with
// zeros to 128 bits.
int keyWordPairs(const TwofishKey *key) {
    // A 64-bit key counts as two pairs, its missing words being the zeros makeKey left in key32.
    // The upper limit of 4 matches the four-entry arrays in reKey.
    int k = key->keyLen / 64;
    return k < 2 ? 2 : (k > 4 ? 4 : k);
}

// Positions in the array of 40 subkeys: 0 to 3 whiten the input, 4 to 7 whiten the output, and 8
// to 39 hold two subkeys for each of the 16 rounds.
constexpr int kInputWhiten = 0;
constexpr int kOutputWhiten = 4;
constexpr int kRoundSubkeys = 8;
constexpr int kRounds = 16;
constexpr int kTotalSubkeys = kRoundSubkeys + 2 * kRounds;
// Blocks that the parallel modes (ECB, CBC decryption) run in step.
constexpr int kLanes = 3;

// The keyed g function of the round: four lookups in the keyed tables.
struct Tables {
    // Points into the key instance without owning it, so that instance must outlive this view and
    // must not be rekeyed while it is in use.
    const uint32_t (*s)[256];
    static size_t b0(uint32_t x) { return x & 0xff; }
    static size_t b1(uint32_t x) { return (x >> 8) & 0xff; }
    static size_t b2(uint32_t x) { return (x >> 16) & 0xff; }
    static size_t b3(uint32_t x) { return x >> 24; }
    uint32_t g0(uint32_t x) const {
        return (s[0][b0(x)] ^ s[1][b1(x)]) ^ (s[2][b2(x)] ^ s[3][b3(x)]);
    }
    // g of the word rotated left by 8.
    uint32_t g1(uint32_t x) const {
        // Shifting the byte selection by one position replaces the rotation: after a left rotation
        // by 8 the old byte 3 is the lowest byte, so it indexes table 0.
        return (s[0][b3(x)] ^ s[1][b0(x)]) ^ (s[2][b1(x)] ^ s[3][b2(x)]);
    }
};

// Little-endian words of a block, whatever the host's byte order.
VT_ALWAYS_INLINE uint32_t loadWord(const uint8_t *p) {
    uint32_t v;
    // memcpy allows any alignment, which callers need because they pass plain byte pointers.
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap32(v);
    return v;
}

VT_ALWAYS_INLINE void storeWord(uint8_t *p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

struct Block {
    uint32_t w[4];
};

VT_ALWAYS_INLINE Block loadBlock(const uint8_t *p) {
    return {{loadWord(p), loadWord(p + 4), loadWord(p + 8), loadWord(p + 12)}};
}

VT_ALWAYS_INLINE void storeBlock(uint8_t *p, const Block &b) {
    storeWord(p, b.w[0]);
    storeWord(p + 4, b.w[1]);
    storeWord(p + 8, b.w[2]);
    storeWord(p + 12, b.w[3]);
}

// Encrypts with the subkeys in encryption order.
VT_ALWAYS_INLINE Block encryptBlock(const Tables &t, const uint32_t *k, const Block &in) {
    uint32_t x0 = in.w[0] ^ k[kInputWhiten];
    uint32_t x1 = in.w[1] ^ k[kInputWhiten + 1];
    uint32_t x2 = in.w[2] ^ k[kInputWhiten + 2];
    uint32_t x3 = in.w[3] ^ k[kInputWhiten + 3];
#pragma GCC unroll 8
    for (int r = 0; r < kRounds; r += 2) {
        // One pass does two rounds and uses four subkeys, so r = 2 starts at index 12. The second
        // half works with the word pairs exchanged, which saves the swap between rounds.
        const uint32_t *rk = k + kRoundSubkeys + 2 * r;
        uint32_t t0 = t.g0(x0), t1 = t.g1(x1);
        // The sums wrap modulo 2^32, as the cipher requires. One target word is xored and then
        // rotated right, the other rotated left and then xored; decryption undoes exactly this
        // order.
        x2 = ror(x2 ^ (t0 + t1 + rk[0]), 1);
        x3 = rol(x3, 1) ^ (t0 + 2 * t1 + rk[1]);
        t0 = t.g0(x2);
        t1 = t.g1(x3);
        x0 = ror(x0 ^ (t0 + t1 + rk[2]), 1);
        x1 = rol(x1, 1) ^ (t0 + 2 * t1 + rk[3]);
    }
    // The words leave as x2, x3, x0, x1 because the cipher has no swap after its last round.
    return {{x2 ^ k[kOutputWhiten], x3 ^ k[kOutputWhiten + 1], x0 ^ k[kOutputWhiten + 2],
             x1 ^ k[kOutputWhiten + 3]}};
}

// Encrypts N independent blocks in step (ECB), so that their lookups overlap.
template <int N> VT_ALWAYS_INLINE void encryptBlocks(const Tables &t, const uint32_t *k, Block *b) {
    // Must give the same result as encryptBlock for each lane, since blockEncrypt uses this form
    // for groups of blocks and the single form for the rest. Each lane has its own words, so no
    // block depends on another.
    uint32_t x0[N], x1[N], x2[N], x3[N];
#pragma GCC unroll 4
    for (int j = 0; j < N; ++j) {
        x0[j] = b[j].w[0] ^ k[kInputWhiten];
        x1[j] = b[j].w[1] ^ k[kInputWhiten + 1];
        x2[j] = b[j].w[2] ^ k[kInputWhiten + 2];
        x3[j] = b[j].w[3] ^ k[kInputWhiten + 3];
    }
#pragma GCC unroll 8
    for (int r = 0; r < kRounds; r += 2) {
        const uint32_t *rk = k + kRoundSubkeys + 2 * r;
#pragma GCC unroll 4
        for (int j = 0; j < N; ++j) {
            const uint32_t t0 = t.g0(x0[j]), t1 = t.g1(x1[j]);
            x2[j] = ror(x2[j] ^ (t0 + t1 + rk[0]), 1);
            x3[j] = rol(x3[j], 1) ^ (t0 + 2 * t1 + rk[1]);
        }
#pragma GCC unroll 4
        for (int j = 0; j < N; ++j) {
            const uint32_t t0 = t.g0(x2[j]), t1 = t.g1(x3[j]);
            x0[j] = ror(x0[j] ^ (t0 + t1 + rk[2]), 1);
            x1[j] = rol(x1[j], 1) ^ (t0 + 2 * t1 + rk[3]);
        }
    }
#pragma GCC unroll 4
    for (int j = 0; j < N; ++j)
        b[j] = {{x2[j] ^ k[kOutputWhiten], x3[j] ^ k[kOutputWhiten + 1],
                 x0[j] ^ k[kOutputWhiten + 2], x1[j] ^ k[kOutputWhiten + 3]}};
}

// Decrypts N independent blocks in step, so that their lookups overlap; the subkeys are in
// decryption order (round pairs reversed).
template <int N> VT_ALWAYS_INLINE void decryptBlocks(const Tables &t, const uint32_t *k, Block *b) {
    uint32_t x0[N], x1[N], x2[N], x3[N];
#pragma GCC unroll 4
    for (int j = 0; j < N; ++j) {
        // The ciphertext words go back to the variables they came from in encryption, so the
        // output whitening is removed from x2, x3, x0, x1 in that order.
        x2[j] = b[j].w[0] ^ k[kOutputWhiten];
        x3[j] = b[j].w[1] ^ k[kOutputWhiten + 1];
        x0[j] = b[j].w[2] ^ k[kOutputWhiten + 2];
        x1[j] = b[j].w[3] ^ k[kOutputWhiten + 3];
    }
#pragma GCC unroll 8
    for (int r = 0; r < kRounds; r += 2) {
        // With the pairs reversed, the first four subkeys are those of rounds 15 and 14. Round 15
        // changed x0 and x1 last in encryption, so they are restored first.
        const uint32_t *rk = k + kRoundSubkeys + 2 * r;
#pragma GCC unroll 4
        for (int j = 0; j < N; ++j) {
            const uint32_t t0 = t.g0(x2[j]), t1 = t.g1(x3[j]);
            x0[j] = rol(x0[j], 1) ^ (t0 + t1 + rk[0]);
            x1[j] = ror(x1[j] ^ (t0 + 2 * t1 + rk[1]), 1);
        }
#pragma GCC unroll 4
        for (int j = 0; j < N; ++j) {
            const uint32_t t0 = t.g0(x0[j]), t1 = t.g1(x1[j]);
            x2[j] = rol(x2[j], 1) ^ (t0 + t1 + rk[2]);
            x3[j] = ror(x3[j] ^ (t0 + 2 * t1 + rk[3]), 1);
        }
    }
#pragma GCC unroll 4
    for (int j = 0; j < N; ++j)
        b[j] = {{x0[j] ^ k[kInputWhiten], x1[j] ^ k[kInputWhiten + 1], x2[j] ^ k[kInputWhiten + 2],
                 x3[j] ^ k[kInputWhiten + 3]}};
}

VT_ALWAYS_INLINE void xorInto(Block &b, const uint32_t *v) {
    for (int i = 0; i < 4; ++i)
        b.w[i] ^= v[i];
}

// One bit at a time in cipher feedback mode; `decrypt` takes the feedback bit from the input.
void cfb1(TwofishCipher *cipher, TwofishKey *key, const uint8_t *input, int32_t inputLen,
          uint8_t *out, bool decrypt) {
    // Cipher feedback runs the block cipher forwards for decryption too, so a key in decryption
    // order is turned round first.
    if (key->direction != kDirEncrypt)
        reverseRoundSubkeys(key, kDirEncrypt);
    uint32_t k[kTotalSubkeys];
    std::memcpy(k, key->subKeys, sizeof k);
    const Tables t{key->sBox8x32};
    for (int32_t n = 0; n < inputLen; ++n) {
        uint8_t stream[16];
        storeBlock(stream, encryptBlock(t, k, loadBlock(cipher->IV)));
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (n & 7));
        // The input bit is read before the output byte is written, so both buffers may be the
        // same. The other bits of the output byte are kept.
        const uint8_t inBit = input[n / 8] & mask;
        const uint8_t outBit = (inBit ^ stream[0]) & mask;
        out[n / 8] = static_cast<uint8_t>((out[n / 8] & ~mask) | outBit);
        // The bit fed back is the ciphertext bit in both directions: the output when encrypting,
        // the input when decrypting. That keeps both sides' registers equal.
        const int feedback = ((decrypt ? inBit : outBit) != 0) ? 1 : 0;
        // Shifts the 16-byte register left by one bit, with byte 0 as the most significant. Byte
        // 15 has no successor and takes the feedback bit instead.
        for (int i = 0; i < 15; ++i)
            cipher->IV[i] = static_cast<uint8_t>((cipher->IV[i] << 1) | (cipher->IV[i + 1] >> 7));
        cipher->IV[15] = static_cast<uint8_t>((cipher->IV[15] << 1) | feedback);
    }
    secureWipe(k, sizeof k);
}

} // namespace

int parseHexDword(int32_t bits, const char *srcTxt, uint32_t *d, char *dstTxt) {
    // The words are cleared because the digits are or-ed in below. The caller supplies bits / 4
    // characters and room for bits / 32 words.
    for (int32_t i = 0; i < bits / 32; ++i)
        d[i] = 0;
    for (int32_t i = 0; i < bits / 4; ++i) {
        const int v = hexDigitValue(static_cast<unsigned char>(srcTxt[i]));
        if (v < 0)
            return kBadKeyMaterial;
        if (dstTxt)
            dstTxt[i] = srcTxt[i];
        // The two digits of a byte are in reading order and the bytes fill the word from the low
        // end. The xor with 1 swaps neighbouring digits, so "01234567" becomes 0x67452301.
        d[i / 8] |= static_cast<uint32_t>(v) << (4 * ((i ^ 1) & 7));
    }
    return 0;
}

uint32_t RS_MDS_Encode(uint32_t k0, uint32_t k1) {
    uint8_t m[8];
    // k0 supplies bytes 0 to 3 of the vector and k1 bytes 4 to 7, lowest byte first.
    for (int i = 0; i < 4; ++i) {
        m[i] = byteOf(k0, i);
        m[i + 4] = byteOf(k1, i);
    }
    uint32_t r = 0;
    for (int row = 0; row < 4; ++row) {
        uint8_t s = 0;
        for (int c = 0; c < 8; ++c)
            s ^= gfMul(kRs[row][c], m[c], kRsPoly);
        r |= static_cast<uint32_t>(s) << (8 * row);
    }
    return r;
}

void reverseRoundSubkeys(TwofishKey *key, uint8_t newDir) {
    uint32_t *pairs = key->subKeys + kRoundSubkeys;
    // Swaps whole pairs from the outside in: round 0 with 15, 1 with 14, up to 7 with 8. The
    // whitening subkeys stay in place. A second call restores the first order, so callers must
    // compare the direction before calling.
    for (int r = 0; r < kRounds / 2; ++r) {
        const int o = kRounds - 1 - r;
        std::swap(pairs[2 * r], pairs[2 * o]);
        std::swap(pairs[2 * r + 1], pairs[2 * o + 1]);
    }
    key->direction = newDir;
}

int reKey(TwofishKey *key) {
    const int k = keyWordPairs(key);
    uint32_t even[4], odd[4];
    // Even key words feed one half of the subkeys and odd words the other. The S-box words are
    // stored in reverse, so the word from the last key pair lands at index 0 and is mixed in last
    // by hChain.
    for (int i = 0; i < k; ++i) {
        even[i] = key->key32[2 * i];
        odd[i] = key->key32[2 * i + 1];
        key->sboxKeys[k - 1 - i] = RS_MDS_Encode(even[i], odd[i]);
    }
    for (int i = k; i < 4; ++i)
        key->sboxKeys[i] = 0;

    constexpr uint32_t rho = 0x01010101u;
    // Each pass makes two subkeys, 20 passes for all 40. Multiplying by rho repeats the index in
    // all four bytes, so 5 becomes 0x05050505. The sums wrap modulo 2^32.
    for (int i = 0; i < kTotalSubkeys / 2; ++i) {
        const uint32_t a = h(static_cast<uint32_t>(2 * i) * rho, even, k);
        const uint32_t b = rol(h(static_cast<uint32_t>(2 * i + 1) * rho, odd, k), 8);
        key->subKeys[2 * i] = a + b;
        key->subKeys[2 * i + 1] = rol(a + 2 * b, 9);
    }

    // The key-dependent chain is run once for each byte value and position, which turns the g
    // function of a round into four lookups. The tables depend on the key but not on the
    // direction, so reversing the subkeys leaves them valid.
    for (int j = 0; j < 4; ++j)
        for (int x = 0; x < 256; ++x)
            key->sBox8x32[j][x] = kMdsTab[j][hChain(j, static_cast<uint8_t>(x), key->sboxKeys, k)];

    secureWipe(even, sizeof even);
    secureWipe(odd, sizeof odd);
    key->numRounds = kRounds;
    // The schedule is built in encryption order; a decryption key gets it reversed.
    if (key->direction == kDirDecrypt)
        reverseRoundSubkeys(key, kDirDecrypt);
    return kTrue;
}

int makeKey(TwofishKey *key, uint8_t direction, int32_t keyLen, const char *keyMaterial) {
    // The clamp comes before the rounding below, so the addition cannot overflow.
    if (keyLen > kMaxKeyBits)
        keyLen = kMaxKeyBits;
    if (keyLen < 1)
        keyLen = 64;
    key->direction = direction == kDirDecrypt ? kDirDecrypt : kDirEncrypt;
    // Rounds up to a multiple of 64 bits: 129 becomes 192, while 128 stays 128.
    key->keyLen = (keyLen + 63) & ~63;
    key->numRounds = kRounds;
    key->keySig = 0;
    std::memset(key->key32, 0, sizeof key->key32);
    key->keyMaterial[0] = '\0';
    key->keyMaterial[64] = '\0';
    // Without key text the instance is reset but has no schedule. The caller then fills key32 and
    // calls reKey, as TwoFish::setupKey does.
    if (!keyMaterial || !*keyMaterial)
        return kTrue;
    if (parseHexDword(key->keyLen, keyMaterial, key->key32, key->keyMaterial) != 0)
        return kBadKeyMaterial;
    key->keyMaterial[key->keyLen / 4] = '\0';
    return reKey(key);
}

int cipherInit(TwofishCipher *cipher, uint8_t mode, const char *iv) {
    if (mode != kModeEcb && iv) {
        // Parsed into a local array first, so a bad text leaves the chain and the mode of the
        // cipher as they were.
        uint32_t words[4];
        if (parseHexDword(kBlockBits, iv, words, nullptr) != 0)
            return kBadIv;
        for (int i = 0; i < 4; ++i) {
            cipher->iv32[i] = words[i];
            store32le(cipher->IV + 4 * i, words[i]);
        }
    }
    // A null IV leaves the chain values unset or unchanged, so a caller in a chaining mode has to
    // supply them itself.
    cipher->mode = mode;
    return kTrue;
}

int blockEncrypt(TwofishCipher *cipher, TwofishKey *key, const uint8_t *input, int32_t inputLen,
                 uint8_t *outBuffer) {
    if (inputLen < 1)
        return 0;
    if (cipher->mode == kModeCfb1) {
        cfb1(cipher, key, input, inputLen, outBuffer, false);
        return inputLen;
    }
    // The key is changed in place and records its new direction. One instance can serve both
    // directions, but not two calls at the same time.
    if (key->direction != kDirEncrypt)
        reverseRoundSubkeys(key, kDirEncrypt);
    uint32_t k[kTotalSubkeys];
    std::memcpy(k, key->subKeys, sizeof k);
    const Tables t{key->sBox8x32};
    // The length is in bits and a partial block counts as a whole one: 256 bits make 2 blocks and
    // 257 make 3. Both buffers must have room for the rounded size.
    const int32_t blocks = (inputLen - 1) / kBlockBits + 1;
    if (cipher->mode == kModeCbc) {
        // The chain stays in four scalar words: moving it through vector registers would
        // lengthen the serial path from one block to the next.
        uint32_t c0 = cipher->iv32[0], c1 = cipher->iv32[1], c2 = cipher->iv32[2],
                 c3 = cipher->iv32[3];
        for (int32_t n = 0; n < blocks; ++n) {
            const uint8_t *p = input + 16 * n;
            const Block c = encryptBlock(t, k,
                                         {{loadWord(p) ^ c0, loadWord(p + 4) ^ c1,
                                           loadWord(p + 8) ^ c2, loadWord(p + 12) ^ c3}});
            // The ciphertext just made is the chain for the next block, so CBC encryption cannot
            // run blocks in step.
            c0 = c.w[0];
            c1 = c.w[1];
            c2 = c.w[2];
            c3 = c.w[3];
            storeBlock(outBuffer + 16 * n, c);
        }
        // Written back so that the next call continues the chain; runBlocks reads it from here.
        // The byte form in IV is not updated.
        cipher->iv32[0] = c0;
        cipher->iv32[1] = c1;
        cipher->iv32[2] = c2;
        cipher->iv32[3] = c3;
    } else {
        int32_t n = 0;
        // Five blocks run as one group of three and two single blocks. All three are loaded before
        // the first store, so encrypting in place works.
        for (; n + kLanes <= blocks; n += kLanes) {
            Block b[kLanes];
#pragma GCC unroll 4
            for (int j = 0; j < kLanes; ++j)
                b[j] = loadBlock(input + 16 * (n + j));
            encryptBlocks<kLanes>(t, k, b);
#pragma GCC unroll 4
            for (int j = 0; j < kLanes; ++j)
                storeBlock(outBuffer + 16 * (n + j), b[j]);
        }
        for (; n < blocks; ++n)
            storeBlock(outBuffer + 16 * n, encryptBlock(t, k, loadBlock(input + 16 * n)));
    }
    // The local copy of the subkeys would otherwise stay on the stack.
    secureWipe(k, sizeof k);
    return inputLen;
}

int blockDecrypt(TwofishCipher *cipher, TwofishKey *key, const uint8_t *input, int32_t inputLen,
                 uint8_t *outBuffer) {
    if (inputLen < 1)
        return 0;
    if (cipher->mode == kModeCfb1) {
        cfb1(cipher, key, input, inputLen, outBuffer, true);
        return inputLen;
    }
    if (key->direction != kDirDecrypt)
        reverseRoundSubkeys(key, kDirDecrypt);
    uint32_t k[kTotalSubkeys];
    std::memcpy(k, key->subKeys, sizeof k);
    const Tables t{key->sBox8x32};
    const int32_t blocks = (inputLen - 1) / kBlockBits + 1;
    const bool cbc = cipher->mode == kModeCbc;
    uint32_t chain[4] = {cipher->iv32[0], cipher->iv32[1], cipher->iv32[2], cipher->iv32[3]};
    int32_t n = 0;
    for (; n + kLanes <= blocks; n += kLanes) {
        Block c[kLanes], p[kLanes];
#pragma GCC unroll 4
        // The ciphertext is kept beside the working copy because CBC needs it after decryption,
        // when an in-place call may have overwritten the input.
        for (int j = 0; j < kLanes; ++j)
            c[j] = p[j] = loadBlock(input + 16 * (n + j));
        decryptBlocks<kLanes>(t, k, p);
#pragma GCC unroll 4
        for (int j = 0; j < kLanes; ++j) {
            if (cbc) {
                // Lanes finish in order, so the first is xored with the chain from before the
                // group and each later one with the ciphertext of its predecessor.
                xorInto(p[j], chain);
                std::memcpy(chain, c[j].w, sizeof chain);
            }
            storeBlock(outBuffer + 16 * (n + j), p[j]);
        }
    }
    // Handles the one or two blocks left over from the groups of three, continuing the same chain.
    for (; n < blocks; ++n) {
        const Block c = loadBlock(input + 16 * n);
        Block p = c;
        decryptBlocks<1>(t, k, &p);
        if (cbc) {
            xorInto(p, chain);
            std::memcpy(chain, c.w, sizeof chain);
        }
        storeBlock(outBuffer + 16 * n, p);
    }
    // Only CBC moves the chain on; in ECB iv32 keeps its value.
    if (cbc)
        std::memcpy(cipher->iv32, chain, sizeof chain);
    secureWipe(k, sizeof k);
    return inputLen;
}

} // namespace twofish
} // namespace vantrel
