#pragma once
#include <cstdint>

namespace vantrel::test {

// How a test ran under runWithMemoryCap.
enum class Capped {
    Here, // this is the capped child process: the test goes on here
    Done, // it ran in a capped child process, whose verdict is now this test's
};

// Runs the current test again in a child process (this program, filtered to the test) whose
// memory is capped at `bytes`, and reports the child's verdict as this test's. Without
// sanitizers the cap is the child's address space (RLIMIT_AS): an allocation past it fails.
// AddressSanitizer reserves far more address space for its shadow memory than such a cap, so
// there the child's allocator returns null for any one block larger than the cap, and the
// child fails when the heap bytes it held at one time (counted by the allocator's hooks) ever
// passed the cap. See VT_RUN_WITH_MEMORY_CAP.
Capped runWithMemoryCap(uint64_t bytes);

} // namespace vantrel::test

// Runs the rest of the test in a child process whose memory is capped at `bytes`.
#define VT_RUN_WITH_MEMORY_CAP(bytes)                                                              \
    do {                                                                                           \
        if (::vantrel::test::runWithMemoryCap(bytes) == ::vantrel::test::Capped::Done)             \
            return;                                                                                \
    } while (0)
