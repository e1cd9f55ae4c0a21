// SHA-1, SHA-256, SHA-384 and SHA-512 as FIPS 180-2 (Secure Hash Standard) defines them.
#include "crypto/hashes/ShaContext.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Turns on the code built on the processor's SHA instructions. Without it detectShaExtensions
// answers false and the portable compressions do all the work.
#define VANTREL_SHA_X86 1
#endif

namespace vantrel {

namespace {

// Builds the word from single bytes, so the result depends neither on the host's byte order nor on
// the alignment of `p`: the bytes 12 34 56 78 give 0x12345678. The cast comes before the shift
// because a byte of 0x80 or more shifted by 24 would not fit in a signed int.
inline uint32_t load32be(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

inline void store32be(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// The first four bytes are the high half, which keeps the whole value big-endian like its two
// parts.
inline uint64_t load64be(const unsigned char *p) {
    return static_cast<uint64_t>(load32be(p)) << 32 | load32be(p + 4);
}

inline void store64be(unsigned char *p, uint64_t v) {
    store32be(p, static_cast<uint32_t>(v >> 32));
    store32be(p + 4, static_cast<uint32_t>(v));
}

// The 64-bit words of SHA-384 and SHA-512 are kept as (high, low) halves in the context and
// worked on as whole 64-bit values.
inline uint64_t getPair(const uint32_t pair[2]) {
    // Element 0 is the high half. It is widened before the shift, since shifting a 32-bit value by
    // 32 is undefined.
    return static_cast<uint64_t>(pair[0]) << 32 | pair[1];
}

inline void setPair(uint32_t pair[2], uint64_t v) {
    pair[0] = static_cast<uint32_t>(v >> 32);
    pair[1] = static_cast<uint32_t>(v);
}

// `n` must be 1 to 31: with 0 the right shift would be by 32, which is undefined. The callers here
// pass 1, 5 and 30.
inline uint32_t rotl32(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

inline uint32_t rotr32(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

// As with the 32-bit rotations, a count of 0 is not allowed; the valid range here is 1 to 63.
inline uint64_t rotr64(uint64_t x, int n) {
    return (x >> n) | (x << (64 - n));
}

// Starting chaining words from the standard, in the order a, b, c and so on. reset copies them
// into the context, and a change to any of them changes the digests of that type.
constexpr uint32_t kSha1Init[5] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u, 0xc3d2e1f0u};
constexpr uint32_t kSha256Init[8] = {0x6a09e667u, 0xbb67ae85u, 0x3c6ef372u, 0xa54ff53au,
                                     0x510e527fu, 0x9b05688cu, 0x1f83d9abu, 0x5be0cd19u};
// SHA-384 differs from SHA-512 only in these starting words and in the shorter digest that final64
// writes; the compression is the same.
constexpr uint64_t kSha384Init[8] = {
    0xcbbb9d5dc1059ed8ull, 0x629a292a367cd507ull, 0x9159015a3070dd17ull, 0x152fecd8f70e5939ull,
    0x67332667ffc00b31ull, 0x8eb44a8768581511ull, 0xdb0c2e0d64f98fa7ull, 0x47b5481dbefa4fa4ull};
constexpr uint64_t kSha512Init[8] = {
    0x6a09e667f3bcc908ull, 0xbb67ae8584caa73bull, 0x3c6ef372fe94f82bull, 0xa54ff53a5f1d36f1ull,
    0x510e527fade682d1ull, 0x9b05688c2b3e6c1full, 0x1f83d9abfb41bd6bull, 0x5be0cd19137e2179ull};

// SHA-1's round functions: choose, parity and majority.
inline uint32_t sha1Ch(uint32_t b, uint32_t c, uint32_t d) {
    // Takes the bit of c where b is 1 and the bit of d where b is 0, without needing the
    // complement of b. With b=1, c=0, d=1 it gives ((0 ^ 1) & 1) ^ 1 = 0, the bit of c.
    return ((c ^ d) & b) ^ d;
}

inline uint32_t sha1Parity(uint32_t b, uint32_t c, uint32_t d) {
    return b ^ c ^ d;
}

inline uint32_t sha1Maj(uint32_t b, uint32_t c, uint32_t d) {
    // A result bit is 1 when at least two of the three input bits are. With b=1, c=0, d=1 the
    // first term is 0 and the second is (1 | 0) & 1 = 1.
    return (b & c) | ((b | c) & d);
}

// One round: `e` receives the new working value, `b` is rotated in place; the caller shifts
// the roles of a..e for the next round.
#define VT_SHA1_ROUND(f, k, a, b, c, d, e, wi)                                                     \
    do {                                                                                           \
        e += rotl32(a, 5) + f(b, c, d) + (k) + (wi);                                               \
        b = rotl32(b, 30);                                                                         \
    } while (0)

// Four passes of five rounds make one 20-round stage.
#define VT_SHA1_STAGE(f, k, first)                                                                 \
    for (int i = (first); i < (first) + 20; i += 5) {                                              \
        VT_SHA1_ROUND(f, k, a, b, c, d, e, w[i]);                                                  \
        VT_SHA1_ROUND(f, k, e, a, b, c, d, w[i + 1]);                                              \
        VT_SHA1_ROUND(f, k, d, e, a, b, c, w[i + 2]);                                              \
        VT_SHA1_ROUND(f, k, c, d, e, a, b, w[i + 3]);                                              \
        VT_SHA1_ROUND(f, k, b, c, d, e, a, w[i + 4]);                                              \
    }

// The schedule recurrence reaches back three words; vectorised two words at a time it makes
// every load wait on a store still in flight, which halves the speed, so it stays scalar.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-vectorize")))
#endif
void sha1Compress(uint32_t state[5], const unsigned char block[64]) {
    // The schedule is expanded in full before the rounds, as the stage macro indexes it directly
    // by round number.
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = load32be(block + 4 * i);
    // Each new word mixes four earlier ones and rotates the result by one bit. Word 16, for
    // instance, comes from words 13, 8, 2 and 0.
    for (int i = 16; i < 80; ++i)
        w[i] = rotl32(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    // The rounds work on copies because the old chaining words are added back at the end. That
    // addition is what keeps the compression from being run backwards from its result.
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    // The stage macros use the locals a to e and w by name. Five rounds bring the five roles back
    // to where they began, so each 20-round stage can start again with a..e in plain order.
    VT_SHA1_STAGE(sha1Ch, 0x5a827999u, 0)
    VT_SHA1_STAGE(sha1Parity, 0x6ed9eba1u, 20)
    VT_SHA1_STAGE(sha1Maj, 0x8f1bbcdcu, 40)
    VT_SHA1_STAGE(sha1Parity, 0xca62c1d6u, 60)
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
}

#undef VT_SHA1_STAGE
#undef VT_SHA1_ROUND

// The same bit choice as sha1Ch: y where x is 1, z where x is 0.
inline uint32_t ch32(uint32_t x, uint32_t y, uint32_t z) {
    return (x & (y ^ z)) ^ z;
}

inline uint32_t maj32(uint32_t x, uint32_t y, uint32_t z) {
    return (x & y) | (z & (x | y));
}

// The two big sigmas mix working values inside a round and consist of rotations only, so no bit is
// lost.
inline uint32_t bigSigma0_256(uint32_t x) {
    return rotr32(x, 2) ^ rotr32(x, 13) ^ rotr32(x, 22);
}

inline uint32_t bigSigma1_256(uint32_t x) {
    return rotr32(x, 6) ^ rotr32(x, 11) ^ rotr32(x, 25);
}

// The small sigmas feed the message schedule. Their last term is a plain shift and not a rotation,
// and must stay so for the digest to match the standard.
inline uint32_t smallSigma0_256(uint32_t x) {
    return rotr32(x, 7) ^ rotr32(x, 18) ^ (x >> 3);
}

inline uint32_t smallSigma1_256(uint32_t x) {
    return rotr32(x, 17) ^ rotr32(x, 19) ^ (x >> 10);
}

// Word i of the message schedule, kept in a ring of 16.
inline uint32_t schedule256(uint32_t w[16], int i) {
    // Slot i & 15 still holds word i - 16, so += supplies the fourth term of the recurrence. Word
    // 16 is built in slot 0 from old word 0 plus terms of words 14, 9 and 1. Words must therefore
    // be asked for once each and in rising order: a second call for the same i of 16 or more would
    // add the terms again.
    if (i >= 16)
        w[i & 15] +=
            smallSigma1_256(w[(i - 2) & 15]) + w[(i - 7) & 15] + smallSigma0_256(w[(i - 15) & 15]);
    return w[i & 15];
}

// Changes only two of the eight working values: `d` becomes the next round's e and `h` the next
// round's a. The caller then passes the variables shifted by one place, which avoids moving the
// other six. t1 has to be taken first, because it needs the old `h`.
inline void round256(uint32_t a, uint32_t b, uint32_t c, uint32_t &d, uint32_t e, uint32_t f,
                     uint32_t g, uint32_t &h, uint32_t k, uint32_t wi) {
    const uint32_t t1 = h + bigSigma1_256(e) + ch32(e, f, g) + k + wi;
    d += t1;
    h = t1 + bigSigma0_256(a) + maj32(a, b, c);
}

void sha256Compress(uint32_t state[8], const unsigned char block[64]) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = load32be(block + 4 * i);
    // Copies of the chaining words; `state` itself must stay untouched until the rounds are done,
    // as its old values are added at the end.
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
#define w256(i) schedule256(w, i)
    // 64 rounds; each row shifts the roles of a..h by one.
    round256(a, b, c, d, e, f, g, h, 0x428a2f98u, w256(0));
    round256(h, a, b, c, d, e, f, g, 0x71374491u, w256(1));
    round256(g, h, a, b, c, d, e, f, 0xb5c0fbcfu, w256(2));
    round256(f, g, h, a, b, c, d, e, 0xe9b5dba5u, w256(3));
    round256(e, f, g, h, a, b, c, d, 0x3956c25bu, w256(4));
    round256(d, e, f, g, h, a, b, c, 0x59f111f1u, w256(5));
    round256(c, d, e, f, g, h, a, b, 0x923f82a4u, w256(6));
    round256(b, c, d, e, f, g, h, a, 0xab1c5ed5u, w256(7));
    // After eight rounds each variable is back in its first role, so the argument pattern repeats
    // from here. The round number, the constant and the row's rotation have to move together if
    // rows are ever edited.
    round256(a, b, c, d, e, f, g, h, 0xd807aa98u, w256(8));
    round256(h, a, b, c, d, e, f, g, 0x12835b01u, w256(9));
    round256(g, h, a, b, c, d, e, f, 0x243185beu, w256(10));
    round256(f, g, h, a, b, c, d, e, 0x550c7dc3u, w256(11));
    round256(e, f, g, h, a, b, c, d, 0x72be5d74u, w256(12));
    round256(d, e, f, g, h, a, b, c, 0x80deb1feu, w256(13));
    round256(c, d, e, f, g, h, a, b, 0x9bdc06a7u, w256(14));
    round256(b, c, d, e, f, g, h, a, 0xc19bf174u, w256(15));
    // From round 16 on the schedule overwrites the ring, word 16 taking the place of word 0. The
    // loaded message words are gone step by step after this, so earlier rounds cannot be repeated
    // from `w`.
    round256(a, b, c, d, e, f, g, h, 0xe49b69c1u, w256(16));
    round256(h, a, b, c, d, e, f, g, 0xefbe4786u, w256(17));
    round256(g, h, a, b, c, d, e, f, 0x0fc19dc6u, w256(18));
    round256(f, g, h, a, b, c, d, e, 0x240ca1ccu, w256(19));
    round256(e, f, g, h, a, b, c, d, 0x2de92c6fu, w256(20));
    round256(d, e, f, g, h, a, b, c, 0x4a7484aau, w256(21));
    round256(c, d, e, f, g, h, a, b, 0x5cb0a9dcu, w256(22));
    round256(b, c, d, e, f, g, h, a, 0x76f988dau, w256(23));
    round256(a, b, c, d, e, f, g, h, 0x983e5152u, w256(24));
    round256(h, a, b, c, d, e, f, g, 0xa831c66du, w256(25));
    round256(g, h, a, b, c, d, e, f, 0xb00327c8u, w256(26));
    round256(f, g, h, a, b, c, d, e, 0xbf597fc7u, w256(27));
    round256(e, f, g, h, a, b, c, d, 0xc6e00bf3u, w256(28));
    round256(d, e, f, g, h, a, b, c, 0xd5a79147u, w256(29));
    round256(c, d, e, f, g, h, a, b, 0x06ca6351u, w256(30));
    round256(b, c, d, e, f, g, h, a, 0x14292967u, w256(31));
    round256(a, b, c, d, e, f, g, h, 0x27b70a85u, w256(32));
    round256(h, a, b, c, d, e, f, g, 0x2e1b2138u, w256(33));
    round256(g, h, a, b, c, d, e, f, 0x4d2c6dfcu, w256(34));
    round256(f, g, h, a, b, c, d, e, 0x53380d13u, w256(35));
    round256(e, f, g, h, a, b, c, d, 0x650a7354u, w256(36));
    round256(d, e, f, g, h, a, b, c, 0x766a0abbu, w256(37));
    round256(c, d, e, f, g, h, a, b, 0x81c2c92eu, w256(38));
    round256(b, c, d, e, f, g, h, a, 0x92722c85u, w256(39));
    round256(a, b, c, d, e, f, g, h, 0xa2bfe8a1u, w256(40));
    round256(h, a, b, c, d, e, f, g, 0xa81a664bu, w256(41));
    round256(g, h, a, b, c, d, e, f, 0xc24b8b70u, w256(42));
    round256(f, g, h, a, b, c, d, e, 0xc76c51a3u, w256(43));
    round256(e, f, g, h, a, b, c, d, 0xd192e819u, w256(44));
    round256(d, e, f, g, h, a, b, c, 0xd6990624u, w256(45));
    round256(c, d, e, f, g, h, a, b, 0xf40e3585u, w256(46));
    round256(b, c, d, e, f, g, h, a, 0x106aa070u, w256(47));
    round256(a, b, c, d, e, f, g, h, 0x19a4c116u, w256(48));
    round256(h, a, b, c, d, e, f, g, 0x1e376c08u, w256(49));
    round256(g, h, a, b, c, d, e, f, 0x2748774cu, w256(50));
    round256(f, g, h, a, b, c, d, e, 0x34b0bcb5u, w256(51));
    round256(e, f, g, h, a, b, c, d, 0x391c0cb3u, w256(52));
    round256(d, e, f, g, h, a, b, c, 0x4ed8aa4au, w256(53));
    round256(c, d, e, f, g, h, a, b, 0x5b9cca4fu, w256(54));
    round256(b, c, d, e, f, g, h, a, 0x682e6ff3u, w256(55));
    round256(a, b, c, d, e, f, g, h, 0x748f82eeu, w256(56));
    round256(h, a, b, c, d, e, f, g, 0x78a5636fu, w256(57));
    round256(g, h, a, b, c, d, e, f, 0x84c87814u, w256(58));
    round256(f, g, h, a, b, c, d, e, 0x8cc70208u, w256(59));
    round256(e, f, g, h, a, b, c, d, 0x90befffau, w256(60));
    round256(d, e, f, g, h, a, b, c, 0xa4506cebu, w256(61));
    round256(c, d, e, f, g, h, a, b, 0xbef9a3f7u, w256(62));
    round256(b, c, d, e, f, g, h, a, 0xc67178f2u, w256(63));
#undef w256
    // The 64 rounds have brought a..h back to their own places, so each adds to the chaining word
    // it was loaded from. The sums wrap modulo 2^32 as the algorithm requires.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

// The 64-bit twins of ch32 and maj32; the logic is the same for each bit, only the width differs.
inline uint64_t ch64(uint64_t x, uint64_t y, uint64_t z) {
    return (x & (y ^ z)) ^ z;
}

inline uint64_t maj64(uint64_t x, uint64_t y, uint64_t z) {
    return (x & y) | (z & (x | y));
}

// These four sigmas have their own rotation and shift counts. They are not the 32-bit counts
// scaled up, so the two sets cannot be folded into one template without passing the counts in.
inline uint64_t bigSigma0_512(uint64_t x) {
    return rotr64(x, 28) ^ rotr64(x, 34) ^ rotr64(x, 39);
}

inline uint64_t bigSigma1_512(uint64_t x) {
    return rotr64(x, 14) ^ rotr64(x, 18) ^ rotr64(x, 41);
}

inline uint64_t smallSigma0_512(uint64_t x) {
    return rotr64(x, 1) ^ rotr64(x, 8) ^ (x >> 7);
}

inline uint64_t smallSigma1_512(uint64_t x) {
    return rotr64(x, 19) ^ rotr64(x, 61) ^ (x >> 6);
}

// Works like schedule256 with 64-bit words: the slot holds word i - 16 and gains the other three
// terms. Word 17, for example, lands in slot 1 from words 15, 10 and 2 and the old word 1. The
// same rule of one call per word, in rising order, applies.
inline uint64_t schedule512(uint64_t w[16], int i) {
    if (i >= 16)
        w[i & 15] +=
            smallSigma1_512(w[(i - 2) & 15]) + w[(i - 7) & 15] + smallSigma0_512(w[(i - 15) & 15]);
    return w[i & 15];
}

// The 64-bit form of round256, again writing only `d` and `h` and leaving the shift of roles to
// the order of the caller's arguments.
inline void round512(uint64_t a, uint64_t b, uint64_t c, uint64_t &d, uint64_t e, uint64_t f,
                     uint64_t g, uint64_t &h, uint64_t k, uint64_t wi) {
    const uint64_t t1 = h + bigSigma1_512(e) + ch64(e, f, g) + k + wi;
    d += t1;
    h = t1 + bigSigma0_512(a) + maj64(a, b, c);
}

// One compression shared by SHA-384 and SHA-512, on the chaining words held as pairs.
void sha512Compress(uint32_t state64[8][2], const unsigned char block[128]) {
    // Sixteen words of eight bytes take up the whole 128-byte block; later words replace them in
    // place.
    uint64_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = load64be(block + 8 * i);
    // The halves are joined once here, so the rounds run on whole 64-bit values and no carry
    // between halves has to be handled by hand.
    uint64_t a = getPair(state64[0]), b = getPair(state64[1]), c = getPair(state64[2]),
             d = getPair(state64[3]), e = getPair(state64[4]), f = getPair(state64[5]),
             g = getPair(state64[6]), h = getPair(state64[7]);
#define w512(i) schedule512(w, i)
    round512(a, b, c, d, e, f, g, h, 0x428a2f98d728ae22ull, w512(0));
    round512(h, a, b, c, d, e, f, g, 0x7137449123ef65cdull, w512(1));
    round512(g, h, a, b, c, d, e, f, 0xb5c0fbcfec4d3b2full, w512(2));
    round512(f, g, h, a, b, c, d, e, 0xe9b5dba58189dbbcull, w512(3));
    round512(e, f, g, h, a, b, c, d, 0x3956c25bf348b538ull, w512(4));
    round512(d, e, f, g, h, a, b, c, 0x59f111f1b605d019ull, w512(5));
    round512(c, d, e, f, g, h, a, b, 0x923f82a4af194f9bull, w512(6));
    round512(b, c, d, e, f, g, h, a, 0xab1c5ed5da6d8118ull, w512(7));
    round512(a, b, c, d, e, f, g, h, 0xd807aa98a3030242ull, w512(8));
    round512(h, a, b, c, d, e, f, g, 0x12835b0145706fbeull, w512(9));
    round512(g, h, a, b, c, d, e, f, 0x243185be4ee4b28cull, w512(10));
    round512(f, g, h, a, b, c, d, e, 0x550c7dc3d5ffb4e2ull, w512(11));
    round512(e, f, g, h, a, b, c, d, 0x72be5d74f27b896full, w512(12));
    round512(d, e, f, g, h, a, b, c, 0x80deb1fe3b1696b1ull, w512(13));
    round512(c, d, e, f, g, h, a, b, 0x9bdc06a725c71235ull, w512(14));
    round512(b, c, d, e, f, g, h, a, 0xc19bf174cf692694ull, w512(15));
    // Here too the ring starts to be overwritten at round 16, so each of the following rows
    // depends on the rows before it having run.
    round512(a, b, c, d, e, f, g, h, 0xe49b69c19ef14ad2ull, w512(16));
    round512(h, a, b, c, d, e, f, g, 0xefbe4786384f25e3ull, w512(17));
    round512(g, h, a, b, c, d, e, f, 0x0fc19dc68b8cd5b5ull, w512(18));
    round512(f, g, h, a, b, c, d, e, 0x240ca1cc77ac9c65ull, w512(19));
    round512(e, f, g, h, a, b, c, d, 0x2de92c6f592b0275ull, w512(20));
    round512(d, e, f, g, h, a, b, c, 0x4a7484aa6ea6e483ull, w512(21));
    round512(c, d, e, f, g, h, a, b, 0x5cb0a9dcbd41fbd4ull, w512(22));
    round512(b, c, d, e, f, g, h, a, 0x76f988da831153b5ull, w512(23));
    round512(a, b, c, d, e, f, g, h, 0x983e5152ee66dfabull, w512(24));
    round512(h, a, b, c, d, e, f, g, 0xa831c66d2db43210ull, w512(25));
    round512(g, h, a, b, c, d, e, f, 0xb00327c898fb213full, w512(26));
    round512(f, g, h, a, b, c, d, e, 0xbf597fc7beef0ee4ull, w512(27));
    round512(e, f, g, h, a, b, c, d, 0xc6e00bf33da88fc2ull, w512(28));
    round512(d, e, f, g, h, a, b, c, 0xd5a79147930aa725ull, w512(29));
    round512(c, d, e, f, g, h, a, b, 0x06ca6351e003826full, w512(30));
    round512(b, c, d, e, f, g, h, a, 0x142929670a0e6e70ull, w512(31));
    round512(a, b, c, d, e, f, g, h, 0x27b70a8546d22ffcull, w512(32));
    round512(h, a, b, c, d, e, f, g, 0x2e1b21385c26c926ull, w512(33));
    round512(g, h, a, b, c, d, e, f, 0x4d2c6dfc5ac42aedull, w512(34));
    round512(f, g, h, a, b, c, d, e, 0x53380d139d95b3dfull, w512(35));
    round512(e, f, g, h, a, b, c, d, 0x650a73548baf63deull, w512(36));
    round512(d, e, f, g, h, a, b, c, 0x766a0abb3c77b2a8ull, w512(37));
    round512(c, d, e, f, g, h, a, b, 0x81c2c92e47edaee6ull, w512(38));
    round512(b, c, d, e, f, g, h, a, 0x92722c851482353bull, w512(39));
    round512(a, b, c, d, e, f, g, h, 0xa2bfe8a14cf10364ull, w512(40));
    round512(h, a, b, c, d, e, f, g, 0xa81a664bbc423001ull, w512(41));
    round512(g, h, a, b, c, d, e, f, 0xc24b8b70d0f89791ull, w512(42));
    round512(f, g, h, a, b, c, d, e, 0xc76c51a30654be30ull, w512(43));
    round512(e, f, g, h, a, b, c, d, 0xd192e819d6ef5218ull, w512(44));
    round512(d, e, f, g, h, a, b, c, 0xd69906245565a910ull, w512(45));
    round512(c, d, e, f, g, h, a, b, 0xf40e35855771202aull, w512(46));
    round512(b, c, d, e, f, g, h, a, 0x106aa07032bbd1b8ull, w512(47));
    round512(a, b, c, d, e, f, g, h, 0x19a4c116b8d2d0c8ull, w512(48));
    round512(h, a, b, c, d, e, f, g, 0x1e376c085141ab53ull, w512(49));
    round512(g, h, a, b, c, d, e, f, 0x2748774cdf8eeb99ull, w512(50));
    round512(f, g, h, a, b, c, d, e, 0x34b0bcb5e19b48a8ull, w512(51));
    round512(e, f, g, h, a, b, c, d, 0x391c0cb3c5c95a63ull, w512(52));
    round512(d, e, f, g, h, a, b, c, 0x4ed8aa4ae3418acbull, w512(53));
    round512(c, d, e, f, g, h, a, b, 0x5b9cca4f7763e373ull, w512(54));
    round512(b, c, d, e, f, g, h, a, 0x682e6ff3d6b2b8a3ull, w512(55));
    round512(a, b, c, d, e, f, g, h, 0x748f82ee5defb2fcull, w512(56));
    round512(h, a, b, c, d, e, f, g, 0x78a5636f43172f60ull, w512(57));
    round512(g, h, a, b, c, d, e, f, 0x84c87814a1f0ab72ull, w512(58));
    round512(f, g, h, a, b, c, d, e, 0x8cc702081a6439ecull, w512(59));
    round512(e, f, g, h, a, b, c, d, 0x90befffa23631e28ull, w512(60));
    round512(d, e, f, g, h, a, b, c, 0xa4506cebde82bde9ull, w512(61));
    round512(c, d, e, f, g, h, a, b, 0xbef9a3f7b2c67915ull, w512(62));
    round512(b, c, d, e, f, g, h, a, 0xc67178f2e372532bull, w512(63));
    // SHA-512 runs 80 rounds where SHA-256 stops at 64. As 80 is also a multiple of eight, a..h
    // end in their own places.
    round512(a, b, c, d, e, f, g, h, 0xca273eceea26619cull, w512(64));
    round512(h, a, b, c, d, e, f, g, 0xd186b8c721c0c207ull, w512(65));
    round512(g, h, a, b, c, d, e, f, 0xeada7dd6cde0eb1eull, w512(66));
    round512(f, g, h, a, b, c, d, e, 0xf57d4f7fee6ed178ull, w512(67));
    round512(e, f, g, h, a, b, c, d, 0x06f067aa72176fbaull, w512(68));
    round512(d, e, f, g, h, a, b, c, 0x0a637dc5a2c898a6ull, w512(69));
    round512(c, d, e, f, g, h, a, b, 0x113f9804bef90daeull, w512(70));
    round512(b, c, d, e, f, g, h, a, 0x1b710b35131c471bull, w512(71));
    round512(a, b, c, d, e, f, g, h, 0x28db77f523047d84ull, w512(72));
    round512(h, a, b, c, d, e, f, g, 0x32caab7b40c72493ull, w512(73));
    round512(g, h, a, b, c, d, e, f, 0x3c9ebe0a15c9bebcull, w512(74));
    round512(f, g, h, a, b, c, d, e, 0x431d67c49c100d4cull, w512(75));
    round512(e, f, g, h, a, b, c, d, 0x4cc5d4becb3e42b6ull, w512(76));
    round512(d, e, f, g, h, a, b, c, 0x597f299cfc657e2aull, w512(77));
    round512(c, d, e, f, g, h, a, b, 0x5fcb6fab3ad6faecull, w512(78));
    round512(b, c, d, e, f, g, h, a, 0x6c44198c4a475817ull, w512(79));
#undef w512
    // Each pair is joined, added to and split again, so that a carry out of the low half reaches
    // the high half. Adding the halves separately would lose it.
    setPair(state64[0], getPair(state64[0]) + a);
    setPair(state64[1], getPair(state64[1]) + b);
    setPair(state64[2], getPair(state64[2]) + c);
    setPair(state64[3], getPair(state64[3]) + d);
    setPair(state64[4], getPair(state64[4]) + e);
    setPair(state64[5], getPair(state64[5]) + f);
    setPair(state64[6], getPair(state64[6]) + g);
    setPair(state64[7], getPair(state64[7]) + h);
}

#ifdef VANTREL_SHA_X86

// Round constants of SHA-256 for the SHA-extension path, four per 128-bit load.
alignas(16) constexpr uint32_t kSha256K[64] = {
    0x428a2f98u, 0x71374491u, 0xb5c0fbcfu, 0xe9b5dba5u, 0x3956c25bu, 0x59f111f1u, 0x923f82a4u,
    0xab1c5ed5u, 0xd807aa98u, 0x12835b01u, 0x243185beu, 0x550c7dc3u, 0x72be5d74u, 0x80deb1feu,
    0x9bdc06a7u, 0xc19bf174u, 0xe49b69c1u, 0xefbe4786u, 0x0fc19dc6u, 0x240ca1ccu, 0x2de92c6fu,
    0x4a7484aau, 0x5cb0a9dcu, 0x76f988dau, 0x983e5152u, 0xa831c66du, 0xb00327c8u, 0xbf597fc7u,
    0xc6e00bf3u, 0xd5a79147u, 0x06ca6351u, 0x14292967u, 0x27b70a85u, 0x2e1b2138u, 0x4d2c6dfcu,
    0x53380d13u, 0x650a7354u, 0x766a0abbu, 0x81c2c92eu, 0x92722c85u, 0xa2bfe8a1u, 0xa81a664bu,
    0xc24b8b70u, 0xc76c51a3u, 0xd192e819u, 0xd6990624u, 0xf40e3585u, 0x106aa070u, 0x19a4c116u,
    0x1e376c08u, 0x2748774cu, 0x34b0bcb5u, 0x391c0cb3u, 0x4ed8aa4au, 0x5b9cca4fu, 0x682e6ff3u,
    0x748f82eeu, 0x78a5636fu, 0x84c87814u, 0x8cc70208u, 0x90befffau, 0xa4506cebu, 0xbef9a3f7u,
    0xc67178f2u,
};

// Lets the compiler use SHA, SSSE3 and SSE4.1 instructions in the marked functions only, while the
// rest is built for the ordinary target. A processor without them would fault on such a function,
// so call one only after hardwareNow has returned true.
#define VT_SHA_TARGET __attribute__((target("sha,sse4.1")))

// Four SHA-1 rounds with function `f` (0..3) from the schedule words `m` of group g; `eIn`
// was set to the working value a of four rounds ago and `eOut` takes the current one.
#define VT_SHA1_QUAD(f, m, eIn, eOut)                                                              \
    do {                                                                                           \
        eIn = _mm_sha1nexte_epu32(eIn, m);                                                         \
        eOut = abcd;                                                                               \
        abcd = _mm_sha1rnds4_epu32(abcd, eIn, f);                                                  \
    } while (0)

// One block of SHA-1 from its 16 schedule words in registers (word 0 in the top lane of m0),
// the chaining words in abcd (a in the top lane) and e0 (e in the top lane, the rest zero).
VT_SHA_TARGET __attribute__((always_inline)) inline void
sha1BlockHardware(__m128i &abcd, __m128i &e0, __m128i m0, __m128i m1, __m128i m2, __m128i m3) {
    // Kept for the final addition, since the rounds overwrite both registers.
    const __m128i abcdSaved = abcd;
    const __m128i eSaved = e0;
    __m128i e1;
    // Rounds 0-3 take e from the saved state; every later group from the one before.
    e0 = _mm_add_epi32(e0, m0);
    // The value a of now is, rotated left by 30, the value e of four rounds later. So the old abcd
    // is saved here and sha1nexte does the rotation and adds the next schedule words in one step.
    e1 = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
    VT_SHA1_QUAD(0, m1, e1, e0); // 4-7
    // Starts words 16-19 in the register of words 0-3, which are used up. msg1 joins the words 16
    // and 14 back, the xor with m2 adds those 8 back, and msg2 brings in those 3 back and rotates
    // by one. The three steps are spread between the rounds, but each register must pass them in
    // this order.
    m0 = _mm_sha1msg1_epu32(m0, m1);
    VT_SHA1_QUAD(0, m2, e0, e1); // 8-11
    m1 = _mm_sha1msg1_epu32(m1, m2);
    m0 = _mm_xor_si128(m0, m2);
    // Word 19 needs word 16, which is made by this same instruction; msg2 deals with that
    // dependency itself. After it m0 holds words 16-19.
    m0 = _mm_sha1msg2_epu32(m0, m3);
    VT_SHA1_QUAD(0, m3, e1, e0); // 12-15
    m2 = _mm_sha1msg1_epu32(m2, m3);
    m1 = _mm_xor_si128(m1, m3);
    m1 = _mm_sha1msg2_epu32(m1, m0);
    // The fifth group still uses function 0, since the first stage covers rounds 0-19, although
    // its words already come from the expanded schedule.
    VT_SHA1_QUAD(0, m0, e0, e1); // 16-19
    m3 = _mm_sha1msg1_epu32(m3, m0);
    m2 = _mm_xor_si128(m2, m0);
    m2 = _mm_sha1msg2_epu32(m2, m1);
    // The last argument of sha1rnds4 selects the round function and its constant together, so it
    // goes up by one every 20 rounds: here, at round 40 and at round 60.
    VT_SHA1_QUAD(1, m1, e1, e0); // 20-23
    m0 = _mm_sha1msg1_epu32(m0, m1);
    m3 = _mm_xor_si128(m3, m1);
    m3 = _mm_sha1msg2_epu32(m3, m2);
    VT_SHA1_QUAD(1, m2, e0, e1); // 24-27
    m1 = _mm_sha1msg1_epu32(m1, m2);
    m0 = _mm_xor_si128(m0, m2);
    m0 = _mm_sha1msg2_epu32(m0, m3);
    VT_SHA1_QUAD(1, m3, e1, e0); // 28-31
    m2 = _mm_sha1msg1_epu32(m2, m3);
    m1 = _mm_xor_si128(m1, m3);
    m1 = _mm_sha1msg2_epu32(m1, m0);
    VT_SHA1_QUAD(1, m0, e0, e1); // 32-35
    m3 = _mm_sha1msg1_epu32(m3, m0);
    m2 = _mm_xor_si128(m2, m0);
    m2 = _mm_sha1msg2_epu32(m2, m1);
    VT_SHA1_QUAD(1, m1, e1, e0); // 36-39
    m0 = _mm_sha1msg1_epu32(m0, m1);
    m3 = _mm_xor_si128(m3, m1);
    m3 = _mm_sha1msg2_epu32(m3, m2);
    // From here the four registers keep turning: the register just used in a group becomes the
    // source for the words 16 places ahead. e0 and e1 alternate in the same way, one being
    // consumed while the other takes the current abcd.
    VT_SHA1_QUAD(2, m2, e0, e1); // 40-43
    m1 = _mm_sha1msg1_epu32(m1, m2);
    m0 = _mm_xor_si128(m0, m2);
    m0 = _mm_sha1msg2_epu32(m0, m3);
    VT_SHA1_QUAD(2, m3, e1, e0); // 44-47
    m2 = _mm_sha1msg1_epu32(m2, m3);
    m1 = _mm_xor_si128(m1, m3);
    m1 = _mm_sha1msg2_epu32(m1, m0);
    VT_SHA1_QUAD(2, m0, e0, e1); // 48-51
    m3 = _mm_sha1msg1_epu32(m3, m0);
    m2 = _mm_xor_si128(m2, m0);
    m2 = _mm_sha1msg2_epu32(m2, m1);
    VT_SHA1_QUAD(2, m1, e1, e0); // 52-55
    m0 = _mm_sha1msg1_epu32(m0, m1);
    m3 = _mm_xor_si128(m3, m1);
    m3 = _mm_sha1msg2_epu32(m3, m2);
    VT_SHA1_QUAD(2, m2, e0, e1); // 56-59
    m1 = _mm_sha1msg1_epu32(m1, m2);
    m0 = _mm_xor_si128(m0, m2);
    m0 = _mm_sha1msg2_epu32(m0, m3);
    VT_SHA1_QUAD(3, m3, e1, e0); // 60-63
    m2 = _mm_sha1msg1_epu32(m2, m3);
    m1 = _mm_xor_si128(m1, m3);
    m1 = _mm_sha1msg2_epu32(m1, m0);
    VT_SHA1_QUAD(3, m0, e0, e1); // 64-67
    m3 = _mm_sha1msg1_epu32(m3, m0);
    m2 = _mm_xor_si128(m2, m0);
    m2 = _mm_sha1msg2_epu32(m2, m1);
    VT_SHA1_QUAD(3, m1, e1, e0); // 68-71
    // Only words 76-79 are still unfinished, so no new msg1 steps are started and m3 just receives
    // its last two.
    m3 = _mm_xor_si128(m3, m1);
    m3 = _mm_sha1msg2_epu32(m3, m2);
    VT_SHA1_QUAD(3, m2, e0, e1); // 72-75
    VT_SHA1_QUAD(3, m3, e1, e0); // 76-79

    // e0 holds abcd as it was before rounds 76-79, so one more sha1nexte rotates its a into the
    // final e and adds the saved e. The lower lanes come from eSaved and stay zero, which the next
    // block and the HMAC chain both rely on.
    e0 = _mm_sha1nexte_epu32(e0, eSaved);
    abcd = _mm_add_epi32(abcd, abcdSaved);
}

// Blocks of SHA-1 straight from the caller's data, the chaining words kept in registers.
VT_SHA_TARGET void sha1Hardware(uint32_t state[5], const unsigned char *data, uint64_t blocks) {
    // Reverses all 16 bytes of a load. That turns each big-endian word into a host value and also
    // puts word 0 in the top lane, where the SHA-1 instructions expect it.
    const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607ll, 0x08090a0b0c0d0e0fll);
    __m128i abcd =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0x1b);
    // Only the top lane carries e. The other lanes must be zero, because the first four schedule
    // words are added to the whole register.
    __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
    for (; blocks; --blocks, data += 64) {
        const auto *in = reinterpret_cast<const __m128i *>(data);
        sha1BlockHardware(abcd, e0, _mm_shuffle_epi8(_mm_loadu_si128(in), byteSwap),
                          _mm_shuffle_epi8(_mm_loadu_si128(in + 1), byteSwap),
                          _mm_shuffle_epi8(_mm_loadu_si128(in + 2), byteSwap),
                          _mm_shuffle_epi8(_mm_loadu_si128(in + 3), byteSwap));
    }
    // The shuffle 0x1b reverses the four lanes, the same step as at loading, so state[0] is a
    // again. With zero blocks the state is written back unchanged.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_shuffle_epi32(abcd, 0x1b));
    state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

// ShaContext::sha1HmacChain with the digests in registers: a digest's abcd and e registers are
// already the schedule words of the next message's first block.
VT_SHA_TARGET void sha1HmacChainHardware(const uint32_t inner[5], const uint32_t outer[5],
                                         uint32_t u[5], uint32_t t[5], uint32_t rounds) {
    // _mm_set_epi32 takes the top lane first, so w[0] ends up there, the layout sha1BlockHardware
    // needs. No byte swap is required, as these are host-order words already.
    auto abcdOf = [](const uint32_t *w) {
        return _mm_set_epi32(static_cast<int>(w[0]), static_cast<int>(w[1]), static_cast<int>(w[2]),
                             static_cast<int>(w[3]));
    };
    auto eOf = [](uint32_t w) { return _mm_set_epi32(static_cast<int>(w), 0, 0, 0); };
    const __m128i innerAbcd = abcdOf(inner);
    const __m128i innerE = eOf(inner[4]);
    const __m128i outerAbcd = abcdOf(outer);
    const __m128i outerE = eOf(outer[4]);
    // Words 5-15 of both messages (a 64-byte pad block and a 20-byte digest, 672 bits).
    const __m128i padWord = _mm_set_epi32(0, static_cast<int>(0x80000000u), 0, 0);
    const __m128i zero = _mm_setzero_si128();
    // The lowest lane of the fourth register is schedule word 15, the low half of the message
    // length: (64 + 20) * 8 = 672 bits. Word 14 is the high half and stays zero.
    const __m128i lengthWord = _mm_set_epi32(0, 0, 0, 672);
    __m128i uAbcd = abcdOf(u);
    __m128i uE = eOf(u[4]);
    __m128i tAbcd = abcdOf(t);
    __m128i tE = eOf(t[4]);
    for (uint32_t r = 0; r < rounds; ++r) {
        // Every hash starts from the state after its pad block, so the pad blocks are not
        // compressed again in each round.
        __m128i abcd = innerAbcd;
        __m128i e0 = innerE;
        // The digest's e is word 4 in the top lane and the 0x80 padding is word 5 in the lane
        // below. A plain OR can join them because the lanes under e are zero.
        sha1BlockHardware(abcd, e0, uAbcd, _mm_or_si128(uE, padWord), zero, lengthWord);
        const __m128i digestAbcd = abcd;
        const __m128i digestE = e0;
        abcd = outerAbcd;
        e0 = outerE;
        // The inner digest goes straight into the outer hash as its message. Staying in registers
        // saves a store, a byte swap and a load for each hash.
        sha1BlockHardware(abcd, e0, digestAbcd, _mm_or_si128(digestE, padWord), zero, lengthWord);
        uAbcd = abcd;
        uE = e0;
        // `t` gathers the xor of all the values of `u`, while `u` itself is replaced and becomes
        // the next round's message.
        tAbcd = _mm_xor_si128(tAbcd, uAbcd);
        tE = _mm_xor_si128(tE, uE);
    }
    // Both values are written back in host order, so the caller can go on with the chain from `u`.
    // With `rounds` 0 they come back as they were.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(u), _mm_shuffle_epi32(uAbcd, 0x1b));
    u[4] = static_cast<uint32_t>(_mm_extract_epi32(uE, 3));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(t), _mm_shuffle_epi32(tAbcd, 0x1b));
    t[4] = static_cast<uint32_t>(_mm_extract_epi32(tE, 3));
}

#undef VT_SHA1_QUAD

// Four SHA-256 rounds with the schedule words `m` and round constants 4g..4g+3.
#define VT_SHA256_QUAD(g, m)                                                                       \
    do {                                                                                           \
        __m128i wk = _mm_add_epi32(                                                                \
            m, _mm_load_si128(reinterpret_cast<const __m128i *>(kSha256K + 4 * (g))));             \
        cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);                                              \
        abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0e));                     \
    } while (0)

// The next group of schedule words: `next` (holding msg1 of its group 4 back) gains
// words 9..12 back and is finished from the current group `cur`.
#define VT_SHA256_NEXT(next, cur, prev)                                                            \
    next = _mm_sha256msg2_epu32(_mm_add_epi32(next, _mm_alignr_epi8(cur, prev, 4)), cur)

// Blocks of SHA-256 straight from the caller's data, the chaining words kept in registers
// in the ABEF / CDGH order that the round instruction wants.
VT_SHA_TARGET void sha256Hardware(uint32_t state[8], const unsigned char *data, uint64_t blocks) {
    // Reverses the bytes inside each 32-bit lane but leaves the lanes in order. Unlike the SHA-1
    // path, SHA-256 wants word 0 in the lowest lane.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bll, 0x0405060700010203ll);
    // The register names list the lanes from top to bottom. A load puts state[0] in the lowest
    // lane, hence dcba.
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i *>(state + 4));
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xb1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1b);
    // alignr joins the low half of cdab to the high half of efgh, giving a, b, e, f from the top.
    // The blend below takes c, d from cdab and g, h from efgh.
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xf0);
    __m128i m0, m1, m2, m3;
    for (; blocks; --blocks, data += 64) {
        const __m128i abefSaved = abef;
        const __m128i cdghSaved = cdgh;
        const auto *in = reinterpret_cast<const __m128i *>(data);
        m0 = _mm_shuffle_epi8(_mm_loadu_si128(in), byteSwap);
        m1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), byteSwap);
        m2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), byteSwap);
        m3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), byteSwap);

        // One instruction does two rounds with the two lower words. Its result is the new ABEF,
        // while the old ABEF serves as the new CDGH, so the macro lets the two variables swap
        // roles and swaps them back with the second pair of rounds.
        VT_SHA256_QUAD(0, m0);
        VT_SHA256_QUAD(1, m1);
        // msg1 adds to words 0-3 the small-sigma terms of words 1-4, the first part of words
        // 16-19. It must wait until the rounds have used m0.
        m0 = _mm_sha256msg1_epu32(m0, m1);
        VT_SHA256_QUAD(2, m2);
        m1 = _mm_sha256msg1_epu32(m1, m2);
        VT_SHA256_QUAD(3, m3);
        // For words 16-19 the alignr picks words 9-12 out of m2 and m3, and msg2 adds the terms of
        // words 14-17. This has to come before the msg1 on m2 in the next step, which would
        // replace the plain words 8-11 that are needed here.
        VT_SHA256_NEXT(m0, m3, m2);
        m2 = _mm_sha256msg1_epu32(m2, m3);
        VT_SHA256_QUAD(4, m0);
        VT_SHA256_NEXT(m1, m0, m3);
        m3 = _mm_sha256msg1_epu32(m3, m0);
        VT_SHA256_QUAD(5, m1);
        VT_SHA256_NEXT(m2, m1, m0);
        m0 = _mm_sha256msg1_epu32(m0, m1);
        VT_SHA256_QUAD(6, m2);
        VT_SHA256_NEXT(m3, m2, m1);
        m1 = _mm_sha256msg1_epu32(m1, m2);
        VT_SHA256_QUAD(7, m3);
        VT_SHA256_NEXT(m0, m3, m2);
        m2 = _mm_sha256msg1_epu32(m2, m3);
        VT_SHA256_QUAD(8, m0);
        VT_SHA256_NEXT(m1, m0, m3);
        m3 = _mm_sha256msg1_epu32(m3, m0);
        VT_SHA256_QUAD(9, m1);
        VT_SHA256_NEXT(m2, m1, m0);
        m0 = _mm_sha256msg1_epu32(m0, m1);
        VT_SHA256_QUAD(10, m2);
        VT_SHA256_NEXT(m3, m2, m1);
        m1 = _mm_sha256msg1_epu32(m1, m2);
        VT_SHA256_QUAD(11, m3);
        VT_SHA256_NEXT(m0, m3, m2);
        m2 = _mm_sha256msg1_epu32(m2, m3);
        VT_SHA256_QUAD(12, m0);
        VT_SHA256_NEXT(m1, m0, m3);
        m3 = _mm_sha256msg1_epu32(m3, m0);
        // No msg1 is started any more: m2 and m3 already have theirs and become words 56-59 and
        // 60-63, the last of the schedule.
        VT_SHA256_QUAD(13, m1);
        VT_SHA256_NEXT(m2, m1, m0);
        VT_SHA256_QUAD(14, m2);
        VT_SHA256_NEXT(m3, m2, m1);
        VT_SHA256_QUAD(15, m3);

        // Adds the state from before the block. Both registers keep their lane order across
        // blocks, so the reordering is paid only once per call.
        abef = _mm_add_epi32(abef, abefSaved);
        cdgh = _mm_add_epi32(cdgh, cdghSaved);
    }
    // Back from ABEF / CDGH to the order a..h.
    __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
    // With feba and dchg in place, the blend takes d, c from one and b, a from the other for
    // state[0..3], and the alignr puts h, g above f, e for state[4..7].
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_blend_epi16(feba, dchg, 0xf0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#undef VT_SHA256_NEXT
#undef VT_SHA256_QUAD
#undef VT_SHA_TARGET

// CPUID leaf 1 ECX bits 9 (SSSE3) and 19 (SSE4.1), leaf 7 EBX bit 29 (SHA).
bool detectShaExtensions() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid returns 0 when the processor does not offer the leaf, in which case the answer
    // is that there are no extensions.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    // These bits are copied out now because the next query overwrites ecx. They are needed besides
    // the SHA bit, as the hardware functions also use byte shuffles, alignr, blends and lane
    // extracts.
    const bool ssse3 = (ecx >> 9) & 1, sse41 = (ecx >> 19) & 1;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return false;
    return ssse3 && sse41 && ((ebx >> 29) & 1);
}

