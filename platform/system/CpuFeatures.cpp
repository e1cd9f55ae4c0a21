#include "platform/system/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace vantrel::platform {

namespace {

// A bit of ECX in leaf 7 of the processor's identification, where the 512-bit registers are
// usable as well (the compiler's check covers the operating system's part).
bool avx512AndLeaf7Ecx(unsigned bit) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx512f"))
        return false;
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    return ((c >> bit) & 1) != 0;
#else
    (void)bit;
    return false;
#endif
}

} // namespace

bool cpuHasAvx512Aes() {
    static const bool has = avx512AndLeaf7Ecx(9);
    return has;
}

bool cpuHasAvx512Clmul() {
    static const bool has = avx512AndLeaf7Ecx(10);
    return has;
}

} // namespace vantrel::platform
