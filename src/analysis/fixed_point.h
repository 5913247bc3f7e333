// SPDX-License-Identifier: MIT
// Fixed-point helpers for the resonators.
//
// All decoding arithmetic is 32-bit signed, with one 64-bit intermediate
// per tone and block.  Inside the documented bounds (resonators cleared at
// least every 92 samples) nothing here ever overflows and these helpers are
// plain integer operations.  Outside them -- only reachable by calling
// init_dtmf_decoder() again and again before a block completes -- every
// 32-bit result wraps around modulo 2^32 and the 64-bit triple product wraps
// modulo 2^64, the way two's-complement hardware multiplies and adds.  The
// wrapping is done in unsigned arithmetic, so it is well defined in C++.
#ifndef KARVEN_FIXED_POINT_H
#define KARVEN_FIXED_POINT_H

#include <cstdint>

namespace karven {

// Coefficient scale: products with a coefficient are divided by this.
constexpr int32_t kCoeffDivisor = 16384;

// The SIMD kernels divide by kCoeffDivisor with an arithmetic shift, after
// adding kCoeffBias to a negative dividend so that the shift truncates
// toward zero as the division does.
constexpr int kCoeffShift = 14;
static_assert((1 << kCoeffShift) == kCoeffDivisor, "kCoeffDivisor is 2^kCoeffShift");
constexpr int32_t kCoeffBias = kCoeffDivisor - 1;

// Reinterprets the low 32 bits of v as a signed value (two's complement).
inline int32_t wrap32(uint32_t v) {
    return v < 0x80000000u ? static_cast<int32_t>(v)
                           : static_cast<int32_t>(v - 0x80000000u) + INT32_MIN;
}

// Reinterprets the low 64 bits of v as a signed value (two's complement).
inline int64_t wrap64(uint64_t v) {
    return v < 0x8000000000000000u ? static_cast<int64_t>(v)
                                   : static_cast<int64_t>(v - 0x8000000000000000u) + INT64_MIN;
}

// a + b, wrapping modulo 2^32.
inline int32_t add32(int32_t a, int32_t b) {
    return wrap32(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// a - b, wrapping modulo 2^32.
inline int32_t sub32(int32_t a, int32_t b) {
    return wrap32(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// a * b, wrapping modulo 2^32.
inline int32_t mul32(int32_t a, int32_t b) {
    return wrap32(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// a * b * c at 64 bits, wrapping modulo 2^64.
inline int64_t mul64x3(int32_t a, int32_t b, int32_t c) {
    return wrap64(static_cast<uint64_t>(static_cast<int64_t>(a)) *
                  static_cast<uint64_t>(static_cast<int64_t>(b)) *
                  static_cast<uint64_t>(static_cast<int64_t>(c)));
}

// v / 16384, truncating toward zero (not a shift: -100 gives 0, not -1).
inline int32_t div_coeff32(int32_t v) { return v / kCoeffDivisor; }

// v / 16384 at 64 bits, truncating toward zero, wrapped to 32 bits.
inline int32_t div_coeff64(int64_t v) {
    return wrap32(static_cast<uint32_t>(static_cast<uint64_t>(v / kCoeffDivisor)));
}

// One step of one resonator: the new output from the last two and the
// sample, (coeff * q1) / 16384 - q2 + x.  The reference step and the
// portable kernel both run exactly this.
inline int32_t resonator_step(int32_t coeff, int32_t q1, int32_t q2, int32_t x) {
    return add32(sub32(div_coeff32(mul32(coeff, q1)), q2), x);
}

// Energy of one tone from its last two outputs:
// q1^2 + q2^2 - (coeff * q1 * q2) / 16384, the triple product at 64 bits.
inline int32_t tone_energy(int32_t coeff, int32_t q1, int32_t q2) {
    const int32_t squares = add32(mul32(q1, q1), mul32(q2, q2));
    return sub32(squares, div_coeff64(mul64x3(coeff, q1, q2)));
}

}  // namespace karven

#endif  // KARVEN_FIXED_POINT_H