#else

bool detectShaExtensions() {
    return false;
}

#endif

bool cpuSha() {
    // A local static is initialised once, even with several threads calling, so CPUID is not run
    // again for each block.
    static const bool has = detectShaExtensions();
    return has;
}

// One switch for the whole process. Relaxed order is enough because the flag guards no other data.
std::atomic<bool> g_hardwareAllowed{true};

// Asked anew at each compression call. Changing the flag in the middle of a message does not
// disturb it, since both paths leave the same chaining words in state32.
bool hardwareNow() {
    return g_hardwareAllowed.load(std::memory_order_relaxed) && cpuSha();
}

// Compression of whole blocks for each type. The portable compressions read the block from the
// context, so each whole block of the caller's data is first copied there.

using TransformFn = void (*)(ShaContext &, const unsigned char *, uint64_t);

void sha1Transform(ShaContext &ctx, const unsigned char *data, uint64_t blocks) {
#ifdef VANTREL_SHA_X86
    // The hardware path reads the caller's data directly and does not use the context's block as
    // scratch.
    if (hardwareNow()) {
        sha1Hardware(ctx.state32, data, blocks);
        return;
    }
#endif
    for (; blocks; --blocks, data += 64) {
        // absorb and the final steps pass the context's own block, where a copy onto itself would
        // be an overlapping memcpy and is undefined. For other data the copy overwrites the block,
        // so no waiting bytes may be left in it by then.
        if (data != ctx.block)
            std::memcpy(ctx.block, data, 64);
        sha1Compress(ctx.state32, ctx.block);
    }
}

