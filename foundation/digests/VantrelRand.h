#pragma once
#include <cstdint>

namespace vantrel {

// The library's non-cryptographic pseudo-random source: one R250 shift-register generator
// (250 words, lag 103) per process, filled from the C runtime generator seeded with the clock
// when the library loads, plus integers in a range from the C runtime generator. It serves
// only non-secret choices; security uses take bytes from platform::secureRandomBytes.
// The shared state is guarded by one lock, so any thread may call in.
class VantrelRand {
public:
    // The first construction in the process seeds and fills the state; later ones do nothing.
    VantrelRand();
    virtual ~VantrelRand();

    // Seeds the C runtime generator with the value and refills the words, restarting the
    // sequence.
    static void reseed(uint32_t seed);
    // One R250 step: the new word.
    static uint32_t next();
    // An integer from low to high, both included, from one 15-bit draw of the C runtime
    // generator; low when both are equal. Bounds given the wrong way round are swapped.
    static uint32_t randomInt(uint32_t low, uint32_t high);
};

} // namespace vantrel
