#include "crypto/hashes/Pbkdf2.h"

#include "crypto/hashes/HmacSha1.h"
#include "crypto/hashes/ShaContext.h"
#include "platform/crypto/SecureZero.h"

#include <algorithm>

namespace vantrel {

namespace {

constexpr size_t kBlockSize = 64;
constexpr size_t kDigestSize = 20;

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
    ShaContext outer(ShaContext::kSha1);
    unsigned char pad[kBlockSize];
    for (size_t i = 0; i < kBlockSize; ++i)
        pad[i] = keyed.keyBlock[i] ^ (0x36 ^ 0x5C);
    outer.compressBlocks(pad, 1);

    unsigned char first[kDigestSize];
    uint32_t u[5];
    uint32_t t[5];
    for (uint32_t block = 1; outLength > 0; ++block) {
        const unsigned char index[4] = {
            static_cast<unsigned char>(block >> 24), static_cast<unsigned char>(block >> 16),
            static_cast<unsigned char>(block >> 8), static_cast<unsigned char>(block)};
        HmacSha1Context work = salted;
        hmacSha1Data(work, index, sizeof index);
        hmacSha1End(work, first, sizeof first);
        for (int i = 0; i < 5; ++i) {
            u[i] = static_cast<uint32_t>(first[4 * i]) << 24 |
                   static_cast<uint32_t>(first[4 * i + 1]) << 16 |
                   static_cast<uint32_t>(first[4 * i + 2]) << 8 | first[4 * i + 3];
            t[i] = u[i];
        }
        if (iterations > 1)
            ShaContext::sha1HmacChain(keyed.sha.sha.state32, outer.state32, u, t, iterations - 1);
        unsigned char derived[kDigestSize];
        for (int i = 0; i < 5; ++i) {
            derived[4 * i] = static_cast<unsigned char>(t[i] >> 24);
            derived[4 * i + 1] = static_cast<unsigned char>(t[i] >> 16);
            derived[4 * i + 2] = static_cast<unsigned char>(t[i] >> 8);
            derived[4 * i + 3] = static_cast<unsigned char>(t[i]);
        }
        const size_t n = std::min(outLength, sizeof derived);
        std::copy(derived, derived + n, out);
        platform::secureWipe(derived, sizeof derived);
        out += n;
        outLength -= n;
    }
    platform::secureWipe(first, sizeof first);
    platform::secureWipe(u, sizeof u);
    platform::secureWipe(t, sizeof t);
    platform::secureWipe(pad, sizeof pad);
    platform::secureWipe(&outer, sizeof outer);
    platform::secureWipe(&keyed, sizeof keyed);
    platform::secureWipe(&salted, sizeof salted);
}

} // namespace vantrel
