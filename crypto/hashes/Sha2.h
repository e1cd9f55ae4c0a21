#pragma once
#include "crypto/hashes/ShaContext.h"

#include <memory>

namespace vantrel {

class DataBuffer;

// New contexts of SHA-256, SHA-384 and SHA-512, ready for a message.
std::unique_ptr<ShaContext> createSha256();
std::unique_ptr<ShaContext> createSha384();
std::unique_ptr<ShaContext> createSha512();

// Append the digest of all bytes of `in` (32, 48 or 64 bytes) to `out`, which is not
// cleared first; an empty input gives the digest of the empty message.
void sha256Of(const DataBuffer &in, DataBuffer &out);
void sha384Of(const DataBuffer &in, DataBuffer &out);
void sha512Of(const DataBuffer &in, DataBuffer &out);

} // namespace vantrel
