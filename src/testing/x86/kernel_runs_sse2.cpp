// SPDX-License-Identifier: MIT
// Test-only: the SSE2 kernel's chains run, on the kernel's own steps.
#include "testing/kernel_runs.h"

#if defined(KARVEN_HAVE_SSE2_KERNEL)

#include "analysis/x86/resonator_steps_sse2.h"

namespace karven {

namespace {

// Two sets side by side, checked as run_sse2 checks one: what the eight
// tones of two sets hold fills the sixteen registers.
unsigned sse2_checked_pair(const int32_t coeff[kToneCount], int32_t* const q1[], int32_t* const q2[],
                           const int32_t* const x[], int n) {
    const __m128i c_lo = load4(coeff), c_hi = load4(coeff + 4);
    const __m128i high = _mm_set1_epi32(kMaddHigh);
    const __m128i k_lo = _mm_or_si128(c_lo, high), k_hi = _mm_or_si128(c_hi, high);
    const __m128i half = _mm_set1_epi32(kHalfRange);
    __m128i a_lo[2], a_hi[2], b_lo[2], b_hi[2], seen[2];
    for (int i = 0; i < 2; ++i) {
        a_lo[i] = load4(q1[i]), a_hi[i] = load4(q1[i] + 4), b_lo[i] = load4(q2[i]), b_hi[i] = load4(q2[i] + 4);
        seen[i] = _mm_or_si128(_mm_add_epi32(a_lo[i], half), _mm_add_epi32(a_hi[i], half));
    }
    sse2_steps<2, true>(k_lo, k_hi, a_lo, a_hi, b_lo, b_hi, seen, x, n);
    const __m128i coeff_bad = _mm_srli_epi32(_mm_or_si128(c_lo, c_hi), 15);
    unsigned done = 0;
    for (int i = 0; i < 2; ++i) {
        const __m128i bad = _mm_or_si128(_mm_srli_epi32(seen[i], kHalfLane), coeff_bad);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(bad, _mm_setzero_si128())) != 0xFFFF) continue;
        store4(q1[i], a_lo[i]), store4(q1[i] + 4, a_hi[i]), store4(q2[i], b_lo[i]), store4(q2[i] + 4, b_hi[i]);
        done |= 1u << i;
    }
    return done;
}

}  // namespace

unsigned run_chains_sse2(const int32_t coeff[kToneCount], int chains, int32_t* const q1[], int32_t* const q2[],
                         const int32_t* const x[], int n, range_check) {
    unsigned done = 0;
    int i = 0;
    for (; i + 2 <= chains; i += 2) done |= sse2_checked_pair(coeff, q1 + i, q2 + i, x + i, n) << i;
    if (i < chains && run_sse2(coeff, q1[i], q2[i], x[i], n)) done |= 1u << i;
    return done;
}

}  // namespace karven

#endif  // KARVEN_HAVE_SSE2_KERNEL
