// SPDX-License-Identifier: MIT
// The minimum-delay resampler's inner product with AVX: the eight lanes of
// fir_dot_plain in one register, a multiply and an add apiece (no FMA), so
// the sums are the plain loop's.
#include "fir_dot.h"

#if defined(KARVEN_HAVE_AVX2_KERNEL)
#include <immintrin.h>

namespace karven {
namespace receiver {

__attribute__((target("avx2"))) float fir_dot_avx2(const float* taps, const float* x, size_t n) {
    __m256 sum = _mm256_setzero_ps();
    for (size_t i = 0; i < n; i += 8)
        sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_loadu_ps(taps + i), _mm256_loadu_ps(x + i)));
    // (0 + 4, 1 + 5, 2 + 6, 3 + 7), then ((0 + 4) + (1 + 5)) + ((2 + 6) + (3 + 7)).
    const __m128 half = _mm_add_ps(_mm256_castps256_ps128(sum), _mm256_extractf128_ps(sum, 1));
    float lane[4];
    _mm_storeu_ps(lane, half);
    return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

}  // namespace receiver
}  // namespace karven
#endif
