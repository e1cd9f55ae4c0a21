// MD5 of RFC 1321 and HMAC of RFC 2104 over it.
#include "foundation/digests/HmacMD5.h"

#include "foundation/core/ByteOrder.h"
#include "foundation/core/Memory.h"

#include <cstring>
#include <utility>

namespace vantrel {

namespace {

// floor(|sin(i + 1)| * 2^32) for the 64 steps.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// Rotation amounts, four per round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Valid only for s from 1 to 31, since a shift by 32 is undefined; the amounts in kShift run from
// 4 to 23.
inline uint32_t rotl(uint32_t x, int s) {
    return (x << s) | (x >> (32 - s));
}

// Step I of the 64; the roles of A, B, C and D rotate through v by one place per step.
template <int I> inline void md5Step(uint32_t (&v)[4], const uint32_t (&x)[16]) {
    // Rotating the indexes saves moving the four words after each step. Step 0 uses v[0] as A and
    // v[1] as B; step 1 uses v[3] as A and v[0] as B. After 64 steps the roles are back where they
    // began.
    constexpr int ia = (64 - I) % 4, ib = (65 - I) % 4, ic = (66 - I) % 4, id = (67 - I) % 4;
    const uint32_t b = v[ib], c = v[ic], d = v[id];
    uint32_t f;
    if constexpr (I < 16)
        f = d ^ (b & (c ^ d));
    else if constexpr (I < 32)
        f = c ^ (d & (b ^ c));
    else if constexpr (I < 48)
        f = b ^ c ^ d;
    else
        f = c ^ (b | ~d);
    // Each round reads all 16 message words once in its own order: the second starts with word 1,
    // the third with word 5 and the fourth with word 0.
    constexpr int word = I < 16   ? I
                         : I < 32 ? (5 * I + 1) % 16
                         : I < 48 ? (3 * I + 5) % 16
                                  : (7 * I) % 16;
    v[ia] = b + rotl(v[ia] + f + kSine[I] + x[word], kShift[I / 16][I % 4]);
}

// Expands to the 64 steps at compile time. The fold over the comma operator runs them from left to
// right, which matters because each step uses the results of those before it.
template <size_t... I>
inline void md5Steps(uint32_t (&v)[4], const uint32_t (&x)[16], std::index_sequence<I...>) {
    (md5Step<static_cast<int>(I)>(v, x), ...);
}

// Mixes one 64-byte block into the state. The steps work on a copy, because the old state must
// still be there to be added at the end.
void md5Transform(uint32_t state[4], const unsigned char *block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = load32le(block + 4 * i);
    uint32_t v[4] = {state[0], state[1], state[2], state[3]};
    md5Steps(v, x, std::make_index_sequence<64>{});
    for (int i = 0; i < 4; ++i)
        state[i] += v[i];
}

} // namespace

HmacMD5::~HmacMD5() = default;

void HmacMD5::md5Init(Md5Context *ctx) const {
    if (!ctx)
        return;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->count[0] = 0;
    ctx->count[1] = 0;
    std::memset(ctx->buffer, 0, sizeof ctx->buffer);
}

void HmacMD5::md5Update(Md5Context *ctx, const unsigned char *data, uint32_t count) const {
    if (!ctx || !data || count == 0)
        return;
    // The number of buffered bytes is not stored but derived from the bit count, so the count and
    // the buffer must change together.
    uint32_t used = (ctx->count[0] >> 3) & 63;
    // The shift drops the top three bits of count, which count >> 29 adds to the high word below.
    // A sum smaller than the old low word shows a carry. For 0x20000000 bytes the low word gains 0
    // and the high word gains 1.
    uint32_t bitsLow = ctx->count[0] + (count << 3);
    if (bitsLow < ctx->count[0])
        ++ctx->count[1];
    ctx->count[0] = bitsLow;
    ctx->count[1] += count >> 29;

    // Fills the started block first. With 60 bytes waiting and 10 new ones, 4 complete the block
    // and 6 remain for the buffer. A full block is transformed at once, so at most 63 bytes ever
    // wait.
    if (used) {
        uint32_t room = 64 - used;
        if (count < room) {
            std::memcpy(ctx->buffer + used, data, count);
            return;
        }
        std::memcpy(ctx->buffer + used, data, room);
        md5Transform(ctx->state, ctx->buffer);
        data += room;
        count -= room;
    }
    // Whole blocks are read straight from the input without passing through the buffer.
    while (count >= 64) {
        md5Transform(ctx->state, data);
        data += 64;
        count -= 64;
    }
    if (count)
        std::memcpy(ctx->buffer, data, count);
}

void HmacMD5::md5Final(unsigned char digest[16], Md5Context *ctx) const {
    if (!ctx)
        return;
    // The length must be saved before padding, since md5Update also counts the padding bytes.
    unsigned char bits[8];
    store32le(bits, ctx->count[0]);
    store32le(bits + 4, ctx->count[1]);
    // 0x80, then zeros up to 56 bytes modulo 64, then the bit count.
    static const unsigned char kPadding[64] = {0x80};
    uint32_t used = (ctx->count[0] >> 3) & 63;
    // Leaves exactly 8 bytes of the last block for the length. With 60 bytes used, 60 bytes of
    // padding reach 120 and the length ends at 128. The largest result is 64, at 56 bytes used,
    // which is the size of kPadding.
    uint32_t padLength = used < 56 ? 56 - used : 120 - used;
    md5Update(ctx, kPadding, padLength);
    md5Update(ctx, bits, 8);
    if (digest)
        for (int i = 0; i < 4; ++i)
            store32le(digest + 4 * i, ctx->state[i]);
    secureWipe(ctx, sizeof *ctx);
}

// One pass without a context: whole blocks straight from the input, then the padded tail in
// one or two blocks on the stack, which are wiped afterwards like a context.
void HmacMD5::md5(const unsigned char *data, uint32_t count, unsigned char digest[16]) const {
    if (!data)
        count = 0;
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    // Taken before the loop reduces count, and in 64 bits because the bit length of a 32-bit byte
    // count can need 35.
    const uint64_t bits = static_cast<uint64_t>(count) << 3;
    while (count >= 64) {
        md5Transform(state, data);
        data += 64;
        count -= 64;
    }
    unsigned char tail[128];
    // The marker and the length need 9 bytes, so up to 55 remaining bytes fit in one block. At 55
    // the zero fill below is empty; at 56 a second block is needed.
    const uint32_t tailSize = count < 56 ? 64 : 128;
    if (count)
        std::memcpy(tail, data, count);
    tail[count] = 0x80;
    std::memset(tail + count + 1, 0, tailSize - 8 - count - 1);
    store32le(tail + tailSize - 8, static_cast<uint32_t>(bits));
    store32le(tail + tailSize - 4, static_cast<uint32_t>(bits >> 32));
    md5Transform(state, tail);
    if (tailSize == 128)
        md5Transform(state, tail + 64);
    if (digest)
        for (int i = 0; i < 4; ++i)
            store32le(digest + 4 * i, state[i]);
    secureWipe(tail, sizeof tail);
    secureWipe(state, sizeof state);
}

void HmacMD5::hmacMd5(const unsigned char *data, uint32_t dataLength, const unsigned char *key,
                      int32_t keyLength, unsigned char digest[16]) const {
    if (!digest)
        return;
    unsigned char keyBlock[64] = {};
    // A digest fills only the first 16 bytes of keyBlock; the zeros from its initialization
    // complete the block, as they do for a short key.
    if (key && keyLength > 64) {
        md5(key, static_cast<uint32_t>(keyLength), keyBlock);
    } else if (key && keyLength > 0) {
        std::memcpy(keyBlock, key, static_cast<size_t>(keyLength));
    }

    unsigned char pad[64];
    unsigned char inner[16];
    Md5Context ctx;
    for (int i = 0; i < 64; ++i)
        pad[i] = keyBlock[i] ^ 0x36;
    // The inner hash covers the padded key and then the data; the outer one covers the other
    // padded key and the inner digest. md5Final wipes the context, so it has to be initialized
    // again before the second hash.
    md5Init(&ctx);
    md5Update(&ctx, pad, 64);
    md5Update(&ctx, data, dataLength);
    md5Final(inner, &ctx);

    for (int i = 0; i < 64; ++i)
        pad[i] = keyBlock[i] ^ 0x5c;
    md5Init(&ctx);
    md5Update(&ctx, pad, 64);
    md5Update(&ctx, inner, 16);
    // The digest is written only after key and data have been read, so it may share memory with
    // either.
    md5Final(digest, &ctx);

    secureWipe(keyBlock, sizeof keyBlock);
    secureWipe(pad, sizeof pad);
    secureWipe(inner, sizeof inner);
}

} // namespace vantrel
