// SPDX-License-Identifier: MIT
// The minimum-delay resampler's inner product, one per instruction set
// (fir_resampler.cpp, fir_resampler_avx2.cpp), chosen once per resampler.
// Each sums in eight lanes, lane k taking taps k, k + 8, ..., and adds the
// lanes as ((0 + 4) + (1 + 5)) + ((2 + 6) + (3 + 7)), with no fused
// multiply-add: every set gives the same float, bit for bit.  n is a
// multiple of 8.
#ifndef KARVEN_RECEIVER_FIR_DOT_H
#define KARVEN_RECEIVER_FIR_DOT_H

#include <cstddef>

#include "analysis/cpu.h"

namespace karven {
namespace receiver {

using FirDot = float (*)(const float* taps, const float* x, size_t n);

float fir_dot_plain(const float* taps, const float* x, size_t n);
#if defined(KARVEN_HAVE_AVX2_KERNEL)
float fir_dot_avx2(const float* taps, const float* x, size_t n);
#endif

// The widest this processor runs.
FirDot best_fir_dot();

}  // namespace receiver
}  // namespace karven

#endif  // KARVEN_RECEIVER_FIR_DOT_H
