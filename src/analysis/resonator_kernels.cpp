// SPDX-License-Identifier: MIT
#include "resonator_kernels.h"

#include "decoder_state.h"
#include "fixed_point.h"

#if defined(KARVEN_HAVE_AVX2_KERNEL)
#include <cpuid.h>
#include <immintrin.h>
#elif defined(KARVEN_HAVE_SSE2_KERNEL)
#include <emmintrin.h>
#endif

namespace karven {

bool run_portable(const int32_t coeff[kToneCount], int32_t q1[kToneCount],
                  int32_t q2[kToneCount], const int32_t* x, int n) {
    // Sample by sample, as the reference step does: the eight tones are
    // independent chains that the processor overlaps.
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
    return true;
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
// by kCoeffShift into a division truncating toward zero.  It is exact while 0 <= c <= 32767 and
// q1 fits 16 bits; (v + 0x8000) >> 16 is zero exactly for 16-bit v, so the
// OR of those over every q1 multiplied tells whether the run was exact.
namespace {

// -kCoeffBias in the high 16 bits of a lane, 0 in the low ones.
constexpr int32_t kMaddHigh =
    static_cast<int32_t>((static_cast<uint32_t>(-kCoeffBias) & 0xFFFFu) << 16);
static_assert(kMaddHigh == static_cast<int32_t>(0xC0010000u), "-16383 in the high half");
static_assert(kCoeffBias < 0x8000, "the bias fits the signed 16-bit half of a lane");
constexpr int32_t kHalfRange = 0x8000;

// Inlined into each kernel twice: once for a full batch, where the count is
// a constant and the loop unrolls, and once for any count.
inline __attribute__((always_inline)) bool sse2_steps(const int32_t coeff[kToneCount],
                                                      int32_t q1[kToneCount],
                                                      int32_t q2[kToneCount], const int32_t* x,
                                                      int n) {
    const __m128i c_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeff));
    const __m128i c_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeff + 4));
    const __m128i high = _mm_set1_epi32(kMaddHigh);
    const __m128i k_lo = _mm_or_si128(c_lo, high), k_hi = _mm_or_si128(c_hi, high);
    const __m128i half = _mm_set1_epi32(kHalfRange);
    __m128i a_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q1));
    __m128i a_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q1 + 4));
    __m128i b_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q2));
    __m128i b_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q2 + 4));
    __m128i seen = _mm_or_si128(_mm_add_epi32(a_lo, half), _mm_add_epi32(a_hi, half));
#pragma GCC unroll 8
    for (int k = 0; k < n; ++k) {
        const __m128i xv = _mm_set1_epi32(x[k]);
        const __m128i t_lo =
            _mm_add_epi32(_mm_srai_epi32(_mm_madd_epi16(a_lo, k_lo), kCoeffShift), _mm_sub_epi32(xv, b_lo));
        const __m128i t_hi =
            _mm_add_epi32(_mm_srai_epi32(_mm_madd_epi16(a_hi, k_hi), kCoeffShift), _mm_sub_epi32(xv, b_hi));
        seen = _mm_or_si128(seen, _mm_or_si128(_mm_add_epi32(t_lo, half), _mm_add_epi32(t_hi, half)));
        b_lo = a_lo, b_hi = a_hi;
        a_lo = t_lo, a_hi = t_hi;
    }
    // Coefficients outside 0..32767 or a value outside 16 bits: not exact.
    const __m128i bad = _mm_or_si128(_mm_srli_epi32(seen, 16),
                                     _mm_srli_epi32(_mm_or_si128(c_lo, c_hi), 15));
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(bad, _mm_setzero_si128())) != 0xFFFF) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q1), a_lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q1 + 4), a_hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q2), b_lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(q2 + 4), b_hi);
    return true;
}

}  // namespace

bool run_sse2(const int32_t coeff[kToneCount], int32_t q1[kToneCount], int32_t q2[kToneCount],
              const int32_t* x, int n) {
    if (n == kPendingSamples) return sse2_steps(coeff, q1, q2, x, kPendingSamples);
    return sse2_steps(coeff, q1, q2, x, n);
}

#endif  // KARVEN_HAVE_SSE2_KERNEL

#if defined(KARVEN_HAVE_AVX2_KERNEL)

namespace {

inline __attribute__((always_inline, target("avx2"))) bool avx2_steps(
    const int32_t coeff[kToneCount], int32_t q1[kToneCount], int32_t q2[kToneCount],
    const int32_t* x, int n) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(coeff));
    const __m256i k8 = _mm256_or_si256(c, _mm256_set1_epi32(kMaddHigh));
    const __m256i half = _mm256_set1_epi32(kHalfRange);
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q1));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q2));
    __m256i seen = _mm256_add_epi32(a, half);
#pragma GCC unroll 8
    for (int k = 0; k < n; ++k) {
        const __m256i t = _mm256_add_epi32(_mm256_srai_epi32(_mm256_madd_epi16(a, k8), kCoeffShift),
                                           _mm256_sub_epi32(_mm256_set1_epi32(x[k]), b));
        seen = _mm256_or_si256(seen, _mm256_add_epi32(t, half));
        b = a;
        a = t;
    }
    const __m256i bad = _mm256_or_si256(_mm256_srli_epi32(seen, 16), _mm256_srli_epi32(c, 15));
    if (!_mm256_testz_si256(bad, bad)) return false;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q1), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q2), b);
    return true;
}

}  // namespace

__attribute__((target("avx2"))) bool run_avx2(const int32_t coeff[kToneCount],
                                              int32_t q1[kToneCount], int32_t q2[kToneCount],
                                              const int32_t* x, int n) {
    if (n == kPendingSamples) return avx2_steps(coeff, q1, q2, x, kPendingSamples);
    return avx2_steps(coeff, q1, q2, x, n);
}

bool cpu_has_avx2() {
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

#endif  // KARVEN_HAVE_AVX2_KERNEL

namespace {

#if !defined(KARVEN_HAVE_SSE2_KERNEL) || !defined(KARVEN_HAVE_AVX2_KERNEL)
bool no_cpu() { return false; }
#endif
bool any_cpu() { return true; }

}  // namespace

const kernel_entry kernel_table[kKernelCount] = {
    {kernel_kind::portable, "portable", run_portable, any_cpu},
#if defined(KARVEN_HAVE_SSE2_KERNEL)
    {kernel_kind::sse2, "sse2", run_sse2, any_cpu},
#else
    {kernel_kind::sse2, "sse2", run_portable, no_cpu},
#endif
#if defined(KARVEN_HAVE_AVX2_KERNEL)
    {kernel_kind::avx2, "avx2", run_avx2, cpu_has_avx2},
#else
    {kernel_kind::avx2, "avx2", run_portable, no_cpu},
#endif
};

}  // namespace karven
