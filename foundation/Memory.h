#pragma once
#include <cstddef>
#include <cstring>

namespace vantrel {

// The library's allocator for raw blocks that pass between objects and to callers
// (StringBuffer::detachBuffer, DataBuffer::detachData, heap strings in pointer arrays).
// A block from vtAlloc is released with vtFree, whoever owns it by then.
// Running out of memory is fatal: vtAlloc never returns null.
void *vtAlloc(size_t count);

// Allocates `count` bytes set to zero.
void *vtAllocZeroed(size_t count);

// Releases a block from vtAlloc; null does nothing.
void vtFree(void *block);

// A new zero-terminated copy of the text from vtAlloc; null gives null.
char *vtStrdup(const char *text);

// Zeroing that the compiler keeps, for key material and passwords: the empty statement claims
// to read the block, so the stores are not dropped. Null or a count of 0 does nothing.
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

} // namespace vantrel
