// R250 shift-register generator: x[n] = x[n-250] XOR x[n-147] over 32-bit words.
#include "foundation/digests/VantrelRand.h"
#include "platform/system/CrtRand.h"

#include <chrono>
#include <mutex>

namespace vantrel {

namespace {

constexpr int kWords = 250;
constexpr int kLag = 103;

struct R250State {
    std::mutex lock;
    uint32_t words[kWords] = {};
    int current = 0;
    int lag = kLag;
};

R250State &state() {
    static R250State s;
    return s;
}

std::once_flag g_seeded;

// Refills the words from the C runtime generator; the caller holds the lock.
void fillLocked(R250State &s) {
    s.current = 0;
    s.lag = kLag;
    for (int i = kWords - 1; i >= 0; --i) {
        uint32_t a = static_cast<uint32_t>(platform::crtRand());
        uint32_t b = static_cast<uint32_t>(platform::crtRand());
        uint32_t c = static_cast<uint32_t>(platform::crtRand());
        s.words[i] = (((b << 15) | a) << 2) | (c & 3);
    }
    // A diagonal of 32 words with one leading bit each makes them linearly independent.
    for (int k = 0; k < 32; ++k) {
        uint32_t &w = s.words[3 + 7 * k];
        w = (w & (0xFFFFFFFFu >> k)) | (0x80000000u >> k);
    }
}

void ensureSeeded() {
    std::call_once(g_seeded, [] {
        R250State &s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
        platform::crtSrand(static_cast<uint32_t>(seconds));
        fillLocked(s);
    });
}

inline int advance(int index) {
    return index + 1 == kWords ? 0 : index + 1;
}

// Constructed when the library is loaded, so the state is filled before any caller draws.
VantrelRand g_processInstance;

} // namespace

VantrelRand::VantrelRand() {
    ensureSeeded();
}

VantrelRand::~VantrelRand() = default;

void VantrelRand::reseed(uint32_t seed) {
    ensureSeeded();
    R250State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    platform::crtSrand(seed);
    fillLocked(s);
}

uint32_t VantrelRand::next() {
    ensureSeeded();
    R250State &s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    uint32_t value = s.words[s.current] ^ s.words[s.lag];
    s.words[s.current] = value;
    s.current = advance(s.current);
    s.lag = advance(s.lag);
    return value;
}

uint32_t VantrelRand::randomInt(uint32_t low, uint32_t high) {
    if (low == high)
        return low;
    if (low > high) {
        uint32_t t = low;
        low = high;
        high = t;
    }
    ensureSeeded();
    int r;
    {
        // Keeps a draw from landing between the seeding and the fill of a reseed.
        std::lock_guard<std::mutex> guard(state().lock);
        r = platform::crtRand();
    }
    double range = static_cast<double>(high) - static_cast<double>(low) + 1.0;
    return low + static_cast<uint32_t>(static_cast<double>(r) * range / 32768.0);
}

} // namespace vantrel
