// SPDX-License-Identifier: MIT
#include "resonator_kernels.h"

#include "filter_bank.h"
#include "fixed_point.h"

#if defined(KARVEN_HAVE_AVX2_KERNEL)
#include <atomic>

#include <cpuid.h>
#include <immintrin.h>
#elif defined(KARVEN_HAVE_SSE2_KERNEL)
#include <emmintrin.h>
#endif

namespace karven {

namespace {

// Sample by sample, as the reference step does: the eight tones are
// independent chains that the processor overlaps.  Inlined with a constant
// count for a whole batch, so the loops unroll.
inline __attribute__((always_inline)) void portable_steps(const int32_t coeff[kToneCount],
                                                          int32_t q1[kToneCount],
                                                          int32_t q2[kToneCount],
                                                          const int32_t* x, int n) {
    int32_t a[kToneCount], b[kToneCount];
    for (int i = 0; i < kToneCount; ++i) a[i] = q1[i], b[i] = q2[i];
    for (int k = 0; k < n; ++k) {
        for (int i = 0; i < kToneCount; ++i) {
            const int32_t t = resonator_step(coeff[i], a[i], b[i], x[k]);
            b[i] = a[i];
            a[i] = t;
        }
    }
    for (int i = 0; i < kToneCount; ++i) q1[i] = a[i], q2[i] = b[i];
}

// The same steps while the range bound is proven (filter_bank.h): every
// q1/q2 fits 16 bits and 0 <= coeff <= 32767, so each lane is 16 bits wide
// and the compiler can vectorise eight tones per 128-bit register with
// 16-bit multiplies, not emulated 32-bit ones.  Exact there:
//   - p = coeff * q1 fits 31 bits; hi = p >> 16 and lo = p mod 2^16 are
//     its two halves, the high and the low 16 bits of a 16-bit multiply;
//   - (p + bias) >> 14, bias 16383 for a negative q1 (so p <= 0, since
//     coeff >= 0), is the division truncating toward zero; split at bit
//     14 of lo it is hi * 4 + (lo >> 14) + ((lo & 16383) + bias) >> 14,
//     where no term overflows 16 bits;
//   - the step's value, computed in int, is the 32-bit step's exactly and
//     fits int16_t by the bound, so narrowing it loses nothing.
// Each tone's chain runs on from batch to batch, so a step's latency bounds
// the cost of a sample: the carry term, the longest path from q1, is added
// last so that the other terms are summed while it is computed.  lo is taken
// from a separate unsigned multiply on purpose: from p, GCC widens the
// product to 32-bit lanes and narrows it back.
inline __attribute__((always_inline)) void portable_steps16(const int32_t coeff[kToneCount],
                                                            int32_t q1[kToneCount],
                                                            int32_t q2[kToneCount],
                                                            const int32_t* x) {
    int16_t a[kToneCount], b[kToneCount], c[kToneCount];
    for (int i = 0; i < kToneCount; ++i) {
        a[i] = static_cast<int16_t>(q1[i]);
        b[i] = static_cast<int16_t>(q2[i]);
        c[i] = static_cast<int16_t>(coeff[i]);
    }
    for (int k = 0; k < kBatchSamples; ++k) {
        const int16_t xk = static_cast<int16_t>(x[k]);
        for (int i = 0; i < kToneCount; ++i) {
            const int bias = (a[i] >> 15) & kCoeffBias;  // arithmetic shift: -1 or 0
            const int hi = (a[i] * c[i]) >> 16;  // p >= -2^30: the shift is a floor
            const uint16_t lo = static_cast<uint16_t>(static_cast<uint32_t>(static_cast<uint16_t>(a[i])) *
                                                      static_cast<uint16_t>(c[i]));
            const int rest = hi * 4 + (lo >> kCoeffShift) + (xk - b[i]);
            const int carry = ((lo & kCoeffBias) + bias) >> kCoeffShift;
            b[i] = a[i];
            a[i] = static_cast<int16_t>(rest + carry);
        }
    }
    for (int i = 0; i < kToneCount; ++i) q1[i] = a[i];
    for (int i = 0; i < kToneCount; ++i) q2[i] = b[i];
}

// The batch that sample_count has just completed.
inline const int32_t* batch_samples(const decoder_state_t& s) {
    return s.samples + s.sample_count - kBatchSamples;
}

// The batch's end: nothing more while the block is open, else the energies
// from q1/q2 and the verdict.
inline char end_of_batch(decoder_state_t& s) {
    if (s.sample_count != kBlockSamples) return 0;
    finish_block(s);
    return s.verdict;
}

char batch_portable(decoder_state_t& s) {
    // Carried values may leave 16 bits: then the 32-bit steps, exact for
    // any values.
    if (s.carried)
        portable_steps(s.coeff, s.q1, s.q2, batch_samples(s), kBatchSamples);
    else
        portable_steps16(s.coeff, s.q1, s.q2, batch_samples(s));
    return end_of_batch(s);
}

#if defined(KARVEN_HAVE_SSE2_KERNEL)
// A SIMD kernel's batch while the range bound is not proven: its checked
// run, or the portable kernel where that does not apply.  Rare, so out of
// line.
__attribute__((noinline)) char batch_checked(decoder_state_t& s, resonator_kernel run) {
    if (!run(s.coeff, s.q1, s.q2, batch_samples(s), kBatchSamples))
        portable_steps(s.coeff, s.q1, s.q2, batch_samples(s), kBatchSamples);
    return end_of_batch(s);
}

#endif

}  // namespace

bool run_portable(const int32_t coeff[kToneCount], int32_t q1[kToneCount],
                  int32_t q2[kToneCount], const int32_t* x, int n) {
    portable_steps(coeff, q1, q2, x, n);
    return true;
}

unsigned run_chains_portable(const int32_t coeff[kToneCount], int chains, int32_t* const q1[],
                             int32_t* const q2[], const int32_t* const x[], int n, range_check) {
    for (int i = 0; i < chains; ++i) portable_steps(coeff, q1[i], q2[i], x[i], n);
    return (1u << chains) - 1;
}

void run_blocks_portable(const int32_t coeff[kToneCount], int blocks, const int32_t* const x[],
                         int32_t energy[][kToneCount]) {
    for (int i = 0; i < blocks; ++i) {
        int32_t q1[kToneCount] = {}, q2[kToneCount] = {};
        portable_steps(coeff, q1, q2, x[i], kBlockSamples);
        for (int t = 0; t < kToneCount; ++t) energy[i][t] = tone_energy(coeff[t], q1[t], q2[t]);
    }
}

#if defined(KARVEN_HAVE_SSE2_KERNEL)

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
// offset by kHalfRange (see sse2_checked).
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

bool run_sse2(const int32_t coeff[kToneCount], int32_t q1[kToneCount], int32_t q2[kToneCount],
              const int32_t* x, int n) {
    return sse2_checked(coeff, q1, q2, x, n);
}

// Two sets side by side, checked as sse2_checked checks one: what the eight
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

void run_blocks_sse2(const int32_t coeff[kToneCount], int blocks, const int32_t* const x[],
                     int32_t energy[][kToneCount]) {
    int i = 0;
    for (; i + 2 <= blocks; i += 2) sse2_blocks<2>(coeff, x + i, energy + i);
    if (i < blocks) sse2_blocks<1>(coeff, x + i, energy + i);
}

unsigned run_chains_sse2(const int32_t coeff[kToneCount], int chains, int32_t* const q1[], int32_t* const q2[],
                         const int32_t* const x[], int n, range_check) {
    unsigned done = 0;
    int i = 0;
    for (; i + 2 <= chains; i += 2) done |= sse2_checked_pair(coeff, q1 + i, q2 + i, x + i, n) << i;
    if (i < chains && sse2_checked(coeff, q1[i], q2[i], x[i], n)) done |= 1u << i;
    return done;
}

// One unchecked step of all eight tones.
inline void sse2_step8(__m128i& a_lo, __m128i& a_hi, __m128i& b_lo, __m128i& b_hi, __m128i k_lo,
                       __m128i k_hi, __m128i x) {
    const __m128i t_lo = sse2_step(a_lo, b_lo, k_lo, x), t_hi = sse2_step(a_hi, b_hi, k_hi, x);
    b_lo = a_lo, b_hi = a_hi;
    a_lo = t_lo, a_hi = t_hi;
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

}  // namespace

#endif  // KARVEN_HAVE_SSE2_KERNEL

#if defined(KARVEN_HAVE_AVX2_KERNEL)

// The same as the SSE2 kernel, all eight tones in one register.
namespace {

#define KARVEN_AVX2 __attribute__((always_inline, target("avx2")))

KARVEN_AVX2 inline __m256i load8(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
KARVEN_AVX2 inline void store8(int32_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// As kept() for the SSE2 kernel.
KARVEN_AVX2 inline __m256i kept8(__m256i v) {
    __asm__("" : "+x"(v));
    return v;
}

KARVEN_AVX2 inline __m256i avx2_step(__m256i a, __m256i b, __m256i k, __m256i x) {
    return _mm256_add_epi32(_mm256_srai_epi32(_mm256_madd_epi16(a, k), kCoeffShift),
                            kept8(_mm256_sub_epi32(x, b)));
}

KARVEN_AVX2 inline void avx2_step8(__m256i& a, __m256i& b, __m256i k, __m256i x) {
    const __m256i t = avx2_step(a, b, k, x);
    b = a;
    a = t;
}

KARVEN_AVX2 inline __m256i avx2_energies(__m256i c, __m256i a, __m256i b) {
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
KARVEN_AVX2 inline void avx2_steps(__m256i k8, __m256i* a, __m256i* b, __m256i* seen, const int32_t* const x[],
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
KARVEN_AVX2 inline unsigned avx2_chains(const int32_t coeff[kToneCount], int32_t* const q1[],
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
KARVEN_AVX2 inline void avx2_blocks(const int32_t coeff[kToneCount], const int32_t* const x[],
                                    int32_t energy[][kToneCount]) {
    const __m256i c = load8(coeff);
    const __m256i k8 = _mm256_or_si256(c, load8(kMaddHighLanes));
    __m256i a[C], b[C];
    for (int i = 0; i < C; ++i) a[i] = b[i] = _mm256_setzero_si256();
    avx2_steps<C, false>(k8, a, b, nullptr, x, kBlockSamples);
    for (int i = 0; i < C; ++i) store8(energy[i], avx2_energies(c, a[i], b[i]));
}

#undef KARVEN_AVX2

template <bool Checked>
__attribute__((target("avx2"))) unsigned avx2_chains_of(const int32_t coeff[kToneCount], int chains,
                                                        int32_t* const q1[], int32_t* const q2[],
                                                        const int32_t* const x[], int n) {
    static_assert(kMaxChains == 4, "one case a count");
    switch (chains) {
    case 1: return avx2_chains<1, Checked>(coeff, q1, q2, x, n);
    case 2: return avx2_chains<2, Checked>(coeff, q1, q2, x, n);
    case 3: return avx2_chains<3, Checked>(coeff, q1, q2, x, n);
    case 4: return avx2_chains<4, Checked>(coeff, q1, q2, x, n);
    default: return 0;
    }
}

__attribute__((target("avx2"))) unsigned run_chains_avx2(const int32_t coeff[kToneCount], int chains,
                                                         int32_t* const q1[], int32_t* const q2[],
                                                         const int32_t* const x[], int n, range_check check) {
    return check == range_check::checked ? avx2_chains_of<true>(coeff, chains, q1, q2, x, n)
                                         : avx2_chains_of<false>(coeff, chains, q1, q2, x, n);
}

__attribute__((target("avx2"))) void run_blocks_avx2(const int32_t coeff[kToneCount], int blocks,
                                                     const int32_t* const x[], int32_t energy[][kToneCount]) {
    static_assert(kMaxChains == 4, "one case a count");
    switch (blocks) {
    case 1: return avx2_blocks<1>(coeff, x, energy);
    case 2: return avx2_blocks<2>(coeff, x, energy);
    case 3: return avx2_blocks<3>(coeff, x, energy);
    case 4: return avx2_blocks<4>(coeff, x, energy);
    default: return;
    }
}

__attribute__((target("avx2"))) bool run_avx2(const int32_t coeff[kToneCount],
                                              int32_t q1[kToneCount], int32_t q2[kToneCount],
                                              const int32_t* x, int n) {
    int32_t* const p1[] = {q1};
    int32_t* const p2[] = {q2};
    const int32_t* const px[] = {x};
    return avx2_chains<1, true>(coeff, p1, p2, px, n) != 0;
}

__attribute__((target("avx2"))) char batch_avx2(decoder_state_t& s) {
    if (s.carried) return batch_checked(s, run_avx2);
    const __m256i c = load8(s.coeff);
    const __m256i k8 = _mm256_or_si256(c, load8(kMaddHighLanes));
    __m256i a = load8(s.q1), b = load8(s.q2);
    const int32_t* x = batch_samples(s);
    for (int k = 0; k < kBatchSamples; ++k) avx2_step8(a, b, k8, _mm256_set1_epi32(x[k]));
    if (s.sample_count != kBlockSamples) {
        store8(s.q1, a), store8(s.q2, b);
        return 0;
    }
    store8(s.energy, avx2_energies(c, a, b));
    store8(s.q1, _mm256_setzero_si256()), store8(s.q2, _mm256_setzero_si256());
    return classify_and_restart(s);
}

// AVX2 needs the instructions and an OS that saves the YMM registers.
bool probe_avx2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const unsigned osxsave = 1u << 27, avx = 1u << 28;
    if ((ecx & (osxsave | avx)) != (osxsave | avx)) return false;
    unsigned xcr0_lo = 0, xcr0_hi = 0;
    __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    if ((xcr0_lo & 6u) != 6u) return false;  // XMM and YMM state
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return (ebx & (1u << 5)) != 0;
}

// The probe's answer, asked once: cpuid traps to the hypervisor in a
// virtual machine, which makes each probe cost microseconds, and every
// receiver asks when it is made.  0 until probed, then 1 (no) or 2 (yes);
// threads that race both probe and store the same answer.
std::atomic<int> avx2_probed{0};

bool cpu_has_avx2() {
    int known = avx2_probed.load(std::memory_order_relaxed);
    if (known == 0) {
        known = probe_avx2() ? 2 : 1;
        avx2_probed.store(known, std::memory_order_relaxed);
    }
    return known == 2;
}

}  // namespace

#endif  // KARVEN_HAVE_AVX2_KERNEL

namespace {

#if !defined(KARVEN_HAVE_SSE2_KERNEL) || !defined(KARVEN_HAVE_AVX2_KERNEL)
bool no_cpu() { return false; }
#endif
bool any_cpu() { return true; }

}  // namespace

const kernel_entry kernel_table[kKernelCount] = {
    {kernel_kind::portable, "portable", batch_portable, run_portable, run_chains_portable, run_blocks_portable, any_cpu},
#if defined(KARVEN_HAVE_SSE2_KERNEL)
    {kernel_kind::sse2, "sse2", batch_sse2, run_sse2, run_chains_sse2, run_blocks_sse2, any_cpu},
#else
    {kernel_kind::sse2, "sse2", batch_portable, run_portable, run_chains_portable, run_blocks_portable, no_cpu},
#endif
#if defined(KARVEN_HAVE_AVX2_KERNEL)
    {kernel_kind::avx2, "avx2", batch_avx2, run_avx2, run_chains_avx2, run_blocks_avx2, cpu_has_avx2},
#else
    {kernel_kind::avx2, "avx2", batch_portable, run_portable, run_chains_portable, run_blocks_portable, no_cpu},
#endif
};

}  // namespace karven
