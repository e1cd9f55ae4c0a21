// Processor features beyond the baseline the library is built for, for code that chooses its
// fastest path at run time. Each answer is found once.
#pragma once

namespace vantrel::platform {

// The 512-bit registers (saved by the operating system) and the AES instructions on them.
bool cpuHasAvx512Aes();
// The 512-bit registers and the carry-less multiply on them.
bool cpuHasAvx512Clmul();

} // namespace vantrel::platform
