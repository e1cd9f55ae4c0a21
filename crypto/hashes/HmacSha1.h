// HMAC (RFC 2104) with SHA-1.
#pragma once
#include "crypto/hashes/Sha1.h"

#include <cstddef>
#include <cstdint>

namespace vantrel {

// One HMAC-SHA1 in progress: the key is given first (in any number of pieces), then the data.
// A plain record that may be copied to reuse a keyed state (PBKDF2 does).
struct HmacSha1Context {
    // Marks `keyLength` once the key is complete and data is being hashed.
    static constexpr uint32_t kDataPhase = 0xFFFFFFFFu;

    // The key while it is collected, then the key padded to 64 bytes and XORed with the inner
    // pad.
    unsigned char keyBlock[64];
    Sha1Context sha;
    // Key bytes given so far; kDataPhase after the key phase.
    uint32_t keyLength;
};

// Starts an empty key.
void hmacSha1Begin(HmacSha1Context &ctx);
// Adds key bytes; ignored once data was given. A key over 64 bytes is replaced by its SHA-1.
void hmacSha1Key(HmacSha1Context &ctx, const unsigned char *key, size_t length);
// Hashes data; the first call ends the key phase.
void hmacSha1Data(HmacSha1Context &ctx, const unsigned char *data, size_t length);
// Writes the first `macLength` bytes (at most 20) of the code and wipes the context.
void hmacSha1End(HmacSha1Context &ctx, unsigned char *mac, size_t macLength);

} // namespace vantrel
