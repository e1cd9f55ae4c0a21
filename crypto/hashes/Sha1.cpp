/*
 * Gives ShaContext a begin/update/end interface for SHA-1, splitting long input into pieces and
 * wiping the temporary digest.
 */
#include "crypto/hashes/Sha1.h"

#include "platform/crypto/SecureZero.h"

#include <algorithm>

namespace vantrel {

void sha1Begin(Sha1Context &ctx) {
    ctx.sha = ShaContext(ShaContext::kSha1);
}

void sha1Update(Sha1Context &ctx, const unsigned char *data, size_t length) {
    if (!data)
        return;
    // ShaContext counts in 32 bits per call.
    constexpr size_t kPiece = size_t{1} << 30;
    // A length of 2^30 + 5 goes in as one piece of 2^30 bytes and one of 5.
    while (length > 0) {
        const size_t n = std::min(length, kPiece);
        ctx.sha.update(data, static_cast<uint32_t>(n));
        data += n;
        length -= n;
    }
}

void sha1End(Sha1Context &ctx, unsigned char out[20]) {
    unsigned char digest[64];
    ctx.sha.final(digest);
    std::copy(digest, digest + 20, out);
    platform::secureWipe(digest, sizeof digest);
}

} // namespace vantrel