void sha256Transform(ShaContext &ctx, const unsigned char *data, uint64_t blocks) {
#ifdef VANTREL_SHA_X86
    if (hardwareNow()) {
        sha256Hardware(ctx.state32, data, blocks);
        return;
    }
#endif
    for (; blocks; --blocks, data += 64) {
        if (data != ctx.block)
            std::memcpy(ctx.block, data, 64);
        sha256Compress(ctx.state32, ctx.block);
    }
}

// Serves SHA-384 and SHA-512 alike and has no hardware path, so setHardwareAllowed makes no
// difference to it. Blocks are 128 bytes here.
void sha512Transform(ShaContext &ctx, const unsigned char *data, uint64_t blocks) {
    for (; blocks; --blocks, data += 128) {
        if (data != ctx.block)
            std::memcpy(ctx.block, data, 128);
        sha512Compress(ctx.state64, ctx.block);
    }
}

// Indexed by the context's type, so the order has to follow the type values, as in the size table
// of digestSize.
constexpr TransformFn kTransforms[4] = {sha1Transform, sha256Transform, sha512Transform,
                                        sha512Transform};

// The constructor accepts any number as type. This check stands before the table lookups in the
// public calls, which would otherwise read outside the arrays.
inline bool validType(int32_t type) {
    return type >= ShaContext::kSha1 && type <= ShaContext::kSha512;
}

