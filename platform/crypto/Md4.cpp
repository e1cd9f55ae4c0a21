// The MD4 message digest, RFC 1320.
#include "platform/crypto/Md4.h"

#include "platform/crypto/SecureZero.h"

#include <cstring>

namespace vantrel::platform {

namespace {

// The shift count must lie between 1 and 31, because a count of 0 would shift right by the full 32
// bits, which is undefined; the rounds pass 3 to 19.
inline uint32_t rotl(uint32_t x, int s) {
    return (x << s) | (x >> (32 - s));
}

// MD4 reads and writes its words least significant byte first, whatever the host's order.
uint32_t wordAt(const unsigned char *p) {
    // Reading from p[3] down leaves p[0] in the lowest byte: the bytes 01 02 03 04 give
    // 0x04030201.
    uint32_t v = 0;
    for (int k = 3; k >= 0; --k)
        v = v << 8 | p[k];
    return v;
}

void putWord(unsigned char *p, uint32_t v) {
    for (int k = 0; k < 4; ++k, v >>= 8)
        p[k] = static_cast<unsigned char>(v);
}

} // namespace

Md4::Md4() {
    reset();
}

Md4::~Md4() {
    wipe();
}

void Md4::reset() {
    m_state[0] = 0x67452301;
    m_state[1] = 0xefcdab89;
    m_state[2] = 0x98badcfe;
    m_state[3] = 0x10325476;
    m_bitCount = 0;
    m_buffered = 0;
    std::memset(m_buffer, 0, sizeof m_buffer);
}

// Leaves zeros in the chaining values, which is not a valid start, so an object that will be used
// again needs reset() afterwards.
void Md4::wipe() {
    secureWipe(m_state, sizeof m_state);
    secureWipe(m_buffer, sizeof m_buffer);
    m_bitCount = 0;
    m_buffered = 0;
}

void Md4::transform(const unsigned char block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = wordAt(block + 4 * i);
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];

    // Round 1: F(x,y,z) = xy | ~x z, words in order.
    auto f = [](uint32_t u, uint32_t v, uint32_t w) { return (u & v) | (~u & w); };
    constexpr int s1[4] = {3, 7, 11, 19};
    // Each step feeds its result into the next, and after four steps the roles of a, b, c and d
    // come round again, so four passes use all 16 words.
    for (int i = 0; i < 16; i += 4) {
        a = rotl(a + f(b, c, d) + x[i], s1[0]);
        d = rotl(d + f(a, b, c) + x[i + 1], s1[1]);
        c = rotl(c + f(d, a, b) + x[i + 2], s1[2]);
        b = rotl(b + f(c, d, a) + x[i + 3], s1[3]);
    }

    // Round 2: G(x,y,z) = xy | xz | yz plus 0x5a827999, words by column.
    auto g = [](uint32_t u, uint32_t v, uint32_t w) { return (u & v) | (u & w) | (v & w); };
    constexpr uint32_t k2 = 0x5a827999;
    constexpr int s2[4] = {3, 5, 9, 13};
    // The first pass takes words 0, 4, 8 and 12, the second 1, 5, 9 and 13.
    for (int i = 0; i < 4; ++i) {
        a = rotl(a + g(b, c, d) + x[i] + k2, s2[0]);
        d = rotl(d + g(a, b, c) + x[i + 4] + k2, s2[1]);
        c = rotl(c + g(d, a, b) + x[i + 8] + k2, s2[2]);
        b = rotl(b + g(c, d, a) + x[i + 12] + k2, s2[3]);
    }

    // Round 3: H(x,y,z) = x ^ y ^ z plus 0x6ed9eba1, words in bit-reversed order.
    constexpr uint32_t k3 = 0x6ed9eba1;
    constexpr int s3[4] = {3, 9, 11, 15};
    // With the offsets 8, 4 and 12 below, an entry of 2 takes words 2, 10, 6 and 14.
    constexpr int order3[4] = {0, 2, 1, 3};
    for (int j : order3) {
        a = rotl(a + (b ^ c ^ d) + x[j] + k3, s3[0]);
        d = rotl(d + (a ^ b ^ c) + x[j + 8] + k3, s3[1]);
        c = rotl(c + (d ^ a ^ b) + x[j + 4] + k3, s3[2]);
        b = rotl(b + (c ^ d ^ a) + x[j + 12] + k3, s3[3]);
    }

    // Adding to the old state, not replacing it, chains this block to those before it.
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
    secureWipe(x, sizeof x);
}

void Md4::update(const void *data, size_t count) {
    if (data == nullptr || count == 0)
        return;
    const auto *p = static_cast<const unsigned char *>(data);
    m_bitCount += static_cast<uint64_t>(count) << 3;
    // A partly filled buffer holds earlier input, so it must be completed and transformed before
    // any new block is taken straight from the caller's memory.
    if (m_buffered > 0) {
        size_t take = sizeof m_buffer - m_buffered;
        if (take > count)
            take = count;
        std::memcpy(m_buffer + m_buffered, p, take);
        m_buffered += take;
        p += take;
        count -= take;
        if (m_buffered < sizeof m_buffer)
            return;
        transform(m_buffer);
        m_buffered = 0;
    }
    while (count >= 64) {
        transform(p);
        p += 64;
        count -= 64;
    }
    if (count > 0) {
        std::memcpy(m_buffer, p, count);
        m_buffered = count;
    }
}

void Md4::final(unsigned char digest[kDigestSize]) {
    unsigned char length[8];
    // Copied before padding, because update() counts the padding bytes too.
    const uint64_t bits = m_bitCount;
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<unsigned char>(bits >> (8 * i));
    // One 0x80 byte, zeros up to 56 bytes into a block, then the bit count.
    static const unsigned char kPadding[64] = {0x80};
    // Leaves room for the 8 length bytes: 3 buffered bytes get 53 of padding and end at 64, while
    // 60 get 60 and end at 128. The result is 1 to 64, so kPadding suffices.
    const size_t padLength = m_buffered < 56 ? 56 - m_buffered : 120 - m_buffered;
    update(kPadding, padLength);
    update(length, sizeof length);
    for (int i = 0; i < 4; ++i)
        putWord(digest + 4 * i, m_state[i]);
    wipe();
    reset();
}

void Md4::digest(const void *data, size_t count, unsigned char out[kDigestSize]) {
    Md4 md;
    md.update(data, count);
    md.final(out);
}

} // namespace vantrel::platform
