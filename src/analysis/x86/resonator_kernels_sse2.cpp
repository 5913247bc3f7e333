// SPDX-License-Identifier: MIT
// The SSE2 kernel: four tones per register, in every build that has SSE2
// (x86-64, and the i686 DLL built with -msse2).
#include "analysis/resonator_kernels.h"

#if defined(KARVEN_HAVE_SSE2_KERNEL)

#include "analysis/filter_bank.h"
#include "resonator_steps_sse2.h"

namespace karven {

namespace {

// Any count, checking the range.
inline __attribute__((always_inline)) bool sse2_checked(const int32_t coeff[kToneCount],
                                                        int32_t q1[kToneCount],
                                                        int32_t q2[kToneCount],
                                                        const int32_t* x, int n) {
    const __m128i c_lo = load4(coeff), c_hi = load4(coeff + 4);
    const __m128i high = _mm_set1_epi32(kMaddHigh);
    const __m128i k_lo = _mm_or_si128(c_lo, high), k_hi = _mm_or_si128(c_hi, high);
    const __m128i half = _mm_set1_epi32(kHalfRange);
    __m128i a_lo = load4(q1), a_hi = load4(q1 + 4), b_lo = load4(q2), b_hi = load4(q2 + 4);
    __m128i seen = _mm_or_si128(_mm_add_epi32(a_lo, half), _mm_add_epi32(a_hi, half));
    sse2_steps<1, true>(k_lo, k_hi, &a_lo, &a_hi, &b_lo, &b_hi, &seen, &x, n);
    // Coefficients outside 0..32767 or a value outside 16 bits: not exact.
    const __m128i bad = _mm_or_si128(_mm_srli_epi32(seen, kHalfLane),
                                     _mm_srli_epi32(_mm_or_si128(c_lo, c_hi), 15));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(bad, _mm_setzero_si128())) != 0xFFFF) return false;
    store4(q1, a_lo), store4(q1 + 4, a_hi), store4(q2, b_lo), store4(q2 + 4, b_hi);
    return true;
}

// Up to two blocks side by side from cleared resonators, under the range
// bound, and their energies.
template <int C>
void sse2_blocks(const int32_t coeff[kToneCount], const int32_t* const x[], int32_t energy[][kToneCount]) {
    const __m128i c_lo = load4(coeff), c_hi = load4(coeff + 4);
    const __m128i high = load4(kMaddHighLanes);
    const __m128i k_lo = _mm_or_si128(c_lo, high), k_hi = _mm_or_si128(c_hi, high);
    __m128i a_lo[C], a_hi[C], b_lo[C], b_hi[C];
    for (int i = 0; i < C; ++i) a_lo[i] = a_hi[i] = b_lo[i] = b_hi[i] = _mm_setzero_si128();
    sse2_steps<C, false>(k_lo, k_hi, a_lo, a_hi, b_lo, b_hi, nullptr, x, kBlockSamples);
    for (int i = 0; i < C; ++i) {
        store4(energy[i], sse2_energies(c_lo, a_lo[i], b_lo[i]));
        store4(energy[i] + 4, sse2_energies(c_hi, a_hi[i], b_hi[i]));
    }
}

// One unchecked step of all eight tones.
inline void sse2_step8(__m128i& a_lo, __m128i& a_hi, __m128i& b_lo, __m128i& b_hi, __m128i k_lo,
                       __m128i k_hi, __m128i x) {
    const __m128i t_lo = sse2_step(a_lo, b_lo, k_lo, x), t_hi = sse2_step(a_hi, b_hi, k_hi, x);
    b_lo = a_lo, b_hi = a_hi;
    a_lo = t_lo, a_hi = t_hi;
}

}  // namespace

bool run_sse2(const int32_t coeff[kToneCount], int32_t q1[kToneCount], int32_t q2[kToneCount],
              const int32_t* x, int n) {
    return sse2_checked(coeff, q1, q2, x, n);
}

void run_blocks_sse2(const int32_t coeff[kToneCount], int blocks, const int32_t* const x[],
                     int32_t energy[][kToneCount]) {
    int i = 0;
    for (; i + 2 <= blocks; i += 2) sse2_blocks<2>(coeff, x + i, energy + i);
    if (i < blocks) sse2_blocks<1>(coeff, x + i, energy + i);
}

char batch_sse2(decoder_state_t& s) {
    if (s.carried) return batch_checked(s, run_sse2);
    const __m128i c_lo = load4(s.coeff), c_hi = load4(s.coeff + 4);
    const __m128i high = load4(kMaddHighLanes);
    const __m128i k_lo = _mm_or_si128(c_lo, high), k_hi = _mm_or_si128(c_hi, high);
    __m128i a_lo = load4(s.q1), a_hi = load4(s.q1 + 4), b_lo = load4(s.q2), b_hi = load4(s.q2 + 4);
    const int32_t* x = batch_samples(s);
    for (int k = 0; k < kBatchSamples; ++k)
        sse2_step8(a_lo, a_hi, b_lo, b_hi, k_lo, k_hi, _mm_set1_epi32(x[k]));
    if (s.sample_count != kBlockSamples) {
        store4(s.q1, a_lo), store4(s.q1 + 4, a_hi), store4(s.q2, b_lo), store4(s.q2 + 4, b_hi);
        return 0;
    }
    store4(s.energy, sse2_energies(c_lo, a_lo, b_lo));
    store4(s.energy + 4, sse2_energies(c_hi, a_hi, b_hi));
    const __m128i zero = _mm_setzero_si128();
    store4(s.q1, zero), store4(s.q1 + 4, zero), store4(s.q2, zero), store4(s.q2 + 4, zero);
    return classify_and_restart(s);
}

}  // namespace karven

#endif  // KARVEN_HAVE_SSE2_KERNEL
