// SPDX-License-Identifier: MIT
// The portable kernel: plain C++, every platform, every value.
#include "resonator_kernels.h"

#include "filter_bank.h"
#include "fixed_point.h"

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


// The batch's end: nothing more while the block is open, else the energies
// from q1/q2 and the verdict.
inline char end_of_batch(decoder_state_t& s) {
    if (s.sample_count != kBlockSamples) return 0;
    finish_block(s);
    return s.verdict;
}

}  // namespace

char batch_portable(decoder_state_t& s) {
    // Carried values may leave 16 bits: then the 32-bit steps, exact for
    // any values.
    if (s.carried)
        portable_steps(s.coeff, s.q1, s.q2, batch_samples(s), kBatchSamples);
    else
        portable_steps16(s.coeff, s.q1, s.q2, batch_samples(s));
    return end_of_batch(s);
}

#if defined(KARVEN_HAVE_SSE2_KERNEL) || defined(KARVEN_HAVE_AVX2_KERNEL)
__attribute__((noinline)) char batch_checked(decoder_state_t& s, resonator_kernel run) {
    if (!run(s.coeff, s.q1, s.q2, batch_samples(s), kBatchSamples))
        portable_steps(s.coeff, s.q1, s.q2, batch_samples(s), kBatchSamples);
    return end_of_batch(s);
}
#endif

bool run_portable(const int32_t coeff[kToneCount], int32_t q1[kToneCount],
                  int32_t q2[kToneCount], const int32_t* x, int n) {
    portable_steps(coeff, q1, q2, x, n);
    return true;
}

void run_blocks_portable(const int32_t coeff[kToneCount], int blocks, const int32_t* const x[],
                         int32_t energy[][kToneCount]) {
    for (int i = 0; i < blocks; ++i) {
        int32_t q1[kToneCount] = {}, q2[kToneCount] = {};
        portable_steps(coeff, q1, q2, x[i], kBlockSamples);
        for (int t = 0; t < kToneCount; ++t) energy[i][t] = tone_energy(coeff[t], q1[t], q2[t]);
    }
}

}  // namespace karven
