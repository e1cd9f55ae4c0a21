/*
 * Advances one process-wide 32-bit state with a compare-and-swap loop, so that concurrent callers
 * do not lose each other's steps.
 */
#include "platform/system/CrtRand.h"
#include "platform/time/SysTime.h"

#include <atomic>
#include <ctime>
#include <mutex>

namespace vantrel::platform {

namespace {
std::atomic<uint32_t> g_state{1};
std::once_flag g_seeded;

void seedFromClock() {
    std::call_once(g_seeded, [] {
        uint32_t seed = static_cast<uint32_t>(time(nullptr)) ^ getTickCount();
        g_state.store(seed, std::memory_order_relaxed);
    });
}
} // namespace

void crtSrand(uint32_t seed) {
    // Uses up the once flag, so a later crtRand does not replace this seed by the clock.
    std::call_once(g_seeded, [] {});
    g_state.store(seed, std::memory_order_relaxed);
}

int crtRand() {
    seedFromClock();
    uint32_t prev = g_state.load(std::memory_order_relaxed);
    uint32_t next;
    do {
        next = prev * 214013u + 2531011u;
    } while (!g_state.compare_exchange_weak(prev, next, std::memory_order_relaxed));
    // After crtSrand(1) the state becomes 2745024, whose upper half gives 41.
    return static_cast<int>((next >> 16) & 0x7fff);
}

} // namespace vantrel::platform
