#include "bench/HeapCounter.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>

namespace {
std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_heapInUse{0};
std::atomic<int64_t> g_heapPeak{0};

void countAlloc(void *p) {
    if (!p || !g_counting.load(std::memory_order_relaxed))
        return;
    const int64_t now = g_heapInUse.fetch_add(static_cast<int64_t>(malloc_usable_size(p)),
                                              std::memory_order_relaxed) +
                        static_cast<int64_t>(malloc_usable_size(p));
    int64_t peak = g_heapPeak.load(std::memory_order_relaxed);
    while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void countFree(void *p) {
    if (p && g_counting.load(std::memory_order_relaxed))
        g_heapInUse.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)),
                              std::memory_order_relaxed);
}
} // namespace

extern "C" {
void *__libc_malloc(size_t) noexcept;
void *__libc_calloc(size_t, size_t) noexcept;
void *__libc_realloc(void *, size_t) noexcept;
void __libc_free(void *) noexcept;

void *malloc(size_t n) noexcept {
    void *p = __libc_malloc(n);
    countAlloc(p);
    return p;
}

void *calloc(size_t n, size_t size) noexcept {
    void *p = __libc_calloc(n, size);
    countAlloc(p);
    return p;
}

void *realloc(void *old, size_t n) noexcept {
    countFree(old);
    void *p = __libc_realloc(old, n);
    if (p)
        countAlloc(p);
    else if (old && n)
        countAlloc(old); // the old block stays when the resize fails
    return p;
}

void free(void *p) noexcept {
    countFree(p);
    __libc_free(p);
}
}

namespace vantrel::bench {

void startHeapCount() {
    g_heapInUse.store(0);
    g_heapPeak.store(0);
    g_counting.store(true);
}

int64_t stopHeapCount() {
    g_counting.store(false);
    return g_heapPeak.load();
}

} // namespace vantrel::bench
