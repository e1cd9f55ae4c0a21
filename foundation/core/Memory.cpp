#include "foundation/core/Memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vantrel {

namespace {
[[noreturn]] void outOfMemory(size_t count) {
    std::fprintf(stderr, "vantrel: out of memory allocating %zu bytes\n", count);
    std::abort();
}
} // namespace

void *vtAlloc(size_t count) {
    void *p = std::malloc(count ? count : 1);
    if (!p)
        outOfMemory(count);
    return p;
}

void *vtAllocZeroed(size_t count) {
    void *p = std::calloc(count ? count : 1, 1);
    if (!p)
        outOfMemory(count);
    return p;
}

void *vtRealloc(void *block, size_t count) {
    void *p = std::realloc(block, count ? count : 1);
    if (!p)
        outOfMemory(count);
    return p;
}

void *vtTryAlloc(size_t count) {
    return std::malloc(count ? count : 1);
}

void *vtTryAllocAligned(size_t count) {
    void *p = nullptr;
    return posix_memalign(&p, kVtBlockAlignment, count ? count : 1) == 0 ? p : nullptr;
}

void *vtTryRealloc(void *block, size_t count) {
    return std::realloc(block, count ? count : 1);
}

#if defined(__GLIBC__)
namespace {
// Smaller blocks come from the allocator's exact-size lists, where splitting gains nothing.
constexpr size_t kGrowAheadFrom = 4096;
// The general allocator maps a block this large itself whatever its heap holds: the content
// would be copied into fresh pages, each faulted in, which costs far more than the copies saved.
constexpr size_t kGrowAheadBelow = size_t{32} << 20;
// The state kept beside a block: where the free space after it ends, in kRoomUnit units, and
// whether the allocator has moved the block before. One that has never moved sits where it
// grows in place (the end of the heap, say).
constexpr size_t kRoomUnit = 4096;
constexpr uint16_t kMovedBit = 0x8000;
constexpr uint16_t kRoomMask = 0x7fff;

// The smallest request the allocator answered with a mapping of its own rather than from its
// heap (it maps blocks from a size that it raises as the process runs): asking for that much
// ahead would copy into fresh pages again.
std::atomic<size_t> g_mappedFrom{kGrowAheadBelow};

// The general allocator maps a large block on a page boundary, after a 16-byte header, and
// hands out the whole of its pages.
bool looksMapped(void *block) {
    const auto address = reinterpret_cast<uintptr_t>(block);
    return (address & (kRoomUnit - 1)) == 16 && (malloc_usable_size(block) + 16) % kRoomUnit == 0;
}

// A block that moves as it outgrows the exact-size lists marks the heap as one where blocks
// move; a small first block moving to its first large size says nothing.
void *reallocNoting(void *block, size_t count, uint16_t &state) {
    const auto before = reinterpret_cast<uintptr_t>(block);
    const bool large = block && malloc_usable_size(block) >= kGrowAheadFrom;
    void *p = vtTryRealloc(block, count);
    if (p && large && reinterpret_cast<uintptr_t>(p) != before)
        state = kMovedBit;
    return p;
}
} // namespace

void *vtTryGrowAppended(void *block, size_t count, uint16_t &state) {
    if (!block || count < kGrowAheadFrom || !(state & kMovedBit) ||
        count <= (state & kRoomMask) * kRoomUnit)
        return reallocNoting(block, count, state);
    // Room for four more growths by half, the caller's next block sizes, where the allocator
    // keeps that in its heap.
    const size_t ahead = (count * 81 / 16 + kRoomUnit - 1) / kRoomUnit * kRoomUnit;
    if (ahead >= g_mappedFrom.load(std::memory_order_relaxed))
        return reallocNoting(block, count, state);
    const auto before = reinterpret_cast<uintptr_t>(block);
    const bool wasMapped = looksMapped(block);
    void *wide = std::realloc(block, ahead);
    if (!wide)
        return reallocNoting(block, count, state);
    const auto widened = reinterpret_cast<uintptr_t>(wide);
    if (!wasMapped && widened != before && looksMapped(wide)) {
        size_t seen = g_mappedFrom.load(std::memory_order_relaxed);
        while (ahead < seen && !g_mappedFrom.compare_exchange_weak(seen, ahead))
            ;
    }
    // Shrinking stays in place with the general allocator; one that moves the block anyway
    // leaves no known room.
    void *p = std::realloc(wide, count);
    if (!p)
        p = wide;
    const bool inPlace = reinterpret_cast<uintptr_t>(p) == widened;
    state = static_cast<uint16_t>(kMovedBit | (inPlace ? ahead / kRoomUnit : 0));
    return p;
}
#else
// The look-ahead above reads the general allocator's layout; elsewhere a growth is a plain
// reallocation.
void *vtTryGrowAppended(void *block, size_t count, uint16_t &) {
    return vtTryRealloc(block, count);
}
#endif

void vtFree(void *block) {
    std::free(block);
}

char *vtStrdup(const char *text) {
    if (!text)
        return nullptr;
    size_t n = std::strlen(text) + 1;
    char *p = static_cast<char *>(vtAlloc(n));
    std::memcpy(p, text, n);
    return p;
}

} // namespace vantrel
