// SPDX-License-Identifier: MIT
// The SSE2 kernel's arithmetic, shared by the kernel (resonator_kernels_sse2.cpp)
// and the test-only runs that drive them in other ways (src/testing).  Only
// for files that SSE2 is enabled in; every function here has internal
// linkage, so that each such file has its own copy (src/CMakeLists.txt).
#ifndef KARVEN_X86_RESONATOR_STEPS_SSE2_H
#define KARVEN_X86_RESONATOR_STEPS_SSE2_H

#if !defined(__SSE2__)
#error "for files compiled with SSE2"
#endif

#include <emmintrin.h>

#include <cstdint>

#include "analysis/fixed_point.h"
#include "analysis/tone_table.h"

namespace karven {

// The fast route, per lane (one lane per tone):
//
//   t = (c * q1) / 16384 - q2 + x        division truncating toward zero
//
// With q1 sign-extended in its 32-bit lane, the low half is q1 and the high
// half is 0 or -1.  pmaddwd against a lane holding c (low) and -kCoeffBias
// (high) gives c * q1 + (q1 < 0 ? kCoeffBias : 0) in one multiply: since
// c >= 0 that is the product with the bias that turns the arithmetic shift
// by kCoeffShift into a division truncating toward zero.  It is exact while
// 0 <= c <= 32767 and q1 fits 16 bits.  The checked runs test that: (v +
// 0x8000) >> 16 is zero exactly for 16-bit v, so the OR of those over every
// q1 multiplied tells whether the run was exact.
//
// The energies, per lane, from 16-bit q1/q2 (sse2_energies below):
//   q1^2 + q2^2: pmaddwd of a lane holding q1 (low) and q2 (high) with
//     itself;
//   (c * q1 * q2) / 16384: p = c * q1 by pmaddwd against c alone (exact,
//     |p| < 2^30); then |p| * |q2| at 64 bits (pmuludq, on even and odd
//     lanes), shifted right by kCoeffShift, which truncates the magnitude;
//     then the sign of p * q2.  Only the low 32 bits of the quotient are
//     kept, as the scalar formula keeps them.
namespace {

// -kCoeffBias in the high 16 bits of a lane, 0 in the low ones.
constexpr int32_t kMaddHigh =
    static_cast<int32_t>((static_cast<uint32_t>(-kCoeffBias) & 0xFFFFu) << 16);
static_assert(kMaddHigh == static_cast<int32_t>(0xC0010000u), "-16383 in the high half");
static_assert(kCoeffBias < 0x8000, "the bias fits the signed 16-bit half of a lane");
constexpr int32_t kHalfRange = 0x8000;
constexpr int kHalfLane = 16;  // bits in each half of a 32-bit lane

// kMaddHigh in every lane, as a constant in memory: one OR with the
// coefficients instead of building it in registers on every batch.
alignas(32) const int32_t kMaddHighLanes[8] = {kMaddHigh, kMaddHigh, kMaddHigh, kMaddHigh,
                                               kMaddHigh, kMaddHigh, kMaddHigh, kMaddHigh};

inline __m128i load4(const int32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void store4(int32_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// v as it is: an empty asm hides it from the optimiser.  A step adds x - b
// to the shifted product, which keeps the subtraction off the chain from
// one sample to the next (q1 depends on q1 through the product, the shift
// and one addition); left to itself, the compiler reassociates the sum to
// (product - b) + x, a step longer.  The values are the same either way.
inline __m128i kept(__m128i v) {
    __asm__("" : "+x"(v));
    return v;
}

// One unchecked step of four tones; k is c | kMaddHigh.
inline __m128i sse2_step(__m128i a, __m128i b, __m128i k, __m128i x) {
    return _mm_add_epi32(_mm_srai_epi32(_mm_madd_epi16(a, k), kCoeffShift), kept(_mm_sub_epi32(x, b)));
}

// |v| and the all-ones mask of v < 0, per lane.
inline __m128i sse2_abs(__m128i v, __m128i& negative) {
    negative = _mm_srai_epi32(v, 31);
    return _mm_sub_epi32(_mm_xor_si128(v, negative), negative);
}

// The four energies of 16-bit q1 (a), q2 (b) and coefficients c.
inline __m128i sse2_energies(__m128i c, __m128i a, __m128i b) {
    const __m128i low_half = _mm_set1_epi32(0xFFFF);
    const __m128i pair = _mm_or_si128(_mm_and_si128(a, low_half), _mm_slli_epi32(b, kHalfLane));
    const __m128i squares = _mm_madd_epi16(pair, pair);
    __m128i p_neg, b_neg;
    const __m128i p = sse2_abs(_mm_madd_epi16(a, c), p_neg), q = sse2_abs(b, b_neg);
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(p, q), kCoeffShift);
    const __m128i odd = _mm_srli_epi64(
        _mm_mul_epu32(_mm_srli_epi64(p, 32), _mm_srli_epi64(q, 32)), kCoeffShift);
    const __m128i magnitude = _mm_or_si128(_mm_and_si128(even, _mm_set_epi32(0, -1, 0, -1)),
                                           _mm_slli_epi64(odd, 32));
    const __m128i negative = _mm_xor_si128(p_neg, b_neg);
    const __m128i cross = _mm_sub_epi32(_mm_xor_si128(magnitude, negative), negative);
    return _mm_sub_epi32(squares, cross);
}

// C sets side by side over n samples, from and into a/b (the four tones of
// each half in _lo and _hi); where Checked, each value ORed into seen[i]
// offset by kHalfRange (as sse2_checked, resonator_kernels_sse2.cpp, tests it).
template <int C, bool Checked>
inline void sse2_steps(__m128i k_lo, __m128i k_hi, __m128i* a_lo, __m128i* a_hi, __m128i* b_lo, __m128i* b_hi,
                       __m128i* seen, const int32_t* const x[], int n) {
    const __m128i half = _mm_set1_epi32(kHalfRange);
    for (int k = 0; k < n; ++k) {
        for (int i = 0; i < C; ++i) {
            const __m128i xv = _mm_set1_epi32(x[i][k]);
            const __m128i t_lo = sse2_step(a_lo[i], b_lo[i], k_lo, xv), t_hi = sse2_step(a_hi[i], b_hi[i], k_hi, xv);
            if (Checked)
                seen[i] = _mm_or_si128(seen[i], _mm_or_si128(_mm_add_epi32(t_lo, half), _mm_add_epi32(t_hi, half)));
            b_lo[i] = a_lo[i], b_hi[i] = a_hi[i];
            a_lo[i] = t_lo, a_hi[i] = t_hi;
        }
    }
}

}  // namespace

}  // namespace karven

#endif  // KARVEN_X86_RESONATOR_STEPS_SSE2_H
