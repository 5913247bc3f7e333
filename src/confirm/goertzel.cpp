// SPDX-License-Identifier: MIT
#include "goertzel.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "analysis/cpu.h"

namespace karven {
namespace confirm {

namespace {

#define KARVEN_ALWAYS_INLINE __attribute__((always_inline)) inline

// The arithmetic of one lane group, as the kernels' templates use it: V
// holds kLanes floats.  Each Ops computes the same IEEE operations on each
// lane; they differ only in the instructions.
//
// The plain one: GCC's and clang's vector extension, a group as two
// vectors of four, the width of SSE2's and NEON's registers (compilers keep
// wider generic vectors in memory there).
#pragma GCC diagnostic ignored "-Wpsabi"  // V passes only between inlined functions
typedef float V4 __attribute__((vector_size(4 * sizeof(float))));
static_assert(kLanes == 8, "a lane group is two vectors of four");
struct PlainOps {
    struct V {
        V4 low, high;
    };
    static KARVEN_ALWAYS_INLINE V load(const float* p) {
        V v;
        std::memcpy(&v.low, p, sizeof v.low);
        std::memcpy(&v.high, p + 4, sizeof v.high);
        return v;
    }
    static KARVEN_ALWAYS_INLINE void store(float* p, V v) {
        std::memcpy(p, &v.low, sizeof v.low);
        std::memcpy(p + 4, &v.high, sizeof v.high);
    }
    // Subtracting +0 changes no value (-0 included); in this form compilers
    // emit one broadcast.
    static KARVEN_ALWAYS_INLINE V broadcast(const float* p) {
        const V4 v = *p - V4{};
        return V{v, v};
    }
    static KARVEN_ALWAYS_INLINE V zero() { return V{V4{}, V4{}}; }
    static KARVEN_ALWAYS_INLINE V add(V a, V b) { return V{a.low + b.low, a.high + b.high}; }
    static KARVEN_ALWAYS_INLINE V sub(V a, V b) { return V{a.low - b.low, a.high - b.high}; }
    static KARVEN_ALWAYS_INLINE V mul(V a, V b) { return V{a.low * b.low, a.high * b.high}; }
    // |X| = sqrt(a^2 + b^2 - c a b) of each lane's final state (a, b) =
    // (s[N-1], s[N-2]), where positive, else 0 (NaN too).  Lane by lane, as
    // one expression: where floats are held wider (x87), it rounds once.
    static KARVEN_ALWAYS_INLINE void magnitudes(const float* c, V va, V vb, float* magnitude) {
        float a[kLanes], b[kLanes];
        store(a, va);
        store(b, vb);
        for (int j = 0; j < kLanes; ++j) {
            const float m2 = a[j] * a[j] + b[j] * b[j] - c[j] * a[j] * b[j];
            magnitude[j] = m2 > 0 ? std::sqrt(m2) : 0.0f;
        }
    }
    // The lanes added pairwise: lane j and j + 4, then j and j + 2, then 0
    // and 1.
    static KARVEN_ALWAYS_INLINE float total(V v) {
        float lane[kLanes];
        store(lane, v);
        for (int width = kLanes / 2; width > 0; width /= 2)
            for (int j = 0; j < width; ++j) lane[j] += lane[j + width];
        return lane[0];
    }
    // p[0..count) in the first lanes, zeros in the rest (0 < count < kLanes).
    static KARVEN_ALWAYS_INLINE V load_first(const float* p, int count) {
        float lane[kLanes];
        for (int j = 0; j < kLanes; ++j) lane[j] = j < count ? p[j] : 0.0f;
        return load(lane);
    }
    // a[m] + b[n - 1 - m] and a[m] - b[n - 1 - m] for the lanes' m from m0,
    // zeros from n.
    static KARVEN_ALWAYS_INLINE void fold(const float* a, const float* b, int n, int m0, V& sum, V& difference) {
        float s[kLanes], d[kLanes];
        for (int j = 0; j < kLanes; ++j) {
            const int m = m0 + j;
            s[j] = m < n ? a[m] + b[n - 1 - m] : 0.0f;
            d[j] = m < n ? a[m] - b[n - 1 - m] : 0.0f;
        }
        sum = load(s);
        difference = load(d);
    }
};

#if defined(KARVEN_HAVE_AVX2_KERNEL)
// A group in one AVX register, through intrinsics: with the vector
// extension GCC builds each broadcast through memory.
#define KARVEN_AVX2_INLINE __attribute__((always_inline, target("avx2"))) inline
struct Avx2Ops {
    typedef __m256 V;
    static KARVEN_AVX2_INLINE V load(const float* p) { return _mm256_loadu_ps(p); }
    static KARVEN_AVX2_INLINE void store(float* p, V v) { _mm256_storeu_ps(p, v); }
    static KARVEN_AVX2_INLINE V broadcast(const float* p) { return _mm256_broadcast_ss(p); }
    static KARVEN_AVX2_INLINE V zero() { return _mm256_setzero_ps(); }
    static KARVEN_AVX2_INLINE V add(V a, V b) { return _mm256_add_ps(a, b); }
    static KARVEN_AVX2_INLINE V sub(V a, V b) { return _mm256_sub_ps(a, b); }
    static KARVEN_AVX2_INLINE V mul(V a, V b) { return _mm256_mul_ps(a, b); }
    // As PlainOps::magnitudes, the lanes at once: the same operations in
    // the same order, both roots correctly rounded, and the ordered
    // comparison false for NaN.
    static KARVEN_AVX2_INLINE void magnitudes(const float* c, V a, V b, float* magnitude) {
        const V m2 = sub(add(mul(a, a), mul(b, b)), mul(mul(load(c), a), b));
        const V positive = _mm256_cmp_ps(m2, _mm256_setzero_ps(), _CMP_GT_OQ);
        _mm256_storeu_ps(magnitude, _mm256_and_ps(positive, _mm256_sqrt_ps(m2)));
    }
    // As PlainOps::total, in registers.
    static KARVEN_AVX2_INLINE float total(V v) {
        const __m128 quad = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        const __m128 pair = _mm_add_ps(quad, _mm_movehl_ps(quad, quad));
        return _mm_cvtss_f32(_mm_add_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
    }
    // As PlainOps::load_first, through a mask: nothing past count is read.
    static KARVEN_AVX2_INLINE V load_first(const float* p, int count) {
        const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
        return _mm256_maskload_ps(p, _mm256_cmpgt_epi32(_mm256_set1_epi32(count), lane));
    }
    // As PlainOps::fold: b's lanes read backwards, the last group's through
    // masks, which read nothing past either end.
    static KARVEN_AVX2_INLINE void fold(const float* a, const float* b, int n, int m0, V& sum, V& difference) {
        const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
        V x, y;
        if (m0 + kLanes <= n) {
            x = _mm256_loadu_ps(a + m0);
            y = _mm256_loadu_ps(b + (n - kLanes - m0));
        } else {
            const int rest = n - m0;  // 0 < rest < kLanes
            const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
            const __m256i last = _mm256_cmpgt_epi32(lane, _mm256_set1_epi32(kLanes - 1 - rest));
            x = load_first(a + m0, rest);
            // Lane j holds b[n - kLanes - m0 + j]: the first kLanes - rest
            // lanes would lie before b, and are not read.
            y = _mm256_maskload_ps(b - (kLanes - rest), last);
        }
        y = _mm256_permutevar8x32_ps(y, reverse);
        sum = _mm256_add_ps(x, y);
        difference = _mm256_sub_ps(x, y);
    }
};
#endif

namespace plain {
typedef PlainOps O;
typedef O::V V;
#define KARVEN_KERNEL KARVEN_ALWAYS_INLINE
#include "goertzel_kernels.inc"
#undef KARVEN_KERNEL
}  // namespace plain

#if defined(KARVEN_HAVE_AVX2_KERNEL)
namespace avx2 {
typedef Avx2Ops O;
typedef O::V V;
#define KARVEN_KERNEL KARVEN_AVX2_INLINE
#include "goertzel_kernels.inc"
#undef KARVEN_KERNEL
}  // namespace avx2
#endif

// The plain build: three groups at once fill SSE2's or NEON's registers.
void bank_plain(const float* y, int length, const float* coeff, int groups, float* magnitude) {
    plain::bank_all<3>(y, length, coeff, groups, magnitude);
}
void halves_plain(const float* y, int half, const float* coeff, const float* step, float* magnitude) {
    plain::halves_kernel(y, half, coeff, step, magnitude);
}
void rows_plain(const float* a, const float* b, int n, const float* low, const float* high, int rows, float* out) {
    plain::rows_of(a, b, n, low, high, rows, out);
}
float energy_plain(const float* x, int n) { return plain::energy(x, n); }
void moments_plain(const float* x, int n, const float* w1, const float* w2, float* out) {
    plain::moments(x, n, w1, w2, out);
}
void product_plain(const float* a, const float* b, int n, float* out) { plain::product(a, b, n, out); }
bool any_cpu() { return true; }

#if defined(KARVEN_HAVE_AVX2_KERNEL)
// Seven groups at once fill the sixteen AVX registers.
__attribute__((target("avx2"))) void bank_avx2(const float* y, int length, const float* coeff, int groups,
                                              float* magnitude) {
    avx2::bank_all<7>(y, length, coeff, groups, magnitude);
}
__attribute__((target("avx2"))) void halves_avx2(const float* y, int half, const float* coeff,
                                                const float* step, float* magnitude) {
    avx2::halves_kernel(y, half, coeff, step, magnitude);
}
__attribute__((target("avx2"))) void rows_avx2(const float* a, const float* b, int n, const float* low,
                                              const float* high, int rows, float* out) {
    avx2::rows_of(a, b, n, low, high, rows, out);
}
__attribute__((target("avx2"))) float energy_avx2(const float* x, int n) { return avx2::energy(x, n); }
__attribute__((target("avx2"))) void moments_avx2(const float* x, int n, const float* w1, const float* w2,
                                                 float* out) {
    avx2::moments(x, n, w1, w2, out);
}
__attribute__((target("avx2"))) void product_avx2(const float* a, const float* b, int n, float* out) {
    avx2::product(a, b, n, out);
}
bool avx2_cpu() { return avx2_available(); }
#endif

}  // namespace

void goertzel_steps(const float* coeff, int length, float* step) {
    for (int j = 0; j < kLanes; ++j) {
        const double c = coeff[j];
        double u_minus2 = 0, u_minus1 = 0, u = 1;  // U_-2 (unused), U_-1, U_0
        for (int k = 1; k <= length; ++k) {
            u_minus2 = u_minus1;
            u_minus1 = u;
            u = c * u_minus1 - u_minus2;
        }
        step[j] = static_cast<float>(u);
        step[kLanes + j] = static_cast<float>(u_minus1);
        step[2 * kLanes + j] = static_cast<float>(u_minus2);
    }
}

const GoertzelKernels goertzel_kernels[] = {
    {"plain", bank_plain, halves_plain, rows_plain, energy_plain, moments_plain, product_plain, any_cpu},
#if defined(KARVEN_HAVE_AVX2_KERNEL)
    {"avx2", bank_avx2, halves_avx2, rows_avx2, energy_avx2, moments_avx2, product_avx2, avx2_cpu},
#endif
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

const GoertzelKernels& best_goertzel() { return widest_available(goertzel_kernels); }

}  // namespace confirm
}  // namespace karven
