#pragma once
#include <cstdint>

namespace vantrel::bench {

// The peak heap growth of one run of an operation, counted by wrapping the C allocator of the
// whole benchmark program (the library, the peers and the C++ runtime all allocate through
// it), and the anonymous memory the program maps itself. Counting is on only between start and stop, so timed loops pay nothing for it; a block
// allocated before and freed during the run makes the figure slightly low.
void startHeapCount();
// The peak in bytes since startHeapCount.
int64_t stopHeapCount();

} // namespace vantrel::bench
