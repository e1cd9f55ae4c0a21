#pragma once
#include <cstdint>

namespace vantrel::platform {

// The C runtime's linear congruential generator (state * 214013 + 2531011, 15-bit results),
// one per process. It serves only the library's documented non-secret uses; security uses
// take bytes from secureRandomBytes. It is seeded from the clock on first use.
void crtSrand(uint32_t seed);

// The next value in 0..32767.
int crtRand();

} // namespace vantrel::platform