// Adds `count` bytes behind the `index` bytes waiting in the block (of 64 or 128 bytes):
// the block is compressed once it fills, whole blocks straight from the caller's data, and
// the rest waits in the block.
void absorb(ShaContext &ctx, const unsigned char *data, uint32_t count, uint32_t index,
            uint32_t blockSize) {
    const TransformFn transform = kTransforms[ctx.type];
    uint32_t used = 0;
    if (index != 0) {
        // With 60 bytes waiting in a block of 64 and 10 new ones, room is 4: four bytes complete
        // the block, it is compressed, and the other six are left for the end of the function.
        const uint32_t room = blockSize - index;
        // Strictly less: input that fills the block exactly is compressed at once. So fewer than
        // blockSize bytes are ever waiting, and an index of 0 means an empty block.
        if (count < room) {
            std::memcpy(ctx.block + index, data, count);
            return;
        }
        std::memcpy(ctx.block + index, data, room);
        transform(ctx, ctx.block, 1);
        used = room;
    }
    // With nothing waiting, 200 bytes in blocks of 64 give 3 whole blocks, 192 bytes used and 8
    // left over.
    const uint32_t whole = (count - used) / blockSize;
    if (whole) {
        transform(ctx, data + used, whole);
        used += whole * blockSize;
    }
    // The block is free at this point, as its earlier bytes have been compressed. The number of
    // bytes kept is not stored anywhere; the next call works it out from the bit count.
    std::memcpy(ctx.block, data + used, count - used);
}

