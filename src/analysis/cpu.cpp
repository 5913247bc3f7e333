// SPDX-License-Identifier: MIT
#include "cpu.h"

#if defined(KARVEN_HAVE_AVX2_KERNEL)
#include <atomic>

#include <cpuid.h>
#endif

namespace karven {

#if defined(KARVEN_HAVE_AVX2_KERNEL)

namespace {

// AVX2 needs the instructions and an OS that saves the YMM registers.
bool probe_avx2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const unsigned osxsave = 1u << 27, avx = 1u << 28;
    if ((ecx & (osxsave | avx)) != (osxsave | avx)) return false;
    unsigned xcr0_lo = 0, xcr0_hi = 0;
    __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    if ((xcr0_lo & 6u) != 6u) return false;  // XMM and YMM state
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return (ebx & (1u << 5)) != 0;
}

// The probe's answer, asked once: cpuid traps to the hypervisor in a
// virtual machine, which makes each probe cost microseconds, and every
// receiver asks when it is made.  0 until probed, then 1 (no) or 2 (yes);
// threads that race both probe and store the same answer.
std::atomic<int> avx2_probed{0};

}  // namespace

bool avx2_available() {
    int known = avx2_probed.load(std::memory_order_relaxed);
    if (known == 0) {
        known = probe_avx2() ? 2 : 1;
        avx2_probed.store(known, std::memory_order_relaxed);
    }
    return known == 2;
}

#else

bool avx2_available() { return false; }

#endif

}  // namespace karven
