// SPDX-License-Identifier: MIT
// The decoder's one record.
#ifndef KARVEN_DECODER_STATE_H
#define KARVEN_DECODER_STATE_H

#include <cstdint>

#include "tone_table.h"

namespace karven {

// take_sample runs the resonators once per this many samples
// (filter_bank.h).  It divides the block, so a block always ends on a full
// batch, and the kernels unroll their loop for it.
constexpr int kBatchSamples = 4;
static_assert(kBlockSamples % kBatchSamples == 0, "a block is whole batches");

struct decoder_state_t {
    int32_t coeff[kToneCount];   // ~2cos(w) * 16383, written by compute_coefficients
    int32_t q1[kToneCount];      // newest resonator output (before the pending samples)
    int32_t q2[kToneCount];      // resonator output one sample earlier
    int32_t energy[kToneCount];  // energies of the last completed block
    uint8_t sample_count;        // samples taken into the open block, 0..91
    char verdict;                // verdict of the last completed block: 1 or a key
    // Nonzero while the open block runs on resonator values that a restart
    // carried over from an unfinished block.  Only then can they leave 16
    // bits, so only then do the SIMD kernels check the range (filter_bank.h).
    uint8_t carried;
    // The open block's samples, by position in the block.  The last
    // sample_count % kBatchSamples of them have not yet been run through the
    // resonators (filter_bank.h); the reference step never leaves any.
    // Held as 32-bit values: a SIMD kernel broadcasts each with one load.
    int32_t samples[kBlockSamples];
};

// The process-wide decoder.  Static storage: zero-filled at load.
extern decoder_state_t decoder_state;

}  // namespace karven

#endif  // KARVEN_DECODER_STATE_H