// Appends the 0x80 byte and zeros behind the `index` bytes waiting in the block, up to the
// length field that fills its last eighth; a block that has no room left for the field is
// compressed first.
void padToLength(ShaContext &ctx, uint32_t index, uint32_t blockSize) {
    // Gives 56 for a block of 64 and 112 for one of 128, leaving 8 or 16 bytes for the length.
    const uint32_t lengthAt = blockSize - blockSize / 8;
    // There is room for this byte in every case, because the index is below blockSize.
    ctx.block[index++] = 0x80;
    // With 55 bytes waiting, the index is now 56 and the length just fits. With 56 waiting it is
    // 57, so this block is filled with zeros and compressed, and the length goes into a further
    // one.
    if (index <= lengthAt) {
        std::memset(ctx.block + index, 0, lengthAt - index);
        return;
    }
    std::memset(ctx.block + index, 0, blockSize - index);
    kTransforms[ctx.type](ctx, ctx.block, 1);
    // The length bytes are left as they are; the caller must write all of them before it
    // compresses the block.
    std::memset(ctx.block, 0, lengthAt);
}

} // namespace

// With a type outside the known ones the context stays zeroed and idle: update and final do
// nothing and digestSize gives 0.
ShaContext::ShaContext(int32_t t) : type(t), state32{}, bitCount{}, state64{}, bitCount128{} {
    reset();
}

