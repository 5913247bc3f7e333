// SPDX-License-Identifier: MIT
// The eight resonators run over a short run of buffered samples at once.
//
// Each kernel computes exactly what the per-sample recurrence computes
// (resonator_step in fixed_point.h), sample after sample.  The SIMD kernels
// take a fast route that is exact while every resonator value they multiply
// fits 16 bits (always so inside the documented bounds); when a run leaves
// that range they report it, change nothing, and the caller runs the
// portable kernel, which follows the wrap-around arithmetic everywhere.
//
// Which kernel runs is kernel_dispatch.h's business; this file only has the
// kernels and the table of them.
#ifndef KARVEN_RESONATOR_KERNELS_H
#define KARVEN_RESONATOR_KERNELS_H

#include <cstdint>

#include "tone_table.h"

// The SSE2 kernel wherever the compiler may use SSE2: every x86-64 build and
// the i686 DLL (built with -msse2).  The AVX2 kernel on x86-64 with GCC or
// clang, taken only when the processor has AVX2.
#if defined(__SSE2__)
#define KARVEN_HAVE_SSE2_KERNEL 1
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#define KARVEN_HAVE_AVX2_KERNEL 1
#endif

namespace karven {

enum class kernel_kind : uint8_t {
    portable,  // plain C++: every platform, every value
    sse2,      // any build with SSE2: x86-64, and the i686 DLL
    avx2,      // x86-64 with AVX2, checked at run time
};
constexpr int kKernelCount = 3;

// Runs n samples x[0..n) (each -128..127) through the resonators.  Returns
// false, with q1/q2 untouched, when the fast route does not apply; the
// portable kernel never fails.
using resonator_kernel = bool (*)(const int32_t coeff[kToneCount], int32_t q1[kToneCount],
                                  int32_t q2[kToneCount], const int32_t* x, int n);

bool run_portable(const int32_t coeff[kToneCount], int32_t q1[kToneCount],
                  int32_t q2[kToneCount], const int32_t* x, int n);

#if defined(KARVEN_HAVE_SSE2_KERNEL)
bool run_sse2(const int32_t coeff[kToneCount], int32_t q1[kToneCount], int32_t q2[kToneCount],
              const int32_t* x, int n);
#endif
#if defined(KARVEN_HAVE_AVX2_KERNEL)
bool run_avx2(const int32_t coeff[kToneCount], int32_t q1[kToneCount], int32_t q2[kToneCount],
              const int32_t* x, int n);
// AVX2 needs the instructions and an OS that saves the YMM registers.
bool cpu_has_avx2();
#endif

// Every kernel, indexed by kernel_kind.  A kernel this build lacks has the
// portable one as run and an available() that says no.
struct kernel_entry {
    kernel_kind kind;
    const char* name;
    resonator_kernel run;
    bool (*available)();  // this build and this processor can run it
};
extern const kernel_entry kernel_table[kKernelCount];

}  // namespace karven

#endif  // KARVEN_RESONATOR_KERNELS_H
