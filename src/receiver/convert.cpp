// SPDX-License-Identifier: MIT
#include "convert.h"

#include "analysis/resonator_kernels.h"

namespace karven {
namespace receiver {

namespace {

bool any_cpu() { return true; }

void widen_s8_counted(const int8_t* x, int32_t* out, size_t n, ConvertCounts&) { widen_s8(x, out, n); }

// The same loops compiled for AVX2 (flatten inlines the helpers above, so
// their loops are vectorised sixteen and eight samples at a time).  No FMA:
// every operation rounds as in the plain set.
#if defined(KARVEN_HAVE_AVX2_KERNEL)
#define KARVEN_AVX2 __attribute__((target("avx2"), flatten))
KARVEN_AVX2 void s8_avx2(const int8_t* x, int32_t* out, size_t n, ConvertCounts&) { widen_s8(x, out, n); }
KARVEN_AVX2 void s16_avx2(const int16_t* x, int32_t* out, size_t n, ConvertCounts& c) { convert_s16(x, out, n, c); }
KARVEN_AVX2 void f32_avx2(const float* x, int32_t* out, size_t n, ConvertCounts& c) { convert_float(x, out, n, c); }
KARVEN_AVX2 void f64_avx2(const double* x, int32_t* out, size_t n, ConvertCounts& c) { convert_double(x, out, n, c); }
KARVEN_AVX2 void scale_s8_avx2(const int8_t* x, float* out, size_t n) { scale_s8(x, out, n); }
KARVEN_AVX2 void scale_s16_avx2(const int16_t* x, float* out, size_t n) { scale_s16(x, out, n); }
KARVEN_AVX2 void scale_f32_avx2(const float* x, float* out, size_t n) { scale_float(x, out, n); }
KARVEN_AVX2 void scale_f64_avx2(const double* x, float* out, size_t n) { scale_double(x, out, n); }
#undef KARVEN_AVX2
bool avx2_cpu() { return avx2_available(); }
#endif

}  // namespace

const Conversions conversions[] = {
    {"plain", widen_s8_counted, convert_s16, convert_float, convert_double, scale_s8, scale_s16, scale_float,
     scale_double, any_cpu},
#if defined(KARVEN_HAVE_AVX2_KERNEL)
    {"avx2", s8_avx2, s16_avx2, f32_avx2, f64_avx2, scale_s8_avx2, scale_s16_avx2, scale_f32_avx2,
     scale_f64_avx2, avx2_cpu},
#endif
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const Conversions& best_conversions() { return widest_available(conversions); }

}  // namespace receiver
}  // namespace karven
