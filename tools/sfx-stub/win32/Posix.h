// Included before every source of the stub: the POSIX calls that the library's sources make
// outside platform/, in the form Windows' C runtime can give them.
#pragma once
#include <cerrno>
#include <cstdlib>

// The C runtime has no aligned block that free() releases. The library asks for aligned blocks
// only for data received from the network, which the stub never does, so a plain block serves.
inline int posix_memalign(void **out, size_t, size_t size) {
    *out = std::malloc(size);
    return *out ? 0 : ENOMEM;
}
