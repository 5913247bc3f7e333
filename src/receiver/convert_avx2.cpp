// SPDX-License-Identifier: MIT
// The conversions with AVX2: the plain loops compiled for it, int16 in
// 16-bit lanes, and float eight samples at a time (as convert_sse2.cpp).
#include "convert_simd.h"

#if defined(KARVEN_HAVE_AVX2_KERNEL)
#include <immintrin.h>

namespace karven {
namespace receiver {

// The same loops compiled for AVX2 (flatten inlines the helpers above, so
// their loops are vectorised sixteen and eight samples at a time).  No FMA:
// every operation rounds as in the plain set.
#define KARVEN_AVX2 __attribute__((target("avx2"), flatten))
KARVEN_AVX2 void s8_avx2(const int8_t* x, int32_t* out, size_t n, ConvertCounts&) { widen_s8(x, out, n); }
// convert_s16 sixteen samples at a time in 16-bit lanes, where the compiler
// would widen to 32 bits first.  (v + 127 + (floor(v / 256) & 1)) >> 8 is
// the rounded value (convert_s16's sum, over 256); the sum leaves 16 bits
// only for v >= 32640, exactly the samples that round to 128 and clip, and
// there the saturating addition gives 32767, which shifts to 127.  With
// Full, scale_s16 as well, into full, from the same loads.
namespace {
template <bool Full>
__attribute__((target("avx2"), always_inline)) inline void s16_lanes(const int16_t* x, int32_t* out, float* full,
                                                                     size_t n, ConvertCounts& c) {
    const __m256 scale = _mm256_set1_ps(1.0f / 32768);
    const __m256i one = _mm256_set1_epi16(1), half = _mm256_set1_epi16(127);
    const __m256i last_kept = _mm256_set1_epi16(32639);
    // Clipped samples, counted in 16-bit lanes for up to kFold vectors, then
    // moved to 32-bit ones.
    constexpr size_t kFold = 16384;
    __m256i clipped = _mm256_setzero_si256();
    size_t k = 0;
    while (k + 16 <= n) {
        __m256i count16 = _mm256_setzero_si256();
        for (size_t v = 0; v < kFold && k + 16 <= n; ++v, k += 16) {
            const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + k));
            const __m256i odd = _mm256_and_si256(_mm256_srai_epi16(s, 8), one);
            const __m256i r = _mm256_srai_epi16(_mm256_adds_epi16(s, _mm256_add_epi16(odd, half)), 8);
            count16 = _mm256_sub_epi16(count16, _mm256_cmpgt_epi16(s, last_kept));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_cvtepi16_epi32(_mm256_castsi256_si128(r)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k + 8),
                                _mm256_cvtepi16_epi32(_mm256_extracti128_si256(r, 1)));
            if (Full) {
                const __m256i low = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(s));
                const __m256i high = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(s, 1));
                _mm256_storeu_ps(full + k, _mm256_mul_ps(_mm256_cvtepi32_ps(low), scale));
                _mm256_storeu_ps(full + k + 8, _mm256_mul_ps(_mm256_cvtepi32_ps(high), scale));
            }
        }
        clipped = _mm256_add_epi32(clipped, _mm256_madd_epi16(count16, one));
    }
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), clipped);
    for (uint32_t lane : lanes) c.clipped += lane;
    convert_s16(x + k, out + k, n - k, c);
    if (Full) scale_s16(x + k, full + k, n - k);
}
}  // namespace
__attribute__((target("avx2"))) void s16_avx2(const int16_t* x, int32_t* out, size_t n, ConvertCounts& c) {
    s16_lanes<false>(x, out, nullptr, n, c);
}
__attribute__((target("avx2"))) void s16_full_avx2(const int16_t* x, int32_t* out, float* full, size_t n,
                                                   ConvertCounts& c) {
    s16_lanes<true>(x, out, full, n, c);
}
KARVEN_AVX2 void f64_avx2(const double* x, int32_t* out, size_t n, ConvertCounts& c) { convert_double(x, out, n, c); }
KARVEN_AVX2 void scale_s8_avx2(const int8_t* x, float* out, size_t n) { scale_s8(x, out, n); }
KARVEN_AVX2 void scale_f64_avx2(const double* x, float* out, size_t n) { scale_double(x, out, n); }
#undef KARVEN_AVX2

namespace {
// convert_sse2.cpp's f32_lanes, eight samples at a time.
template <bool Full>
__attribute__((target("avx2"), always_inline)) inline void f32_lanes(const float* x, int32_t* out, float* full,
                                                                     size_t n, ConvertCounts& c) {
    const __m256 scale = _mm256_set1_ps(128.0f), high = _mm256_set1_ps(kClampHigh), low = _mm256_set1_ps(kClampLow);
    const __m256i top = _mm256_set1_epi32(127), bottom = _mm256_set1_epi32(-128);
    __m256i clipped = _mm256_setzero_si256(), nan = _mm256_setzero_si256();
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256 s = _mm256_loadu_ps(x + k);
        const __m256 v = _mm256_mul_ps(s, scale);
        const __m256 is_nan = _mm256_cmp_ps(v, v, _CMP_UNORD_Q);
        const __m256 clamped = _mm256_andnot_ps(is_nan, _mm256_max_ps(_mm256_min_ps(v, high), low));
        const __m256i r = _mm256_cvtps_epi32(clamped);
        const __m256i kept = _mm256_max_epi32(_mm256_min_epi32(r, top), bottom);
        clipped = _mm256_sub_epi32(clipped, _mm256_xor_si256(_mm256_cmpeq_epi32(r, kept), _mm256_set1_epi32(-1)));
        nan = _mm256_sub_epi32(nan, _mm256_castps_si256(is_nan));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), kept);
        if (Full) _mm256_storeu_ps(full + k, _mm256_andnot_ps(_mm256_cmp_ps(s, s, _CMP_UNORD_Q), s));
    }
    alignas(32) uint32_t lanes[2][8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[0]), clipped);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes[1]), nan);
    for (int i = 0; i < 8; ++i) {
        c.clipped += lanes[0][i];
        c.not_a_number += lanes[1][i];
    }
    convert_float(x + k, out + k, n - k, c);
    if (Full) scale_float(x + k, full + k, n - k);
}
}  // namespace

__attribute__((target("avx2"))) void f32_avx2(const float* x, int32_t* out, size_t n, ConvertCounts& c) {
    f32_lanes<false>(x, out, nullptr, n, c);
}
__attribute__((target("avx2"))) void f32_full_avx2(const float* x, int32_t* out, float* full, size_t n,
                                                   ConvertCounts& c) {
    f32_lanes<true>(x, out, full, n, c);
}

}  // namespace receiver
}  // namespace karven

#endif
