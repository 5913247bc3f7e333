// SPDX-License-Identifier: MIT
// The decoder's one record.
#ifndef KARVEN_DECODER_STATE_H
#define KARVEN_DECODER_STATE_H

#include <cstdint>

#include "tone_table.h"

namespace karven {

// take_sample runs the resonators once per this many samples
// (batched_bank.h); the kernels unroll their loop for it.
constexpr int kPendingSamples = 8;

struct decoder_state_t {
    int32_t coeff[kToneCount];   // ~2cos(w) * 16383, written by compute_coefficients
    int32_t q1[kToneCount];      // newest resonator output (before the pending samples)
    int32_t q2[kToneCount];      // resonator output one sample earlier
    int32_t energy[kToneCount];  // energies of the last completed block
    uint8_t sample_count;        // samples taken into the open block, 0..91
    char verdict;                // result of the most recent step: 0, 1 or a key
    // Samples taken by take_sample but not yet run through the resonators:
    // the last sample_count % kPendingSamples of the block (batched_bank.h).
    // step_sample never leaves any.
    int32_t pending[kPendingSamples];
};

// The process-wide decoder.  Static storage: zero-filled at load.
extern decoder_state_t decoder_state;

}  // namespace karven

#endif  // KARVEN_DECODER_STATE_H