// Makes the context ready for a new message of the same type. The constructor and final both go
// through here.
void ShaContext::reset() {
    if (!validType(type))
        return;
    switch (type) {
    case kSha1:
        std::memcpy(state32, kSha1Init, sizeof kSha1Init);
        break;
    case kSha256:
        std::memcpy(state32, kSha256Init, sizeof kSha256Init);
        break;
    // The check above leaves only SHA-384 and SHA-512 for this branch.
    default: {
        const uint64_t *init = type == kSha384 ? kSha384Init : kSha512Init;
        for (int i = 0; i < 8; ++i)
            setPair(state64[i], init[i]);
        break;
    }
    }
    // The fill level of the block is derived from these counts, so a count left over from an
    // earlier message would make stale bytes in the block look like input.
    bitCount[0] = bitCount[1] = 0;
    std::memset(bitCount128, 0, sizeof bitCount128);
}

uint32_t ShaContext::digestSize() const {
    static constexpr uint32_t kSizes[4] = {20, 32, 48, 64};
    return validType(type) ? kSizes[type] : 0;
}

void ShaContext::update(const unsigned char *data, uint32_t count) {
    if (!data || count == 0 || !validType(type))
        return;
    // The 32-bit types have the lower type values, so this one comparison picks the block size and
    // the counter.
    if (type <= kSha256)
        update32(data, count);
    else
        update64(data, count);
}

