#include "crypto/hashes/Pbkdf2.h"

#include "crypto/hashes/HmacSha1.h"
#include "crypto/hashes/ShaContext.h"
#include "platform/crypto/SecureZero.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

namespace {

constexpr size_t kBlockSize = 64;
constexpr size_t kDigestSize = 20;

void storeDigest(const uint32_t state[5], unsigned char *out) {
    for (int i = 0; i < 5; ++i) {
        out[4 * i] = static_cast<unsigned char>(state[i] >> 24);
        out[4 * i + 1] = static_cast<unsigned char>(state[i] >> 16);
        out[4 * i + 2] = static_cast<unsigned char>(state[i] >> 8);
        out[4 * i + 3] = static_cast<unsigned char>(state[i]);
    }
}

// The last block of a SHA-1 message of one block and a digest (84 bytes): room for the digest,
// then the padding and the length in bits.
void padDigestBlock(unsigned char block[kBlockSize]) {
    std::memset(block, 0, kBlockSize);
    block[kDigestSize] = 0x80;
    constexpr uint32_t bits = (kBlockSize + kDigestSize) * 8;
    block[62] = static_cast<unsigned char>(bits >> 8);
    block[63] = static_cast<unsigned char>(bits);
}

} // namespace

void pbkdf2HmacSha1(const unsigned char *password, size_t passwordLength, const unsigned char *salt,
                    size_t saltLength, uint32_t iterations, unsigned char *out, size_t outLength) {
    if (!out || outLength == 0)
        return;
    // The password-keyed HMAC state; a copy of it hashes each block's salt.
    HmacSha1Context keyed;
    hmacSha1Begin(keyed);
    hmacSha1Key(keyed, password, passwordLength);
    hmacSha1Data(keyed, nullptr, 0);
    HmacSha1Context salted = keyed;
    hmacSha1Data(salted, salt, saltLength);

    // The chaining words after the inner and the outer pad, computed once per password: every
    // later round is then one compression for the inner hash and one for the outer. keyBlock
    // holds the key XORed with the inner pad; XORed again it gives the outer one.
    const uint32_t *innerState = keyed.sha.sha.state32;
    ShaContext outer(ShaContext::kSha1);
    unsigned char pad[kBlockSize];
    for (size_t i = 0; i < kBlockSize; ++i)
        pad[i] = keyed.keyBlock[i] ^ (0x36 ^ 0x5C);
    outer.compressBlocks(pad, 1);
    ShaContext work(ShaContext::kSha1);
    // The inner message's last block holds U(i-1), the outer one's the inner digest.
    unsigned char innerBlock[kBlockSize];
    unsigned char outerBlock[kBlockSize];
    padDigestBlock(innerBlock);
    padDigestBlock(outerBlock);

    unsigned char t[kDigestSize];
    for (uint32_t block = 1; outLength > 0; ++block) {
        const unsigned char index[4] = {
            static_cast<unsigned char>(block >> 24), static_cast<unsigned char>(block >> 16),
            static_cast<unsigned char>(block >> 8), static_cast<unsigned char>(block)};
        HmacSha1Context first = salted;
        hmacSha1Data(first, index, sizeof index);
        hmacSha1End(first, innerBlock, kDigestSize);
        std::copy(innerBlock, innerBlock + kDigestSize, t);
        for (uint32_t i = 1; i < iterations; ++i) {
            std::memcpy(work.state32, innerState, 5 * sizeof(uint32_t));
            work.compressBlocks(innerBlock, 1);
            storeDigest(work.state32, outerBlock);
            std::memcpy(work.state32, outer.state32, 5 * sizeof(uint32_t));
            work.compressBlocks(outerBlock, 1);
            storeDigest(work.state32, innerBlock);
            for (size_t j = 0; j < kDigestSize; ++j)
                t[j] ^= innerBlock[j];
        }
        const size_t n = std::min(outLength, sizeof t);
        std::copy(t, t + n, out);
        out += n;
        outLength -= n;
    }
    platform::secureWipe(t, sizeof t);
    platform::secureWipe(pad, sizeof pad);
    platform::secureWipe(innerBlock, sizeof innerBlock);
    platform::secureWipe(outerBlock, sizeof outerBlock);
    platform::secureWipe(&outer, sizeof outer);
    platform::secureWipe(&work, sizeof work);
    platform::secureWipe(&keyed, sizeof keyed);
    platform::secureWipe(&salted, sizeof salted);
}

} // namespace vantrel
