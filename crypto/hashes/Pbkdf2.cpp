#include "crypto/hashes/Pbkdf2.h"

#include "crypto/hashes/HmacSha1.h"
#include "platform/crypto/SecureZero.h"

#include <algorithm>

namespace vantrel {

void pbkdf2HmacSha1(const unsigned char *password, size_t passwordLength, const unsigned char *salt,
                    size_t saltLength, uint32_t iterations, unsigned char *out, size_t outLength) {
    if (!out || outLength == 0)
        return;
    HmacSha1Context keyed;
    hmacSha1Begin(keyed);
    hmacSha1Key(keyed, password, passwordLength);
    // Closes the key phase, so every copy starts hashing data at once.
    hmacSha1Data(keyed, nullptr, 0);
    HmacSha1Context salted = keyed;
    hmacSha1Data(salted, salt, saltLength);

    HmacSha1Context work;
    unsigned char u[20];
    unsigned char t[20];
    for (uint32_t block = 1; outLength > 0; ++block) {
        const unsigned char index[4] = {
            static_cast<unsigned char>(block >> 24), static_cast<unsigned char>(block >> 16),
            static_cast<unsigned char>(block >> 8), static_cast<unsigned char>(block)};
        work = salted;
        hmacSha1Data(work, index, sizeof index);
        hmacSha1End(work, u, sizeof u);
        std::copy(u, u + sizeof u, t);
        for (uint32_t i = 1; i < iterations; ++i) {
            work = keyed;
            hmacSha1Data(work, u, sizeof u);
            hmacSha1End(work, u, sizeof u);
            for (size_t j = 0; j < sizeof t; ++j)
                t[j] ^= u[j];
        }
        const size_t n = std::min(outLength, sizeof t);
        std::copy(t, t + n, out);
        out += n;
        outLength -= n;
    }
    platform::secureWipe(u, sizeof u);
    platform::secureWipe(t, sizeof t);
    platform::secureWipe(&keyed, sizeof keyed);
    platform::secureWipe(&salted, sizeof salted);
}

} // namespace vantrel
