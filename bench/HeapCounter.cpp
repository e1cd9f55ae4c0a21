/*
 * Defines malloc, calloc, realloc, free, mmap and munmap itself, so calls that resolve to them
 * pass through here before glibc's __libc_ functions or the raw system call do the work. While
 * g_counting is set, they add to or subtract from the shared total g_heapInUse, and additions also
 * raise g_heapPeak. startHeapCount clears both figures and turns counting on; stopHeapCount turns
 * it off and returns the peak.
 */
#include "bench/HeapCounter.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

namespace {
std::atomic<bool> g_counting{false};
std::atomic<int64_t> g_heapInUse{0};
std::atomic<int64_t> g_heapPeak{0};

void countBytes(int64_t bytes) {
    const int64_t now = g_heapInUse.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    int64_t peak = g_heapPeak.load(std::memory_order_relaxed);
    // A failed exchange reloads peak, so the loop ends once the stored peak is at least now, even
    // when another thread raises it meanwhile.
    while (now > peak && !g_heapPeak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

void countAlloc(void *p) {
    if (!p || !g_counting.load(std::memory_order_relaxed))
        return;
    // The usable size, not the requested one, is added because free receives only a pointer and
    // must subtract the same figure.
    countBytes(static_cast<int64_t>(malloc_usable_size(p)));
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
    // The old block is measured first, since after a successful resize its pointer may no longer
    // be valid.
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

// Anonymous memory mapped by the program itself counts as heap too (the C allocator maps its
// large blocks internally, without these).
void *mmap(void *address, size_t length, int protection, int flags, int fd, off_t offset) noexcept {
    void *p =
        reinterpret_cast<void *>(syscall(SYS_mmap, address, length, protection, flags, fd, offset));
    if (p != MAP_FAILED && (flags & MAP_ANONYMOUS) && g_counting.load(std::memory_order_relaxed))
        countBytes(static_cast<int64_t>(length));
    return p;
}

int munmap(void *address, size_t length) noexcept {
    const int result = static_cast<int>(syscall(SYS_munmap, address, length));
    if (result == 0 && g_counting.load(std::memory_order_relaxed))
        g_heapInUse.fetch_sub(static_cast<int64_t>(length), std::memory_order_relaxed);
    return result;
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
