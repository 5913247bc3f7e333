// SPDX-License-Identifier: MIT
// The conversions written for one instruction set each (convert_sse2.cpp,
// convert_avx2.cpp), and the helpers every set's table entry shares.  Each
// gives the same values and counts as the plain loops of convert.h.
#ifndef KARVEN_RECEIVER_CONVERT_SIMD_H
#define KARVEN_RECEIVER_CONVERT_SIMD_H

#include "analysis/cpu.h"
#include "convert.h"

namespace karven {
namespace receiver {

inline void widen_s8_counted(const int8_t* x, int32_t* out, size_t n, ConvertCounts&) { widen_s8(x, out, n); }

// A conversion and the full scale of the same samples, one after the other.
template <typename T, void (*Convert)(const T*, int32_t*, size_t, ConvertCounts&),
          void (*Scale)(const T*, float*, size_t)>
void with_full(const T* x, int32_t* out, float* full, size_t n, ConvertCounts& c) {
    Convert(x, out, n, c);
    Scale(x, full, n);
}

#if defined(KARVEN_HAVE_SSE2_KERNEL)
void f32_sse2(const float* x, int32_t* out, size_t n, ConvertCounts& c);
void f32_full_sse2(const float* x, int32_t* out, float* full, size_t n, ConvertCounts& c);
#endif

#if defined(KARVEN_HAVE_AVX2_KERNEL)
void s8_avx2(const int8_t* x, int32_t* out, size_t n, ConvertCounts& c);
void s16_avx2(const int16_t* x, int32_t* out, size_t n, ConvertCounts& c);
void s16_full_avx2(const int16_t* x, int32_t* out, float* full, size_t n, ConvertCounts& c);
void f32_avx2(const float* x, int32_t* out, size_t n, ConvertCounts& c);
void f32_full_avx2(const float* x, int32_t* out, float* full, size_t n, ConvertCounts& c);
void f64_avx2(const double* x, int32_t* out, size_t n, ConvertCounts& c);
void scale_s8_avx2(const int8_t* x, float* out, size_t n);
void scale_f64_avx2(const double* x, float* out, size_t n);
#endif

}  // namespace receiver
}  // namespace karven

#endif  // KARVEN_RECEIVER_CONVERT_SIMD_H
