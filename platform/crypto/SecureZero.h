// Zeroing that the compiler keeps, the stand-in for SecureZeroMemory.
#pragma once
#include <cstddef>
#include <cstring>

namespace vantrel::platform {

// Zeroes key material and passwords: the empty statement claims to read the block, so the
// stores are not dropped. Null or a count of 0 does nothing.
inline void secureWipe(void *block, size_t count) {
    if (!block || count == 0)
        return;
    std::memset(block, 0, count);
    __asm__ __volatile__("" : : "r"(block) : "memory");
}

// Wipes the bytes of a string or vector with secureWipe, then empties it.
template <class Container> void secureWipeAndClear(Container &c) {
    secureWipe(c.data(), c.size() * sizeof(*c.data()));
    c.clear();
}

} // namespace vantrel::platform
