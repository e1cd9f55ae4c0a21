#pragma once
#include <cstddef>

namespace vantrel::platform {

// Fills the block with bytes from the kernel's cryptographic generator (getrandom).
// Returns false only when the kernel refuses; the block is then unspecified.
bool secureRandomBytes(void *block, size_t count);

} // namespace vantrel::platform
