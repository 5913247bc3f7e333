// SPDX-License-Identifier: MIT
// The AVX2 kernel's arithmetic, shared by the kernel (resonator_kernels_avx2.cpp)
// and the test-only runs that drive them in other ways (src/testing): the
// SSE2 kernel's arithmetic (resonator_steps_sse2.h), all eight tones in one
// register.  Only for files compiled with -mavx2; every function here has
// internal linkage, so that no other file can end up calling a copy of it
// (src/CMakeLists.txt).
#ifndef KARVEN_X86_RESONATOR_STEPS_AVX2_H
#define KARVEN_X86_RESONATOR_STEPS_AVX2_H

#if !defined(__AVX2__)
#error "for files compiled with -mavx2"
#endif

#include <immintrin.h>

#include "resonator_steps_sse2.h"

namespace karven {

namespace {

#define KARVEN_AVX2_INLINE __attribute__((always_inline)) inline

KARVEN_AVX2_INLINE __m256i load8(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
KARVEN_AVX2_INLINE void store8(int32_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// As kept() for the SSE2 kernel.
KARVEN_AVX2_INLINE __m256i kept8(__m256i v) {
    __asm__("" : "+x"(v));
    return v;
}

KARVEN_AVX2_INLINE __m256i avx2_step(__m256i a, __m256i b, __m256i k, __m256i x) {
    return _mm256_add_epi32(_mm256_srai_epi32(_mm256_madd_epi16(a, k), kCoeffShift),
                            kept8(_mm256_sub_epi32(x, b)));
}

KARVEN_AVX2_INLINE void avx2_step8(__m256i& a, __m256i& b, __m256i k, __m256i x) {
    const __m256i t = avx2_step(a, b, k, x);
    b = a;
    a = t;
}

KARVEN_AVX2_INLINE __m256i avx2_energies(__m256i c, __m256i a, __m256i b) {
    const __m256i pair = _mm256_blend_epi16(a, _mm256_slli_epi32(b, kHalfLane), 0xAA);
    const __m256i squares = _mm256_madd_epi16(pair, pair);
    const __m256i pc = _mm256_madd_epi16(a, c);
    const __m256i p = _mm256_abs_epi32(pc), q = _mm256_abs_epi32(b);
    const __m256i even = _mm256_srli_epi64(_mm256_mul_epu32(p, q), kCoeffShift);
    const __m256i odd = _mm256_srli_epi64(
        _mm256_mul_epu32(_mm256_srli_epi64(p, 32), _mm256_srli_epi64(q, 32)), kCoeffShift);
    const __m256i magnitude = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
    const __m256i negative = _mm256_srai_epi32(_mm256_xor_si256(pc, b), 31);
    const __m256i cross = _mm256_sub_epi32(_mm256_xor_si256(magnitude, negative), negative);
    return _mm256_sub_epi32(squares, cross);
}

// C sets side by side over n samples, from and into a/b; where Checked,
// each value ORed into seen[i] offset by kHalfRange, as avx2_chains tests
// it.
template <int C, bool Checked>
KARVEN_AVX2_INLINE void avx2_steps(__m256i k8, __m256i* a, __m256i* b, __m256i* seen, const int32_t* const x[],
                                   int n) {
    const __m256i half = _mm256_set1_epi32(kHalfRange);
    for (int k = 0; k < n; ++k) {
        for (int i = 0; i < C; ++i) {
            const __m256i t = avx2_step(a[i], b[i], k8, _mm256_set1_epi32(x[i][k]));
            if (Checked) seen[i] = _mm256_or_si256(seen[i], _mm256_add_epi32(t, half));
            b[i] = a[i];
            a[i] = t;
        }
    }
}

// C sets side by side, each checked (a value outside 16 bits, or a
// coefficient outside 0..32767, leaves its set untouched and its bit clear),
// or not at all under the range bound.
template <int C, bool Checked>
KARVEN_AVX2_INLINE unsigned avx2_chains(const int32_t coeff[kToneCount], int32_t* const q1[],
                                        int32_t* const q2[], const int32_t* const x[], int n) {
    const __m256i c = load8(coeff);
    const __m256i k8 = _mm256_or_si256(c, _mm256_set1_epi32(kMaddHigh));
    const __m256i half = _mm256_set1_epi32(kHalfRange);
    __m256i a[C], b[C], seen[C];
    for (int i = 0; i < C; ++i) {
        a[i] = load8(q1[i]), b[i] = load8(q2[i]);
        seen[i] = _mm256_add_epi32(a[i], half);
    }
    avx2_steps<C, Checked>(k8, a, b, seen, x, n);
    const __m256i coeff_bad = _mm256_srli_epi32(c, 15);
    unsigned done = 0;
    for (int i = 0; i < C; ++i) {
        const __m256i bad = _mm256_or_si256(_mm256_srli_epi32(seen[i], kHalfLane), coeff_bad);
        if (Checked && !_mm256_testz_si256(bad, bad)) continue;
        store8(q1[i], a[i]), store8(q2[i], b[i]);
        done |= 1u << i;
    }
    return done;
}

// C blocks side by side from cleared resonators, under the range bound,
// and their energies from the registers.
template <int C>
KARVEN_AVX2_INLINE void avx2_blocks(const int32_t coeff[kToneCount], const int32_t* const x[],
                                    int32_t energy[][kToneCount]) {
    const __m256i c = load8(coeff);
    const __m256i k8 = _mm256_or_si256(c, load8(kMaddHighLanes));
    __m256i a[C], b[C];
    for (int i = 0; i < C; ++i) a[i] = b[i] = _mm256_setzero_si256();
    avx2_steps<C, false>(k8, a, b, nullptr, x, kBlockSamples);
    for (int i = 0; i < C; ++i) store8(energy[i], avx2_energies(c, a[i], b[i]));
}

#undef KARVEN_AVX2_INLINE

}  // namespace

}  // namespace karven

#endif  // KARVEN_X86_RESONATOR_STEPS_AVX2_H
