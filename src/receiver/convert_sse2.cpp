// SPDX-License-Identifier: MIT
// The float conversion four samples at a time with SSE2 (convert.h's
// convert_float and scale_float, which the compiler leaves scalar).
#include "convert_simd.h"

#if defined(KARVEN_HAVE_SSE2_KERNEL)
#include <emmintrin.h>

namespace karven {
namespace receiver {

namespace {

// convert_real on four floats: scaled (exact), clamped to [-129, 128] with
// NaN as 0, rounded by cvtps2dq (to nearest, ties to even, as the plain
// loop's rounding in the default mode), then 128 and -129 clipped, and
// counted, with compares: SSE2 has no 32-bit min and max.
template <bool Full>
void f32_lanes(const float* x, int32_t* out, float* full, size_t n, ConvertCounts& c) {
    const __m128 scale = _mm_set1_ps(128.0f), high = _mm_set1_ps(kClampHigh), low = _mm_set1_ps(kClampLow);
    const __m128i top = _mm_set1_epi32(127), bottom = _mm_set1_epi32(-128);
    __m128i clipped = _mm_setzero_si128(), nan = _mm_setzero_si128();
    size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128 s = _mm_loadu_ps(x + k);
        const __m128 v = _mm_mul_ps(s, scale);
        const __m128 is_nan = _mm_cmpunord_ps(v, v);
        const __m128 clamped = _mm_andnot_ps(is_nan, _mm_max_ps(_mm_min_ps(v, high), low));
        __m128i r = _mm_cvtps_epi32(clamped);
        const __m128i over = _mm_cmpgt_epi32(r, top), under = _mm_cmplt_epi32(r, bottom);
        r = _mm_sub_epi32(_mm_add_epi32(r, over), under);  // 128 - 1, -129 + 1
        clipped = _mm_sub_epi32(clipped, _mm_or_si128(over, under));
        nan = _mm_sub_epi32(nan, _mm_castps_si128(is_nan));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), r);
        if (Full) _mm_storeu_ps(full + k, _mm_andnot_ps(_mm_cmpunord_ps(s, s), s));
    }
    alignas(16) uint32_t lanes[2][4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), clipped);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), nan);
    for (int i = 0; i < 4; ++i) {
        c.clipped += lanes[0][i];
        c.not_a_number += lanes[1][i];
    }
    convert_float(x + k, out + k, n - k, c);
    if (Full) scale_float(x + k, full + k, n - k);
}

}  // namespace

void f32_sse2(const float* x, int32_t* out, size_t n, ConvertCounts& c) { f32_lanes<false>(x, out, nullptr, n, c); }
void f32_full_sse2(const float* x, int32_t* out, float* full, size_t n, ConvertCounts& c) {
    f32_lanes<true>(x, out, full, n, c);
}

}  // namespace receiver
}  // namespace karven

#endif
