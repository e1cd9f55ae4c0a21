#include "foundation/core/Memory.h"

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
