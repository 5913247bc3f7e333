// SPDX-License-Identifier: MIT
#include "convert.h"

#include "analysis/cpu.h"
#include "convert_simd.h"

namespace karven {
namespace receiver {

namespace {

bool any_cpu() { return true; }
#if defined(KARVEN_HAVE_AVX2_KERNEL)
bool avx2_cpu() { return avx2_available(); }
#endif


}  // namespace

const Conversions conversions[] = {
    {"plain", widen_s8_counted, convert_s16, convert_float, convert_double,
     with_full<int8_t, widen_s8_counted, scale_s8>, with_full<int16_t, convert_s16, scale_s16>,
     with_full<float, convert_float, scale_float>, with_full<double, convert_double, scale_double>, any_cpu},
#if defined(KARVEN_HAVE_SSE2_KERNEL)
    // The plain loops but for float, which the compiler does not vectorise.
    {"sse2", widen_s8_counted, convert_s16, f32_sse2, convert_double, with_full<int8_t, widen_s8_counted, scale_s8>,
     with_full<int16_t, convert_s16, scale_s16>, f32_full_sse2, with_full<double, convert_double, scale_double>,
     any_cpu},
#endif
#if defined(KARVEN_HAVE_AVX2_KERNEL)
    {"avx2", s8_avx2, s16_avx2, f32_avx2, f64_avx2, with_full<int8_t, s8_avx2, scale_s8_avx2>, s16_full_avx2,
     f32_full_avx2, with_full<double, f64_avx2, scale_f64_avx2>, avx2_cpu},
#endif
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const Conversions& best_conversions() { return widest_available(conversions); }

}  // namespace receiver
}  // namespace karven
