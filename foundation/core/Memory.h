#pragma once
#include "platform/crypto/SecureZero.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vantrel {

// The library's allocator for raw blocks that pass between objects and to callers
// (StringBuffer::detachBuffer, DataBuffer::detachData, heap strings in pointer arrays).
// A block from vtAlloc is released with vtFree, whoever owns it by then.
// Running out of memory is fatal: vtAlloc never returns null.
void *vtAlloc(size_t count);

// Allocates `count` bytes set to zero.
void *vtAllocZeroed(size_t count);

// Resizes a block from vtAlloc (null allocates) to `count` bytes, keeping what fits; the old
// block may move, and is then released.
void *vtRealloc(void *block, size_t count);

// The same as vtAlloc and vtRealloc, except that running out of memory returns null (a
// realloc's old block then stays as it was): for buffers whose callers are told of a failed
// growth.
void *vtTryAlloc(size_t count);
void *vtTryRealloc(void *block, size_t count);

// vtTryRealloc for the block of a buffer built by appends, which keeps `state` beside the block
// (0 for a new block). A growth that a general allocator has to move copies the content into
// the smallest free block that holds it, so that the next growth moves it again. Once a block
// has moved, a growth that is not expected to stay in place here asks for more than `count`
// and gives the rest back at once: the allocator then holds free space right after the block,
// which the next growths take in place. The block afterwards holds `count` bytes like any other.
// Null, block and `state` unchanged, when there is no memory for `count` bytes.
void *vtTryGrowAppended(void *block, size_t count, uint16_t &state);

// The cache-line size large buffers are aligned to.
constexpr size_t kVtBlockAlignment = 64;
// vtTryAlloc for a block that starts on a kVtBlockAlignment boundary (released with vtFree,
// resized with vtTryRealloc like any other): the kernel copies received data into such a block
// markedly faster than into one 16 bytes past a page boundary, where large blocks from the
// general allocator start.
void *vtTryAllocAligned(size_t count);

// Releases a block from vtAlloc; null does nothing.
void vtFree(void *block);

// A new zero-terminated copy of the text from vtAlloc; null gives null.
char *vtStrdup(const char *text);

// Wiping of key material and passwords (see platform/crypto/SecureZero.h).
using platform::secureWipe;
using platform::secureWipeAndClear;

} // namespace vantrel