void ShaContext::update32(const unsigned char *data, uint32_t count) {
    // Must be read before the count grows: it is the number of bytes already waiting, the total so
    // far modulo 64.
    const uint32_t index = (bitCount[0] >> 3) & 63;
    const uint32_t bits = count << 3;
    bitCount[0] += bits;
    // A sum smaller than what was added has wrapped. For example, 0xFFFFFFF8 + 16 gives 8, and the
    // carry goes to the high word.
    if (bitCount[0] < bits)
        ++bitCount[1];
    // Adds the three bits that count << 3 pushed out. A count of 2^29 bytes is 2^32 bits: `bits`
    // is 0 and the high word grows by 1.
    bitCount[1] += count >> 29;
    absorb(*this, data, count, index, 64);
}

void ShaContext::update64(const unsigned char *data, uint32_t count) {
    uint64_t low = getPair(bitCount128[0]);
    // Pair 0 is the low half of the 128-bit count. Its byte total modulo 128 is the number of
    // waiting bytes, again taken before the addition.
    const uint32_t index = static_cast<uint32_t>(low >> 3) & 127;
    // Widened before the shift, so unlike in update32 no top bits are lost and only the carry
    // needs care.
    const uint64_t bits = static_cast<uint64_t>(count) << 3;
    low += bits;
    if (low < bits)
        setPair(bitCount128[1], getPair(bitCount128[1]) + 1);
    setPair(bitCount128[0], low);
    absorb(*this, data, count, index, 128);
}

