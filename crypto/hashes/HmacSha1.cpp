#include "crypto/hashes/HmacSha1.h"

#include "platform/crypto/SecureZero.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

namespace {

constexpr size_t kBlockSize = 64;
constexpr size_t kDigestSize = 20;
constexpr unsigned char kInnerPad = 0x36;
// XORed over the inner pad it leaves the key XORed with the outer pad 0x5C.
constexpr unsigned char kInnerToOuter = 0x36 ^ 0x5C;

// Ends the key phase: the key (hashed when it grew past a block) is padded with zeros, XORed
// with the inner pad and becomes the first block of the inner hash.
void closeKey(HmacSha1Context &ctx) {
    if (ctx.keyLength == HmacSha1Context::kDataPhase)
        return;
    size_t length = ctx.keyLength;
    if (length > kBlockSize) {
        sha1End(ctx.sha, ctx.keyBlock);
        length = kDigestSize;
    }
    std::memset(ctx.keyBlock + length, 0, kBlockSize - length);
    for (unsigned char &b : ctx.keyBlock)
        b ^= kInnerPad;
    sha1Begin(ctx.sha);
    sha1Update(ctx.sha, ctx.keyBlock, kBlockSize);
    ctx.keyLength = HmacSha1Context::kDataPhase;
}

} // namespace

void hmacSha1Begin(HmacSha1Context &ctx) {
    std::memset(ctx.keyBlock, 0, sizeof ctx.keyBlock);
    sha1Begin(ctx.sha);
    ctx.keyLength = 0;
}

void hmacSha1Key(HmacSha1Context &ctx, const unsigned char *key, size_t length) {
    if (!key || length == 0 || ctx.keyLength == HmacSha1Context::kDataPhase)
        return;
    const size_t have = ctx.keyLength;
    // Lengths stay below the phase marker; a key that long is hashed like any long key.
    const size_t total = std::min<size_t>(have + length, HmacSha1Context::kDataPhase - 1);
    if (total <= kBlockSize) {
        std::memcpy(ctx.keyBlock + have, key, length);
    } else {
        if (have <= kBlockSize) {
            // The key passes a block: from here on it is hashed, starting with what was kept.
            sha1Begin(ctx.sha);
            sha1Update(ctx.sha, ctx.keyBlock, have);
        }
        sha1Update(ctx.sha, key, length);
    }
    ctx.keyLength = static_cast<uint32_t>(total);
}

void hmacSha1Data(HmacSha1Context &ctx, const unsigned char *data, size_t length) {
    closeKey(ctx);
    sha1Update(ctx.sha, data, length);
}

void hmacSha1End(HmacSha1Context &ctx, unsigned char *mac, size_t macLength) {
    closeKey(ctx);
    unsigned char inner[kDigestSize];
    sha1End(ctx.sha, inner);
    for (unsigned char &b : ctx.keyBlock)
        b ^= kInnerToOuter;
    sha1Begin(ctx.sha);
    sha1Update(ctx.sha, ctx.keyBlock, kBlockSize);
    sha1Update(ctx.sha, inner, kDigestSize);
    unsigned char outer[kDigestSize];
    sha1End(ctx.sha, outer);
    if (mac)
        std::memcpy(mac, outer, std::min(macLength, kDigestSize));
    platform::secureWipe(inner, sizeof inner);
    platform::secureWipe(outer, sizeof outer);
    platform::secureWipe(&ctx, sizeof ctx);
    ctx.sha = Sha1Context();
    ctx.keyLength = HmacSha1Context::kDataPhase;
}

} // namespace vantrel
