// PBKDF2 (RFC 2898 section 5.2, RFC 8018) with HMAC-SHA1 as the pseudo-random function.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vantrel {

// Derives `outLength` bytes from the password and salt with `iterations` rounds (0 counts as
// 1). The hash states after the HMAC key's inner and outer pads are made once per password, so
// every round costs two SHA-1 compressions.
void pbkdf2HmacSha1(const unsigned char *password, size_t passwordLength, const unsigned char *salt,
                    size_t saltLength, uint32_t iterations, unsigned char *out, size_t outLength);

} // namespace vantrel
