// SPDX-License-Identifier: MIT
// Samples to the filter bank's signed 8 bits, written as the int32_t values
// the resonator kernels take.  int16, float and double samples are scaled to
// 8 bits, rounded to nearest with ties to even, clipped to -128..127, NaN
// taken as 0 -- what nearbyint(x * 128) and a clip give in the default
// rounding mode, without a libm call (but on x87, below).  The loops below
// have no branches, so the compiler can vectorise them.
#ifndef KARVEN_RECEIVER_CONVERT_H
#define KARVEN_RECEIVER_CONVERT_H

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace karven {
namespace receiver {

// Adding and subtracting 1.5 * 2^(mantissa bits) rounds to an integer, ties
// to even, for any |v| up to 2^(mantissa bits - 1): the sum lies where the
// format's spacing is exactly 1.  Needs the sum rounded to the type itself
// (and no -ffast-math, which would fold it away).
constexpr float kRoundFloat = 12582912.0f;           // 1.5 * 2^23
constexpr double kRoundDouble = 6755399441055744.0;  // 1.5 * 2^52

// Rounds v (|v| <= 129) to an integer, ties to even.  x87 arithmetic
// (FLT_EVAL_METHOD 2: i686 without SSE) keeps the sum above in extended
// precision, which for double is too short to hold it exactly and rounds
// twice; there the C library's nearbyint does it instead, as karven-scan's
// own conversion does.  SSE, NEON and the like round the sum to the type.
template <typename T>
inline T round_to_even(T v, T magic) {
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD != 0
    (void)magic;
    return std::nearbyint(v);
#else
    return (v + magic) - magic;
#endif
}

// Out-of-range values are first pulled into [-129, 128], where they still
// round to a value outside -128..127 and so count as clipped.
constexpr int kClampLow = -129;
constexpr int kClampHigh = 128;

// Per-call counters.  The conversions count in 32 bits, which vectorises
// better: they take fewer than 2^32 samples at a time (the receiver passes a
// chunk at a time).
struct ConvertCounts {
    uint64_t clipped = 0;
    uint64_t not_a_number = 0;
};

// Clips a rounded value to the 8-bit range; counts it if it moved.
inline int32_t clip_s8(int32_t r, uint32_t& clipped) {
    const int32_t c = r < -128 ? -128 : r > 127 ? 127 : r;
    clipped += static_cast<uint32_t>(c != r);
    return c;
}

inline void widen_s8(const int8_t* x, int32_t* out, size_t n) {
    for (size_t k = 0; k < n; ++k) out[k] = x[k];
}

// x / 256 rounded, ties to even: floor, plus one when the remainder is over
// half or exactly half with the floor odd.  Only the top end can clip.
inline void convert_s16(const int16_t* x, int32_t* out, size_t n, ConvertCounts& counts) {
    uint32_t clipped = 0;
    for (size_t k = 0; k < n; ++k) {
        const int32_t v = x[k];
        const int32_t q = v >> 8;  // floor: arithmetic shift
        const int32_t r = v & 255;
        const int32_t rounded = q + ((r + (q & 1) + 127) >> 8);
        clipped += static_cast<uint32_t>(rounded > 127);
        out[k] = rounded > 127 ? 127 : rounded;
    }
    counts.clipped += clipped;
}

// Floating-point samples (full scale +-1.0) to the filter bank's: scaled by
// 128 (exact: a power of two), clamped, NaN as 0, rounded ties to even
// without a libm call, clipped.  magic is the rounding constant of T.
template <typename T>
inline void convert_real(const T* x, int32_t* out, size_t n, T magic, ConvertCounts& counts) {
    uint32_t clipped = 0, nan = 0;
    for (size_t k = 0; k < n; ++k) {
        const T v = x[k] * static_cast<T>(128);
        const bool is_nan = v != v;
        T c = v < kClampLow ? static_cast<T>(kClampLow) : v;
        c = c > kClampHigh ? static_cast<T>(kClampHigh) : c;
        c = is_nan ? static_cast<T>(0) : c;
        const int32_t r = static_cast<int32_t>(round_to_even(c, magic));
        nan += static_cast<uint32_t>(is_nan);
        out[k] = clip_s8(r, clipped);
    }
    counts.clipped += clipped;
    counts.not_a_number += nan;
}

inline void convert_float(const float* x, int32_t* out, size_t n, ConvertCounts& counts) {
    convert_real(x, out, n, kRoundFloat, counts);
}

inline void convert_double(const double* x, int32_t* out, size_t n, ConvertCounts& counts) {
    convert_real(x, out, n, kRoundDouble, counts);
}

// Full-scale samples for the confirmed rule, which measures before the
// 8-bit conversion.
inline void scale_s8(const int8_t* x, float* out, size_t n) {
    for (size_t k = 0; k < n; ++k) out[k] = static_cast<float>(x[k]) * (1.0f / 128);
}
inline void scale_s16(const int16_t* x, float* out, size_t n) {
    for (size_t k = 0; k < n; ++k) out[k] = static_cast<float>(x[k]) * (1.0f / 32768);
}
inline void scale_float(const float* x, float* out, size_t n) {
    for (size_t k = 0; k < n; ++k) out[k] = x[k] != x[k] ? 0.0f : x[k];
}
inline void scale_double(const double* x, float* out, size_t n) {
    for (size_t k = 0; k < n; ++k) out[k] = x[k] != x[k] ? 0.0f : static_cast<float>(x[k]);
}

// The conversions of one instruction set: the functions above, compiled for
// it.  Each one gives the same values and counts as any other.  The raw rule
// takes the filter bank's samples alone; the confirmed rule takes them and
// the full-scale ones (scale_s8 and the like) of the same samples, in one
// call.
struct Conversions {
    const char* name;
    void (*s8)(const int8_t* x, int32_t* out, size_t n, ConvertCounts& counts);
    void (*s16)(const int16_t* x, int32_t* out, size_t n, ConvertCounts& counts);
    void (*f32)(const float* x, int32_t* out, size_t n, ConvertCounts& counts);
    void (*f64)(const double* x, int32_t* out, size_t n, ConvertCounts& counts);
    void (*s8_full)(const int8_t* x, int32_t* out, float* full, size_t n, ConvertCounts& counts);
    void (*s16_full)(const int16_t* x, int32_t* out, float* full, size_t n, ConvertCounts& counts);
    void (*f32_full)(const float* x, int32_t* out, float* full, size_t n, ConvertCounts& counts);
    void (*f64_full)(const double* x, int32_t* out, float* full, size_t n, ConvertCounts& counts);
    bool (*available)();  // this processor runs them
};

// Every set this build has, the plainest first, ending with a null name.
extern const Conversions conversions[];

// The widest set this processor runs.
const Conversions& best_conversions();

}  // namespace receiver
}  // namespace karven

#endif  // KARVEN_RECEIVER_CONVERT_H
