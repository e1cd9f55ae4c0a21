// One-call SHA-256, SHA-384 and SHA-512 (FIPS 180-2) of byte buffers.
#include "crypto/hashes/Sha2.h"
#include "foundation/containers/DataBuffer.h"

#include <cstring>

namespace vantrel {

namespace {

// Hashes the input in one update, builds the digest in a local array and only then touches `out`,
// so `in` and `out` may be the same buffer.
void digestInto(int32_t type, const DataBuffer &in, DataBuffer &out) {
    ShaContext ctx(type);
    ctx.update(in.getData2(), in.getSize());
    unsigned char digest[64];
    ctx.final(digest);
    // final resets the context but keeps its type, so digestSize still gives the right count here,
    // such as 48 of the 64 array bytes for SHA-384.
    out.append(digest, ctx.digestSize());
    std::memset(digest, 0, sizeof digest);
}

} // namespace

std::unique_ptr<ShaContext> createSha256() {
    return std::make_unique<ShaContext>(ShaContext::kSha256);
}

std::unique_ptr<ShaContext> createSha384() {
    return std::make_unique<ShaContext>(ShaContext::kSha384);
}

std::unique_ptr<ShaContext> createSha512() {
    return std::make_unique<ShaContext>(ShaContext::kSha512);
}

void sha256Of(const DataBuffer &in, DataBuffer &out) {
    digestInto(ShaContext::kSha256, in, out);
}

void sha384Of(const DataBuffer &in, DataBuffer &out) {
    digestInto(ShaContext::kSha384, in, out);
}

void sha512Of(const DataBuffer &in, DataBuffer &out) {
    digestInto(ShaContext::kSha512, in, out);
}

} // namespace vantrel
