// AES as specified in FIPS-197; ECB and CBC modes as in NIST SP 800-38A.
#include "crypto/ciphers/Rijndael2.h"
#include "crypto/ciphers/CipherData.h"
#include "crypto/ciphers/CryptHeader.h"
#include "foundation/core/ByteOrder.h"
#include "platform/system/CpuFeatures.h"
#include "platform/system/Fatal.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
// Compiles in the AES instruction routines on x86 only. Whether they run is decided later by
// hardwareNow and cpuVaes, so the same build also works on a processor without them.
#define VANTREL_AES_X86 1
#include <immintrin.h>
#endif

namespace vantrel {

namespace {

// AES blocks are 16 bytes for each key size, so lengths, chains and IVs below are all measured in
// this unit.
constexpr uint32_t kBlock = 16;

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
constexpr uint8_t gmul(uint8_t a, uint8_t b) {
    // Shift and add: `a` is doubled once per bit of `b` and added (XOR) where the bit is set. A
    // bit pushed out at the top is folded back with 0x1b, so gmul(0x80, 2) is 0x1b.
    uint8_t r = 0;
    while (b) {
        if (b & 1)
            r ^= a;
        a = static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1b : 0));
        b >>= 1;
    }
    return r;
}

// The operand is promoted to int, so bits shifted past bit 7 survive until the cast drops them:
// 0x81 by 1 gives 0x102 | 0x01, cut to 0x03.
constexpr uint8_t rotl8(uint8_t x, int n) {
    return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

// `n` must be 1 to 31. A count of 0 would shift right by 32, which is undefined, so makeTables
// handles that case itself.
constexpr uint32_t rotl32(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// The round tables for little-endian column words (row 0 in the low byte): Te[k][x] is the
// MixColumns column of S-box(x) entering at row k, Td[k][x] the InvMixColumns column of the
// inverse S-box(x); all derived from the FIPS-197 S-box.
struct AesTables {
    // The plain S-boxes serve the final round, which has no MixColumns step, and the key schedule.
    uint8_t sbox[256];
    uint8_t inverseSbox[256];
    // One table per row saves a rotation at each lookup, at the cost of 4 KB for `te` and 4 KB for
    // `td`.
    uint32_t te[4][256];
    uint32_t td[4][256];
};

// Two passes are needed: the first fills inverseSbox in the order of its results, so an entry for
// a given x may come late, and the second reads both S-boxes for each x.
constexpr AesTables makeTables() {
    AesTables t{};
    for (int x = 0; x < 256; ++x) {
        // The multiplicative inverse is x^254; 0 maps to 0.
        uint8_t inverse = 0;
        if (x) {
            uint8_t power = 1;
            for (int i = 0; i < 254; ++i)
                power = gmul(power, static_cast<uint8_t>(x));
            inverse = power;
        }
        // The affine step of the S-box. For x = 1 the inverse is 1, the rotations add up to 0x1f,
        // and 0x1f ^ 0x63 gives 0x7c.
        const uint8_t s = static_cast<uint8_t>(inverse ^ rotl8(inverse, 1) ^ rotl8(inverse, 2) ^
                                               rotl8(inverse, 3) ^ rotl8(inverse, 4) ^ 0x63);
        t.sbox[x] = s;
        t.inverseSbox[s] = static_cast<uint8_t>(x);
    }
    for (int x = 0; x < 256; ++x) {
        const uint8_t s = t.sbox[x];
        // The column (2, 1, 1, 3) times s, row 0 in the low byte. For x = 0, s is 0x63, the
        // products are 0xc6 and 0xa5, and e is 0xa56363c6.
        const uint32_t e = static_cast<uint32_t>(gmul(s, 2)) | static_cast<uint32_t>(s) << 8 |
                           static_cast<uint32_t>(s) << 16 | static_cast<uint32_t>(gmul(s, 3)) << 24;
        const uint8_t si = t.inverseSbox[x];
        const uint32_t d =
            static_cast<uint32_t>(gmul(si, 14)) | static_cast<uint32_t>(gmul(si, 9)) << 8 |
            static_cast<uint32_t>(gmul(si, 13)) << 16 | static_cast<uint32_t>(gmul(si, 11)) << 24;
        for (int k = 0; k < 4; ++k) {
            // The MixColumns matrix repeats its first column rotated by one row each time, so the
            // other tables are rotations of the first: te[1][0] is 0x6363c6a5.
            t.te[k][x] = k ? rotl32(e, 8 * k) : e;
            t.td[k][x] = k ? rotl32(d, 8 * k) : d;
        }
    }
    return t;
}

// Computed during compilation, so the tables are ready before any static initialiser can use a
// cipher.
constexpr AesTables kT = makeTables();

// Three known S-box values; a slip in gmul or the affine step stops the build instead of giving
// wrong ciphertext.
static_assert(kT.sbox[0x00] == 0x63 && kT.sbox[0x53] == 0xed && kT.inverseSbox[0x63] == 0x00);

// b0 to b3 pick the byte of row 0 to 3 from a column word. They match load32le, which puts the
// first byte of a column lowest.
inline uint32_t b0(uint32_t w) {
    return w & 0xff;
}
inline uint32_t b1(uint32_t w) {
    return (w >> 8) & 0xff;
}
inline uint32_t b2(uint32_t w) {
    return (w >> 16) & 0xff;
}
inline uint32_t b3(uint32_t w) {
    return w >> 24;
}

// The round keys of one call as little-endian words.
struct PortableKeys {
    // Sized for AES-256: 14 rounds need 15 keys of 4 words. AES-128 fills 44 of them and AES-192
    // fills 52.
    uint32_t w[60];
    int rounds;
};

// Works for either direction, because init has already put the keys in the order they are used.
// There is one key more than rounds, as the first is added before round 1.
void loadKeys(PortableKeys &k, const unsigned char (*roundKeys)[16], int rounds) {
    k.rounds = rounds;
    for (int r = 0; r <= rounds; ++r)
        for (int c = 0; c < 4; ++c)
            k.w[4 * r + c] = load32le(roundKeys[r] + 4 * c);
}

// Runs the cipher with four lookups per column and round, which join S-box, ShiftRows and
// MixColumns. The whole input is loaded before anything is stored, so `out` may be `in`;
// encryptPortable relies on this.
void encryptBlockPortable(const PortableKeys &k, const unsigned char in[16],
                          unsigned char out[16]) {
    const uint32_t *rk = k.w;
    uint32_t s0 = load32le(in) ^ rk[0];
    uint32_t s1 = load32le(in + 4) ^ rk[1];
    uint32_t s2 = load32le(in + 8) ^ rk[2];
    uint32_t s3 = load32le(in + 12) ^ rk[3];
    for (int r = 1; r < k.rounds; ++r) {
        rk += 4;
        // ShiftRows is in the choice of words: row r of new column j comes from old column j + r,
        // modulo 4. The new columns go to t0 to t3 first because each of them reads all four old
        // ones.
        const uint32_t t0 =
            kT.te[0][b0(s0)] ^ kT.te[1][b1(s1)] ^ kT.te[2][b2(s2)] ^ kT.te[3][b3(s3)] ^ rk[0];
        const uint32_t t1 =
            kT.te[0][b0(s1)] ^ kT.te[1][b1(s2)] ^ kT.te[2][b2(s3)] ^ kT.te[3][b3(s0)] ^ rk[1];
        const uint32_t t2 =
            kT.te[0][b0(s2)] ^ kT.te[1][b1(s3)] ^ kT.te[2][b2(s0)] ^ kT.te[3][b3(s1)] ^ rk[2];
        const uint32_t t3 =
            kT.te[0][b0(s3)] ^ kT.te[1][b1(s0)] ^ kT.te[2][b2(s1)] ^ kT.te[3][b3(s2)] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const uint8_t *S = kT.sbox;
    const uint32_t s[4] = {s0, s1, s2, s3};
    for (int j = 0; j < 4; ++j) {
        // The final round uses the bare S-box, as MixColumns is left out. For j = 3 the rows come
        // from columns 3, 0, 1 and 2.
        const uint32_t v = static_cast<uint32_t>(S[b0(s[j])]) |
                           static_cast<uint32_t>(S[b1(s[(j + 1) & 3])]) << 8 |
                           static_cast<uint32_t>(S[b2(s[(j + 2) & 3])]) << 16 |
                           static_cast<uint32_t>(S[b3(s[(j + 3) & 3])]) << 24;
        store32le(out + 4 * j, v ^ rk[j]);
    }
}

// Has the same shape as encryption because init(kDecrypt) prepares keys for the equivalent inverse
// cipher; with the encryption keys the result would be wrong.
void decryptBlockPortable(const PortableKeys &k, const unsigned char in[16],
                          unsigned char out[16]) {
    const uint32_t *rk = k.w;
    uint32_t s0 = load32le(in) ^ rk[0];
    uint32_t s1 = load32le(in + 4) ^ rk[1];
    uint32_t s2 = load32le(in + 8) ^ rk[2];
    uint32_t s3 = load32le(in + 12) ^ rk[3];
    for (int r = 1; r < k.rounds; ++r) {
        rk += 4;
        // The inverse shift turns the other way: row r of column j comes from column j - r, so
        // column 0 reads s0, s3, s2 and s1.
        const uint32_t t0 =
            kT.td[0][b0(s0)] ^ kT.td[1][b1(s3)] ^ kT.td[2][b2(s2)] ^ kT.td[3][b3(s1)] ^ rk[0];
        const uint32_t t1 =
            kT.td[0][b0(s1)] ^ kT.td[1][b1(s0)] ^ kT.td[2][b2(s3)] ^ kT.td[3][b3(s2)] ^ rk[1];
        const uint32_t t2 =
            kT.td[0][b0(s2)] ^ kT.td[1][b1(s1)] ^ kT.td[2][b2(s0)] ^ kT.td[3][b3(s3)] ^ rk[2];
        const uint32_t t3 =
            kT.td[0][b0(s3)] ^ kT.td[1][b1(s2)] ^ kT.td[2][b2(s1)] ^ kT.td[3][b3(s0)] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const uint8_t *Si = kT.inverseSbox;
    const uint32_t s[4] = {s0, s1, s2, s3};
    for (int j = 0; j < 4; ++j) {
        const uint32_t v = static_cast<uint32_t>(Si[b0(s[j])]) |
                           static_cast<uint32_t>(Si[b1(s[(j + 3) & 3])]) << 8 |
                           static_cast<uint32_t>(Si[b2(s[(j + 2) & 3])]) << 16 |
                           static_cast<uint32_t>(Si[b3(s[(j + 1) & 3])]) << 24;
        store32le(out + 4 * j, v ^ rk[j]);
    }
}

// Goes byte by byte at equal offsets, so `dst` may be the same array as either source, as both
// portable loops use it.
inline void xor16(unsigned char *dst, const unsigned char *a, const unsigned char *b) {
    for (int i = 0; i < 16; ++i)
        dst[i] = static_cast<unsigned char>(a[i] ^ b[i]);
}

void encryptPortable(const PortableKeys &k, const unsigned char *in, unsigned char *out,
                     uint64_t blocks, const unsigned char *iv) {
    // A null `iv` selects ECB here and in the routines below; otherwise the blocks are chained.
    if (!iv) {
        for (; blocks; --blocks, in += kBlock, out += kBlock)
            encryptBlockPortable(k, in, out);
        return;
    }
    unsigned char chain[16];
    std::memcpy(chain, iv, sizeof chain);
    for (; blocks; --blocks, in += kBlock, out += kBlock) {
        // `chain` holds the previous ciphertext block and is turned into the next one in place.
        // The caller's `iv` is not updated, so a caller going on later must save the last
        // ciphertext block.
        xor16(chain, chain, in);
        encryptBlockPortable(k, chain, chain);
        std::memcpy(out, chain, sizeof chain);
    }
}

void decryptPortable(const PortableKeys &k, const unsigned char *in, unsigned char *out,
                     uint64_t blocks, const unsigned char *iv) {
    if (!iv) {
        for (; blocks; --blocks, in += kBlock, out += kBlock)
            decryptBlockPortable(k, in, out);
        return;
    }
    unsigned char chain[16], cipher[16], plain[16];
    std::memcpy(chain, iv, sizeof chain);
    for (; blocks; --blocks, in += kBlock, out += kBlock) {
        // The ciphertext is saved first: with `out` equal to `in`, writing the plaintext would
        // destroy the value that the next block is chained with.
        std::memcpy(cipher, in, sizeof cipher);
        decryptBlockPortable(k, cipher, plain);
        xor16(out, plain, chain);
        std::memcpy(chain, cipher, sizeof chain);
    }
}

#ifdef VANTREL_AES_X86

// Lets the compiler emit AES instructions in the marked functions alone, without raising what the
// rest of the program needs. They may be called only after the run-time check.
#define VT_AES_TARGET __attribute__((target("aes,sse2")))

// Unaligned access, because callers may pass data at any address.
inline VT_AES_TARGET __m128i load128(const unsigned char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

inline VT_AES_TARGET void store128(unsigned char *p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// The block routines are unrolled completely, so the round keys and the blocks of a group
// stay in registers; R is the number of rounds.
#define VT_UNROLL _Pragma("GCC unroll 16")

// `R` is a template argument so that the loops have constant bounds and can be unrolled. It must
// equal m_rounds, as it also says how many round keys are read.
template <int R>
VT_AES_TARGET void encryptNi(const unsigned char (*roundKeys)[16], const unsigned char *in,
                             unsigned char *out, uint64_t blocks, const unsigned char *iv) {
    __m128i k[R + 1];
    VT_UNROLL
    for (int r = 0; r <= R; ++r)
        k[r] = load128(roundKeys[r]);
    if (iv) {
        // CBC encryption goes one block at a time: each block needs the ciphertext of the one
        // before it, so there is nothing to run in parallel.
        __m128i c = load128(iv);
        for (; blocks; --blocks, in += kBlock, out += kBlock) {
            c = _mm_xor_si128(c, _mm_xor_si128(load128(in), k[0]));
            VT_UNROLL
            for (int r = 1; r < R; ++r)
                c = _mm_aesenc_si128(c, k[r]);
            c = _mm_aesenclast_si128(c, k[R]);
            store128(out, c);
        }
        return;
    }
    // ECB blocks are independent, so eight are kept in flight to fill the pipeline of the AES
    // unit. 19 blocks make two groups and 3 single blocks.
    for (; blocks >= 8; blocks -= 8, in += 8 * kBlock, out += 8 * kBlock) {
        __m128i x[8];
        VT_UNROLL
        for (int i = 0; i < 8; ++i)
            x[i] = _mm_xor_si128(load128(in + i * kBlock), k[0]);
        // The inner loop is the body of the outer one: a round is applied to all eight blocks
        // before the next key is taken.
        VT_UNROLL
        for (int r = 1; r < R; ++r)
            VT_UNROLL
        for (int i = 0; i < 8; ++i)
            x[i] = _mm_aesenc_si128(x[i], k[r]);
        VT_UNROLL
        for (int i = 0; i < 8; ++i)
            store128(out + i * kBlock, _mm_aesenclast_si128(x[i], k[R]));
    }
    for (; blocks; --blocks, in += kBlock, out += kBlock) {
        __m128i x = _mm_xor_si128(load128(in), k[0]);
        VT_UNROLL
        for (int r = 1; r < R; ++r)
            x = _mm_aesenc_si128(x, k[r]);
        store128(out, _mm_aesenclast_si128(x, k[R]));
    }
}

// Unlike encryption, CBC decryption can work in groups: each plaintext block depends only on two
// ciphertext blocks, both known from the start. Expects keys from init(kDecrypt).
template <int R>
VT_AES_TARGET void decryptNi(const unsigned char (*roundKeys)[16], const unsigned char *in,
                             unsigned char *out, uint64_t blocks, const unsigned char *iv) {
    __m128i k[R + 1];
    VT_UNROLL
    for (int r = 0; r <= R; ++r)
        k[r] = load128(roundKeys[r]);
    const __m128i zero = _mm_setzero_si128();
    // Has a value in ECB too, though only the CBC branches read it.
    __m128i prev = iv ? load128(iv) : zero;
    // Eight blocks at a time; all eight ciphertext blocks are read before any output is
    // written, so the output may be the input.
    for (; blocks >= 8; blocks -= 8, in += 8 * kBlock, out += 8 * kBlock) {
        __m128i c[8], x[8];
        VT_UNROLL
        for (int i = 0; i < 8; ++i) {
            c[i] = load128(in + i * kBlock);
            x[i] = _mm_xor_si128(c[i], k[0]);
        }
        VT_UNROLL
        for (int r = 1; r < R; ++r)
            VT_UNROLL
        for (int i = 0; i < 8; ++i)
            x[i] = _mm_aesdec_si128(x[i], k[r]);
        VT_UNROLL
        for (int i = 0; i < 8; ++i)
            x[i] = _mm_aesdeclast_si128(x[i], k[R]);
        // Undoes the chaining after the cipher rounds: block 0 of the group takes the last
        // ciphertext of the group before, or the IV, and the others take their neighbour in `c`.
        if (iv) {
            x[0] = _mm_xor_si128(x[0], prev);
            VT_UNROLL
            for (int i = 1; i < 8; ++i)
                x[i] = _mm_xor_si128(x[i], c[i - 1]);
            prev = c[7];
        }
        VT_UNROLL
        for (int i = 0; i < 8; ++i)
            store128(out + i * kBlock, x[i]);
    }
    for (; blocks; --blocks, in += kBlock, out += kBlock) {
        // Kept in a register because the store below may overwrite it in memory when decrypting in
        // place.
        const __m128i c = load128(in);
        __m128i x = _mm_xor_si128(c, k[0]);
        VT_UNROLL
        for (int r = 1; r < R; ++r)
            x = _mm_aesdec_si128(x, k[r]);
        x = _mm_aesdeclast_si128(x, k[R]);
        if (iv) {
            x = _mm_xor_si128(x, prev);
            prev = c;
        }
        store128(out, x);
    }
}

#define VT_VAES_TARGET __attribute__((target("aes,sse2,avx2,avx512f,vaes")))

// CBC (or ECB, without `iv`) decryption on the 512-bit AES instructions, four blocks a
// register and eight registers at a time; the fewer than 32 blocks left go to decryptNi. Every
// ciphertext block stays in registers until the plaintext before it is written, so the output
// may be the input here too.
template <int R>
VT_VAES_TARGET void decryptVaes(const unsigned char (*roundKeys)[16], const unsigned char *in,
                                unsigned char *out, uint64_t blocks, const unsigned char *iv) {
    __m512i k[R + 1];
    // Each round key is repeated in all four lanes, so one instruction applies it to four blocks.
    VT_UNROLL
    for (int r = 0; r <= R; ++r)
        k[r] = _mm512_maskz_broadcast_i32x4(0xffff, load128(roundKeys[r]));
    // The ciphertext block in front of the next group sits in the top lane. (The zero-masked
    // forms of the lane moves here and below leave no lane undefined.)
    __m512i prev = _mm512_maskz_broadcast_i32x4(0xf000, iv ? load128(iv) : _mm_setzero_si128());
    for (; blocks >= 32; blocks -= 32, in += 32 * kBlock, out += 32 * kBlock) {
        __m512i c[8], x[8];
        VT_UNROLL
        for (int i = 0; i < 8; ++i) {
            c[i] = _mm512_loadu_si512(in + i * 64);
            x[i] = _mm512_xor_si512(c[i], k[0]);
        }
        VT_UNROLL
        for (int r = 1; r < R; ++r)
            VT_UNROLL
        for (int i = 0; i < 8; ++i)
            x[i] = _mm512_aesdec_epi128(x[i], k[r]);
        VT_UNROLL
        for (int i = 0; i < 8; ++i)
            x[i] = _mm512_aesdeclast_epi128(x[i], k[R]);
        if (iv) {
            // Each block's chain value is the ciphertext block before it: the register shifted
            // up a lane, the lane below filled from the register before.
            x[0] = _mm512_xor_si512(x[0], _mm512_maskz_alignr_epi64(0xff, c[0], prev, 6));
            // With c[0] holding blocks 0 to 3 and c[1] blocks 4 to 7, an offset of 6 quadwords
            // picks block 3 from the first and 4, 5 and 6 from the second: the chain values of
            // blocks 4 to 7.
            VT_UNROLL
            for (int i = 1; i < 8; ++i)
                x[i] = _mm512_xor_si512(x[i], _mm512_maskz_alignr_epi64(0xff, c[i], c[i - 1], 6));
            // Only the top lane, the last block of the group, is used later.
            prev = c[7];
        }
        VT_UNROLL
        for (int i = 0; i < 8; ++i)
            _mm512_storeu_si512(out + i * 64, x[i]);
    }
    if (blocks == 0)
        return;
    // decryptNi takes its IV from memory, so the top lane of `prev` is stored first. In ECB it
    // gets null instead, as a pointer would switch chaining on.
    unsigned char chain[16];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(chain), _mm512_maskz_extracti32x4_epi32(0xf, prev, 3));
    decryptNi<R>(roundKeys, in, out, blocks, iv ? chain : nullptr);
}

#undef VT_VAES_TARGET

// InvMixColumns of one round key, for the equivalent inverse cipher.
VT_AES_TARGET void inverseMixNi(unsigned char key[16]) {
    store128(key, _mm_aesimc_si128(load128(key)));
}

#undef VT_UNROLL
#undef VT_AES_TARGET

// The explicit initialisation is there for calls that come before the program's constructors have
// run, such as from a static object.
bool detectAesNi() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse2");
}

// Plain AES instructions are required as well, because decryptVaes leaves its remaining blocks to
// decryptNi.
bool detectVaes() {
    return detectAesNi() && platform::cpuHasAvx512Aes();
}

#else

// Lets cpuAes and hardwareNow be written once for all platforms; here they always lead to the
// portable code.
bool detectAesNi() {
    return false;
}

#endif

// The function-local static makes detection run once, and its initialisation is thread-safe by the
// language rules.
bool cpuAes() {
    static const bool has = detectAesNi();
    return has;
}

#ifdef VANTREL_AES_X86
bool cpuVaes() {
    static const bool has = detectVaes();
    return has;
}
#endif

// One switch for all cipher objects in the process. Relaxed order is enough: it guards no other
// data, and both paths compute the same result.
std::atomic<bool> g_hardwareAllowed{true};

// Asked again at each operation, not remembered per object. A change between init and the data is
// harmless, since both paths read the same round key bytes.
bool hardwareNow() {
    return g_hardwareAllowed.load(std::memory_order_relaxed) && cpuAes();
}

// InvMixColumns of one round key on the portable tables: Td[k][S[x]] is the InvMixColumns
// column of x entering at row k.
void inverseMixPortable(unsigned char key[16]) {
    // The S-box lookup cancels the inverse S-box built into Td. A zero byte goes to 0x63 and back
    // to 0, adding nothing to the column, as the linear step requires.
    for (int c = 0; c < 4; ++c) {
        const uint32_t w = load32le(key + 4 * c);
        const uint32_t v = kT.td[0][kT.sbox[b0(w)]] ^ kT.td[1][kT.sbox[b1(w)]] ^
                           kT.td[2][kT.sbox[b2(w)]] ^ kT.td[3][kT.sbox[b3(w)]];
        store32le(key + 4 * c, v);
    }
}

} // namespace

Rijndael2::Rijndael2() = default;

Rijndael2::~Rijndael2() {
    check();
    // The round keys are as secret as the key, which can be worked back from them, so they are
    // cleared with the object.
    wipe(m_roundKeys, sizeof m_roundKeys);
    wipe(m_iv, sizeof m_iv);
    m_magic = 0;
}

void Rijndael2::check() const {
    platform::verifyCheckByte(m_magic, kCheckByte, "Rijndael2");
}

// Copies exactly 16 bytes; null keeps the current IV. Chunked encryption also writes m_iv, so an
// object reused after it needs a new call to start from a chosen IV.
void Rijndael2::setIV(const unsigned char *iv) {
    check();
    if (iv)
        std::memcpy(m_iv, iv, sizeof m_iv);
}

void Rijndael2::getIV(unsigned char out[16]) const {
    check();
    std::memcpy(out, m_iv, sizeof m_iv);
}

// Stored unchecked: a scheme outside 0 to 4 shows up later, as a failure of encryptPaddedInto.
void Rijndael2::setPaddingScheme(int32_t scheme) {
    check();
    m_paddingScheme = scheme;
}

int32_t Rijndael2::getPaddingScheme() const {
    check();
    return m_paddingScheme;
}

// Takes effect in decryptInto, on the finished plaintext before its pad is removed; the raw and
// unfinished chunk results stay unswapped.
void Rijndael2::setByteSwap(bool swap) {
    check();
    m_byteSwap = swap;
}

bool Rijndael2::setEcbMode() {
    check();
    m_mode = kModeEcb;
    return true;
}

bool Rijndael2::setCbcMode() {
    check();
    m_mode = kModeCbc;
    return true;
}

// This class runs ECB and CBC only; modes 3 and 4 are refused and the current mode stays.
bool Rijndael2::setMode3() {
    check();
    return false;
}

bool Rijndael2::setMode4() {
    check();
    return false;
}

// Rounds up to a real AES length and returns it: 160 gives 192, 193 gives 256, and zero or a
// negative number gives 128. The round keys stay as they are until the next init.
int32_t Rijndael2::setKeyLength(int32_t bits) {
    check();
    if (bits >= 193)
        m_keySize = 2;
    else if (bits < 129)
        m_keySize = 0;
    else
        m_keySize = 1;
    return getKeyLength();
}

int32_t Rijndael2::getKeyLength() const {
    check();
    return 128 + 64 * m_keySize;
}

int32_t Rijndael2::getMode() const {
    check();
    return m_mode;
}

// Says what the processor can do, whatever setHardwareAllowed was told; usesHardware combines
// both.
bool Rijndael2::cpuHasAesNi() {
    return cpuAes();
}

void Rijndael2::setHardwareAllowed(bool allowed) {
    g_hardwareAllowed.store(allowed, std::memory_order_relaxed);
}

bool Rijndael2::usesHardware() {
    return hardwareNow();
}

// Expands the key for one direction and returns 0, or an error code. m_initialised is cleared
// first and set last, so after a failure the block methods refuse to run with old or half-made
// keys.
int32_t Rijndael2::init(int32_t mode, int32_t direction) {
    check();
    // Always the longest key length is fetched; the schedule then uses the first 16, 24 or 32
    // bytes. Each return below wipes this copy.
    unsigned char key[32];
    copyKeyInto(key, sizeof key);
    m_initialised = false;
    if (mode != kModeEcb && mode != kModeCbc) {
        wipe(key, sizeof key);
        return kBadMode;
    }
    if (direction != kEncrypt && direction != kDecrypt) {
        wipe(key, sizeof key);
        return kBadDirection;
    }
    m_mode = mode;
    m_direction = direction;
    // Keeps the schedule inside the 60 words of `w`; a larger size index would run past them.
    if (m_keySize < 0 || m_keySize > 2) {
        wipe(key, sizeof key);
        return kBadKeySize;
    }
    // The key length in words: 4, 6 or 8, which gives 10, 12 or 14 rounds and 44, 52 or 60 words.
    const int nk = 4 + 2 * m_keySize;
    m_rounds = nk + 6;

    // FIPS-197 section 5.2 on 4-byte words.
    unsigned char w[60][4];
    const int words = 4 * (m_rounds + 1);
    std::memcpy(w, key, static_cast<size_t>(4 * nk));
    uint8_t rcon = 1;
    for (int i = nk; i < words; ++i) {
        unsigned char t[4];
        std::memcpy(t, w[i - 1], 4);
        if (i % nk == 0) {
            // Saved because t[0] is overwritten before the rotation needs it for t[3].
            const unsigned char first = t[0];
            t[0] = static_cast<unsigned char>(kT.sbox[t[1]] ^ rcon);
            t[1] = kT.sbox[t[2]];
            t[2] = kT.sbox[t[3]];
            t[3] = kT.sbox[first];
            // Doubled in the field, not shifted: AES-128 uses ten constants, and after 0x80 come
            // 0x1b and 0x36.
            rcon = gmul(rcon, 2);
        } else if (nk > 6 && i % nk == 4) {
            // Only AES-256, with nk = 8, gets this extra substitution, halfway between two rotated
            // words: at i = 12, 20 and so on.
            for (unsigned char &b : t)
                b = kT.sbox[b];
        }
        for (int j = 0; j < 4; ++j)
            w[i][j] = static_cast<unsigned char>(w[i - nk][j] ^ t[j]);
    }
    std::memcpy(m_roundKeys, w, static_cast<size_t>(16 * (m_rounds + 1)));

    if (direction == kDecrypt) {
        // The equivalent inverse cipher (FIPS-197 section 5.3.5): keys in reverse order and
        // the inner ones through InvMixColumns.
        for (int r = 0; r <= m_rounds; ++r)
            std::memcpy(m_roundKeys[r], w[4 * (m_rounds - r)], 16);
        // The first and last keys stay as they are, since they are added outside the rounds that
        // contain InvMixColumns.
        for (int r = 1; r < m_rounds; ++r) {
#ifdef VANTREL_AES_X86
            if (hardwareNow()) {
                inverseMixNi(m_roundKeys[r]);
                continue;
            }
#endif
            inverseMixPortable(m_roundKeys[r]);
        }
    }
    wipe(w, sizeof w);
    wipe(key, sizeof key);
    m_initialised = true;
    return 0;
}

// Picks the fastest routine for whole blocks. Checks neither direction nor initialisation, so
// callers must have done so, and leaves `iv` unchanged, so carrying the chain on is the caller's
// part.
void Rijndael2::encryptBlocks(const unsigned char *in, unsigned char *out, uint64_t blocks,
                              const unsigned char *iv) const {
    if (blocks == 0)
        return;
#ifdef VANTREL_AES_X86
    if (hardwareNow()) {
        switch (m_rounds) {
        case 10:
            encryptNi<10>(m_roundKeys, in, out, blocks, iv);
            return;
        case 12:
            encryptNi<12>(m_roundKeys, in, out, blocks, iv);
            return;
        // After a successful init m_rounds is 10, 12 or 14, so this case is AES-256.
        default:
            encryptNi<14>(m_roundKeys, in, out, blocks, iv);
            return;
        }
    }
#endif
    PortableKeys k;
    loadKeys(k, m_roundKeys, m_rounds);
    encryptPortable(k, in, out, blocks, iv);
    // The local copy of the round keys must not stay behind on the stack.
    wipe(&k, sizeof k);
}

void Rijndael2::decryptBlocks(const unsigned char *in, unsigned char *out, uint64_t blocks,
                              const unsigned char *iv) const {
    if (blocks == 0)
        return;
#ifdef VANTREL_AES_X86
    // Below 32 blocks decryptVaes would not complete a single group. Of 100 blocks it handles 96
    // itself and passes 4 to decryptNi.
    if (hardwareNow() && blocks >= 32 && cpuVaes()) {
        switch (m_rounds) {
        case 10:
            decryptVaes<10>(m_roundKeys, in, out, blocks, iv);
            return;
        case 12:
            decryptVaes<12>(m_roundKeys, in, out, blocks, iv);
            return;
        default:
            decryptVaes<14>(m_roundKeys, in, out, blocks, iv);
            return;
        }
    }
    if (hardwareNow()) {
        switch (m_rounds) {
        case 10:
            decryptNi<10>(m_roundKeys, in, out, blocks, iv);
            return;
        case 12:
            decryptNi<12>(m_roundKeys, in, out, blocks, iv);
            return;
        default:
            decryptNi<14>(m_roundKeys, in, out, blocks, iv);
            return;
        }
    }
#endif
    PortableKeys k;
    loadKeys(k, m_roundKeys, m_rounds);
    decryptPortable(k, in, out, blocks, iv);
    wipe(&k, sizeof k);
}

// Counts in bits and returns the bits processed; a rest below one block is left alone, so 300 bits
// give 256. In CBC each call starts from m_iv and does not advance it, so two calls do not chain
// by themselves.
int64_t Rijndael2::blockEncrypt(const unsigned char *in, int64_t bits, unsigned char *out) {
    check();
    if (!m_initialised)
        return kNotInitialised;
    if (m_direction != kEncrypt)
        return kWrongDirection;
    if (!in || !out || bits <= 0)
        return 0;
    const uint64_t blocks = static_cast<uint64_t>(bits) / 128;
    encryptBlocks(in, out, blocks, m_mode == kModeCbc ? m_iv : nullptr);
    return static_cast<int64_t>(blocks * 128);
}

int64_t Rijndael2::blockDecrypt(const unsigned char *in, int64_t bits, unsigned char *out) {
    check();
    if (!m_initialised)
        return kNotInitialised;
    if (m_direction != kDecrypt)
        return kWrongDirection;
    if (!in || !out || bits <= 0)
        return 0;
    const uint64_t blocks = static_cast<uint64_t>(bits) / 128;
    decryptBlocks(in, out, blocks, m_mode == kModeCbc ? m_iv : nullptr);
    return static_cast<int64_t>(blocks * 128);
}

int64_t Rijndael2::encryptWithIv(const unsigned char *in, int64_t bits, unsigned char *out,
                                 DataBuffer &iv, bool continueChain) {
    check();
    // A short IV is filled up with zeros in the caller's buffer: 5 bytes keep their values and
    // become 21, of which the first 16 count.
    if (iv.getSize() < kBlock) {
        const unsigned char zeros[16] = {};
        iv.append(zeros, sizeof zeros);
    }
    // With continueChain the run starts from m_iv and `iv` is ignored. The new chaining value is
    // not stored in `iv`; EasyCrypt's keepChain does that from the output.
    if (!continueChain)
        std::memcpy(m_iv, iv.getData2(), sizeof m_iv);
    return blockEncrypt(in, bits, out);
}

// The conditions of blockDecrypt are tested here first, so that `chain` stays untouched when
// nothing is decrypted.
int64_t Rijndael2::decryptWithIv(const unsigned char *in, int64_t bits, unsigned char *out,
                                 unsigned char chain[16], bool continueChain) {
    check();
    if (!m_initialised)
        return kNotInitialised;
    if (m_direction != kDecrypt)
        return kWrongDirection;
    if (!in || !out || bits <= 0)
        return 0;
    const uint64_t blocks = static_cast<uint64_t>(bits) / 128;
    // Without this return, blocks - 1 would wrap round and the copy of the last block would read
    // far outside the input.
    if (blocks == 0)
        return 0;
    if (m_mode == kModeEcb) {
        decryptBlocks(in, out, blocks, nullptr);
    } else {
        unsigned char start[16], last[16];
        std::memcpy(start, continueChain ? m_iv : chain, sizeof start);
        // Saved before decrypting, because in-place output would overwrite the last ciphertext
        // block.
        std::memcpy(last, in + (blocks - 1) * kBlock, sizeof last);
        decryptBlocks(in, out, blocks, start);
        std::memcpy(chain, last, sizeof last);
    }
    return static_cast<int64_t>(blocks * 128);
}

// Encrypts in two runs, whole blocks and padded tail, to avoid copying the input. `out` is cleared
// first, so it must not be the input buffer. Without initFirst the keys of the earlier chunks are
// used again.
bool Rijndael2::encryptPaddedInto(const DataBuffer &in, DataBuffer &out, bool initFirst) {
    out.clear();
    if (m_paddingScheme < 0 || m_paddingScheme > 4)
        return false;
    if (initFirst && init(m_mode, kEncrypt) != 0)
        return false;
    if (!m_initialised || m_direction != kEncrypt)
        return false;
    const uint32_t size = in.getSize();
    // 20 bytes split into 16 and a tail of 4. For 32 bytes the tail is empty, and the pad alone
    // makes the last block.
    const uint32_t whole = size / kBlock * kBlock;
    // Only the last partial block is padded, in a copy of its own; the rest is encrypted
    // straight from the caller's buffer.
    DataBuffer tail;
    if (size > whole)
        tail.append(in.getData2() + whole, size - whole);
    if (!tail.appendPadding(m_paddingScheme) || tail.getSize() % kBlock != 0) {
        wipeBuffer(tail);
        return false;
    }
    // Added in 64 bits, because a size just under 4 GiB would wrap round to a tiny capacity in 32.
    const uint64_t capacity = static_cast<uint64_t>(size) + 32;
    if (capacity > 0xffffffffull || !out.ensureCapacity(static_cast<uint32_t>(capacity))) {
        wipeBuffer(tail);
        return false;
    }
    unsigned char *o = out.getData2();
    const bool cbc = m_mode == kModeCbc;
    encryptBlocks(in.getData2(), o, whole / kBlock, cbc ? m_iv : nullptr);
    // Joins the two runs into one chain: the tail follows the last ciphertext block just written,
    // or the IV when there was no whole block.
    const unsigned char *chain = whole ? o + whole - kBlock : m_iv;
    encryptBlocks(tail.getData2(), o + whole, tail.getSize() / kBlock, cbc ? chain : nullptr);
    out.setDataSize(whole + tail.getSize());
    wipeBuffer(tail);
    return true;
}

DataBuffer *Rijndael2::encryptPadded(const DataBuffer &in, bool initFirst) {
    auto *out = new DataBuffer();
    if (!encryptPaddedInto(in, *out, initFirst)) {
        delete out;
        return nullptr;
    }
    return out;
}

DataBuffer *Rijndael2::encryptBuffer(const DataBuffer &in) {
    check();
    // Empty input gives an empty buffer without a pad, and decryptBuffer turns that back into
    // empty. Null is kept for failure.
    if (in.getSize() == 0)
        return new DataBuffer();
    return encryptPadded(in, true);
}

// The shared core of decryption. A null `chain` means start from m_iv, a null `next` means the new
// chain is not wanted, and `finish` asks for the byte swap and pad removal. Both pointers may name
// one array, since the start value is copied before `next` is written.
bool Rijndael2::decryptInto(const DataBuffer &in, DataBuffer &out, const unsigned char *chain,
                            unsigned char *next, bool finish) {
    out.clear();
    const uint32_t size = in.getSize();
    if (size == 0 || size % kBlock != 0 || !m_initialised || m_direction != kDecrypt)
        return false;
    const uint64_t capacity = static_cast<uint64_t>(size) + 32;
    if (capacity > 0xffffffffull || !out.ensureCapacity(static_cast<uint32_t>(capacity)))
        return false;
    const uint64_t blocks = size / kBlock;
    unsigned char start[16], last[16];
    const bool cbc = m_mode == kModeCbc;
    if (cbc) {
        std::memcpy(start, chain ? chain : m_iv, sizeof start);
        std::memcpy(last, in.getData2() + size - kBlock, sizeof last);
    }
    decryptBlocks(in.getData2(), out.getData2(), blocks, cbc ? start : nullptr);
    out.setDataSize(size);
    if (cbc && next)
        std::memcpy(next, last, sizeof last);
    if (!finish)
        return true;
    // The swap comes first, as the pad is looked for in the swapped bytes.
    if (m_byteSwap)
        out.byteSwap4321();
    if (!removePad(out, m_paddingScheme)) {
        // Plaintext with a bad pad is wiped, so the caller does not receive it.
        wipeBuffer(out);
        return false;
    }
    return true;
}

bool Rijndael2::encryptBufferInto(const DataBuffer &in, DataBuffer &out) {
    check();
    if (in.getSize() == 0) {
        out.clear();
        return true;
    }
    return encryptPaddedInto(in, out, true);
}

bool Rijndael2::decryptBufferInto(const DataBuffer &in, DataBuffer &out) {
    check();
    // Cleared before `in` is read, so the two must be different buffers.
    out.clear();
    if (in.getSize() == 0)
        return true;
    if (init(m_mode, kDecrypt) != 0)
        return false;
    return decryptInto(in, out, nullptr, nullptr, true);
}

DataBuffer *Rijndael2::decryptBuffer(const DataBuffer &in) {
    check();
    if (in.getSize() == 0)
        return new DataBuffer();
    if (init(m_mode, kDecrypt) != 0)
        return nullptr;
    auto *out = new DataBuffer();
    if (!decryptInto(in, *out, nullptr, nullptr, true)) {
        delete out;
        return nullptr;
    }
    return out;
}

bool Rijndael2::encryptData(const DataBuffer &in, DataBuffer &out) {
    check();
    // Unlike encryptBufferInto, empty input leaves `out` as it was. The result is built in a
    // buffer of its own, so `out` may also be the input.
    if (in.getSize() == 0)
        return true;
    DataBuffer *result = encryptPadded(in, true);
    if (!result) {
        out.clear();
        return false;
    }
    out.takeBuffer(*result);
    delete result;
    return true;
}

bool Rijndael2::decryptData(const DataBuffer &in, DataBuffer &out) {
    check();
    if (in.getSize() == 0)
        return true;
    if (init(m_mode, kDecrypt) != 0) {
        out.clear();
        return false;
    }
    DataBuffer result;
    const bool ok = decryptInto(in, result, nullptr, nullptr, true);
    // Done on failure too: decryptInto has then cleared or wiped the result, so no old content
    // stays in `out`.
    out.takeBuffer(result);
    return ok;
}

bool Rijndael2::decryptDataRaw(const DataBuffer &in, DataBuffer &out) {
    check();
    if (in.getSize() == 0)
        return true;
    if (init(m_mode, kDecrypt) != 0) {
        out.clear();
        return false;
    }
    DataBuffer result;
    // Without the finishing step the pad stays on and the byte swap is skipped, so the result is
    // as long as the input.
    const bool ok = decryptInto(in, result, nullptr, nullptr, false);
    out.takeBuffer(result);
    return ok;
}

// Adds and removes no pad: it processes the blocks within the padded length and copies the logical
// length. With `allocate` the output is sized here; without it `out` must already have room, and
// may share the input's memory.
bool Rijndael2::cipherDataCore(const CipherData &in, CipherData &out, bool encrypt, bool allocate) {
    if (in.getLength() == 0) {
        if (allocate)
            out.clear();
        return true;
    }
    const int32_t padded = in.getPaddedLength();
    const unsigned char *src = in.getData();
    if (!src || padded <= 0 || in.getLength() < 0) {
        out.setLength(0);
        return false;
    }
    if (init(m_mode, encrypt ? kEncrypt : kDecrypt) != 0)
        return false;
    if (allocate) {
        if (!out.allocate(padded))
            return false;
    } else if (!out.getData() || out.getPaddedLength() < padded) {
        out.setLength(0);
        return false;
    }
    unsigned char *dst = out.getData();
    const uint64_t blocks = static_cast<uint64_t>(padded) / kBlock;
    const unsigned char *iv = m_mode == kModeCbc ? m_iv : nullptr;
    if (encrypt)
        encryptBlocks(src, dst, blocks, iv);
    else
        decryptBlocks(src, dst, blocks, iv);
    // A padded length that is no whole number of blocks leaves a tail that is not processed.
    const uint64_t done = blocks * kBlock;
    // A padded length of 40 has 2 blocks, and the last 8 bytes are zeroed so that nothing stale
    // remains. When working in place they stay as they were.
    if (done < static_cast<uint64_t>(padded) && dst != src)
        std::memset(dst + done, 0, static_cast<size_t>(padded - static_cast<int32_t>(done)));
    if (blocks == 0) {
        out.setLength(0);
        return false;
    }
    out.setLength(in.getLength());
    return true;
}

bool Rijndael2::encryptCipherData(const CipherData &in, CipherData &out) {
    check();
    return cipherDataCore(in, out, true, true);
}

bool Rijndael2::decryptCipherData(const CipherData &in, CipherData &out) {
    check();
    return cipherDataCore(in, out, false, true);
}

bool Rijndael2::encryptCipherDataInto(const CipherData &in, CipherData &out) {
    check();
    return cipherDataCore(in, out, true, false);
}

bool Rijndael2::decryptCipherDataInto(const CipherData &in, CipherData &out) {
    check();
    return cipherDataCore(in, out, false, false);
}

CryptHeader &Rijndael2::fillHeader(CryptHeader &header) {
    check();
    // A fresh header: the magic, format 1, zero plain length and reserved fields.
    header = CryptHeader();
    header.algorithm = CryptHeader::kAlgorithmAes;
    // applyHeader reads this back: 1 is ECB, and any other value becomes CBC.
    header.mode = m_mode == kModeEcb ? 1 : 0;
    header.keyBits = static_cast<uint32_t>(getKeyLength());
    return header;
}

void Rijndael2::applyHeader(const CryptHeader &header) {
    check();
    const uint32_t bits = header.keyBits;
    // Limited before the cast: a value such as 0x80000000 would turn negative and select 128 bits,
    // whereas the limit selects 256.
    setKeyLength(bits > 0x7fffffffu ? 0x7fffffff : static_cast<int32_t>(bits));
    if (header.mode == 1)
        setEcbMode();
    else
        setCbcMode();
}

// Starts a run and must come before Next and Last, as it sets up the keys and clears m_chunkData,
// which records that data has gone through. Chunks must be whole blocks, since only Last pads.
DataBuffer *Rijndael2::encryptChunkFirst(const DataBuffer &in) {
    check();
    m_chunkData = false;
    if (init(m_mode, kEncrypt) != 0)
        return nullptr;
    if (in.getSize() == 0)
        return new DataBuffer();
    if (in.getSize() % kBlock != 0)
        return nullptr;
    DataBuffer *out = newResult(in.getSize());
    if (!out)
        return nullptr;
    DataBuffer iv;
    const int64_t bits = static_cast<int64_t>(in.getSize()) * 8;
    // The chain starts from m_iv, so the local `iv` is a mere placeholder. The caller takes the
    // next chaining value from the last 16 bytes returned.
    if (encryptWithIv(in.getData2(), bits, out->getData2(), iv, true) < 1) {
        delete out;
        return nullptr;
    }
    out->setDataSize(in.getSize());
    m_chunkData = true;
    return out;
}

// Expects the last 16 ciphertext bytes of the previous chunk in `iv`. An empty chunk changes
// nothing and keeps the run at the same point.
DataBuffer *Rijndael2::encryptChunkNext(const DataBuffer &in, DataBuffer &iv) {
    check();
    if (in.getSize() == 0)
        return new DataBuffer();
    if (in.getSize() % kBlock != 0)
        return nullptr;
    DataBuffer *out = newResult(in.getSize());
    if (!out)
        return nullptr;
    const int64_t bits = static_cast<int64_t>(in.getSize()) * 8;
    // Before any data the chain is still at the cipher's IV, whatever the caller holds.
    if (encryptWithIv(in.getData2(), bits, out->getData2(), iv, !m_chunkData) < 1) {
        delete out;
        return nullptr;
    }
    out->setDataSize(in.getSize());
    m_chunkData = true;
    return out;
}

DataBuffer *Rijndael2::encryptChunkLast(const DataBuffer &in, DataBuffer &iv) {
    check();
    // After data an empty last chunk still carries the pad, as one-shot encryption would.
    if (in.getSize() == 0 && !m_chunkData)
        return new DataBuffer();
    if (in.getSize() == 0 && (!m_initialised || m_direction != kEncrypt))
        return nullptr;
    if (iv.getSize() < kBlock) {
        const unsigned char zeros[16] = {};
        iv.append(zeros, sizeof zeros);
    }
    // encryptPaddedInto starts from m_iv, so the carried chain has to be put there. If no data
    // came before, the cipher's IV is still the right start.
    if (m_chunkData)
        std::memcpy(m_iv, iv.getData2(), sizeof m_iv);
    // No new init: the keys made by the first chunk are still in place. The chunk may have any
    // length, as the pad completes it.
    return encryptPadded(in, false);
}

// Fills `chain` with the last ciphertext block for the next call. A pad is not looked for, so the
// caller must keep the final data for decryptChunkLast, as EasyCrypt's loop does.
DataBuffer *Rijndael2::decryptChunkFirst(const DataBuffer &in, unsigned char chain[16]) {
    check();
    m_chunkData = false;
    if (init(m_mode, kDecrypt) != 0)
        return nullptr;
    if (in.getSize() == 0)
        return new DataBuffer();
    auto *out = new DataBuffer();
    if (!decryptInto(in, *out, nullptr, chain, false)) {
        delete out;
        return nullptr;
    }
    m_chunkData = true;
    return out;
}

DataBuffer *Rijndael2::decryptChunkNext(const DataBuffer &in, unsigned char chain[16]) {
    check();
    if (in.getSize() == 0)
        return new DataBuffer();
    auto *out = new DataBuffer();
    // Until data has gone through, the chain starts from m_iv and the content of `chain` is
    // ignored; it is filled afterwards in either case.
    if (!decryptInto(in, *out, m_chunkData ? chain : nullptr, chain, false)) {
        delete out;
        return nullptr;
    }
    m_chunkData = true;
    return out;
}

DataBuffer *Rijndael2::decryptChunkLast(const DataBuffer &in, unsigned char chain[16]) {
    check();
    if (in.getSize() == 0) {
        // The pad went out with an earlier chunk unchecked: that cannot be reported as good.
        if (m_chunkData && (m_paddingScheme == 0 || m_paddingScheme == 1))
            return nullptr;
        return new DataBuffer();
    }
    auto *out = new DataBuffer();
    // The only chunk step that swaps bytes and removes the pad. It leaves m_chunkData set, so the
    // next message must begin with decryptChunkFirst.
    if (!decryptInto(in, *out, m_chunkData ? chain : nullptr, chain, true)) {
        delete out;
        return nullptr;
    }
    return out;
}

} // namespace vantrel
