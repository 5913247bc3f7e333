// SPDX-License-Identifier: MIT
#include "goertzel.h"

#include <cmath>
#include <cstring>

#include "analysis/resonator_kernels.h"

namespace karven {
namespace confirm {

namespace {

// kLanes floats, one per frequency.  GCC and clang make vector code of
// these; elsewhere the loops below do the same arithmetic lane by lane.
#if defined(__GNUC__)
// Lanes pass by value only between functions that are always inlined, so
// the ABI of passing them does not matter.
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float Lanes __attribute__((vector_size(kLanes * sizeof(float))));
#define KARVEN_LANES_INLINE __attribute__((always_inline)) inline
KARVEN_LANES_INLINE Lanes broadcast(float v) { return Lanes{} + v; }
#else
struct Lanes {
    float v[kLanes];
    float& operator[](int j) { return v[j]; }
    float operator[](int j) const { return v[j]; }
};
#define KARVEN_LANES_INLINE inline
inline Lanes lanewise(const Lanes& a, const Lanes& b, float (*op)(float, float)) {
    Lanes r;
    for (int j = 0; j < kLanes; ++j) r.v[j] = op(a.v[j], b.v[j]);
    return r;
}
inline Lanes operator+(const Lanes& a, const Lanes& b) { return lanewise(a, b, [](float x, float y) { return x + y; }); }
inline Lanes operator-(const Lanes& a, const Lanes& b) { return lanewise(a, b, [](float x, float y) { return x - y; }); }
inline Lanes operator*(const Lanes& a, const Lanes& b) { return lanewise(a, b, [](float x, float y) { return x * y; }); }
inline Lanes broadcast(float v) {
    Lanes r;
    for (int j = 0; j < kLanes; ++j) r.v[j] = v;
    return r;
}
#endif

KARVEN_LANES_INLINE Lanes load(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// One sample into a lane group's state: (a, b) = (s[n-1], s[n-2]) becomes
// (s[n], s[n-1]).
KARVEN_LANES_INLINE void step(const Lanes& c, const Lanes& x, Lanes& a, Lanes& b) {
    const Lanes s = c * a + (x - b);
    b = a;
    a = s;
}

// |X| from the final state, lane by lane (the phase is not needed).
inline void magnitudes(const float* c, const float* a, const float* b, float* magnitude) {
    for (int j = 0; j < kLanes; ++j) {
        const float m2 = a[j] * a[j] + b[j] * b[j] - c[j] * a[j] * b[j];
        magnitude[j] = m2 > 0 ? std::sqrt(m2) : 0.0f;
    }
}

KARVEN_LANES_INLINE void finish(const float* coeff, const Lanes& a, const Lanes& b, float* magnitude) {
    float fa[kLanes], fb[kLanes];
    std::memcpy(fa, &a, sizeof fa);
    std::memcpy(fb, &b, sizeof fb);
    magnitudes(coeff, fa, fb, magnitude);
}

// G lane groups side by side through every sample: G independent chains
// keep the arithmetic units busy while each waits for its last step.
template <int G>
KARVEN_LANES_INLINE void bank_pass(const float* y, int length, const float* coeff, float* magnitude) {
    Lanes c[G], a[G], b[G];
    for (int g = 0; g < G; ++g) {
        c[g] = load(coeff + g * kLanes);
        a[g] = b[g] = broadcast(0.0f);
    }
    for (int n = 0; n < length; ++n) {
        const Lanes x = broadcast(y[n]);
        for (int g = 0; g < G; ++g) step(c[g], x, a[g], b[g]);
    }
    for (int g = 0; g < G; ++g) finish(coeff + g * kLanes, a[g], b[g], magnitude + g * kLanes);
}

template <int G>
KARVEN_LANES_INLINE void bank_all(const float* y, int length, const float* coeff, int groups, float* magnitude) {
    int g = 0;
    for (; g + G <= groups; g += G) bank_pass<G>(y, length, coeff + g * kLanes, magnitude + g * kLanes);
    if constexpr (G > 1)
        if (g < groups) bank_all<G - 1>(y, length, coeff + g * kLanes, groups - g, magnitude + g * kLanes);
}

// The stretches run side by side from rest, then each joins the state of
// those before it, carried across its length with no input.
KARVEN_LANES_INLINE void split_kernel(const float* y, int part_length, const float* coeff, const float* step_table,
                                      float* magnitude) {
    constexpr int P = kSplitParts;
    const Lanes c = load(coeff);
    Lanes a[P], b[P];
    for (int p = 0; p < P; ++p) a[p] = b[p] = broadcast(0.0f);
    for (int n = 0; n < part_length; ++n)
        for (int p = 0; p < P; ++p) step(c, broadcast(y[p * part_length + n]), a[p], b[p]);
    const Lanes u0 = load(step_table), u1 = load(step_table + kLanes), u2 = load(step_table + 2 * kLanes);
    Lanes sa = a[0], sb = b[0];
    for (int p = 1; p < P; ++p) {
        const Lanes na = u0 * sa - u1 * sb + a[p];
        sb = u1 * sa - u2 * sb + b[p];
        sa = na;
    }
    finish(coeff, sa, sb, magnitude);
}

// The plain build: as many groups at once as SSE2's or NEON's registers hold.
void bank_portable(const float* y, int length, const float* coeff, int groups, float* magnitude) {
    bank_all<3>(y, length, coeff, groups, magnitude);
}
void split_portable(const float* y, int part_length, const float* coeff, const float* step_table,
                    float* magnitude) {
    split_kernel(y, part_length, coeff, step_table, magnitude);
}
bool any_cpu() { return true; }

#if defined(KARVEN_HAVE_AVX2_KERNEL)
// A lane group in one register: seven groups at once fill the registers.
__attribute__((target("avx2"))) void bank_avx2(const float* y, int length, const float* coeff, int groups,
                                              float* magnitude) {
    bank_all<7>(y, length, coeff, groups, magnitude);
}
__attribute__((target("avx2"))) void split_avx2(const float* y, int part_length, const float* coeff,
                                               const float* step_table, float* magnitude) {
    split_kernel(y, part_length, coeff, step_table, magnitude);
}
bool avx2_cpu() { return kernel_table[static_cast<int>(kernel_kind::avx2)].available(); }
#endif

}  // namespace

void goertzel_steps(const float* coeff, int part_length, float* step) {
    for (int j = 0; j < kLanes; ++j) {
        const double c = coeff[j];
        double u_minus2 = 0, u_minus1 = 0, u = 1;  // U_-2 (unused), U_-1, U_0
        for (int k = 1; k <= part_length; ++k) {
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
    {"portable", bank_portable, split_portable, any_cpu},
#if defined(KARVEN_HAVE_AVX2_KERNEL)
    {"avx2", bank_avx2, split_avx2, avx2_cpu},
#endif
    {nullptr, nullptr, nullptr, nullptr},
};

const GoertzelKernels& best_goertzel() {
    const GoertzelKernels* best = &goertzel_kernels[0];
    for (const GoertzelKernels* k = goertzel_kernels; k->name; ++k)
        if (k->available()) best = k;
    return *best;
}

}  // namespace confirm
}  // namespace karven
