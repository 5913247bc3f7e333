// SPDX-License-Identifier: MIT
// The eight resonators run over a short run of buffered samples at once.
//
// Each kernel computes exactly what step_sample's per-sample recurrence
// computes, sample after sample, and leaves q1/q2 as step_sample would.  The
// SIMD kernels take a fast route that is exact while every resonator value
// they multiply fits 16 bits (always so inside the documented bounds); when a
// run leaves that range they report it, change nothing, and the caller runs
// the portable kernel, which follows the wrap-around arithmetic everywhere.
#ifndef KARVEN_RESONATOR_KERNELS_H
#define KARVEN_RESONATOR_KERNELS_H

#include <cstdint>

#include "tone_table.h"

namespace karven {

enum class kernel_kind : uint8_t {
    portable,  // plain C++: every platform, every value
    sse2,      // x86-64 baseline
    avx2,      // x86-64 with AVX2, checked at run time
};

// Runs n samples x[0..n) (each -128..127) through the resonators.  Returns
// false, with q1/q2 untouched, when the fast route does not apply; the
// portable kernel never fails.
using resonator_kernel = bool (*)(const int32_t coeff[kToneCount], int32_t q1[kToneCount],
                                  int32_t q2[kToneCount], const int32_t* x, int n);

bool run_portable(const int32_t coeff[kToneCount], int32_t q1[kToneCount],
                  int32_t q2[kToneCount], const int32_t* x, int n);

// Runs n samples through the kernel in use, falling back to the portable
// kernel when its fast route does not apply.
void run_resonators(const int32_t coeff[kToneCount], int32_t q1[kToneCount],
                    int32_t q2[kToneCount], const int32_t* x, int n);

// Whether this build and this processor can run the kernel.
bool kernel_available(kernel_kind kind);

// The kernel in use: the best available one unless a test chose another.
resonator_kernel active_kernel();
kernel_kind active_kernel_kind();

// For tests: makes the kernel the one in use.  False, and nothing changes,
// when it is not available.
bool select_kernel(kernel_kind kind);

}  // namespace karven

#endif  // KARVEN_RESONATOR_KERNELS_H
