// Memory mapped from the system in large aligned blocks, the stand-in for VirtualAlloc with
// large pages.
#pragma once
#include <cstddef>

namespace vantrel::platform {

// The size and alignment of a large page.
constexpr size_t kLargePage = size_t{2} << 20;

// A zero-filled, read-write block of `bytes` (rounded up to a whole number of large pages),
// aligned to kLargePage, with transparent huge pages asked for so that the system backs it with
// few page faults. Null when the system refuses the mapping.
void *mapLargePages(size_t bytes);
// Returns a block from mapLargePages (the same `bytes`) to the system; null does nothing.
void unmapLargePages(void *block, size_t bytes);
// Asks for large pages behind the whole large pages inside a block from the heap that is about
// to be filled (a hint: fewer page faults as it is written); a small block is left alone.
void adviseLargePages(void *block, size_t bytes);

} // namespace vantrel::platform