// Nothing happens on a null `out`: the message is neither finished nor reset. Otherwise `out` must
// have room for digestSize() bytes.
void ShaContext::final(unsigned char *out) {
    if (!out || !validType(type))
        return;
    if (type <= kSha256)
        final32(out);
    else
        final64(out);
    // The last input bytes do not outlive the message.
    std::memset(block, 0, type <= kSha256 ? 64 : sizeof block);
    // Loads the starting words over the chaining words, which equal the digest for most types, and
    // sets the counts to zero for the next message.
    reset();
}

void ShaContext::final32(unsigned char *out) {
    padToLength(*this, (bitCount[0] >> 3) & 63, 64);
    // The padding was written straight into the block and not through update, so the count is
    // still the length of the message alone. The high word goes first, as the standard stores the
    // length big-endian.
    store32be(block + 56, bitCount[1]);
    store32be(block + 60, bitCount[0]);
    compressBlocks(block, 1);
    // Five words make the 20 bytes of SHA-1 and eight the 32 bytes of SHA-256.
    const int words = type == kSha1 ? 5 : 8;
    for (int i = 0; i < words; ++i)
        store32be(out + 4 * i, state32[i]);
}

void ShaContext::final64(unsigned char *out) {
    padToLength(*this, static_cast<uint32_t>(getPair(bitCount128[0]) >> 3) & 127, 128);
    // The length field is 16 bytes here, with the high 64 bits at 112 and the low 64 bits at 120.
    store64be(block + 112, getPair(bitCount128[1]));
    store64be(block + 120, getPair(bitCount128[0]));
    compressBlocks(block, 1);
    // SHA-384 gives out only the first six of its eight words, 48 bytes.
    const int words = type == kSha384 ? 6 : 8;
    for (int i = 0; i < words; ++i)
        store64be(out + 8 * i, getPair(state64[i]));
}

// Runs the type's compression without checking the type or advancing the bit counts, so the type
// must be valid and the counts are the caller's concern. On the portable path, data from elsewhere
// also replaces what is waiting in the block.
void ShaContext::compressBlocks(const unsigned char *data, uint64_t blocks) {
    kTransforms[type](*this, data, blocks);
}

// Each round sets `u` to the HMAC-SHA1 of the previous `u` and xors it into `t`, the inner loop of
// PBKDF2. `inner` and `outer` are the chaining words after the key's two pad blocks, all in host
// order, and the rounds do not change them.
void ShaContext::sha1HmacChain(const uint32_t inner[5], const uint32_t outer[5], uint32_t u[5],
                               uint32_t t[5], uint32_t rounds) {
#ifdef VANTREL_SHA_X86
    if (hardwareNow()) {
        sha1HmacChainHardware(inner, outer, u, t, rounds);
        return;
    }
#endif
    // Both messages are a pad block and a digest: one last block of the digest, the padding
    // and the length of 672 bits.
    unsigned char block[64] = {};
    block[20] = 0x80;
    // 672 is 0x02A0, so the last two bytes become 0x02 and 0xA0.
    block[62] = 672 >> 8;
    block[63] = 672 & 0xFF;
    uint32_t state[5];
    for (uint32_t r = 0; r < rounds; ++r) {
        // Only the first 20 bytes change from hash to hash. sha1Compress does not write to the
        // block, so the padding and length set up above serve for all rounds.
        for (int i = 0; i < 5; ++i)
            store32be(block + 4 * i, u[i]);
        std::memcpy(state, inner, sizeof state);
        sha1Compress(state, block);
        // The inner digest replaces `u` in the block and becomes the message of the outer hash,
        // which has the same length and so the same padding.
        for (int i = 0; i < 5; ++i)
            store32be(block + 4 * i, state[i]);
        std::memcpy(state, outer, sizeof state);
        sha1Compress(state, block);
        for (int i = 0; i < 5; ++i) {
            u[i] = state[i];
            t[i] ^= state[i];
        }
    }
    // The digests are key material.
    volatile unsigned char *wipe = block;
    // Writing through a volatile pointer keeps the compiler from dropping these stores, which it
    // could do for an array that is not read again.
    for (size_t i = 0; i < sizeof block; ++i)
        wipe[i] = 0;
}

bool ShaContext::cpuHasShaExtensions() {
    return cpuSha();
}

// Passing true only permits the hardware path: on a processor without the extensions hardwareNow
// stays false. The setting applies to every context, including those in the middle of a message.
void ShaContext::setHardwareAllowed(bool allowed) {
    g_hardwareAllowed.store(allowed, std::memory_order_relaxed);
}

// Tells which path the next SHA-1 or SHA-256 compression would take, permission and processor
// support together, whereas cpuHasShaExtensions ignores the switch.
bool ShaContext::usesHardware() {
    return hardwareNow();
}

} // namespace vantrel
