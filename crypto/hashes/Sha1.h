// SHA-1 (FIPS 180) in the begin/update/end form that HMAC and the zip ciphers use.
#pragma once
#include "crypto/hashes/ShaContext.h"

#include <cstddef>
#include <cstdint>

namespace vantrel {

// One SHA-1 digest in progress. The work is done by ShaContext, so the processor's SHA
// extensions are used where it has them.
struct Sha1Context {
    ShaContext sha{ShaContext::kSha1};
};

// Starts a new message.
void sha1Begin(Sha1Context &ctx);
// Absorbs the bytes; a null pointer or a length of 0 changes nothing.
void sha1Update(Sha1Context &ctx, const unsigned char *data, size_t length);
// Writes the 20-byte digest and starts a new message.
void sha1End(Sha1Context &ctx, unsigned char out[20]);

} // namespace vantrel
