/*
 * Keeps two process-wide numbers as separate atomics, so threads may read and set them without a
 * lock, but a reader can see one already changed and the other not yet.
 */
#include "platform/system/CodePages.h"

#include <atomic>

namespace vantrel::platform {

namespace {
std::atomic<int> g_ansiCodePage{1252};
std::atomic<int> g_oemCodePage{437};
} // namespace

int getAnsiCodePage() {
    return g_ansiCodePage.load(std::memory_order_relaxed);
}

int getOemCodePage() {
    return g_oemCodePage.load(std::memory_order_relaxed);
}

void setCodePages(int ansiCodePage, int oemCodePage) {
    if (ansiCodePage > 0)
        g_ansiCodePage.store(ansiCodePage, std::memory_order_relaxed);
    if (oemCodePage > 0)
        g_oemCodePage.store(oemCodePage, std::memory_order_relaxed);
}

} // namespace vantrel::platform
