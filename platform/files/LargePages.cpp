#include "platform/files/LargePages.h"

#include <sys/mman.h>

#include <cstdint>

namespace vantrel::platform {

namespace {
size_t roundUp(size_t bytes) {
    return (bytes + kLargePage - 1) & ~(kLargePage - 1);
}
} // namespace

void *mapLargePages(size_t bytes) {
    if (bytes == 0)
        return nullptr;
    const size_t size = roundUp(bytes);
    // The system places mappings of whole large pages on a large-page boundary as a rule; when
    // it did not, the block is taken from a mapping one large page longer, the rest unmapped.
    void *raw = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    auto *begin = static_cast<char *>(raw);
    if (reinterpret_cast<uintptr_t>(begin) % kLargePage != 0) {
        munmap(raw, size);
        const size_t mapped = size + kLargePage;
        raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw == MAP_FAILED)
            return nullptr;
        begin = static_cast<char *>(raw);
        char *aligned =
            reinterpret_cast<char *>((reinterpret_cast<uintptr_t>(begin) + kLargePage - 1) &
                                     ~static_cast<uintptr_t>(kLargePage - 1));
        if (aligned > begin)
            munmap(begin, static_cast<size_t>(aligned - begin));
        char *tail = aligned + size;
        if (tail < begin + mapped)
            munmap(tail, static_cast<size_t>(begin + mapped - tail));
        begin = aligned;
    }
    // Only a hint: without huge pages the block works the same, with more faults.
    madvise(begin, size, MADV_HUGEPAGE);
    return begin;
}

void unmapLargePages(void *block, size_t bytes) {
    if (block)
        munmap(block, roundUp(bytes));
}

void adviseLargePages(void *block, size_t bytes) {
    const auto start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t first = (start + kLargePage - 1) & ~static_cast<uintptr_t>(kLargePage - 1);
    const uintptr_t end = (start + bytes) & ~static_cast<uintptr_t>(kLargePage - 1);
    if (block != nullptr && end > first)
        madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
}

} // namespace vantrel::platform
